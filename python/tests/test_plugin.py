"""A pytest session through the plugin against a simulator, with its JUnit XML."""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

import bertkit
from conftest import plugin_args

STATION = '''
import pytest

@pytest.mark.board(5163)
def test_ber(bert, bert_record):
    bert.set_pattern(3)
    r = bert.realtime_ber(seconds=0.3)
    bert_record("ber", r)
    assert r.passed(1e-8), r.passed(1e-8).reason

@pytest.mark.board(5413)
def test_other_board(bert):
    pass

def test_fault(bertsim):
    import bertkit
    sim = bertsim(board=5163, faults=True)
    with bertkit.Instrument(sim.host, timeout=0.3) as b:
        sim.inject("no_reply")
        with pytest.raises(TimeoutError):
            b.firmware
'''


def test_a_station_session_writes_its_record(tmp_path):
    (tmp_path / "test_station.py").write_text(STATION)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(os.path.abspath(bertkit.__file__)))
    xml = tmp_path / "station.xml"
    r = subprocess.run([sys.executable, "-m", "pytest", *plugin_args(), "-p", "no:cacheprovider",
                        "--bert-sim", "5163", f"--junitxml={xml}", "-o", "junit_family=xunit1", "-rA",
                        "test_station.py"], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "bertkit results" in r.stdout
    suite = ET.parse(xml).getroot().find("testsuite")
    assert suite.get("tests") == "3" and suite.get("failures") == "0" and suite.get("skipped") == "1"
    props = {p.get("name"): p.get("value") for p in suite.iter("property")}
    assert props["bert_board_type"] == "5163"
    assert '"kind": "realtime"' in props["ber"] and '"upper_bound_95"' in props["ber"]
    skipped = [c for c in suite.iter("testcase") if c.find("skipped") is not None]
    assert skipped[0].get("name") == "test_other_board"
    assert "board type 5163 is not one of 5413" in skipped[0].find("skipped").get("message")
