"""The examples run as written."""
import os
import subprocess
import sys

import pytest

import bertkit
from conftest import plugin_args


def run(source_dir, tmp_path, *args):
    env = dict(os.environ)
    # the copy of the package under test, whatever the working directory
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(os.path.abspath(bertkit.__file__)))
    return subprocess.run([sys.executable, *args], cwd=tmp_path, env=env, capture_output=True,
                          text=True, timeout=120)


def test_ber_example(source_dir, tmp_path):
    r = run(source_dir, tmp_path, str(source_dir / "examples" / "python" / "ber.py"))
    assert r.returncode == 0, r.stderr
    assert "channel 3: locked" in r.stdout and "instant BER 1e-05" in r.stdout
    assert "pass at 1e-6: False - channel 3: fail" in r.stdout
    assert "real-time channel 0: pass" in r.stdout and "real-time channel 3: fail" in r.stdout


def test_eye_and_bathtub_example(source_dir, tmp_path):
    pytest.importorskip("matplotlib")
    r = run(source_dir, tmp_path, str(source_dir / "examples" / "python" / "eye_and_bathtub.py"))
    assert r.returncode == 0, r.stderr
    assert "dual-Dirac fit: RJ" in r.stdout and "eye mask: pass" in r.stdout
    for png in ("eye.png", "bathtub.png"):
        data = (tmp_path / png).read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 5000


def test_production_test_example_passes_on_a_simulator(source_dir, tmp_path):
    xml = tmp_path / "station.xml"
    r = run(source_dir, tmp_path, "-m", "pytest", *plugin_args(), "-p", "no:cacheprovider",
            "--bert-sim", "5163", f"--junitxml={xml}",
            str(source_dir / "examples" / "python" / "production_test.py"))
    assert r.returncode == 0, r.stdout + r.stderr
    assert "3 passed, 1 skipped" in r.stdout  # the simulated board has no module in cage 0
    assert xml.exists()
