#include "data/pg.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "data/mok.h"

namespace pm::data::pg {
namespace {

// Reads n bytes, at most 8, most significant first, as binary results carry integers: 00 00 01 02
// gives 258. Without the unsigned char cast a byte of 0x80 or more would sign-extend and overwrite
// the higher bytes.
std::uint64_t be(const char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

// libpq's messages end with a newline and may run over several lines.
std::string one_line(const char* m) {
  std::string s = m ? m : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char& c : s) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  return s;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
// How often a wait looks at the waiter, and how long a cancelled statement may take to end
// before its connection is dropped (a backend that cannot even take the cancel).
constexpr milliseconds kTick{100};
constexpr milliseconds kCancelGrace{300};
constexpr const char* kGaveUp = "gave up waiting for the server";

std::mutex typed_mutex;
std::string& typed_password() {
  static std::string p;
  return p;
}

// The connection string as keyword/value pairs, with the program's own settings added (see
// Connection::connect). False, with libpq's words, for a string it cannot read.
bool connection_params(const std::string& conninfo, std::vector<std::string>* kw,
                       std::vector<std::string>* val, std::string* error) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (!opts) {
    *error = err ? one_line(err) : "out of memory";
    if (err) PQfreemem(err);
    return false;
  }
  auto given = [&](std::string_view k) {
    for (const std::string& x : *kw) {
      if (x == k) return true;
    }
    return false;
  };
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (!o->val || std::strcmp(o->keyword, "client_encoding") == 0) continue;
    kw->emplace_back(o->keyword);
    val->emplace_back(o->val);
  }
  PQconninfoFree(opts);
  auto add = [&](const char* k, std::string v) {
    kw->emplace_back(k);
    val->push_back(std::move(v));
  };
  // Every text the store sends and reads is UTF-8, whatever PGCLIENTENCODING says.
  add("client_encoding", "UTF8");
  add("fallback_application_name", "promaven");
  if (!given("connect_timeout") && !std::getenv("PGCONNECT_TIMEOUT")) add("connect_timeout", "10");
  // A server behind a dead network is noticed within about half a minute.
  if (!given("keepalives")) add("keepalives", "1");
  if (!given("keepalives_idle")) add("keepalives_idle", "10");
  if (!given("keepalives_interval")) add("keepalives_interval", "5");
  if (!given("keepalives_count")) add("keepalives_count", "3");
  if (!given("tcp_user_timeout")) add("tcp_user_timeout", "30000");
  std::lock_guard<std::mutex> lock(typed_mutex);
  if (!given("password") && !typed_password().empty()) add("password", typed_password());
  return true;
}

// Whether libpq's words on a connection that could not be made (one part per host tried) say
// that a server is away as a restart or a failover leaves it, for a while: refused, no socket,
// not answering, starting up, shutting down or in recovery, or taking no changes where the
// string asks for a server that does. A host name that does not resolve, a setting libpq
// refuses or a server refusing the login is none of these.
bool away_for_now(std::string_view m) {
  static constexpr std::string_view kAway[] = {
      "Connection refused",
      "No such file or directory",  // a Unix socket with no server behind it
      "timeout expired",
      "timed out",
      "No route to host",
      "Network is unreachable",
      "the database system is",  // starting up, shutting down, in recovery mode, not accepting
      "session is read-only",    // target_session_attrs=read-write
      "server is in hot standby mode",  // target_session_attrs=primary
      "server closed the connection unexpectedly",
      "Connection reset by peer",
      "terminating connection",
  };
  for (std::string_view a : kAway) {
    if (contains(m, a)) return true;
  }
  return false;
}

// One connection attempt, made on a thread of its own so that the waiter is asked meanwhile;
// an attempt given up finishes there and closes what it made.
struct Attempt {
  std::mutex m;
  std::condition_variable cv;
  pg_conn* c = nullptr;
  bool done = false, abandoned = false;
};

// Connects with libpq's keyword and value arrays, made from the two lists.
pg_conn* connect_with(const std::vector<std::string>& kw, const std::vector<std::string>& val) {
  std::vector<const char*> k, v;
  for (std::size_t i = 0; i < kw.size(); ++i) {
    k.push_back(kw[i].c_str());
    v.push_back(val[i].c_str());
  }
  k.push_back(nullptr);
  v.push_back(nullptr);
  return PQconnectdbParams(k.data(), v.data(), 0);
}

void start_attempt(const std::shared_ptr<Attempt>& a, std::vector<std::string> kw,
                   std::vector<std::string> val) {
  std::thread([a, kw = std::move(kw), val = std::move(val)] {
    pg_conn* c = connect_with(kw, val);
    std::lock_guard<std::mutex> lock(a->m);
    if (a->abandoned) {
      PQfinish(c);
      return;
    }
    a->c = c;
    a->done = true;
    a->cv.notify_all();
  }).detach();
}

}  // namespace

