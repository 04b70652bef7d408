// The SQLite store's history: the listing, one change, pruning, and the backup (VACUUM INTO);
// and the writer of a record file from rows read elsewhere (a server's backup).
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/case.h"
#include "base/fixed.h"
#include "data/history.h"
#include "data/history_rows.h"
#include "data/layout.h"
#include "data/sqlite_schema.h"
#include "data/sqlite_store.h"

namespace pm::data {

namespace {

const HistoryDialect kSqliteDialect = {[](std::size_t n, bool) { return "?" + std::to_string(n); },
                                       "h.at"};

constexpr const char* kChangeColumns =
    "id, at, who, app, op, pos, ver, coalesce(restores, 0), rec, memo";

void give_memo(std::string_view m, Memo* memo) {
  const std::size_t n = std::min(m.size(), MEMO_SIZE);
  std::copy_n(m.begin(), n, memo->begin());
  std::fill(memo->begin() + static_cast<std::ptrdiff_t>(n), memo->end(), ' ');
}

void give_record(std::string_view r, RECORD* rec) {
  std::memset(rec, ' ', sizeof *rec);
  std::memcpy(rec, r.data(), std::min(r.size(), sizeof *rec));
}

}  // namespace

std::string history_upper(std::string_view text) {
  std::string out(rtrim(text));
  for (char& c : out) c = upper_ascii(c);
  return out;
}

std::string history_above(const std::string& prefix) {
  return prefix +
         std::string(sizeof(RECORD::VENDOR) + 1 - std::min(prefix.size(), sizeof(RECORD::VENDOR)),
                     '\xFF');
}

bool product_matches(const RECORD& rec, const std::string& prefix) {
  const std::string product = history_upper(field_text(rec, Field::PRODUCT));
  return product.starts_with(prefix);
}

std::string history_where(const HistoryQuery& q, const HistoryDialect& dialect,
                          std::vector<HistoryParam>* params) {
  std::string w = " WHERE TRUE";
  auto add = [&](const std::string& column, const char* op, HistoryParam p) {
    params->push_back(std::move(p));
    w += " AND " + column + " " + op + " " +
         dialect.placeholder(params->size(), params->back().is_bytes);
  };
  if (!q.vendor.empty()) {
    const std::string lo = history_upper(q.vendor);
    add("h.vendor", ">=", {0, lo, true});
    add("h.vendor", "<", {0, history_above(lo), true});
  }
  if (q.since != 0) add(dialect.at, ">=", {q.since, {}, false});
  if (q.pos != 0) add("h.pos", "=", {q.pos, {}, false});
  if (q.after_id != 0) add("h.id", ">", {q.after_id, {}, false});
  if (q.before_id != 0) add("h.id", "<", {q.before_id, {}, false});
  if (q.undoing != 0) add("h.restores", "=", {q.undoing, {}, false});
  if (q.deleted) {
    w += " AND h.op = 3 AND NOT EXISTS (SELECT 1 FROM mok_history r WHERE r.restores = h.id)";
  }
  return w;
}

int SqliteStore::read_change(const Statement& s, Change* c) {
  c->id = s.int64(0);
  c->at = s.int64(1);
  c->who = std::string(s.text(2));
  c->app = std::string(s.text(3));
  c->op = static_cast<ChangeOp>(s.int64(4));
  c->pos = static_cast<std::uint32_t>(s.int64(5));
  c->version = static_cast<std::uint64_t>(s.int64(6));
  c->restores = s.int64(7);
  give_record(s.blob(8), &c->rec);
  give_memo(s.blob(9), &c->memo);
  c->has_after = false;
  return c->op == ChangeOp::PUT ? after_of(c) : SQLITE_OK;
}

// The record as a PUT left it: what the next change of it found, or the record as it is now.
int SqliteStore::after_of(Change* c) {
  int rc = SQLITE_OK;
  if (!after_next_.ok()) {
    after_next_ = prepare(
        "SELECT rec, memo FROM mok_history WHERE pos = ?1 AND id > ?2 ORDER BY id LIMIT 1", &rc);
  }
  if (rc == SQLITE_OK && !after_now_.ok()) {
    after_now_ = prepare("SELECT rec, memo FROM mok WHERE pos = ?1", &rc);
  }
  if (rc != SQLITE_OK) return rc;
  Statement* s = &after_next_;
  s->reset();
  s->bind(1, c->pos);
  s->bind(2, c->id);
  Statement::Step st = s->step();
  if (st == Statement::Step::DONE) {
    s->reset();
    s = &after_now_;
    s->reset();
    s->bind(1, c->pos);
    st = s->step();
  }
  if (st == Statement::Step::ERROR) {
    rc = s->rc();
  } else if (st == Statement::Step::ROW && s->is_blob(0) && record_shaped(s->blob(0))) {
    give_record(s->blob(0), &c->after);
    give_memo(s->blob(1), &c->after_memo);
    c->has_after = true;
  }
  s->reset();
  return rc;
}

Status SqliteStore::history(const HistoryQuery& q, const std::function<bool(const Change&)>& each) {
  if (!history_ok_) return Status(E_REBUILD, "the file has no history yet (BUILD makes it)");
  settle();
  std::vector<HistoryParam> params;
  const std::string sql = std::string("SELECT ") + kChangeColumns + " FROM mok_history h" +
                          history_where(q, kSqliteDialect, &params) + " ORDER BY h.id DESC";
  int rc = SQLITE_OK;
  Statement s(db_, sql, false, &rc);
  if (rc != SQLITE_OK) return fail(rc);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int n = static_cast<int>(i + 1);
    params[i].is_bytes ? s.bind_blob(n, params[i].bytes) : s.bind(n, params[i].number);
  }
  const std::string product = history_upper(q.product);
  std::int64_t given = 0;
  Change c;
  for (;;) {
    switch (s.step()) {
      case Statement::Step::DONE:
        return 0;
      case Statement::Step::ERROR:
        return fail(s.rc());
      case Statement::Step::ROW:
        break;
    }
    if ((rc = read_change(s, &c)) != SQLITE_OK) return fail(rc);
    if (!product.empty() && !product_matches(c.rec, product)) continue;
    if (!each(c) || (q.limit != 0 && ++given >= q.limit)) return 0;
  }
}

