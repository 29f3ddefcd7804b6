"""The high-level interface against the simulator, and its errors."""
import math

import numpy as np
import pytest

import bertkit
from bertkit.instrument import resolve_host
from conftest import require


def test_identity(bert):
    assert bert.board_type == 5163
    assert bert.channel_count == 4
    assert bert.board_serial == 0x12345
    assert bert.serial_number == 0x0002000100012345
    assert bert.firmware == pytest.approx(7.3)
    np.testing.assert_allclose(bert.line_rates, [10.3125] * 4)


def test_instant_ber_measures_the_configured_ratio(bert):
    bert.set_pattern(3)
    r = bert.instant_ber(gate=100000)
    assert r.locked.all()
    assert r.ber[1] == pytest.approx(1e-6, rel=1e-3)
    assert r.ber[0] < 1e-6


def test_realtime_ber_counts_bits_at_the_line_rate(bert):
    bert.set_pattern(3)
    r = bert.realtime_ber(seconds=0.3)
    assert r.locked.all()
    assert (r.bits > 0).all()
    assert r.ber[1] == pytest.approx(1e-6, rel=0.05)


def test_unlocked_channel_has_no_ber_and_fails_a_pass(bert):
    bert.set_pattern(3)
    bert.set_pattern(5, channel=2, enable=False)  # the checker waits for another pattern
    lib = bertkit.lib
    assert lib.APIRXEnable(bert.index, 2, 1) == 1
    assert lib.APITXEnable(bert.index, 2, 0) == 1
    r = bert.instant_ber()
    assert not r.locked[2] and math.isnan(r.ber[2])
    assert not r.passed(1e-3)


def test_a_dead_instrument_raises_with_the_reason():
    with pytest.raises(bertkit.Error) as e:
        with bertkit.Instrument(_unused_address(), timeout=2):
            pass
    assert e.value.function == "APIConnect"
    assert "6653: connection refused" in e.value.reason


def _unused_address():
    with bertkit.Simulator() as s:
        host = s.host
    return host  # the simulator is gone: nothing listens there any more


def test_indices_are_taken_and_given_back(sim):
    with bertkit.Instrument(sim.host) as a, bertkit.Instrument(sim.host) as b:
        assert a.index != b.index
        with pytest.raises(ValueError):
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


def test_module_identity():
    with bertkit.Simulator(extra=["--qsfpdd", "1", "--sfp", "2"]) as sim, \
            bertkit.Instrument(sim.host) as bert:
        assert bertkit.lib.APIQSFP_SetRegister(bert.index, 1, 127, 1) == 1  # page 01h
        dd = bert.module(1)
        assert dd.kind == "QSFP-DD" and dd.vendor == "BERTSIM"
        assert bert._qsfp_byte(1, 127) == 1  # the module's page selection is put back
        sfp = bert.module(2)
        assert sfp.kind == "SFP" and sfp.part_number == "BSIM-SFP10G-SR"
        assert bert.module(3) is None


def test_timeout_and_last_error_come_from_the_extension_interface(bert):
    require("bertkit_last_error", "bertkit_set_timeout")
    with pytest.raises(bertkit.Error) as e:
        bert._call("APIChangeBERPhase", 40, 0, 0)
    assert e.value.index == bert.index
    assert "channel 40" in e.value.reason
