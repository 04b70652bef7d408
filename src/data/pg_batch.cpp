// Batches on the server store: one transaction for many changes, the added records sent by
// COPY as they come, and the find index set aside while a large batch fills a small file, its
// pieces built afterwards by several sessions at once. Nothing a batch does makes another
// program's read wait: the only locks it holds are the counter row's and those of storing rows.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "data/layout.h"
#include "data/pg_schema.h"
#include "data/pg_store.h"

namespace pm::data {

// A record added in a batch goes into the batch's COPY as one binary row; its position is the
// next after the counter row locked when the batch began.
Status PgStore::add_to_batch(const RECORD& rec, const Memo& memo, std::uint32_t* pos,
                             Version* version) {
  if (batch_last_ == UINT32_MAX) return {E_UNKNOWN_OS, "no position left to give out"};
  const std::uint32_t p = ++batch_last_;
  ++batch_records_;
  ++records_;
  put_be(&copy_, 2 + KEY_COUNT + 3, 2);
  auto field = [&](std::string_view v) {
    put_be(&copy_, v.size(), 4);
    copy_.append(v);
  };
  std::string n;
  put_be(&n, p, 8);
  field(n);
  n.clear();
  put_be(&n, 1, 8);
  field(n);
  field(std::string_view(reinterpret_cast<const char*>(&rec), sizeof rec));
  const std::string_view notes(memo.data(), memo_length(memo));
  field(notes);
  for (std::size_t k = 0; k < KEY_COUNT; ++k) field(cursor(key_value(rec, static_cast<Key>(k)), p));
  field(find_column(rec, notes));
  *pos = p;
  *version = 1;
  ++copy_rows_;
  if (copy_open_ ? copy_.size() >= kCopySend : copy_rows_ >= kCopyRows) return status(send_copy());
  return {};
}

// A batch that fills a (nearly) empty file, as moving a directory to the server does, stores
// its rows several times faster without the find index: each row's trigram entries cost more
// than the rest of its storing, while building a piece from the whole table is quick. So the
// pieces are dropped first, by a session of its own and CONCURRENTLY, which makes no other
// program's read or change wait (each drop waits only for the transactions using the index to
// end), and built again once the batch is over (build_find_pieces). A piece not dropped within
// a couple of seconds (a long transaction of another program reading the table) stays and takes
// the rows as they come. From here until the pieces are whole the batch holds kFindLock: a
// program opening meanwhile finds by reading the records rather than asking for BUILD.
void PgStore::set_find_aside() {
  find_tried_ = true;
  // A concurrent drop waits for every transaction holding a lock on the table: this one must
  // hold none yet.
  pg::Result r = conn_.exec(
      "SELECT count(*) FROM pg_locks WHERE pid = pg_backend_pid() AND relation = "
      "'mok'::regclass");
  if (!r.ok() || r.int8(0, 0) != 0) return;
  pg::Params lock;
  lock.number(kFindLock);
  r = conn_.exec("SELECT pg_try_advisory_lock($1::int8)", lock);
  if (!r.ok() || !r.boolean(0, 0)) return;
  find_aside_ = true;
  pg::Connection side(conn_.conninfo());
  side.set_limit(pg::Connection::kClaimLimit);
  if (side.connect() != 0) return;
  side.set_limit(std::chrono::milliseconds{0});
  side.script("SET statement_timeout = '2s'; SET lock_timeout = '2s'");
  for (std::size_t i = 0; i < kFindPieces; ++i) {
    if (!side.exec("DROP INDEX CONCURRENTLY IF EXISTS " + find_piece_name(i)).ok()) break;
  }
}

// Sends the rows made so far, starting the batch's COPY when none is under way; the COPY stays
// open for the rows to come (flush_copy ends it).
int PgStore::send_copy() {
  if (batch_error_ != 0) return batch_error_;
  if (copy_.empty()) return 0;
  if (!copy_open_) {
    if (!find_tried_ && trgm_ && batch_base_ < kBulkBase && copy_rows_ >= kCopyRows)
      set_find_aside();
    std::string keys;
    for (std::size_t k = 0; k < KEY_COUNT; ++k) keys += std::string(", ") + kKeyColumn[k];
    pg::Result r = conn_.copy_begin("COPY mok(pos, ver, rec, memo" + keys +
                                    ", ft) FROM STDIN (FORMAT binary)");
    if (!r.copying()) {
      copy_.clear();
      batch_error_ = write_result(r);
      if (batch_error_ == 0) batch_error_ = E_UNKNOWN_OS;
      return batch_error_;
    }
    copy_open_ = true;
    sender_ = std::make_unique<pg::CopySender>(conn_);
    sender_->send(kCopyHeader);
  }
  sender_->send(std::move(copy_));
  copy_.clear();
  copy_.reserve(kCopySend + kCopySend / 4);
  return 0;
}

// Sends every row made and ends the batch's COPY: 0 when the server stored them all.
int PgStore::flush_copy() {
  if (int code = send_copy(); code != 0 || !copy_open_) return code;
  std::string trailer;
  put_be(&trailer, 0xFFFF, 2);
  sender_->send(std::move(trailer));
  const bool sent = sender_->finish();
  sender_.reset();
  pg::Result r = conn_.copy_end(sent);
  copy_open_ = false;
  copy_rows_ = 0;
  if (int code = write_result(r)) {
    batch_error_ = code;
  } else if (!sent) {
    batch_error_ = E_UNKNOWN_OS;
  } else {
    batch_error_ = log_batch();
  }
  return batch_error_;
}

// The history's rows of the adds the batch's COPY has stored, one per record, in one
// statement, before any later change of the batch gets its own.
int PgStore::log_batch() {
  if (batch_logged_ >= batch_last_) return 0;
  pg::Params p;
  p.number(batch_logged_).number(batch_last_);
  if (int code = write_result(conn_.run("log_batch", p))) return code;
  batch_logged_ = batch_last_;
  return 0;
}

// Ends a COPY under way without storing it (the batch is being given up).
void PgStore::abandon_copy() {
  if (sender_) sender_->finish();
  sender_.reset();
  if (copy_open_) conn_.copy_end(false);
  copy_open_ = false;
  copy_.clear();
  copy_rows_ = 0;
}

Status PgStore::begin_batch() {
  return status(start_batch());
}

int PgStore::start_batch() {
  if (read_only_) return E_READ_ONLY;
  if (unusable_ || !meta_ok_) return E_REBUILD;
  settle();
  if (!conn_.alive() && conn_.reconnect() != 0) {
    detail_ = conn_.message();
    return pg::E_UNREACHABLE;
  }
  pg::Result r = conn_.exec("BEGIN");
  if (!r.ok()) return fail(r);
  // A batch streams its rows as they are made: no statement limit.
  conn_.script("SET LOCAL statement_timeout = 0");
  // The counter row stays locked until the batch ends: other programs' adds wait for it.
  r = conn_.exec("SELECT records, last_pos FROM mok_meta WHERE id = 1 FOR UPDATE");
  if (!r.ok() || r.rows() != 1) {
    const int code = r.ok() ? 13 : fail(r);
    conn_.exec("ROLLBACK");
    return code;
  }
  batch_ = true;
  batch_error_ = 0;
  batch_records_ = static_cast<std::uint32_t>(r.int8(0, 0));
  batch_last_ = static_cast<std::uint32_t>(r.int8(0, 1));
  batch_base_ = batch_records_;
  batch_logged_ = batch_last_;
  find_tried_ = false;
  find_aside_ = false;
  records_ = batch_records_;
  copy_.clear();
  copy_rows_ = 0;
  return 0;
}

namespace {

// A piece of the find index to make, and whether an index of its name is there, left invalid
// (by a drop or a build that failed): it is dropped first, concurrently like the batch's own.
struct Piece {
  std::size_t i;
  bool present;
};

std::vector<Piece> pieces_to_make(const pg::Result& idx) {
  std::vector<Piece> out;
  if (!idx.ok()) return out;
  for (const std::size_t i : missing_find_pieces(idx, 0, 2)) {
    bool present = false;
    for (int r = 0; r < idx.rows(); ++r) present = present || idx.text(r, 0) == find_piece_name(i);
    out.push_back({i, present});
  }
  return out;
}

bool make_piece(pg::Connection& c, const Piece& p) {
  if (p.present && !c.exec("DROP INDEX CONCURRENTLY IF EXISTS " + find_piece_name(p.i)).ok())
    return false;
  return c.exec(find_piece_sql(p.i)).ok();
}

// Builds the pieces of the find index missing after a batch that set them aside, with a
// session for each piece and all at once, then lets go of kFindLock. Each build holds back
// other programs' changes while it runs (never their reads). An extra session is made on a
// thread of its own and used only when the server (or a pooler in front of it, whose pool may
// be smaller than the eight) takes it up within a second; it takes pieces while any are left
// and is closed at once when none is. Whatever those could not make, this session makes
// afterwards, so the batch ends with every piece it set aside made again. One that even this
// session cannot make stays missing: finds read the records meanwhile, and the next OPEN asks
// for BUILD.
void build_find_pieces(pg::Connection& main) {
  const std::vector<Piece> todo = pieces_to_make(main.exec(kIndexesSql));
  std::atomic<std::size_t> next{0};
  auto work = [&next, &todo](pg::Connection& c) {
    c.exec("SET maintenance_work_mem = '128MB'");
    c.script("SET statement_timeout = 0; SET lock_timeout = 0");
    for (std::size_t i; (i = next++) < todo.size();) {
      if (!make_piece(c, todo[i])) break;
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < todo.size(); ++i) {
    threads.emplace_back([&work, info = main.conninfo()] {
      pg::Connection c(info);
      c.set_limit(pg::Connection::kClaimLimit);
      if (c.connect() != 0) return;
      c.set_limit(std::chrono::milliseconds{0});
      work(c);
    });
  }
  if (!todo.empty()) work(main);
  for (std::thread& t : threads) t.join();
  // A piece taken by a session that then failed (lost, or ended by the pooler) is made here.
  if (!todo.empty()) {
    for (const Piece& p : pieces_to_make(main.exec(kIndexesSql))) make_piece(main, p);
  }
  main.exec("RESET maintenance_work_mem");
  main.script(pg::Connection::kLimits);
  pg::Params lock;
  lock.number(kFindLock);
  main.exec("SELECT pg_advisory_unlock($1::int8)", lock);
}

}  // namespace

Status PgStore::end_batch(bool commit) {
  commit_lost_ = false;
  Status s = status(finish_batch(commit));
  s.outcome_unknown = std::exchange(commit_lost_, false);
  return s;
}

int PgStore::finish_batch(bool commit) {
  if (!batch_) return 0;
  settle();
  int code = commit ? flush_copy() : 0;
  abandon_copy();
  batch_ = false;
  batch_error_ = 0;
  copy_.clear();
  copy_rows_ = 0;
  const bool aside = std::exchange(find_aside_, false);
  if (commit && code == 0) {
    pg::Params p;
    p.number(batch_records_).number(batch_last_);
    pg::Result r =
        conn_.exec("UPDATE mok_meta SET records = $1::int8, last_pos = $2::int8 WHERE id = 1", p);
    code = write_result(r);
    if (code == 0) code = write_result(conn_.exec("SELECT " + notify("''")));
    if (code == 0) {
      r = conn_.exec("COMMIT");
      code = write_result(r);
      // Lost before the server answered the COMMIT: the batch may stand all the same. (Lost
      // at any earlier step, the server has rolled it back.)
      commit_lost_ = code == pg::E_UNKNOWN_OUTCOME;
      if (code == 0) {
        if (aside) build_find_pieces(conn_);
        return 0;
      }
    }
  }
  if (!conn_.broken()) conn_.exec("ROLLBACK");
  // The pieces set aside are made again over what the file holds now. A session lost let go
  // of kFindLock with it: a new one makes them when it can be had at once and the lock is
  // still free (otherwise the next OPEN asks for BUILD).
  if (aside && !conn_.broken()) {
    build_find_pieces(conn_);
  } else if (aside) {
    pg::Connection c(conn_.conninfo());
    c.set_limit(pg::Connection::kClaimLimit);
    if (c.connect() == 0) {
      c.set_limit(std::chrono::milliseconds{0});
      pg::Params lock;
      lock.number(kFindLock);
      pg::Result held = c.exec("SELECT pg_try_advisory_lock($1::int8)", lock);
      if (held.ok() && held.boolean(0, 0)) build_find_pieces(c);
    }
  }
  pg::Result r = conn_.exec("SELECT records FROM mok_meta WHERE id = 1");
  if (r.ok() && r.rows() == 1) records_ = static_cast<std::uint32_t>(r.int8(0, 0));
  return code;
}

}  // namespace pm::data
