// The server store's layout kept up: what OPEN checks, BUILD, the check and CREATE.
#include <algorithm>
#include <cstring>
#include <utility>

#include "data/layout.h"
#include "data/pg_schema.h"
#include "data/pg_store.h"

namespace pm::data {
namespace {

// Whether a table's columns (name, type with " not null") are `want`, all of them not null;
// column `except` may differ.
bool columns_match(const std::vector<std::pair<std::string, std::string>>& cols, const Column* want,
                   std::size_t n, std::size_t except = SIZE_MAX) {
  if (cols.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == except) continue;
    if (cols[i].first != want[i].name || cols[i].second != std::string(want[i].type) + " not null")
      return false;
  }
  return true;
}

// The view's columns as the server lists them, comma-separated.
std::string fields_list() {
  std::string want;
  for (const std::string& c : fields_columns()) want += (want.empty() ? "" : ",") + c;
  return want;
}

// The row of `idx` (kIndexesSql) naming index `name`; -1 when there is none.
int index_row(const pg::Result& idx, const std::string& name) {
  int found = -1;
  for (int i = 0; idx.ok() && i < idx.rows(); ++i) {
    if (idx.text(i, 0) == name) found = i;
  }
  return found;
}

}  // namespace

// ---- what OPEN checks -------------------------------------------------------------------------

int PgStore::inspect(bool* rebuild) {
  bool has_meta = false;
  int code = check_layout(rebuild, &has_meta);
  if (code == 0) code = check_tables();
  if (code == 0) code = check_foreign();
  if (code == 0) code = check_indexes(rebuild);
  if (code == 0) code = check_counters(has_meta, rebuild);
  if (code == 0) code = check_history(rebuild);
  if (code == 0 && !read_only_) code = check_privileges(has_meta);
  return code;
}

int PgStore::table_columns(const char* table,
                           std::vector<std::pair<std::string, std::string>>* out) {
  pg::Params p;
  p.text(table);
  pg::Result c = conn_.exec(
      "SELECT attname::text, format_type(atttypid, atttypmod), attnotnull FROM pg_attribute "
      "WHERE attrelid = $1::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum",
      p);
  out->clear();
  if (!c.ok()) return fail(c);
  for (int i = 0; i < c.rows(); ++i) {
    out->emplace_back(c.text(i, 0), c.text(i, 1) + (c.boolean(i, 2) ? " not null" : ""));
  }
  return 0;
}

// The tables are there and marked as a record file of a layout this program reads.
int PgStore::check_layout(bool* rebuild, bool* has_meta) {
  pg::Result r = conn_.exec(
      "SELECT to_regclass('mok') IS NOT NULL, to_regclass('mok_meta') IS NOT NULL, "
      "to_regclass('mok_layout') IS NOT NULL, pg_is_in_recovery(), "
      "current_setting('transaction_read_only') = 'on', to_regclass('mok_fields') IS NOT NULL "
      "AND to_regprocedure('mok_text(bytea)') IS NOT NULL");
  if (!r.ok()) return fail(r);
  const bool has_mok = r.boolean(0, 0), has_layout = r.boolean(0, 2), has_view = r.boolean(0, 5);
  *has_meta = r.boolean(0, 1);
  read_only_ = r.boolean(0, 3) || r.boolean(0, 4);
  if (!has_mok) {
    detail_ = "the database holds no record file (promaven create makes one)";
    return E_NOT_FOUND;
  }
  if (!has_layout) {
    detail_ = "table mok is not a record file of this program";
    return 11;
  }
  r = conn_.exec("SELECT app, version FROM mok_layout WHERE id = 1");
  if (!r.ok()) return fail(r);
  if (r.rows() != 1 || r.text(0, 0) != kApp) {
    detail_ = "table mok is not a record file of this program";
    return 11;
  }
  const int version = r.int4(0, 1);
  if (version < kOldestLayout || version > kLayout) {
    detail_ = "a record file of layout " + std::to_string(version) +
              ", which this program does not read (it reads layouts " +
              std::to_string(kOldestLayout) + " to " + std::to_string(kLayout) + ")";
    return 11;
  }
  // The view is made from the records like the keys: dropped, BUILD makes it again.
  if (version < kLayout || !has_view) *rebuild = true;
  return 0;
}

