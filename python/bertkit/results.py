"""Results as plain Python values and numpy arrays, each able to judge its own data.

Every result keeps what was measured and nothing else: a channel that did not lock has
NaN for its BER, errors and bits; a bathtub holds only measured points, in ascending
abscissa; an eye runs in ascending phase. Verdicts are false unless the data prove them,
and say why.
"""
from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Optional, Sequence

import numpy as np

from . import confidence as _conf
from .confidence import DEFAULT_CONFIDENCE, Outcome


def _check_limit(name: str, value: float, low: float = 0.0, high: float = math.inf,
                 high_open: bool = True) -> float:
    """A finite number in (low, high) or ValueError naming the argument."""
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number, not {value!r}") from None
    if not math.isfinite(v) or v <= low or (v >= high if high_open else v > high):
        raise ValueError(f"{name} {value!r} outside ({low:g}, {high:g}{')' if high_open else ']'}")
    return v


def _check_confidence(confidence: float) -> float:
    return _check_limit("confidence", confidence, 0.0, 1.0)


# ---------------------------------------------------------------- verdicts

@dataclass(frozen=True)
class ChannelVerdict:
    """The verdict of one channel: passed only when its own counts prove the claim."""
    channel: int
    """Channel number."""
    passed: bool
    """True only when the claim is proven."""
    outcome: str
    """"pass", "fail" (disproven), "undecided" (more bits needed) or "not measured"."""
    reason: str
    """Why, in words, with the numbers it rests on."""
    errors: float = math.nan
    """Errors counted (NaN when nothing was measured)."""
    bits: float = math.nan
    """Bits compared (NaN when nothing was measured)."""
    bound: float = math.nan
    """Upper confidence bound of the BER (NaN when nothing was measured)."""
    bits_needed: float = math.nan
    """Bits that would prove the claim with the errors counted so far."""

    def __bool__(self) -> bool:
        return self.passed


@dataclass(frozen=True)
class Verdict:
    """A claim about several channels: true only when every channel proves it.

    Use it as a bool (``if result.passed(1e-12): ...``); `reason` says why it failed.
    """
    claim: str
    """The claim, e.g. "BER <= 1e-12 at 95 % confidence"."""
    channels: tuple[ChannelVerdict, ...]
    """The verdict of each channel judged."""

    @property
    def passed(self) -> bool:
        """True only when there is at least one channel and every channel passed."""
        return bool(self.channels) and all(c.passed for c in self.channels)

    @property
    def reason(self) -> str:
        """Why the verdict is what it is: each channel that did not pass, or the proof."""
        if not self.channels:
            return "no channel was judged"
        bad = [c for c in self.channels if not c.passed]
        shown = bad if bad else list(self.channels)
        return "; ".join(f"channel {c.channel}: {c.reason}" for c in shown)

    def __bool__(self) -> bool:
        return self.passed

    def __eq__(self, other: object) -> bool:
        if isinstance(other, bool):
            return self.passed is other
        return NotImplemented if not isinstance(other, Verdict) else (
            self.claim == other.claim and self.channels == other.channels)

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return f"Verdict({'PASS' if self.passed else 'FAIL'}: {self.claim}; {self.reason})"


def _pct(confidence: float) -> str:
    return f"{confidence * 100:g} %"


# ---------------------------------------------------------------- BER

COUNTER_WRAP_32 = 2 ** 32
"""The instant BER's shared-gate error counter holds 32 bits."""


