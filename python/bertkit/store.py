"""The measurement record read from Python: the runs `bertkit ... --store` kept.

    import bertkit.store
    with bertkit.store.open("bench.db") as record:          # or "postgresql://floor-db/bertkit"
        for run in record.runs(since="2026-12-24", command="ber"):
            print(run.id, run.instrument["address"], run.status)
        run = record.run("last")
        ber = run.ber                 # numpy structured array: channel, elapsed_s, errors, bits, ...
        eye = run.eyes[0]             # .x_ps, .y_mv, .error_ratio: numpy arrays (rows x columns)
        frame = run.ber_frame()       # a pandas DataFrame, where pandas is installed

SQLite files are read with Python's own sqlite3; PostgreSQL with psycopg2 (Debian
python3-psycopg2) or psycopg 3, the password from PGPASSWORD or ~/.pgpass as for libpq.
Arrays are stored as little-endian IEEE 754 doubles and come back bit for bit.
"""
import json
import sqlite3
from urllib.parse import quote
from dataclasses import dataclass, field

import numpy as np

__all__ = ["open", "Record", "Run", "EyeScan", "Bathtub", "BathtubFit", "Pam4", "Jtol", "SCHEMA_VERSION"]

SCHEMA_VERSION = 3  # the newest schema this module reads

_BER_DTYPE = np.dtype([("channel", "i4"), ("elapsed_s", "f8"), ("locked", "?"), ("errors", "u8"),
                       ("bits", "f8"), ("interval_errors", "u8"), ("interval_bits", "f8"),
                       ("ber", "f8"), ("gate", "f8")])


def _doubles(blob):
    return np.frombuffer(bytes(blob or b""), dtype="<f8").copy()


def _real(v):
    return float("nan") if v is None else float(v)


def _pandas():
    try:
        import pandas
    except ImportError as e:  # pragma: no cover - depends on the machine
        raise ImportError("DataFrames need pandas (Debian python3-pandas); the numpy arrays need nothing") from e
    return pandas


@dataclass
class EyeScan:
    channel: int
    parallel: bool
    columns: int
    rows: int
    threshold: float
    opening: dict          # left_ps, right_ps, bottom_mv, top_mv, width_ps, height_mv; None when closed
    fast_diamond: dict     # width_ps, height_mv; None when there was none
    sampling_offset: float
    x_ps: np.ndarray       # rows x columns, the library's layout (not-a-number where no point)
    y_mv: np.ndarray
    error_ratio: np.ndarray
    mask: dict = None      # numbers (13), violations, pass


@dataclass
class BathtubFit:
    method: str            # "dual-dirac" or "q-scale"
    rj: float
    dj: float
    rho: float
    tj_1e12: float
    tj_at_target: float
    opening_at_target: float
    confidence: dict
    note: str
    model_left: np.ndarray   # n x 2: x, BER
    model_right: np.ndarray


@dataclass
class Bathtub:
    channel: int
    kind: str              # horizontal, full-sweep, vertical
    unit: str              # ps or mV
    target_ber: float
    gate: int
    column: int
    x: np.ndarray          # the points as acquired
    ber: np.ndarray
    fits: list = field(default_factory=list)

    def fit(self, method="dual-dirac"):
        """The stored fit of that method, or None."""
        return next((f for f in self.fits if f.method == method), None)


@dataclass
class Pam4:
    channel: int
    snr_db: float
    levels: np.ndarray
    counts: np.ndarray
    peaks: np.ndarray


@dataclass
class Jtol:
    channel: int
    target_ber: float
    confidence: float
    mask: str
    passed: object         # True, False or None (no mask)
    frequency_hz: np.ndarray
    amplitude_ui: np.ndarray  # not-a-number where nothing held
    mask_ui: np.ndarray


