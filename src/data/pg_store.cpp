// The server store's reads and changes: OPEN, seeks, loads, add/put/erase and find. Batches are
// in pg_batch.cpp, the layout's upkeep (what OPEN checks, BUILD, the check, CREATE) in
// pg_upkeep.cpp.
#include "data/pg_store.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "data/find.h"
#include "data/layout.h"
#include "data/pg_schema.h"
#include "data/status.h"

namespace pm::data {

PgStore::PgStore(std::string conninfo, std::string read_conninfo) : conn_(std::move(conninfo)) {
  conn_.listen(kChangedChannel);
  if (!read_conninfo.empty()) {
    reader_ = std::make_unique<pg::Connection>(std::move(read_conninfo));
    reader_->set_hasty();
  }
}

PgStore::~PgStore() {
  close();
}

void PgStore::close() {
  abandon_copy();
  if (open_ && batch_) conn_.exec("ROLLBACK");
  conn_.close();
  if (reader_) reader_->close();
  reader_up_ = reader_prepared_ = false;
  identity_.clear();
  mark_.clear();
  reader_retry_ = {};
  open_ = false;
  read_only_ = meta_ok_ = unusable_ = history_ok_ = false;
  restoring_ = 0;
  batch_ = false;
  batch_error_ = 0;
  copy_.clear();
  copy_rows_ = 0;
  records_ = 0;
  settle();
}

void PgStore::settle() {
  for (Window& w : win_) w.valid = false;
  scan_.valid = false;
  handed_ = last_load_ = 0;
  handed_row_ = nullptr;
  // What made the windows old may be news the reader has not replayed yet.
  need_mark_ = reader_ != nullptr;
}

int PgStore::fail(const pg::Result& r) {
  detail_ = conn_.message();
  if (conn_.broken()) return pg::E_UNREACHABLE;
  return pg::code_of_sqlstate(r.sqlstate());
}

Status PgStore::open() {
  close();
  detail_.clear();
  int code = conn_.connect();
  if (code != 0) {
    detail_ = conn_.message();
    conn_.close();
    return status(code);
  }
  bool rebuild = false;
  // The server lost while the file is looked at (a failover under way): looked at again once a
  // server answers, as the first connection waits for one.
  for (int tries = 0;; ++tries) {
    rebuild = false;
    code = inspect(&rebuild);
    if (code == 0) {
      unusable_ = rebuild;
      code = prepare_all();
    }
    if (code != pg::E_UNREACHABLE || !conn_.broken() || tries == 2) break;
    if (conn_.reconnect() != 0) {
      detail_ = conn_.message();
      break;
    }
  }
  // A reader that is away leaves the reads to this server for now; one that refuses (not a
  // copy of this database, a password, no such database) is a mistake to be told.
  if (code == 0 && reader_) code = open_reader();
  if (code != 0) {
    conn_.close();
    if (reader_) reader_->close();
    return status(code);
  }
  open_ = true;
  if (read_only_) return E_READ_ONLY;
  return rebuild ? E_REBUILD : 0;
}

int PgStore::prepare_all() {
  // Every statement is sent at once (one round trip), then the answers are read.
  std::vector<pg::Connection::Prepared> all;
  prepare_reads(&all);
  if (!read_only_ && meta_ok_ && history_ok_) prepare_changes(&all);
  if (conn_.prepare_all(all)) return 0;
  detail_ = conn_.message();
  return conn_.broken() ? pg::E_UNREACHABLE : E_UNKNOWN_OS;
}

// Per order: a positioning each way (both sides of its value) and a read on each way.
void PgStore::prepare_reads(std::vector<pg::Connection::Prepared>* all) const {
  auto prep = [&](const std::string& name, const std::string& sql, int n) {
    all->push_back({name, sql, n});
  };
  for (std::size_t o = 0; o < Order::COUNT; ++o) {
    const std::string what = row_select(o, meta_ok_);
    const std::string col = column_of(o);
    const std::string v = param(o, 1);
    prep(statement("ge", o),
         "(SELECT 0, " + what + " FROM mok WHERE " + col + " < " + v + " ORDER BY " + col +
             " DESC LIMIT 2) UNION ALL (SELECT 1, " + what + " FROM mok WHERE " + col + " >= " + v +
             " ORDER BY " + col + " LIMIT $2::int8)",
         2);
    prep(statement("le", o),
         "(SELECT 0, " + what + " FROM mok WHERE " + col + " <= " + v + " ORDER BY " + col +
             " DESC LIMIT $2::int8) UNION ALL (SELECT 1, " + what + " FROM mok WHERE " + col +
             " > " + v + " ORDER BY " + col + " LIMIT 2)",
         2);
    prep(statement("up", o),
         "SELECT 1, " + what + " FROM mok WHERE " + col + " >= " + v + " ORDER BY " + col +
             " LIMIT $2::int8",
         2);
    prep(statement("down", o),
         "SELECT 0, " + what + " FROM mok WHERE " + col + " <= " + v + " ORDER BY " + col +
             " DESC LIMIT $2::int8",
         2);
  }
  prep("load", "SELECT 1, " + row_select(kPosition, meta_ok_) + " FROM mok WHERE pos = $1::int8",
       1);
}

// The changes, each one statement that moves the counter row with the record and tells the
// programs listening (in the same transaction: only a change made is told).
void PgStore::prepare_changes(std::vector<pg::Connection::Prepared>* all) const {
  auto prep = [&](const std::string& name, const std::string& sql, int n) {
    all->push_back({name, sql, n});
  };
  std::string keys, with_pos;
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    keys += std::string(", ") + kKeyColumn[k];
    with_pos += ", $" + std::to_string(3 + k) + "::bytea || p.b";
  }
  // Each change writes its row of the history in the same statement: the record added, or the
  // record as it was (`o`, read at the version the change names, which is the row the change
  // then finds: a version is never given twice).
  const std::string log = "INSERT INTO mok_history(op, pos, ver, restores, vendor, rec, memo) ";
  prep("add",
       "WITH m AS (UPDATE mok_meta SET records = records + 1, last_pos = last_pos + 1 "
       "WHERE id = 1 AND last_pos < 4294967295 RETURNING last_pos, records), "
       "i AS (INSERT INTO mok(pos, ver, rec, memo" +
           keys +
           ", ft) SELECT m.last_pos, 1, "
           "$1::bytea, $2::bytea" +
           with_pos +
           ", $8::text FROM m, LATERAL (SELECT "
           "substring(int8send(m.last_pos) from 5) AS b) p RETURNING pos, rec, memo, k_vendor), "
           "h AS (" +
           log + "SELECT 1, t.pos, 1, nullif($9::int8, 0), " + kHistoryVendor +
           ", t.rec, t.memo FROM i t) SELECT i.pos, m.records, " + notify("i.pos") + " FROM i, m",
       4 + static_cast<int>(KEY_COUNT));
  std::string sets;
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    sets += std::string(", ") + kKeyColumn[k] + " = $" + std::to_string(5 + k) +
            "::bytea || substring(int8send(pos) from 5)";
  }
  // The version read is checked in the statement that writes: a record another program
  // changed or deleted since is left as it is.
  prep("put",
       "WITH t AS (SELECT pos, ver, rec, memo, k_vendor FROM mok WHERE pos = $1::int8 AND "
       "ver = $2::int8), u AS (UPDATE mok SET ver = ver + 1, rec = $3::bytea, memo = $4::bytea" +
           sets +
           ", ft = $10::text WHERE pos = $1::int8 AND ver = $2::int8 RETURNING ver), "
           "h AS (" +
           log + "SELECT 2, t.pos, t.ver, nullif($11::int8, 0), " + kHistoryVendor +
           ", t.rec, t.memo FROM t, u) SELECT ver, " + notify("$1::int8") + " FROM u",
       6 + static_cast<int>(KEY_COUNT));
  const std::string erase_log = "h AS (" + log + "SELECT 3, t.pos, t.ver, NULL, " + kHistoryVendor +
                                ", t.rec, t.memo FROM d t)";
  prep("erase",
       "WITH d AS (DELETE FROM mok WHERE pos = $1::int8 AND ver = $2::int8 RETURNING pos, ver, "
       "rec, memo, k_vendor), "
       "m AS (UPDATE mok_meta SET records = records - 1 WHERE id = 1 AND EXISTS (SELECT 1 FROM d) "
       "RETURNING records), " +
           erase_log + " SELECT (SELECT count(*) FROM d), (SELECT records FROM m), (SELECT " +
           notify("pos") + " FROM d)",
       2);
  prep("erase_batch",
       "WITH d AS (DELETE FROM mok WHERE pos = $1::int8 AND ver = $2::int8 RETURNING pos, ver, "
       "rec, memo, k_vendor), " +
           erase_log + " SELECT count(*) FROM d",
       2);
  // The adds of a batch, sent by COPY, get their rows once the COPY has ended.
  prep("log_batch",
       log + "SELECT 1, t.pos, 1, NULL, " + kHistoryVendor +
           ", t.rec, t.memo FROM mok t WHERE t.pos > $1::int8 AND t.pos <= $2::int8 ORDER BY t.pos",
       2);
}

