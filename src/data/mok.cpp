#include "data/mok.h"

#include <cstring>
#include <utility>

#include "data/pg_store.h"
#include "data/store.h"

namespace pm::data {

std::string_view error_text(int code) {
  switch (code) {
    case 0:
      return "";
    case 1:
      return "INVALID FUNCTION NUMBER";
    case 2:
      return "FILE NOT FOUND";
    case 3:
      return "PATH NOT FOUND";
    case 4:
      return "TOO MANY OPEN FILES";
    case 5:
      return "ACCESS DENIED";
    case 6:
      return "INVALID HANDLE";
    case 7:
      return "MEMORY CORRUPTED";
    case 8:
      return "INSUFFICIENT MEMORY";
    case 9:
      return "INVALID MEMORY BLOCK ADDRESS";
    case 10:
      return "INVALID ENVIRONMENT";
    case 11:
      return "INVALID FORMAT";
    case 12:
      return "INVALID ACCESS CODE";
    case 13:
      return "INVALID DATA";
    case 14:
      return "UNKNOWN DOS ERROR";
    case 15:
      return "INVALID DRIVE";
    case 16:
      return "CAN'T DELETE CURRENT DIRECTORY";
    case 17:
      return "NOT SAME DEVICE";
    case 18:
      return "NO MORE FILES";
    case 33:
      return "RECORD NOT AVAILABLE";
    case 35:
      return "RECORD NOT FOUND";
    case 38:
      return "INVALID KEY FILE";
    case 40:
      return "CREATES DUPLICATE KEY";
    case 42:
      return "INVALID KEY DECLARATION";
    case 46:
      return "KEY FILE MUST BE REBUILT";
    case 47:
      return "INVALID RECORD DECLARATION";
    case 60:
      return "INVALID MEMO FILE";
    case 67:
      return "FILE OPENED READ-ONLY";
    default:
      return "UNKNOWN ERROR";
  }
}

namespace {
std::string fatal_text(const std::string& op, int code, const std::string& detail) {
  std::string s = op + ": " + std::string(error_text(code));
  if (!detail.empty()) s += " (" + detail + ")";
  return s;
}
}  // namespace

FatalError::FatalError(std::string op, int code_) : FatalError(std::move(op), code_, {}) {}

FatalError::FatalError(std::string op, int code_, std::string detail_)
    : std::runtime_error(fatal_text(op, code_, detail_)),
      operation(std::move(op)),
      code(code_),
      detail(std::move(detail_)) {}

// ---------------------------------------------------------------------------------------------

namespace {

// The operations Mok needs from a store, over the SQLite file or the server's database.
struct Backend {
  virtual ~Backend() = default;
  virtual int open() = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  virtual std::uint32_t records() = 0;
  virtual int seek(const char* op, int order, Store::Dir d, const std::string& from,
                   Store::Entry out[2]) = 0;
  virtual bool load(const char* op, std::uint32_t pos, RECORD* rec, Memo* memo) = 0;
  virtual int add(const RECORD& rec, const Memo& memo, std::uint32_t* pos) = 0;
  virtual int put(std::uint32_t pos, const RECORD& rec, const Memo& memo) = 0;
  virtual int erase(std::uint32_t pos) = 0;
  virtual int begin_batch() = 0;
  virtual int end_batch(bool commit) = 0;
  virtual int rebuild() = 0;
  virtual std::vector<std::uint32_t> positions() = 0;
  virtual std::vector<std::string> verify() = 0;
  virtual const std::string& last_detail() const = 0;
};

template <class S>
struct BackendOf final : Backend {
  template <class... A>
  explicit BackendOf(A&&... a) : s(std::forward<A>(a)...) {}
  S s;
  int open() override { return s.open(); }
  void close() override { s.close(); }
  bool is_open() const override { return s.is_open(); }
  std::uint32_t records() override { return s.records(); }
  int seek(const char* op, int order, Store::Dir d, const std::string& from,
           Store::Entry out[2]) override {
    return s.seek(op, order, d, from, out);
  }
  bool load(const char* op, std::uint32_t pos, RECORD* rec, Memo* memo) override {
    return s.load(op, pos, rec, memo);
  }
  int add(const RECORD& rec, const Memo& memo, std::uint32_t* pos) override {
    return s.add(rec, memo, pos);
  }
  int put(std::uint32_t pos, const RECORD& rec, const Memo& memo) override {
    return s.put(pos, rec, memo);
  }
  int erase(std::uint32_t pos) override { return s.erase(pos); }
  int begin_batch() override { return s.begin_batch(); }
  int end_batch(bool commit) override { return s.end_batch(commit); }
  int rebuild() override { return s.rebuild(); }
  std::vector<std::uint32_t> positions() override { return s.positions(); }
  std::vector<std::string> verify() override { return s.verify(); }
  const std::string& last_detail() const override { return s.last_detail(); }
};

std::unique_ptr<Backend> make_backend(const Location& at, std::string vfs) {
  if (!at.database.empty()) return std::make_unique<BackendOf<PgStore>>(at.database);
  return std::make_unique<BackendOf<Store>>(at.path, std::move(vfs));
}

}  // namespace

struct Mok::Impl {
  Impl(const Location& where, std::string v)
      : backend(make_backend(where, std::move(v))), store(*backend) {}
  std::unique_ptr<Backend> backend;
  Backend& store;