class Run:
    """One session of one command, with everything it stored (read when first asked)."""

    def __init__(self, record, row):
        self._record = record
        (self.id, self.command, arguments, self.host, self.station, self.dut, self.bertkit_version,
         self.library_revision, self.started_at, self.stopped_at, self.status, self.exit_code,
         instrument_id, address, board_type, board_name, channels, board_serial, serial, serial_valid,
         firmware, revisions) = row
        self.arguments = json.loads(arguments or "[]")
        self.instrument = None if instrument_id is None else {
            "address": address, "board_type": board_type, "board_name": board_name, "channels": channels,
            "board_serial": board_serial, "serial_number": int(serial, 16), "serial_number_valid": bool(serial_valid),
            "firmware_revision": firmware, "revisions": json.loads(revisions or "{}")}
        self._cache = {}

    def __repr__(self):
        return f"<bertkit.store.Run {self.id} {self.command} {self.status} {self.started_at}>"

    def _q(self, sql, params=()):
        return self._record._query(sql, params)

    def _once(self, name, make):
        if name not in self._cache:
            self._cache[name] = make()
        return self._cache[name]

    @property
    def settings(self):
        """[{channel (None: the board), name, value, source}] as the run started."""
        def make():
            rows = self._q("SELECT channel, name, value, text_value, source FROM settings WHERE session_id = ? "
                           "ORDER BY COALESCE(channel, -1), name", (self.id,))
            return [{"channel": c, "name": n, "value": t if t is not None else _real(v), "source": s}
                    for c, n, v, t, s in rows]
        return self._once("settings", make)

    @property
    def ber(self):
        """Every BER sample: a numpy structured array (gate not-a-number for real-time readings)."""
        def make():
            rows = self._q("SELECT channel, elapsed_s, locked, errors, bits, interval_errors, interval_bits, ber, gate "
                           "FROM ber_samples WHERE session_id = ? ORDER BY id", (self.id,))
            a = np.zeros(len(rows), dtype=_BER_DTYPE)
            for i, r in enumerate(rows):
                a[i] = (r[0], r[1], bool(r[2]), r[3], r[4], r[5], r[6], _real(r[7]), _real(r[8]))
            return a
        return self._once("ber", make)

    @property
    def ber_times(self):
        """The wall-clock time (ISO 8601 UTC) of each BER sample, in the order of `ber`."""
        return self._once("ber_times", lambda: [r[0] for r in self._q(
            "SELECT taken_at FROM ber_samples WHERE session_id = ? ORDER BY id", (self.id,))])

    @property
    def lock_events(self):
        return self._once("lock_events", lambda: [
            {"channel": c, "taken_at": t, "elapsed_s": e, "event": ev} for c, t, e, ev in self._q(
                "SELECT channel, taken_at, elapsed_s, event FROM lock_events WHERE session_id = ? ORDER BY id",
                (self.id,))])

    @property
    def eyes(self):
        def make():
            out = []
            for r in self._q("SELECT e.id, channel, parallel, grid_columns, grid_rows, threshold, opening_left_ps, "
                             "opening_right_ps, opening_bottom_mv, opening_top_mv, diamond_width_ps, "
                             "diamond_height_mv, sampling_offset_codes, x_ps, y_mv, error_ratio, m.mask, "
                             "m.violations, m.pass, m.id FROM eye_scans e LEFT JOIN mask_verdicts m "
                             "ON m.eye_scan_id = e.id WHERE session_id = ? ORDER BY e.id", (self.id,)):
                rows, columns = r[4], r[3]
                shape = (rows, columns) if rows * columns == len(_doubles(r[15])) else (-1,)
                opening = None if r[6] is None else {
                    "left_ps": r[6], "right_ps": r[7], "bottom_mv": r[8], "top_mv": r[9],
                    "width_ps": r[7] - r[6], "height_mv": r[9] - r[8]}
                diamond = None if r[10] is None else {"width_ps": r[10], "height_mv": r[11]}
                mask = None if r[19] is None else {"numbers": json.loads(r[16]), "violations": r[17],
                                                   "pass": None if r[18] is None else bool(r[18])}
                out.append(EyeScan(r[1], bool(r[2]), columns, rows, r[5], opening, diamond, _real(r[12]),
                                   _doubles(r[13]).reshape(shape), _doubles(r[14]).reshape(shape),
                                   _doubles(r[15]).reshape(shape), mask))
            return out
        return self._once("eyes", make)

    @property
    def bathtubs(self):
        def curve(blob):
            v = _doubles(blob)
            n = len(v) // 2
            return np.column_stack([v[:n], v[n:2 * n]])

        def make():
            out = []
            for r in self._q("SELECT id, channel, kind, unit, target_ber, gate, phase_column, x, ber FROM bathtubs "
                             "WHERE session_id = ? ORDER BY id", (self.id,)):
                fits = [BathtubFit(f[0], _real(f[1]), _real(f[2]), _real(f[3]), _real(f[4]), _real(f[5]), _real(f[6]),
                                   json.loads(f[7]) if f[7] else None, f[8] or "", curve(f[9]), curve(f[10]))
                        for f in self._q("SELECT method, rj, dj, rho, tj_1e12, tj_at_target, opening_at_target, "
                                         "confidence, note, model_left, model_right FROM bathtub_fits "
                                         "WHERE bathtub_id = ? ORDER BY id", (r[0],))]
                out.append(Bathtub(r[1], r[2], r[3], r[4], r[5], r[6], _doubles(r[7]), _doubles(r[8]), fits))
            return out
        return self._once("bathtubs", make)

    @property
    def pam4(self):
        return self._once("pam4", lambda: [
            Pam4(c, _real(s), _doubles(l), _doubles(n), _doubles(p)) for c, s, l, n, p in self._q(
                "SELECT channel, snr_db, levels, counts, peaks FROM pam4_histograms WHERE session_id = ? ORDER BY id",
                (self.id,))])

    @property
    def modules(self):
        return self._once("modules", lambda: [
            {"port": p, "type": t, "identifier": i, "vendor": v, "part_number": pn, "serial_number": sn,
             "decoded": json.loads(d)} for p, t, i, v, pn, sn, d in self._q(
                "SELECT port, type, identifier, vendor, part_number, serial_number, decoded FROM modules "
                "WHERE session_id = ? ORDER BY id", (self.id,))])

    @property
    def jtol(self):
        def make():
            out = []
            for cid, ch, ber, conf, mask, passed in self._q(
                    "SELECT id, channel, target_ber, confidence, mask_name, pass FROM jtol_curves "
                    "WHERE session_id = ? ORDER BY id", (self.id,)):
                pts = self._q("SELECT frequency_hz, amplitude_ui, mask_ui FROM jtol_points WHERE curve_id = ? "
                              "ORDER BY frequency_hz", (cid,))
                col = lambda k: np.array([_real(p[k]) for p in pts], dtype="f8")  # noqa: E731
                out.append(Jtol(ch, ber, _real(conf), mask, None if passed is None else bool(passed),
                                col(0), col(1), col(2)))
            return out
        return self._once("jtol", make)

    @property
    def verdicts(self):
        return self._once("verdicts", lambda: [
            {"channel": c, "quantity": q, "limit": _real(l), "measured": _real(m), "bound": _real(b),
             "confidence": _real(cf), "bits": _real(bi), "errors": e, "unit": u, "pass": bool(p), "note": n}
            for c, q, l, m, b, cf, bi, e, u, p, n in self._q(
                "SELECT channel, quantity, limit_value, measured, bound, confidence, bits, errors, unit, pass, note "
                "FROM verdicts WHERE session_id = ? ORDER BY id", (self.id,))])

    def ber_frame(self):
        """The BER samples as a pandas DataFrame with a UTC `taken_at` column (needs pandas)."""
        pd = _pandas()
        frame = pd.DataFrame(self.ber)
        frame.insert(1, "taken_at", pd.to_datetime(self.ber_times, utc=True))
        return frame

    def eye_frame(self, index=0):
        """One eye's points as a DataFrame: x_ps, y_mv, error_ratio (needs pandas)."""
        pd = _pandas()
        e = self.eyes[index]
        frame = pd.DataFrame({"x_ps": e.x_ps.ravel(), "y_mv": e.y_mv.ravel(), "error_ratio": e.error_ratio.ravel()})
        return frame[np.isfinite(frame["x_ps"])]


