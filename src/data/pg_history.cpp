// The server store's history: the listing, one change, pruning, and the backup into an SQLite
// record file.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "data/history.h"
#include "data/history_rows.h"
#include "data/layout.h"
#include "data/pg_schema.h"
#include "data/pg_store.h"

namespace pm::data {
namespace {

const HistoryDialect kServerDialect = {[](std::size_t n, bool bytes) {
                                         return "$" + std::to_string(n) +
                                                (bytes ? "::bytea" : "::int8");
                                       },
                                       "(extract(epoch from h.at) * 1000000)::int8"};

// The columns of a change, then (for a PUT) the record as it left it: the next change's
// record, or the record as it is now.
constexpr const char* kChangeSelect =
    "SELECT h.id, (extract(epoch from h.at) * 1000000)::int8, h.who, h.app, h.op::int4, h.pos, "
    "h.ver, coalesce(h.restores, 0), h.rec, h.memo, a.rec, a.memo FROM mok_history h "
    "LEFT JOIN LATERAL ((SELECT n.rec, n.memo FROM mok_history n WHERE n.pos = h.pos AND "
    "n.id > h.id ORDER BY n.id LIMIT 1) UNION ALL (SELECT m.rec, m.memo FROM mok m WHERE "
    "m.pos = h.pos) LIMIT 1) a ON h.op = 2";

// Rows a listing asks for at a time.
constexpr std::int64_t kChangeRows = 1000;

void give(std::string_view r, std::string_view m, RECORD* rec, Memo* memo) {
  std::memset(rec, ' ', sizeof *rec);
  std::memcpy(rec, r.data(), std::min(r.size(), sizeof *rec));
  const std::size_t n = std::min(m.size(), MEMO_SIZE);
  std::copy_n(m.begin(), n, memo->begin());
  std::fill(memo->begin() + static_cast<std::ptrdiff_t>(n), memo->end(), ' ');
}

void read_change(const pg::Result& r, int i, Change* c) {
  c->id = r.int8(i, 0);
  c->at = r.int8(i, 1);
  c->who = r.text(i, 2);
  c->app = r.text(i, 3);
  c->op = static_cast<ChangeOp>(r.int4(i, 4));
  c->pos = static_cast<std::uint32_t>(r.int8(i, 5));
  c->version = static_cast<std::uint64_t>(r.int8(i, 6));
  c->restores = r.int8(i, 7);
  give(r.bytes(i, 8), r.bytes(i, 9), &c->rec, &c->memo);
  c->has_after = !r.null(i, 10) && record_shaped(r.bytes(i, 10));
  if (c->has_after) give(r.bytes(i, 10), r.bytes(i, 11), &c->after, &c->after_memo);
}

void bind_all(pg::Params* p, const std::vector<HistoryParam>& params) {
  for (const HistoryParam& x : params) {
    if (x.is_bytes) {
      p->bytes(x.bytes);
    } else {
      p->number(x.number);
    }
  }
}

}  // namespace

// The listing comes kChangeRows at a time, each query going on below the last number given.
Status PgStore::history(const HistoryQuery& q, const std::function<bool(const Change&)>& each) {
  if (!history_ok_) return {E_REBUILD, "the database has no history yet (BUILD makes it)"};
  if (batch_ && flush_copy() != 0) return status(batch_error_);
  if (!batch_ && !conn_.alive() && conn_.reconnect() != 0)
    return {pg::E_UNREACHABLE, conn_.message()};
  const std::string product = history_upper(q.product);
  std::int64_t given = 0;
  HistoryQuery part = q;
  for (;;) {
    std::vector<HistoryParam> params;
    const std::string sql = kChangeSelect + history_where(part, kServerDialect, &params) +
                            " ORDER BY h.id DESC LIMIT " + std::to_string(kChangeRows);
    pg::Params p;
    bind_all(&p, params);
    pg::Result r = conn_.exec(sql, p);
    if (!r.ok()) return status(fail(r));
    Change c;
    for (int i = 0; i < r.rows(); ++i) {
      read_change(r, i, &c);
      part.before_id = c.id;
      if (!product.empty() && !product_matches(c.rec, product)) continue;
      if (!each(c) || (q.limit != 0 && ++given >= q.limit)) return {};
    }
    if (r.rows() < kChangeRows) return {};
  }
}

Status PgStore::change(std::int64_t id, Change* out, bool* found) {
  *found = false;
  if (!history_ok_) return {E_REBUILD, "the database has no history yet (BUILD makes it)"};
  if (!batch_ && !conn_.alive() && conn_.reconnect() != 0)
    return {pg::E_UNREACHABLE, conn_.message()};
  pg::Params p;
  p.number(id);
  pg::Result r = conn_.exec(std::string(kChangeSelect) + " WHERE h.id = $1::int8", p);
  if (!r.ok()) return status(fail(r));
  if (r.rows() == 1) {
    read_change(r, 0, out);
    *found = true;
  }
  return {};
}

Status PgStore::prune(std::int64_t before, bool all, std::int64_t* dropped) {
  *dropped = 0;
  if (read_only_) return E_READ_ONLY;
  if (!history_ok_) return {E_REBUILD, "the database has no history yet (BUILD makes it)"};
  if (batch_) return {E_ACCESS_DENIED, "a batch is under way"};
  if (!conn_.alive() && conn_.reconnect() != 0) return {pg::E_UNREACHABLE, conn_.message()};
  pg::Params p;
  p.number(before).number(all ? 1 : 0);
  pg::Result r = conn_.exec(
      "DELETE FROM mok_history WHERE at < to_timestamp($1::int8 / 1000000.0) AND id < (SELECT "
      "max(id) FROM mok_history) AND ($2::int4 = 1 OR op <> 3 OR id IN (SELECT restores FROM "
      "mok_history WHERE restores IS NOT NULL))",
      p);
  if (int code = write_result(r)) return status(code);
  *dropped = static_cast<std::int64_t>(r.affected());
  return {};
}

// One snapshot of everything (REPEATABLE READ, read-only: other programs' changes go on and are
// not seen), read through cursors so that memory stays bounded, written as the SQLite file's
// rows.
Status PgStore::backup(const std::string& path) {
  if (batch_) return {E_ACCESS_DENIED, "a batch is under way"};
  if (!history_ok_) return {E_REBUILD, "the database has no history yet (BUILD makes it)"};
  if (!meta_ok_) return {E_REBUILD, "the counters are missing (BUILD makes them)"};
  settle();
  if (!conn_.alive() && conn_.reconnect() != 0) return {pg::E_UNREACHABLE, conn_.message()};
  RecordFileWriter out;
  Status s = out.begin(path);
  if (!s.ok()) return s;
  auto failed = [&](const pg::Result& r) {
    const int code = fail(r);
    if (!conn_.broken()) conn_.exec("ROLLBACK");
    return status(code);
  };
  pg::Result r = conn_.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  if (!r.ok()) return failed(r);
  r = conn_.exec("SELECT records, last_pos FROM mok_meta WHERE id = 1");
  if (!r.ok() || r.rows() != 1) return failed(r);
  const std::int64_t records = r.int8(0, 0), last_pos = r.int8(0, 1);
  r = conn_.exec("DECLARE mok_copy NO SCROLL CURSOR FOR SELECT pos, rec, memo FROM mok");
  if (!r.ok()) return failed(r);
  for (;;) {
    r = conn_.exec("FETCH 20000 FROM mok_copy");
    if (!r.ok()) return failed(r);
    if (r.rows() == 0) break;
    for (int i = 0; i < r.rows(); ++i) {
      if (!(s = out.record(r.int8(i, 0), r.bytes(i, 1), r.bytes(i, 2))).ok()) {
        conn_.exec("ROLLBACK");
        return s;
      }
    }
  }
  r = conn_.exec(
      "DECLARE mok_changes NO SCROLL CURSOR FOR SELECT id, (extract(epoch from at) * "
      "1000000)::int8, who, app, op::int8, pos, ver, coalesce(restores, 0), rec, memo FROM "
      "mok_history");
  if (!r.ok()) return failed(r);
  for (;;) {
    r = conn_.exec("FETCH 20000 FROM mok_changes");
    if (!r.ok()) return failed(r);
    if (r.rows() == 0) break;
    for (int i = 0; i < r.rows(); ++i) {
      StoredChange c;
      c.id = r.int8(i, 0);
      c.at = r.int8(i, 1);
      c.who = r.text(i, 2);
      c.app = r.text(i, 3);
      c.op = r.int8(i, 4);
      c.pos = r.int8(i, 5);
      c.ver = r.int8(i, 6);
      c.restores = r.int8(i, 7);
      c.rec = r.bytes(i, 8);
      c.memo = r.bytes(i, 9);
      if (!(s = out.change(c)).ok()) {
        conn_.exec("ROLLBACK");
        return s;
      }
    }
  }
  conn_.exec("ROLLBACK");
  return out.finish(records, last_pos);
}

}  // namespace pm::data