@dataclass(eq=False)
class BerResult:
    """Errors, bits and BER of every channel; index i of each array is channel i.

    A channel that did not lock, or was not measured, has NaN for `ber`, `errors` and
    `bits`: no number stands for what was not measured.
    """
    kind: str
    """"instant" (gated count) or "realtime" (free-running counters)."""
    locked: np.ndarray
    """bool per channel: the receiver followed the pattern when the counts were read."""
    errors: np.ndarray
    """Errors counted per channel (float64 so that NaN marks "not measured")."""
    bits: np.ndarray
    """Bits compared per channel (float64; NaN where not measured)."""
    counter_bits: int = 48
    """Width of the error counter: a count over more bits than 2**counter_bits may have wrapped."""
    seconds: Optional[float] = None
    """Counting time of a real-time run, s (None for a gated count)."""
    measured: Optional[np.ndarray] = None
    """bool per channel: the channel was part of the measurement (all when None)."""

    def __post_init__(self) -> None:
        if self.measured is None:
            self.measured = np.ones(len(self.locked), dtype=bool)
        blank = ~(self.locked & self.measured)
        self.errors = np.asarray(self.errors, dtype=np.float64).copy()
        self.bits = np.asarray(self.bits, dtype=np.float64).copy()
        self.errors[blank] = np.nan
        self.bits[blank] = np.nan

    @property
    def ber(self) -> np.ndarray:
        """errors / bits per channel; NaN where not locked, not measured or no bits."""
        with np.errstate(divide="ignore", invalid="ignore"):
            return np.where(self.bits > 0, self.errors / np.where(self.bits > 0, self.bits, 1.0), np.nan)

    @property
    def channels(self) -> np.ndarray:
        """Numbers of the channels measured."""
        return np.flatnonzero(self.measured)

    def may_have_wrapped(self) -> np.ndarray:
        """bool per channel: more bits than the error counter can count errors, so a count may be modulo 2**counter_bits."""
        return np.nan_to_num(self.bits, nan=0.0) >= 2.0 ** self.counter_bits

    def upper_bound(self, confidence: float = DEFAULT_CONFIDENCE) -> np.ndarray:
        """Per channel: the BER is below this at `confidence` (Poisson); NaN where not measured."""
        c = _check_confidence(confidence)
        out = np.full(len(self.locked), np.nan)
        for ch in self.channels:
            if self.locked[ch] and self.bits[ch] > 0:
                out[ch] = _conf.ber_upper_bound(self.errors[ch], self.bits[ch], c)
        return out

    def lower_bound(self, confidence: float = DEFAULT_CONFIDENCE) -> np.ndarray:
        """Per channel: the BER is above this at `confidence` (0 with no error); NaN where not measured."""
        c = _check_confidence(confidence)
        out = np.full(len(self.locked), np.nan)
        for ch in self.channels:
            if self.locked[ch] and self.bits[ch] > 0:
                out[ch] = _conf.ber_lower_bound(self.errors[ch], self.bits[ch], c)
        return out

    def verdict(self, limit: float, confidence: float = DEFAULT_CONFIDENCE,
                channels: Optional[Sequence[int]] = None) -> Verdict:
        """Whether every channel's counts prove BER <= limit at `confidence`, and why."""
        limit = _check_limit("limit", limit, 0.0, 1.0)
        c = _check_confidence(confidence)
        judged = list(self.channels) if channels is None else [int(ch) for ch in channels]
        wrapped = self.may_have_wrapped()
        out = []
        for ch in judged:
            if not 0 <= ch < len(self.locked) or not self.measured[ch]:
                out.append(ChannelVerdict(ch, False, "not measured", "not measured"))
                continue
            if not self.locked[ch]:
                out.append(ChannelVerdict(ch, False, "not measured",
                                          "not locked: the receiver did not follow the pattern, nothing was measured"))
                continue
            e, n = float(self.errors[ch]), float(self.bits[ch])
            if not n > 0:
                out.append(ChannelVerdict(ch, False, "not measured", "no bits were counted", e, n))
                continue
            bound = _conf.ber_upper_bound(e, n, c)
            need = _conf.bits_needed(limit, e, c)
            counts = f"{e:.0f} errors in {n:.4g} bits"
            if wrapped[ch]:
                out.append(ChannelVerdict(
                    ch, False, "undecided",
                    f"{counts}, but the {self.counter_bits}-bit error counter may have wrapped "
                    f"over that many bits: use realtime_ber() for a claim of this size", e, n, bound, need))
                continue
            o = _conf.outcome(e, n, limit, c)
            if o == Outcome.PASS:
                text = f"pass: BER < {bound:.3g} at {_pct(c)} ({counts})"
            elif o == Outcome.FAIL:
                low = _conf.ber_lower_bound(e, n, c)
                text = f"fail: BER > {low:.3g} > {limit:g} at {_pct(c)} ({counts})"
            else:
                more = f"{need:.4g} bits" + (" with no error" if e == 0 else f" at {e:.0f} errors")
                text = (f"undecided: BER < {bound:.3g} at {_pct(c)} ({counts}) does not prove "
                        f"<= {limit:g}; that needs {more}")
            out.append(ChannelVerdict(ch, o == Outcome.PASS, o.name.lower(), text, e, n, bound, need))
        return Verdict(f"BER <= {limit:g} at {_pct(c)} confidence", tuple(out))

    def passed(self, limit: float, confidence: float = DEFAULT_CONFIDENCE,
               channels: Optional[Sequence[int]] = None) -> Verdict:
        """True only when the counts prove BER <= limit at `confidence` on every channel.

        The returned `Verdict` is a bool; its `reason` says why (not locked, more bits
        needed, the bound reached). 25 000 clean bits do not prove 1e-15.
        """
        return self.verdict(limit, confidence, channels)

    def __repr__(self) -> str:
        parts = []
        for ch in self.channels:
            if not self.locked[ch]:
                parts.append(f"{ch}: not locked")
            else:
                parts.append(f"{ch}: {self.errors[ch]:.0f}/{self.bits[ch]:.4g}")
        return f"BerResult({self.kind}, errors/bits {{{', '.join(parts)}}})"


