#!/usr/bin/env python3
"""A station test: BER soak with a limit at 95 % confidence on every channel, an eye-mask
verdict, a TJ limit and a module identity check, as a pytest module.

Against a real instrument:   pytest examples/python/production_test.py --bert-host 192.0.2.10 --junitxml=station.xml
Against the simulator:       pytest examples/python/production_test.py --bert-sim 5163 --junitxml=station.xml

Each test attaches its figures to the report (`bert_record`), so the JUnit XML is the
unit's record. Limits are the station's: change them below.
"""
import pytest

import bertkit

BER_LIMIT = 1e-9          # every channel, at 95 % confidence
SOAK_SECONDS = 5.0        # at most; stops earlier once every channel is proven or broken
TJ_LIMIT_PS = 40.0        # total jitter at 1e-12
MASK = bertkit.EyeMask.hexagon(x1_ps=25.0, x2_ps=12.0, y_mv=60.0)  # around the eye's centre
MODULE_PORT = 0
EXPECTED_VENDOR = None    # e.g. "ACME OPTICS"; None accepts any plugged module


@pytest.fixture
def station(bert):
    bert.set_pattern(3)
    return bert


def test_ber_soak_every_channel(station, bert_record):
    run = station.realtime_ber(seconds=SOAK_SECONDS, limit=BER_LIMIT, interval=0.5)
    verdict = run.passed(BER_LIMIT, confidence=0.95)
    bert_record("ber", run)
    bert_record("ber_verdict", verdict)
    assert verdict, verdict.reason


@pytest.mark.parametrize("channel", [0])
def test_eye_mask(station, bert_record, channel):
    eye = station.eye(channel)
    verdict = eye.mask_verdict(MASK)
    bert_record("eye", eye)
    bert_record("mask_verdict", verdict)
    assert verdict, verdict.reason


@pytest.mark.parametrize("channel", [0])
def test_total_jitter(station, bert_record, channel):
    fit = station.bathtub(channel).fit(method="dual-dirac")
    verdict = fit.tj_verdict(TJ_LIMIT_PS, ber=1e-12)
    bert_record("jitter", fit)
    assert verdict, verdict.reason


def test_module_identity(station, bert_record):
    module = station.module(MODULE_PORT)
    if module is None:
        pytest.skip(f"no module in cage {MODULE_PORT}")
    bert_record("module", f"{module.kind} {module.vendor} {module.part_number} {module.serial_number}")
    assert module.vendor and module.part_number and module.serial_number, module
    if EXPECTED_VENDOR is not None:
        assert module.vendor == EXPECTED_VENDOR
