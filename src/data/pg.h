// A thin, owning layer over libpq for the server store: one connection, its prepared
// statements, results that free themselves, parameters bound (never spliced into SQL text) and
// server failures mapped onto the record file's error table. Private to the data layer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data/wait.h"

struct pg_conn;
struct pg_result;

namespace pm::data::pg {

struct ResultFree {
  void operator()(pg_result* r) const;
};

// One result; rows hold binary values (every statement asks for binary results).
class Result {
 public:
  Result() = default;
  explicit Result(pg_result* r) : r_(r) {}
  bool ok() const;       // a command or a query that succeeded
  bool copying() const;  // a COPY FROM STDIN waiting for its data
  explicit operator bool() const { return r_ != nullptr; }
  int rows() const;
  bool null(int row, int col) const;
  std::string_view bytes(int row, int col) const;
  std::int64_t int8(int row, int col) const;  // a bigint column
  std::int32_t int4(int row, int col) const;  // an integer column
  bool boolean(int row, int col) const;       // a boolean column
  std::string text(int row, int col) const;   // a text or name column
  std::uint64_t affected() const;             // rows a command changed
  std::string sqlstate() const;               // "" when the server sent none
  std::string message() const;                // the server's message, one line
  pg_result* get() const { return r_.get(); }

 private:
  std::unique_ptr<pg_result, ResultFree> r_;
};

// Parameters for one statement: bytea values go as binary, numbers as text.
class Params {
 public:
  Params& bytes(std::string_view v);
  Params& number(std::int64_t v);
  Params& text(std::string_view v);
  int count() const { return static_cast<int>(values_.size()); }
  const char* const* values() const;
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<const char*> values_;
  mutable std::vector<const char*> ptrs_;
  std::vector<int> lengths_, formats_;
};

// The codes of the error table a server store reports (see docs/record-file.md).
inline constexpr int E_UNREACHABLE = 15;      // "INVALID DRIVE": no server, or it went away
inline constexpr int E_NO_DATABASE = 3;       // "PATH NOT FOUND": the database does not exist
inline constexpr int E_UNKNOWN_OUTCOME = 14;  // "UNKNOWN DOS ERROR": a write whose end is unknown
inline constexpr int E_POOLED = 12;           // "INVALID ACCESS CODE": a transaction-mode pooler

// The error table's code for a failed statement's SQLSTATE.
int code_of_sqlstate(std::string_view state);
// The error table's code for a connection that could not be made, from libpq's message.
int code_of_connect_failure(pg_conn* c);

class Connection {
 public:
  struct Statement {
    std::string name, sql;
  };

  explicit Connection(std::string conninfo) : conninfo_(std::move(conninfo)) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects; 0, or the error table's code with message() set. The connection string's own
  // settings stand, with these for the program's sake: client_encoding UTF8 whatever the
  // environment says, application_name promaven unless one is given (PGAPPNAME included), a
  // connect_timeout (unless PGCONNECT_TIMEOUT or the string has one) and TCP keepalives. The
  // attempt is a wait like any round trip: the waiter may give it up. A server that is away the
  // way a restart or a failover leaves it (refused or not answering on every host, starting
  // up, shutting down, in recovery, no host taking changes where the string asks for one) is
  // waited for as a lost one is (see reconnect); one that refuses for a reason waiting cannot
  // mend (a password, a role or database that does not exist, a host name that does not
  // resolve, a string libpq cannot read) fails at once. A session with a limit never waits.
  int connect();
  void close();
  bool is_open() const { return c_ != nullptr; }
  // True when the connection is known to be broken (the server went away).
  bool broken() const;
  // Reads what the server sent meanwhile without waiting: a server that ended the connection
  // (shut down, restarted, the session terminated) makes it broken() now rather than at the
  // next statement. False when it is broken.
  bool alive();
  // Connects again and prepares every statement again: 0 or the code. A server that does not
  // answer is tried again with growing pauses for two minutes (server_wait()), each attempt and
  // pause a wait the waiter sees as lost and may give up; a refusal that is no absence (a
  // password, a missing database) ends it at once.
  int reconnect();
  // The program's own statements are bounded on the server too: every session starts with
  // these (kLimits); a long job (a batch, BUILD, check) lifts them for its transaction.
  static constexpr const char* kLimits = "SET statement_timeout = '60s'; SET lock_timeout = '10s'";
  static constexpr const char* kNoLimits =
      "SET LOCAL statement_timeout = 0; SET LOCAL lock_timeout = 0";

  // A session that gives up, rather than waits, when the server (or a pooler in front of it)
  // does not take up its statements within `limit`: connect() then fails with 4 (TOO MANY OPEN
  // FILES). For the extra sessions of an import, which a full pool would keep waiting.
  void set_limit(std::chrono::milliseconds limit) { limit_ = limit; }
  static constexpr std::chrono::milliseconds kClaimLimit{1000};
  // A session that connects once, never waiting for a server that is away: for one the
  // program can do without (a standby it reads from, the primary standing in).
  void set_hasty() { hasty_ = true; }

  // Listens on `channel` (a name of the program's own) from the next connection on, again after
  // every reconnect.
  void listen(std::string channel) { channel_ = std::move(channel); }
  // Whether another session notified the channel since the last call, or the connection was
  // made again meanwhile (and may have missed some). Never waits; false when the connection is
  // broken (the next statement finds that out).
  bool notified();
  // The connection's socket, to wait on beside other things; -1 when there is none.
  int socket() const;