# ---------------------------------------------------------------- eye

@dataclass
class EyeMeasurements:
    """Eye opening at one error-ratio threshold, from the library: edges in ps, levels in mV."""
    threshold: float
    """Error ratio the opening is taken at."""
    left_ps: float
    """Left edge, ps from the eye's centre."""
    right_ps: float
    """Right edge, ps from the eye's centre."""
    bottom_mv: float
    """Bottom edge, mV."""
    top_mv: float
    """Top edge, mV."""

    @property
    def width_ps(self) -> float:
        """Opening width, ps."""
        return self.right_ps - self.left_ps

    @property
    def height_mv(self) -> float:
        """Opening height, mV."""
        return self.top_mv - self.bottom_mv


@dataclass(frozen=True)
class EyeMask:
    """An eye mask: a polygon of (ps, mV) vertices around the eye's centre.

    `EyeMask.hexagon(x1_ps, x2_ps, y_mv)` gives the usual six-sided mask: tips at
    +-x1 on the centre line, flat top and bottom at +-y from -x2 to +x2.
    """
    vertices: tuple[tuple[float, float], ...]
    """Polygon corners, (ps from the centre, mV from the centre), in order along the outline."""

    @staticmethod
    def hexagon(x1_ps: float, x2_ps: float, y_mv: float) -> "EyeMask":
        """Six-sided mask: tips at +-x1_ps, flat top/bottom at +-y_mv between +-x2_ps (ps, mV)."""
        x1 = _check_limit("x1_ps", x1_ps)
        x2 = _check_limit("x2_ps", x2_ps, 0.0, x1, high_open=False) if x2_ps else 0.0
        y = _check_limit("y_mv", y_mv)
        return EyeMask(((-x1, 0.0), (-x2, y), (x2, y), (x1, 0.0), (x2, -y), (-x2, -y)))

    def __post_init__(self) -> None:
        if len(self.vertices) < 3:
            raise ValueError("vertices: a mask needs at least 3 corners")
        for i, (x, y) in enumerate(self.vertices):
            if not (math.isfinite(x) and math.isfinite(y)):
                raise ValueError(f"vertices[{i}] {(x, y)!r} is not a finite (ps, mV) point")

    def contains(self, x: np.ndarray, y: np.ndarray) -> np.ndarray:
        """bool per point (ps, mV from the centre): inside the polygon (the boundary is outside)."""
        inside = np.zeros(np.broadcast(x, y).shape, dtype=bool)
        v = self.vertices
        for (x0, y0), (x1, y1) in zip(v, v[1:] + v[:1]):
            crosses = (y0 > y) != (y1 > y)
            with np.errstate(divide="ignore", invalid="ignore"):
                at = x0 + (y - y0) * (x1 - x0) / (y1 - y0)
            inside ^= crosses & (x < at)
        return inside