void ResultFree::operator()(pg_result* r) const {
  PQclear(r);
}

// A COPY waiting for data is not ok() either, so the result of copy_begin has to be tested with
// copying().
bool Result::ok() const {
  if (!r_) return false;
  const ExecStatusType s = PQresultStatus(r_.get());
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

bool Result::copying() const {
  return r_ && PQresultStatus(r_.get()) == PGRES_COPY_IN;
}

int Result::rows() const {
  return r_ ? PQntuples(r_.get()) : 0;
}

bool Result::null(int row, int col) const {
  return PQgetisnull(r_.get(), row, col) != 0;
}

// The view points into the result and dies with it. The length comes from libpq, not from a
// terminator, so zero bytes inside a bytea survive.
std::string_view Result::bytes(int row, int col) const {
  return {PQgetvalue(r_.get(), row, col),
          static_cast<std::size_t>(PQgetlength(r_.get(), row, col))};
}

// The width must match the column: an integer column (4 bytes) read here gives 0, just as a null
// does, so a caller that must tell null from zero asks null() first.
std::int64_t Result::int8(int row, int col) const {
  if (null(row, col) || PQgetlength(r_.get(), row, col) != 8) return 0;
  return static_cast<std::int64_t>(be(PQgetvalue(r_.get(), row, col), 8));
}

std::int32_t Result::int4(int row, int col) const {
  if (null(row, col) || PQgetlength(r_.get(), row, col) != 4) return 0;
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(be(PQgetvalue(r_.get(), row, col), 4)));
}

bool Result::boolean(int row, int col) const {
  return !null(row, col) && PQgetlength(r_.get(), row, col) == 1 &&
         PQgetvalue(r_.get(), row, col)[0] != 0;
}

std::string Result::text(int row, int col) const {
  return std::string(bytes(row, col));
}

std::uint64_t Result::affected() const {
  const char* n = r_ ? PQcmdTuples(r_.get()) : "";
  // libpq gives the count as text, and an empty string for commands that have none; those count as
  // 0.
  return n && *n ? std::strtoull(n, nullptr, 10) : 0;
}