_SESSION = ("SELECT s.id, s.command, s.arguments, s.host, s.station, s.dut, s.bertkit_version, s.library_revision, "
            "s.started_at, s.stopped_at, s.status, s.exit_code, i.id, i.address, i.board_type, i.board_name, "
            "i.channels, i.board_serial, i.serial_number, i.serial_valid, i.firmware_revision, i.revisions "
            "FROM sessions s LEFT JOIN instruments i ON i.id = s.instrument_id")


class Record:
    """An open store (read only: the measurement commands write it)."""

    def __init__(self, connection, placeholder, where):
        self._c = connection
        self._p = placeholder
        self.where = where
        version = self._query("SELECT MAX(version) FROM schema_version")[0][0]
        if version is None or version > SCHEMA_VERSION:
            self.close()
            raise ValueError(f"{where} has schema version {version}; this bertkit reads 1 to {SCHEMA_VERSION}")
        self.version = version

    def _query(self, sql, params=()):
        cur = self._c.cursor()
        cur.execute(sql.replace("?", self._p), tuple(params))
        rows = cur.fetchall()
        cur.close()
        return rows

    def runs(self, since=None, instrument=None, command=None, limit=None):
        """The runs, oldest first: started at or after `since` (ISO 8601 UTC text), on an
        instrument (address with or without :6653, or serial number), of a command."""
        sql, params = _SESSION + " WHERE 1 = 1", []
        if since:
            sql += " AND s.started_at >= ?"
            params.append(str(since))
        if instrument:
            sql += " AND (i.address = ? OR i.address LIKE ? OR i.serial_number = ? OR CAST(i.board_serial AS TEXT) = ?)"
            params += [instrument, instrument + ":%", instrument, instrument]
        if command:
            sql += " AND s.command = ?"
            params.append(command)
        runs = [Run(self, r) for r in self._query(sql + " ORDER BY s.id", params)]
        return runs[-limit:] if limit else runs

    def run(self, number):
        """One run by its number, or "last"."""
        if number == "last":
            rows = self._query(_SESSION + " ORDER BY s.id DESC LIMIT 1")
        else:
            rows = self._query(_SESSION + " WHERE s.id = ?", (int(number),))
        if not rows:
            raise KeyError(f"{self.where} holds no run {number}")
        return Run(self, rows[0])

    def runs_frame(self, **filters):
        """runs() as a DataFrame, one row per run (needs pandas)."""
        pd = _pandas()
        return pd.DataFrame([{"run": r.id, "command": r.command, "started_at": r.started_at, "status": r.status,
                              "exit_code": r.exit_code, "station": r.station, "dut": r.dut,
                              "instrument": r.instrument["address"] if r.instrument else None}
                             for r in self.runs(**filters)])

    def close(self):
        self._c.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def open(url):  # noqa: A001 - the module's verb, as in bertkit.store.open
    """Opens a store: an SQLite file name ("sqlite:" prefix optional) or a postgresql:// URI."""
    url = str(url)
    if url.startswith(("postgresql://", "postgres://")):
        try:
            import psycopg2 as driver
        except ImportError:
            try:
                import psycopg as driver
            except ImportError as e:
                raise ImportError("reading a PostgreSQL store needs psycopg2 (Debian python3-psycopg2) "
                                  "or psycopg 3") from e
        connection = driver.connect(url)
        connection.autocommit = True
        return Record(connection, "%s", url.split("@")[-1].split("?")[0])
    path = url[7:] if url.startswith("sqlite:") else url
    # Read only, and never created: a mistyped name is an error, not an empty record.
    connection = sqlite3.connect(f"file:{quote(path)}?mode=ro", uri=True)
    return Record(connection, "?", path)