@dataclass(eq=False)
class Eye:
    """One eye scan: `ratio[row, column]`, rows by voltage offset, columns by phase, both ascending.

    `time_ps` and `voltage_mv` are the coordinates of every point (the same shape as
    `ratio`); `phase_ps` and `offset_mv` the axes. A ratio of 0 is a point where no error
    was counted.
    """
    channel: int
    """Channel scanned."""
    time_ps: np.ndarray
    """Phase of every point, ps (ascending along a row)."""
    voltage_mv: np.ndarray
    """Voltage offset of every point, mV (ascending down a column)."""
    ratio: np.ndarray
    """Error ratio of every point."""
    measurements: Optional[EyeMeasurements] = None
    """The library's opening at the threshold asked for (None when it found none)."""
    fast_diamond: Optional[tuple[float, float]] = None
    """(width ps, height mV) of the instrument's fast probe (None when it failed)."""
    line_rate: float = math.nan
    """Line rate of the channel at the scan, Gbit/s."""

    @property
    def phase_ps(self) -> np.ndarray:
        """Phase of each column, ps, ascending."""
        return self.time_ps[0]

    @property
    def offset_mv(self) -> np.ndarray:
        """Voltage offset of each row, mV, ascending."""
        return self.voltage_mv[:, 0]

    def centre(self) -> tuple[float, float]:
        """(ps, mV) of the eye's centre: the mean position of the points with no error counted."""
        open_ = self.ratio == 0
        if not open_.any():
            raise ValueError(f"the eye of channel {self.channel} has no point without errors: no centre")
        return float(self.time_ps[open_].mean()), float(self.voltage_mv[open_].mean())

    def mask_violations(self, mask: EyeMask, ber: float = 0.0) -> int:
        """Points inside `mask` (placed at the eye's centre) whose error ratio exceeds `ber`."""
        if not (isinstance(ber, (int, float)) and math.isfinite(ber) and 0 <= ber < 1):
            raise ValueError(f"ber {ber!r} outside [0, 1)")
        cx, cy = self.centre()
        inside = mask.contains(self.time_ps - cx, self.voltage_mv - cy)
        return int(np.count_nonzero(inside & (self.ratio > ber)))

    def mask_verdict(self, mask: EyeMask, ber: float = 0.0) -> Verdict:
        """Passes when no point inside the mask has an error ratio above `ber` and the scan covers the mask."""
        cx, cy = self.centre()
        xs = [x + cx for x, _ in mask.vertices]
        ys = [y + cy for _, y in mask.vertices]
        claim = f"eye mask of {len(mask.vertices)} corners clear above error ratio {ber:g}"
        if (min(xs) < self.phase_ps.min() or max(xs) > self.phase_ps.max()
                or min(ys) < self.offset_mv.min() or max(ys) > self.offset_mv.max()):
            return Verdict(claim, (ChannelVerdict(self.channel, False, "undecided",
                                                  "the mask reaches beyond the scanned area"),))
        n = self.mask_violations(mask, ber)
        ok = n == 0
        text = (f"pass: no point inside the mask" if ok else
                f"fail: {n} point{'s' if n != 1 else ''} inside the mask with error ratio above {ber:g}")
        return Verdict(claim, (ChannelVerdict(self.channel, ok, "pass" if ok else "fail", text),))

    def __repr__(self) -> str:
        rows, cols = self.ratio.shape
        m = self.measurements
        opening = f", opening {m.width_ps:.1f} ps x {m.height_mv:.1f} mV at {m.threshold:g}" if m else ""
        return f"Eye(channel {self.channel}, {rows} x {cols} points{opening})"


# ---------------------------------------------------------------- bathtubs