std::string Result::sqlstate() const {
  const char* s = r_ ? PQresultErrorField(r_.get(), PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

std::string Result::message() const {
  return r_ ? one_line(PQresultErrorMessage(r_.get())) : "";
}

Params& Params::bytes(std::string_view v) {
  storage_.emplace_back(v);
  // Only a placeholder that keeps count() right; the real pointer is made in values().
  values_.push_back(nullptr);
  lengths_.push_back(static_cast<int>(v.size()));
  formats_.push_back(1);
  return *this;
}

Params& Params::number(std::int64_t v) {
  return text(std::to_string(v));
}

// In text format libpq ignores the length and reads up to the terminating zero, so the value must
// hold no zero byte; bytes() is for those.
Params& Params::text(std::string_view v) {
  storage_.emplace_back(v);
  values_.push_back(nullptr);
  lengths_.push_back(static_cast<int>(v.size()));
  formats_.push_back(0);
  return *this;
}

const char* const* Params::values() const {
  // The strings may have moved while parameters were added: point at them now.
  ptrs_.resize(storage_.size());
  // c_str() is never null, so an empty value is bound as an empty string and not as SQL NULL. The
  // pointers hold until the next parameter is added.
  for (std::size_t i = 0; i < storage_.size(); ++i) ptrs_[i] = storage_[i].c_str();
  return ptrs_.data();
}

// SQLSTATE classes onto the error table (the mapping is documented in docs/record-file.md).
int code_of_sqlstate(std::string_view s) {
  if (s.size() != 5) return E_UNREACHABLE;  // no answer from the server at all
  const std::string_view cls = s.substr(0, 2);
  if (s == "25006") return E_READ_ONLY;                     // read-only transaction (a standby)
  if (s == "42501" || cls == "28") return E_ACCESS_DENIED;  // privilege, authorization
  if (s == "53300") return 4;                               // too many connections
  if (s == "53200") return 8;                               // out of memory
  if (cls == "40" || s == "55P03" || s == "57014") return E_ACCESS_DENIED;  // lock, cancel
  if (cls == "08" || cls == "57") return E_UNREACHABLE;  // connection, operator intervention
  if (s == "3D000") return E_NO_DATABASE;
  if (s == "42P01") return E_NOT_FOUND;                      // our table is gone
  if (cls == "22" || cls == "23" || cls == "XX") return 13;  // data, integrity, corruption
  return 14;                                                 // disk full and anything else
}

int code_of_connect_failure(pg_conn* c) {
  if (!c) return 8;
  if (PQconnectionNeedsPassword(c)) return E_ACCESS_DENIED;
  const std::string m = PQerrorMessage(c);
  if (contains(m, "authentication") || contains(m, "pg_hba.conf") ||
      (contains(m, "role \"") && contains(m, "does not exist")) ||
      contains(m, "permission denied") ||
      contains(m, "no such user"))  // PgBouncer's words for an unknown role
    return E_ACCESS_DENIED;
  if (contains(m, "database \"") && contains(m, "does not exist")) return E_NO_DATABASE;
  // "sorry, too many clients already", "too many connections for role ...", and the slots kept
  // for superusers or replication.
  if (contains(m, "too many clients") || (contains(m, "too many") && contains(m, "connections")) ||
      contains(m, "remaining connection slots are reserved"))
    return 4;
  return E_UNREACHABLE;
}

// libpq falls back on the login name when neither the connection string nor PGUSER names a
// role; a server without a role of that name (root, most often) says only that the role does
// not exist (PgBouncer: "no such user"). The URI pg_auto_failover hands out names no user, so
// say where one goes.
static std::string with_user_hint(std::string message, const std::string& conninfo) {
  const bool unknown = (contains(message, "role \"") && contains(message, "does not exist")) ||
                       contains(message, "no such user");  // PgBouncer's words
  if (!unknown) return message;
  if (const char* u = std::getenv("PGUSER"); u && *u) return message;
  std::vector<std::string> kw, val;
  std::string error;
  if (connection_params(conninfo, &kw, &val, &error)) {
    for (const std::string& k : kw) {
      if (k == "user") return message;
    }
  }
  return message +
         " (the connection string names no user, so the login name was tried: put "
         "user=NAME in it, ?user=NAME in a postgres:// URI, or set PGUSER)";
}

Connection::~Connection() {
  close();
}

// Clearing the pointer makes a second call harmless. statements_ is left alone, so a later connect
// can restore them.
void Connection::close() {
  if (c_) PQfinish(c_);
  c_ = nullptr;
}

bool Connection::broken() const {
  return !c_ || ended_ || PQstatus(c_) == CONNECTION_BAD;
}

bool Connection::alive() {
  if (!c_ || PQstatus(c_) == CONNECTION_BAD) return false;
  // A server that ends a session sends its reason and closes: the first read takes the
  // message, the second meets the end. Input parsed while idle is only notices.
  for (int i = 0; i < 2 && !ended_; ++i) {
    if (PQconsumeInput(c_) != 1) return false;
    // Called for its side effect: it parses what was just read, which runs the notice receiver and
    // may set ended_.
    PQisBusy(c_);
  }
  return !ended_ && PQstatus(c_) != CONNECTION_BAD;
}

int Connection::connect() {
  const Clock::time_point began = Clock::now();
  wait_start_ = began;
  gave_up_ = false;
  int code = attempt();
  if (code == E_UNREACHABLE && away_ && !gave_up_ && limit_.count() == 0 && !hasty_) {
    wait_start_ = began;  // the first statement's answer counted from itself
    reconnecting_ = true;
    code = retry(code, true);
    reconnecting_ = false;
    missed_ = false;  // nothing was heard before: nothing missed
  }
  end_wait();
  return code;
}

int Connection::attempt() {
  close();
  message_.clear();
  unsent_ = false;
  away_ = false;
  std::vector<std::string> kw, val;
  std::string error;
  if (!connection_params(conninfo_, &kw, &val, &error)) {
    message_ = scrub(error, conninfo_);
    return E_UNREACHABLE;
  }
  auto a = std::make_shared<Attempt>();
  start_attempt(a, std::move(kw), std::move(val));
  {
    std::unique_lock<std::mutex> lock(a->m);
    while (!a->cv.wait_for(lock, kTick, [&] { return a->done; })) {
      lock.unlock();
      const bool keep = keep_waiting(wait_start_, reconnecting_);
      lock.lock();
      if (!keep && !a->done) {
        a->abandoned = true;
        gave_up_ = true;
        message_ = kGaveUp;
        return E_UNREACHABLE;
      }
    }
    c_ = a->c;
  }
  if (!c_ || PQstatus(c_) != CONNECTION_OK) {
    const int code = code_of_connect_failure(c_);
    message_ = c_ ? with_user_hint(scrub(one_line(PQerrorMessage(c_)), conninfo_), conninfo_)
                  : "out of memory";
    away_ = code == E_UNREACHABLE && away_for_now(message_);
    close();
    return code;
  }
  // Server notices (e.g. "relation already exists, skipping") are not ours to print. A FATAL
  // one while idle is the server ending the session (terminated, shutting down): the
  // connection is over even before its end reaches us.
  ended_ = false;
  PQsetNoticeReceiver(
      c_,
      [](void* self, const PGresult* r) {
        const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
        if (severity &&
            (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0))
          static_cast<Connection*>(self)->ended_ = true;
      },
      this);
  // The first statement also asks which backend serves the session: another process than the
  // one the connection was handed names means a pooler in between.
  std::string first = kLimits;
  // A standby takes no LISTEN (and no change is made through it).
  if (!channel_.empty())
    first += "; DO $$BEGIN IF NOT pg_is_in_recovery() THEN LISTEN " + channel_ + "; END IF; END$$";
  first += "; SELECT pg_backend_pid()";
  Result limits = answer(PQsendQuery(c_, first.c_str()) == 1);
  if (!limits.ok()) {
    if (timed_out_) return E_TOO_MANY_FILES;
    message_ = limits ? limits.message() : c_ ? one_line(PQerrorMessage(c_)) : message_;
    const int code = limits ? code_of_sqlstate(limits.sqlstate()) : E_UNREACHABLE;
    // Ended as soon as made (a server shutting down, a pooler that cannot reach its server).
    away_ = code == E_UNREACHABLE && !gave_up_;
    close();
    return code;
  }
  backend_ = std::atoi(limits.text(0, 0).c_str());
  if (const char* h = PQhost(c_)) host_ = h;
  if (probe_pooler_ && backend_ != PQbackendPID(c_) && pooled_per_transaction()) {
    message_ =
        "a connection pooler in transaction mode stands in front of the server: the program "
        "keeps prepared statements and settings for its whole session, so connect through a "
        "session-mode pool (PgBouncer's pool_mode = session) or to the server itself";
    close();
    return E_POOLED;
  }
  if (reconnecting_) missed_ = true;
  return prepare_all();
}

bool Connection::notified() {
  bool any = std::exchange(missed_, false);
  if (!c_ || PQstatus(c_) == CONNECTION_BAD || PQconsumeInput(c_) != 1) return any;
  while (PGnotify* n = PQnotifies(c_)) {
    // The session hears its own notifications too: those are changes it knows.
    if (n->be_pid != backend_) any = true;
    PQfreemem(n);
  }
  return any;
}

int Connection::socket() const {
  return c_ ? PQsocket(c_) : -1;
}

// Behind a pooler: whether it hands a server session to each transaction rather than to each
// client. A second client's first statement then runs in our backend (ours is idle, and the
// pooler reuses the backend freed last), and while that client holds a transaction open ours
// runs elsewhere or waits. A session pool does neither: our backend is ours alone.
bool Connection::pooled_per_transaction() {
  Connection other(conninfo_);
  other.probe_pooler_ = false;
  other.limit_ = kClaimLimit;
  // No second session to be had: a full session pool (a transaction pool would share ours).
  if (other.attempt() != 0) return false;
  if (other.backend_ == backend_) return true;
  if (!other.answer(PQsendQuery(other.c_, "BEGIN") == 1).ok()) return false;
  limit_ = kClaimLimit;
  Result mine = answer(PQsendQuery(c_, "SELECT pg_backend_pid()") == 1);
  limit_ = milliseconds{0};
  const bool moved = !mine.ok() || std::atoi(mine.text(0, 0).c_str()) != backend_;
  timed_out_ = false;
  return moved;
}

int Connection::reconnect() {
  reconnecting_ = true;
  wait_start_ = Clock::now();
  int code = E_UNREACHABLE;
  // A wait the user gave up is not taken up again until the waiter says so.
  if (gave_up_ && !keep_waiting(wait_start_, true)) {
    message_ = kGaveUp;
  } else {
    gave_up_ = false;
    code = retry(attempt(), false);
  }
  reconnecting_ = false;
  end_wait();
  return code;
}

int Connection::retry(int code, bool away_only) {
  const Clock::time_point until = wait_start_ + server_wait();
  milliseconds pause{250};
  while (code == E_UNREACHABLE && !gave_up_ && (away_ || !away_only) && Clock::now() < until) {
    const Clock::time_point next = std::min(Clock::now() + pause, until);
    bool keep = true;
    while (keep && Clock::now() < next) {
      std::this_thread::sleep_for(std::min<Clock::duration>(kTick, next - Clock::now()));
      keep = keep_waiting(wait_start_, true);
    }
    if (!keep) {
      gave_up_ = true;
      // A first connection says what the server said last (to one who typed a wrong port).
      message_ = away_only && !message_.empty() ? std::string(kGaveUp) + " (last: " + message_ + ")"
                                                : std::string(kGaveUp);
      break;
    }
    pause = std::min(pause * 2, milliseconds{4000});
    code = attempt();
  }
  return code;
}

bool Connection::keep_waiting(Clock::time_point since, bool lost) {
  if (!waiter_) return true;
  waiting_ = true;
  WaitInfo w;
  w.server = server();
  w.waited = std::chrono::duration_cast<milliseconds>(Clock::now() - since);
  w.lost = lost;
  return waiter_->keep_waiting(w);
}

void Connection::end_wait() {
  if (reconnecting_) return;
  if (waiting_ && waiter_) waiter_->done();
  waiting_ = false;
}

std::string Connection::server() const {
  if (c_) {
    const char* h = PQhost(c_);
    if (h && *h) return h;
  }
  // Of several hosts, the one that went away.
  if (!host_.empty()) return host_;
  std::vector<std::string> kw, val;
  std::string error;
  if (connection_params(conninfo_, &kw, &val, &error)) {
    for (std::size_t i = 0; i < kw.size(); ++i) {
      if ((kw[i] == "host" || kw[i] == "hostaddr") && !val[i].empty()) return val[i];
    }
  }
  const char* env = std::getenv("PGHOST");
  return env && *env ? env : "localhost";
}

void Connection::give_up_statement() {
  // PQcancel makes a connection of its own and waits for it: a thread of its own does that.
  if (PGcancel* k = PQgetCancel(c_)) {
    std::thread([k] {
      char error[256];
      PQcancel(k, error, sizeof error);
      PQfreeCancel(k);
    }).detach();
  }
}

Result Connection::answer(bool sent) {
  unsent_ = !sent;
  timed_out_ = false;
  if (!sent) {
    end_wait();
    return Result();
  }
  if (!reconnecting_) wait_start_ = Clock::now();
  const Clock::time_point since = Clock::now();
  bool cancelled = false;
  Clock::time_point cancelled_at{};
  Result last;
  for (;;) {
    const int pending = PQflush(c_);
    if (pending < 0) break;
    if (pending == 0 && PQisBusy(c_) == 0) {
      pg_result* r = PQgetResult(c_);
      if (!r) break;
      const ExecStatusType st = PQresultStatus(r);
      last = Result(r);
      if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) break;
      continue;
    }
    pollfd p{PQsocket(c_), static_cast<short>(POLLIN | (pending == 1 ? POLLOUT : 0)), 0};
    if (p.fd < 0) break;
    const int n = ::poll(&p, 1, static_cast<int>(kTick.count()));
    if (n > 0) {
      if (PQconsumeInput(c_) != 1) break;
      continue;
    }
    if (n < 0 && errno != EINTR) break;
    if (limit_.count() > 0 && Clock::now() - since >= limit_) {
      // Not taken up in time (a pooler with no server session free): given up at once.
      close();
      timed_out_ = true;
      message_ = "no server session came free within " + std::to_string(limit_.count()) + " ms";
      end_wait();
      return Result();
    }
    if (cancelled) {
      if (Clock::now() - cancelled_at < kCancelGrace) continue;
      // Not even the cancel is answered: the connection is given up with the statement.
      close();
      message_ = kGaveUp;
      end_wait();
      return Result();
    }
    if (!keep_waiting(since, false)) {
      give_up_statement();
      cancelled = true;
      gave_up_ = true;
      cancelled_at = Clock::now();
    }
  }
  if (c_ && PQstatus(c_) == CONNECTION_BAD) {
    // libpq hands out what it has on a broken connection without waiting. Rows and their
    // command's end without the server's word that it is ready again are not an answer: a
    // statement in a transaction of its own commits only after sending them (waiting there for
    // a synchronous standby), so a session ended in that wait leaves the change unconfirmed.
    while (pg_result* r = PQgetResult(c_)) {
      if (!last || last.ok())
        last = Result(r);
      else
        PQclear(r);
    }
  }
  end_wait();
  if (cancelled && !last.ok()) {
    // The cancel ended it: nothing was done, and the program goes on as after a lost server.
    close();
    unsent_ = true;
    message_ = kGaveUp;
    return Result();
  }
  return last;
}

int Connection::prepare_all() {
  for (auto& [st, n] : statements_) {
    Result r = answer(PQsendPrepare(c_, st.name.c_str(), st.sql.c_str(), n, nullptr) == 1);
    if (!r.ok()) {
      message_ = r.message() + " in: " + st.sql;
      return code_of_sqlstate(r.sqlstate());
    }
  }
  return 0;
}

bool Connection::prepare_all(const std::vector<Prepared>& list) {
  bool known = false;
  for (const Prepared& p : list) {
    // One name already known sends the whole list down the one-by-one path.
    for (const auto& [st, n] : statements_) known = known || st.name == p.name;
  }
  // Statements made before are made again one by one (each is deallocated first).
  if (known || !c_ || PQenterPipelineMode(c_) != 1) {
    for (const Prepared& p : list) {
      if (!prepare(p.name, p.sql, p.nparams)) return false;
    }
    return true;
  }
  bool sent = true;
  for (const Prepared& p : list) {
    sent = sent && PQsendPrepare(c_, p.name.c_str(), p.sql.c_str(), p.nparams, nullptr) == 1;
  }
  sent = sent && PQpipelineSync(c_) == 1;
  bool ok = sent;
  if (sent) {
    // Each statement's result, then the end of its results; the sync point last.
    for (const Prepared& p : list) {
      Result r(PQgetResult(c_));
      // After a failure the server skips the statements up to the sync point and they come back as
      // aborted, so only the first error is kept as the message.
      if (!r.ok() && ok) {
        message_ = (r ? r.message() : one_line(PQerrorMessage(c_))) + " in: " + p.sql;
        ok = false;
      }
      while (pg_result* more = PQgetResult(c_)) PQclear(more);
    }
    // The sync result has to be read too, or libpq refuses to leave pipeline mode.
    Result sync(PQgetResult(c_));
  } else {
    message_ = one_line(PQerrorMessage(c_));
  }
  PQexitPipelineMode(c_);
  if (!ok) return false;
  // Recorded only when the whole list succeeded, so a reconnect does not trip over a statement the
  // server refused.
  for (const Prepared& p : list) statements_.push_back({{p.name, p.sql}, p.nparams});
  return true;
}

bool Connection::prepare(const std::string& name, const std::string& sql, int nparams) {
  for (const auto& [st, n] : statements_) {
    if (st.name == name) {
      exec("DEALLOCATE " + name);  // made again: the tables it names were made again
      break;
    }
  }
  Result r = answer(PQsendPrepare(c_, name.c_str(), sql.c_str(), nparams, nullptr) == 1);
  if (!r.ok()) {
    message_ = (r ? r.message() : c_ ? one_line(PQerrorMessage(c_)) : message_) + " in: " + sql;
    return false;
  }
  for (auto& [st, n] : statements_) {
    if (st.name == name) {
      st.sql = sql;
      n = nparams;
      return true;
    }
  }
  statements_.push_back({{name, sql}, nparams});
  return true;
}

Result Connection::check(Result r) {
  if (!r.ok()) {
    if (r)
      message_ = r.message();
    else if (c_)
      message_ = scrub(one_line(PQerrorMessage(c_)), conninfo_);
    else if (message_ != kGaveUp)
      message_.clear();
  }
  if (message_.empty() && !r.ok()) message_ = "the server did not answer";
  return r;
}

// Every statement is sent, then its answer waited for with the waiter asked meanwhile.
Result Connection::run(const std::string& name, const Params& p) {
  if (!c_) return unsent_ = true, Result();
  return check(answer(PQsendQueryPrepared(c_, name.c_str(), p.count(), p.values(), p.lengths(),
                                          p.formats(), 1) == 1));
}

Result Connection::exec(const std::string& sql) {
  if (!c_) return unsent_ = true, Result();
  return check(
      answer(PQsendQueryParams(c_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) == 1));
}

Result Connection::exec(const std::string& sql, const Params& p) {
  if (!c_) return unsent_ = true, Result();
  return check(answer(PQsendQueryParams(c_, sql.c_str(), p.count(), nullptr, p.values(),
                                        p.lengths(), p.formats(), 1) == 1));
}

Result Connection::script(const std::string& sql) {
  if (!c_) return unsent_ = true, Result();
  return check(answer(PQsendQuery(c_, sql.c_str()) == 1));
}

Result Connection::copy_in(const std::string& sql, std::string_view data) {
  Result start = copy_begin(sql);
  if (!start.copying()) return start;
  return copy_end(copy_send(data));
}

Result Connection::copy_begin(const std::string& sql) {
  if (!c_) return unsent_ = true, Result();
  Result start = answer(PQsendQuery(c_, sql.c_str()) == 1);
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) return check(std::move(start));
  return start;
}

