// The tests' PostgreSQL server: the throwaway cluster CTest starts before these tests
// (scripts/pg-server.sh) and a fresh database on it per test. Without the server the tests
// fail: they never skip.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace pm::testing {

// The connection string of the server the test run started.
inline std::string server_conninfo() {
  const char* file = std::getenv("PROMAVEN_TEST_SERVER");
  if (!file || !*file)
    throw std::runtime_error("PROMAVEN_TEST_SERVER is not set (run under ctest)");
  std::ifstream in(file);
  std::string info;
  if (!std::getline(in, info) || info.empty())
    throw std::runtime_error(std::string("no test server: cannot read ") + file);
  return info;
}

// Runs statements on a connection string; throws with the server's message on failure.
inline void run_sql(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::string m = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error("cannot connect to the test server: " + m);
  }
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType s = PQresultStatus(r);
  std::string m = PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(c);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) throw std::runtime_error(sql + ": " + m);
}

// The first value of the first row a query returns, as text ("" for none or NULL).
inline std::string query_value(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::string m = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error("cannot connect to the test server: " + m);
  }
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  std::string m = PQresultErrorMessage(r);
  std::string v = ok && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0) ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error(sql + ": " + m);
  return v;
}

// A database of its own for one test, dropped afterwards.
class TestDatabase {
 public:
  TestDatabase() : server_(server_conninfo()) {
    static std::atomic<int> serial{0};
    name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
    run_sql(server_, "DROP DATABASE IF EXISTS " + name_);
    run_sql(server_, "CREATE DATABASE " + name_);
  }
  ~TestDatabase() {
    try {
      run_sql(server_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) {
    }
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // The last keyword given wins in a connection string.
  std::string conninfo() const { return server_ + " dbname=" + name_; }
  const std::string& name() const { return name_; }
  // A role of this database's own for tests that may only read: roles belong to the whole
  // server, and tests in other processes use it at the same time.
  std::string reader() const { return name_ + "_reader"; }
  const std::string& server() const { return server_; }
  void sql(const std::string& statements) const { run_sql(conninfo(), statements); }

 private:
  std::string server_, name_;
};

// A server of a test's own (scripts/pg-server.sh in `dir`), for tests that stop, restart or
// fill it: the suite's shared server is left alone. `settings` go into its configuration.
class PrivateServer {
 public:
  PrivateServer(const std::string& source, const std::string& dir, const std::string& settings = {})
      : script_(source + "/scripts/pg-server.sh"), dir_(dir) {
    ::setenv("PROMAVEN_PG_SETTINGS", settings.c_str(), 1);
    const int rc = std::system((script_ + " start " + dir_ + " >/dev/null").c_str());
    ::unsetenv("PROMAVEN_PG_SETTINGS");
    if (rc != 0) throw std::runtime_error("the private test server did not start");
    std::ifstream info(dir_ + "/conninfo");
    if (!std::getline(info, conninfo_)) throw std::runtime_error("no conninfo from pg-server.sh");
  }
  ~PrivateServer() {
    if (std::system((script_ + " stop " + dir_).c_str()) != 0)
      std::fprintf(stderr, "could not stop %s\n", dir_.c_str());
  }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  const std::string& conninfo() const { return conninfo_; }
  const std::string& dir() const { return dir_; }
  // restart, down or up; false when the script failed.
  bool control(const std::string& what) const {
    return std::system((script_ + " " + what + " " + dir_ + " >/dev/null").c_str()) == 0;
  }

 private:
  std::string script_, dir_, conninfo_;
};

// A hot standby of a private server (scripts/pg-server.sh standby in `dir`), streaming from it;
// with `sync` the primary waits for it at every commit. For tests of replicas and failover.
class PrivateStandby {
 public:
  PrivateStandby(const std::string& source, const std::string& dir, const PrivateServer& primary,
                 bool sync = false)
      : script_(source + "/scripts/pg-server.sh"), dir_(dir) {
    const std::string cmd =
        script_ + " standby " + dir_ + " " + primary.dir() + (sync ? " sync" : "");
    if (std::system((cmd + " >/dev/null").c_str()) != 0)
      throw std::runtime_error("the standby did not start");
    std::ifstream info(dir_ + "/conninfo");
    if (!std::getline(info, conninfo_)) throw std::runtime_error("no conninfo from pg-server.sh");
  }
  ~PrivateStandby() {
    if (std::system((script_ + " stop " + dir_).c_str()) != 0)
      std::fprintf(stderr, "could not stop %s\n", dir_.c_str());
  }
  PrivateStandby(const PrivateStandby&) = delete;
  PrivateStandby& operator=(const PrivateStandby&) = delete;

  const std::string& conninfo() const { return conninfo_; }
  // Makes it a primary (pg_ctl promote); false when that failed.
  bool promote() const { return std::system((script_ + " promote " + dir_).c_str()) == 0; }
  // down or up; false when the script failed.
  bool control(const std::string& what) const {
    return std::system((script_ + " " + what + " " + dir_ + " >/dev/null").c_str()) == 0;
  }

 private:
  std::string script_, dir_, conninfo_;
};

// A PgBouncer of a test's own (scripts/pgbouncer.sh in `dir`) in front of the suite's server,
// pooling in `mode` with `pool` server sessions per database and user; `settings` go into its
// configuration.
class PrivatePooler {
 public:
  PrivatePooler(const std::string& source, const std::string& dir, const std::string& mode,
                int pool, const std::string& settings = {})
      : script_(source + "/scripts/pgbouncer.sh"), dir_(dir) {
    const char* file = std::getenv("PROMAVEN_TEST_SERVER");
    if (!file || !*file)
      throw std::runtime_error("PROMAVEN_TEST_SERVER is not set (run under ctest)");
    const std::string server_dir = std::string(file).substr(0, std::string(file).rfind('/'));
    ::setenv("PROMAVEN_PGB_SETTINGS", settings.c_str(), 1);
    const int rc = std::system((script_ + " start " + dir_ + " " + server_dir + " " + mode + " " +
                                std::to_string(pool) + " >/dev/null")
                                   .c_str());
    ::unsetenv("PROMAVEN_PGB_SETTINGS");
    if (rc != 0) throw std::runtime_error("the private pooler did not start");
    std::ifstream info(dir_ + "/conninfo");
    if (!std::getline(info, conninfo_)) throw std::runtime_error("no conninfo from pgbouncer.sh");
  }
  ~PrivatePooler() {
    if (std::system((script_ + " stop " + dir_).c_str()) != 0)
      std::fprintf(stderr, "could not stop %s\n", dir_.c_str());
  }
  PrivatePooler(const PrivatePooler&) = delete;
  PrivatePooler& operator=(const PrivatePooler&) = delete;

  // The pooler's connection string for one database.
  std::string conninfo(const std::string& dbname) const { return conninfo_ + " dbname=" + dbname; }

 private:
  std::string script_, dir_, conninfo_;
};

}  // namespace pm::testing
