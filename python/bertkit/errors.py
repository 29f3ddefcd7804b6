"""The one exception of the package."""
from __future__ import annotations

from ._ffi import ffi, lib


def last_error(index: int) -> str:
    """The library's own reason for the last failing call on `index` ('' when it has none)."""
    if not 0 <= index < 32:
        return ""
    text = lib.bertkit_last_error(index)
    return ffi.string(text).decode(errors="replace") if text != ffi.NULL else ""


class Error(RuntimeError):
    """A library call failed: which function, on which device index, and why."""

    def __init__(self, function: str, index: int | None, reason: str = ""):
        self.function = function
        self.index = index
        self.reason = reason
        where = f" on device {index}" if index is not None else ""
        super().__init__(f"{function} failed{where}" + (f": {reason}" if reason else ""))


def fail(function: str, index: int | None, fallback: str = "") -> Error:
    reason = last_error(index) if index is not None else ""
    return Error(function, index, reason or fallback)
