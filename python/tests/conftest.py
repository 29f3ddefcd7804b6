import os
import pathlib

import pytest

import bertkit

os.environ.setdefault("BERTKIT_NO_PAUSE", "1")


def require(*names):
    """Skips a test when this library build lacks one of the functions it needs."""
    missing = [n for n in names if n not in bertkit.FUNCTIONS]
    if missing:
        pytest.skip("library without " + ", ".join(missing))


def require_sim_option(option):
    """Skips a test when this build's simulator lacks a command-line option."""
    from bertkit.simulator import bertsim_path
    import subprocess
    text = subprocess.run([bertsim_path(), "--help"], capture_output=True, text=True).stdout
    if option not in text:
        pytest.skip(f"simulator without {option}")


@pytest.fixture
def sim():
    with bertkit.Simulator(board=5163, error_ratio={1: 1e-6}) as s:
        yield s


@pytest.fixture
def bert(sim):
    with bertkit.Instrument(sim.host) as b:
        yield b


@pytest.fixture
def source_dir() -> pathlib.Path:
    return pathlib.Path(os.environ.get("BERTKIT_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
