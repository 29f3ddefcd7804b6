// The measurement record: one versioned schema in SQLite (a file) or PostgreSQL (a
// server many stations share). Every write is one transaction, committed before the call
// returns, so whatever ends the process keeps every record written before.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "store/db.h"
#include "store/record.h"

namespace bkcli::store {

// The schema version this build writes; older databases are migrated when opened, newer
// ones are refused.
inline constexpr int kSchemaVersion = 3;

// The current time as ISO 8601 UTC with milliseconds ("2026-12-26T00:41:07.250Z").
std::string now_utc();

// The address as stored and shown: a file name, or "postgresql://user@host:port/db".
// `url` is a file name (any path, "sqlite:" prefix optional) or a postgresql:// or
// postgres:// URI.
bool is_postgresql_url(const std::string& url);

class Store {
 public:
  // Opens (creates, migrates) the store; throws StoreError with the reason when it
  // cannot be reached, its schema is newer than this build's, or a migration fails.
  static std::unique_ptr<Store> open(const std::string& url);
  // Migrates to `version` only (tests of the migrations).
  static std::unique_ptr<Store> open_at_version(const std::string& url, int version);

  int version() const;
  std::string where() const { return db_->where(); }
  Db& db() { return *db_; }

  // Writing. begin_session stores the session with its instrument and settings and
  // returns its id; each of the others is one transaction of its own.
  int64_t begin_session(const Session& s);
  void end_session(int64_t session, const std::string& status, std::optional<int> exit_code);
  void add_settings(int64_t session, const std::vector<Setting>& settings);
  void add_module(int64_t session, const ModuleRecord& m);
  // One reading of the counters (every channel of it) and the lock events it showed.
  void add_ber_reading(int64_t session, const std::vector<BerSample>& reading,
                       const std::vector<LockEvent>& events = {});
  int64_t add_eye(int64_t session, const EyeRecord& e);
  int64_t add_bathtub(int64_t session, const BathtubRecord& b);
  // A fit computed later (the Q-scale fit of a stored bathtub, say).
  void add_bathtub_fit(int64_t bathtub, const BathtubFit& f);
  void add_pam4(int64_t session, const Pam4Record& p);
  void add_jtol(int64_t session, const JtolRecord& j);
  void add_verdict(int64_t session, const Verdict& v);

  // Reading.
  std::vector<RunSummary> history(const HistoryFilter& filter);
  // Throws StoreError when there is no such session.
  Run load(int64_t session);

 private:
  explicit Store(std::unique_ptr<Db> db) : db_(std::move(db)) {}
  int64_t instrument_id(const Instrument& i);
  void insert_settings(int64_t session, const std::vector<Setting>& settings);
  void insert_fit(int64_t bathtub, const BathtubFit& f);
  std::unique_ptr<Db> db_;
};

// Migrations (schema.cpp): applies every migration above the database's version up to
// `target`, each in one transaction; returns the version reached.
int migrate(Db& db, int target);
int schema_version(Db& db);

}  // namespace bkcli::store
