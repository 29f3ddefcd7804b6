"""The instrument as Python values: identity, truth about dead links, checked arguments, exceptions by cause."""
import math
import os
import signal
import threading
import time

import numpy as np
import pytest

import bertkit
from bertkit.instrument import resolve_host


def test_identity_and_repr(bert):
    assert bert.board_type == 5163
    assert bert.channel_count == 4 and list(bert.channels) == [0, 1, 2, 3]
    assert bert.board_serial == 0x12345
    assert bert.serial_number == 0x0002000100012345
    assert bert.firmware == pytest.approx(7.3)
    np.testing.assert_allclose(bert.line_rates, [10.3125] * 4)
    assert f"{bert.host} index {bert.index}: board 5163" in repr(bert) and "4 channels" in repr(bert)


def test_board_revisions_are_what_connect_read(bert):
    # The simulated 5793 reports clean-jitter revision 3 in its revision registers.
    assert bert.board.revision_check == "" and bert.board.revisions == {}
    with bertkit.Simulator(board=5793) as s, bertkit.Instrument(s.host) as b:
        assert b.board.revision_check == "APICheckRHX_Revision"
        assert b.board.revisions["clean_jitter_revision"] == 3
        assert set(b.board.revisions) == {"clean_jitter_revision", "channel3_redirect", "flag3", "flag4"}


def test_a_listener_that_never_answers_is_no_instrument(silent_host):
    start = time.monotonic()
    with pytest.raises(bertkit.TimedOutError) as e:
        bertkit.Instrument(silent_host, timeout=0.5)
    took = time.monotonic() - start
    assert isinstance(e.value, TimeoutError) and isinstance(e.value, bertkit.Error)
    assert e.value.function == "APIConnect" and e.value.code == bertkit.lib.BERTKIT_ERROR_TIMED_OUT
    assert f"the instrument at {silent_host} did not identify itself: exchange timed out" in str(e.value)
    assert took < 2 * 0.5, took  # the library's connect: one time-out plus its own pauses


def test_refused_connection(sim):
    host = sim.host
    sim.stop()
    with pytest.raises(ConnectionRefusedError) as e:
        bertkit.Instrument(host, timeout=1)
    assert isinstance(e.value, bertkit.RefusedError)
    assert "6653: connection refused" in e.value.reason


@pytest.mark.parametrize("read", [
    lambda b: b.firmware, lambda b: b.board_serial, lambda b: b.serial_number,
    lambda b: b.locked(0), lambda b: b.instant_ber(), lambda b: b.status_item(0, 1),
])
def test_a_killed_simulator_raises_instead_of_reading_zero(sim, read):
    with bertkit.Instrument(sim.host, timeout=1) as b:
        sim.kill()
        with pytest.raises(ConnectionError) as e:
            read(b)
        assert isinstance(e.value, bertkit.ConnectionLostError)
        assert "closed the connection" in e.value.reason


def test_module_of_a_killed_simulator_raises(sim):
    with bertkit.Instrument(sim.host, timeout=1) as b:
        sim.kill()
        with pytest.raises(bertkit.Error):
            b.module(1)


@pytest.mark.parametrize("timeout", [0.0004, 0, -1, math.nan, math.inf, "10", 3e6])
def test_a_bad_timeout_raises_before_connecting(silent_host, timeout):
    start = time.monotonic()
    with pytest.raises(ValueError, match="timeout"):
        bertkit.Instrument(silent_host, timeout=timeout)
    assert time.monotonic() - start < 0.1  # nothing was tried


