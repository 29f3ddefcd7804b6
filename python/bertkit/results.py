"""Results as plain Python values and numpy arrays."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Optional

import numpy as np

if TYPE_CHECKING:  # pragma: no cover
    from .instrument import Instrument


@dataclass
class BerResult:
    """BER of each channel: `ber[i]` is NaN where channel i did not lock (no BER)."""
    ber: np.ndarray
    locked: np.ndarray          # bool per channel
    errors: Optional[np.ndarray] = None
    bits: Optional[np.ndarray] = None

    def passed(self, limit: float) -> bool:
        """True only when every channel locked and measured a BER at or below `limit`."""
        return bool(self.locked.all() and np.all(np.nan_to_num(self.ber, nan=1.0) <= limit))


@dataclass
class EyeMeasurements:
    """Eye opening at one error-ratio threshold, in ps and mV."""
    threshold: float
    left_ps: float
    right_ps: float
    bottom_mv: float
    top_mv: float

    @property
    def width_ps(self) -> float:
        return self.right_ps - self.left_ps

    @property
    def height_mv(self) -> float:
        return self.top_mv - self.bottom_mv


@dataclass
class Eye:
    """One eye scan: 2-D arrays of rows (voltage offset) x columns (phase)."""
    channel: int
    time_ps: np.ndarray
    voltage_mv: np.ndarray
    ratio: np.ndarray
    measurements: Optional[EyeMeasurements] = None
    fast_diamond: Optional[tuple] = None  # (width, height) of the hardware probe


@dataclass
class BathtubFit:
    """The dual-Dirac model fitted to a bathtub: RJ rms and DJ in ps (mV when vertical)."""
    rj: float
    dj: float
    model_x: np.ndarray
    model_ber: np.ndarray
    _bathtub: "Bathtub" = field(repr=False, default=None)

    def tj(self, ber: float = 1e-12) -> float:
        """Total jitter (vertical: closure) at `ber` from the fitted model."""
        return self._bathtub._instrument._total_jitter(self._bathtub, ber)


@dataclass
class Bathtub:
    """One bathtub: BER against phase (ps) or, when `vertical`, against voltage (mV)."""
    channel: int
    x: np.ndarray
    ber: np.ndarray
    vertical: bool = False
    _instrument: "Instrument" = field(repr=False, default=None)

    def fit(self) -> BathtubFit:
        """Fits the dual-Dirac model on the instrument's copy of this bathtub."""
        return self._instrument._fit(self)