bool PgStore::changed() {
  if (!open_ || batch_ || !conn_.notified()) return false;
  settle();
  pg::Result r = conn_.exec("SELECT records FROM mok_meta WHERE id = 1");
  if (r.ok() && r.rows() == 1) records_ = static_cast<std::uint32_t>(r.int8(0, 0));
  return true;
}

pg::Result PgStore::read(const std::string& name, const pg::Params& p) {
  if (batch_ && flush_copy() != 0) throw Failed{batch_error_};
  if (pg::Connection& c = reads(); &c != &conn_) {
    pg::Result r = c.run(name, p);
    if (r.ok()) return r;
    // Lost, given up or cancelled there (a conflict with recovery): this server answers.
    reader_failed();
  }
  // A connection the server has ended meanwhile is made again before anything is sent.
  if (!batch_ && !conn_.alive()) conn_.reconnect();
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0;; ++attempt) {
    pg::Result r = conn_.run(name, p);
    if (r.ok()) return r;
    // Reads are idempotent: a connection lost outside a transaction is made again once.
    if (conn_.broken() && !batch_ && attempt == 0 && conn_.reconnect() == 0) {
      settle();
      continue;
    }
    // A lock held past the session's lock timeout (another program's BUILD or import): the
    // read waits on, each try a wait the waiter sees, for as long as a lost server is waited
    // for.
    if (!batch_ && !conn_.broken() && r.sqlstate() == "55P03" &&
        std::chrono::steady_clock::now() - start < server_wait())
      continue;
    throw Failed{fail(r)};
  }
}
// A change waits on another program's lock (the find index being made after an import, a
// BUILD) as a read does: each lock timeout is tried again, a wait the waiter shows, for as
// long as a lost server is waited for. Refused by a lock, a change was certainly not made.
pg::Result PgStore::run_change(const std::string& name, const pg::Params& p) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    pg::Result r = conn_.run(name, p);
    if (r.ok() || batch_ || conn_.broken() || r.sqlstate() != "55P03" ||
        std::chrono::steady_clock::now() - start >= server_wait())
      return r;
  }
}

