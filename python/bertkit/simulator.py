"""bertkit.Simulator: the instrument simulator `bertsim` on a loopback address of its own.

`bertsim` takes its link options at start and has no control channel while it runs. What
Python offers on top:

- faults between the library and the simulator (`Simulator(faults=True)` puts a small
  relay in front of it): no reply, a short reply, a late reply, a reply split into
  segments, garbage, a closed connection, a reply merged with the one before;
- `pause()` / `resume()`: the process stops answering (requests wait in the socket) and
  answers late when resumed;
- `kill()`: the instrument vanishes;
- `restart(**options)`: new link options on the same address; the board memory survives
  (a memory file), connections do not.
"""
from __future__ import annotations

import math
import os
import random
import select
import signal
import socket
import subprocess
import tempfile
import threading
import time
from collections import deque
from dataclasses import dataclass
from typing import Any, Callable, Mapping, Optional, Sequence, Union

from . import _location

PORT = 6653
"""The instrument's TCP port; the library always connects there."""
REQUEST_BYTES = 128
"""Every request frame the library sends is 128 bytes."""

PerChannel = Union[float, Mapping[int, float], None]


def bertsim_path() -> str:
    """The simulator program (see bertkit._location for the search)."""
    return _location.bertsim()


def _listening(host: str, port: int = PORT) -> bool:
    try:
        with socket.create_connection((host, port), timeout=0.2):
            return True
    except OSError:
        return False


def _positive(name: str, v: Any, low: float = 0.0, high: float = math.inf,
              low_open: bool = False) -> float:
    if isinstance(v, bool):
        raise ValueError(f"{name} must be a number, not {v!r}")
    try:
        f = float(v)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number, not {v!r}") from None
    if not math.isfinite(f) or f < low or f > high or (low_open and f == low):
        raise ValueError(f"{name} {v!r} outside {'(' if low_open else '['}{low:g}, {high:g}]")
    return f


def _each(option: str, name: str, value: PerChannel, low: float = 0.0,
          high: float = math.inf, low_open: bool = False) -> list[str]:
    """Command-line words of an option given as one value or {channel: value}, checked."""
    if value is None:
        return []
    if isinstance(value, Mapping):
        words = []
        for ch, v in value.items():
            if isinstance(ch, bool) or not isinstance(ch, int) or not 0 <= ch <= 23:
                raise ValueError(f"{name}: channel {ch!r} outside 0..23")
            words += [option, f"{ch}={_positive(f'{name}[{ch}]', v, low, high, low_open):g}"]
        return words
    return [option, f"{_positive(name, value, low, high, low_open):g}"]


# ---------------------------------------------------------------- faults

FAULTS = ("no_reply", "short", "late", "split", "garbage", "close", "merged")
"""Kinds of fault the relay injects into replies."""


@dataclass
class Fault:
    """One fault for the reply to a matching request."""
    kind: str
    """One of FAULTS."""
    bytes: int = 0
    """short: bytes of the reply sent; garbage: bytes sent (default 8)."""
    delay: float = 0.0
    """late: wait before the reply, s; split: pause between segments, s."""
    segments: int = 2
    """split: number of segments."""
    match: Optional[Callable[[bytes], bool]] = None
    """Which request (its 128 bytes) gets the fault; any when None."""
    count: int = 1
    """How many matching requests get it (then it is used up)."""


