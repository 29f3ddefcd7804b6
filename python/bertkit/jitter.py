"""Jitter models fitted to a bathtub's own points."""
from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any, Optional

import numpy as np

from ._ffi import FUNCTIONS, ffi, lib
from .errors import Error, NotConnectedError, UnsupportedError, fail
from .results import Bathtub, BathtubFit

if TYPE_CHECKING:  # pragma: no cover
    from .instrument import Instrument

FIT_ENTRIES = 1024
"""Entries of the arrays the dual-Dirac fit takes and returns its model curve in."""


def dual_dirac_alpha(ber: float) -> float:
    """The dual-Dirac multiplier at `ber`: twice the Gaussian Q (14.069 at 1e-12, 15.883 at 1e-15)."""
    if not 0.0 < ber < 0.5:
        raise ValueError(f"ber {ber!r} outside (0, 0.5)")
    lo, hi = 0.0, 40.0  # Q with 0.5 erfc(Q / sqrt 2) = ber, by bisection
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if 0.5 * math.erfc(mid / math.sqrt(2.0)) > ber:
            lo = mid
        else:
            hi = mid
    return lo + hi


def fit(tub: Bathtub, method: str, instrument: Optional["Instrument"] = None) -> BathtubFit:
    """Fits `method` ("qscale" or "dual-dirac") to the points of `tub`."""
    if len(tub.x) < 4:
        raise ValueError(f"the bathtub of channel {tub.channel} has {len(tub.x)} points: too few to fit")
    if method == "qscale":
        raise UnsupportedError("Bathtub.fit", None,
                               "this library has no Q-scale fit; use fit(method='dual-dirac')")
    return _dual_dirac(tub, instrument)


def _dual_dirac(tub: Bathtub, bert: Optional["Instrument"]) -> BathtubFit:
    # The library's dual-Dirac front end fits the caller's arrays, but checks the shape of
    # the bathtub it keeps for the channel and takes the channel's line rate: it needs the
    # instrument that measured this bathtub, still connected.
    if bert is None or not bert.connected:
        raise NotConnectedError("Bathtub.fit", None,
                                "the dual-Dirac fit of this library needs the instrument that measured the bathtub")
    x = ffi.new("double[]", FIT_ENTRIES)
    ber = ffi.new("double[]", FIT_ENTRIES)
    n = len(tub.x)
    np.frombuffer(ffi.buffer(x, n * 8), dtype=np.float64)[:] = tub.x
    np.frombuffer(ffi.buffer(ber, n * 8), dtype=np.float64)[:] = tub.ber
    name = "APICalculateVerticalBathtubDualDirac" if tub.vertical else "APICalculateBathtubDualDirac"
    if bert._c(name, tub.channel, x, ber) != 1:
        raise fail(name, bert.index, "the bathtub has no shape the dual-Dirac model fits")
    dj, rj = ffi.new("double*"), ffi.new("double*")
    bert._call("APIReadVerticalRJDJ" if tub.vertical else "APIReadRJDJ", tub.channel, dj, rj)
    mx = np.frombuffer(ffi.buffer(x), dtype=np.float64)
    mb = np.frombuffer(ffi.buffer(ber), dtype=np.float64)
    keep = mb > 0
    d, r = float(dj[0]), float(rj[0])

    def tj(at: float) -> float:  # the model's own RJ and DJ, not the channel's latest fit
        return d + dual_dirac_alpha(at) * r

    return BathtubFit(rj=r, dj=d, method="dual-dirac",
                      model_x=mx[keep], model_ber=mb[keep],
                      unit_interval=tub.unit_interval_ps if not tub.vertical else math.nan,
                      _tj=tj)
