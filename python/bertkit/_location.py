"""Where this copy of the package finds libbertkit, its headers and the simulator.

The search, in order (the first that exists wins; `LibraryNotFoundError` lists every path
tried when none does):

1. the environment: ``BERTKIT_LIBRARY`` (the library file), ``BERTKIT_INCLUDE_DIR`` (the
   folder holding ``bertkit/bertkit.h``), ``BERTKIT_BERTSIM`` (the simulator);
2. the paths the build wrote into ``_configured.py``: a CMake build tree, or a CMake install
   (paths relative to the installed package, so the prefix can move);
3. the installed location: the dynamic loader's search (``ldconfig``, ``LD_LIBRARY_PATH``)
   and the usual prefixes, with the headers of that prefix;
4. the build tree of the source tree this package was installed from (``pip install
   ./python`` records it), e.g. ``<source>/build/libbertkit.so.0``.

Headers not found beside the library come from the copy packaged with bertkit.
"""
from __future__ import annotations

import ctypes.util
import glob
import os
import shutil
from typing import Optional

_HERE = os.path.dirname(os.path.abspath(__file__))

try:  # written by CMake (build tree, install) or by setup.py (pip install from the tree)
    from . import _configured  # type: ignore[attr-defined]
except ImportError:  # pragma: no cover - a bare copy of the sources
    _configured = None  # type: ignore[assignment]

LIBRARY_NAMES = ("libbertkit.so.0", "libbertkit.so")
PREFIXES = ("/usr/local", "/usr")


class LibraryNotFoundError(ImportError):
    """libbertkit could not be found; `tried` lists each place looked at, as (how, path)."""

    def __init__(self, tried: list[tuple[str, str]]):
        self.tried = tried
        lines = "\n".join(f"  {how}: {path}" for how, path in tried)
        super().__init__(
            "bertkit cannot find libbertkit.so. Tried:\n" + lines +
            "\nSet BERTKIT_LIBRARY to the library file, install the library (cmake --install), "
            "or build it in <source>/build.")


def _configured_path(name: str) -> str:
    value = getattr(_configured, name, "") if _configured is not None else ""
    if not value:
        return ""
    if getattr(_configured, "RELATIVE", False):
        return os.path.normpath(os.path.join(_HERE, value))
    return value


def _source_dir() -> str:
    return getattr(_configured, "SOURCE_DIR", "") if _configured is not None else ""


def _build_trees() -> list[str]:
    """Build folders of the source tree this copy was installed from, newest first."""
    src = _source_dir()
    if not src:
        return []
    trees = [d for d in glob.glob(os.path.join(src, "build*")) if os.path.isdir(d)]
    return sorted(trees, key=os.path.getmtime, reverse=True)


def library_candidates() -> list[tuple[str, str]]:
    """Every place the library is looked for, in order, as (how, path)."""
    out: list[tuple[str, str]] = []
    env = os.environ.get("BERTKIT_LIBRARY")
    if env:
        return [("BERTKIT_LIBRARY", env)]
    configured = _configured_path("LIBRARY")
    if configured:
        out.append(("configured by the build", configured))
    found = ctypes.util.find_library("bertkit")
    for prefix in PREFIXES:
        for libdir in ("lib", "lib64", "lib/x86_64-linux-gnu", "lib/aarch64-linux-gnu"):
            for name in LIBRARY_NAMES:
                out.append(("installed", os.path.join(prefix, libdir, name)))
    if found:
        out.insert(1 if configured else 0, ("the dynamic loader's search", found))
    for tree in _build_trees():
        for name in LIBRARY_NAMES:
            out.append(("build tree", os.path.join(tree, name)))
    return out


def _exists(how: str, path: str) -> bool:
    # The loader resolves a bare name ("libbertkit.so.0") itself.
    return os.path.exists(path) or (how == "the dynamic loader's search" and os.sep not in path)


def library() -> str:
    """The library file this package loads; raises LibraryNotFoundError."""
    tried = library_candidates()
    for how, path in tried:
        if _exists(how, path):
            return path
    raise LibraryNotFoundError(tried)


def include_dir(library_path: Optional[str] = None) -> str:
    """The folder holding bertkit/bertkit.h for the library in use."""
    env = os.environ.get("BERTKIT_INCLUDE_DIR")
    candidates = [env] if env else []
    configured = _configured_path("INCLUDE")
    if configured and (library_path is None or library_path == _configured_path("LIBRARY")):
        candidates.append(configured)
    if library_path and os.sep in library_path:
        real = os.path.realpath(library_path)
        lib_dir = os.path.dirname(real)
        # <prefix>/lib[/triplet]/libbertkit.so -> <prefix>/include
        for up in (1, 2):
            candidates.append(os.path.join(lib_dir, *[".."] * up, "include"))
        # <source>/build/libbertkit.so -> <source>/include
        cache = os.path.join(lib_dir, "CMakeCache.txt")
        if os.path.exists(cache):
            with open(cache, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if line.startswith("CMAKE_HOME_DIRECTORY:"):
                        candidates.append(os.path.join(line.split("=", 1)[1].strip(), "include"))
    candidates.append(os.path.join(_HERE, "include"))  # the copy packaged with bertkit
    for c in candidates:
        if c and os.path.exists(os.path.join(c, "bertkit", "bertkit.h")):
            return os.path.normpath(c)
    raise LibraryNotFoundError([("headers", os.path.join(c, "bertkit", "bertkit.h"))
                                for c in candidates if c])


def bertsim_candidates() -> list[tuple[str, str]]:
    """Every place the simulator is looked for, in order, as (how, path)."""
    out = []
    env = os.environ.get("BERTKIT_BERTSIM")
    if env:
        return [("BERTKIT_BERTSIM", env)]
    configured = _configured_path("BERTSIM")
    if configured:
        out.append(("configured by the build", configured))
    for tree in _build_trees():
        out.append(("build tree", os.path.join(tree, "sim", "bertsim")))
    out.append(("PATH", shutil.which("bertsim") or "bertsim (not on PATH)"))
    return out


def bertsim() -> str:
    """The simulator program; raises FileNotFoundError naming every path tried."""
    tried = bertsim_candidates()
    for _, path in tried:
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    raise FileNotFoundError("bertkit cannot find the simulator bertsim. Tried:\n" +
                            "\n".join(f"  {how}: {p}" for how, p in tried) +
                            "\nSet BERTKIT_BERTSIM to its path or put it on PATH.")


def cli() -> str:
    """The command-line tool `bertkit` (its module decoder serves `Instrument.module`)."""
    env = os.environ.get("BERTKIT_CLI")
    tried = [("BERTKIT_CLI", env)] if env else []
    if not env:
        configured = _configured_path("BERTKIT_CLI")
        if configured:
            tried.append(("configured by the build", configured))
        for tree in _build_trees():
            tried.append(("build tree", os.path.join(tree, "tools", "bertkit")))
        tried.append(("PATH", shutil.which("bertkit") or "bertkit (not on PATH)"))
    for _, path in tried:
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    raise FileNotFoundError("bertkit cannot find its command-line tool. Tried:\n" +
                            "\n".join(f"  {how}: {p}" for how, p in tried) +
                            "\nSet BERTKIT_CLI to its path or put it on PATH.")
