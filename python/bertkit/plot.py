"""Plots of eyes and bathtubs with matplotlib (imported only when a plot is made)."""
from __future__ import annotations

import numpy as np


def eye(eye, floor: float = 1e-12, ax=None):
    """Heat map of log10(error ratio) over ps x mV, with a colour bar. Returns the figure."""
    from matplotlib.figure import Figure
    fig = ax.figure if ax is not None else Figure(figsize=(7, 5))
    ax = ax or fig.add_subplot()
    z = np.log10(np.clip(eye.ratio, floor, 1.0))
    order = np.argsort(eye.time_ps[0])
    t = eye.time_ps[0][order]
    v = eye.voltage_mv[:, 0]
    mesh = ax.pcolormesh(t, v, z[:, order], shading="auto", cmap="viridis")
    fig.colorbar(mesh, ax=ax, label="log10(error ratio)")
    ax.set_xlabel("phase (ps)")
    ax.set_ylabel("voltage offset (mV)")
    ax.set_title(f"eye, channel {eye.channel}")
    return fig


def bathtub(bathtub, fit: bool = True, ax=None):
    """BER against phase (or voltage) on a log axis, with the fitted model. Returns the figure."""
    from matplotlib.figure import Figure
    fig = ax.figure if ax is not None else Figure(figsize=(7, 4.5))
    ax = ax or fig.add_subplot()
    keep = bathtub.ber > 0
    ax.semilogy(bathtub.x[keep], bathtub.ber[keep], "o", ms=3, label="measured")
    model = None
    if fit:
        model = bathtub.fit()
        ax.semilogy(model.model_x, model.model_ber, "-", label=(
            f"dual-Dirac: RJ {model.rj:.3g}, DJ {model.dj:.3g}, TJ@1e-12 {model.tj(1e-12):.3g}"))
    unit = "mV" if bathtub.vertical else "ps"
    ax.set_xlabel(("voltage offset" if bathtub.vertical else "phase") + f" ({unit})")
    ax.set_ylabel("BER")
    ax.set_title(f"{'vertical ' if bathtub.vertical else ''}bathtub, channel {bathtub.channel}")
    ax.legend(loc="lower center", fontsize="small")
    return fig