// A change that failed: what write_result says, and for one refused by a lock it never got,
// the words that say so (Mok keeps the form for it).
Status PgStore::change_failed(const pg::Result& r, int code) {
  if (!conn_.broken() && r.sqlstate() == "55P03") return {code, std::string(kHeldByOther)};
  return status(code);
}

// A row of a read: its record and memo only when they are of their shape (load reports the
// others).
PgStore::Row PgStore::row_of(const pg::Result& r, int i) {
  Row row;
  row.pos = static_cast<std::uint32_t>(r.int8(i, 1));
  row.ver = r.int8(i, 2);
  row.cursor = std::string(r.bytes(i, 3));
  const std::string_view rec = r.bytes(i, 4), memo = r.bytes(i, 5);
  if (record_shaped(rec) && memo_shaped(memo)) {
    row.rec = std::string(rec);
    row.memo = std::string(memo);
  }
  return row;
}

void PgStore::fetch(std::size_t order, Dir d, const std::string& from, Window* w) {
  const bool fresh = d == Dir::GE || d == Dir::LE;
  std::size_t n = kPageRows;
  if (!fresh) n = std::clamp<std::size_t>(w->valid ? w->grow : kPageRows, kPageRows, kMaxRows);
  // A positioning reads both ways around its value; a read going on from a window reads on
  // from its entry (itself included) in its direction.
  const char* kind = d == Dir::GE ? "ge" : d == Dir::LE ? "le" : d == Dir::GT ? "up" : "down";
  pg::Params p;
  if (order == kPosition) {
    p.number(position_of(from));
  } else {
    p.bytes(from);
  }
  p.number(static_cast<std::int64_t>(n));
  pg::Result r = read(statement(kind, order), p);

  w->rows.clear();
  w->rows.reserve(static_cast<std::size_t>(r.rows()));
  std::size_t below = 0, above = 0;
  for (int i = 0; i < r.rows(); ++i) {
    if (!r.null(i, 6)) records_ = static_cast<std::uint32_t>(r.int8(i, 6));
    (r.int4(i, 0) == 0 ? below : above) += 1;
    w->rows.push_back(row_of(r, i));
  }
  // Rows come in the order of the query's direction (a positioning: the part below, then the
  // part above): put them ascending.
  auto by_cursor = [](const Row& a, const Row& b) { return a.cursor < b.cursor; };
  if (d == Dir::LT) {
    std::reverse(w->rows.begin(), w->rows.end());
  } else if (!std::is_sorted(w->rows.begin(), w->rows.end(), by_cursor)) {
    std::sort(w->rows.begin(), w->rows.end(), by_cursor);
  }
  bound(d, from, n, below, above, w);
  w->grow = fresh ? kPageRows * 2 : std::min(n * 2, kMaxRows);
  w->valid = true;
}

