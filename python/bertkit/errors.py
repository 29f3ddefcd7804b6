"""Exceptions by cause: every failed library call raises a subclass of `bertkit.Error`.

The class comes from the library's failure code of the call (`bertkit_last_error_code`);
the message is the library's own reason (`bertkit_last_error`). Each exception carries
`function` (the C function or the Python method that failed), `index` (the device index,
None when no instrument was involved), `reason` (the library's text) and `code` (the
library's failure code, None when the failure was found in Python).

    try:
        bert.bathtub(0)
    except bertkit.NotLockedError:       # the receiver does not follow the pattern
        ...
    except TimeoutError:                  # bertkit.TimedOutError is one
        ...
"""
from __future__ import annotations

import builtins
from typing import Optional

from ._ffi import ffi, lib

DEVICES = 32
"""Device indices of the library: 0..31."""


def last_error(index: int) -> str:
    """The library's own reason for the last failing call on `index` ('' when it has none)."""
    if not 0 <= index < DEVICES:
        return ""
    text = lib.bertkit_last_error(index)
    return ffi.string(text).decode(errors="replace") if text != ffi.NULL else ""


class Error(RuntimeError):
    """A library call failed: which function, on which device index, and why."""

    function: str
    """The C function (or Python method) that failed."""
    index: Optional[int]
    """The device index 0..31, None when no instrument was involved."""
    reason: str
    """The library's reason, e.g. "exchange timed out after 1 s (register 20 of target 0)"."""
    code: Optional[int]
    """The library's failure code (`bertkit_last_error_code`), None when found in Python."""

    def __init__(self, function: str, index: Optional[int] = None, reason: str = "",
                 code: Optional[int] = None):
        self.function = function
        self.index = index
        self.reason = reason
        self.code = code
        where = f" on device {index}" if index is not None else ""
        super().__init__(f"{function} failed{where}" + (f": {reason}" if reason else ""))

    def __reduce__(self):
        return (type(self), (self.function, self.index, self.reason, self.code))


class TimedOutError(Error, builtins.TimeoutError):
    """The instrument did not answer within the time-out (also a builtin TimeoutError)."""


class RefusedError(Error, builtins.ConnectionRefusedError):
    """Nothing accepts connections at the address (also a builtin ConnectionRefusedError)."""


class ConnectionLostError(Error, builtins.ConnectionError):
    """The instrument closed the connection or answered with a broken reply (a ConnectionError)."""


class NotConnectedError(Error, builtins.ConnectionError):
    """The device index has no connection (closed, or never connected; a ConnectionError)."""


class NotIdentifiedError(Error, builtins.ConnectionError):
    """Something answers at the address, but not as an instrument: no board type was read."""


class NotLockedError(Error):
    """The receiver of the channel does not follow the expected pattern, so nothing was measured."""


class UnsupportedError(Error):
    """The connected board has no such function or setting."""


class ProfileError(Error):
    """No usable clock profile for the line rate (missing, malformed or refused)."""


class ArgumentError(Error, builtins.ValueError):
    """The library refused an argument (also a ValueError); Python checks most before sending."""


class NoSuchChannelError(ArgumentError):
    """A channel or target the board does not have (also a ValueError)."""


# The failure codes of bertkit_last_error_code and the exception each raises.
_BY_CODE: dict[int, type[Error]] = {
    lib.BERTKIT_ERROR_FAILED: Error,
    lib.BERTKIT_ERROR_BAD_ARGUMENT: ArgumentError,
    lib.BERTKIT_ERROR_NOT_CONNECTED: NotConnectedError,
    lib.BERTKIT_ERROR_REFUSED: RefusedError,
    lib.BERTKIT_ERROR_TIMED_OUT: TimedOutError,
    lib.BERTKIT_ERROR_CLOSED: ConnectionLostError,
    lib.BERTKIT_ERROR_SHORT_REPLY: ConnectionLostError,
    lib.BERTKIT_ERROR_PROFILE_REFUSED: ProfileError,
    lib.BERTKIT_ERROR_NOT_LOCKED: NotLockedError,
    lib.BERTKIT_ERROR_UNSUPPORTED: UnsupportedError,
    lib.BERTKIT_ERROR_NO_SUCH_CHANNEL: NoSuchChannelError,
    lib.BERTKIT_ERROR_NETWORK: ConnectionLostError,
    lib.BERTKIT_ERROR_INTERNAL: Error,
}


def last_error_code(index: int) -> int:
    """The library's failure code of the last call on `index` (0: it succeeded)."""
    if not 0 <= index < DEVICES:
        return int(lib.BERTKIT_ERROR_BAD_ARGUMENT)
    return int(lib.bertkit_last_error_code(index))


def error_class(code: Optional[int]) -> type[Error]:
    """The exception class of a library failure code (`bertkit.Error` for codes it does not know)."""
    return _BY_CODE.get(int(code), Error) if code else Error


def fail(function: str, index: Optional[int], fallback: str = "") -> Error:
    """The exception for the failed call `function` on `index`, from the library's code and text."""
    if index is None:
        return Error(function, None, fallback)
    reason = last_error(index) or fallback
    code = last_error_code(index)
    return error_class(code)(function, index, reason, code or None)
