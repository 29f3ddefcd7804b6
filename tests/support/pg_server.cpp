/*
 * Runs a throwaway PostgreSQL server through shell commands and hands out connection URIs for it.
 * shared() tries start() once per process and keeps the object in a function static, so its
 * destructor stops the server at process exit. start() fills in the directory, the user prefix and
 * the pg_ctl path that the destructor and the URI builders read later. A failed step leaves its
 * reason in one shared text, and destroying the half-started object removes the directory.
 */
#include "support/pg_server.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <libpq-fe.h>

namespace bktest {
namespace {

namespace fs = std::filesystem;

// A function-local static, so the text exists whenever shared() or why() first asks for it; it
// stays empty unless a start fails.
std::string& skip_reason() {
  static std::string why;
  return why;
}

// The directory of the server's programs: PATH first, then Debian's versioned folders.
std::string find_bin() {
  // An empty result means both programs are on PATH, so the commands built later carry no folder
  // prefix; "-" means neither place has them.
  if (std::system("command -v initdb >/dev/null 2>&1 && command -v pg_ctl >/dev/null 2>&1") == 0) return "";
  std::string best;
  std::error_code ec;
  // With the error code a missing folder gives an empty loop instead of an exception. Among the
  // versions that have initdb, the path that sorts last as text wins.
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
    if (fs::exists(e.path() / "bin" / "initdb") && e.path().string() > best) best = e.path().string();
  return best.empty() ? std::string("-") : best + "/bin/";
}

// The last 600 bytes of a log, enough for a skip message; a file that cannot be read gives an
// empty text.
std::string tail(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  std::string text = s.str();
  return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

// Two 64-bit draws printed as 32 hex digits, which with the terminator fit the 40-byte buffer.
std::string random_text() {
  std::random_device rd;
  std::mt19937_64 g(rd());
  char t[40];
  std::snprintf(t, sizeof t, "%016llx%016llx", static_cast<unsigned long long>(g()),
                static_cast<unsigned long long>(g()));
  return t;
}

}  // namespace

const std::string& PgServer::why() { return skip_reason(); }

PgServer* PgServer::shared() {
  static std::unique_ptr<PgServer> server;
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a failed start is not repeated by every test that asks; later
    // calls return the same null pointer.
    tried = true;
    std::unique_ptr<PgServer> s(new PgServer);
    if (s->start(skip_reason())) server = std::move(s);
  }
  return server.get();
}

bool PgServer::start(std::string& why) {
  const std::string bin = find_bin();
  if (bin == "-") {
    why = "PostgreSQL's initdb and pg_ctl are not installed (Debian package postgresql)";
    return false;
  }
  // mkdtemp writes the chosen name over the X's, so this must be a writable array. The short path
  // also leaves room for the socket name within the length limit of Unix socket addresses.
  char tmpl[] = "/tmp/bertkit-pg-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    why = "cannot make a temporary directory";
    return false;
  }
  // Stored at once, so the destructor removes the directory whichever later step fails.
  dir_ = tmpl;
  data_ = dir_ + "/data";
  // PostgreSQL refuses to run as root: as root the server runs as the postgres user.
  std::string run_as;
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr) {
      why = "running as root and there is no postgres user to run the server as";
      return false;
    }
    // mkdtemp makes the directory accessible to its owner only; without this the postgres user
    // could not create the data folder in it.
    if (::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      why = "cannot hand the temporary directory to the postgres user";
      return false;
    }
    run_as = "runuser -u postgres -- ";
  }
  as_user_ = run_as;
  const std::string password = random_text();
  const std::string pwfile = dir_ + "/initdb-password";
  const std::string passfile = dir_ + "/pgpass";
  {
    std::ofstream(pwfile) << password << "\n";
    // The three stars match any host, port and database. libpq ignores a password file that group
    // or others can read, hence the mode 0600 set below.
    std::ofstream(passfile) << "*:*:*:" << user_ << ":" << password << "\n";
  }
  ::chmod(passfile.c_str(), 0600);
  // Only initdb's file changes owner, since initdb runs as postgres; the other file is read by
  // libpq in this process and stays with its user.
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("postgres");
    if (::chown(pwfile.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      why = "cannot hand the password file to the postgres user";
      return false;
    }
  }
  ::setenv("PGPASSFILE", passfile.c_str(), 1);
  const std::string log = dir_ + "/server.log";
  const std::string init = run_as + bin + "initdb -D '" + data_ + "' -U " + user_ +
                           " -A scram-sha-256 --pwfile='" + pwfile + "' -E UTF8 --no-sync >'" +
                           dir_ + "/initdb.log' 2>&1";
  if (std::system(init.c_str()) != 0) {
    why = "initdb failed: " + tail(dir_ + "/initdb.log");
    return false;
  }
  // initdb has stored the password in the cluster by now, so its plain copy is no longer needed.
  fs::remove(pwfile);
  // The empty listen_addresses turns TCP off. The port still matters, because it is part of the
  // socket's file name and the URIs must repeat it.
  const std::string options = "-k " + dir_ + " -c listen_addresses= -p " + std::to_string(port_) +
                              " -c fsync=off -c max_connections=40";
  // -w makes pg_ctl return only once the server accepts connections, or fail after 60 seconds, so
  // callers can connect straight away.
  const std::string start = run_as + bin + "pg_ctl -D '" + data_ + "' -l '" + log + "' -w -t 60 -o '" +
                            options + "' start >'" + dir_ + "/pg_ctl.log' 2>&1";
  if (std::system(start.c_str()) != 0) {
    why = "the server did not start: " + tail(log);
    return false;
  }
  running_ = true;
  pg_ctl_ = bin + "pg_ctl";
  return true;
}

PgServer::~PgServer() {
  if (running_) {
    // An immediate stop skips the final checkpoint, which is fine for data about to be deleted; -w
    // waits for the end, so the server is gone before its directory is removed.
    const std::string stop = as_user_ + pg_ctl_ + " -D '" + data_ + "' -m immediate -w stop >/dev/null 2>&1";
    if (std::system(stop.c_str()) != 0) std::fprintf(stderr, "pg_ctl stop failed\n");
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// Connects to the postgres database because a database cannot be dropped from a session inside it.
// The name goes into the SQL unquoted, where capitals fold to lower case, but into the URI as it
// stands, so it must be a plain lower-case identifier. The URI is returned even if a statement
// fails.
std::string PgServer::fresh_database(const std::string& name) {
  const std::string admin = "postgresql:///postgres?host=" + dir_ + "&port=" + std::to_string(port_) +
                            "&user=" + user_;
  PGconn* c = PQconnectdb(admin.c_str());
  if (PQstatus(c) == CONNECTION_OK) {
    // Drops the notice the server sends when there is no database to drop.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    PQclear(PQexec(c, ("DROP DATABASE IF EXISTS " + name).c_str()));
    PQclear(PQexec(c, ("CREATE DATABASE " + name).c_str()));
  }
  // Needed after a failed connection too, as PQconnectdb still allocates the object.
  PQfinish(c);
  return "postgresql:///" + name + "?host=" + dir_ + "&port=" + std::to_string(port_) + "&user=" + user_;
}

std::string PgServer::unreachable() const {
  return "postgresql:///nowhere?host=" + dir_ + "/no-server-here&port=" + std::to_string(port_) +
         "&user=" + user_;
}

}  // namespace bktest