// What a window of `n` rows asked for from `from`, of which `below` and `above` came from the
// two sides of it, tells of the entries around it.
void PgStore::bound(Dir d, const std::string& from, std::size_t n, std::size_t below,
                    std::size_t above, Window* w) {
  switch (d) {
    case Dir::GE:
      w->first = below < 2;
      w->last = above < n;
      break;
    case Dir::LE:
      w->first = below < n;
      w->last = above < 2;
      break;
    case Dir::GT:
      w->first = false;
      w->last = above < n;
      break;
    case Dir::LT:
      w->first = below < n;
      w->last = false;
      break;
  }
  // Every entry between lo and hi is in the window.
  w->lo = d == Dir::GT ? from : w->rows.empty() ? from : w->rows.front().cursor;
  w->hi = d == Dir::LT ? from : w->rows.empty() ? from : w->rows.back().cursor;
}

Status PgStore::seek(Order order, Dir d, const std::string& from, Entry out[2], int* n) {
  handed_ = last_load_ = 0;
  handed_row_ = nullptr;
  *n = 0;
  Window& w = win_[order.index()];
  const bool up = ascending(d);
  auto by_cursor = [](const Row& r, const std::string& c) { return r.cursor < c; };
  auto after = [](const std::string& c, const Row& r) { return c < r.cursor; };
  // Entries from the window in the direction of travel; -1 when the window cannot tell.
  const Row* first = nullptr;
  auto serve = [&]() -> int {
    if (!w.valid) return -1;
    first = nullptr;
    int got = 0;
    if (up) {
      if (!w.first && from < w.lo) return -1;
      auto it = d == Dir::GT ? std::upper_bound(w.rows.begin(), w.rows.end(), from, after)
                             : std::lower_bound(w.rows.begin(), w.rows.end(), from, by_cursor);
      if (it != w.rows.end()) first = &*it;
      for (; got < 2 && it != w.rows.end(); ++it) out[got++] = {it->pos, it->cursor};
      if (got < 2 && !w.last) return -1;
    } else {
      if (!w.last && from > w.hi) return -1;
      auto it = d == Dir::LT ? std::lower_bound(w.rows.begin(), w.rows.end(), from, by_cursor)
                             : std::upper_bound(w.rows.begin(), w.rows.end(), from, after);
      while (got < 2 && it != w.rows.begin()) {
        --it;
        if (got == 0) first = &*it;
        out[got++] = {it->pos, it->cursor};
      }
      if (got < 2 && !w.first) return -1;
    }
    return got;
  };
  int got = -1;
  if (d == Dir::GT || d == Dir::LT) got = serve();
  if (got < 0) {
    // A positioning (GE, LE) always asks the server: it sees every change saved before it.
    try {
      fetch(order.index(), d, from, &w);
    } catch (const Failed& f) {
      return status(f.code);
    }
    got = std::max(serve(), 0);
  }
  *n = got;
  if (got > 0) {
    handed_ = out[0].pos;
    handed_row_ = first;
  }
  return 0;
}
void PgStore::hand_out(const Row& r, RECORD* rec, Memo* memo, Version* version) {
  std::memcpy(rec, r.rec.data(), sizeof(RECORD));
  std::copy(r.memo.begin(), r.memo.end(), memo->begin());
  std::fill(memo->begin() + static_cast<std::ptrdiff_t>(r.memo.size()), memo->end(), ' ');
  *version = static_cast<Version>(r.ver);
}
// Records read one after the other in position order (an export) come a window at a time:
// the row at `pos` of the window that holds it, or null when there is no record there.
const PgStore::Row* PgStore::scanned(std::uint32_t pos) {
  const bool covered = scan_.valid && !scan_.rows.empty() && pos >= scan_.rows.front().pos &&
                       (pos <= scan_.rows.back().pos || scan_.last);
  if (!covered) {
    pg::Params p;
    p.number(pos).number(static_cast<std::int64_t>(kScanRows));
    pg::Result r = read(statement("up", kPosition), p);
    scan_.rows.clear();
    for (int i = 0; i < r.rows(); ++i) scan_.rows.push_back(row_of(r, i));
    scan_.last = static_cast<std::size_t>(r.rows()) < kScanRows;
    scan_.valid = true;
  }
  for (const Row& r : scan_.rows) {
    if (r.pos == pos) return &r;
  }
  return nullptr;
}

