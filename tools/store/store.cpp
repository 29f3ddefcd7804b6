/*
 * Turns measurement records into database rows and back through the Db interface, with one SQL
 * text for SQLite and PostgreSQL. Opening picks the backend from the URL and migrates the schema
 * before a Store exists. A recording starts with begin_session(), whose id ties the later rows to
 * their run, and end_session() stamps the stop time and status. Missing numbers are NaN in memory
 * and NULL in the database, and arrays travel as blobs of raw doubles. For reading, history()
 * lists runs with counts of what they hold, and load() gathers one run in full.
 */
#include "store/store.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

namespace bkcli::store {

// ---- values ---------------------------------------------------------------------------

bool is_null(const Value& v) { return std::holds_alternative<std::nullptr_t>(v); }
// Numbers held as text or double convert too: "42" gives 42 and 2.9 gives 2. NULL and blobs give
// 0, so a reader for whom NULL means something else has to ask is_null() first.
int64_t as_int(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10);
  return 0;
}
// NULL comes back as NaN, which undoes real(). A blob gives NaN as well.
double as_double(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
  return std::nan("");
}
std::string as_text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  return "";
}
Blob as_blob(const Value& v) {
  if (const auto* b = std::get_if<Blob>(&v)) return *b;
  return {};
}
// NaN becomes NULL; infinities pass through unchanged.
Value real(double v) { return std::isnan(v) ? Value(nullptr) : Value(v); }
// The flag itself has no column: load() finds it again by testing the stored value for NULL, so a
// value marked valid should not be NaN.
Value optional_real(bool valid, double v) { return valid ? real(v) : Value(nullptr); }

// Eight bytes a value with no count or header: two values make 16 bytes. data() of an empty vector
// may be null, which memcpy must not be given.
Blob pack(const std::vector<double>& values) {
  Blob out(values.size() * sizeof(double));
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());  // x86-64, arm64: little-endian
  return out;
}
// The length gives the count; bytes beyond the last whole value are dropped, so 20 bytes give two
// doubles.
std::vector<double> unpack(const Blob& bytes) {
  std::vector<double> out(bytes.size() / sizeof(double));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(double));
  return out;
}

// The statement must come without a RETURNING clause and name a table with an id column; settings
// and jtol_points have none, so their rows go through query().
int64_t Db::insert(const std::string& sql, const std::vector<Value>& params) {
  const auto rows = query(sql + " RETURNING id", params);
  if (rows.empty() || rows[0].empty()) throw StoreError("the store gave no id for a new record");
  return as_int(rows[0][0]);
}

namespace {

Value opt_int(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(nullptr); }
// Keeps three states: 1, 0, and NULL for no decision, which read_bool() turns back into nullopt
// instead of false.
Value opt_bool(const std::optional<bool>& v) { return v ? Value(int64_t{*v ? 1 : 0}) : Value(nullptr); }
std::optional<bool> read_bool(const Value& v) {
  if (is_null(v)) return std::nullopt;
  return as_int(v) != 0;
}

Blob pack_points(const std::vector<Point>& points, bool ys) {
  std::vector<double> v;
  v.reserve(points.size());
  for (const auto& p : points) v.push_back(ys ? p.y : p.x);
  return pack(v);
}
// x values then y values, one blob.
Blob pack_curve(const std::vector<Point>& points) {
  Blob x = pack_points(points, false), y = pack_points(points, true);
  x.insert(x.end(), y.begin(), y.end());
  return x;
}
// The y values start in the middle of the array: four values give n = 2 and the points {v[0],
// v[2]} and {v[1], v[3]}. An odd last value is ignored.
std::vector<Point> unpack_curve(const Blob& b) {
  const auto v = unpack(b);
  const std::size_t n = v.size() / 2;
  std::vector<Point> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = {v[i], v[n + i]};
  return out;
}

// Kept as text because the upper half of uint64_t does not fit a signed 64-bit column. The fixed
// 16 digits let equality work on the text: 255 is 0x00000000000000ff, and session_from() parses it
// back.
std::string hex64(uint64_t v) {
  char t[24];
  std::snprintf(t, sizeof t, "0x%016llx", static_cast<unsigned long long>(v));
  return t;
}

std::string strip_sqlite_prefix(const std::string& url) {
  return url.rfind("sqlite:", 0) == 0 ? url.substr(7) : url;
}

// Text that is neither empty nor a PostgreSQL URL is taken as an SQLite file path.
std::unique_ptr<Db> connect(const std::string& url) {
  if (url.empty()) throw StoreError("no store given (--store or BERTKIT_STORE)");
  if (is_postgresql_url(url)) return open_postgresql(url);
  return open_sqlite(strip_sqlite_prefix(url));
}

}  // namespace

