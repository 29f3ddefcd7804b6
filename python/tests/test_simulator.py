"""The Simulator: checked options, and faults that users' error handling can be tested against."""
import math

import pytest

import bertkit


@pytest.mark.parametrize("options, argument", [
    (dict(board="5163"), "board"), (dict(board=0), "board"),
    (dict(rj_ps=-1), "rj_ps"), (dict(rj_ps=math.nan), "rj_ps"),
    (dict(error_ratio={1: 2.0}), "error_ratio"), (dict(error_ratio={30: 1e-6}), "channel 30"),
    (dict(transition_density=0), "transition_density"), (dict(qsfp=[16]), "qsfp"),
    (dict(extra="--xfp"), "extra"), (dict(line_rate=-10), "line_rate"),
])
def test_bad_options_raise_value_error_before_starting(options, argument):
    with pytest.raises(ValueError, match=argument):
        bertkit.Simulator(**options)


@pytest.mark.parametrize("kind, options, raised", [
    ("no_reply", {}, bertkit.TimedOutError),
    ("close", {}, bertkit.ConnectionLostError),
    ("short", {"bytes": 1}, bertkit.ConnectionLostError),  # shorter than any reply
    ("late", {"delay": 0.05}, None),           # within the time-out: a normal answer
    ("split", {"segments": 3, "delay": 0.01}, None),
])
def test_injected_faults_reach_the_caller_as_their_cause(kind, options, raised):
    with bertkit.Simulator(faults=True) as sim, bertkit.Instrument(sim.host, timeout=0.5) as bert:
        sim.inject(kind, **options)
        if raised is None:
            assert bert.firmware == pytest.approx(7.3)
        else:
            with pytest.raises(raised):
                bert.firmware
        assert sim.faults_injected == 1


def test_pause_and_resume():
    with bertkit.Simulator() as sim, bertkit.Instrument(sim.host, timeout=0.3) as bert:
        sim.pause()
        with pytest.raises(TimeoutError):
            bert.board_serial
        sim.resume()
        bert.close()
        with bert:  # a fresh connection answers again
            assert bert.board_serial == 0x12345


def test_restart_changes_link_options_and_keeps_the_board():
    with bertkit.Simulator(error_ratio=1e-6) as sim:
        with bertkit.Instrument(sim.host) as bert:
            bert.set_pattern(3)
            assert bert.realtime_ber(0.3).ber[0] == pytest.approx(1e-6, rel=0.1)
        sim.restart(error_ratio=1e-4)
        with bertkit.Instrument(sim.host) as bert:
            bert.set_pattern(3)
            assert bert.realtime_ber(0.3).ber[0] == pytest.approx(1e-4, rel=0.1)


@pytest.mark.parametrize("lengths", ["register=8,memory=1024,module=+2", "register=3,memory=128,module=exact"])
def test_reply_lengths_are_passed_to_the_simulator(lengths):
    from conftest import require_sim_option
    require_sim_option("--reply-lengths")
    with bertkit.Simulator(reply_lengths=lengths, qsfpdd=[1]) as sim, bertkit.Instrument(sim.host) as bert:
        assert f"--reply-lengths {lengths}" in " ".join(sim.args)
        assert bert.board_serial == 0x12345 and bert.module(1).vendor == "BERTSIM"
        bert.set_pattern(3)
        assert bert.eye(0).measurements is not None