int PgStore::check_tables() {
  std::vector<std::pair<std::string, std::string>> cols;
  if (int code = table_columns("mok", &cols)) return code;
  constexpr std::size_t kMemo = 3;
  if (columns_match(cols, kMokColumns, std::size(kMokColumns))) return 0;
  // The memo alone out of shape is told apart; anything else contradicts the record.
  const bool only_memo = columns_match(cols, kMokColumns, std::size(kMokColumns), kMemo);
  detail_ = only_memo ? "the memo column does not match the memo"
                      : "the records table does not match the record layout";
  return only_memo ? E_INVALID_MEMO : E_INVALID_RECORD_DECL;
}

// Nothing of anyone else's acts on our tables: a trigger, a rule, row-level security or a
// policy could drop, change or hide rows behind every answer (an import counting rows that a
// trigger deletes, an export that a policy halves). Each is refused, named, as the SQLite
// file refuses foreign objects.
int PgStore::check_foreign() {
  static constexpr const char* kForeignSql =
      "WITH ours AS (SELECT c.oid, c.relname::text AS name, c.relrowsecurity, "
      "c.relforcerowsecurity FROM pg_class c WHERE c.oid IN (to_regclass('mok'), "
      "to_regclass('mok_meta'), to_regclass('mok_layout'), to_regclass('mok_history'))) "
      "SELECT 'trigger ' || t.tgname || ' on ' || o.name FROM pg_trigger t JOIN ours o ON "
      "o.oid = t.tgrelid WHERE NOT t.tgisinternal "
      "UNION ALL SELECT 'rule ' || r.rulename || ' on ' || o.name FROM pg_rewrite r JOIN ours o "
      "ON o.oid = r.ev_class "
      "UNION ALL SELECT 'row-level security on ' || o.name FROM ours o WHERE o.relrowsecurity "
      "OR o.relforcerowsecurity "
      "UNION ALL SELECT 'policy ' || p.polname || ' on ' || o.name FROM pg_policy p JOIN ours o "
      "ON o.oid = p.polrelid";
  pg::Result r = conn_.exec(kForeignSql);
  if (!r.ok()) return fail(r);
  if (r.rows() == 0) return 0;
  detail_ = "the database has " + r.text(0, 0) + ", which is not part of a record file";
  return E_INVALID_FORMAT;
}

int PgStore::check_indexes(bool* rebuild) {
  pg::Result r = conn_.exec("SELECT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm')");
  if (!r.ok()) return fail(r);
  trgm_ = r.boolean(0, 0);
  r = conn_.exec(kIndexesSql);
  if (!r.ok()) return fail(r);
  if (trgm_ && !missing_find_pieces(r, 0, 2).empty()) {
    // The find index is derived data like the keys: missing or left invalid, BUILD makes it,
    // unless a program is building it now.
    pg::Params lock;
    lock.number(kFindLock);
    pg::Result busy = conn_.exec("SELECT pg_try_advisory_xact_lock_shared($1::int8)", lock);
    if (!busy.ok()) return fail(busy);
    if (busy.boolean(0, 0)) *rebuild = true;
  }
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    const int found = index_row(r, index_name(k));
    if (found < 0 || !r.boolean(found, 2)) {
      *rebuild = true;
      continue;
    }
    const std::string def = r.text(found, 1);
    if (!def.starts_with("CREATE INDEX ") || !def.ends_with(pg_index_def_end(k))) {
      detail_ = "index " + index_name(k) + " does not match key " + std::string(KEYS[k].name);
      return E_INVALID_KEY_DECL;
    }
  }
  return 0;
}

