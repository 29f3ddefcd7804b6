// The schema of the measurement record and its migrations. One text for both databases:
// {id}, {int}, {real} and {blob} become each one's types. A database records every
// migration applied to it in schema_version; each migration is one transaction.
#include <string>
#include <vector>

#include "store/store.h"

namespace bkcli::store {
namespace {

// Version 1: sessions with their instrument and settings, modules, BER samples and lock
// events, eye scans with mask verdicts, bathtubs with their fits, PAM4 histograms.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE instruments (
  id {id},
  address TEXT NOT NULL,
  board_type {int} NOT NULL,
  board_name TEXT NOT NULL,
  channels {int} NOT NULL,
  board_serial {int} NOT NULL,
  serial_number TEXT NOT NULL,
  serial_valid {int} NOT NULL,
  firmware_revision {real},
  revisions TEXT NOT NULL
);
CREATE INDEX instruments_serial ON instruments (serial_number);
CREATE TABLE sessions (
  id {id},
  command TEXT NOT NULL,
  arguments TEXT NOT NULL,
  host TEXT NOT NULL,
  station TEXT NOT NULL,
  dut TEXT NOT NULL,
  bertkit_version TEXT NOT NULL,
  library_revision {real},
  instrument_id {int} REFERENCES instruments (id),
  started_at TEXT NOT NULL,
  stopped_at TEXT,
  status TEXT NOT NULL,
  exit_code {int}
);
CREATE INDEX sessions_started ON sessions (started_at);
CREATE TABLE settings (
  session_id {int} NOT NULL REFERENCES sessions (id),
  channel {int},
  name TEXT NOT NULL,
  value {real},
  text_value TEXT,
  source TEXT NOT NULL
);
CREATE INDEX settings_session ON settings (session_id);
CREATE TABLE modules (
  id {id},
  session_id {int} NOT NULL REFERENCES sessions (id),
  port {int} NOT NULL,
  type TEXT NOT NULL,
  identifier {int} NOT NULL,
  vendor TEXT NOT NULL,
  part_number TEXT NOT NULL,
  serial_number TEXT NOT NULL,
  decoded TEXT NOT NULL
);
CREATE INDEX modules_session ON modules (session_id);
CREATE TABLE ber_samples (
  id {id},
  session_id {int} NOT NULL REFERENCES sessions (id),
  channel {int} NOT NULL,
  taken_at TEXT NOT NULL,
  elapsed_s {real} NOT NULL,
  locked {int} NOT NULL,
  errors {int} NOT NULL,
  bits {real} NOT NULL,
  interval_errors {int} NOT NULL,
  interval_bits {real} NOT NULL,
  ber {real},
  gate {int}
);
CREATE INDEX ber_samples_session ON ber_samples (session_id, channel, elapsed_s);
CREATE TABLE lock_events (
  id {id},
  session_id {int} NOT NULL REFERENCES sessions (id),
  channel {int} NOT NULL,
  taken_at TEXT NOT NULL,
  elapsed_s {real} NOT NULL,
  event TEXT NOT NULL
);
CREATE INDEX lock_events_session ON lock_events (session_id);
CREATE TABLE eye_scans (
  id {id},
  session_id {int} NOT NULL REFERENCES sessions (id),
  channel {int} NOT NULL,
  parallel {int} NOT NULL,
  grid_columns {int} NOT NULL,
  grid_rows {int} NOT NULL,
  threshold {real} NOT NULL,
  opening_left_ps {real},
  opening_right_ps {real},
  opening_bottom_mv {real},
  opening_top_mv {real},
  diamond_width_ps {real},
  diamond_height_mv {real},
  sampling_offset_codes {real},
  x_ps {blob} NOT NULL,
  y_mv {blob} NOT NULL,
  error_ratio {blob} NOT NULL
);
CREATE INDEX eye_scans_session ON eye_scans (session_id);
CREATE TABLE mask_verdicts (
  id {id},
  eye_scan_id {int} NOT NULL REFERENCES eye_scans (id),
  mask TEXT NOT NULL,
  violations {int} NOT NULL,
  pass {int}
);
CREATE TABLE bathtubs (
  id {id},
  session_id {int} NOT NULL REFERENCES sessions (id),
  channel {int} NOT NULL,
  kind TEXT NOT NULL,
  gate {int},
  phase_column {int},
  target_ber {real} NOT NULL,
  unit TEXT NOT NULL,
  x {blob} NOT NULL,
  ber {blob} NOT NULL
);
CREATE INDEX bathtubs_session ON bathtubs (session_id);
CREATE TABLE bathtub_fits (
  id {id},
  bathtub_id {int} NOT NULL REFERENCES bathtubs (id),
  method TEXT NOT NULL,
  rj {real},
  dj {real},
  rho {real},
  tj_1e12 {real},
  tj_at_target {real},
  opening_at_target {real},
  confidence TEXT,
  note TEXT,
  model_left {blob} NOT NULL,
  model_right {blob} NOT NULL
);
CREATE INDEX bathtub_fits_bathtub ON bathtub_fits (bathtub_id);
CREATE TABLE pam4_histograms (
  id {id},
  session_id {int} NOT NULL REFERENCES sessions (id),
  channel {int} NOT NULL,
  snr_db {real},
  levels {blob} NOT NULL,
  counts {blob} NOT NULL,
  peaks {blob} NOT NULL
);
CREATE INDEX pam4_session ON pam4_histograms (session_id)
)sql";

