#include "data/mok.h"

#include <cstring>
#include <utility>

#include "data/pg.h"
#include "data/pg_store.h"
#include "data/sqlite_store.h"
#include "data/store.h"

namespace pm::data {

namespace {

// A failed read ends the operation: a server that went away (or a wait given up) is told
// apart, so that the program can go back instead of ending.
[[noreturn]] void fail(const char* op, const Status& s) {
  if (s.code == E_INVALID_DRIVE) throw ServerLost(op, s);
  throw FatalError(op, s);
}

}  // namespace

struct Mok::Impl {
  explicit Impl(std::unique_ptr<Store> s) : store(std::move(s)) {}
  std::unique_ptr<Store> store;

  // The order position. An order is a key, or record-position order before any SET. Each
  // entry of an order has a cursor value (Entry::cursor) and orders compare those as bytes.
  // Between reads the position is either "on" the entry last read or skipped to (the next
  // NEXT reads the entry after it, PREVIOUS the one before it), or a range not yet read: NEXT
  // reads the first entry >= lo, PREVIOUS the last entry <= hi.
  Order order = Order::position();
  bool on = false;
  std::string at;  // when on
  std::string lo, hi = max_cursor();

  void set_range(std::string l, std::string h) {
    on = false;
    lo = std::move(l);
    hi = std::move(h);
  }
  // On the entry the last step handed out first. The cursors trade places, so that reading
  // an order one entry after another reuses their storage.
  void step_on() {
    on = true;
    at.swap(ahead[0].cursor);
  }
  void past_end() { set_range(max_cursor(), max_cursor()); }
  void before_start() { set_range({}, {}); }