  // Who is told while a round trip or a reconnection lasts; nullptr: nobody (the wait then
  // ends only by itself, or after server_wait() when the server went away).
  void set_waiter(Waiter* w) { waiter_ = w; }
  Waiter* waiter() const { return waiter_; }
  // The server named in messages: its host or socket directory.
  std::string server() const;
  // Whether the last statement that failed never reached the server whole (it was not sent,
  // or the connection was gone before): it certainly did nothing.
  bool unsent() const { return unsent_; }
  // Whether the last attempt to connect found the server away, as waiting may mend (refused
  // or not answering, starting up, shutting down), rather than refusing for a reason.
  bool away() const { return away_; }

  struct Prepared {
    std::string name, sql;
    int nparams;
  };
  // Prepares a named statement now and again after every reconnect.
  bool prepare(const std::string& name, const std::string& sql, int nparams);
  // Prepares all of them in one round trip (libpq's pipeline mode), likewise kept.
  bool prepare_all(const std::vector<Prepared>& list);
  Result run(const std::string& name, const Params& p);  // a prepared statement
  Result exec(const std::string& sql);                   // a fixed statement, no parameters
  Result exec(const std::string& sql, const Params& p);  // a one-off statement
  Result script(const std::string& sql);                 // several statements, text results

  // COPY ... FROM STDIN: sends `data` whole and returns the command's result.
  Result copy_in(const std::string& sql, std::string_view data);
  // The same in steps, so that rows are sent while the next ones are made: copy_begin (copying()
  // when the server waits for data), any number of copy_send (false when the data could not
  // be sent), then copy_end with whether every send went through.
  Result copy_begin(const std::string& sql);
  bool copy_send(std::string_view data);
  Result copy_end(bool sent);

  const std::string& message() const { return message_; }
  const std::string& conninfo() const { return conninfo_; }
  void set_message(std::string m) { message_ = std::move(m); }
  pg_conn* get() const { return c_; }

 private:
  Result check(Result r);
  int prepare_all();
  int attempt();
  // Attempts again after growing pauses while `code` says the server is not answering (with
  // `away_only`, only while it is away as a restart or failover leaves it), until it answers,
  // the wait is given up or server_wait() has passed since wait_start_.
  int retry(int code, bool away_only);
  // Waits for the answer to what was just sent (`sent`: the send call succeeded): every
  // result, the last one kept (or the first COPY state); the waiter asked on every tick.
  Result answer(bool sent);
  // Asks the waiter; true when there is none.
  bool keep_waiting(std::chrono::steady_clock::time_point since, bool lost);
  void end_wait();
  void give_up_statement();
  bool pooled_per_transaction();

  std::string conninfo_;
  pg_conn* c_ = nullptr;
  std::vector<std::pair<Statement, int>> statements_;
  std::string message_;
  bool ended_ = false;  // the server said it ends the session
  Waiter* waiter_ = nullptr;
  bool waiting_ = false;       // the waiter has been asked during the current wait
  bool reconnecting_ = false;  // the attempts and pauses of reconnect are one wait
  bool gave_up_ = false;       // the last wait was given up
  std::chrono::steady_clock::time_point wait_start_{};
  bool unsent_ = false;
  std::chrono::milliseconds limit_{0};
  bool hasty_ = false;
  bool timed_out_ = false;    // the last round trip was not taken up within limit_
  bool away_ = false;         // the last attempt found the server away, as waiting may mend
  int backend_ = 0;           // the server process of the session
  std::string host_;          // the host it was made with
  bool probe_pooler_ = true;  // whether connecting asks how a pooler in between pools
  std::string channel_;       // listened on, when set
  bool missed_ = false;       // connected again since notified() last said so
};

// Sends the data of a COPY under way (after copy_begin) from a thread of its own, a few pieces
// ahead at most, so that the server stores rows while the next ones are made. Nothing else uses
// the connection until finish() has returned; then copy_end ends the COPY.
class CopySender {
 public:
  explicit CopySender(Connection& c);
  ~CopySender();
  CopySender(const CopySender&) = delete;
  CopySender& operator=(const CopySender&) = delete;
  // Queues a piece; waits while the thread is kAhead pieces behind.
  void send(std::string piece);
  // Waits until every piece is sent: false when one could not be.
  bool finish();

 private:
  static constexpr std::size_t kAhead = 8;
  void run();

  Connection& c_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool done_ = false, failed_ = false;
  std::thread thread_;
};

// A connection string with any password in it replaced by "********", for messages.
std::string redact(std::string_view conninfo);
// The passwords a connection string holds, as written and as libpq reads them; a string libpq
// cannot read gives what could be one, conservatively.
std::vector<std::string> passwords(std::string_view conninfo);
// A message with every one of the connection string's passwords blanked.
std::string scrub(std::string message, std::string_view conninfo);

// The password the user typed when the server asked for one no source of libpq had; used by
// every connection whose string has none.
void set_typed_password(std::string password);
// Whether connecting with this string fails only for want of a password.
bool needs_password(const std::string& conninfo);

}  // namespace pm::data::pg
