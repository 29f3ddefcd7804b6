// PostgreSQL through libpq: the same statements as SQLite with $n parameters, numbers
// sent as exact text, bytes in binary form.
#include <libpq-fe.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "store/db.h"

namespace bkcli::store {
namespace {

// Type codes of the server's built-in types (pg_type.oid).
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700,
              kFloat8 = 701;

// libpq ends its messages with a newline, which would break the sentence they are put into. A null
// message gives "".
std::string trimmed(const char* message) {
  std::string s = message != nullptr ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// `?` parameters as `$1`, `$2`, ... (the statements of the store hold no `?` in text).
std::string numbered(const std::string& sql) {
  // "a = ? AND b = ?" becomes "a = $1 AND b = $2", so the n-th `?` takes params[n-1] in query().
  std::string out;
  int n = 0;
  for (char c : sql) {
    if (c == '?')
      out += "$" + std::to_string(++n);
    else
      out += c;
  }
  return out;
}

// Owns one libpq connection, open from the end of the constructor until the destructor. Every
// statement goes over it, so what runs between begin() and commit() belongs to that transaction.
// libpq does not allow two threads to use one connection at the same time.
class PgDb final : public Db {
 public:
  explicit PgDb(const std::string& uri) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (options == nullptr) {
      const std::string why = trimmed(error);
      PQfreemem(error);
      throw StoreError("the store address is not a PostgreSQL connection URI: " + why);
    }
    // PQconninfoParse reports what the string itself sets and leaves the rest null, so a password
    // from PGPASSWORD does not trip this check.
    bool password = false;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
      if (std::string(o->keyword) == "password" && o->val != nullptr && *o->val != '\0') password = true;
    PQconninfoFree(options);
    if (password)
      throw StoreError(
          "the store address carries a password; give it through PGPASSWORD or the password "
          "file (~/.pgpass, PGPASSFILE) instead, so that it is never on a command line");
    // The URI's own settings come last and win; a server that does not answer ends the
    // attempt after 10 s unless the URI or PGCONNECT_TIMEOUT says otherwise.
    const char* timeout = std::getenv("PGCONNECT_TIMEOUT");
    const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
    // An empty PGCONNECT_TIMEOUT counts as unset. The value is passed explicitly because an
    // explicit keyword overrides libpq's environment default.
    const char* values[] = {timeout != nullptr && *timeout != '\0' ? timeout : "10", "bertkit",
                            uri.c_str(), nullptr};
    // The last argument, 1, makes libpq expand `dbname` as a connection string; with 0 the whole
    // URI would be taken for a database name.
    conn_ = PQconnectdbParams(keys, values, 1);
    if (conn_ == nullptr) throw StoreError("cannot reach the PostgreSQL store: out of memory");
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string why = trimmed(PQerrorMessage(conn_));
      // The destructor does not run when a constructor throws, so the failed connection is
      // released here, after its message has been copied.
      PQfinish(conn_);
      conn_ = nullptr;
      throw StoreError("cannot reach the PostgreSQL store: " + why);
    }
    // Without this, libpq prints server notices to stderr, among the command's own messages.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    where_ = std::string("postgresql://") + PQuser(conn_) + "@" +
             (PQhost(conn_) != nullptr ? PQhost(conn_) : "") + ":" + PQport(conn_) + "/" + PQdb(conn_);
  }
  ~PgDb() override { PQfinish(conn_); }

  Kind kind() const override { return Kind::Postgresql; }
  std::string where() const override { return where_; }

