import os
import pathlib
import socket

import pytest

import bertkit

os.environ.setdefault("BERTKIT_NO_PAUSE", "1")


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
def silent_host():
    """A loopback address where something accepts connections and never answers."""
    for _ in range(20):
        s = socket.socket()
        host = f"127.{os.getpid() % 200 + 1}.{os.urandom(1)[0] % 250 + 1}.{os.urandom(1)[0] % 250 + 1}"
        try:
            s.bind((host, 6653))
        except OSError:
            s.close()
            continue
        s.listen(8)
        yield host
        s.close()
        return
    pytest.skip("no free loopback address")


@pytest.fixture
def source_dir() -> pathlib.Path:
    return pathlib.Path(os.environ.get("BERTKIT_SOURCE_DIR", pathlib.Path(__file__).parents[2]))


def plugin_args() -> list:
    """`-p bertkit.pytest_plugin` unless the package's entry point registers the plugin already."""
    from importlib.metadata import entry_points
    registered = any(ep.value == "bertkit.pytest_plugin" for ep in entry_points(group="pytest11"))
    return [] if registered else ["-p", "bertkit.pytest_plugin"]