bool Connection::copy_send(std::string_view data) {
  // libpq takes an int length, so large data goes in pieces: 2.5 MiB is sent as 1, 1 and 0.5 MiB.
  // The cuts need not fall between rows.
  constexpr std::size_t kChunk = 1 << 20;
  for (std::size_t at = 0; at < data.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, data.size() - at);
    if (PQputCopyData(c_, data.data() + at, static_cast<int>(n)) != 1) return false;
  }
  return true;
}

Result Connection::copy_end(bool sent) {
  if (!c_) return Result();
  const bool ended = PQputCopyEnd(c_, sent ? nullptr : "the data could not be sent") == 1;
  return check(answer(ended));
}

// The thread starts using the mutex, queue and flags at once, which is sound because thread_ is
// declared last and so is constructed after them.
CopySender::CopySender(Connection& c) : c_(c), thread_([this] { run(); }) {}

CopySender::~CopySender() {
  finish();
}

void CopySender::send(std::string piece) {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [this] { return queue_.size() < kAhead; });
  queue_.push_back(std::move(piece));
  // Sender and producer wait on the same condition variable, so all are woken and each tests its
  // own condition.
  cv_.notify_all();
}

bool CopySender::finish() {
  {
    std::lock_guard<std::mutex> lock(m_);
    done_ = true;
    cv_.notify_all();
  }
  // The joinable test lets finish() be called again, as the destructor does after an explicit
  // call.
  if (thread_.joinable()) thread_.join();
  return !failed_;
}

