"""Each measurement and setting area once end to end against the simulator's physics."""
import numpy as np
import pytest

import bertkit
from conftest import require, require_sim_option

RJ, DJ = 1.5, 4.0


@pytest.fixture(scope="module")
def jittery():
    require_sim_option("--rj")
    # The fit is checked against the ideal model's closed forms of RJ and DJ.
    with bertkit.Simulator(board=5163, rj_ps=RJ, dj_ps=DJ, extra=["--ideal"]) as sim, \
            bertkit.Instrument(sim.host) as bert:
        bert.set_pattern(3)
        yield bert


def test_eye_arrays_and_opening(jittery):
    require("APIGetEye", "APIGetEyeMeasurements")
    eye = jittery.eye(0)
    assert eye.ratio.shape == eye.time_ps.shape == eye.voltage_mv.shape == (256, 128)
    ui = 1000 / 10.3125
    assert 0 <= eye.time_ps.min() and eye.time_ps.max() <= ui + 1
    assert eye.ratio.min() < 1e-6  # the centre of an open eye
    m = eye.measurements
    assert 0 < m.width_ps < ui and 0 < m.height_mv


def test_bathtub_fit_returns_the_simulated_jitter(jittery):
    require("APIGetBathTub", "APICalculateBathtubDualDirac", "APIReadRJDJ", "APICalculateJitter")
    tub = jittery.bathtub(0)
    assert tub.x.shape == tub.ber.shape == (128,)
    fit = tub.fit()
    assert fit.rj == pytest.approx(RJ, rel=0.1)
    assert fit.dj == pytest.approx(DJ, rel=0.1)
    assert fit.tj(1e-12) == pytest.approx(DJ + 14.069 * RJ, rel=0.05)
    assert len(fit.model_x) == len(fit.model_ber) > 0


def test_vertical_bathtub(jittery):
    require("APIGetVBathTub")
    tub = jittery.bathtub(0, vertical=True)
    assert tub.x.shape == (256,) and np.all(np.diff(tub.x) > 0)


@pytest.mark.parametrize("board, ppm, expected_call", [
    (5413, 0.0, "APILineRateConfiguration_5413(25.78125)"),
    (5413, 10.0, "APILineRateConfigurationPPM(25.78125, 3125)"),
    (5163, 0.0, "APILineRateConfiguration(25.78125, 0)"),
])
def test_line_rate_change_is_seen_by_the_counters(tmp_path, board, ppm, expected_call):
    require("APILineRateConfiguration_5413", "APILineRateConfigurationPPM")
    profiles = tmp_path / "clk"
    with bertkit.Simulator(board=board, extra=["--write-profiles", str(profiles)]) as sim, \
            bertkit.Instrument(sim.host) as bert:
        call = bert.set_line_rate(25.78125, ppm=ppm, profiles=str(profiles) + "/")
        assert call == expected_call
        assert bert.line_rates[0] == pytest.approx(25.78125)
        bert.set_pattern(3, channel=0)
        run = bert.realtime_ber(seconds=0.2)
        ms = run.bits[0] / 25.78125e6  # bits counted at the new rate
        assert 150 < ms < 2000


def test_level_and_stress_settings_are_accepted(bert):
    require("APIOutputLevel", "APISetPMFrequency", "APIPMSJAmplitude", "APIPMEnable")
    bert.set_level(0, 600.0)
    bert.set_stress(0, sj_mhz=10.0, sj_amplitude=100.0)
    bert.set_stress(0, enable=False)


def test_plots_return_figures(jittery, tmp_path):
    require("APIGetEye", "APIGetBathTub", "APICalculateBathtubDualDirac")
    import bertkit.plot
    fig = bertkit.plot.eye(jittery.eye(0))
    fig.savefig(tmp_path / "e.png")
    fig = bertkit.plot.bathtub(jittery.bathtub(0), fit=True)
    fig.savefig(tmp_path / "b.png")
    assert (tmp_path / "e.png").stat().st_size > 5000