Status SqliteStore::change(std::int64_t id, Change* out, bool* found) {
  *found = false;
  if (!history_ok_) return Status(E_REBUILD, "the file has no history yet (BUILD makes it)");
  settle();
  int rc = SQLITE_OK;
  Statement s(db_, std::string("SELECT ") + kChangeColumns + " FROM mok_history WHERE id = ?1",
              false, &rc);
  if (rc != SQLITE_OK) return fail(rc);
  s.bind(1, id);
  switch (s.step()) {
    case Statement::Step::DONE:
      return 0;
    case Statement::Step::ERROR:
      return fail(s.rc());
    case Statement::Step::ROW:
      break;
  }
  if ((rc = read_change(s, out)) != SQLITE_OK) return fail(rc);
  *found = true;
  return 0;
}

Status SqliteStore::prune(std::int64_t before, bool all, std::int64_t* dropped) {
  *dropped = 0;
  if (read_only_) return E_READ_ONLY;
  if (!history_ok_) return Status(E_REBUILD, "the file has no history yet (BUILD makes it)");
  if (batch_) return Status(E_ACCESS_DENIED, "a batch is under way");
  if (Status s = prepare_changes(); !s.ok()) return s;
  settle();
  int rc = begin_.run();
  Statement del;
  if (rc == SQLITE_OK) {
    del = Statement(db_,
                    "DELETE FROM mok_history WHERE at < ?1 AND id < (SELECT max(id) FROM "
                    "mok_history) AND (?2 OR op <> 3 OR id IN (SELECT restores FROM mok_history "
                    "WHERE restores IS NOT NULL))",
                    false, &rc);
  }
  if (rc == SQLITE_OK) {
    del.bind(1, before);
    del.bind(2, all ? 1 : 0);
    rc = del.run();
  }
  if (rc == SQLITE_OK) *dropped = sqlite3_changes64(db_);
  if (rc == SQLITE_OK) rc = commit_.run();
  if (rc == SQLITE_OK) return 0;
  Status s = fail(rc);
  if (!sqlite3_get_autocommit(db_)) rollback_.run();
  *dropped = 0;
  return s;
}

