// Batches on the server store: one transaction for many changes, the added records sent by
// COPY as they come, the key indexes set aside while a large batch fills a small file and the
// find index's pieces built afterwards by several sessions at once.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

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

// Sends the rows made so far, starting the batch's COPY when none is under way; the COPY stays
// open for the rows to come (flush_copy ends it).
int PgStore::send_copy() {
  if (batch_error_ != 0) return batch_error_;
  if (copy_.empty()) return 0;
  if (!copy_open_) {
    // A batch that fills a (nearly) empty file, as moving a directory to the server does, adds
    // its rows faster without the key indexes: they are dropped inside the batch's transaction
    // and made again from the whole table before it commits. Other programs' reads wait for
    // that commit; into a file of any size the indexes stay and other programs read on.
    if (!indexes_dropped_ && batch_base_ < kBulkBase && copy_rows_ >= kCopyRows) {
      for (std::size_t k = 0; k < KEY_COUNT + kFindPieces; ++k) {
        pg::Result r = conn_.exec("DROP INDEX IF EXISTS " +
                                  (k < KEY_COUNT ? index_name(k) : find_piece_name(k - KEY_COUNT)));
        if (int code = write_result(r)) {
          batch_error_ = code;
          return code;
        }
      }
      indexes_dropped_ = true;
    }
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
  indexes_dropped_ = false;
  records_ = batch_records_;
  copy_.clear();
  copy_rows_ = 0;
  return 0;
}

Status PgStore::end_batch(bool commit) {
  commit_lost_ = false;
  Status s = status(finish_batch(commit));
  s.outcome_unknown = std::exchange(commit_lost_, false);
  return s;
}

// The indexes a batch set aside, made again before it commits. The find index is built after
// the commit, in pieces by several sessions at once, when this program may say so (kFindLock:
// *after); otherwise here.
int PgStore::remake_dropped(bool* after) {
  // The key indexes are built by the server's parallel workers where it has them.
  conn_.exec("SET LOCAL maintenance_work_mem = '512MB'");
  conn_.exec("SET LOCAL max_parallel_maintenance_workers = 4");
  int code = 0;
  for (std::size_t k = 0; k < KEY_COUNT && code == 0; ++k)
    code = write_result(conn_.exec(pg_index_sql(k)));
  if (code == 0 && trgm_) {
    pg::Params lock;
    lock.number(kFindLock);
    pg::Result r = conn_.exec("SELECT pg_try_advisory_lock($1::int8)", lock);
    code = write_result(r);
    *after = code == 0 && r.boolean(0, 0);
    for (std::size_t i = 0; code == 0 && !*after && i < kFindPieces; ++i)
      code = write_result(conn_.exec(find_piece_sql(i)));
  }
  return code;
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
  bool find_after = false;
  if (commit && code == 0 && indexes_dropped_) code = remake_dropped(&find_after);
  indexes_dropped_ = false;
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
        if (find_after) build_find_index();
        return 0;
      }
    }
  }
  if (find_after && !conn_.broken()) {
    pg::Params lock;
    lock.number(kFindLock);
    conn_.exec("ROLLBACK");
    conn_.exec("SELECT pg_advisory_unlock($1::int8)", lock);
  }
  if (!conn_.broken()) conn_.exec("ROLLBACK");
  pg::Result r = conn_.exec("SELECT records FROM mok_meta WHERE id = 1");
  if (r.ok() && r.rows() == 1) records_ = static_cast<std::uint32_t>(r.int8(0, 0));
  return code;
}

// Builds the pieces of the find index after the batch that set them aside has committed, with
// a session for each piece and all at once, then lets go of kFindLock. An extra session is made
// on a thread of its own and used only when the server (or a pooler in front of it, whose pool
// may be smaller than the eight) takes it up within a second; it takes pieces while any are
// left and is closed at once when none is. Whatever those could not make, this session makes
// afterwards, so the import ends with every piece it set aside made again. One that even this
// session cannot make stays missing: finds read the records meanwhile, and the next OPEN asks
// for BUILD.
void PgStore::build_find_index() {
  std::atomic<std::size_t> next{0};
  auto work = [&next](pg::Connection& c) {
    c.exec("SET maintenance_work_mem = '128MB'");
    c.script("SET statement_timeout = 0; SET lock_timeout = 0");
    for (std::size_t i; (i = next++) < kFindPieces;) {
      if (!c.exec(find_piece_sql(i)).ok()) break;
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < kFindPieces; ++i) {
    threads.emplace_back([&work, info = conn_.conninfo()] {
      pg::Connection c(info);
      c.set_limit(pg::Connection::kClaimLimit);
      if (c.connect() != 0) return;
      c.set_limit(std::chrono::milliseconds{0});
      work(c);
    });
  }
  work(conn_);
  for (std::thread& t : threads) t.join();
  // A piece taken by a session that then failed (lost, or ended by the pooler) is made here.
  pg::Result idx = conn_.exec(kIndexesSql);
  if (idx.ok()) {
    for (std::size_t i : missing_find_pieces(idx, 0, 2)) conn_.exec(find_piece_sql(i));
  }
  conn_.exec("RESET maintenance_work_mem");
  conn_.script(pg::Connection::kLimits);
  pg::Params lock;
  lock.number(kFindLock);
  conn_.exec("SELECT pg_advisory_unlock($1::int8)", lock);
}

}  // namespace pm::data