  // The order position. An order is a key, or record-position order before any SET. Each
  // entry of an order has a cursor value (Store::Entry::cursor) and orders compare those as
  // bytes. Between reads the position is either "on" the entry last read or skipped to (the
  // next NEXT reads the entry after it, PREVIOUS the one before it), or a range not yet read:
  // NEXT reads the first entry >= lo, PREVIOUS the last entry <= hi.
  int order = Store::kRecordOrder;
  bool on = false;
  std::string at;  // when on
  std::string lo, hi = Store::max_cursor();

  void set_range(std::string l, std::string h) {
    on = false;
    lo = std::move(l);
    hi = std::move(h);
  }
  void set_on(std::string c) {
    on = true;
    at = std::move(c);
  }
  void past_end() { set_range(Store::max_cursor(), Store::max_cursor()); }
  void before_start() { set_range({}, {}); }

  // Up to two entries in the direction of travel from the position (the second one tells
  // whether the first is the last).
  int step(bool forward, Store::Entry out[2], const char* op) {
    if (forward) {
      return on ? store.seek(op, order, Store::GT, at, out)
                : store.seek(op, order, Store::GE, lo, out);
    }
    return on ? store.seek(op, order, Store::LT, at, out)
              : store.seek(op, order, Store::LE, hi, out);
  }
};

Mok::Mok(std::string path, std::string vfs)
    : impl_(std::make_unique<Impl>(Location{std::move(path), {}}, std::move(vfs))) {}

std::string Location::name() const {
  return database.empty() ? path : pg::redact(database);
}

void hide_password(char* conninfo) {
  const std::string shown = pg::redact(conninfo);
  // redact puts eight stars where the password stood; put as many as the password had.
  const std::size_t n = std::strlen(conninfo);
  std::size_t i = 0;
  while (i < n && i < shown.size() && conninfo[i] == shown[i]) ++i;
  if (i == n) return;  // no password
  const std::size_t tail = shown.size() - i - 8;  // what follows the password
  for (std::size_t j = i; j + tail < n; ++j) conninfo[j] = '*';
}

Mok::Mok(const Location& at) : impl_(std::make_unique<Impl>(at, std::string())) {}

Mok::~Mok() = default;

bool Mok::is_open() const {
  return impl_->store.is_open();
}

void Mok::close() {
  impl_->store.close();
  current_ = 0;
  eof_ = bof_ = true;
  impl_->order = Store::kRecordOrder;
  impl_->set_range({}, Store::max_cursor());
}

void Mok::reset_position() {
  impl_->order = Store::kRecordOrder;
  impl_->set_range({}, Store::max_cursor());
  current_ = 0;
  eof_ = bof_ = impl_->store.records() == 0;
}

void Mok::OPEN() {
  errorcode_ = 0;
  close();
  errorcode_ = impl_->store.open();
  if (errorcode_ == E_INVALID_RECORD_DECL || errorcode_ == E_INVALID_KEY_DECL) {
    throw FatalError("OPEN", errorcode_, impl_->store.last_detail());
  }
  if (is_open()) reset_position();
}

void Mok::BUILD() {
  errorcode_ = 0;
  if (!is_open()) {
    const int code = impl_->store.open();
    if (!is_open()) throw FatalError("BUILD", code);
    reset_position();
  }
  const int code = impl_->store.rebuild();
  if (code != 0) throw FatalError("BUILD", code, impl_->store.last_detail());
  eof_ = bof_ = impl_->store.records() == 0;
}

std::uint32_t Mok::RECORDS() {
  return is_open() ? impl_->store.records() : 0;
}

void Mok::CLEAR(int n) {
  clear(rec, n);
  if (n == 0) COMMENTS.fill(' ');
}

void Mok::require_open(const char* op) const {
  if (!is_open()) throw FatalError(op, 6, "the file is not open");
}

void Mok::SET(Key key) {
  errorcode_ = 0;
  require_open("SET");
  impl_->order = static_cast<int>(key);
  impl_->set_range({}, Store::max_cursor());
  eof_ = bof_ = impl_->store.records() == 0;
}

void Mok::SET(Key key, Key by) {
  errorcode_ = 0;
  require_open("SET");
  impl_->order = static_cast<int>(key);
  std::string kv = key_value(rec, by);
  impl_->set_range(Store::cursor(kv, 0), Store::cursor(kv, UINT32_MAX));
  eof_ = bof_ = impl_->store.records() == 0;
}

void Mok::SET(Key key, Key by, std::uint32_t position) {
  errorcode_ = 0;
  require_open("SET");
  impl_->order = static_cast<int>(key);
  std::string c = Store::cursor(key_value(rec, by), position);
  impl_->set_range(c, c);
  eof_ = bof_ = impl_->store.records() == 0;
}

void Mok::read_step(bool forward) {
  const char* op = forward ? "NEXT" : "PREVIOUS";
  errorcode_ = 0;
  require_open(op);
  eof_ = bof_ = false;
  Store::Entry e[2];
  const int n = impl_->step(forward, e, op);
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
  if (!impl_->store.load(op, e[0].pos, &rec, &COMMENTS)) {
    // The entry was found in the key but its record is gone: the key contradicts the records.
    throw FatalError(op, E_INVALID_KEY_FILE, "key entry without record");
  }
  current_ = e[0].pos;
  impl_->set_on(std::move(e[0].cursor));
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
    Store::Entry e[2];
    if (impl_->step(forward, e, "SKIP") == 0) {
      forward ? impl_->past_end() : impl_->before_start();
      break;
    }
    impl_->set_on(std::move(e[0].cursor));
  }
  eof_ = bof_ = impl_->store.records() == 0;
}