Status SqliteStore::backup(const std::string& path) {
  if (batch_) return Status(E_ACCESS_DENIED, "a batch is under way");
  settle();
  int rc = SQLITE_OK;
  Statement s(db_, "VACUUM INTO ?1", false, &rc);
  if (rc == SQLITE_OK) {
    s.bind_text(1, path);
    rc = s.run();
  }
  return rc == SQLITE_OK ? Status() : fail(rc);
}

// ---- a record file written from rows read elsewhere -----------------------------------------

RecordFileWriter::~RecordFileWriter() {
  ins_rec_ = Statement();
  ins_change_ = Statement();
  if (db_) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }
}

Status RecordFileWriter::failed(int rc) {
  return Status(sqlite_code(db_, rc), failure_detail(db_, rc));
}

Status RecordFileWriter::begin(const std::string& path) {
  int rc =
      sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return failed(rc);
  sqlite3_extended_result_codes(db_, 1);
  add_functions(db_);
  // The copy is synced once, whole, by its writer before it is renamed into place.
  const std::string script = std::string(kConnectionPragmas) +
                             "PRAGMA journal_mode=DELETE;PRAGMA synchronous=OFF;"
                             "PRAGMA cache_size=-65536;" +
                             create_script() + "BEGIN IMMEDIATE;";
  rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, nullptr);
  // The key indexes are made from sorted keys at the end.
  for (std::size_t k = 0; rc == SQLITE_OK && k < KEY_COUNT; ++k) {
    rc = sqlite3_exec(db_, ("DROP INDEX " + index_name(k)).c_str(), nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    ins_rec_ = Statement(db_,
                         "INSERT INTO mok(pos, rec, memo, k_product, k_class, k_line, k_vendor, "
                         "k_zip) VALUES(?1, ?2, ?3, mok_key(?2, 0, ?1), mok_key(?2, 1, ?1), "
                         "mok_key(?2, 2, ?1), mok_key(?2, 3, ?1), mok_key(?2, 4, ?1))",
                         true, &rc);
  }
  if (rc == SQLITE_OK) {
    ins_change_ = Statement(db_,
                            "INSERT INTO mok_history(id, at, who, app, op, pos, ver, restores, "
                            "vendor, rec, memo) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, nullif(?8, "
                            "0), mok_vendor(?9), ?9, ?10)",
                            true, &rc);
  }
  return rc == SQLITE_OK ? Status() : failed(rc);
}

Status RecordFileWriter::record(std::int64_t pos, std::string_view rec, std::string_view memo) {
  ins_rec_.bind(1, pos);
  ins_rec_.bind_blob(2, rec);
  ins_rec_.bind_blob(3, memo);
  const int rc = ins_rec_.run();
  return rc == SQLITE_OK ? Status() : failed(rc);
}

Status RecordFileWriter::change(const StoredChange& c) {
  ins_change_.bind(1, c.id);
  ins_change_.bind(2, c.at);
  ins_change_.bind_text(3, c.who);
  ins_change_.bind_text(4, c.app);
  ins_change_.bind(5, c.op);
  ins_change_.bind(6, c.pos);
  ins_change_.bind(7, c.ver);
  ins_change_.bind(8, c.restores);
  ins_change_.bind_blob(9, c.rec);
  ins_change_.bind_blob(10, c.memo);
  const int rc = ins_change_.run();
  return rc == SQLITE_OK ? Status() : failed(rc);
}

Status RecordFileWriter::finish(std::int64_t records, std::int64_t last_pos) {
  ins_rec_ = Statement();
  ins_change_ = Statement();
  std::string script = "PRAGMA threads=" + std::to_string(kSorterThreads) + ";";
  for (std::size_t k = 0; k < KEY_COUNT; ++k) script += index_sql(k) + ";";
  script += std::string(kFillFind) + ";UPDATE meta SET records = " + std::to_string(records) +
            ", last_pos = " + std::to_string(last_pos) + " WHERE id = 1;";
  script += "COMMIT;";
  int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failed(rc);
  rc = sqlite3_close(db_);
  db_ = nullptr;
  return rc == SQLITE_OK ? Status() : Status(E_UNKNOWN_OS, "cannot close the copy");
}

}  // namespace pm::data
