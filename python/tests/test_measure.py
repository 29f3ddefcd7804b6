"""Eyes and bathtubs against the simulator's physics; results describe and fit their own data."""
import numpy as np
import pytest

import bertkit
from conftest import require_sim_option

RJ, DJ = 1.5, 4.0


@pytest.fixture(scope="module")
def jittery():
    require_sim_option("--rj")
    # The fit is checked against the ideal model's closed forms of RJ and DJ.
    with bertkit.Simulator(board=5163, rj_ps=RJ, dj_ps=DJ, extra=["--ideal"]) as sim, \
            bertkit.Instrument(sim.host) as bert:
        bert.set_pattern(3)
        yield bert


def test_eye_is_ascending_views_of_the_scan(jittery):
    eye = jittery.eye(0)
    assert eye.ratio.shape == eye.time_ps.shape == eye.voltage_mv.shape == (256, 128)
    assert np.all(np.diff(eye.phase_ps) > 0) and np.all(np.diff(eye.offset_mv) > 0)
    assert not eye.ratio.flags.owndata  # a view of the library's buffer, no element copies
    ui = 1000 / 10.3125
    assert 0 <= eye.phase_ps.min() and eye.phase_ps.max() <= ui + 1
    m = eye.measurements
    assert 0 < m.width_ps < ui and 0 < m.height_mv
    assert "channel 0, 256 x 128 points" in repr(eye)


def test_eye_mask_verdict(jittery):
    eye = jittery.eye(0)
    assert eye.mask_verdict(bertkit.EyeMask.hexagon(20, 10, 60))
    too_wide = eye.mask_verdict(bertkit.EyeMask.hexagon(45, 40, 60))
    assert not too_wide and "inside the mask" in too_wide.reason


def test_bathtub_holds_the_points_as_acquired(jittery):
    tub = jittery.bathtub(0)
    assert tub.x.shape == tub.ber.shape == tub.bits.shape == (128,)
    np.testing.assert_allclose(np.diff(tub.x), 1000 / 10.3125 / 129)  # each point at its own phase
    assert (tub.ber > 0).all() == False and tub.ber[0] > 0.1 and tub.ber[-1] > 0.1  # noqa: E712
    zero = np.flatnonzero(tub.ber == 0)
    assert len(zero) and np.all(np.diff(zero) == 1)  # one open run: the eye
    v = jittery.bathtub(0, vertical=True)
    assert v.x.shape == (256,) and np.all(np.diff(v.x) > 0)


def test_a_fit_is_of_its_own_bathtub():
    with bertkit.Simulator(board=5163, rj_ps=RJ, dj_ps=DJ, extra=["--ideal"]) as sim:
        with bertkit.Instrument(sim.host) as bert:
            bert.set_pattern(3)
            a = bert.bathtub(0)
        sim.restart(rj_ps=3.0, dj_ps=8.0)   # another link on the same channel
        with bertkit.Instrument(sim.host) as bert:
            bert.set_pattern(3)
            c = bert.bathtub(0)
    # both instruments are closed: the fits are of the objects' own points
    for tub, rj, dj in ((a, RJ, DJ), (c, 3.0, 8.0), (a, RJ, DJ)):
        q = tub.fit()
        assert q.method == "qscale" and q.rj == pytest.approx(rj, rel=0.05) and q.dj == pytest.approx(dj, abs=0.3)
        assert q.ci["rj"][0] <= rj <= q.ci["rj"][1] and q.rho == pytest.approx(1.0, abs=0.1)
        low, high = q.tj_ci(1e-12)
        assert low <= dj + 14.069 * rj <= high * 1.01
        assert q.opening(1e-12) == pytest.approx(1000 / 10.3125 - q.tj(1e-12), abs=0.5)
        d = tub.fit(method="dual-dirac")
        assert d.rj == pytest.approx(rj, rel=0.1) and d.dj == pytest.approx(dj, rel=0.15)
        assert d.ci is None
    assert a.fit().tj_verdict(30) and not a.fit().tj_verdict(20)


@pytest.mark.parametrize("points", [
    dict(x=[0, 1, 2], ber=[0.5, 0, 0.5]),                                     # too few
    dict(x=list(range(10)), ber=[0.5] * 10),                                   # no opening
    dict(x=list(range(10)), ber=[0.5, 0.1, 1e-3, 0, 0, 0, 0, 1e-3, 0.1, float("nan")]),
])
def test_a_fit_that_cannot_be_made_raises_with_the_reason(points):
    tub = bertkit.Bathtub(channel=0, x=np.array(points["x"], float), ber=np.array(points["ber"], float),
                          line_rate=10.3125)
    with pytest.raises((bertkit.Error, ValueError)) as e:
        tub.fit()
    assert str(e.value)


def test_line_rate_through_the_library(tmp_path):
    profiles = tmp_path / "clk"
    with bertkit.Simulator(board=5413, extra=["--write-profiles", str(profiles)]) as sim, \
            bertkit.Instrument(sim.host) as bert:
        call = bert.set_line_rate(25.78125, ppm=10, profiles=str(profiles) + "/")
        assert call == "APILineRateConfigurationPPM(25.78125, 3125)"
        assert bert.line_rates[0] == pytest.approx(25.78125)
        bert.set_pattern(3, channel=0)
        run = bert.realtime_ber(seconds=0.2)
        assert 150 < run.bits[0] / 25.78125e6 < 2000  # ms counted at the new rate


def test_settings_are_accepted(bert):
    bert.set_level(0, 600.0)
    bert.set_stress(0, sj_mhz=10.0, sj_amplitude=100.0)
    bert.set_stress(0, enable=False)


def test_plots_return_figures(jittery, tmp_path):
    pytest.importorskip("matplotlib")
    import bertkit.plot
    bertkit.plot.eye(jittery.eye(0)).savefig(tmp_path / "e.png")
    bertkit.plot.bathtub(jittery.bathtub(0), method="dual-dirac").savefig(tmp_path / "b.png")
    assert (tmp_path / "e.png").stat().st_size > 5000 and (tmp_path / "b.png").stat().st_size > 5000


def test_calibrated_step_bathtub_counts_on_a_fresh_session():
    """A 5968 counts its bathtub against the session's gate, 0 until one is set: the
    package sets one, so a fresh session's bathtub has both tails and fits."""
    with bertkit.Simulator(board=5968, rj_ps=RJ, dj_ps=DJ, extra=["--ideal"]) as sim, \
            bertkit.Instrument(sim.host) as bert:
        bert.set_pattern(3)
        tub = bert.bathtub(0)
        assert tub.x.shape == (64,)
        assert (tub.ber > 0).sum() >= 8
        assert tub.fit(method="dual-dirac").dj == pytest.approx(DJ, abs=1000 / 10.3125 / 65)
