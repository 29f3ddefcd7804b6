// The two databases behind the measurement record, seen through one small interface:
// statements with `?` parameters, one transaction at a time, rows of values back.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace bkcli::store {

// A failure of the store: it cannot be opened, a statement failed, a record is not there.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Blob = std::vector<uint8_t>;
// NULL, an integer, a double, text or bytes. A double that is not a number is kept as
// NULL (SQLite stores NaN so), and NULL is read back as not-a-number where a double is asked.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;
using Row = std::vector<Value>;

class Db {
 public:
  virtual ~Db() = default;
  enum class Kind { Sqlite, Postgresql };
  virtual Kind kind() const = 0;
  // Runs statements without parameters (one or several, separated by ';').
  virtual void exec(const std::string& sql) = 0;
  // Runs one statement with `?` parameters and returns its rows (RETURNING rows included).
  virtual std::vector<Row> query(const std::string& sql, const std::vector<Value>& params = {}) = 0;
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  // Where it is, for messages: a file name, or a server without its credentials.
  virtual std::string where() const = 0;

  // The id of a row inserted with "... RETURNING id".
  int64_t insert(const std::string& sql, const std::vector<Value>& params);
};

// Opens the SQLite database file (created when missing; its directory must exist), in
// WAL mode with every commit synced.
std::unique_ptr<Db> open_sqlite(const std::string& path);
// Connects to a PostgreSQL server with a libpq connection URI (postgresql://...). The
// password comes from libpq's environment (PGPASSWORD) or its password file, never from
// the URI: one with a password is refused.
std::unique_ptr<Db> open_postgresql(const std::string& uri);

// Value helpers: what a column holds, in the type asked for.
bool is_null(const Value& v);
int64_t as_int(const Value& v);    // 0 for NULL
double as_double(const Value& v);  // not-a-number for NULL
std::string as_text(const Value& v);  // "" for NULL
Blob as_blob(const Value& v);
Value real(double v);  // NULL for not-a-number
Value optional_real(bool valid, double v);

// Doubles as little-endian IEEE 754 bytes, and back.
Blob pack(const std::vector<double>& values);
std::vector<double> unpack(const Blob& bytes);

// A transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Db& db) : db_(db) { db_.begin(); }
  ~Transaction() {
    if (!done_) {
      try {
        db_.rollback();
      } catch (...) {
      }
    }
  }
  void commit() {
    db_.commit();
    done_ = true;
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

 private:
  Db& db_;
  bool done_ = false;
};

}  // namespace bkcli::store