// The counters are derived data like the keys: when they are missing or cannot be right (a
// last position below a position held would give that position out again), BUILD makes them
// again; until then they are counted and the file takes no change.
int PgStore::check_counters(bool has_meta, bool* rebuild) {
  meta_ok_ = false;
  std::vector<std::pair<std::string, std::string>> cols;
  if (has_meta) {
    if (int code = table_columns("mok_meta", &cols)) return code;
  }
  if (has_meta && columns_match(cols, kMetaColumns, std::size(kMetaColumns))) {
    pg::Result r = conn_.exec(
        "SELECT records, last_pos, (SELECT coalesce(max(pos), 0) FROM mok) FROM mok_meta "
        "WHERE id = 1");
    if (!r.ok()) return fail(r);
    if (r.rows() == 1) {
      const std::int64_t records = r.int8(0, 0), last = r.int8(0, 1), max_pos = r.int8(0, 2);
      meta_ok_ = last >= max_pos && records >= 0 && records <= last && last <= UINT32_MAX;
      if (meta_ok_) records_ = static_cast<std::uint32_t>(records);
    }
  }
  if (meta_ok_) return 0;
  *rebuild = true;
  pg::Result r = conn_.exec("SELECT count(*) FROM mok");
  if (!r.ok()) return fail(r);
  records_ = static_cast<std::uint32_t>(r.int8(0, 0));
  return 0;
}

// The history is ours like the records: missing (an older layout) BUILD makes it and changes
// wait for that; declared otherwise it is not ours. Its indexes are derived.
int PgStore::check_history(bool* rebuild) {
  history_ok_ = false;
  pg::Result r = conn_.exec("SELECT to_regclass('mok_history') IS NOT NULL");
  if (!r.ok()) return fail(r);
  if (!r.boolean(0, 0)) {
    *rebuild = true;
    return 0;
  }
  std::vector<std::pair<std::string, std::string>> cols;
  if (int code = table_columns("mok_history", &cols)) return code;
  bool same = cols.size() == std::size(kHistoryColumns);
  for (std::size_t i = 0; same && i < cols.size(); ++i) {
    const Column& want = kHistoryColumns[i];
    const std::string type =
        std::string(want.type) + (std::string_view(want.name) == "restores" ? "" : " not null");
    same = cols[i].first == want.name && cols[i].second == type;
  }
  if (!same) {
    detail_ = "table mok_history is not the history of a record file of this program";
    return 11;
  }
  history_ok_ = true;
  r = conn_.exec(
      "SELECT c.relname::text FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid WHERE "
      "i.indrelid = 'mok_history'::regclass AND i.indisvalid");
  if (!r.ok()) return fail(r);
  for (const auto& index : kHistoryIndexes) {
    bool have = false;
    for (int i = 0; i < r.rows(); ++i) have = have || r.text(i, 0) == index[0];
    if (!have) *rebuild = true;
  }
  return 0;
}

int PgStore::check_privileges(bool has_meta) {
  pg::Result r = conn_.exec(
      "SELECT has_table_privilege('mok', 'INSERT') AND has_table_privilege('mok', 'UPDATE') "
      "AND has_table_privilege('mok', 'DELETE') AND has_table_privilege('mok', 'SELECT')");
  if (!r.ok()) return fail(r);
  read_only_ = !r.boolean(0, 0);
  if (!read_only_ && has_meta) {
    r = conn_.exec("SELECT has_table_privilege('mok_meta', 'UPDATE')");
    if (!r.ok()) return fail(r);
    read_only_ = !r.boolean(0, 0);
  }
  // A change that could not write its row of the history is no change.
  if (!read_only_ && history_ok_) {
    r = conn_.exec("SELECT has_table_privilege('mok_history', 'INSERT')");
    if (!r.ok()) return fail(r);
    read_only_ = !r.boolean(0, 0);
  }
  return 0;
}

// ---- BUILD ----------------------------------------------------------------------------------

Status PgStore::rebuild() {
  return status(remake());
}

int PgStore::command(const std::string& sql) {
  pg::Result r = conn_.exec(sql);
  return r.ok() ? 0 : fail(r);
}