@pytest.mark.parametrize("call, argument", [
    (lambda b: b.eye(7), "channel 7"),
    (lambda b: b.bathtub(9), "channel 9"),
    (lambda b: b.locked(-1), "channel -1"),
    (lambda b: b.set_level(0, math.nan), "level"),
    (lambda b: b.set_level(4, 500), "channel 4"),
    (lambda b: b.set_level(0, -5), "level"),
    (lambda b: b.set_pattern(3, channel=1.5), "channel"),
    (lambda b: b.set_pattern(256), "pattern"),
    (lambda b: b.set_emphasis(0, pre=-1), "pre"),
    (lambda b: b.set_stress(0, sj_mhz=math.inf), "sj_mhz"),
    (lambda b: b.instant_ber(gate=0), "gate"),
    (lambda b: b.instant_ber(gate=2 ** 32), "gate"),
    (lambda b: b.realtime_ber(seconds=math.nan), "seconds"),
    (lambda b: b.realtime_ber(1, limit=2), "limit"),
    (lambda b: b.eye(0, threshold=0), "threshold"),
    (lambda b: b.bathtub(0, vertical=True, column=128), "column"),
    (lambda b: b.set_line_rate(math.nan), "rate"),
    (lambda b: b.set_line_rate(10, ppm=math.nan), "ppm"),
    (lambda b: b.register(16, 0), "target"),
    (lambda b: b.status_item(0, 96), "item"),
    (lambda b: b.module(16), "port"),
])
def test_bad_arguments_raise_value_error_naming_them_and_send_nothing(bert, tmp_path, call, argument):
    trace = tmp_path / "trace.txt"
    assert bertkit.lib.bertkit_set_trace(bert.index, str(trace).encode()) == 1
    with pytest.raises(ValueError, match=argument):
        call(bert)
    bertkit.lib.bertkit_set_trace(bert.index, b"")
    assert not trace.exists() or trace.read_text() == ""


def test_library_failures_raise_by_cause(bert):
    # the library's own code decides the class: a channel the library refuses
    with pytest.raises(bertkit.NoSuchChannelError) as e:
        bert._call("APIChangeBERPhase", 40, 0, 0)
    assert isinstance(e.value, ValueError)
    assert e.value.index == bert.index and e.value.function == "APIChangeBERPhase"
    assert "channel 40" in e.value.reason


def test_an_unlocked_channel_raises_not_locked(bert):
    bert.set_pattern(3, channel=0, enable=False)  # the receiver is off
    with pytest.raises(bertkit.NotLockedError):
        bert.bathtub(0)


def test_ctrl_c_interrupts_a_call_that_waits_for_its_time_out(sim):
    with bertkit.Instrument(sim.host, timeout=3) as b:
        sim.pause()  # requests wait unanswered
        timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        start = time.monotonic()
        try:
            with pytest.raises(KeyboardInterrupt):
                b.firmware
            interrupted = time.monotonic() - start
        finally:
            timer.cancel()
            sim.resume()
        assert interrupted < 1.5, interrupted  # long before the 3 s time-out
        # the instrument is usable again once the interrupted call has ended
        assert b.firmware == pytest.approx(7.3)


def test_indices_are_taken_and_given_back(sim):
    with bertkit.Instrument(sim.host) as a, bertkit.Instrument(sim.host) as b:
        assert a.index != b.index
        with pytest.raises(ValueError, match="index"):
            bertkit.Instrument(sim.host, index=a.index)
    with bertkit.Instrument(sim.host, index=a.index) as c:
        assert c.index == a.index


@pytest.mark.parametrize("text, ok", [
    ("127.0.0.1", True), ("127.42.0.010", False), ("127.1", False), ("0x7f000001", False),
    ("1.2.3", False), ("", False), ("256.1.1.1", False),
])
def test_host_text_is_a_strict_dotted_quad(text, ok):
    if ok:
        assert resolve_host(text) == text
    else:
        with pytest.raises(ValueError):
            resolve_host(text)


def test_module_identity_comes_from_the_cli_decoder():
    with bertkit.Simulator(qsfpdd=[1], sfp=[2]) as sim, bertkit.Instrument(sim.host) as bert:
        dd = bert.module(1)
        assert dd.kind == "QSFP-DD" and dd.vendor == "BERTSIM" and dd.fields["standard"] == "CMIS"
        sfp = bert.module(2)
        assert sfp.kind == "SFP" and sfp.part_number == "BSIM-SFP10G-SR"
        assert bert.module(3) is None