// Fixed-width UTC text, so comparing strings compares times; the `since` filter in history()
// relies on that.
std::string now_utc() {
  using namespace std::chrono;
  const auto t = system_clock::now();
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
  const std::time_t secs = system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  // Zero padding keeps the text in time order: 7 ms is .007, which sorts before .070.
  std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms));
  return out;
}

bool is_postgresql_url(const std::string& url) {
  return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

// ---- opening --------------------------------------------------------------------------

std::unique_ptr<Store> Store::open(const std::string& url) { return open_at_version(url, kSchemaVersion); }

// Runs the migrations before the Store exists, so its methods find their tables. A version below
// the newest stops the migration early, and a write that names later columns, such as add_eye(),
// then fails on a store still at that version.
std::unique_ptr<Store> Store::open_at_version(const std::string& url, int version) {
  auto db = connect(url);
  try {
    migrate(*db, version);
  } catch (const StoreError& e) {
    const std::string what = e.what();
    // migrate() names the store in its own errors, and those go on unchanged; the rest, such as a
    // failed lock or query, get the name added.
    if (what.find(db->where()) != std::string::npos) throw;
    throw StoreError("cannot use the store " + db->where() + ": " + what);
  }
  return std::unique_ptr<Store>(new Store(std::move(db)));
}

int Store::version() const { return schema_version(*db_); }

// ---- writing --------------------------------------------------------------------------

int64_t Store::instrument_id(const Instrument& i) {
  // These six fields decide whether an instrument is already known. New firmware or revisions give
  // a new row, so earlier sessions keep the instrument as it was when they ran. The name, channel
  // count and serial_valid are not compared; a found row keeps its first ones.
  const std::vector<Value> key = {i.address, static_cast<int64_t>(i.board_type),
                                  static_cast<int64_t>(i.board_serial), hex64(i.serial_number),
                                  real(i.firmware_revision), i.revisions};
  const auto found = db_->query(
      "SELECT id FROM instruments WHERE address = ? AND board_type = ? AND board_serial = ? AND "
      "serial_number = ? AND firmware_revision = ? AND revisions = ? ORDER BY id LIMIT 1",
      key);
  if (!found.empty()) return as_int(found[0][0]);
  return db_->insert(
      "INSERT INTO instruments (address, board_type, board_name, channels, board_serial, "
      "serial_number, serial_valid, firmware_revision, revisions) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {i.address, static_cast<int64_t>(i.board_type), i.board_name, static_cast<int64_t>(i.channels),
       static_cast<int64_t>(i.board_serial), hex64(i.serial_number), int64_t{i.serial_valid ? 1 : 0},
       real(i.firmware_revision), i.revisions});
}

// Opens no transaction of its own: begin_session() and add_settings() hold one around it. A
// negative channel, for a setting tied to no single channel, is stored as NULL, and load() returns
// it as -1.
void Store::insert_settings(int64_t session, const std::vector<Setting>& settings) {
  for (const auto& s : settings)
    db_->query("INSERT INTO settings (session_id, channel, name, value, text_value, source) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               {session, s.channel < 0 ? Value(nullptr) : Value(int64_t{s.channel}), s.name,
                real(s.value), s.text.empty() ? Value(nullptr) : Value(s.text), s.source});
}

