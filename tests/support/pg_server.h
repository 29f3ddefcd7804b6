// A real PostgreSQL server of the test's own: initdb and pg_ctl in a temporary directory,
// listening on a Unix socket in that directory only (no TCP port), stopped and removed at
// the end. As root the server runs as the postgres user (it refuses root). Its superuser
// has a password, kept in a password file that libpq finds through PGPASSFILE: the
// connection URI carries none.
#pragma once

#include <memory>
#include <string>

namespace bktest {

class PgServer {
 public:
  // The server of this test process, started on first use; nullptr when it cannot start
  // (why() says why, for the skip message).
  static PgServer* shared();
  static const std::string& why();

  ~PgServer();
  // A new, empty database and its connection URI (postgresql:///NAME?host=DIR&port=P&user=U).
  std::string fresh_database(const std::string& name);
  // The URI of a database that does not exist, on a socket directory where no server runs.
  std::string unreachable() const;
  const std::string& directory() const { return dir_; }

 private:
  PgServer() = default;
  bool start(std::string& why);
  std::string dir_, data_, user_ = "bertkit", as_user_, pg_ctl_;
  int port_ = 5432;
  bool running_ = false;
};

}  // namespace bktest
