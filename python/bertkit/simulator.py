"""bertkit.Simulator: the instrument simulator `bertsim` on a loopback address of its own."""
from __future__ import annotations

import os
import random
import shutil
import socket
import subprocess
import time
from typing import Optional

from . import _location
from .errors import Error

PORT = 6653


def bertsim_path() -> str:
    """The simulator beside this copy of the library, else `bertsim` on PATH."""
    candidates = [os.environ.get("BERTKIT_BERTSIM", ""), _location.bertsim(), shutil.which("bertsim") or ""]
    for path in candidates:
        if path and os.access(path, os.X_OK):
            return path
    raise Error("Simulator", None, "bertsim not found (set BERTKIT_BERTSIM to its path)")


def _listening(host: str) -> bool:
    try:
        with socket.create_connection((host, PORT), timeout=0.2):
            return True
    except OSError:
        return False


def _each(option: str, value) -> list[str]:
    """Command-line words of an option given as one value or {channel: value}."""
    if value is None:
        return []
    if isinstance(value, dict):
        return [w for ch, v in value.items() for w in (option, f"{ch}={v}")]
    return [option, str(value)]


class Simulator:
    """A simulated instrument served by `bertsim` until the `with` block ends.

        with bertkit.Simulator(board=5163, rj_ps=1.5, dj_ps=4) as sim:
            with bertkit.Instrument(sim.host) as bert: ...

    Impairments take one value for every channel or a {channel: value} dict. `extra` is a
    list of further bertsim options (see `bertsim --help`).
    """

    def __init__(self, board: int = 5163, rj_ps=None, dj_ps=None, noise_mv=None,
                 amplitude_mv=None, error_ratio=None, transition_density: Optional[float] = None,
                 extra: Optional[list] = None, start_timeout: float = 10.0):
        self.board = board
        self.args = (["--board", str(board)] + _each("--rj", rj_ps) + _each("--dj", dj_ps)
                     + _each("--noise", noise_mv) + _each("--amplitude", amplitude_mv)
                     + _each("--error-ratio", error_ratio)
                     + _each("--transition-density", transition_density) + list(extra or []))
        self.start_timeout = start_timeout
        self.host: Optional[str] = None
        self.process: Optional[subprocess.Popen] = None

    def __enter__(self) -> "Simulator":
        self.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    def start(self) -> None:
        program = bertsim_path()
        for _ in range(20):
            host = f"127.{random.randint(1, 254)}.{random.randint(1, 254)}.{random.randint(1, 254)}"
            if _listening(host):
                continue  # somebody serves there already
            proc = subprocess.Popen([program, "--listen", host, "--quiet", *self.args],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            deadline = time.monotonic() + self.start_timeout
            while time.monotonic() < deadline:
                if proc.poll() is not None:
                    break
                if _listening(host):
                    self.host, self.process = host, proc
                    return
                time.sleep(0.02)
            err = proc.stderr.read().decode(errors="replace").strip() if proc.poll() is not None else ""
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if err and "in use" not in err:
                raise Error("Simulator", None, f"bertsim did not start: {err}")
        raise Error("Simulator", None, "no free loopback address for the simulator")

    def stop(self) -> None:
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            if self.process.stderr:
                self.process.stderr.close()
            self.process = None