// Must come first, as the returned id is what a run's later rows are stored under. Instrument,
// session and settings commit together, so a reader does not find a session without its settings.
int64_t Store::begin_session(const Session& s) {
  Transaction t(*db_);
  // The order follows the column list of the INSERT below. The status stays "running" until
  // end_session(), so a run cut short can be recognised by it.
  std::vector<Value> values = {s.command, s.arguments, s.host, s.station, s.dut, s.bertkit_version,
                               real(s.library_revision), nullptr,
                               s.started_at.empty() ? now_utc() : s.started_at, std::string("running")};
  // Index 7 is the place of instrument_id in that list and moves with it; without an instrument
  // the NULL stays.
  if (s.instrument) values[7] = instrument_id(*s.instrument);
  const int64_t id = db_->insert(
      "INSERT INTO sessions (command, arguments, host, station, dut, bertkit_version, "
      "library_revision, instrument_id, started_at, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      values);
  insert_settings(id, s.settings);
  t.commit();
  return id;
}

// An id with no session changes nothing and raises no error. Calling it again replaces the earlier
// stop time, status and exit code.
void Store::end_session(int64_t session, const std::string& status, std::optional<int> exit_code) {
  Transaction t(*db_);
  db_->query("UPDATE sessions SET stopped_at = ?, status = ?, exit_code = ? WHERE id = ?",
             {now_utc(), status, exit_code ? Value(int64_t{*exit_code}) : Value(nullptr), session});
  t.commit();
}

void Store::add_settings(int64_t session, const std::vector<Setting>& settings) {
  Transaction t(*db_);
  insert_settings(session, settings);
  t.commit();
}

void Store::add_module(int64_t session, const ModuleRecord& m) {
  Transaction t(*db_);
  db_->query("INSERT INTO modules (session_id, port, type, identifier, vendor, part_number, "
             "serial_number, decoded) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             {session, int64_t{m.port}, m.type, int64_t{m.identifier}, m.vendor, m.part_number,
              m.serial_number, m.decoded});
  t.commit();
}

// The samples and lock events of one reading commit together, so a reader of the store sees the
// whole reading or none of it.
void Store::add_ber_reading(int64_t session, const std::vector<BerSample>& reading,
                            const std::vector<LockEvent>& events) {
  Transaction t(*db_);
  // The unsigned counters are cast to int64_t for the signed column and load() casts them back, so
  // the bits survive even from 2^63 up, though SQL would see such counts as negative.
  for (const auto& b : reading)
    db_->query("INSERT INTO ber_samples (session_id, channel, taken_at, elapsed_s, locked, errors, "
               "bits, interval_errors, interval_bits, ber, gate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {session, int64_t{b.channel}, b.taken_at, b.elapsed_s, int64_t{b.locked ? 1 : 0},
                static_cast<int64_t>(b.errors), b.bits, static_cast<int64_t>(b.interval_errors),
                b.interval_bits, real(b.ber), opt_int(b.gate)});
  for (const auto& e : events)
    db_->query("INSERT INTO lock_events (session_id, channel, taken_at, elapsed_s, event) "
               "VALUES (?, ?, ?, ?, ?)",
               {session, int64_t{e.channel}, e.taken_at, e.elapsed_s, e.event});
  t.commit();
}