// A change read back on a server is not yet kept there as its own commits are: a primary
// restarted after a crash holds its local commits although its synchronous standby never had
// them, and a failover undoes them. A commit of its own made there now is answered only once
// its standbys hold everything before it (a commit that writes nothing else is not waited
// for: a message in the log is its content). On the connection the read came through, never a
// new one: another server holding the change proves nothing of this one.
Status PgStore::confirm_read_back() {
  if (batch_ || !conn_.alive()) return {pg::E_UNREACHABLE, "the connection to the server was lost"};
  pg::Result r = conn_.exec("SELECT pg_logical_emit_message(true, 'promaven', '')");
  return r.ok() ? Status() : status(fail(r));
}

Status PgStore::load(std::uint32_t pos, RECORD* rec, Memo* memo, bool* found, Version* version) {
  *found = false;
  auto give = [&](const Row& r) -> Status {
    if (!record_shaped(r.rec)) {
      return {E_INVALID_RECORD_DECL, "record " + std::to_string(pos) + " is malformed"};
    }
    hand_out(r, rec, memo, version);
    *found = true;
    return {};
  };
  try {
    // A row out of its shape is read again by itself below, which says what is wrong with it.
    if (pos != 0 && pos == handed_ && handed_row_ && record_shaped(handed_row_->rec)) {
      // The record of the entry the last seek gave came with it.
      handed_ = 0;
      return give(*handed_row_);
    }
    handed_ = 0;
    if (last_load_ != 0 && pos > last_load_) {
      last_load_ = pos;
      const Row* r = scanned(pos);
      if (!r) return {};
      if (record_shaped(r->rec)) return give(*r);
    }
    // A single record is read as the server holds it now.
    last_load_ = pos;
    pg::Params p;
    p.number(pos);
    pg::Result r = read("load", p);
    if (r.rows() == 0) return {};
    const std::string_view b = r.bytes(0, 4), m = r.bytes(0, 5);
    if (!memo_shaped(m)) {
      return {E_INVALID_MEMO, "memo of record " + std::to_string(pos) + " is too long"};
    }
    Row row;
    row.pos = pos;
    row.ver = r.int8(0, 2);
    row.rec = std::string(b);
    row.memo = std::string(m);
    return give(row);
  } catch (const Failed& f) {
    return status(f.code);
  }
}