class _Relay:
    """A TCP relay on host:6653 in front of the simulator that applies faults to replies."""

    def __init__(self, host: str, upstream: tuple[str, int]):
        self.host, self.upstream = host, upstream
        self.faults: deque[Fault] = deque()
        self.lock = threading.Lock()
        self.injected = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, PORT))
        self.listener.listen(16)
        self.closing = False
        self.conns: list[socket.socket] = []
        self.thread = threading.Thread(target=self._accept, name="bertsim-relay", daemon=True)
        self.thread.start()

    def take(self, request: bytes) -> Optional[Fault]:
        with self.lock:
            for f in list(self.faults):
                if f.match is None or f.match(request):
                    f.count -= 1
                    if f.count <= 0:
                        self.faults.remove(f)
                    self.injected += 1
                    return f
        return None

    def _accept(self) -> None:
        while not self.closing:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(self.upstream, timeout=5)
            except OSError:
                client.close()
                continue
            for s in (client, server):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                s.settimeout(None)
            with self.lock:
                self.conns += [client, server]
            threading.Thread(target=self._serve, args=(client, server), daemon=True,
                             name="bertsim-relay-conn").start()

    def _serve(self, client: socket.socket, server: socket.socket) -> None:
        pending: deque[Optional[Fault]] = deque()  # one entry per request awaiting its reply
        request = b""
        previous = b""
        try:
            while True:
                ready, _, _ = select.select([client, server], [], [])
                if client in ready:
                    data = client.recv(65536)
                    if not data:
                        return
                    request += data
                    while len(request) >= REQUEST_BYTES:
                        frame, request = request[:REQUEST_BYTES], request[REQUEST_BYTES:]
                        pending.append(self.take(frame))
                    server.sendall(data)
                if server in ready:
                    reply = server.recv(65536)
                    if not reply:
                        return
                    fault = pending.popleft() if pending else None
                    if fault is None:
                        client.sendall(reply)
                    elif fault.kind == "no_reply":
                        pass
                    elif fault.kind == "short":
                        client.sendall(reply[:max(0, fault.bytes)])
                    elif fault.kind == "late":
                        time.sleep(fault.delay)
                        client.sendall(reply)
                    elif fault.kind == "garbage":
                        client.sendall(os.urandom(fault.bytes or 8))
                    elif fault.kind == "split":
                        k = max(2, fault.segments)
                        cuts = sorted(random.sample(range(1, len(reply)), min(k - 1, len(reply) - 1))) \
                            if len(reply) > 1 else []
                        parts = [reply[a:b] for a, b in zip([0] + cuts, cuts + [len(reply)])]
                        for i, part in enumerate(parts):
                            if i:
                                time.sleep(fault.delay)
                            client.sendall(part)
                    elif fault.kind == "merged":
                        client.sendall(previous + reply)
                    elif fault.kind == "close":
                        return
                    previous = reply
        except OSError:
            return
        finally:
            for s in (client, server):
                try:
                    s.close()
                except OSError:
                    pass

    def close(self) -> None:
        self.closing = True
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        with self.lock:
            for s in self.conns:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        self.thread.join(timeout=5)


# ---------------------------------------------------------------- the simulator