// Writes the scan and its mask verdict in one transaction and returns the scan's id. The values
// stand in the order of the column list, which ends with the four columns added in version 3.
int64_t Store::add_eye(int64_t session, const EyeRecord& e) {
  Transaction t(*db_);
  const int64_t id = db_->insert(
      "INSERT INTO eye_scans (session_id, channel, parallel, grid_columns, grid_rows, threshold, "
      "opening_left_ps, opening_right_ps, opening_bottom_mv, opening_top_mv, diamond_width_ps, "
      "diamond_height_mv, sampling_offset_codes, x_ps, y_mv, error_ratio, floor_ratio, centre_x_ps, "
      "centre_y_mv, opening_note) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {session, int64_t{e.channel}, int64_t{e.parallel ? 1 : 0}, int64_t{e.columns}, int64_t{e.rows},
       e.threshold, optional_real(e.opening_valid, e.left_ps), optional_real(e.opening_valid, e.right_ps),
       optional_real(e.opening_valid, e.bottom_mv), optional_real(e.opening_valid, e.top_mv),
       optional_real(e.diamond_valid, e.diamond_width_ps),
       optional_real(e.diamond_valid, e.diamond_height_mv), real(e.sampling_offset), pack(e.x_ps),
       pack(e.y_mv), pack(e.error_ratio), real(e.floor), real(e.centre_x_ps), real(e.centre_y_mv),
       e.opening_note});
  // Without a mask no row is written, and the LEFT JOIN in load() then finds none.
  if (e.mask) {
    std::string mask = "[";
    for (std::size_t i = 0; i < e.mask->mask.size(); ++i) {
      char n[40];
      // 17 significant digits bring a double back exactly. The separator goes before each value
      // but the first, so 0.25 and 50 give [0.25, 50].
      std::snprintf(n, sizeof n, "%s%.17g", i ? ", " : "", e.mask->mask[i]);
      mask += n;
    }
    mask += "]";
    db_->query("INSERT INTO mask_verdicts (eye_scan_id, mask, violations, pass, points_inside) "
               "VALUES (?, ?, ?, ?, ?)",
               {id, mask, e.mask->violations, opt_bool(e.mask->pass), e.mask->points_inside});
  }
  t.commit();
  return id;
}

// Leaves the transaction to its callers, add_bathtub() and add_bathtub_fit(). An empty confidence
// is stored as NULL and reads back empty.
void Store::insert_fit(int64_t bathtub, const BathtubFit& f) {
  db_->query("INSERT INTO bathtub_fits (bathtub_id, method, rj, dj, rho, tj_1e12, tj_at_target, "
             "opening_at_target, confidence, note, model_left, model_right) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {bathtub, f.method, real(f.rj), real(f.dj), real(f.rho), real(f.tj_1e12),
              real(f.tj_at_target), real(f.opening_at_target),
              f.confidence.empty() ? Value(nullptr) : Value(f.confidence), f.note,
              pack_curve(f.model_left), pack_curve(f.model_right)});
}

// The points go into two blobs of equal length, x and ber, which load() pairs again by index. The
// bathtub goes in first because its fits refer to its id.
int64_t Store::add_bathtub(int64_t session, const BathtubRecord& b) {
  Transaction t(*db_);
  const int64_t id = db_->insert(
      "INSERT INTO bathtubs (session_id, channel, kind, gate, phase_column, target_ber, unit, x, ber) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {session, int64_t{b.channel}, b.kind, opt_int(b.gate),
       b.column ? Value(int64_t{*b.column}) : Value(nullptr), b.target_ber, b.unit,
       pack_points(b.points, false), pack_points(b.points, true)});
  for (const auto& f : b.fits) insert_fit(id, f);
  t.commit();
  return id;
}

void Store::add_bathtub_fit(int64_t bathtub, const BathtubFit& f) {
  Transaction t(*db_);
  insert_fit(bathtub, f);
  t.commit();
}

