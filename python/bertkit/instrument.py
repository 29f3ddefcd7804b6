"""bertkit.Instrument: one connected instrument as Python values."""
from __future__ import annotations

import ipaddress
import re
import socket
import threading
import time
from dataclasses import dataclass
from typing import Iterable, Optional

import numpy as np

from ._ffi import FUNCTIONS, ffi, lib
from .errors import Error, fail
from .results import Bathtub, BathtubFit, BerResult, Eye, EyeMeasurements

DEVICES = 32

# Board types whose measurements use the calibrated vertical step: 64 phase columns per
# unit interval and a 64-point horizontal bathtub.
CALIBRATED_STEP_BOARDS = (5816, 5853, 5968)
# Boards whose clock is planned (Si5346) rather than loaded from a profile.
PLANNER_BOARDS = (5413, 5546, 5661)

_taken: set[int] = set()
_taken_lock = threading.Lock()


def _divider_61m(rate: float) -> int:
    """The divider the 61M board divides its clock by at a rate."""
    return 16 if rate <= 3 else 32 if rate <= 5 else 66 if rate <= 15 else 100


def _claim(index: Optional[int]) -> int:
    with _taken_lock:
        if index is None:
            free = [i for i in range(DEVICES) if i not in _taken]
            if not free:
                raise Error("Instrument", None, "all 32 device indices are in use")
            index = free[0]
        elif not 0 <= index < DEVICES:
            raise ValueError(f"device index {index} outside 0..31")
        elif index in _taken:
            raise ValueError(f"device index {index} is in use by another Instrument")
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
    try:
        return str(ipaddress.IPv4Address(host))
    except ValueError:
        pass
    if not host or re.fullmatch(r"[0-9.]+|0[xX][0-9a-fA-F.]*", host):
        raise ValueError(f"'{host}' is not a dotted IPv4 address (four decimal numbers 0..255)")
    try:
        infos = socket.getaddrinfo(host, None, socket.AF_INET, socket.SOCK_STREAM)
    except socket.gaierror as e:
        raise ValueError(f"cannot resolve host name '{host}': {e.strerror}") from None
    return infos[0][4][0]


@dataclass
class Module:
    """The identity of a plugged module, as its memory map gives it."""
    port: int
    kind: str            # "QSFP", "QSFP-DD", "SFP"
    identifier: int
    vendor: str
    part_number: str
    serial_number: str