// Version 2: jitter-tolerance curves and verdicts against limits.
constexpr const char* kVersion2 = R"sql(
CREATE TABLE jtol_curves (
  id {id},
  session_id {int} NOT NULL REFERENCES sessions (id),
  channel {int} NOT NULL,
  target_ber {real} NOT NULL,
  confidence {real},
  mask_name TEXT NOT NULL,
  pass {int}
);
CREATE INDEX jtol_curves_session ON jtol_curves (session_id);
CREATE TABLE jtol_points (
  curve_id {int} NOT NULL REFERENCES jtol_curves (id),
  frequency_hz {real} NOT NULL,
  amplitude_ui {real},
  mask_ui {real},
  pass {int}
);
CREATE INDEX jtol_points_curve ON jtol_points (curve_id);
CREATE TABLE verdicts (
  id {id},
  session_id {int} NOT NULL REFERENCES sessions (id),
  channel {int},
  quantity TEXT NOT NULL,
  limit_value {real},
  measured {real},
  bound {real},
  confidence {real},
  bits {real},
  errors {int},
  unit TEXT NOT NULL,
  pass {int} NOT NULL,
  note TEXT NOT NULL
);
CREATE INDEX verdicts_session ON verdicts (session_id)
)sql";

// Version 3: what an eye's picture is drawn around (its centre), the scan's floor, why
// there is no opening, and how many points of the mask's polygon were measured.
constexpr const char* kVersion3 = R"sql(
ALTER TABLE eye_scans ADD COLUMN floor_ratio {real};
ALTER TABLE eye_scans ADD COLUMN centre_x_ps {real};
ALTER TABLE eye_scans ADD COLUMN centre_y_mv {real};
ALTER TABLE eye_scans ADD COLUMN opening_note TEXT;
ALTER TABLE mask_verdicts ADD COLUMN points_inside {int}
)sql";

// Position is the version: entry i takes a database from version i to i + 1, and the size of the
// list is the newest version known here. A new step goes at the end. Changing an entry has no
// effect on a database already past it, since migrate() starts from the recorded version.
const std::vector<const char*>& migrations() {
  static const std::vector<const char*> all = {kVersion1, kVersion2, kVersion3};
  return all;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: it would match at every position and the text would
// grow without end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Plain text replacement, so the placeholders must not turn up in the schema with another meaning.
// `channel {int} NOT NULL` becomes `channel BIGINT NOT NULL` on PostgreSQL and `channel INTEGER
// NOT NULL` on SQLite.
std::string dialect(const std::string& sql, Db::Kind kind) {
  const bool pg = kind == Db::Kind::Postgresql;
  // The inserts leave the id out, so both forms must number rows themselves. On SQLite the exact
  // type INTEGER PRIMARY KEY makes the column the table's own row id.
  std::string out = replace_all(sql, "{id}", pg ? "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"
                                                : "INTEGER PRIMARY KEY");
  // PostgreSQL's INTEGER has 32 bits and its REAL single precision, too small for the int64_t and
  // double values the store binds. SQLite's INTEGER and REAL already hold 64 bits.
  out = replace_all(out, "{int}", pg ? "BIGINT" : "INTEGER");
  out = replace_all(out, "{real}", pg ? "DOUBLE PRECISION" : "REAL");
  return replace_all(out, "{blob}", pg ? "BYTEA" : "BLOB");
}

}  // namespace

// MAX over an empty table still gives one row, holding NULL, which as_int() reads as 0: a new
// database is at version 0. The table itself must exist, which is why migrate() creates it before
// calling this.
int schema_version(Db& db) {
  const auto rows = db.query("SELECT MAX(version) FROM schema_version");
  return rows.empty() ? 0 : static_cast<int>(as_int(rows[0][0]));
}

// Applies one step per pass and returns the version the database ends at. From version 1 with
// target 3, the first pass runs kVersion2 and records 2, the second runs kVersion3 and records 3,
// and the third finds 3 >= 3 and returns. Steps committed before a failing one stay, so the next
// call resumes there.
int migrate(Db& db, int target) {
  const int newest = static_cast<int>(migrations().size());
  // A target beyond the list would index past its end: with three steps and target 5, a database
  // at 3 would ask for migrations()[3].
  if (target > newest) target = newest;
  for (;;) {
    // The version is read again in each transaction, because another process may have migrated the
    // database while this one waited for the lock.
    Transaction t(db);
    // Stations starting together on one server take turns; SQLite's write lock does the
    // same for processes sharing a file.
    if (db.kind() == Db::Kind::Postgresql) db.query("SELECT pg_advisory_xact_lock(2604262604)");
    db.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL, applied_at TEXT NOT NULL)");
    const int at = schema_version(db);
    // Tested ahead of the target check, which a newer database would pass as already done.
    if (at > newest)
      throw StoreError("the store " + db.where() + " has schema version " + std::to_string(at) +
                       ", newer than this bertkit's " + std::to_string(newest) +
                       "; use a newer bertkit to write to it");
    // There are no steps back: a database at 3 with target 2 stays at 3. The commit keeps a
    // schema_version table created just above.
    if (at >= target) {
      t.commit();
      return at;
    }
    try {
      // A step holds several statements, so it goes through exec(), which runs the whole text.
      // Here `at` is at most newest - 1.
      db.exec(dialect(migrations()[static_cast<std::size_t>(at)], db.kind()));
    } catch (const StoreError& e) {
      throw StoreError("migrating the store " + db.where() + " to schema version " +
                       std::to_string(at + 1) + " failed: " + e.what());
    }
    // Recorded in the step's own transaction, so schema and version cannot disagree. A row is
    // added per step, which is why schema_version() takes the maximum.
    db.query("INSERT INTO schema_version (version, applied_at) VALUES (?, ?)",
             {static_cast<int64_t>(at + 1), now_utc()});
    t.commit();
  }
}

}  // namespace bkcli::store