void Store::add_pam4(int64_t session, const Pam4Record& p) {
  Transaction t(*db_);
  db_->query("INSERT INTO pam4_histograms (session_id, channel, snr_db, levels, counts, peaks) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             {session, int64_t{p.channel}, real(p.snr_db), pack(p.levels), pack(p.counts), pack(p.peaks)});
  t.commit();
}

// The curve is inserted first, since its points carry its id; one commit keeps a curve from
// showing without them.
void Store::add_jtol(int64_t session, const JtolRecord& j) {
  Transaction t(*db_);
  const int64_t id = db_->insert(
      "INSERT INTO jtol_curves (session_id, channel, target_ber, confidence, mask_name, pass) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {session, int64_t{j.channel}, j.target_ber, real(j.confidence), j.mask_name, opt_bool(j.pass)});
  for (const auto& p : j.points)
    db_->query("INSERT INTO jtol_points (curve_id, frequency_hz, amplitude_ui, mask_ui, pass) "
               "VALUES (?, ?, ?, ?, ?)",
               {id, p.frequency_hz, real(p.amplitude_ui), real(p.mask_ui), opt_bool(p.pass)});
  t.commit();
}

// Unlike the mask and curve verdicts, pass is a plain yes or no here, and its column does not take
// NULL. A negative channel is stored as NULL.
void Store::add_verdict(int64_t session, const Verdict& v) {
  Transaction t(*db_);
  db_->query("INSERT INTO verdicts (session_id, channel, quantity, limit_value, measured, bound, "
             "confidence, bits, errors, unit, pass, note) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {session, v.channel < 0 ? Value(nullptr) : Value(int64_t{v.channel}), v.quantity,
              real(v.limit), real(v.measured), real(v.bound), real(v.confidence), real(v.bits),
              v.errors, v.unit, int64_t{v.pass ? 1 : 0}, v.note});
  t.commit();
}

// ---- reading --------------------------------------------------------------------------

namespace {

// session_from() reads these by position, 0 to 21, and history() puts its counts behind them from
// 22, so a column added or moved here shifts both. The query has to name sessions s and
// instruments i.
constexpr const char* kSessionColumns =
    "s.id, s.command, s.arguments, s.host, s.station, s.dut, s.bertkit_version, s.library_revision, "
    "s.started_at, s.stopped_at, s.status, s.exit_code, i.id, i.address, i.board_type, i.board_name, "
    "i.channels, i.board_serial, i.serial_number, i.serial_valid, i.firmware_revision, i.revisions";

Session session_from(const Row& r) {
  Session s;
  s.id = as_int(r[0]);
  s.command = as_text(r[1]);
  s.arguments = as_text(r[2]);
  s.host = as_text(r[3]);
  s.station = as_text(r[4]);
  s.dut = as_text(r[5]);
  s.bertkit_version = as_text(r[6]);
  s.library_revision = as_double(r[7]);
  s.started_at = as_text(r[8]);
  s.stopped_at = as_text(r[9]);
  s.status = as_text(r[10]);
  if (!is_null(r[11])) s.exit_code = static_cast<int>(as_int(r[11]));
  // The instruments come through a LEFT JOIN, so a session recorded without one has NULL in i.id
  // and its instrument stays unset.
  if (!is_null(r[12])) {
    Instrument i;
    i.address = as_text(r[13]);
    i.board_type = static_cast<int>(as_int(r[14]));
    i.board_name = as_text(r[15]);
    i.channels = static_cast<int>(as_int(r[16]));
    i.board_serial = static_cast<uint32_t>(as_int(r[17]));
    i.serial_number = std::strtoull(as_text(r[18]).c_str(), nullptr, 16);
    i.serial_valid = as_int(r[19]) != 0;
    i.firmware_revision = as_double(r[20]);
    i.revisions = as_text(r[21]);
    s.instrument = i;
  }
  return s;
}

// A subquery per table, because joining the child tables side by side would multiply their rows: 3
// eyes and 2 bathtubs would count as 6. The names are pasted into the SQL, so they must be
// constants of the program.
std::string count_of(const char* table, const char* key = "session_id") {
  return std::string("(SELECT COUNT(*) FROM ") + table + " c WHERE c." + key + " = s.id)";
}

}  // namespace

// WHERE 1 = 1 gives the optional conditions something to follow with AND. Values are pushed in the
// same step as their ? marks, since the two are matched by order.
std::vector<RunSummary> Store::history(const HistoryFilter& f) {
  std::string sql = std::string("SELECT ") + kSessionColumns + ", " + count_of("ber_samples") + ", " +
                    count_of("eye_scans") + ", " + count_of("bathtubs") + ", " +
                    count_of("pam4_histograms") + ", " + count_of("modules") + ", " +
                    count_of("jtol_curves") + ", " + count_of("verdicts") +
                    ", (SELECT COUNT(*) FROM verdicts c WHERE c.session_id = s.id AND c.pass = 0)"
                    " FROM sessions s LEFT JOIN instruments i ON i.id = s.instrument_id WHERE 1 = 1";
  std::vector<Value> params;
  if (!f.since.empty()) {
    // Compared as text, which follows time as long as `since` is written like now_utc(); a date
    // alone sorts before the times of that day.
    sql += " AND s.started_at >= ?";
    params.push_back(f.since);
  }
  if (!f.instrument.empty()) {
    // One filter text is tried as address, address with a port, serial number in the hex64() form
    // and board serial, so it is pushed four times; bench1 also finds bench1:5000. The cast lets a
    // number be compared with text, and the brackets keep the ORs from undoing the other
    // conditions.
    sql += " AND (i.address = ? OR i.address LIKE ? OR i.serial_number = ? OR "
           "CAST(i.board_serial AS TEXT) = ?)";
    params.push_back(f.instrument);
    params.push_back(f.instrument + ":%");
    params.push_back(f.instrument);
    params.push_back(f.instrument);
  }
  if (!f.command.empty()) {
    sql += " AND s.command = ?";
    params.push_back(f.command);
  }
  sql += " ORDER BY s.id";
  // The text so far ends in ORDER BY s.id, so DESC LIMIT continues that clause. With runs 1 to 5
  // and a limit of 2, the inner query gives 5 and 4, the outer one 4 and 5. A limit of 0 or less
  // returns the full list.
  if (f.limit > 0) {
    // The newest `limit`, oldest first.
    sql = "SELECT * FROM (" + sql + " DESC LIMIT " + std::to_string(f.limit) + ") newest ORDER BY 1";
  }
  std::vector<RunSummary> out;
  for (const auto& r : db_->query(sql, params)) {
    RunSummary s;
    s.session = session_from(r);
    s.ber_samples = as_int(r[22]);
    s.eyes = as_int(r[23]);
    s.bathtubs = as_int(r[24]);
    s.pam4 = as_int(r[25]);
    s.modules = as_int(r[26]);
    s.jtol = as_int(r[27]);
    s.verdicts = as_int(r[28]);
    s.failed_verdicts = as_int(r[29]);
    out.push_back(std::move(s));
  }
  return out;
}

// Throws when the id is unknown; a table without rows for the run just leaves its list empty.
Run Store::load(int64_t id) {
  Run run;
  const auto head = db_->query(std::string("SELECT ") + kSessionColumns +
                                   " FROM sessions s LEFT JOIN instruments i ON i.id = "
                                   "s.instrument_id WHERE s.id = ?",
                               {id});
  if (head.empty()) throw StoreError("the store " + where() + " holds no run " + std::to_string(id));
  run.session = session_from(head[0]);

  // NULL channels are sorted as -1 to come first on both databases; left alone, SQLite puts NULL
  // first and PostgreSQL last.
  for (const auto& r : db_->query("SELECT channel, name, value, text_value, source FROM settings "
                                  "WHERE session_id = ? ORDER BY COALESCE(channel, -1), name",
                                  {id})) {
    Setting s;
    s.channel = is_null(r[0]) ? -1 : static_cast<int>(as_int(r[0]));
    s.name = as_text(r[1]);
    s.value = as_double(r[2]);
    s.text = as_text(r[3]);
    s.source = as_text(r[4]);
    run.session.settings.push_back(s);
  }
  for (const auto& r : db_->query("SELECT port, type, identifier, vendor, part_number, serial_number, "
                                  "decoded FROM modules WHERE session_id = ? ORDER BY id",
                                  {id}))
    run.modules.push_back({static_cast<int>(as_int(r[0])), as_text(r[1]), static_cast<int>(as_int(r[2])),
                           as_text(r[3]), as_text(r[4]), as_text(r[5]), as_text(r[6])});
  for (const auto& r : db_->query("SELECT channel, taken_at, elapsed_s, locked, errors, bits, "
                                  "interval_errors, interval_bits, ber, gate FROM ber_samples "
                                  "WHERE session_id = ? ORDER BY id",
                                  {id})) {
    BerSample b;
    b.channel = static_cast<int>(as_int(r[0]));
    b.taken_at = as_text(r[1]);
    b.elapsed_s = as_double(r[2]);
    b.locked = as_int(r[3]) != 0;
    b.errors = static_cast<uint64_t>(as_int(r[4]));
    b.bits = as_double(r[5]);
    b.interval_errors = static_cast<uint64_t>(as_int(r[6]));
    b.interval_bits = as_double(r[7]);
    b.ber = as_double(r[8]);
    if (!is_null(r[9])) b.gate = as_int(r[9]);
    run.ber.push_back(b);
  }
  for (const auto& r : db_->query("SELECT channel, taken_at, elapsed_s, event FROM lock_events "
                                  "WHERE session_id = ? ORDER BY id",
                                  {id}))
    run.lock_events.push_back({static_cast<int>(as_int(r[0])), as_text(r[1]), as_double(r[2]), as_text(r[3])});
  // The mask verdict arrives in the same row as its eye, in columns 16 to 19 and 24, which are
  // NULL when there is none. add_eye() stores at most one per scan; a second would make the eye
  // appear twice.
  for (const auto& r : db_->query(
           "SELECT e.id, channel, parallel, grid_columns, grid_rows, threshold, opening_left_ps, opening_right_ps, "
           "opening_bottom_mv, opening_top_mv, diamond_width_ps, diamond_height_mv, "
           "sampling_offset_codes, x_ps, y_mv, error_ratio, m.mask, m.violations, m.pass, m.id, "
           "floor_ratio, centre_x_ps, centre_y_mv, opening_note, m.points_inside "
           "FROM eye_scans e LEFT JOIN mask_verdicts m ON m.eye_scan_id = e.id "
           "WHERE session_id = ? ORDER BY e.id",
           {id})) {
    EyeRecord e;
    e.id = as_int(r[0]);
    e.channel = static_cast<int>(as_int(r[1]));
    e.parallel = as_int(r[2]) != 0;
    e.columns = static_cast<int>(as_int(r[3]));
    e.rows = static_cast<int>(as_int(r[4]));
    e.threshold = as_double(r[5]);
    // Validity is read from the first column of its group, which add_eye() left NULL when the
    // group was not valid.
    e.opening_valid = !is_null(r[6]);
    e.left_ps = as_double(r[6]), e.right_ps = as_double(r[7]);
    e.bottom_mv = as_double(r[8]), e.top_mv = as_double(r[9]);
    e.diamond_valid = !is_null(r[10]);
    e.diamond_width_ps = as_double(r[10]), e.diamond_height_mv = as_double(r[11]);
    e.sampling_offset = as_double(r[12]);
    e.x_ps = unpack(as_blob(r[13]));
    e.y_mv = unpack(as_blob(r[14]));
    e.error_ratio = unpack(as_blob(r[15]));
    e.floor = as_double(r[20]);
    e.centre_x_ps = as_double(r[21]);
    e.centre_y_mv = as_double(r[22]);
    e.opening_note = as_text(r[23]);
    // The verdict's id tells whether there is one, since pass can be NULL in a verdict that
    // exists.
    if (!is_null(r[19])) {
      MaskVerdict m;
      const std::string text = as_text(r[16]);
      // strtod() leaves end at p when no number starts there, and then one character is skipped.
      // For [0.25, 50] that skips the bracket, takes 0.25, skips the comma, takes 50 with the
      // blank before it and skips the last bracket.
      for (const char* p = text.c_str(); *p != '\0';) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p) {
          ++p;
          continue;
        }
        m.mask.push_back(v);
        p = end;
      }
      m.violations = as_int(r[17]);
      m.pass = read_bool(r[18]);
      // NULL in rows written before version 3 added the column, and read as 0.
      m.points_inside = as_int(r[24]);
      e.mask = m;
    }
    run.eyes.push_back(std::move(e));
  }
  for (const auto& r : db_->query("SELECT id, channel, kind, gate, phase_column, target_ber, unit, x, ber "
                                  "FROM bathtubs WHERE session_id = ? ORDER BY id",
                                  {id})) {
    BathtubRecord b;
    b.id = as_int(r[0]);
    b.channel = static_cast<int>(as_int(r[1]));
    b.kind = as_text(r[2]);
    if (!is_null(r[3])) b.gate = as_int(r[3]);
    if (!is_null(r[4])) b.column = static_cast<int>(as_int(r[4]));
    b.target_ber = as_double(r[5]);
    b.unit = as_text(r[6]);
    const auto x = unpack(as_blob(r[7])), y = unpack(as_blob(r[8]));
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) b.points.push_back({x[i], y[i]});
    // Runs while the outer loop is still walking its rows, which works because query() returns a
    // finished vector and not an open cursor.
    for (const auto& f : db_->query("SELECT method, rj, dj, rho, tj_1e12, tj_at_target, opening_at_target, "
                                    "confidence, note, model_left, model_right FROM bathtub_fits "
                                    "WHERE bathtub_id = ? ORDER BY id",
                                    {b.id})) {
      BathtubFit fit;
      fit.method = as_text(f[0]);
      fit.rj = as_double(f[1]), fit.dj = as_double(f[2]), fit.rho = as_double(f[3]);
      fit.tj_1e12 = as_double(f[4]), fit.tj_at_target = as_double(f[5]);
      fit.opening_at_target = as_double(f[6]);
      fit.confidence = as_text(f[7]);
      fit.note = as_text(f[8]);
      fit.model_left = unpack_curve(as_blob(f[9]));
      fit.model_right = unpack_curve(as_blob(f[10]));
      b.fits.push_back(std::move(fit));
    }
    run.bathtubs.push_back(std::move(b));
  }
  for (const auto& r : db_->query("SELECT channel, snr_db, levels, counts, peaks FROM pam4_histograms "
                                  "WHERE session_id = ? ORDER BY id",
                                  {id}))
    run.pam4.push_back({static_cast<int>(as_int(r[0])), as_double(r[1]), unpack(as_blob(r[2])),
                        unpack(as_blob(r[3])), unpack(as_blob(r[4]))});
  for (const auto& r : db_->query("SELECT id, channel, target_ber, confidence, mask_name, pass "
                                  "FROM jtol_curves WHERE session_id = ? ORDER BY id",
                                  {id})) {
    JtolRecord j;
    j.channel = static_cast<int>(as_int(r[1]));
    j.target_ber = as_double(r[2]);
    j.confidence = as_double(r[3]);
    j.mask_name = as_text(r[4]);
    j.pass = read_bool(r[5]);
    // jtol_points has no id to keep the order of storing, so the points come back by rising
    // frequency.
    for (const auto& p : db_->query("SELECT frequency_hz, amplitude_ui, mask_ui, pass FROM jtol_points "
                                    "WHERE curve_id = ? ORDER BY frequency_hz",
                                    {as_int(r[0])}))
      j.points.push_back({as_double(p[0]), as_double(p[1]), as_double(p[2]), read_bool(p[3])});
    run.jtol.push_back(std::move(j));
  }
  for (const auto& r : db_->query("SELECT channel, quantity, limit_value, measured, bound, confidence, "
                                  "bits, errors, unit, pass, note FROM verdicts WHERE session_id = ? "
                                  "ORDER BY id",
                                  {id})) {
    Verdict v;
    // Back to -1, the negative form that add_verdict() stores as NULL.
    v.channel = is_null(r[0]) ? -1 : static_cast<int>(as_int(r[0]));
    v.quantity = as_text(r[1]);
    v.limit = as_double(r[2]);
    v.measured = as_double(r[3]);
    v.bound = as_double(r[4]);
    v.confidence = as_double(r[5]);
    v.bits = as_double(r[6]);
    v.errors = as_int(r[7]);
    v.unit = as_text(r[8]);
    v.pass = as_int(r[9]) != 0;
    v.note = as_text(r[10]);
    run.verdicts.push_back(v);
  }
  return run;
}

}  // namespace bkcli::store