class Simulator:
    """A simulated instrument served by `bertsim` until the `with` block ends.

        with bertkit.Simulator(board=5163, rj_ps=1.5, dj_ps=4) as sim:
            with bertkit.Instrument(sim.host) as bert: ...

    `board` is the board-type code (default: bertsim's own). Impairments take one value for every channel or a {channel: value} dict: rj_ps (ps
    rms), dj_ps (ps), noise_mv (mV rms), amplitude_mv (mV), error_ratio (errors per bit,
    0..1), transition_density (0 < rho <= 1). `qsfp`, `qsfpdd`, `sfp` plug modules into
    the cages listed; `reply_lengths` is passed to bertsim's --reply-lengths where it
    has it; `extra` is a list of further bertsim options (`bertsim --help`). With
    `faults=True` a relay between library and simulator injects faults (`inject`).

    Raises ValueError for a bad argument (before anything starts), FileNotFoundError when
    bertsim cannot be found, and RuntimeError with bertsim's message when it does not start.
    """

    def __init__(self, board: Optional[int] = None, rj_ps: PerChannel = None, dj_ps: PerChannel = None,
                 noise_mv: PerChannel = None, amplitude_mv: PerChannel = None,
                 error_ratio: PerChannel = None, transition_density: Optional[float] = None,
                 qsfp: Sequence[int] = (), qsfpdd: Sequence[int] = (), sfp: Sequence[int] = (),
                 line_rate: Optional[float] = None, reply_lengths: Optional[str] = None,
                 faults: bool = False, extra: Optional[Sequence[str]] = None,
                 start_timeout: float = 10.0):
        self._options = dict(board=board, rj_ps=rj_ps, dj_ps=dj_ps, noise_mv=noise_mv,
                             amplitude_mv=amplitude_mv, error_ratio=error_ratio,
                             transition_density=transition_density, qsfp=qsfp, qsfpdd=qsfpdd,
                             sfp=sfp, line_rate=line_rate, reply_lengths=reply_lengths,
                             extra=extra)
        self.args: list[str] = self._arguments(**self._options)
        """The bertsim options this simulator runs with."""
        self.board: Optional[int] = board
        """The simulated board type (None: bertsim's default)."""
        self.start_timeout: float = _positive("start_timeout", start_timeout, 0.0, 600.0, low_open=True)
        self.faults: bool = bool(faults)
        """True when a relay injects faults between the library and the simulator."""
        self.host: Optional[str] = None
        """The loopback address the simulated instrument answers at (port 6653)."""
        self.process: Optional[subprocess.Popen] = None
        """The bertsim process."""
        self._relay: Optional[_Relay] = None
        self._memory = tempfile.NamedTemporaryFile(prefix="bertsim-", suffix=".mem", delete=False)
        self._memory.close()
        os.unlink(self._memory.name)  # bertsim creates it at its first save

    @staticmethod
    def _arguments(board: Any, rj_ps: PerChannel, dj_ps: PerChannel, noise_mv: PerChannel,
                   amplitude_mv: PerChannel, error_ratio: PerChannel,
                   transition_density: Optional[float], qsfp: Sequence[int],
                   qsfpdd: Sequence[int], sfp: Sequence[int], line_rate: Optional[float],
                   reply_lengths: Optional[str], extra: Optional[Sequence[str]]) -> list[str]:
        args: list[str] = []
        if board is not None:  # else bertsim's own default board
            if isinstance(board, bool) or not isinstance(board, int) or not 0 < board <= 0xFFFF:
                raise ValueError(f"board {board!r} must be a board-type code 1..65535")
            args = ["--board", str(board)]
        args += _each("--rj", "rj_ps", rj_ps)
        args += _each("--dj", "dj_ps", dj_ps)
        args += _each("--noise", "noise_mv", noise_mv)
        args += _each("--amplitude", "amplitude_mv", amplitude_mv)
        args += _each("--error-ratio", "error_ratio", error_ratio, 0.0, 1.0)
        if transition_density is not None:
            args += ["--transition-density",
                     f"{_positive('transition_density', transition_density, 0.0, 1.0, low_open=True):g}"]
        for option, name, ports in (("--qsfp", "qsfp", qsfp), ("--qsfpdd", "qsfpdd", qsfpdd),
                                    ("--sfp", "sfp", sfp)):
            for p in ports:
                if isinstance(p, bool) or not isinstance(p, int) or not 0 <= p <= 15:
                    raise ValueError(f"{name}: cage port {p!r} outside 0..15")
                args += [option, str(p)]
        if line_rate is not None:
            args += ["--line-rate", f"{_positive('line_rate', line_rate, 0.0, 1000.0, low_open=True):g}"]
        if reply_lengths is not None:
            if not isinstance(reply_lengths, str) or not reply_lengths or " " in reply_lengths:
                raise ValueError(f"reply_lengths {reply_lengths!r}: e.g. 'register=8,memory=1024,module=exact'")
            args += ["--reply-lengths", reply_lengths]
        if extra is not None:
            if isinstance(extra, str) or not all(isinstance(w, str) for w in extra):
                raise ValueError("extra must be a list of bertsim option words")
            args += list(extra)
        return args

    def __enter__(self) -> "Simulator":
        """Starts the simulator and returns it."""
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        """Stops the simulator."""
        self.stop()

    def __repr__(self) -> str:
        state = f"at {self.host}" if self.running else "stopped"
        board = "default board" if self.board is None else f"board {self.board}"
        return f"<bertkit.Simulator {board} {state}{', with faults' if self.faults else ''}>"

    @property
    def running(self) -> bool:
        """True while the bertsim process runs."""
        return self.process is not None and self.process.poll() is None

    def _spawn(self, host: str, port: int, args: list[str]) -> Optional[str]:
        """Starts bertsim on host:port; None when it listens, else its message."""
        program = bertsim_path()
        proc = subprocess.Popen([program, "--listen", host, "--port", str(port), "--quiet",
                                 "--memory", self._memory.name, *args],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        deadline = time.monotonic() + self.start_timeout
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                break
            if _listening(host, port):
                self.process = proc
                return None
            time.sleep(0.01)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
            return f"bertsim did not listen within {self.start_timeout:g} s"
        return proc.stderr.read().decode(errors="replace").strip() if proc.stderr else "bertsim exited"

    def start(self) -> None:
        """Starts bertsim on a free 127.x.y.z (behind the fault relay when faults=True)."""
        if self.running:
            return
        for _ in range(20):
            host = f"127.{random.randint(1, 254)}.{random.randint(1, 254)}.{random.randint(1, 254)}"
            if _listening(host):
                continue  # somebody serves there already
            port = random.randint(20000, 60000) if self.faults else PORT
            err = self._spawn(host, port, self.args)
            if err is None:
                if self.faults:
                    try:
                        self._relay = _Relay(host, (host, port))
                    except OSError:
                        self._terminate()
                        continue
                self.host = host
                return
            if "in use" not in err:
                raise RuntimeError(f"bertsim did not start: {err}")
        raise RuntimeError("no free loopback address for the simulator")

    def _terminate(self) -> None:
        if self.process is None:
            return
        if self.process.poll() is None:
            try:
                os.kill(self.process.pid, signal.SIGCONT)  # a paused one must be able to end
            except ProcessLookupError:
                pass
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stderr:
            self.process.stderr.close()
        self.process = None

    def stop(self) -> None:
        """Stops the simulator (and its relay)."""
        if self._relay is not None:
            self._relay.close()
            self._relay = None
        self._terminate()
        try:
            os.unlink(self._memory.name)
        except FileNotFoundError:
            pass

    # ---- faults and state ----
    def inject(self, kind: str, *, count: int = 1, bytes: int = 0, delay: float = 0.0,
               segments: int = 2, match: Optional[Callable[[bytes], bool]] = None) -> None:
        """The reply to the next `count` requests (matching `match(frame)`) gets fault `kind` (one of FAULTS).

        Needs faults=True. kinds: "no_reply", "short" (`bytes` sent), "late" (`delay` s),
        "split" (`segments`, `delay` s apart), "garbage" (`bytes` random bytes),
        "close" (the connection is closed), "merged" (the previous reply again in front).
        """
        if self._relay is None:
            raise RuntimeError("inject needs Simulator(faults=True) and a running simulator")
        if kind not in FAULTS:
            raise ValueError(f"kind {kind!r}: one of {', '.join(FAULTS)}")
        if isinstance(count, bool) or not isinstance(count, int) or count < 1:
            raise ValueError(f"count {count!r} must be 1 or more")
        if isinstance(bytes, bool) or not isinstance(bytes, int) or not 0 <= bytes <= 65536:
            raise ValueError(f"bytes {bytes!r} outside 0..65536")
        d = _positive("delay", delay, 0.0, 600.0)
        if isinstance(segments, bool) or not isinstance(segments, int) or not 2 <= segments <= 1024:
            raise ValueError(f"segments {segments!r} outside 2..1024")
        with self._relay.lock:
            self._relay.faults.append(Fault(kind, bytes, d, segments, match, count))

    def clear_faults(self) -> None:
        """Drops every fault not yet used."""
        if self._relay is not None:
            with self._relay.lock:
                self._relay.faults.clear()

    @property
    def faults_injected(self) -> int:
        """How many replies got a fault so far."""
        return self._relay.injected if self._relay is not None else 0

    def pause(self) -> None:
        """Stops the simulator process (SIGSTOP): requests are accepted by the kernel but not answered."""
        if not self.running:
            raise RuntimeError("the simulator is not running")
        os.kill(self.process.pid, signal.SIGSTOP)
        self._wait_state(stopped=True)

    def resume(self) -> None:
        """Lets a paused simulator go on (SIGCONT): it answers what waited, late."""
        if not self.running:
            raise RuntimeError("the simulator is not running")
        os.kill(self.process.pid, signal.SIGCONT)
        self._wait_state(stopped=False)

    def _wait_state(self, stopped: bool) -> None:
        """Waits until every thread of the process is stopped (or none is): a signal takes effect later."""
        tasks = f"/proc/{self.process.pid}/task"
        deadline = time.monotonic() + 5.0
        while time.monotonic() < deadline:
            try:
                states = []
                for tid in os.listdir(tasks):
                    with open(f"{tasks}/{tid}/stat", encoding="ascii") as f:
                        states.append(f.read().rsplit(")", 1)[1].split()[0])
            except OSError:
                return  # no /proc here, or the process is gone
            if all((st in "Tt") == stopped for st in states):
                return
            time.sleep(0.001)

    def kill(self) -> None:
        """Kills the simulator at once (SIGKILL), as an instrument that loses power."""
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def restart(self, **options: Any) -> None:
        """Restarts bertsim on the same address with changed options (those of the constructor).

        bertsim takes its link options only at start: open connections end, the board
        memory (stored settings) is kept.
        """
        unknown = set(options) - set(self._options)
        if unknown:
            raise ValueError(f"unknown option {sorted(unknown)[0]!r}")
        merged = {**self._options, **options}
        args = self._arguments(**merged)
        if self.host is None:
            raise RuntimeError("the simulator was never started")
        if self._relay is not None:
            port = self._relay.upstream[1]
        else:
            port = PORT
        if self.process is not None and self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGCONT)
            self.process.send_signal(signal.SIGTERM)  # saves the board memory
            self.process.wait(timeout=10)
        self.process = None
        deadline = time.monotonic() + self.start_timeout
        while True:
            err = self._spawn(self.host, port, args)
            if err is None:
                break
            if "in use" not in err or time.monotonic() > deadline:
                raise RuntimeError(f"bertsim did not restart: {err}")
            time.sleep(0.05)
        self._options, self.args = merged, args
        self.board = merged["board"]
