"""How many bits prove a BER: the library's one-sided Poisson (chi-square) bounds.

With k errors counted in n bits the BER lies, at confidence CL, below

    upper = chi2_quantile(CL; 2 (k + 1)) / (2 n)

and above lower = chi2_quantile(1 - CL; 2 k) / (2 n) (0 with no error). The claim
"BER <= limit" is proven (pass) when upper <= limit, disproven (fail) when lower > limit,
and undecided otherwise. With no errors a pass needs -ln(1 - CL) / limit bits, about
3.0 / limit at 95 %. These are the library's own functions (`bertkit_ber_*`), so Python
and the CLI (`bertkit ber --limit`) decide alike.
"""
from __future__ import annotations

import enum
import math

from ._ffi import lib

DEFAULT_CONFIDENCE = 0.95
"""The confidence of a claim unless one is given: 95 %."""


class Outcome(enum.IntEnum):
    """The library's verdict codes of `bertkit_ber_verdict`."""
    UNDECIDED = 0
    PASS = 1
    FAIL = 2


def _check(errors: float, bits: float, confidence: float) -> None:
    if not (isinstance(confidence, (int, float)) and 0.0 < confidence < 1.0):
        raise ValueError(f"confidence {confidence!r} must lie strictly between 0 and 1")
    if not (math.isfinite(errors) and errors >= 0):
        raise ValueError(f"errors {errors!r} must be a count of 0 or more")
    if not (math.isfinite(bits) and bits >= 0):
        raise ValueError(f"bits {bits!r} must be a count of 0 or more")


def ber_upper_bound(errors: float, bits: float, confidence: float = DEFAULT_CONFIDENCE) -> float:
    """The BER that `errors` in `bits` prove not to be exceeded at `confidence`; inf with no bits."""
    _check(errors, bits, confidence)
    if bits == 0:
        return math.inf
    return float(lib.bertkit_ber_upper_bound(float(errors), float(bits), float(confidence)))


def ber_lower_bound(errors: float, bits: float, confidence: float = DEFAULT_CONFIDENCE) -> float:
    """The BER that `errors` in `bits` prove to be exceeded at `confidence` (0 with no error)."""
    _check(errors, bits, confidence)
    if bits == 0:
        return 0.0
    return float(lib.bertkit_ber_lower_bound(float(errors), float(bits), float(confidence)))


def bits_needed(limit: float, errors: float = 0, confidence: float = DEFAULT_CONFIDENCE) -> float:
    """Bits to count with `errors` errors to prove BER <= limit (2.996e12 at 1e-12, 0, 95 %)."""
    _check(errors, 0, confidence)
    if not (isinstance(limit, (int, float)) and 0.0 < limit < 1.0):
        raise ValueError(f"limit {limit!r} must lie strictly between 0 and 1")
    return float(lib.bertkit_ber_bits_needed(float(limit), float(confidence), float(errors)))


def outcome(errors: float, bits: float, limit: float,
            confidence: float = DEFAULT_CONFIDENCE) -> Outcome:
    """Whether `errors` in `bits` prove BER <= limit (PASS), disprove it (FAIL) or neither."""
    _check(errors, bits, confidence)
    if not (isinstance(limit, (int, float)) and 0.0 < limit < 1.0):
        raise ValueError(f"limit {limit!r} must lie strictly between 0 and 1")
    if bits == 0 or errors > bits:
        return Outcome.UNDECIDED
    return Outcome(lib.bertkit_ber_verdict(float(errors), float(bits), float(limit),
                                           float(confidence)))
