"""How many bits prove a BER: the Poisson (chi-square) upper confidence bound.

With k errors counted in n bits, the BER lies below

    bound = chi2_quantile(confidence, 2 (k + 1)) / (2 n)

at the given confidence (one-sided). A claim "BER <= limit" holds when the bound is at or
below the limit; with no errors that needs -ln(1 - confidence) / limit bits, about
3.0 / limit at 95 %. The same rule is the CLI's (`bertkit ber --limit`).
"""
from __future__ import annotations

import math

EXACT_BELOW = 1_000_000
"""Error counts below this are solved exactly; from it on, the Wilson-Hilferty form (rel. error < 1e-9)."""
_Z_CACHE: dict[float, float] = {}


def _check_confidence(confidence: float) -> float:
    c = float(confidence)
    if not (0.0 < c < 1.0):
        raise ValueError(f"confidence {confidence!r} must lie strictly between 0 and 1")
    return c


def _poisson_cdf(k: int, lam: float) -> float:
    """P(X <= k) for X ~ Poisson(lam), summed in log space from the mode outwards."""
    if lam <= 0.0:
        return 1.0
    # terms t_i = exp(-lam + i ln lam - lgamma(i + 1)); sum i = 0..k
    log_lam = math.log(lam)
    top = min(k, int(lam))
    log_t = -lam + top * log_lam - math.lgamma(top + 1)
    total, t = 0.0, 1.0
    i = top  # downwards from the mode (or from k)
    while i >= 0:
        total += t
        if t < 1e-18 * total:
            break
        t *= i / lam
        i -= 1
    t = 1.0
    i = top
    while i < k:  # upwards to k
        i += 1
        t *= lam / i
        total += t
        if t < 1e-18 * total:
            break
    return min(1.0, math.exp(log_t) * total) if log_t > -745 else math.exp(log_t + math.log(total))


def _normal_quantile(p: float) -> float:
    """The standard normal quantile, by bisection on erfc (double precision)."""
    if p in _Z_CACHE:
        return _Z_CACHE[p]
    lo, hi = -40.0, 40.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if 0.5 * math.erfc(-mid / math.sqrt(2.0)) < p:
            lo = mid
        else:
            hi = mid
    _Z_CACHE[p] = 0.5 * (lo + hi)
    return _Z_CACHE[p]


def _pmf(k: int, lam: float) -> float:
    return math.exp(-lam + k * math.log(lam) - math.lgamma(k + 1))


def _wilson_hilferty(p: float, dof: float) -> float:
    """The chi-square quantile at p for many degrees of freedom (Wilson-Hilferty)."""
    z = _normal_quantile(p)
    a = 2.0 / (9.0 * dof)
    return dof * max(0.0, 1.0 - a + z * math.sqrt(a)) ** 3


def _solve_mean(k: int, target: float) -> float:
    """The Poisson mean lambda with P(X <= k | lambda) = target (safeguarded Newton)."""
    lo, hi = 0.0, float(k) + 10.0 * math.sqrt(k + 1.0) + 10.0
    while _poisson_cdf(k, hi) > target:
        lo, hi = hi, hi * 2.0
    lam = 0.5 * (lo + hi)
    for _ in range(100):
        f = _poisson_cdf(k, lam) - target
        if f > 0:
            lo = lam
        else:
            hi = lam
        slope = -_pmf(k, lam) if lam > 0 else 0.0  # d/dlambda P(X <= k) = -pmf(k)
        step = lam - f / slope if slope < 0 else 0.5 * (lo + hi)
        nxt = step if lo < step < hi else 0.5 * (lo + hi)
        if abs(nxt - lam) <= 1e-14 * max(nxt, 1e-300):
            return nxt
        lam = nxt
    return lam


def poisson_upper(errors: int, confidence: float = 0.95) -> float:
    """The upper confidence bound of the expected error count when `errors` were counted.

    It is the mean lambda with P(X <= errors | lambda) = 1 - confidence, i.e.
    chi2_quantile(confidence, 2 (errors + 1)) / 2.
    """
    c = _check_confidence(confidence)
    k = int(errors)
    if k < 0:
        raise ValueError(f"errors {errors!r} must not be negative")
    if k == 0:
        return -math.log1p(-c)
    if k >= EXACT_BELOW:
        return 0.5 * _wilson_hilferty(c, 2.0 * (k + 1))
    return _solve_mean(k, 1.0 - c)


def poisson_lower(errors: int, confidence: float = 0.95) -> float:
    """The lower confidence bound of the expected error count (0 with no errors).

    It is the mean lambda with P(X >= errors | lambda) = 1 - confidence, i.e.
    chi2_quantile(1 - confidence, 2 errors) / 2.
    """
    c = _check_confidence(confidence)
    k = int(errors)
    if k < 0:
        raise ValueError(f"errors {errors!r} must not be negative")
    if k == 0:
        return 0.0
    if k >= EXACT_BELOW:
        return 0.5 * _wilson_hilferty(1.0 - c, 2.0 * k)
    return _solve_mean(k - 1, c)


def ber_upper_bound(errors: int, bits: float, confidence: float = 0.95) -> float:
    """The BER that `errors` in `bits` prove not to be exceeded, at `confidence`; inf with no bits."""
    if not bits > 0:
        return math.inf
    return poisson_upper(errors, confidence) / float(bits)


def bits_needed(limit: float, errors: int = 0, confidence: float = 0.95) -> float:
    """Bits to count for `errors` errors to prove BER <= limit, e.g. 2.996e12 at 1e-12, 0, 95 %."""
    if not (0.0 < float(limit) < 1.0):
        raise ValueError(f"limit {limit!r} must lie strictly between 0 and 1")
    return poisson_upper(errors, confidence) / float(limit)
