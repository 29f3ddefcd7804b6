"""The installed package imports with the system's python3 and finds its library."""
import os
import pathlib
import subprocess
import sys

import pytest


def test_installed_package_imports_from_a_fresh_prefix(tmp_path):
    build = os.environ.get("BERTKIT_BINARY_DIR")
    if not build:
        pytest.skip("needs the build tree (run through ctest)")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    site = [p.parent.parent for p in prefix.rglob("bertkit/__init__.py")]
    assert len(site) == 1
    env = {k: v for k, v in os.environ.items() if not k.startswith("BERTKIT_")}
    env["PYTHONPATH"] = str(site[0])
    out = subprocess.run([sys.executable, "-c",
                          "import bertkit, os; print(bertkit.__version__); "
                          "from bertkit import _ffi, simulator; "
                          "print(_ffi.library_path()); print(simulator.bertsim_path())"],
                         env=env, cwd=tmp_path, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    version, library, bertsim = out.stdout.split()
    assert pathlib.Path(library).resolve().is_relative_to(prefix.resolve())
    assert pathlib.Path(bertsim).resolve().is_relative_to(prefix.resolve())
