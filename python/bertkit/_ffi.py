"""The C interface, bound from the installed headers at import.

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


def _declarations(text: str) -> str:
    """The C declarations of a header, as cffi's parser takes them."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    lines = []
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("#"):
            continue  # include guards, includes, macros, extern "C" wrappers
        if stripped in ('extern "C" {', "}"):
            continue
        lines.append(line)
    decl = "\n".join(lines)
    decl = re.sub(r"\bBERTKIT_API\b", "", decl)
    return decl


def header_paths() -> list[str]:
    include = os.environ.get("BERTKIT_INCLUDE_DIR") or _location.include_dir()
    paths = [os.path.join(include, "bertkit", name) for name in HEADERS]
    return [p for p in paths if os.path.exists(p)]


def declared_names(text: str) -> list[str]:
    """Names of the functions a header declares."""
    return re.findall(r"\b((?:API|api|bertkit_)[A-Za-z0-9_]*)\s*\(", _declarations(text))


def library_path() -> str:
    return os.environ.get("BERTKIT_LIBRARY") or _location.library()


def build():
    ffi = cffi.FFI()
    names = []
    for path in header_paths():
        with open(path, encoding="utf-8") as f:
            text = f.read()
        ffi.cdef(_declarations(text))
        names += declared_names(text)
    lib = ffi.dlopen(library_path())
    return ffi, lib, names


ffi, lib, FUNCTIONS = build()
