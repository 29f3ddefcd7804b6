"""bertkit.Instrument: one connected instrument as Python values."""
from __future__ import annotations

import ipaddress
import json
import math
import numbers
import operator
import re
import socket
import subprocess
import threading
import time
from dataclasses import dataclass, field
from typing import Any, Iterable, Optional, Sequence

import numpy as np

from . import _location, board as _board
from ._caller import Caller
from ._ffi import FUNCTIONS, ffi, lib
from .board import EYE_ROWS, MAX_PHASE_COLUMNS, BoardInfo
from .errors import (DEVICES, ConnectionLostError, Error, NotConnectedError, NotIdentifiedError, NotLockedError,
                     TimedOutError, UnsupportedError, fail, last_error, last_error_code)
from .results import Bathtub, BerResult, Eye, EyeMeasurements

PORT = 6653
"""The instrument's TCP port (fixed)."""
DEFAULT_TIMEOUT = 10.0
"""Time-out of the connect and of every exchange unless one is given, s (the CLI's too)."""
TIMEOUT_RANGE = (0.001, 2_147_483.647)
"""Time-outs the library takes, s: 1 ms to 2**31 - 1 ms."""
BITS_PER_GATE = 25_000
"""Bits of one gate unit of the instant BER on boards with one shared gate."""
BITS_PER_WORD = 64
"""Bits of one counted word of the instant BER on boards that gate per channel."""
GATE_RANGE = (1, 2 ** 32 - 1)
"""Gate values of the instant BER (a 32-bit register pair)."""
BATHTUB_ENTRIES = 129
"""Entries of the arrays a horizontal bathtub is read into."""
VERTICAL_BATHTUB_ENTRIES = 258
"""Entries of the arrays a vertical bathtub is read into (256 points)."""
VERTICAL_BATHTUB_POINTS = 256
"""Points of a vertical bathtub."""
CALIBRATED_BATHTUB_GATE = 40_000
"""Gate a calibrated-step bathtub counts against when the session set none (x 25 000 bits a point)."""

_taken: set[int] = set()
_taken_lock = threading.Lock()


def _claim(index: Optional[int]) -> int:
    with _taken_lock:
        if index is None:
            free = [i for i in range(DEVICES) if i not in _taken]
            if not free:
                raise Error("Instrument", None, f"all {DEVICES} device indices are in use")
            index = free[0]
        else:
            index = _integer("index", index, 0, DEVICES - 1)
            if index in _taken:
                raise ValueError(f"index {index} is in use by another Instrument")
        _taken.add(index)
        return index


def _release(index: int) -> None:
    with _taken_lock:
        _taken.discard(index)


def resolve_host(host: str) -> str:
    """A strict dotted quad as given, or the IPv4 address of a host name.

    Text made only of digits, dots and hex letters that is not a strict dotted quad
    ("127.1", "0x7f000001", "127.0.0.010") is refused rather than guessed at.
    """
    if not isinstance(host, str):
        raise ValueError(f"host must be a text, not {host!r}")
    try:
        return str(ipaddress.IPv4Address(host))
    except ValueError:
        pass
    if not host or re.fullmatch(r"[0-9.]+|0[xX][0-9a-fA-F.]*", host):
        raise ValueError(f"host '{host}' is not a dotted IPv4 address (four decimal numbers 0..255)")
    try:
        infos = socket.getaddrinfo(host, None, socket.AF_INET, socket.SOCK_STREAM)
    except socket.gaierror as e:
        raise ValueError(f"host: cannot resolve '{host}': {e.strerror}") from None
    return infos[0][4][0]


# ---------------------------------------------------------------- argument checks

def _integer(name: str, value: Any, low: int, high: int) -> int:
    """An integer in [low, high], or ValueError naming the argument."""
    if isinstance(value, bool):
        raise ValueError(f"{name} must be an integer, not {value!r}")
    try:
        v = operator.index(value)
    except TypeError:
        if isinstance(value, float) and value.is_integer():
            v = int(value)
        else:
            raise ValueError(f"{name} must be an integer, not {value!r}") from None
    if not low <= v <= high:
        raise ValueError(f"{name} {v} outside {low}..{high}")
    return v