void PgStore::record_params(pg::Params* p, const RECORD& rec, const Memo& memo) {
  p->bytes(std::string_view(reinterpret_cast<const char*>(&rec), sizeof rec));
  p->bytes(std::string_view(memo.data(), memo_length(memo)));
  for (std::size_t k = 0; k < KEY_COUNT; ++k) p->bytes(key_value(rec, static_cast<Key>(k)));
  p->text(find_column(rec, std::string_view(memo.data(), memo_length(memo))));
}

// A write that failed: a lost connection leaves its outcome unknown, and it is reported so,
// never as done; the next read connects again and shows what the server holds.
int PgStore::write_result(const pg::Result& r) {
  if (r.ok()) return 0;
  if (conn_.broken() && conn_.unsent()) {
    // It never reached the server (or the user gave up and the cancel ended it): not made.
    detail_ = conn_.message();
    settle();
    return pg::E_UNREACHABLE;
  }
  if (conn_.broken()) {
    unknown_ = true;
    detail_ = "the connection to the server was lost; the change may or may not have been saved (" +
              conn_.message() + ")";
    settle();
    return pg::E_UNKNOWN_OUTCOME;
  }
  return fail(r);
}

Status PgStore::add(const RECORD& rec, const Memo& memo, std::uint32_t* pos, Version* version) {
  const std::int64_t restoring = std::exchange(restoring_, 0);
  if (read_only_) return E_READ_ONLY;
  if (unusable_ || !meta_ok_) return E_REBUILD;
  if (batch_error_ != 0) return status(batch_error_);
  settle();
  if (batch_) return add_to_batch(rec, memo, pos, version);
  if (!conn_.alive() && conn_.reconnect() != 0) return {pg::E_UNREACHABLE, conn_.message()};
  pg::Params p;
  record_params(&p, rec, memo);
  p.number(restoring);
  pg::Result r = run_change("add", p);
  if (int code = write_result(r)) return change_failed(r, code);
  if (r.rows() != 1) return {E_UNKNOWN_OS, "no position left to give out"};
  *pos = static_cast<std::uint32_t>(r.int8(0, 0));
  *version = 1;
  records_ = static_cast<std::uint32_t>(r.int8(0, 1));
  return {};
}

// What a change of a record read before needs first: a usable store, the batch's rows sent
// and a connection.
int PgStore::ready_to_change() {
  if (read_only_) return E_READ_ONLY;
  if (unusable_ || !meta_ok_) return E_REBUILD;
  if (batch_error_ != 0) return batch_error_;
  settle();
  if (batch_ && flush_copy() != 0) return batch_error_;
  if (!batch_ && !conn_.alive() && conn_.reconnect() != 0) {
    detail_ = conn_.message();
    return pg::E_UNREACHABLE;
  }
  return 0;
}

// A change refused because another program changed or deleted the record since it was read:
// 33, and which of the two it was (data::refusal_text), read after the refusal. Inside a
// batch, or when even that read fails, the words cover both.
Status PgStore::refused(std::uint32_t pos) {
  std::string what = "changed or deleted by another program";
  if (!batch_) {
    pg::Params p;
    p.number(pos);
    pg::Result r = conn_.exec("SELECT 1 FROM mok WHERE pos = $1::int8", p);
    if (r.ok()) what = r.rows() == 1 ? kChangedByOther : kDeletedByOther;
  }
  return {E_NOT_AVAILABLE, what};
}

