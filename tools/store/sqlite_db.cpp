// SQLite through its C API: WAL journal, every commit synced to the disk (a power cut
// keeps every committed record), prepared statements kept for the life of the connection.
#include <sqlite3.h>

#include <cmath>
#include <map>

#include "store/db.h"

namespace bkcli::store {
namespace {

// Owns the connection and its cached statements. SQLITE_OPEN_NOMUTEX turns off SQLite's own
// locking of the connection, so one object must not be used by two threads at once.
class SqliteDb final : public Db {
 public:
  // When this constructor throws, the destructor does not run, so both failure paths close the
  // handle themselves.
  explicit SqliteDb(const std::string& path) : path_(path) {
    const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
      // A failed open usually still yields a handle, which carries the message and has to be
      // closed; it is null when SQLite could not allocate one.
      const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw StoreError("cannot open the store " + path + ": " + why);
    }
    sqlite3_busy_timeout(db_, 10000);  // another station process writing the same file
    try {
      // The journal mode answers with the mode in force: a file system without shared
      // memory (some network mounts) keeps its rollback journal, which is still safe.
      exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON");
    } catch (const StoreError& e) {
      sqlite3_close(db_);
      db_ = nullptr;
      throw StoreError("cannot open the store " + path + ": " + e.what());
    }
  }
  ~SqliteDb() override {
    // Statements go first: sqlite3_close() refuses to close a connection that still has
    // unfinalized ones.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }

  Kind kind() const override { return Kind::Sqlite; }
  std::string where() const override { return path_; }

  void exec(const std::string& sql) override {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string why = error != nullptr ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      throw StoreError(why);
    }
  }

  // Copies the full result and resets the statement before returning, so a caller can run further
  // queries, even the same text, while it walks the rows. Parameters fill the ? marks in order,
  // numbered from 1.
  std::vector<Row> query(const std::string& sql, const std::vector<Value>& params) override {
    sqlite3_stmt* stmt = prepared(sql);
    // A cached statement may carry the state and values of its last run; a reset alone keeps the
    // bindings.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (std::size_t i = 0; i < params.size(); ++i) bind(stmt, static_cast<int>(i + 1), params[i]);
    std::vector<Row> rows;
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        const std::string why = sqlite3_errmsg(db_);
        sqlite3_reset(stmt);
        throw StoreError(why);
      }
      Row row;
      const int n = sqlite3_column_count(stmt);
      for (int c = 0; c < n; ++c) row.push_back(column(stmt, c));
      rows.push_back(std::move(row));
    }
    sqlite3_reset(stmt);
    return rows;
  }

  // Takes the write lock at the start, so a transaction that reads and then writes waits here
  // under the busy timeout instead of failing at its first write.
  void begin() override { exec("BEGIN IMMEDIATE"); }
  void commit() override { exec("COMMIT"); }
  void rollback() override { exec("ROLLBACK"); }

 private:
  // Keyed by the SQL text: values passed through ? reuse one statement, while a number written
  // into the text adds an entry that stays until the connection closes.
  sqlite3_stmt* prepared(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
      throw StoreError(sqlite3_errmsg(db_));
    statements_.emplace(sql, stmt);
    return stmt;
  }

  // SQLITE_STATIC makes SQLite keep the pointer and not copy, so the parameters must stay alive
  // until the stepping is done; query() holds them for its whole run.
  void bind(sqlite3_stmt* stmt, int at, const Value& v) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(stmt, at);
    } else if (const auto* i = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, at, *i);
    } else if (const auto* d = std::get_if<double>(&v)) {
      rc = std::isnan(*d) ? sqlite3_bind_null(stmt, at) : sqlite3_bind_double(stmt, at, *d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      rc = sqlite3_bind_text64(stmt, at, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<Blob>(&v)) {
      // An empty array is zero bytes, not NULL (which a null pointer would bind).
      rc = b->empty() ? sqlite3_bind_zeroblob(stmt, at, 0)
                      : sqlite3_bind_blob64(stmt, at, b->data(), b->size(), SQLITE_STATIC);
    }
    if (rc != SQLITE_OK) throw StoreError(sqlite3_errmsg(db_));
  }

  static Value column(sqlite3_stmt* stmt, int c) {
    switch (sqlite3_column_type(stmt, c)) {
      case SQLITE_INTEGER:
        return static_cast<int64_t>(sqlite3_column_int64(stmt, c));
      case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, c);
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        // The byte count is passed so that text with a zero byte inside is kept whole.
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
      }
      case SQLITE_BLOB: {
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, c));
        return Blob(bytes, bytes + sqlite3_column_bytes(stmt, c));
      }
      default:
        return nullptr;
    }
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<Db> open_sqlite(const std::string& path) { return std::make_unique<SqliteDb>(path); }

}  // namespace bkcli::store