void CopySender::run() {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    cv_.wait(lock, [this] { return !queue_.empty() || done_; });
    // done_ alone does not stop the thread: pieces still queued are taken first.
    if (queue_.empty()) return;
    std::string piece = std::move(queue_.front());
    queue_.pop_front();
    cv_.notify_all();
    // The lock is released during the network send, so the producer can queue more pieces
    // meanwhile.
    lock.unlock();
    const bool sent = failed_ || c_.copy_send(piece);
    lock.lock();
    failed_ = !sent;
  }
}

std::string redact(std::string_view conninfo) {
  std::string s(conninfo);
  auto blank = [&](std::size_t from, std::size_t to) {
    if (to > from) s.replace(from, to - from, "********");
  };
  if (s.starts_with("postgresql://") || s.starts_with("postgres://")) {
    // user:password@host
    const std::size_t scheme = s.find("://") + 3;
    const std::size_t at = s.find('@', scheme);
    const std::size_t slash = s.find('/', scheme);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
      const std::size_t colon = s.find(':', scheme);
      if (colon != std::string::npos && colon < at) blank(colon + 1, at);
    }
    // ...?password=secret&...
    for (std::size_t p = s.find("password="); p != std::string::npos;
         p = s.find("password=", p + 1)) {
      if (p == 0 || (s[p - 1] != '?' && s[p - 1] != '&')) continue;
      std::size_t end = s.find('&', p);
      blank(p + 9, end == std::string::npos ? s.size() : end);
    }
    return s;
  }
  // keyword=value pairs: password = 'sec ret' or password=secret
  for (std::size_t p = s.find("password"); p != std::string::npos; p = s.find("password", p + 1)) {
    if (p > 0 && s[p - 1] != ' ' && s[p - 1] != '\t') continue;
    std::size_t q = p + 8;
    while (q < s.size() && s[q] == ' ') ++q;
    if (q >= s.size() || s[q] != '=') continue;
    ++q;
    while (q < s.size() && s[q] == ' ') ++q;
    std::size_t end = q;
    if (end < s.size() && s[end] == '\'') {
      ++end;
      while (end < s.size() && s[end] != '\'') end += s[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, s.size());
    } else {
      while (end < s.size() && s[end] != ' ') ++end;
    }
    blank(q, end);
  }
  return s;
}