// The version read is checked by the statement that writes: a record another program changed
// or deleted since is left as it is and the change refused with 33.
Status PgStore::put(std::uint32_t pos, Version* version, const RECORD& rec, const Memo& memo) {
  const std::int64_t restoring = std::exchange(restoring_, 0);
  if (int code = ready_to_change()) return status(code);
  pg::Params p;
  p.number(pos).number(static_cast<std::int64_t>(*version));
  record_params(&p, rec, memo);
  p.number(restoring);
  pg::Result r = run_change("put", p);
  if (int code = write_result(r)) {
    if (batch_) batch_error_ = code;
    return change_failed(r, code);
  }
  if (r.rows() == 0) return refused(pos);
  *version = static_cast<Version>(r.int8(0, 0));
  return {};
}

Status PgStore::erase(std::uint32_t pos, Version version) {
  if (int code = ready_to_change()) return status(code);
  pg::Params p;
  p.number(pos).number(static_cast<std::int64_t>(version));
  pg::Result r = run_change(batch_ ? "erase_batch" : "erase", p);
  if (int code = write_result(r)) {
    if (batch_) batch_error_ = code;
    return change_failed(r, code);
  }
  const bool gone = r.rows() == 1 && r.int8(0, 0) == 1;
  if (!gone) return refused(pos);
  if (batch_) {
    --batch_records_;
    --records_;
  } else {
    records_ = static_cast<std::uint32_t>(r.int8(0, 1));
  }
  return {};
}

// One query: the first entry after `after` in the order whose find text holds the query
// (LIKE over the folded text, served by the trigram index or the key index, as the planner
// judges). Planned for its values each time: a rare text and a common one want different
// plans.
Status PgStore::find(Order order, const std::string& after, std::string_view text, Entry* out,
                     bool* found) {
  *found = false;
  const std::string query = find_query(text);
  if (query.empty()) return {};
  if (batch_ && flush_copy() != 0) return status(batch_error_);
  const std::size_t o = order.index();
  const std::string cursor = cursor_column(o);
  const std::string col = column_of(o);
  pg::Params p;
  if (o == kPosition) {
    p.number(position_of(after));
  } else {
    p.bytes(after);
  }
  p.text(like_pattern(query));
  const std::string sql = "SELECT pos, " + cursor + " FROM mok WHERE " + col + " > " + param(o, 1) +
                          " AND ft LIKE $2::text AND " + find_classes() + " ORDER BY " + col +
                          " LIMIT 1";
  pg::Result r = from_reader(sql, p);
  if (!r) {
    if (!batch_ && !conn_.alive() && conn_.reconnect() != 0)
      return {pg::E_UNREACHABLE, conn_.message()};
    r = conn_.exec(sql, p);
  }
  if (!r.ok()) return status(fail(r));
  if (r.rows() == 1) {
    *out = {static_cast<std::uint32_t>(r.int8(0, 0)), std::string(r.bytes(0, 1))};
    *found = true;
  }
  return {};
}

// The positions and the counter in one snapshot: rows the server leaves out of what it hands
// over (whatever the cause) make the read fail rather than come back short.
Status PgStore::positions(std::vector<std::uint32_t>* out) {
  const std::string sql =
      "SELECT pos, (SELECT records FROM mok_meta WHERE id = 1) FROM mok ORDER BY pos";
  pg::Result r = from_reader(sql, pg::Params());
  if (!r) r = conn_.exec(sql);
  if (!r.ok()) return status(fail(r));
  out->clear();
  out->reserve(static_cast<std::size_t>(r.rows()));
  for (int i = 0; i < r.rows(); ++i) out->push_back(static_cast<std::uint32_t>(r.int8(i, 0)));
  const std::int64_t counted = r.rows() > 0 ? r.int8(0, 1) : records_;
  if (meta_ok_ && counted != r.rows()) {
    out->clear();
    return {E_INVALID_DATA, "the server handed over " + std::to_string(r.rows()) +
                                " records where its counter says " + std::to_string(counted)};
  }
  return {};
}

}  // namespace pm::data
