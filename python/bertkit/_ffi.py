"""The C interface, bound from the library's own headers at import.

The headers are the one description of the library's functions: every declaration of
bertkit.h and bertkit_ext.h is read here and handed to cffi (ABI mode), so a function the
library adds is callable from Python without a second list to keep.
"""
from __future__ import annotations

import os
import re

import cffi

from . import _location

HEADERS = ("bertkit.h", "bertkit_ext.h")
_INT_DEFINE = re.compile(r"#\s*define\s+([A-Za-z_]\w*)\s+(\(?-?(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*\)?)\s*$")


def _declarations(text: str) -> str:
    """The C declarations of a header, as cffi's parser takes them."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    lines = []
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("#"):
            m = _INT_DEFINE.match(stripped)  # integer constants stay: cffi knows them
            if m:
                lines.append(f"#define {m.group(1)} {m.group(2).strip('()').rstrip('uUlL')}")
            continue  # include guards, includes, other macros, extern "C" wrappers
        if stripped in ('extern "C" {', "}"):
            continue
        lines.append(line)
    decl = "\n".join(lines)
    decl = re.sub(r"\bBERTKIT_API\b", "", decl)
    return decl


def header_paths(library: str | None = None) -> list[str]:
    """The two headers bound, from the include folder that belongs to `library`."""
    include = _location.include_dir(library if library is not None else library_path())
    paths = [os.path.join(include, "bertkit", name) for name in HEADERS]
    return [p for p in paths if os.path.exists(p)]


def declared_names(text: str) -> list[str]:
    """Names of the functions a header declares."""
    return re.findall(r"\b((?:API|api|bertkit_)[A-Za-z0-9_]*)\s*\(", _declarations(text))


def library_path() -> str:
    """The library file loaded (see bertkit._location for the search)."""
    return _location.library()


def build() -> tuple[cffi.FFI, object, list[str]]:
    """Loads the library and binds every function its headers declare."""
    path = library_path()
    ffi = cffi.FFI()
    names: list[str] = []
    for header in header_paths(path):
        with open(header, encoding="utf-8") as f:
            text = f.read()
        ffi.cdef(_declarations(text))
        names += declared_names(text)
    try:
        lib = ffi.dlopen(path)
    except OSError as e:
        raise _location.LibraryNotFoundError([("could not load", f"{path} ({e})")]) from None
    return ffi, lib, names


ffi, lib, FUNCTIONS = build()
LIBRARY = library_path()
