"""Plots of eyes and bathtubs with matplotlib (imported only when a plot is made; `pip install 'bertkit[plot]'`)."""
from __future__ import annotations

from typing import Any, Optional

import numpy as np

from .results import Bathtub, Eye

NO_ERROR_FLOOR = 1e-5
"""Colour floor of an eye: ratios below it share the floor's colour; points with no error counted stay white."""


def eye(eye: Eye, floor: float = NO_ERROR_FLOOR, ax: Optional[Any] = None) -> Any:
    """Heat map of log10(error ratio) over ps x mV, white where no error was counted. Returns the figure."""
    from matplotlib.figure import Figure
    fig = ax.figure if ax is not None else Figure(figsize=(7, 5))
    ax = ax or fig.add_subplot()
    z = np.ma.masked_where(eye.ratio == 0, np.log10(np.clip(eye.ratio, floor, 1.0)))
    mesh = ax.pcolormesh(eye.phase_ps, eye.offset_mv, z, shading="auto", cmap="viridis",
                         vmin=np.log10(floor), vmax=0.0)
    fig.colorbar(mesh, ax=ax, label="log10(error ratio); white: no error counted")
    ax.set_xlabel("phase (ps)")
    ax.set_ylabel("voltage offset (mV)")
    ax.set_title(f"eye, channel {eye.channel}")
    return fig


def bathtub(bathtub: Bathtub, fit: bool = True, method: str = "qscale", ax: Optional[Any] = None) -> Any:
    """BER against phase (or voltage) on a log axis, with the model fitted by `method`. Returns the figure."""
    from matplotlib.figure import Figure
    fig = ax.figure if ax is not None else Figure(figsize=(7, 4.5))
    ax = ax or fig.add_subplot()
    keep = bathtub.ber > 0
    ax.semilogy(bathtub.x[keep], bathtub.ber[keep], "o", ms=3, label="measured")
    if fit:
        model = bathtub.fit(method=method)
        ax.semilogy(model.model_x, model.model_ber, "-", label=(
            f"{model.method}: RJ {model.rj:.3g}, DJ {model.dj:.3g}, TJ@1e-12 {model.tj(1e-12):.3g}"))
    unit = "mV" if bathtub.vertical else "ps"
    ax.set_xlabel(("voltage offset" if bathtub.vertical else "phase") + f" ({unit})")
    ax.set_ylabel("BER")
    ax.set_title(f"{'vertical ' if bathtub.vertical else ''}bathtub, channel {bathtub.channel}")
    ax.legend(loc="lower center", fontsize="small")
    return fig
