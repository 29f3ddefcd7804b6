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
