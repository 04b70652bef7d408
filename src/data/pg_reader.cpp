// The server store's second server: reads served by a nearby standby of the first server while
// changes go to the first. pg_store.h says which reads may go there; this is how the store
// knows the standby holds enough, and what it does without it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "data/pg_store.h"

namespace pm::data {
namespace {

using Clock = std::chrono::steady_clock;

// How often a standby that is behind is asked again; meanwhile the first server reads.
constexpr std::chrono::milliseconds kCheckGap{50};
constexpr std::chrono::seconds kLongestRetry{600};

// The cluster (the same for a primary and each of its physical standbys) and the database.
constexpr const char* kIdentity =
    "SELECT system_identifier::text || '/' || current_database() FROM pg_control_system()";

}  // namespace

std::string PgStore::reader_detail(const std::string& message) const {
  return "the read database " + pg::redact(reader_->conninfo()) + ": " + message;
}

// Connects to the reader, checks that it holds a copy of this database and prepares the reads
// (once an open; afterwards the connection prepares them again itself). 0 when it is ready, or
// when it is away for now (away, lost meanwhile, or a standby not yet at this layout): the
// reads then go to the first server and the reader is tried again after a pause that doubles
// up to ten minutes. Otherwise the code of a mistake (not a copy, a password, no such database).
int PgStore::open_reader() {
  reader_up_ = false;
  int code = reader_->connect();
  bool away = code == pg::E_UNREACHABLE && reader_->away();
  if (code == 0) {
    code = check_reader();
    away = code != 0 && reader_->broken();
  }
  if (code == 0 && !reader_prepared_) {
    std::vector<pg::Connection::Prepared> all;
    prepare_reads(&all);
    if (!reader_->prepare_all(all)) code = E_UNKNOWN_OS, away = true;
    reader_prepared_ = code == 0;
  }
  if (code != 0) {
    if (!away && detail_.empty()) detail_ = reader_detail(reader_->message());
    reader_->close();
    reader_retry_ = Clock::now() + retry_gap_;
    retry_gap_ = std::min(retry_gap_ * 2, kLongestRetry);
    return away ? 0 : code;
  }
  reader_up_ = true;
  retry_gap_ = kReaderRetry;
  need_mark_ = true;  // it may have been away a while
  return 0;
}

// A reader that is not a copy of this database would hand out records, and versions, of
// another: it is refused.
int PgStore::check_reader() {
  if (identity_.empty()) {
    pg::Result r = conn_.exec(kIdentity);
    if (!r.ok() || r.rows() != 1) return fail(r);
    identity_ = r.text(0, 0);
  }
  pg::Result r = reader_->exec(kIdentity);
  if (!r.ok() || r.rows() != 1) {
    detail_ = reader_detail(reader_->message());
    return reader_->broken() ? pg::E_UNREACHABLE : pg::code_of_sqlstate(r.sqlstate());
  }
  if (r.text(0, 0) == identity_) return 0;
  detail_ = reader_detail("not a standby of the database the changes go to");
  return E_INVALID_DATA;
}

// The connection a read goes to: the reader when it is there and has replayed what the first
// server held when the store last had reason to ask (see pg_store.h), the first server else.
pg::Connection& PgStore::reads() {
  if (!reader_ || batch_) return conn_;
  if (!reader_up_) {
    if (Clock::now() < reader_retry_) return conn_;
    const std::string kept = detail_;  // what the reader says is no failure of the store
    open_reader();
    detail_ = kept;
    if (!reader_up_) return conn_;
  }
  if (need_mark_ && !take_mark()) return conn_;
  if (!mark_.empty() && !caught_up()) return conn_;
  return *reader_;
}

// A one-off read sent to the reader when reads go there: its result, or none when the first
// server is to answer.
pg::Result PgStore::from_reader(const std::string& sql, const pg::Params& p) {
  if (pg::Connection& c = reads(); &c != &conn_) {
    pg::Result r = c.exec(sql, p);
    if (r.ok()) return r;
    reader_failed();
  }
  return pg::Result();
}

// Where the first server's WAL stands now: what the reader must have replayed to show every
// change committed so far. False when it cannot be asked (the read on it finds out why).
bool PgStore::take_mark() {
  if (!conn_.alive()) return false;
  // The insert position stands past the header of a page just begun, where no record ends: the
  // last record then ended at the page's start, where a standby's replay stops. (A first server
  // that is itself a standby has replayed to a record's end.)
  pg::Result r = conn_.exec(
      "SELECT CASE WHEN pg_is_in_recovery() THEN pg_last_wal_replay_lsn()::text ELSE "
      "(SELECT l::text || ' ' || (pg_walfile_name_offset(l)).file_offset FROM "
      "pg_current_wal_insert_lsn() l) END");
  if (!r.ok() || r.rows() != 1) return false;
  mark_ = r.text(0, 0);
  if (const std::size_t blank = mark_.find(' '); blank != std::string::npos) {
    constexpr std::uint64_t kPage = 8192, kShortHeader = 24, kLongHeader = 40;
    const std::uint64_t offset = std::stoull(mark_.substr(blank + 1));
    mark_.resize(blank);
    const std::size_t slash = mark_.find('/');
    std::uint64_t at = (std::stoull(mark_.substr(0, slash), nullptr, 16) << 32) |
                       std::stoull(mark_.substr(slash + 1), nullptr, 16);
    if (offset == kLongHeader) {
      at -= kLongHeader;
    } else if (offset % kPage == kShortHeader && offset > kPage) {
      at -= kShortHeader;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%X/%X", static_cast<unsigned>(at >> 32),
                  static_cast<unsigned>(at & 0xFFFFFFFFu));
    mark_ = text;
  }
  need_mark_ = false;
  last_check_ = {};
  return true;
}

// Whether the reader has replayed past the mark (a reader that is no standby holds what it
// holds); asked at most every kCheckGap.
bool PgStore::caught_up() {
  const Clock::time_point now = Clock::now();
  if (now - last_check_ < kCheckGap) return false;
  last_check_ = now;
  pg::Params p;
  p.text(mark_);
  pg::Result r = reader_->exec(
      "SELECT coalesce(pg_last_wal_replay_lsn() >= $1::pg_lsn, NOT pg_is_in_recovery())", p);
  if (!r.ok() || r.rows() != 1) {
    reader_failed();
    return false;
  }
  if (!r.boolean(0, 0)) return false;
  mark_.clear();
  return true;
}

// A read the reader did not answer goes to the first server; a reader that is gone is left
// until its next try.
void PgStore::reader_failed() {
  if (!reader_->broken()) return;
  reader_->close();
  reader_up_ = false;
  reader_retry_ = Clock::now() + retry_gap_;
}

}  // namespace pm::data