def _number(name: str, value: Any, low: float = -math.inf, high: float = math.inf) -> float:
    """A finite number in [low, high], or ValueError naming the argument."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} must be a number, not {value!r}")
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number, not {value!r}") from None
    if not math.isfinite(v):
        raise ValueError(f"{name} must be a finite number, not {value!r}")
    if not low <= v <= high:
        raise ValueError(f"{name} {value!r} outside {low:g}..{high:g}")
    return v


def _timeout_ms(timeout: Any) -> int:
    """A time-out in s as whole ms, or ValueError: never a silent fall-back to another time."""
    low, high = TIMEOUT_RANGE
    t = _number("timeout", timeout)
    if not low <= t <= high:
        raise ValueError(f"timeout {timeout!r} s outside {low:g}..{high:g} s "
                         f"(the library counts whole milliseconds)")
    return max(1, round(t * 1000))


# ---------------------------------------------------------------- modules

@dataclass
class Module:
    """A plugged module as the CLI's decoder reads it (`bertkit module --json`)."""
    port: int
    """Cage port."""
    kind: str
    """"QSFP", "QSFP-DD", "SFP" or "XFP"."""
    identifier: int
    """Identifier byte (SFF-8024)."""
    vendor: str
    """Vendor name."""
    part_number: str
    """Vendor part number."""
    serial_number: str
    """Vendor serial number."""
    fields: dict[str, Any] = field(default_factory=dict, repr=False)
    """Everything the decoder gives (standard, compliance, lengths, thresholds, flags...)."""


_KIND = {"qsfp": "QSFP", "qsfpdd": "QSFP-DD", "sfp": "SFP", "xfp": "XFP"}
_MODULE_EMPTY_EXIT = 6
_CLI_UNREACHABLE_EXIT = 3


# ---------------------------------------------------------------- the instrument