// Makes the key values, the indexes and the counters again in one transaction.
int PgStore::remake() {
  if (read_only_) {
    detail_ = "the database may only be read";
    return E_READ_ONLY;
  }
  settle();
  if (!conn_.alive() && conn_.reconnect() != 0) {
    detail_ = conn_.message();
    return pg::E_UNREACHABLE;
  }
  int code = command("BEGIN");
  if (code == 0 && !conn_.script(pg::Connection::kNoLimits).ok()) code = fail(pg::Result());
  if (code != 0) return code;
  code = remake_all();
  if (code == 0) code = command("COMMIT");
  if (code != 0) {
    if (!conn_.broken()) conn_.exec("ROLLBACK");
    return code;
  }
  pg::Result r = conn_.exec("SELECT records FROM mok_meta WHERE id = 1");
  if (!r.ok()) return fail(r);
  records_ = static_cast<std::uint32_t>(r.int8(0, 0));
  unusable_ = false;
  // Statements already prepared follow the tables made again by themselves; only a store
  // opened without its counters or its history has statements to add.
  if (!meta_ok_ || !history_ok_) {
    meta_ok_ = history_ok_ = true;
    return prepare_all();
  }
  return 0;
}

// BUILD's transaction, up to its COMMIT.
int PgStore::remake_all() {
  pg::Params lock;
  lock.number(kBuildLock);
  pg::Result r = conn_.exec("SELECT pg_advisory_xact_lock($1::int8)", lock);
  if (!r.ok()) return fail(r);
  // Changes by other programs wait until the keys and counters are whole again. The tables
  // are locked in the order a change takes them (the counters first), and the counter table is
  // made again only when it is missing or out of shape.
  pg::Result meta = conn_.exec(
      "SELECT to_regclass('mok_meta') IS NOT NULL AND (SELECT array_agg(attname::text || ' ' || "
      "format_type(atttypid, atttypmod) ORDER BY attnum) FROM pg_attribute WHERE attrelid = "
      "to_regclass('mok_meta') AND attnum > 0 AND NOT attisdropped) = "
      "ARRAY['id integer', 'records bigint', 'last_pos bigint']");
  if (!meta.ok()) return fail(meta);
  const bool meta_table = meta.boolean(0, 0);
  int code = command(meta_table ? "LOCK TABLE mok_meta, mok IN SHARE ROW EXCLUSIVE MODE"
                                : "LOCK TABLE mok IN SHARE ROW EXCLUSIVE MODE");
  if (code == 0) code = remake_values();
  if (code == 0) code = remake_indexes();
  if (code == 0) code = command(if_not_exists(kCreateHistory));
  for (const auto& index : kHistoryIndexes) {
    if (code == 0) code = command(if_not_exists(index[1]));
  }
  if (code == 0) {
    code = command("UPDATE mok_layout SET version = " + std::to_string(kLayout) +
                   " WHERE id = 1 AND version <> " + std::to_string(kLayout));
  }
  if (code == 0 && !meta_table) code = command("DROP TABLE IF EXISTS mok_meta");
  if (code == 0 && !meta_table) code = command(kCreateMeta);
  if (code == 0) code = command("DELETE FROM mok_meta");
  if (code == 0)
    code = command("INSERT INTO mok_meta SELECT 1, count(*), coalesce(max(pos), 0) FROM mok");
  // Last: the comments name every table.
  if (code == 0) code = remake_fields();
  return code;
}

// The view and the comments, made again. A view of the name declared otherwise (another
// layout's, or someone's) is dropped first, which CREATE OR REPLACE cannot do.
int PgStore::remake_fields() {
  pg::Params p;
  p.text(fields_list());
  pg::Result r = conn_.exec(
      "SELECT coalesce(string_agg(attname::text, ',' ORDER BY attnum) <> $1::text, false) FROM "
      "pg_attribute WHERE attrelid = to_regclass('mok_fields') AND attnum > 0 AND NOT "
      "attisdropped",
      p);
  if (!r.ok()) return fail(r);
  if (r.boolean(0, 0)) {
    if (int code = command("DROP VIEW mok_fields")) return code;
  }
  pg::Result made = conn_.script(fields_sql());
  return made.ok() ? 0 : fail(made);
}

