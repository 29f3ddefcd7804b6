"""Verdicts are false unless the bits prove them: the library's Poisson bounds against an independent chi-square."""
import math

import numpy as np
import pytest

import bertkit
from bertkit import confidence
from bertkit.results import BerResult

chi2 = pytest.importorskip("scipy.stats").chi2  # Debian python3-scipy: the independent reference

CASES = [  # errors, bits, confidence
    (0, 2.5e4, 0.95), (0, 3e12, 0.95), (0, 1e9, 0.99), (1, 1e9, 0.95), (3, 1e10, 0.9),
    (10, 1e12, 0.95), (1000, 1e9, 0.95), (5164, 5.156e9, 0.95), (0, 1e15, 0.999999),
    (10**6, 1e12, 0.95),
]


@pytest.mark.parametrize("errors, bits, cl", CASES)
def test_bounds_agree_with_the_chi_square_quantile(errors, bits, cl):
    upper = chi2.ppf(cl, 2 * (errors + 1)) / (2 * bits)
    lower = chi2.ppf(1 - cl, 2 * errors) / (2 * bits) if errors else 0.0
    assert bertkit.ber_upper_bound(errors, bits, cl) == pytest.approx(upper, rel=1e-6)
    assert bertkit.ber_lower_bound(errors, bits, cl) == pytest.approx(lower, rel=1e-6, abs=1e-300)
    assert bertkit.bits_needed(upper, errors, cl) == pytest.approx(bits, rel=1e-6)


@pytest.mark.parametrize("errors, bits, limit, expect", [
    (0, 2.5e4, 1e-15, "undecided"),       # 25 000 clean bits prove nothing at 1e-15
    (0, 3.0e12, 1e-12, "pass"),           # 2.996e12 clean bits are enough at 95 %
    (0, 2.9e12, 1e-12, "undecided"),
    (5, 1e12, 1e-12, "fail"),             # even the lower bound is above the limit
    (1, 1e12, 1e-12, "undecided"),
])
def test_the_verdict_is_the_librarys_rule(errors, bits, limit, expect):
    r = BerResult("realtime", locked=np.array([True]), errors=np.array([errors]), bits=np.array([bits]))
    v = r.passed(limit)
    assert v.channels[0].outcome == expect
    assert bool(v) is (expect == "pass")
    code = bertkit.lib.bertkit_ber_verdict(errors, bits, limit, 0.95)
    assert {0: "undecided", 1: "pass", 2: "fail"}[code] == expect
    assert f"{errors} errors in {bits:.4g} bits" in v.reason


def test_25000_clean_bits_do_not_pass_1e15(bert):
    bert.set_pattern(3)
    r = bert.instant_ber(gate=1)
    assert r.locked.all() and (r.errors == 0).all() and (r.bits == 25_000).all()
    v = r.passed(1e-15)
    assert not v and v == False  # noqa: E712 - a Verdict compares as the bool it is
    assert "2.996e+15 bits with no error" in v.reason


def test_an_unlocked_channel_has_no_numbers_and_never_passes(bert):
    bert.set_pattern(3)
    assert bertkit.lib.APITXEnable(bert.index, 2, 0) == 1  # nothing reaches receiver 2
    r = bert.instant_ber(gate=1000)
    assert not r.locked[2]
    assert math.isnan(r.ber[2]) and math.isnan(r.errors[2]) and math.isnan(r.bits[2])
    v = r.passed(1e-3)
    assert not v and "channel 2: not locked" in v.reason


def test_a_count_that_may_have_wrapped_proves_nothing(bert):
    bert.set_pattern(3)
    r = bert.instant_ber(gate=200_000)  # 5e9 bits: beyond the 32-bit error counter
    v = r.passed(1e-3, channels=[0])
    assert not v and "may have wrapped" in v.reason


def test_realtime_run_proves_the_limit_and_measures_the_ratio(bert):
    bert.set_pattern(3)
    r = bert.realtime_ber(seconds=0.4)
    assert r.locked.all() and (r.bits > 0).all()
    assert r.ber[1] == pytest.approx(1e-6, rel=0.1)  # the simulator was told 1e-6 on channel 1
    v = r.passed(1e-8, channels=[0, 2, 3])
    assert v, v.reason
    assert not r.passed(1e-8)  # channel 1's 1e-6 is no 1e-8


def test_realtime_run_stops_when_every_channel_is_decided(bert):
    bert.set_pattern(3)
    start = bertkit.instrument.time.monotonic()
    r = bert.realtime_ber(seconds=30, limit=1e-7, interval=0.1)
    assert bertkit.instrument.time.monotonic() - start < 10
    outcomes = [c.outcome for c in r.passed(1e-7).channels]
    assert outcomes == ["pass", "fail", "pass", "pass"]
