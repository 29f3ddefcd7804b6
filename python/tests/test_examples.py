"""The examples run as written."""
import os
import subprocess
import sys

import bertkit
from conftest import require, require_sim_option


def run(source_dir, tmp_path, name):
    env = dict(os.environ)
    # the copy of the package under test, whatever the working directory
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(os.path.abspath(bertkit.__file__)))
    return subprocess.run([sys.executable, str(source_dir / "examples" / "python" / name)],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)


def test_ber_example(source_dir, tmp_path):
    r = run(source_dir, tmp_path, "ber.py")
    assert r.returncode == 0, r.stderr
    assert "channel 3: locked, instant BER 1e-05" in r.stdout
    assert "pass at 1e-6: False" in r.stdout


def test_eye_and_bathtub_example(source_dir, tmp_path):
    require_sim_option("--rj")
    require("APIGetEye", "APIGetEyeMeasurements", "APIGetBathTub", "APICalculateBathtubDualDirac")
    r = run(source_dir, tmp_path, "eye_and_bathtub.py")
    assert r.returncode == 0, r.stderr
    assert "dual-Dirac fit: RJ" in r.stdout
    for png in ("eye.png", "bathtub.png"):
        data = (tmp_path / png).read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 5000