class Instrument:
    """One instrument, connected for the life of a `with` block.

    `index` selects the library's device entry (0..31); by default a free one is taken.
    Every failing call raises `bertkit.Error` with the library's reason.
    """

    def __init__(self, host: str, index: Optional[int] = None, timeout: Optional[float] = None):
        self.host = resolve_host(host)
        self.index = _claim(index)
        self.timeout = timeout
        self.connected = False
        self._board_type = 0
        self._gate_set = False  # this session has set a BER gate

    # ---- connection ----
    def __enter__(self) -> "Instrument":
        self.connect()
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def connect(self) -> None:
        if self.timeout is not None:
            lib.bertkit_set_timeout(self.index, int(self.timeout * 1000))
        if lib.APIConnect(self.index, self.host.encode()) != 1:
            raise fail("APIConnect", self.index, f"cannot connect to {self.host}:6653")
        self.connected = True
        self._board_type = lib.APIReadBoardID(self.index)

    def close(self) -> None:
        """Disconnects and gives the device index back."""
        if getattr(self, "connected", False):
            lib.APIDisconnect(self.index)
            self.connected = False
        if getattr(self, "index", None) is not None:
            _release(self.index)

    def _call(self, name: str, *args, ok=lambda r: r == 1):
        """Calls export `name` on this index; raises with the library's reason on failure."""
        if name not in FUNCTIONS:
            raise Error(name, self.index, "this library has no such function")
        result = getattr(lib, name)(self.index, *args)
        if not ok(result):
            raise fail(name, self.index)
        return result

    # ---- identity ----
    @property
    def board_type(self) -> int:
        return self._board_type

    @property
    def calibrated_step(self) -> bool:
        return self._board_type in CALIBRATED_STEP_BOARDS

    @property
    def channel_count(self) -> int:
        n = lib.bertkit_channel_count(self.index)
        if n < 0:
            raise fail("bertkit_channel_count", self.index, "not connected")
        return n

    @property
    def channels(self) -> range:
        return range(min(self.channel_count, 16))

    @property
    def board_serial(self) -> int:
        return lib.APIReadBoardSN(self.index) & 0xFFFFFFFF

    @property
    def serial_number(self) -> int:
        serial = ffi.new("uint64_t*")
        valid = ffi.new("int*")
        self._call("APIReadSerialNumber", serial, valid)
        return int(serial[0])

    @property
    def firmware(self) -> float:
        return float(lib.APIReadFirmwareRevision(self.index))

    def status_item(self, channel: int, item: int) -> float:
        value = ffi.new("double*")
        self._call("APIMonitor", channel, item, value)
        return float(value[0])

    @property
    def line_rates(self) -> np.ndarray:
        """The line rate of each channel as the library holds it, Gbit/s."""
        return np.array([lib.bertkit_line_rate(self.index, ch) for ch in range(self.channel_count)])

    def register(self, target: int, address: int, value: Optional[int] = None) -> int:
        """Reads (value None) or writes a 16-bit register of a target."""
        word = ffi.new("uint16_t*", 0 if value is None else value)
        self._call("APIAccessBoardRegister", 0 if value is None else 1, target, address, word)
        return int(word[0])

    # ---- patterns and BER ----
    def _each(self, channel: Optional[int]) -> Iterable[int]:
        return self.channels if channel is None else [channel]

    def set_pattern(self, pattern: int, channel: Optional[int] = None, polarity: int = 0,
                    enable: bool = True) -> None:
        """Sets the pattern code (the firmware's codes) and switches TX and RX on."""
        for ch in self._each(channel):
            self._call("APISetPRBSPattern", ch, pattern, 0, polarity, 0)
            if enable:
                self._call("APITXEnable", ch, 1)
                self._call("APIRXEnable", ch, 1)

    def locked(self, channel: int) -> bool:
        return lib.APIPRBSVerfication(self.index, channel) == 1

    def instant_ber(self, gate: int = 1000) -> BerResult:
        """Gated BER of every channel over gate x 25 000 bits; NaN where unlocked."""
        n = self.channel_count
        self._call("APISetBERCounter", gate)
        self._gate_set = True
        ber = ffi.new("double[]", max(n, 24))
        counts = ffi.new("int[]", max(n, 24))
        self._call("apiDoInstantBERDetailed", ber, counts)
        locked = np.array([self.locked(ch) if ch < 16 else False for ch in range(n)])
        values = np.array([ber[i] for i in range(n)], dtype=float)
        values[~locked] = np.nan
        return BerResult(ber=values, locked=locked, errors=np.array([counts[i] for i in range(n)]))

    def realtime_ber(self, seconds: float = 1.0) -> BerResult:
        """Free-running counters over `seconds`: errors, bits and BER of every channel.

        Bits come from the counters' millisecond timer and each channel's stored line rate.
        """
        n = self.channel_count
        m = max(n, 24)
        rates = self.line_rates
        self._call("APIRealTimeBEREnable", 1)
        try:
            time.sleep(seconds)
            counts = ffi.new("uint64_t[]", m)
            times = ffi.new("int[]", m)
            self._call("APIReadRealTimeBER", counts, times)
        finally:
            lib.APIRealTimeBEREnable(self.index, 0)
        errors = np.array([counts[i] for i in range(n)], dtype=np.uint64)
        ms = np.array([times[i] for i in range(n)], dtype=float)
        bits = np.zeros(n)
        bits[: len(rates)] = rates * 1e9 * ms[: len(rates)] / 1000.0
        locked = np.array([self.locked(ch) if ch < 16 else False for ch in range(n)])
        with np.errstate(divide="ignore", invalid="ignore"):
            values = np.where(bits > 0, errors / np.where(bits > 0, bits, 1), np.nan)
        values[~locked] = np.nan
        return BerResult(ber=values, locked=locked, errors=errors, bits=bits)

    # ---- line rate, transmitter, stress ----
    def set_line_rate(self, rate: float, clock_source: int = 0, ppm: float = 0.0,
                      second_rate: Optional[float] = None, pair: Optional[int] = None,
                      profiles: Optional[str] = None) -> str:
        """Sets the line rate (Gbit/s) through the export of this board's family.

        `ppm` offsets the rate on the Si5346 planner boards; `second_rate` is the rate of
        the second channel group on the paired boards (5388, 5816, 5853); `pair` limits
        the paired boards to one channel pair; `profiles` is the clock-profile directory.
        Returns the call made, e.g. "APILineRateConfiguration_5413(25.78125)".
        """
        b = self._board_type
        r2 = rate if second_rate is None else second_rate
        if profiles is not None:
            self._call("APIConfigureApplication", profiles.encode(), b"", b"", 0, 0, ok=bool)
        calls = []
        if b in PLANNER_BOARDS:
            f_hz = (rate / 82.5 if rate > 17.5 else rate / 33) * 1e9
            offset = int(round(f_hz * ppm / 1e6))
            if b == 5413 and offset == 0:
                calls.append(("APILineRateConfiguration_5413", rate))
            else:
                calls.append(("APILineRateConfigurationPPM", rate, offset))
        elif b == 5891:
            calls.append(("APILineRateConfiguration_5891", rate))
        elif b == 5388:
            calls.append(("APILineRateConfiguration_5388", rate, r2))
        elif b in (5126, 5925):
            calls.append(("APILineRateConfiguration_04", rate, 0, 0, 0, 0, clock_source, 0, 0, 0))
        elif b == 5519:
            calls.append(("APILineRateConfiguration_Sundrae", rate, 0, 0, 0, 0, clock_source, 1, 0, 0, 0))
        elif b == 5306:
            calls.append(("APILineRateConfiguration61EVB", rate, clock_source))
        elif b == 5968:
            calls.append(("APILineRateConfigurationBert8W", rate, clock_source))
        elif b in (5816, 5853):
            for p in (0, 1):
                if pair is not None and p != pair:
                    continue
                if b == 5816:
                    calls.append(("APILineRateConfigurationBert61M", p, rate, r2, clock_source,
                                  _divider_61m(rate), _divider_61m(r2)))
                else:
                    calls.append(("APILineRateConfigurationBert61Mrv2", p, rate, r2, clock_source, 0))
        else:
            calls.append(("APILineRateConfiguration", rate, clock_source))
        for name, *args in calls:
            self._call(name, *args)
        return "; ".join(f"{name}({', '.join(str(a) for a in args)})" for name, *args in calls)

    def set_clock_directory(self, clock_dir: str, bathtub_dir: str = "", eye_dir: str = "",
                            save_bathtub: bool = False, save_eye: bool = False) -> None:
        """Where the clock profiles are read and result files written."""
        self._call("APIConfigureApplication", clock_dir.encode(), bathtub_dir.encode(),
                   eye_dir.encode(), int(save_bathtub), int(save_eye), ok=bool)

    def set_level(self, channel: int, level: float) -> None:
        """Output level of a channel's transmitter (mV, through the board's calibration)."""
        self._call("APIOutputLevel", channel, float(level))

    def set_emphasis(self, channel: int, pre: Optional[int] = None, post: Optional[int] = None,
                     main_tap: Optional[int] = None) -> None:
        if main_tap is not None:
            self._call("APIMainTap", channel, main_tap)
        if pre is not None:
            self._call("APIPreEmphasis", channel, pre)
        if post is not None:
            self._call("APIPostEmphasis", channel, post)

    def set_stress(self, channel: int, sj_amplitude: Optional[float] = None,
                   sj_mhz: Optional[float] = None, rj_amplitude: Optional[float] = None,
                   enable: bool = True) -> None:
        """Sinusoidal (PM) and random jitter injection, in the instrument's units; enable=False
        switches both off."""
        if sj_mhz is not None:
            self._call("APISetPMFrequency", channel, float(sj_mhz))
        if sj_amplitude is not None:
            self._call("APIPMSJAmplitude", channel, float(sj_amplitude))
        if rj_amplitude is not None:
            self._call("APIPMRJAmplitude", channel, float(rj_amplitude))
        if sj_amplitude is not None or not enable:
            self._call("APIPMEnable", channel, int(enable))
        if rj_amplitude is not None or not enable:
            self._call("APIPMRJEnable", channel, int(enable))

    # ---- eye ----
    def eye(self, channel: int, threshold: float = 1e-3) -> Eye:
        """One eye scan of a channel, with its opening at `threshold` and the fast diamond."""
        cols = 64 if self.calibrated_step else 128
        size = 256 * 128
        x = ffi.new("double[]", size)
        y = ffi.new("double[]", size)
        z = ffi.new("double[]", size)
        self._call("APIGetEye", channel, x, y, z)
        n = 256 * cols
        shape = (256, cols)
        as_array = lambda a: np.frombuffer(ffi.buffer(a, n * 8), dtype=np.float64).copy().reshape(shape)
        eye = Eye(channel=channel, time_ps=as_array(x), voltage_mv=as_array(y), ratio=as_array(z))
        out = [ffi.new("double*") for _ in range(4)]
        if lib.APIGetEyeMeasurements(self.index, channel, threshold, *out) == 1:
            eye.measurements = EyeMeasurements(threshold, *(float(o[0]) for o in out))
        w, h = ffi.new("double*"), ffi.new("double*")
        if lib.APIFastDiamond(self.index, channel, w, h) == 1:
            eye.fast_diamond = (float(w[0]), float(h[0]))
        return eye

    # ---- bathtubs and jitter ----
    def bathtub(self, channel: int, vertical: bool = False, column: int = 64) -> Bathtub:
        """A horizontal bathtub (ps) or, with vertical=True, a vertical one at a phase column (mV)."""
        if vertical:
            x = ffi.new("double[]", 258)
            ber = ffi.new("double[]", 258)
            self._call("APIGetVBathTub", channel, column, x, ber)
            n = 256
        else:
            if not self.locked(channel):
                raise Error("APIGetBathTub", self.index, f"channel {channel} is not locked")
            if self.calibrated_step and not self._gate_set:
                # The calibrated-step family counts against the session's gate, 0 until
                # one is set: 40 000 x 25 000 bits per point when this session set none.
                self._call("APISetBERCounter", 40000)
                self._gate_set = True
            x = ffi.new("double[]", 129)
            ber = ffi.new("double[]", 129)
            self._call("APIGetBathTub", channel, x, ber)
            n = 64 if self.calibrated_step else 128
        return Bathtub(channel=channel, x=np.array([x[i] for i in range(n)]),
                       ber=np.array([ber[i] for i in range(n)]), vertical=vertical,
                       _instrument=self)

    def _fit(self, tub: Bathtub) -> BathtubFit:
        x = ffi.new("double[]", 1024)
        ber = ffi.new("double[]", 1024)
        for i, (a, b) in enumerate(zip(tub.x, tub.ber)):
            x[i], ber[i] = float(a), float(b)
        name = "APICalculateVerticalBathtubDualDirac" if tub.vertical else "APICalculateBathtubDualDirac"
        if getattr(lib, name)(self.index, tub.channel, x, ber) != 1:
            raise fail(name, self.index, "the bathtub has no shape the dual-Dirac model fits")
        dj, rj = ffi.new("double*"), ffi.new("double*")
        read = "APIReadVerticalRJDJ" if tub.vertical else "APIReadRJDJ"
        self._call(read, tub.channel, dj, rj)
        mx = np.array([x[i] for i in range(1024)])
        mb = np.array([ber[i] for i in range(1024)])
        keep = mb > 0
        return BathtubFit(rj=float(rj[0]), dj=float(dj[0]), model_x=mx[keep], model_ber=mb[keep],
                          _bathtub=tub)

    def _total_jitter(self, tub: Bathtub, at: float) -> float:
        out = ffi.new("double*")
        name = "APICalculateVerticalJitter" if tub.vertical else "APICalculateJitter"
        self._call(name, tub.channel, float(at), out)
        return float(out[0])

    # ---- modules ----
    def module(self, port: int = 0) -> Optional[Module]:
        """The module plugged in `port` (QSFP/QSFP-DD through the QSFP bridge, else SFP), or None."""
        present = ffi.new("unsigned char*")
        if lib.APIQSFP_MODPRS(self.index, port, present) == 1 and present[0] == 1:
            ident = self._qsfp_byte(port, 0)
            if ident in (0x0C, 0x0D, 0x11, 0x18, 0x19):
                cmis = ident in (0x18, 0x19)
                page = self._qsfp_byte(port, 127)
                self._call("APIQSFP_SetRegister", port, 127, 0)
                text = lambda a, b: bytes(self._qsfp_byte(port, i) for i in range(a, b + 1))
                try:
                    if cmis:
                        fields = text(129, 144), text(148, 163), text(166, 181)
                    else:
                        fields = text(148, 163), text(168, 183), text(196, 211)
                finally:  # the page selection as the module had it
                    lib.APIQSFP_SetRegister(self.index, port, 127, page)
                return Module(port, "QSFP-DD" if cmis else "QSFP", ident,
                              *(f.decode("ascii", "replace").strip() for f in fields))
        if lib.APISFP_Module_Present(self.index, port):
            word = ffi.new("uint16_t*")

            def sfp(a: int) -> int:
                self._call("APISFP_Get_Register", port, a, 0xA0, word)
                return word[0] & 0xFF

            ident = sfp(0)
            if ident == 0x03:
                text = lambda a, b: bytes(sfp(i) for i in range(a, b + 1)).decode("ascii", "replace").strip()
                return Module(port, "SFP", ident, text(20, 35), text(40, 55), text(68, 83))
        return None

    def _qsfp_byte(self, port: int, address: int) -> int:
        word = ffi.new("uint16_t*")
        self._call("APIQSFP_GetRegister", port, address, word)
        return word[0] & 0xFF