// The key values and find texts are made here, by the same code as every change's, and written
// back only where they differ.
int PgStore::remake_values() {
  std::string cols;
  for (const char* column : kKeyColumn) cols += std::string(", ") + column + " bytea";
  int code = command("CREATE TEMP TABLE mok_keys(pos bigint" + cols + ", ft text) ON COMMIT DROP");
  if (code == 0)
    code = command("DECLARE mok_scan NO SCROLL CURSOR FOR SELECT pos, rec, memo FROM mok");
  while (code == 0) {
    pg::Result r = conn_.exec("FETCH 20000 FROM mok_scan");
    if (!r.ok()) return fail(r);
    if (r.rows() == 0) break;
    code = copy_values(r);
  }
  if (code != 0) return code;
  std::string sets, differ;
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    const std::string c = kKeyColumn[k];
    sets += std::string(k ? ", " : "") + c + " = k." + c;
    differ += std::string(k ? " OR " : "") + "m." + c + " IS DISTINCT FROM k." + c;
  }
  sets += ", ft = k.ft";
  differ += " OR m.ft IS DISTINCT FROM k.ft";
  code = command("CLOSE mok_scan");
  if (code == 0) {
    code = command("UPDATE mok m SET " + sets + " FROM mok_keys k WHERE m.pos = k.pos AND (" +
                   differ + ")");
  }
  return code;
}

// The key values and find texts of the records of `r` (pos, rec, memo) into mok_keys.
int PgStore::copy_values(const pg::Result& r) {
  std::string data = kCopyHeader;
  for (int i = 0; i < r.rows(); ++i) {
    const std::string_view b = r.bytes(i, 1);
    if (!record_shaped(b)) {
      detail_ = "record " + std::to_string(r.int8(i, 0)) + " is malformed";
      return E_INVALID_RECORD_DECL;
    }
    RECORD rec;
    std::memcpy(&rec, b.data(), sizeof rec);
    const auto pos = static_cast<std::uint32_t>(r.int8(i, 0));
    put_be(&data, 2 + KEY_COUNT, 2);
    put_be(&data, 8, 4);
    put_be(&data, pos, 8);
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
      const std::string c = cursor(key_value(rec, static_cast<Key>(k)), pos);
      put_be(&data, c.size(), 4);
      data += c;
    }
    const std::string ft = find_column(rec, r.bytes(i, 2));
    put_be(&data, ft.size(), 4);
    data += ft;
  }
  put_be(&data, 0xFFFF, 2);
  pg::Result c = conn_.copy_in("COPY mok_keys FROM STDIN (FORMAT binary)", data);
  return c.ok() ? 0 : fail(c);
}

// Key indexes missing or left invalid, the older layout's find index and the find index's
// missing pieces.
int PgStore::remake_indexes() {
  pg::Result idx = conn_.exec(
      "SELECT c.relname::text, i.indisvalid FROM pg_index i JOIN pg_class c ON c.oid = "
      "i.indexrelid WHERE i.indrelid = 'mok'::regclass");
  if (!idx.ok()) return fail(idx);
  int code = 0;
  for (std::size_t k = 0; k < KEY_COUNT && code == 0; ++k) {
    const int found = index_row(idx, index_name(k));
    const bool have = found >= 0 && idx.boolean(found, 1);
    if (found >= 0 && !have) code = command("DROP INDEX " + index_name(k));
    if (code == 0 && !have) code = command(pg_index_sql(k));
  }
  // The find index of the older layout gives way to the pieces.
  if (code == 0 && index_row(idx, "mok_find") >= 0) code = command("DROP INDEX mok_find");
  if (!trgm_) return code;
  for (const std::size_t p : missing_find_pieces(idx, 0, 1)) {
    if (code == 0) code = command("DROP INDEX IF EXISTS " + find_piece_name(p));
    if (code == 0) code = command(find_piece_sql(p));
  }
  return code;
}

// ---- the check ------------------------------------------------------------------------------

// A statement of the check: one that fails is noted as the server said it.
pg::Result PgStore::checked(Findings& f, const std::string& sql) {
  pg::Result r = conn_.exec(sql);
  if (!r.ok()) f.engine.push_back(sql + ": " + conn_.message());
  return r;
}

pg::Result PgStore::checked(Findings& f, const std::string& sql, const pg::Params& p) {
  pg::Result r = conn_.exec(sql, p);
  if (!r.ok()) f.engine.push_back(sql + ": " + conn_.message());
  return r;
}