class Instrument:
    """One instrument, connected from construction until `close()` or the end of a `with` block.

        with bertkit.Instrument("192.0.2.10") as bert:
            bert.set_pattern(3)
            print(bert.instant_ber(gate=1000).passed(1e-9))

    Args:
        host: dotted IPv4 address or host name (port 6653).
        index: the library's device entry 0..31; by default a free one is taken.
        timeout: give up connecting, and any exchange, after this many seconds
            (0.001..2147483.647, default 10).
        interruptible: run blocking calls so that Ctrl-C interrupts them at once
            (see bertkit._caller); the interrupted call ends by itself within one time-out.

    Raises:
        ValueError: a bad host, index or timeout (nothing is sent).
        bertkit.TimedOutError: nothing answered within the time-out (a TimeoutError).
        bertkit.RefusedError: nothing listens at the address (a ConnectionRefusedError).
        bertkit.NotIdentifiedError: something answered, but no board type could be read.

    Every failing call raises a subclass of `bertkit.Error` with the library's reason.
    """

    def __init__(self, host: str, index: Optional[int] = None,
                 timeout: float = DEFAULT_TIMEOUT, interruptible: bool = True):
        self.host: str = resolve_host(host)
        """The instrument's IPv4 address."""
        self.timeout: float = timeout
        """Time-out of the connect and of every exchange, s."""
        self._timeout_ms = _timeout_ms(timeout)
        self.index: int = _claim(index)
        """The library's device index 0..31 this instrument uses."""
        self._owns_index = True
        self._gate_set = False  # this session has set a BER gate
        self.connected: bool = False
        """True between a successful connect and close()."""
        self._info: Optional[BoardInfo] = None
        self._call_lock = Caller(interruptible)
        try:
            self.connect()
        except BaseException:
            self._give_back()
            self._call_lock.stop()
            raise

    def _give_back(self) -> None:
        if getattr(self, "_owns_index", False):
            _release(self.index)
            self._owns_index = False

    # ---- connection ----
    def __enter__(self) -> "Instrument":
        """Returns the connected instrument (connecting again after a close())."""
        if not self.connected:
            self.connect()
        return self

    def __exit__(self, *exc: object) -> None:
        """Closes the connection at the end of the `with` block."""
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        if not self.connected or self._info is None:
            return f"<bertkit.Instrument {self.host} index {self.index}, closed>"
        i = self._info
        name = f" ({i.name})" if i.name else ""
        return (f"<bertkit.Instrument {self.host} index {self.index}: board {i.board_type}{name}, "
                f"{i.channel_count} channels>")

    def _c(self, name: str, *args: Any) -> Any:
        """Calls C function `name` on this index (interruptible), without judging the result."""
        return self._call_lock(getattr(lib, name), self.index, *args)

    def connect(self) -> None:
        """Connects and reads the board's identity; raises when the instrument does not identify itself."""
        if self.connected:
            return
        if not self._owns_index:  # closed before: the same index again when it is free
            with _taken_lock:
                free = self.index not in _taken
            self.index = _claim(self.index if free else None)
            self._owns_index = True
        if self._c("bertkit_set_timeout", self._timeout_ms) != 1:
            raise fail("bertkit_set_timeout", self.index)
        ok = self._c("APIConnect", self.host.encode())
        if ok != 1:
            raise fail("APIConnect", self.index, f"cannot connect to {self.host}:{PORT}")
        self.connected = True
        # the connect's own failure state, before another call replaces it
        failed = fail("APIConnect", self.index) if last_error_code(self.index) else None
        if "bertkit_identified" in FUNCTIONS:
            identified = self._c("bertkit_identified") == 1
        else:  # until the library says so itself: the connect's board-type read failed
            identified = failed is None
        info = _board.read(self.index) if identified else None
        if not identified or info is None or info.board_type <= 0:
            if failed is None:
                failed = fail("APIConnect", self.index, "no board type was read")
            self._c("APIDisconnect")
            self.connected = False
            cls = NotIdentifiedError if type(failed) is Error else type(failed)
            raise cls("APIConnect", self.index,
                      f"the instrument at {self.host} did not identify itself: {failed.reason}",
                      failed.code)
        self._info = info

    def close(self) -> None:
        """Disconnects (after any interrupted call has ended) and gives the device index back."""
        caller = getattr(self, "_call_lock", None)
        if caller is not None:
            caller.wait()
        if getattr(self, "connected", False):
            lib.APIDisconnect(self.index)
            self.connected = False
        self._give_back()
        if caller is not None:
            caller.stop()

    def _need(self) -> BoardInfo:
        if not self.connected or self._info is None:
            raise NotConnectedError("Instrument", self.index, f"the instrument at {self.host} is closed")
        return self._info

    def _call(self, name: str, *args: Any, ok: Any = lambda r: r == 1) -> Any:
        """Calls export `name` on this index; raises with the library's reason when `ok(result)` is false."""
        self._need()
        if name not in FUNCTIONS:
            raise UnsupportedError(name, self.index, "this library has no such function")
        result = self._c(name, *args)
        if not ok(result):
            raise fail(name, self.index)
        return result

    def _value(self, name: str, *args: Any) -> Any:
        """Calls a getter whose failure value is also a valid value: the library's error state decides."""
        self._need()
        result = self._c(name, *args)
        if last_error_code(self.index):
            raise fail(name, self.index)
        return result

    def _channel(self, channel: Any, name: str = "channel") -> int:
        info = self._need()
        n = info.reachable_channels
        ch = _integer(name, channel, -(2 ** 31), 2 ** 31 - 1)
        if not 0 <= ch < n:
            extra = (f" (the board has {info.channel_count}, of which 0..{n - 1} can be reached)"
                     if info.channel_count != n else "")
            raise ValueError(f"{name} {ch}: no such channel on board {info.board_type}, "
                             f"which has channels 0..{n - 1}{extra}")
        return ch

    def _channels(self, channel: Optional[int]) -> list[int]:
        return list(self.channels) if channel is None else [self._channel(channel)]

    # ---- identity ----
    @property
    def board(self) -> BoardInfo:
        """The library's description of the connected board (type, channels, scan sizes)."""
        return self._need()

    @property
    def board_type(self) -> int:
        """Board-type code the instrument reported at connect."""
        return self._need().board_type

    @property
    def channel_count(self) -> int:
        """Channels of the board: the length of every per-channel array of the library."""
        return self._need().channel_count

    @property
    def channels(self) -> range:
        """The channels that can be set up and measured, 0..n-1."""
        return range(self._need().reachable_channels)

    @property
    def board_serial(self) -> int:
        """The 32-bit board serial number (registers 21, 22); raises when the read failed."""
        return int(self._value("APIReadBoardSN")) & 0xFFFFFFFF

    @property
    def serial_number(self) -> int:
        """The 64-bit serial number (the 32-bit one where the board has no extended serial)."""
        serial = ffi.new("uint64_t*")
        valid = ffi.new("int*")
        self._call("APIReadSerialNumber", serial, valid)
        return int(serial[0])

    @property
    def firmware(self) -> float:
        """Firmware revision as the instrument reports it (e.g. 7.3); raises when the read failed."""
        return float(self._value("APIReadFirmwareRevision"))

    def status_item(self, channel: int, item: int) -> float:
        """A stored per-channel setting (status item 0..95) from board memory."""
        ch = self._channel(channel)
        it = _integer("item", item, 0, 95)
        value = ffi.new("double*")
        self._call("APIMonitor", ch, it, value)
        return float(value[0])

    @property
    def line_rates(self) -> np.ndarray:
        """The line rate of each reachable channel as the library holds it, Gbit/s (no traffic)."""
        self._need()
        rates = np.array([self._c("bertkit_line_rate", ch) for ch in self.channels])
        if (rates < 0).any():
            raise fail("bertkit_line_rate", self.index, "the library holds no line rate")
        return rates

    def register(self, target: int, address: int, value: Optional[int] = None) -> int:
        """Reads (value None) or writes a 16-bit register (address 0..2047) of a target (0..15)."""
        t = _integer("target", target, 0, 15)
        a = _integer("address", address, 0, 2047)
        v = 0 if value is None else _integer("value", value, 0, 0xFFFF)
        word = ffi.new("uint16_t*", v)
        self._call("APIAccessBoardRegister", 0 if value is None else 1, t, a, word)
        return int(word[0])

    # ---- patterns and BER ----
    def set_pattern(self, pattern: int, channel: Optional[int] = None, polarity: int = 0,
                    enable: bool = True) -> None:
        """Sets the pattern code (the firmware's codes, 0..255) and, with enable, switches TX and RX on."""
        p = _integer("pattern", pattern, 0, 255)
        pol = _integer("polarity", polarity, 0, 1)
        for ch in self._channels(channel):
            self._call("APISetPRBSPattern", ch, p, 0, pol, 0)
            if enable:
                self._call("APITXEnable", ch, 1)
                self._call("APIRXEnable", ch, 1)

    def locked(self, channel: int) -> bool:
        """True when the channel's receiver follows the pattern; raises when the read failed."""
        return self._value("APIPRBSVerfication", self._channel(channel)) != 0

    def _locks(self) -> np.ndarray:
        return np.array([self.locked(ch) for ch in self.channels], dtype=bool)

    def instant_ber(self, gate: int = 1000) -> BerResult:
        """Gated count of every channel: errors and bits per channel (gate x 25 000 bits on shared-gate boards).

        The result carries errors, bits, lock and the verdict rule: ``r.passed(1e-12)``.
        """
        info = self._need()
        g = _integer("gate", gate, *GATE_RANGE)
        n = info.channel_count
        self._call("APISetBERCounter", g)
        self._gate_set = True
        ber = ffi.new("double[]", n)
        counts = ffi.new("int[]", n)
        self._call("apiDoInstantBERDetailed", ber, counts)
        m = info.reachable_channels
        b = np.frombuffer(ffi.buffer(ber, n * ffi.sizeof("double")), dtype=np.float64)[:m]
        c = np.frombuffer(ffi.buffer(counts, n * ffi.sizeof("int")), dtype=np.int32)[:m]
        c = c.astype(np.int64) & 0xFFFFFFFF  # the library's counts are unsigned 32-bit
        if info.per_channel_gate:
            bits = c.astype(np.float64) * BITS_PER_WORD
            errors = np.rint(b * bits)
            counter = 32
        else:
            bits = np.full(m, float(g) * BITS_PER_GATE)
            errors = c.astype(np.float64)
            counter = 32
        return BerResult("instant", locked=self._locks(), errors=errors, bits=bits,
                         counter_bits=counter)

    def realtime_ber(self, seconds: float = 1.0, limit: Optional[float] = None,
                     confidence: float = 0.95, interval: float = 0.5) -> BerResult:
        """Free-running counters over `seconds`: errors and bits of every channel (bits from each channel's line rate).

        With `limit`, the count stops early once every channel has proven BER <= limit or
        broken it at `confidence`, checking every `interval` s. Ctrl-C stops the count
        (the counters are switched off) and raises KeyboardInterrupt.
        """
        info = self._need()
        s = _number("seconds", seconds, 0.001, 1e9)
        step = _number("interval", interval, 0.01, 1e9)
        if limit is not None:
            _number("limit", limit, 0.0, 1.0)
            if not 0 < limit < 1:
                raise ValueError(f"limit {limit!r} outside (0, 1)")
            _number("confidence", confidence, 0.0, 1.0)
            if not 0 < confidence < 1:
                raise ValueError(f"confidence {confidence!r} outside (0, 1)")
        n, m = info.channel_count, info.reachable_channels
        rates = self.line_rates
        counts = ffi.new("uint64_t[]", n)
        times = ffi.new("int[]", n)
        counts_np = np.frombuffer(ffi.buffer(counts, n * 8), dtype=np.uint64)
        times_np = np.frombuffer(ffi.buffer(times, n * 4), dtype=np.uint32)

        def read() -> BerResult:
            self._call("APIReadRealTimeBER", counts, times)
            ms = times_np[:m].astype(np.float64)
            bits = rates * 1e6 * ms  # Gbit/s x ms
            return BerResult("realtime", locked=self._locks(), errors=counts_np[:m].astype(np.float64),
                             bits=bits, counter_bits=48, seconds=float(ms.max()) / 1000 if m else 0.0)

        self._call("APIRealTimeBEREnable", 1)
        try:
            start = time.monotonic()
            while True:
                left = s - (time.monotonic() - start)
                if left <= 0:
                    break
                time.sleep(min(left, step) if limit is not None else left)
                if limit is not None and time.monotonic() - start < s:
                    r = read()
                    v = r.verdict(limit, confidence)
                    if all(c.outcome in ("pass", "fail", "not measured") for c in v.channels):
                        return r
            return read()
        finally:
            if self.connected:  # after any call Ctrl-C left running: calls on one index never overlap
                self._c("APIRealTimeBEREnable", 0)

    # ---- line rate, transmitter, stress ----
    def set_line_rate(self, rate: float, clock_source: int = 0, ppm: float = 0.0,
                      second_rate: Optional[float] = None, pair: Optional[int] = None,
                      profiles: Optional[str] = None) -> str:
        """Sets the line rate (Gbit/s) through the export that serves this board; returns the calls made.

        E.g. "APILineRateConfigurationPPM(25.78125, 3125)"; `line_rates` has the new rates.

        `ppm` offsets the rate where the board's clock is planned; `second_rate` is the
        rate of the second channel group on boards with two; `pair` limits those boards to
        one channel pair; `profiles` is the clock-profile directory.
        """
        info = self._need()
        r1 = _number("rate", rate, 0.0, 1000.0)
        if r1 <= 0:
            raise ValueError(f"rate {rate!r} must be above 0 Gbit/s")
        r2 = r1 if second_rate is None else _number("second_rate", second_rate, 0.0, 1000.0)
        if r2 <= 0:
            raise ValueError(f"second_rate {second_rate!r} must be above 0 Gbit/s")
        src = _integer("clock_source", clock_source, 0, 255)
        off = _number("ppm", ppm, -1e6, 1e6)
        p = -1 if pair is None else _integer("pair", pair, 0, 1)
        if profiles is not None:
            self.set_clock_directory(profiles)
        self._call("bertkit_set_line_rate", p, r1, r2, src, off)
        return ffi.string(lib.bertkit_line_rate_call(self.index)).decode()

    def set_clock_directory(self, clock_dir: str, bathtub_dir: str = "", eye_dir: str = "",
                            save_bathtub: bool = False, save_eye: bool = False) -> None:
        """Where the clock profiles are read and result files written (folders; the clock folder ends in '/')."""
        for name, v in (("clock_dir", clock_dir), ("bathtub_dir", bathtub_dir), ("eye_dir", eye_dir)):
            if not isinstance(v, str) or "\0" in v:
                raise ValueError(f"{name} must be a text without NUL, not {v!r}")
        self._call("APIConfigureApplication", clock_dir.encode(), bathtub_dir.encode(),
                   eye_dir.encode(), int(bool(save_bathtub)), int(bool(save_eye)), ok=bool)

    def set_level(self, channel: int, level: float) -> None:
        """Output level of a channel's transmitter, mV (0..2000), through the board's calibration."""
        ch = self._channel(channel)
        lv = _number("level", level, 0.0, 2000.0)
        self._call("APIOutputLevel", ch, lv)

    def set_emphasis(self, channel: int, pre: Optional[int] = None, post: Optional[int] = None,
                     main_tap: Optional[int] = None) -> None:
        """Transmitter equaliser taps of a channel, in the board's tap codes (0..255); None leaves a tap as it is."""
        ch = self._channel(channel)
        taps = [(n, v) for n, v in (("main_tap", main_tap), ("pre", pre), ("post", post)) if v is not None]
        checked = [(n, _integer(n, v, 0, 255)) for n, v in taps]
        for n, v in checked:
            self._call({"main_tap": "APIMainTap", "pre": "APIPreEmphasis", "post": "APIPostEmphasis"}[n], ch, v)

    def set_stress(self, channel: int, sj_amplitude: Optional[float] = None,
                   sj_mhz: Optional[float] = None, rj_amplitude: Optional[float] = None,
                   enable: bool = True) -> None:
        """Sinusoidal (PM) and random jitter injection: SJ frequency in MHz, amplitudes in the
        instrument's units; enable=False switches both off."""
        ch = self._channel(channel)
        f = None if sj_mhz is None else _number("sj_mhz", sj_mhz, 0.0, 1e6)
        sa = None if sj_amplitude is None else _number("sj_amplitude", sj_amplitude, 0.0, 1e6)
        ra = None if rj_amplitude is None else _number("rj_amplitude", rj_amplitude, 0.0, 1e6)
        if f is not None:
            self._call("APISetPMFrequency", ch, f)
        if sa is not None:
            self._call("APIPMSJAmplitude", ch, sa)
        if ra is not None:
            self._call("APIPMRJAmplitude", ch, ra)
        if sa is not None or not enable:
            self._call("APIPMEnable", ch, int(enable))
        if ra is not None or not enable:
            self._call("APIPMRJEnable", ch, int(enable))

    # ---- eye ----
    def eye(self, channel: int, threshold: float = 1e-3) -> Eye:
        """One eye scan of a channel (rows by voltage, columns by phase, ascending), with its opening at `threshold`."""
        info = self._need()
        ch = self._channel(channel)
        th = _number("threshold", threshold, 0.0, 1.0)
        if not 0 < th < 1:
            raise ValueError(f"threshold {threshold!r} outside (0, 1)")
        if not self.locked(ch):
            raise NotLockedError("APIGetEye", self.index, f"channel {ch} is not locked: no eye to scan")
        cols = info.phase_columns
        size = EYE_ROWS * MAX_PHASE_COLUMNS
        bufs = [ffi.new("double[]", size) for _ in range(3)]
        self._call("APIGetEye", ch, *bufs)
        n = EYE_ROWS * cols

        def grid(buf: Any) -> np.ndarray:
            return np.frombuffer(ffi.buffer(buf, n * 8), dtype=np.float64).reshape(EYE_ROWS, cols)

        x, y, z = (grid(b) for b in bufs)
        if cols > 1 and x[0, 0] > x[0, -1]:  # the library scans phase downwards: view it upwards
            x, y, z = x[:, ::-1], y[:, ::-1], z[:, ::-1]
        if EYE_ROWS > 1 and y[0, 0] > y[-1, 0]:
            x, y, z = x[::-1], y[::-1], z[::-1]
        eye = Eye(channel=ch, time_ps=x, voltage_mv=y, ratio=z,
                  line_rate=float(lib.bertkit_line_rate(self.index, ch)))
        out = [ffi.new("double*") for _ in range(4)]
        if self._c("APIGetEyeMeasurements", ch, th, *out) == 1:
            eye.measurements = EyeMeasurements(th, *(float(o[0]) for o in out))
        w, h = ffi.new("double*"), ffi.new("double*")
        if self._c("APIFastDiamond", ch, w, h) == 1:
            eye.fast_diamond = (float(w[0]), float(h[0]))
        return eye

    # ---- bathtubs and jitter ----
    def bathtub(self, channel: int, vertical: bool = False, column: Optional[int] = None) -> Bathtub:
        """A horizontal bathtub (ps) or, with vertical=True, a vertical one at a phase column (mV): measured points only, ascending."""
        info = self._need()
        ch = self._channel(channel)
        if vertical:
            col = info.phase_columns // 2 if column is None else _integer(
                "column", column, 0, info.phase_columns - 1)
        elif column is not None:
            raise ValueError("column: only a vertical bathtub is taken at a phase column")
        if not self.locked(ch):
            raise NotLockedError("APIGetVBathTub" if vertical else "APIGetBathTub", self.index,
                                 f"channel {ch} is not locked: no bathtub to scan")
        if vertical:
            x = ffi.new("double[]", VERTICAL_BATHTUB_ENTRIES)
            ber = ffi.new("double[]", VERTICAL_BATHTUB_ENTRIES)
            self._call("APIGetVBathTub", ch, col, x, ber)
            n = VERTICAL_BATHTUB_POINTS
        else:
            if info.fields.get("calibrated_step") and not self._gate_set:
                # The calibrated-step family counts against the session's gate, 0 until
                # one is set: 40 000 x 25 000 bits per point when this session set none.
                self._call("APISetBERCounter", CALIBRATED_BATHTUB_GATE)
                self._gate_set = True
            x = ffi.new("double[]", BATHTUB_ENTRIES)
            ber = ffi.new("double[]", BATHTUB_ENTRIES)
            self._call("APIGetBathTub", ch, x, ber)
            n = info.phase_columns
        rate = float(lib.bertkit_line_rate(self.index, ch))
        if vertical:
            xs = np.frombuffer(ffi.buffer(x, n * 8), dtype=np.float64)
            bs = np.frombuffer(ffi.buffer(ber, n * 8), dtype=np.float64)
            return Bathtub(channel=ch, x=xs, ber=bs, vertical=True, line_rate=rate)
        # The points as acquired, before the library's clean-up: each at its own phase, with
        # the bits compared there (the cleaned copy repacks points and has placeholders).
        cap = BATHTUB_ENTRIES
        raw = [ffi.new("double[]", cap) for _ in range(3)]
        got = self._c("bertkit_raw_bathtub", ch, ffi.NULL, raw[0], raw[1], raw[2], cap)
        if got <= 0:
            raise fail("bertkit_raw_bathtub", self.index, "the library kept no bathtub of the channel")
        xs, bs, bits = (np.frombuffer(ffi.buffer(a, got * 8), dtype=np.float64) for a in raw)
        return Bathtub(channel=ch, x=xs, ber=bs, vertical=False, line_rate=rate, bits=bits)

    # ---- modules ----
    def module(self, port: int = 0) -> Optional["Module"]:
        """The module in cage `port` (0..15) as the CLI's decoder reads it, or None for an empty cage.

        Runs `bertkit module --json` on its own connection, so Python and the CLI decode
        every standard alike (SFF-8636, CMIS, SFF-8472, INF-8077i).
        """
        self._need()
        p = _integer("port", port, 0, 15)
        cmd = [_location.cli(), "module", "--host", self.host, "--port", str(p), "--json",
               "--timeout", f"{max(self.timeout, 0.1):g}"]
        try:
            r = subprocess.run(cmd, capture_output=True, text=True,
                               timeout=max(60.0, 300 * self.timeout))
        except subprocess.TimeoutExpired:
            raise TimedOutError("module", self.index, f"the module decoder did not finish for port {p}") from None
        if r.returncode == _MODULE_EMPTY_EXIT:
            return None
        if r.returncode != 0:
            why = r.stderr.strip().removeprefix("bertkit: ") or f"exit {r.returncode}"
            raise (ConnectionLostError if r.returncode == _CLI_UNREACHABLE_EXIT else Error)(
                "module", self.index, why)
        d = json.loads(r.stdout)
        return Module(port=p, kind=_KIND.get(str(d.get("type")), str(d.get("type"))),
                      identifier=int(d.get("identifier") or 0), vendor=d.get("vendor_name") or "",
                      part_number=d.get("part_number") or "", serial_number=d.get("serial_number") or "",
                      fields=d)
