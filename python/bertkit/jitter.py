"""Jitter models fitted to a bathtub's own points, through the library's fits on caller arrays.

No instrument is involved: a `Bathtub` fits the points it holds, whenever and wherever.
"Q-scale" (default) fits each tail as a straight line in Q-scale with a shared amplitude
rho, weighted by the bits of each point, with 95 % intervals; "dual-dirac" is the
instrument library's classic dual-Dirac estimate (RJ and DJ, no intervals).
"""
from __future__ import annotations

import math
from typing import Any

import numpy as np

from ._ffi import ffi, lib
from .errors import Error
from .results import Bathtub, BathtubFit

METHODS = {"qscale": 1, "dual-dirac": 2}
"""Fit methods by name, as the library numbers them."""
MODEL_POINTS = 512
"""Points of a model curve."""
MODEL_BERS = np.logspace(-15, -3, 49)
"""BERs at which a dual-Dirac model curve is drawn (1e-15..1e-3)."""


def _array(values: np.ndarray) -> Any:
    a = np.ascontiguousarray(values, dtype=np.float64)
    return a, ffi.from_buffer("double[]", a)


def fit(tub: Bathtub, method: str = "qscale") -> BathtubFit:
    """Fits `method` ("qscale" or "dual-dirac") to the points of `tub`; raises bertkit.Error with the library's reason."""
    n = len(tub.x)
    if n < 4:
        raise ValueError(f"the bathtub of channel {tub.channel} has {n} points: too few to fit")
    keep_x, x = _array(tub.x)
    keep_b, ber = _array(tub.ber)
    out = ffi.new("bertkit_jitter_fit*")
    period = 0.0 if tub.vertical else tub.unit_interval_ps
    if method == "qscale":
        if not tub.vertical and not math.isfinite(period):
            raise ValueError("the bathtub has no line rate: no unit interval to fit in")
        keep_n, bits = (None, ffi.NULL) if tub.bits is None else _array(tub.bits)
        ok = lib.bertkit_qscale_fit(x, ber, bits, n, period, 0.0, out)
        name = "bertkit_qscale_fit"
    elif method == "dual-dirac":
        ok = lib.bertkit_dual_dirac_fit(x, ber, n, float(tub.line_rate), int(tub.vertical), out)
        name = "bertkit_dual_dirac_fit"
    else:
        raise ValueError(f"method {method!r}: use 'qscale' or 'dual-dirac'")
    reason = ffi.string(out.reason).decode(errors="replace")
    if ok != 1:
        raise Error(name, None, reason or "the curve has no shape this model fits")
    f = out[0]
    keep = out  # the C struct lives as long as the fit object

    def tj(at: float) -> tuple[float, float]:
        value, half = ffi.new("double*"), ffi.new("double*")
        if lib.bertkit_fit_tj(keep, float(at), value, half) != 1:
            raise ValueError(f"ber {at:g}: no TJ of this fit there (at or above rho {f.rho:.3g}?)")
        return float(value[0]), float(half[0])

    def opening(at: float) -> tuple[float, float]:
        if method != "qscale":
            t, _ = tj(at)
            return period - t, math.nan
        value, half = ffi.new("double*"), ffi.new("double*")
        if lib.bertkit_fit_opening(keep, float(at), value, half) != 1:
            raise ValueError(f"ber {at:g}: no opening of this fit there (at the floor or above rho)")
        return float(value[0]), float(half[0])

    if method == "qscale":
        mx = np.linspace(float(tub.x[0]), float(tub.x[-1]), MODEL_POINTS)
        mb = np.array([lib.bertkit_fit_ber_at(keep, float(v)) for v in mx])
    else:
        mx, mb = _dual_dirac_curve(tub, tj)
    ci = {}
    for key in ("rj", "dj", "rho"):
        value, half = getattr(f, key), getattr(f, key + "_ci")
        if math.isfinite(value) and math.isfinite(half):
            ci[key] = (value - half, value + half)
    flags = []
    if f.flags & lib.BERTKIT_FIT_FLOOR:
        flags.append("error floor fitted")
    if f.flags & lib.BERTKIT_FIT_LIMIT_RAISED:
        flags.append(f"BER limit raised to {f.ber_limit:g}")
    if f.flags & lib.BERTKIT_FIT_NOT_DUAL_DIRAC:
        flags.append("DJ is not dual-Dirac (rho far below 0.5: ISI or SJ)")
    return BathtubFit(rj=float(f.rj), dj=float(f.dj), method=method, model_x=mx, model_ber=mb,
                      rho=float(f.rho), ci=ci or None, unit_interval=period if period > 0 else math.nan,
                      notes=tuple(flags) + ((reason,) if reason else ()), _tj=tj, _opening=opening)


def _dual_dirac_curve(tub: Bathtub, tj: Any) -> tuple[np.ndarray, np.ndarray]:
    """The dual-Dirac model as a curve: its two tails at each BER, around the measured opening's centre."""
    open_x = tub.x[tub.ber == 0]
    if not len(open_x) or tub.vertical:
        return np.zeros(0), np.zeros(0)
    centre = 0.5 * (open_x.min() + open_x.max())
    ui = tub.unit_interval_ps
    half = np.array([0.5 * (ui - tj(b)[0]) for b in MODEL_BERS])
    ok = half > 0
    left, right = centre - half[ok], centre + half[ok]
    x = np.concatenate([left[::-1], right])  # falling BER to the centre, then rising
    b = np.concatenate([MODEL_BERS[ok][::-1], MODEL_BERS[ok]])
    order = np.argsort(x, kind="stable")
    return x[order], b[order]