@dataclass
class BathtubFit:
    """A jitter model fitted to one bathtub's own points: RJ rms and DJ, in ps (mV when vertical)."""
    rj: float
    """Random jitter, rms (ps, or mV for a vertical bathtub)."""
    dj: float
    """Deterministic jitter, dual-Dirac separation (ps, or mV; 0 for a vertical Q-scale fit)."""
    method: str
    """"qscale" or "dual-dirac"."""
    model_x: np.ndarray
    """Abscissae of the model curve (ps or mV)."""
    model_ber: np.ndarray
    """BER of the model curve at each abscissa."""
    rho: float = math.nan
    """Tail amplitude (transition density) the Q-scale fit found; NaN for the dual-Dirac fit."""
    ci: Optional[dict[str, tuple[float, float]]] = None
    """95 % intervals, {"rj": (low, high), "dj": ..., "rho": ...}; None where the method gives none."""
    unit_interval: float = math.nan
    """Unit interval the model is scaled to, ps (NaN for a vertical bathtub)."""
    notes: tuple[str, ...] = ()
    """What the fit noted: a fitted error floor, a raised BER limit, DJ that is not dual-Dirac."""
    _tj: Any = field(default=None, repr=False)
    _opening: Any = field(default=None, repr=False)

    def tj(self, ber: float = 1e-12) -> float:
        """Total jitter (vertical: closure) at `ber` from the model, ps (or mV)."""
        b = _check_limit("ber", ber, 0.0, 0.5)
        return self._tj(b)[0]

    def tj_ci(self, ber: float = 1e-12) -> tuple[float, float]:
        """95 % interval of tj(ber), ps (or mV); (NaN, NaN) where the method gives none."""
        b = _check_limit("ber", ber, 0.0, 0.5)
        value, half = self._tj(b)
        return value - half, value + half

    def opening(self, ber: float = 1e-12) -> float:
        """Eye opening at `ber`: the distance between the model's tails there, ps (or mV)."""
        b = _check_limit("ber", ber, 0.0, 0.5)
        return self._opening(b)[0]

    def tj_verdict(self, limit: float, ber: float = 1e-12) -> Verdict:
        """Passes when TJ at `ber` — its upper 95 % limit where the method gives one — is at or below `limit`."""
        lim = _check_limit("limit", limit)
        value, half = self._tj(_check_limit("ber", ber, 0.0, 0.5))
        high = value + half if math.isfinite(half) else value
        ok = math.isfinite(high) and high <= lim
        bound = f" (95 % upper limit {high:.3g})" if math.isfinite(half) else ""
        text = (f"{'pass' if ok else 'fail'}: TJ at {ber:g} is {value:.3g}{bound} "
                f"{'<=' if ok else '>'} {lim:g} ({self.method} fit, RJ {self.rj:.3g}, DJ {self.dj:.3g})")
        return Verdict(f"TJ at {ber:g} <= {lim:g}", (ChannelVerdict(-1, ok, "pass" if ok else "fail", text),))

    def __repr__(self) -> str:
        return (f"BathtubFit({self.method}: RJ {self.rj:.4g}, DJ {self.dj:.4g}"
                + (f", rho {self.rho:.3g}" if math.isfinite(self.rho) else "")
                + f", TJ(1e-12) {self.tj(1e-12):.4g})")


@dataclass(eq=False)
class Bathtub:
    """One bathtub: BER against phase (ps) or, when `vertical`, against voltage offset (mV).

    Holds the points as acquired, ascending in x, with the bits compared at each point
    where the library knows them. `fit()` fits these points themselves; it needs no
    instrument.
    """
    channel: int
    """Channel scanned."""
    x: np.ndarray
    """Abscissa of each point: ps (horizontal) or mV (vertical), ascending."""
    ber: np.ndarray
    """BER of each point (0: no error counted)."""
    vertical: bool = False
    """True for a vertical bathtub (x in mV)."""
    line_rate: float = math.nan
    """Line rate of the channel at the scan, Gbit/s."""
    bits: Optional[np.ndarray] = None
    """Bits compared at each point (None where the library does not say)."""

    @property
    def unit_interval_ps(self) -> float:
        """The unit interval at the scan's line rate, ps."""
        return 1000.0 / self.line_rate if self.line_rate > 0 else math.nan

    def fit(self, method: str = "qscale") -> BathtubFit:
        """Fits a jitter model to this bathtub's own points: "qscale" (default) or "dual-dirac"."""
        from .jitter import fit
        return fit(self, method)

    def __repr__(self) -> str:
        unit = "mV" if self.vertical else "ps"
        return (f"Bathtub(channel {self.channel}, {'vertical, ' if self.vertical else ''}"
                f"{len(self.x)} points {self.x[0]:.4g}..{self.x[-1]:.4g} {unit})" if len(self.x) else
                f"Bathtub(channel {self.channel}, no points)")