void Mok::GET(std::uint32_t position) {
  errorcode_ = 0;
  require_open("GET");
  if (position == 0 || !impl_->store.load("GET", position, &rec, &COMMENTS)) {
    errorcode_ = E_RECORD_NOT_FOUND;
    current_ = 0;
    return;
  }
  current_ = position;
}

void Mok::ADD() {
  errorcode_ = 0;
  require_open("ADD");
  std::uint32_t pos = 0;
  errorcode_ = impl_->store.add(rec, COMMENTS, &pos);
  if (errorcode_ == 0) current_ = pos;
}

void Mok::PUT() {
  errorcode_ = 0;
  require_open("PUT");
  if (current_ == 0) {
    errorcode_ = E_NOT_AVAILABLE;
    return;
  }
  errorcode_ = impl_->store.put(current_, rec, COMMENTS);
}

void Mok::DELETE() {
  errorcode_ = 0;
  require_open("DELETE");
  if (current_ == 0) {
    errorcode_ = E_NOT_AVAILABLE;
    return;
  }
  errorcode_ = impl_->store.erase(current_);
  if (errorcode_ == 0) current_ = 0;
}

// The default page cache serves every browse; there is nothing to tune per key.
void Mok::CACHE(Key, double) {}
void Mok::FLUSH(Key) {}

bool Mok::create(const std::string& path, std::string* message) {
  return Store::create(path, message);
}

bool Mok::create(const Location& at, std::string* message) {
  if (!at.database.empty()) return PgStore::create(at.database, message);
  return Store::create(at.path, message);
}

bool Mok::begin_batch() {
  require_open("ADD");
  errorcode_ = impl_->store.begin_batch();
  return errorcode_ == 0;
}

bool Mok::end_batch(bool commit) {
  errorcode_ = impl_->store.end_batch(commit);
  return errorcode_ == 0;
}

std::vector<std::uint32_t> Mok::positions() {
  require_open("EXPORT");
  return impl_->store.positions();
}

std::vector<std::string> Mok::verify() {
  require_open("CHECK");
  return impl_->store.verify();
}

std::string_view Mok::detail() const {
  return impl_->store.last_detail();
}

}  // namespace pm::data