// The whole database in one snapshot: the counters, one pass over the records for their shape,
// key values, find texts and every key's digest, and one ordered walk over each key's index
// (an index-only scan, so the entries are the index's own) computing its digest and checking
// its order on the way.
std::vector<std::string> PgStore::verify() {
  Findings f;
  checked(f, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  conn_.script(pg::Connection::kNoLimits);
  check_counts(f);
  check_rows(f);
  pg::Result idx = checked(f, kIndexesSql);
  // The walks read the key indexes, never the table.
  checked(f, "SET LOCAL enable_seqscan = off");
  checked(f, "SET LOCAL enable_sort = off");
  for (std::size_t k = 0; k < KEY_COUNT; ++k) check_key(f, k, idx);
  pg::Result trgm =
      checked(f, "SELECT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm')");
  if (trgm.ok() && !trgm.boolean(0, 0)) {
    f.find.no_extension = true;
  } else if (idx.ok()) {
    f.find.pieces_missing = missing_find_pieces(idx, 0, 2);
  }
  pg::Result h = checked(f, "SELECT to_regclass('mok_history') IS NOT NULL");
  f.history_missing = h.ok() && !h.boolean(0, 0);
  if (h.ok() && !f.history_missing) {
    pg::Result hi = checked(f,
                            "SELECT c.relname::text FROM pg_index i JOIN pg_class c ON c.oid = "
                            "i.indexrelid WHERE i.indrelid = 'mok_history'::regclass AND "
                            "i.indisvalid");
    for (const auto& index : kHistoryIndexes) {
      bool have = false;
      for (int i = 0; hi.ok() && i < hi.rows(); ++i) have = have || hi.text(i, 0) == index[0];
      if (hi.ok() && !have) f.history_indexes_missing.push_back(index[0]);
    }
  }
  check_fields(f);
  conn_.exec("ROLLBACK");
  return problems(f);
}

// The view of the fields and its function are there, the view with the record's fields.
void PgStore::check_fields(Findings& f) {
  pg::Params p;
  p.text(fields_list());
  pg::Result r = checked(
      f,
      "SELECT to_regprocedure('mok_text(bytea)') IS NOT NULL AND (SELECT string_agg(attname::text, "
      "',' ORDER BY attnum) FROM pg_attribute WHERE attrelid = to_regclass('mok_fields') AND "
      "attnum > 0 AND NOT attisdropped) IS NOT DISTINCT FROM $1::text",
      p);
  f.fields_view_missing = r.ok() && !r.boolean(0, 0);
}

void PgStore::check_counts(Findings& f) {
  pg::Result r = checked(f, "SELECT count(*), coalesce(max(pos), 0) FROM mok");
  if (r.ok() && r.rows() == 1) {
    f.rows = r.int8(0, 0);
    f.max_pos = r.int8(0, 1);
  }
  r = checked(f, "SELECT to_regclass('mok_meta') IS NOT NULL");
  if (!r.ok() || !r.boolean(0, 0)) return;
  std::vector<std::pair<std::string, std::string>> cols;
  if (table_columns("mok_meta", &cols) != 0 ||
      !columns_match(cols, kMetaColumns, std::size(kMetaColumns)))
    return;
  r = checked(f, "SELECT records, last_pos FROM mok_meta WHERE id = 1");
  if (r.ok() && r.rows() == 1) f.counters = Findings::Counters{r.int8(0, 0), r.int8(0, 1)};
}

// Every record's shape, key values and find text, and every key's digest from its column.
void PgStore::check_rows(Findings& f) {
  std::string pass = "DECLARE mok_check NO SCROLL CURSOR FOR SELECT pos, rec, memo, ft";
  for (const char* column : kKeyColumn) pass += std::string(", ") + column;
  if (!checked(f, pass + " FROM mok").ok()) return;
  for (;;) {
    pg::Result c = checked(f, "FETCH 20000 FROM mok_check");
    if (!c.ok() || c.rows() == 0) break;
    for (int i = 0; i < c.rows(); ++i) {
      const std::int64_t pos = c.int8(i, 0);
      const std::string_view b = c.bytes(i, 1), memo = c.bytes(i, 2);
      f.below_one += pos < 1;
      f.bad_records += !record_shaped(b);
      f.bad_memos += !memo_shaped(memo);
      Stored keys[KEY_COUNT];
      for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        keys[k] = c.bytes(i, 4 + static_cast<int>(k));
        f.keys[k].of_records.add(0, *keys[k], cursor_position(*keys[k]));
      }
      const unsigned wrong = wrong_key_columns(b, pos, keys);
      for (std::size_t k = 0; k < KEY_COUNT; ++k) f.keys[k].wrong_values += wrong >> k & 1;
      if (!record_shaped(b)) continue;
      RECORD rec;
      std::memcpy(&rec, b.data(), sizeof rec);
      if (c.bytes(i, 3) != find_column(rec, memo)) ++f.find.wrong_text;
    }
  }
  checked(f, "CLOSE mok_check");
}