  // With several statements PQexec stops at the first failure and returns the last result, so one
  // check covers them all. It returns null when out of memory, which check() also handles.
  void exec(const std::string& sql) override {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn_, sql.c_str()), &PQclear);
    check(r.get());
  }

  std::vector<Row> query(const std::string& sql, const std::vector<Value>& params) override {
    // Sized once and never grown: `values` points into these strings until the statement has run,
    // and a reallocation would leave the pointers dangling. An entry of `values` left null is sent
    // as SQL NULL.
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    std::vector<int> lengths(params.size(), 0), formats(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Value& v = params[i];
      if (const auto* n = std::get_if<int64_t>(&v)) {
        texts[i] = std::to_string(*n);
      } else if (const auto* d = std::get_if<double>(&v)) {
        if (std::isnan(*d)) continue;  // NULL
        if (std::isinf(*d)) {
          texts[i] = *d > 0 ? "Infinity" : "-Infinity";
        } else {
          char t[40];
          // 17 significant digits bring a double back bit for bit; 0.1 is sent as
          // 0.10000000000000001.
          std::snprintf(t, sizeof t, "%.17g", *d);
          texts[i] = t;
        }
      } else if (const auto* s = std::get_if<std::string>(&v)) {
        texts[i] = *s;
      } else if (const auto* b = std::get_if<Blob>(&v)) {
        // Points at the caller's bytes without a copy; format 1 marks them as binary, so the
        // length counts and zero bytes are kept.
        values[i] = reinterpret_cast<const char*>(b->data());
        lengths[i] = static_cast<int>(b->size());
        formats[i] = 1;
        // data() of an empty vector may be null, which libpq would send as NULL; "" with length 0
        // stores an empty value instead.
        if (b->empty()) values[i] = "";
        continue;
      } else {
        continue;  // NULL
      }
      values[i] = texts[i].c_str();
    }
    // Null parameter types leave the server to infer each type from the statement. The final 0
    // asks for results as text, the form cell() decodes.
    std::unique_ptr<PGresult, decltype(&PQclear)> r(
        PQexecParams(conn_, numbered(sql).c_str(), static_cast<int>(params.size()), nullptr,
                     values.data(), lengths.data(), formats.data(), 0),
        &PQclear);
    check(r.get());
    std::vector<Row> rows;
    const int n = PQntuples(r.get()), columns = PQnfields(r.get());
    for (int i = 0; i < n; ++i) {
      Row row;
      for (int c = 0; c < columns; ++c) row.push_back(cell(r.get(), i, c));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void begin() override { exec("BEGIN"); }
  void commit() override { exec("COMMIT"); }
  void rollback() override { exec("ROLLBACK"); }

 private:
  // An empty statement has a status of its own and therefore throws, as a failed one does.
  void check(PGresult* r) {
    const auto status = r != nullptr ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    throw StoreError(trimmed(r != nullptr && *PQresultErrorMessage(r) != '\0' ? PQresultErrorMessage(r)
                                                                               : PQerrorMessage(conn_)));
  }

  // Maps a text column to a Value by its server type. Booleans become 1 or 0, since Value has no
  // boolean.
  static Value cell(PGresult* r, int i, int c) {
    if (PQgetisnull(r, i, c)) return nullptr;
    const char* text = PQgetvalue(r, i, c);
    switch (PQftype(r, c)) {
      case kInt2:
      case kInt4:
      case kInt8:
        return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
      case kBool:
        return static_cast<int64_t>(text[0] == 't' ? 1 : 0);
      case kFloat4:
      case kFloat8:
        return std::strtod(text, nullptr);  // also "NaN", "Infinity"
      case kBytea: {
        std::size_t length = 0;
        // Undoes the text escaping of bytea. The buffer belongs to libpq, so it is copied into the
        // Blob and then released with PQfreemem.
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
        if (bytes == nullptr) throw StoreError("cannot decode bytes from the PostgreSQL store");
        Blob out(bytes, bytes + length);
        PQfreemem(bytes);
        return out;
      }
      // Other types stay text, numeric included: the sum of an int8 column is numeric and so
      // arrives as a string, not as an int64_t.
      default:
        return std::string(text, static_cast<std::size_t>(PQgetlength(r, i, c)));
    }
  }

  PGconn* conn_ = nullptr;
  std::string where_;
};

}  // namespace

std::unique_ptr<Db> open_postgresql(const std::string& uri) { return std::make_unique<PgDb>(uri); }

}  // namespace bkcli::store