  // Up to two entries in the direction of travel from the position, into `ahead` (the second
  // one tells whether the first is the last). Throws FatalError naming `op` when the file
  // cannot be read.
  Entry ahead[2];
  int step(bool forward, const char* op) {
    Entry* out = ahead;
    int n = 0;
    Status s = forward ? (on ? store->seek(order, Dir::GT, at, out, &n)
                             : store->seek(order, Dir::GE, lo, out, &n))
                       : (on ? store->seek(order, Dir::LT, at, out, &n)
                             : store->seek(order, Dir::LE, hi, out, &n));
    if (!s.ok()) fail(op, s);
    return n;
  }
};

Mok::Mok(std::string path, std::string vfs)
    : Mok(std::make_unique<SqliteStore>(std::move(path), std::move(vfs))) {}

std::string Location::name() const {
  return database.empty() ? path : pg::redact(database);
}

std::unique_ptr<Store> make_store(const Location& at) {
  if (!at.database.empty()) return std::make_unique<PgStore>(at.database, at.read_database);
  return std::make_unique<SqliteStore>(at.path, std::string());
}

void hide_password(char* conninfo) {
  const std::string shown = pg::redact(conninfo);
  // redact puts eight stars where the password stood; put as many as the password had.
  const std::size_t n = std::strlen(conninfo);
  std::size_t i = 0;
  while (i < n && i < shown.size() && conninfo[i] == shown[i]) ++i;
  if (i == n) return;                             // no password
  const std::size_t tail = shown.size() - i - 8;  // what follows the password
  for (std::size_t j = i; j + tail < n; ++j) conninfo[j] = '*';
}

Mok::Mok(const Location& at) : Mok(make_store(at)) {}

Mok::Mok(std::unique_ptr<Store> store) : impl_(std::make_unique<Impl>(std::move(store))) {}

Mok::~Mok() = default;

bool Mok::is_open() const {
  return impl_->store->is_open();
}

bool needs_password(const Location& at) {
  return !at.database.empty() && pg::needs_password(at.database);
}

void use_typed_password(std::string password) {
  pg::set_typed_password(std::move(password));
}

int Mok::report(Status s) {
  detail_ = std::move(s.detail);
  outcome_unknown_ = s.outcome_unknown;
  return s.code;
}

void Mok::close() {
  memo_owed_ = 0;
  impl_->store->close();
  current_ = 0;
  version_ = 0;
  eof_ = bof_ = true;
  impl_->order = Order::position();
  impl_->set_range({}, max_cursor());
}

void Mok::reset_position() {
  impl_->order = Order::position();
  impl_->set_range({}, max_cursor());
  current_ = 0;
  version_ = 0;
  eof_ = bof_ = impl_->store->records() == 0;
}

void Mok::OPEN() {
  errorcode_ = 0;
  if (is_open()) settle_memo();
  close();
  errorcode_ = report(impl_->store->open());
  if (errorcode_ == E_INVALID_RECORD_DECL || errorcode_ == E_INVALID_KEY_DECL) {
    throw FatalError("OPEN", errorcode_, detail_);
  }
  if (is_open()) reset_position();
}

void Mok::BUILD() {
  errorcode_ = 0;
  if (!is_open()) {
    const int code = report(impl_->store->open());
    if (!is_open()) throw FatalError("BUILD", code);
    reset_position();
  }
  const int code = report(impl_->store->rebuild());
  if (code != 0) throw FatalError("BUILD", code, detail_);
  eof_ = bof_ = impl_->store->records() == 0;
}

std::uint32_t Mok::RECORDS() {
  return is_open() ? impl_->store->records() : 0;
}

void Mok::CLEAR(int n) {
  clear(rec, n);
  if (n == 0) {
    COMMENTS.fill(' ');
    memo_owed_ = 0;
  }
}

void Mok::settle_memo() {
  if (memo_owed_ == 0) return;
  const std::uint32_t pos = memo_owed_;
  memo_owed_ = 0;
  RECORD unused;
  bool found = false;
  Version version = 0;
  Status s = impl_->store->load(pos, &unused, &COMMENTS, &found, &version);
  if (!s.ok()) fail(memo_op_, s);
}

// Record-only reads are long reads: the store is told.
Mok::RecordsOnly::RecordsOnly(Mok& mok) : mok_(mok) {
  if (mok_.records_only_++ == 0) mok_.impl_->store->reading_many(true);
}

Mok::RecordsOnly::~RecordsOnly() {
  if (--mok_.records_only_ > 0) return;
  mok_.impl_->store->reading_many(false);
  if (!finished_) mok_.memo_owed_ = 0;
}

void Mok::RecordsOnly::finish() {
  finished_ = true;
  mok_.settle_memo();
}

void Mok::require_open(const char* op) const {
  if (!is_open()) throw FatalError(op, E_INVALID_HANDLE, "the file is not open");
}

void Mok::SET(Key key) {
  errorcode_ = 0;
  require_open("SET");
  impl_->order = key;
  impl_->set_range({}, max_cursor());
  eof_ = bof_ = impl_->store->records() == 0;
}

void Mok::SET(Key key, Key by) {
  errorcode_ = 0;
  require_open("SET");
  impl_->order = key;
  std::string kv = key_value(rec, by);
  impl_->set_range(cursor(kv, 0), cursor(kv, UINT32_MAX));
  eof_ = bof_ = impl_->store->records() == 0;
}

void Mok::SET(Key key, Key by, std::uint32_t position) {
  errorcode_ = 0;
  require_open("SET");
  impl_->order = key;
  std::string c = cursor(key_value(rec, by), position);
  impl_->set_range(c, c);
  eof_ = bof_ = impl_->store->records() == 0;
}

void Mok::read_step(bool forward) {
  const char* op = forward ? "NEXT" : "PREVIOUS";
  errorcode_ = 0;
  require_open(op);
  eof_ = bof_ = false;
  const int n = impl_->step(forward, op);
  if (n == 0) {
    errorcode_ = E_NOT_AVAILABLE;
    if (forward) {
      eof_ = true;
      impl_->past_end();
    } else {
      bof_ = true;
      impl_->before_start();
    }
    return;
  }
  bool found = false;
  Version version = 0;
  const std::uint32_t pos = impl_->ahead[0].pos;
  Status s = records_only_ > 0 ? impl_->store->load_record(pos, &rec, &found, &version)
                               : impl_->store->load(pos, &rec, &COMMENTS, &found, &version);
  if (!s.ok()) fail(op, s);
  if (!found) {
    // The entry was found in the key but its record is gone: the key contradicts the records.
    throw FatalError(op, E_INVALID_KEY_FILE, "key entry without record");
  }
  current_ = pos;
  version_ = version;
  memo_owed_ = records_only_ > 0 ? pos : 0;
  memo_op_ = op;
  impl_->step_on();
  if (n == 1) (forward ? eof_ : bof_) = true;
}

void Mok::NEXT() {
  read_step(true);
}
void Mok::PREVIOUS() {
  read_step(false);
}

void Mok::SKIP(int n) {
  errorcode_ = 0;
  require_open("SKIP");
  const bool forward = n > 0;
  for (int i = 0; i < (forward ? n : -n); ++i) {
    if (impl_->step(forward, "SKIP") == 0) {
      forward ? impl_->past_end() : impl_->before_start();
      break;
    }
    impl_->step_on();
  }
  eof_ = bof_ = impl_->store->records() == 0;
}

void Mok::GET(std::uint32_t position) {
  errorcode_ = 0;
  require_open("GET");
  bool found = false;
  Version version = 0;
  if (position != 0) {
    Status s = impl_->store->load(position, &rec, &COMMENTS, &found, &version);
    if (!s.ok()) fail("GET", s);
  }
  if (!found) {
    errorcode_ = E_RECORD_NOT_FOUND;
    current_ = 0;
    return;
  }
  current_ = position;
  version_ = version;
  memo_owed_ = 0;
}

// What reading back a change whose outcome was unknown found.
enum class Found { Made, NotMade, Unknown };

template <class Write, class Made>
int Mok::change(Write write, Made made) {
  Status s = write();
  // 15 for a change: it never reached the server, which is back now or given up.
  if (s.code == E_INVALID_DRIVE && !s.outcome_unknown) s = write();
  // Lost, unknown, or held back by another program for too long: the form keeps the typing.
  server_lost_ = s.code == E_INVALID_DRIVE || s.outcome_unknown || s.detail == kHeldByOther;
  if (s.outcome_unknown) {
    const Found f = made();
    if (f == Found::Made && impl_->store->confirm_read_back().ok()) {
      s = Status();
      server_lost_ = false;
    } else if (f == Found::NotMade) {
      s.outcome_unknown = false;
      s.detail =
          "the connection to the server was lost while saving, and the record does not "
          "hold the change";
    }
  }
  return report(std::move(s));
}

// Whether the record at `pos` holds the buffer (record and memo): 1, 0 (other values or no
// record), -1 when it cannot be read.
int Mok::holds_buffer(std::uint32_t pos, Version* version) {
  RECORD r;
  Memo m;
  bool found = false;
  Status s = impl_->store->load(pos, &r, &m, &found, version);
  if (!s.ok()) return -1;
  return found && std::memcmp(&r, &rec, sizeof r) == 0 && m == COMMENTS ? 1 : 0;
}

// The record an add whose outcome was unknown made, looked for among the last ones added; 0
// when none of them holds the buffer, UINT32_MAX when they cannot be read.
std::uint32_t Mok::find_added() {
  constexpr int kLook = 32;  // others may have added meanwhile
  std::string from = max_cursor();
  Dir d = Dir::LE;
  for (int i = 0; i < kLook; ++i) {
    Entry e[2];
    int n = 0;
    if (!impl_->store->seek(Order::position(), d, from, e, &n).ok()) return UINT32_MAX;
    if (n == 0) return 0;
    Version v = 0;
    const int held = holds_buffer(e[0].pos, &v);
    if (held < 0) return UINT32_MAX;
    if (held == 1) {
      version_ = v;
      return e[0].pos;
    }
    from = e[0].cursor;
    d = Dir::LT;
  }
  return 0;
}

bool Mok::shared() const {
  return impl_->store->shared();
}

void Mok::set_waiter(Waiter* w) {
  impl_->store->set_waiter(w);
}

bool Mok::changed_elsewhere() {
  return is_open() && impl_->store->changed();
}

int Mok::change_socket() const {
  return is_open() ? impl_->store->change_socket() : -1;
}

void Mok::ADD() {
  errorcode_ = 0;
  server_lost_ = false;
  require_open("ADD");
  settle_memo();
  std::uint32_t pos = 0;
  Version version = 0;
  errorcode_ = change([&] { return impl_->store->add(rec, COMMENTS, &pos, &version); },
                      [&] {
                        const std::uint32_t p = find_added();
                        if (p == UINT32_MAX) return Found::Unknown;
                        if (p == 0) return Found::NotMade;
                        pos = p;
                        version = version_;
                        return Found::Made;
                      });
  if (errorcode_ == 0) {
    current_ = pos;
    version_ = version;
  }
}

void Mok::PUT() {
  errorcode_ = 0;
  server_lost_ = false;
  require_open("PUT");
  settle_memo();
  if (current_ == 0) {
    errorcode_ = E_NOT_AVAILABLE;
    detail_.clear();
    return;
  }
  Version version = version_;
  errorcode_ = change([&] { return impl_->store->put(current_, &version, rec, COMMENTS); },
                      [&] {
                        Version v = 0;
                        const int held = holds_buffer(current_, &v);
                        if (held < 0) return Found::Unknown;
                        // Made by this change: a version on from the one it read (a store
                        // of one program alone gives none).
                        if (held == 0 || (v != 0 && v <= version_)) return Found::NotMade;
                        version = v;
                        return Found::Made;
                      });
  if (errorcode_ == 0) version_ = version;
}

void Mok::DELETE() {
  errorcode_ = 0;
  server_lost_ = false;
  require_open("DELETE");
  settle_memo();
  if (current_ == 0) {
    errorcode_ = E_NOT_AVAILABLE;
    detail_.clear();
    return;
  }
  errorcode_ = change([&] { return impl_->store->erase(current_, version_); },
                      [&] {
                        RECORD r;
                        Memo m;
                        bool found = false;
                        Version v = 0;
                        if (!impl_->store->load(current_, &r, &m, &found, &v).ok())
                          return Found::Unknown;
                        return found ? Found::NotMade : Found::Made;
                      });
  if (errorcode_ == 0) {
    current_ = 0;
    version_ = 0;
  }
}

std::uint32_t Mok::FIND(Key key, std::uint32_t position, std::string_view text, bool wrap) {
  require_open("FIND");
  Entry e;
  bool found = false;
  Status s = impl_->store->find(key, cursor(key_value(rec, key), position), text, &e, &found);
  if (s.ok() && !found && wrap) s = impl_->store->find(key, {}, text, &e, &found);
  if (!s.ok()) fail("FIND", s);
  return found ? e.pos : 0;
}

void Mok::each_mention(Key key, std::string_view text,
                       const std::function<bool(std::uint32_t, std::string_view)>& each) {
  require_open("FIND");
  Status s = impl_->store->mentioning(
      key, text, [&](const Entry& e, const RECORD& r, std::string_view memo, Version version) {
        rec = r;
        if (records_only_ > 0) {
          memo_owed_ = e.pos;
          memo_op_ = "FIND";
        } else {
          std::copy(memo.begin(), memo.end(), COMMENTS.begin());
          std::fill(COMMENTS.begin() + static_cast<std::ptrdiff_t>(memo.size()), COMMENTS.end(),
                    ' ');
          memo_owed_ = 0;
        }
        current_ = e.pos;
        version_ = version;
        return each(e.pos, e.cursor);
      });
  if (!s.ok()) fail("FIND", s);
}

// The default page cache serves every browse; there is nothing to tune per key.
void Mok::CACHE(Key, double) {}
void Mok::FLUSH(Key) {}

bool Mok::create(const std::string& path, std::string* message) {
  return SqliteStore::create(path, message);
}

bool Mok::create(const Location& at, std::string* message, Waiter* waiter) {
  if (at.database.empty()) return SqliteStore::create(at.path, message);
  std::unique_ptr<Store> store = make_store(at);
  store->set_waiter(waiter);
  Status s = store->create();
  if (!s.ok() && message) *message = s.detail.empty() ? std::string(error_text(s.code)) : s.detail;
  return s.ok();
}

bool Mok::begin_batch() {
  require_open("ADD");
  errorcode_ = report(impl_->store->begin_batch());
  return errorcode_ == 0;
}

bool Mok::end_batch(bool commit) {
  errorcode_ = report(impl_->store->end_batch(commit));
  return errorcode_ == 0;
}

std::vector<std::uint32_t> Mok::positions() {
  require_open("EXPORT");
  std::vector<std::uint32_t> out;
  Status s = impl_->store->positions(&out);
  if (!s.ok()) throw FatalError("EXPORT", s);
  return out;
}

bool Mok::history(const HistoryQuery& q, const std::function<bool(const Change&)>& each) {
  require_open("HISTORY");
  errorcode_ = report(impl_->store->history(q, each));
  return errorcode_ == 0;
}

bool Mok::restore(std::int64_t id, std::uint32_t* pos) {
  require_open("RESTORE");
  *pos = 0;
  Store& store = *impl_->store;
  auto refuse = [&](int code, std::string why) {
    errorcode_ = code;
    detail_ = std::move(why);
    outcome_unknown_ = false;
    return false;
  };
  const std::string named = "change " + std::to_string(id);
  Change c;
  bool found = false;
  errorcode_ = report(store.change(id, &c, &found));
  if (errorcode_ != 0) return false;
  if (!found) return refuse(E_RECORD_NOT_FOUND, "there is no " + named);
  if (c.op == ChangeOp::ADD) {
    return refuse(E_NOT_AVAILABLE, named + " added record " + std::to_string(c.pos) +
                                       "; deleting the record takes it back");
  }
  // What came after the change: for a delete, a restore of it; for a change, any later
  // change of the record.
  HistoryQuery later;
  later.limit = 1;
  if (c.op == ChangeOp::PUT) {
    later.after_id = id;
    later.pos = c.pos;
  } else {
    later.undoing = id;
  }
  Change next;
  bool newer = false;
  errorcode_ = report(store.history(later, [&](const Change& n) {
    next = n;
    newer = true;
    return false;
  }));
  if (errorcode_ != 0) return false;
  if (newer && c.op == ChangeOp::ERASE) {
    return refuse(E_NOT_AVAILABLE, named + " was undone already by change " +
                                       std::to_string(next.id) + " (record " +
                                       std::to_string(next.pos) + ")");
  }
  if (newer) {
    return refuse(E_NOT_AVAILABLE, "record " + std::to_string(c.pos) + " was changed again since " +
                                       named + " (last by change " + std::to_string(next.id) +
                                       "); the later changes are restored first, newest first");
  }
  settle_memo();
  store.restoring(id);
  Version version = 0;
  if (c.op == ChangeOp::ERASE) {
    errorcode_ = report(store.add(c.rec, c.memo, pos, &version));
  } else {
    // The version the change left: a record changed since (by another program, after the look
    // above) is refused by the store like any change made from an old read.
    version = c.version + 1;
    *pos = c.pos;
    errorcode_ = report(store.put(c.pos, &version, c.rec, c.memo));
    if (errorcode_ == E_NOT_AVAILABLE) {
      detail_ = "record " + std::to_string(c.pos) + " was changed or deleted since " + named;
    }
  }
  store.restoring(0);
  if (errorcode_ != 0) *pos = 0;
  return errorcode_ == 0;
}

bool Mok::prune(std::int64_t before, bool all, std::int64_t* dropped) {
  require_open("PRUNE");
  errorcode_ = report(impl_->store->prune(before, all, dropped));
  return errorcode_ == 0;
}

bool Mok::backup(const std::string& path) {
  require_open("BACKUP");
  errorcode_ = report(impl_->store->backup(path));
  return errorcode_ == 0;
}

std::vector<std::string> Mok::verify() {
  require_open("CHECK");
  return impl_->store->verify();
}

}  // namespace pm::data