// Walks key k's index in its order: it must list every record once, under the value the
// record holds. (Each entry ends with its position, so the digest of either side is taken with
// the position an entry names.)
void PgStore::check_key(Findings& f, std::size_t k, const pg::Result& idx) {
  Findings::KeyIndex& x = f.keys[k];
  const int found = index_row(idx, index_name(k));
  if (found < 0 || !idx.boolean(found, 2)) {
    x.state = Findings::KeyIndex::State::MISSING;
    return;
  }
  const std::string def = idx.text(found, 1);
  if (!def.starts_with("CREATE INDEX ") || !def.ends_with(pg_index_def_end(k))) {
    x.state = Findings::KeyIndex::State::DECLARED_DIFFERENTLY;
    return;
  }
  const std::string col = kKeyColumn[k];
  if (!checked(f,
               "DECLARE mok_walk NO SCROLL CURSOR FOR SELECT " + col + " FROM mok ORDER BY " + col)
           .ok())
    return;
  std::string last;
  for (;;) {
    pg::Result c = checked(f, "FETCH 20000 FROM mok_walk");
    if (!c.ok() || c.rows() == 0) break;
    for (int i = 0; i < c.rows(); ++i) {
      const std::string_view value = c.bytes(i, 0);
      const std::int64_t pos = cursor_position(value);
      if (x.of_index.count > 0 && !entry_before(last, cursor_position(last), value, pos))
        x.out_of_order = true;
      x.of_index.add(0, value, pos);
      last.assign(value);
    }
  }
  checked(f, "CLOSE mok_walk");
}

// ---- CREATE ---------------------------------------------------------------------------------

Status PgStore::create() {
  pg::Connection c(conn_.conninfo());
  c.set_waiter(conn_.waiter());
  if (int code = c.connect()) return {code, c.message()};
  pg::Result r =
      c.exec("SELECT pg_is_in_recovery() OR current_setting('transaction_read_only') = 'on'");
  if (!r.ok()) return {pg::code_of_sqlstate(r.sqlstate()), c.message()};
  if (r.boolean(0, 0)) {
    return {E_READ_ONLY,
            "the database may only be read (a standby, or read-only transactions by "
            "default)"};
  }
  r = c.exec(
      "SELECT to_regclass('mok') IS NOT NULL OR to_regclass('mok_meta') IS NOT "
      "NULL OR to_regclass('mok_layout') IS NOT NULL OR "
      "to_regclass('mok_history') IS NOT NULL");
  if (!r.ok()) return {pg::code_of_sqlstate(r.sqlstate()), c.message()};
  if (r.boolean(0, 0)) return {E_ACCESS_DENIED, "the database already holds a record file"};
  // The trigram index serves find; without the extension (not installed, or not ours to make)
  // find reads the order on instead.
  c.exec("CREATE EXTENSION IF NOT EXISTS pg_trgm");
  r = c.exec("SELECT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm')");
  const bool trgm = r.ok() && r.boolean(0, 0);
  // One transaction: a schema half made is never left behind.
  pg::Result s = c.script("BEGIN;" + schema_sql() + (trgm ? find_index_sql() : "") + "COMMIT;");
  if (!s.ok()) {
    c.exec("ROLLBACK");
    return {pg::code_of_sqlstate(s.sqlstate()), c.message()};
  }
  return {};
}

}  // namespace pm::data