std::vector<std::string> passwords(std::string_view conninfo) {
  std::vector<std::string> out;
  auto keep = [&](std::string p) {
    if (p.empty()) return;
    for (const std::string& q : out) {
      if (q == p) return;
    }
    out.push_back(std::move(p));
  };
  const std::string s(conninfo);
  char* err = nullptr;
  if (PQconninfoOption* opts = PQconninfoParse(s.c_str(), &err)) {
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
      if (o->val && std::strcmp(o->keyword, "password") == 0) keep(o->val);
    }
    PQconninfoFree(opts);
  }
  if (err) PQfreemem(err);
  // As written: whatever redact blanks, and in a URI all between the user's colon and the last
  // '@' before the path, which is where a string libpq could not read would have one.
  const std::string shown = redact(s);
  for (std::size_t i = 0, j = 0; i < s.size() && j < shown.size();) {
    if (s[i] == shown[j]) {
      ++i, ++j;
      continue;
    }
    // shown has "********" where s has the password: the rest of both lines up again.
    const std::size_t tail = shown.size() - j - 8;
    keep(s.substr(i, s.size() - tail - i));
    i = s.size() - tail;
    j += 8;
  }
  if (s.starts_with("postgresql://") || s.starts_with("postgres://")) {
    const std::size_t from = s.find("://") + 3;
    const std::size_t end = s.find_first_of("/?", from);
    const std::string_view authority =
        std::string_view(s).substr(from, end == std::string::npos ? std::string::npos : end - from);
    const std::size_t at = authority.rfind('@');
    const std::size_t colon = authority.find(':');
    if (at != std::string_view::npos && colon != std::string_view::npos && colon < at)
      keep(std::string(authority.substr(colon + 1, at - colon - 1)));
  }
  return out;
}

std::string scrub(std::string message, std::string_view conninfo) {
  for (const std::string& p : passwords(conninfo)) {
    if (p.empty()) continue;
    for (std::size_t at = message.find(p); at != std::string::npos; at = message.find(p, at + 8))
      message.replace(at, p.size(), "********");
  }
  return message;
}

void set_typed_password(std::string password) {
  std::lock_guard<std::mutex> lock(typed_mutex);
  typed_password() = std::move(password);
}

bool needs_password(const std::string& conninfo) {
  std::vector<std::string> kw, val;
  std::string error;
  if (!connection_params(conninfo, &kw, &val, &error)) return false;
  pg_conn* c = connect_with(kw, val);
  const bool needs = c && PQstatus(c) != CONNECTION_OK && PQconnectionNeedsPassword(c);
  PQfinish(c);
  return needs;
}

}  // namespace pm::data::pg
