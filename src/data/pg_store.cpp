#include "data/pg_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "data/find.h"
#include "data/status.h"

namespace pm::data {
namespace {

constexpr const char* kApp = "PMOK";
constexpr int kLayout = 2;
// Layout 1 kept the find index as one index, mok_find; such a file opens asking for BUILD,
// which makes the pieces that replace it and marks the file with the current layout.
constexpr int kOlderLayout = 1;
// Taken by BUILD for its whole transaction: two programs never rebuild at once.
constexpr std::int64_t kBuildLock = 0x504D4F4B;

constexpr const char* kKeyColumn[KEY_COUNT] = {"k_product", "k_class", "k_line", "k_vendor",
                                               "k_zip"};
// Rows the first query of a page asks for: a page and the look-ahead beyond it both ways.
constexpr std::size_t kPageRows = 24;
constexpr std::size_t kMaxRows = 4096;
constexpr std::size_t kScanRows = 1024;
constexpr std::size_t kCopyRows = 10000;
// Once a batch's COPY is under way its rows go to the server in pieces of about this size, so
// that the server stores them while the next ones are made.
constexpr std::size_t kCopySend = 256 * 1024;
// A batch into a file with fewer records than this sets the key indexes aside (flush_copy).
constexpr std::uint32_t kBulkBase = 20000;
constexpr std::size_t kPosition = Order::position().index();

std::string index_name(std::size_t k) {
  std::string n(KEYS[k].name);
  for (char& c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return "mok_" + n;
}

std::string index_sql(std::size_t k) {
  return "CREATE INDEX " + index_name(k) + " ON mok (" + kKeyColumn[k] + ")";
}

// The expected columns of mok and mok_meta, as format_type and attnotnull report them.
struct Column {
  const char* name;
  const char* type;
};
constexpr Column kMokColumns[] = {{"pos", "bigint"},       {"ver", "bigint"},
                                  {"rec", "bytea"},        {"memo", "bytea"},
                                  {"k_product", "bytea"},  {"k_class", "bytea"},
                                  {"k_line", "bytea"},     {"k_vendor", "bytea"},
                                  {"k_zip", "bytea"},      {"ft", "text"}};
constexpr Column kMetaColumns[] = {{"id", "integer"}, {"records", "bigint"}, {"last_pos", "bigint"}};

// The text a find looks in (data/find.h), as the server keeps it: each byte as its Latin-1
// character, so that every code page 437 byte is a character of a UTF-8 database and the
// trigram index sees it; a NUL (only a cleared buffer holds one) as U+0100.
std::string server_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) {
      out += "\xC4\x80";
    } else if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string find_column(const RECORD& rec, std::string_view memo) {
  return server_text(find_text(rec, memo));
}

// LIKE's own characters in a query stand for themselves.
std::string like_pattern(std::string_view query) {
  std::string p = "%";
  for (const char c : server_text(query)) {
    if (c == '%' || c == '_' || c == '\\') p.push_back('\\');
    p.push_back(c);
  }
  return p + "%";
}

// The find index is a trigram index over the find text, kept in pieces: one partial index per
// class of positions (pos modulo kFindPieces). The server builds one index with one process, so
// after a large batch the pieces are built at once by as many sessions; a find reads them all
// (find_classes names every class, which lets the planner combine the pieces).
constexpr std::size_t kFindPieces = 8;
// Held (session level) by a program whose committed batch is still building the pieces: a
// program opening meanwhile finds by reading the records rather than asking for BUILD.
constexpr std::int64_t kFindLock = 0x504D4F46;

std::string find_piece_name(std::size_t i) {
  return "mok_find_" + std::to_string(i);
}

std::string find_piece_sql(std::size_t i) {
  return "CREATE INDEX " + find_piece_name(i) + " ON mok USING gin (ft gin_trgm_ops) WHERE pos % " +
         std::to_string(kFindPieces) + " = " + std::to_string(i);
}

std::string find_classes() {
  std::string s;
  for (std::size_t i = 0; i < kFindPieces; ++i) {
    s += (i ? " OR pos % " : "(pos % ") + std::to_string(kFindPieces) + " = " + std::to_string(i);
  }
  return s + ")";
}

// The pieces of the find index missing or invalid, from rows naming an index (column `name`)
// and whether it is valid (column `valid`).
std::vector<std::size_t> missing_find_pieces(const pg::Result& r, int name, int valid) {
  std::vector<std::size_t> missing;
  for (std::size_t p = 0; p < kFindPieces; ++p) {
    bool have = false;
    for (int i = 0; r.ok() && i < r.rows(); ++i) {
      have = have || (r.text(i, name) == find_piece_name(p) && r.boolean(i, valid));
    }
    if (!have) missing.push_back(p);
  }
  return missing;
}

std::string find_index_sql() {
  std::string s;
  for (std::size_t i = 0; i < kFindPieces; ++i) s += find_piece_sql(i) + ";";
  return s;
}

std::string schema_sql() {
  std::string s =
      "CREATE TABLE mok_layout(id integer PRIMARY KEY CHECK (id = 1), app text NOT NULL, "
      "version integer NOT NULL);"
      "INSERT INTO mok_layout VALUES (1, '" +
      std::string(kApp) + "', " + std::to_string(kLayout) +
      ");"
      "CREATE TABLE mok(\n"
      "  pos bigint PRIMARY KEY CHECK (pos BETWEEN 1 AND 4294967295),\n"
      "  ver bigint NOT NULL,\n"
      "  rec bytea NOT NULL CHECK (length(rec) = 342),\n"
      "  memo bytea NOT NULL CHECK (length(memo) <= 5092),\n"
      "  k_product bytea NOT NULL,\n"
      "  k_class bytea NOT NULL,\n"
      "  k_line bytea NOT NULL,\n"
      "  k_vendor bytea NOT NULL,\n"
      "  k_zip bytea NOT NULL,\n"
      "  ft text NOT NULL);"
      "CREATE TABLE mok_meta(id integer PRIMARY KEY CHECK (id = 1), records bigint NOT NULL, "
      "last_pos bigint NOT NULL);"
      "INSERT INTO mok_meta VALUES (1, 0, 0);";
  for (std::size_t k = 0; k < KEY_COUNT; ++k) s += index_sql(k) + ";";
  return s;
}

void put_be(std::string* out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out->push_back(static_cast<char>(v >> (8 * i)));
}

std::uint32_t get_be32(const char* p) {
  auto b = [p](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// A position-order cursor as the number the pos column compares with.
std::int64_t position_of(const std::string& c) {
  if (c.empty()) return 0;
  if (c.size() == 4) return get_be32(c.data());
  return INT64_MAX;
}

// The notes without their trailing blanks; most notes are short, so whole blank blocks are
// passed over first.
std::size_t memo_length(const Memo& memo) {
  constexpr std::size_t kBlock = 64;
  static const std::string blanks(kBlock, ' ');
  std::size_t n = memo.size();
  while (n >= kBlock && std::memcmp(memo.data() + n - kBlock, blanks.data(), kBlock) == 0) n -= kBlock;
  while (n > 0 && memo[n - 1] == ' ') --n;
  return n;
}

// The columns every read returns: side (0 below the seek value, 1 at or above it), pos, ver,
// cursor, rec, memo, and the record count as of the same snapshot.
std::string row_select(std::size_t order, bool counted) {
  const std::string cursor =
      order == kPosition ? "substring(int8send(pos) from 5)" : kKeyColumn[order];
  return "pos, ver, " + cursor + ", rec, memo, " +
         (counted ? "(SELECT records FROM mok_meta WHERE id = 1)" : "NULL::int8");
}

std::string column_of(std::size_t order) {
  return order == kPosition ? "pos" : kKeyColumn[order];
}

std::string param(std::size_t order, int n) {
  return "$" + std::to_string(n) + (order == kPosition ? "::int8" : "::bytea");
}

std::string statement(const char* kind, std::size_t order) {
  return std::string(kind) + std::to_string(order);
}

}  // namespace

PgStore::PgStore(std::string conninfo) : conn_(std::move(conninfo)) {}

PgStore::~PgStore() {
  close();
}

void PgStore::close() {
  abandon_copy();
  if (open_ && batch_) conn_.exec("ROLLBACK");
  conn_.close();
  open_ = false;
  read_only_ = meta_ok_ = unusable_ = false;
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
  code = inspect(&rebuild);
  if (code == 0) {
    unusable_ = rebuild;
    code = prepare_all();
  }
  if (code != 0) {
    conn_.close();
    return status(code);
  }
  open_ = true;
  if (read_only_) return E_READ_ONLY;
  return rebuild ? E_REBUILD : 0;
}
int PgStore::inspect(bool* rebuild) {
  pg::Result r = conn_.exec(
      "SELECT to_regclass('mok') IS NOT NULL, to_regclass('mok_meta') IS NOT NULL, "
      "to_regclass('mok_layout') IS NOT NULL, pg_is_in_recovery(), "
      "current_setting('transaction_read_only') = 'on'");
  if (!r.ok()) return fail(r);
  const bool has_mok = r.boolean(0, 0), has_meta = r.boolean(0, 1), has_layout = r.boolean(0, 2);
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
  if (r.rows() != 1 || r.text(0, 0) != kApp ||
      (r.int4(0, 1) != kLayout && r.int4(0, 1) != kOlderLayout)) {
    detail_ = "not a record file of this program, or a newer layout";
    return 11;
  }
  if (r.int4(0, 1) == kOlderLayout) *rebuild = true;

  auto columns = [&](const char* table, std::vector<std::pair<std::string, std::string>>* out) {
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
  };
  std::vector<std::pair<std::string, std::string>> cols;
  if (int code = columns("mok", &cols)) return code;
  bool same = cols.size() == std::size(kMokColumns);
  bool only_memo = same;
  for (std::size_t i = 0; i < cols.size() && i < std::size(kMokColumns); ++i) {
    const bool match = cols[i].first == kMokColumns[i].name &&
                       cols[i].second == std::string(kMokColumns[i].type) + " not null";
    same = same && match;
    if (!match && i != 3) only_memo = false;
  }
  if (!same) {
    detail_ = only_memo ? "the memo column does not match the memo"
                        : "the records table does not match the record layout";
    return only_memo ? E_INVALID_MEMO : E_INVALID_RECORD_DECL;
  }

  r = conn_.exec("SELECT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm')");
  if (!r.ok()) return fail(r);
  trgm_ = r.boolean(0, 0);
  r = conn_.exec(
      "SELECT c.relname::text, pg_get_indexdef(i.indexrelid), i.indisvalid FROM pg_index i "
      "JOIN pg_class c ON c.oid = i.indexrelid WHERE i.indrelid = 'mok'::regclass");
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
    int found = -1;
    for (int i = 0; i < r.rows(); ++i) {
      if (r.text(i, 0) == index_name(k)) found = i;
    }
    if (found < 0 || !r.boolean(found, 2)) {
      *rebuild = true;
      continue;
    }
    const std::string def = r.text(found, 1);
    const std::string want = std::string(" USING btree (") + kKeyColumn[k] + ")";
    if (!def.starts_with("CREATE INDEX ") || !def.ends_with(want)) {
      detail_ = "index " + index_name(k) + " does not match key " + std::string(KEYS[k].name);
      return E_INVALID_KEY_DECL;
    }
  }

  meta_ok_ = false;
  if (has_meta) {
    if (int code = columns("mok_meta", &cols)) return code;
    bool meta_same = cols.size() == std::size(kMetaColumns);
    for (std::size_t i = 0; meta_same && i < cols.size(); ++i) {
      meta_same = cols[i].first == kMetaColumns[i].name &&
                  cols[i].second == std::string(kMetaColumns[i].type) + " not null";
    }
    if (meta_same) {
      r = conn_.exec(
          "SELECT records, last_pos, (SELECT coalesce(max(pos), 0) FROM mok) FROM mok_meta "
          "WHERE id = 1");
      if (!r.ok()) return fail(r);
      if (r.rows() == 1) {
        const std::int64_t records = r.int8(0, 0), last = r.int8(0, 1), max_pos = r.int8(0, 2);
        meta_ok_ = last >= max_pos && records >= 0 && records <= last && last <= UINT32_MAX;
        if (meta_ok_) records_ = static_cast<std::uint32_t>(records);
      }
    }
  }
  if (!meta_ok_) {
    *rebuild = true;
    r = conn_.exec("SELECT count(*) FROM mok");
    if (!r.ok()) return fail(r);
    records_ = static_cast<std::uint32_t>(r.int8(0, 0));
  }

  if (!read_only_) {
    r = conn_.exec(
        "SELECT has_table_privilege('mok', 'INSERT') AND has_table_privilege('mok', 'UPDATE') "
        "AND has_table_privilege('mok', 'DELETE') AND has_table_privilege('mok', 'SELECT')");
    if (!r.ok()) return fail(r);
    read_only_ = !r.boolean(0, 0);
    if (!read_only_ && has_meta) {
      r = conn_.exec("SELECT has_table_privilege('mok_meta', 'UPDATE')");
      if (!r.ok()) return fail(r);
      read_only_ = !r.boolean(0, 0);
    }
  }
  return 0;
}

int PgStore::prepare_all() {
  int code = 0;
  // Every statement is sent at once (one round trip), then the answers are read.
  std::vector<pg::Connection::Prepared> all;
  auto prep = [&](const std::string& name, const std::string& sql, int n) {
    all.push_back({name, sql, n});
  };
  auto send = [&] {
    if (!conn_.prepare_all(all)) {
      detail_ = conn_.message();
      code = conn_.broken() ? pg::E_UNREACHABLE : E_UNKNOWN_OS;
    }
    return code;
  };
  for (std::size_t o = 0; o < Order::COUNT; ++o) {
    const std::string what = row_select(o, meta_ok_);
    const std::string col = column_of(o);
    const std::string v = param(o, 1);
    prep(statement("ge", o),
         "(SELECT 0, " + what + " FROM mok WHERE " + col + " < " + v + " ORDER BY " + col +
             " DESC LIMIT 2) UNION ALL (SELECT 1, " + what + " FROM mok WHERE " + col + " >= " +
             v + " ORDER BY " + col + " LIMIT $2::int8)",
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
  if (read_only_ || !meta_ok_) return send();
  std::string keys, with_pos;
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    keys += std::string(", ") + kKeyColumn[k];
    with_pos += ", $" + std::to_string(3 + k) + "::bytea || p.b";
  }
  prep("add",
       "WITH m AS (UPDATE mok_meta SET records = records + 1, last_pos = last_pos + 1 "
       "WHERE id = 1 AND last_pos < 4294967295 RETURNING last_pos, records), "
       "i AS (INSERT INTO mok(pos, ver, rec, memo" + keys + ", ft) SELECT m.last_pos, 1, "
       "$1::bytea, $2::bytea" + with_pos + ", $8::text FROM m, LATERAL (SELECT "
       "substring(int8send(m.last_pos) from 5) AS b) p RETURNING pos) SELECT i.pos, m.records "
       "FROM i, m",
       3 + static_cast<int>(KEY_COUNT));
  std::string sets;
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    sets += std::string(", ") + kKeyColumn[k] + " = $" + std::to_string(5 + k) +
            "::bytea || substring(int8send(pos) from 5)";
  }
  // The version read is checked in the statement that writes: a record another program
  // changed or deleted since is left as it is.
  prep("put",
       "UPDATE mok SET ver = ver + 1, rec = $3::bytea, memo = $4::bytea" + sets +
           ", ft = $10::text WHERE pos = $1::int8 AND ver = $2::int8 RETURNING ver",
       5 + static_cast<int>(KEY_COUNT));
  prep("erase",
       "WITH d AS (DELETE FROM mok WHERE pos = $1::int8 AND ver = $2::int8 RETURNING pos), "
       "m AS (UPDATE mok_meta SET records = records - 1 WHERE id = 1 AND EXISTS (SELECT 1 FROM d) "
       "RETURNING records) SELECT (SELECT count(*) FROM d), (SELECT records FROM m)",
       2);
  prep("erase_batch", "DELETE FROM mok WHERE pos = $1::int8 AND ver = $2::int8", 2);
  return send();
}

pg::Result PgStore::read(const std::string& name, const pg::Params& p) {
  if (batch_ && flush_copy() != 0) throw Failed{batch_error_};
  // A connection the server has ended meanwhile is made again before anything is sent.
  if (!batch_ && !conn_.alive()) conn_.reconnect();
  for (int attempt = 0;; ++attempt) {
    pg::Result r = conn_.run(name, p);
    if (r.ok()) return r;
    // Reads are idempotent: a connection lost outside a transaction is made again once.
    if (conn_.broken() && !batch_ && attempt == 0 && conn_.reconnect() == 0) {
      settle();
      continue;
    }
    throw Failed{fail(r)};
  }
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
    Row row;
    row.pos = static_cast<std::uint32_t>(r.int8(i, 1));
    row.ver = r.int8(i, 2);
    row.cursor = std::string(r.bytes(i, 3));
    const std::string_view rec = r.bytes(i, 4), memo = r.bytes(i, 5);
    if (rec.size() == sizeof(RECORD) && memo.size() <= MEMO_SIZE) {
      row.rec = std::string(rec);
      row.memo = std::string(memo);
    }
    if (!r.null(i, 6)) records_ = static_cast<std::uint32_t>(r.int8(i, 6));
    (r.int4(i, 0) == 0 ? below : above) += 1;
    w->rows.push_back(std::move(row));
  }
  // Rows come in the order of the query's direction (a positioning: the part below, then the
  // part above): put them ascending.
  auto by_cursor = [](const Row& a, const Row& b) { return a.cursor < b.cursor; };
  if (d == Dir::LT) {
    std::reverse(w->rows.begin(), w->rows.end());
  } else if (!std::is_sorted(w->rows.begin(), w->rows.end(), by_cursor)) {
    std::sort(w->rows.begin(), w->rows.end(), by_cursor);
  }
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
  w->grow = fresh ? kPageRows * 2 : std::min(n * 2, kMaxRows);
  w->valid = true;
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
Status PgStore::load(std::uint32_t pos, RECORD* rec, Memo* memo, bool* found, Version* version) {
  *found = false;
  auto find_in = [&](const Window& w) -> const Row* {
    if (!w.valid) return nullptr;
    for (const Row& r : w.rows) {
      if (r.pos == pos) return &r;
    }
    return nullptr;
  };
  auto give = [&](const Row& r) -> Status {
    if (r.rec.size() != sizeof(RECORD)) {
      return {E_INVALID_RECORD_DECL, "record " + std::to_string(pos) + " is malformed"};
    }
    hand_out(r, rec, memo, version);
    *found = true;
    return {};
  };
  try {
    if (pos != 0 && pos == handed_ && handed_row_) {
      // The record of the entry the last seek gave came with it.
      handed_ = 0;
      return give(*handed_row_);
    }
    handed_ = 0;
    if (last_load_ != 0 && pos > last_load_) {
      // Records read one after the other in position order (an export) come a window at a
      // time.
      last_load_ = pos;
      const bool covered = scan_.valid && !scan_.rows.empty() && pos >= scan_.rows.front().pos &&
                           (pos <= scan_.rows.back().pos || scan_.last);
      if (!covered) {
        pg::Params p;
        p.number(pos).number(static_cast<std::int64_t>(kScanRows));
        pg::Result r = read(statement("up", kPosition), p);
        scan_.rows.clear();
        for (int i = 0; i < r.rows(); ++i) {
          Row row;
          row.pos = static_cast<std::uint32_t>(r.int8(i, 1));
          row.ver = r.int8(i, 2);
          const std::string_view b = r.bytes(i, 4), m = r.bytes(i, 5);
          if (b.size() == sizeof(RECORD) && m.size() <= MEMO_SIZE) {
            row.rec = std::string(b);
            row.memo = std::string(m);
          }
          scan_.rows.push_back(std::move(row));
        }
        scan_.last = static_cast<std::size_t>(r.rows()) < kScanRows;
        scan_.valid = true;
      }
      if (const Row* r = find_in(scan_)) return give(*r);
      return {};
    }
    // A single record is read as the server holds it now.
    last_load_ = pos;
    pg::Params p;
    p.number(pos);
    pg::Result r = read("load", p);
    if (r.rows() == 0) return {};
    Row row;
    row.pos = pos;
    row.ver = r.int8(0, 2);
    const std::string_view b = r.bytes(0, 4), m = r.bytes(0, 5);
    if (m.size() > MEMO_SIZE) {
      return {E_INVALID_MEMO, "memo of record " + std::to_string(pos) + " is too long"};
    }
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
  if (read_only_) return E_READ_ONLY;
  if (unusable_ || !meta_ok_) return E_REBUILD;
  if (batch_error_ != 0) return status(batch_error_);
  settle();
  if (batch_) {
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
    std::string be4;
    put_be(&be4, p, 4);
    for (std::size_t k = 0; k < KEY_COUNT; ++k) field(key_value(rec, static_cast<Key>(k)) + be4);
    field(find_column(rec, notes));
    *pos = p;
    *version = 1;
    ++copy_rows_;
    if (copy_open_ ? copy_.size() >= kCopySend : copy_rows_ >= kCopyRows) return status(send_copy());
    return {};
  }
  if (!conn_.alive() && conn_.reconnect() != 0) return {pg::E_UNREACHABLE, conn_.message()};
  pg::Params p;
  record_params(&p, rec, memo);
  pg::Result r = conn_.run("add", p);
  if (int code = write_result(r)) return status(code);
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

// The version read is checked by the statement that writes: a record another program changed
// or deleted since is left as it is and the change refused with 33.
Status PgStore::put(std::uint32_t pos, Version* version, const RECORD& rec, const Memo& memo) {
  if (int code = ready_to_change()) return status(code);
  pg::Params p;
  p.number(pos).number(static_cast<std::int64_t>(*version));
  record_params(&p, rec, memo);
  pg::Result r = conn_.run("put", p);
  if (int code = write_result(r)) {
    if (batch_) batch_error_ = code;
    return status(code);
  }
  if (r.rows() == 0) {
    return {E_NOT_AVAILABLE,
            "record " + std::to_string(pos) + " was changed or deleted by another program"};
  }
  *version = static_cast<Version>(r.int8(0, 0));
  return {};
}

Status PgStore::erase(std::uint32_t pos, Version version) {
  if (int code = ready_to_change()) return status(code);
  pg::Params p;
  p.number(pos).number(static_cast<std::int64_t>(version));
  pg::Result r = conn_.run(batch_ ? "erase_batch" : "erase", p);
  if (int code = write_result(r)) {
    if (batch_) batch_error_ = code;
    return status(code);
  }
  const bool gone = batch_ ? r.affected() == 1 : r.rows() == 1 && r.int8(0, 0) == 1;
  if (!gone) {
    return {E_NOT_AVAILABLE,
            "record " + std::to_string(pos) + " was changed or deleted by another program"};
  }
  if (batch_) {
    --batch_records_;
    --records_;
  } else {
    records_ = static_cast<std::uint32_t>(r.int8(0, 1));
  }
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
    pg::Result r =
        conn_.copy_begin("COPY mok(pos, ver, rec, memo" + keys + ", ft) FROM STDIN (FORMAT binary)");
    if (!r.copying()) {
      copy_.clear();
      batch_error_ = write_result(r);
      if (batch_error_ == 0) batch_error_ = E_UNKNOWN_OS;
      return batch_error_;
    }
    copy_open_ = true;
    sender_ = std::make_unique<pg::CopySender>(conn_);
    sender_->send(std::string("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19));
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
  }
  return batch_error_;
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
  if (!batch_ && !conn_.alive() && conn_.reconnect() != 0) return {pg::E_UNREACHABLE, conn_.message()};
  const std::size_t o = order.index();
  const std::string cursor =
      o == kPosition ? "substring(int8send(pos) from 5)" : std::string(kKeyColumn[o]);
  const std::string col = column_of(o);
  pg::Params p;
  if (o == kPosition) {
    p.number(position_of(after));
  } else {
    p.bytes(after);
  }
  p.text(like_pattern(query));
  pg::Result r = conn_.exec("SELECT pos, " + cursor + " FROM mok WHERE " + col + " > " + param(o, 1) +
                                " AND ft LIKE $2::text AND " + find_classes() + " ORDER BY " + col +
                                " LIMIT 1",
                            p);
  if (!r.ok()) return status(fail(r));
  if (r.rows() == 1) {
    *out = {static_cast<std::uint32_t>(r.int8(0, 0)), std::string(r.bytes(0, 1))};
    *found = true;
  }
  return {};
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

int PgStore::finish_batch(bool commit) {
  if (!batch_) return 0;
  settle();
  int code = commit ? flush_copy() : 0;
  abandon_copy();
  batch_ = false;
  batch_error_ = 0;
  copy_.clear();
  copy_rows_ = 0;
  // The find index is built after the commit, in pieces by several sessions at once, when this
  // program may say so (kFindLock); otherwise here, before the commit.
  bool find_after = false;
  if (commit && code == 0 && indexes_dropped_) {
    // The key indexes are built by the server's parallel workers where it has them.
    conn_.exec("SET LOCAL maintenance_work_mem = '512MB'");
    conn_.exec("SET LOCAL max_parallel_maintenance_workers = 4");
    for (std::size_t k = 0; k < KEY_COUNT && code == 0; ++k)
      code = write_result(conn_.exec(index_sql(k)));
    if (code == 0 && trgm_) {
      pg::Params lock;
      lock.number(kFindLock);
      pg::Result r = conn_.exec("SELECT pg_try_advisory_lock($1::int8)", lock);
      code = write_result(r);
      find_after = code == 0 && r.boolean(0, 0);
      for (std::size_t i = 0; code == 0 && !find_after && i < kFindPieces; ++i)
        code = write_result(conn_.exec(find_piece_sql(i)));
    }
  }
  indexes_dropped_ = false;
  if (commit && code == 0) {
    pg::Params p;
    p.number(batch_records_).number(batch_last_);
    pg::Result r = conn_.exec("UPDATE mok_meta SET records = $1::int8, last_pos = $2::int8 WHERE id = 1", p);
    code = write_result(r);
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
// a session for each piece and all at once, then lets go of kFindLock. A piece that cannot be
// made stays missing: finds read the records meanwhile, and the next OPEN asks for BUILD.
void PgStore::build_find_index() {
  std::atomic<std::size_t> next{0};
  auto work = [&next](pg::Connection& c) {
    c.exec("SET maintenance_work_mem = '128MB'");
    c.script("SET statement_timeout = 0; SET lock_timeout = 0");
    for (std::size_t i; (i = next++) < kFindPieces;) {
      if (!c.exec(find_piece_sql(i)).ok()) break;
    }
    c.exec("RESET maintenance_work_mem");
    c.script(pg::Connection::kLimits);
  };
  std::vector<std::unique_ptr<pg::Connection>> others;
  for (std::size_t i = 1; i < kFindPieces; ++i) {
    auto c = std::make_unique<pg::Connection>(conn_.conninfo());
    if (c->connect() != 0) break;
    others.push_back(std::move(c));
  }
  std::vector<std::thread> threads;
  for (auto& c : others) threads.emplace_back(work, std::ref(*c));
  work(conn_);
  for (std::thread& t : threads) t.join();
  pg::Params lock;
  lock.number(kFindLock);
  conn_.exec("SELECT pg_advisory_unlock($1::int8)", lock);
}

Status PgStore::rebuild() {
  return status(remake());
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
  auto step = [&](const std::string& sql) {
    pg::Result r = conn_.exec(sql);
    return r.ok() ? 0 : fail(r);
  };
  int code = step("BEGIN");
  if (code == 0 && !conn_.script(pg::Connection::kNoLimits).ok()) code = fail(pg::Result());
  if (code != 0) return code;
  auto undo = [&](int c) {
    if (!conn_.broken()) conn_.exec("ROLLBACK");
    return c;
  };
  pg::Params lock;
  lock.number(kBuildLock);
  {
    pg::Result r = conn_.exec("SELECT pg_advisory_xact_lock($1::int8)", lock);
    if (!r.ok()) return undo(fail(r));
  }
  // Changes by other programs wait until the keys and counters are whole again. The tables
  // are locked in the order a change takes them (the counters first), and the counter table is
  // made again only when it is missing or out of shape.
  pg::Result meta = conn_.exec(
      "SELECT to_regclass('mok_meta') IS NOT NULL AND (SELECT array_agg(attname::text || ' ' || "
      "format_type(atttypid, atttypmod) ORDER BY attnum) FROM pg_attribute WHERE attrelid = "
      "to_regclass('mok_meta') AND attnum > 0 AND NOT attisdropped) = "
      "ARRAY['id integer', 'records bigint', 'last_pos bigint']");
  if (!meta.ok()) return undo(fail(meta));
  const bool meta_table = meta.boolean(0, 0);
  if ((code = step(meta_table ? "LOCK TABLE mok_meta, mok IN SHARE ROW EXCLUSIVE MODE"
                              : "LOCK TABLE mok IN SHARE ROW EXCLUSIVE MODE")) != 0)
    return undo(code);
  std::string cols;
  for (std::size_t k = 0; k < KEY_COUNT; ++k) cols += std::string(", ") + kKeyColumn[k] + " bytea";
  if ((code = step("CREATE TEMP TABLE mok_keys(pos bigint" + cols + ", ft text) ON COMMIT DROP")) != 0)
    return undo(code);
  if ((code = step("DECLARE mok_scan NO SCROLL CURSOR FOR SELECT pos, rec, memo FROM mok")) != 0)
    return undo(code);
  // The key values are made here, by the same code as every change's, and written back only
  // where they differ.
  for (;;) {
    pg::Result r = conn_.exec("FETCH 20000 FROM mok_scan");
    if (!r.ok()) return undo(fail(r));
    if (r.rows() == 0) break;
    std::string data("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);
    for (int i = 0; i < r.rows(); ++i) {
      const std::string_view b = r.bytes(i, 1);
      if (b.size() != sizeof(RECORD)) {
        detail_ = "record " + std::to_string(r.int8(i, 0)) + " is malformed";
        return undo(E_INVALID_RECORD_DECL);
      }
      RECORD rec;
      std::memcpy(&rec, b.data(), sizeof rec);
      const auto pos = static_cast<std::uint32_t>(r.int8(i, 0));
      std::string be4;
      put_be(&be4, pos, 4);
      put_be(&data, 2 + KEY_COUNT, 2);
      put_be(&data, 8, 4);
      put_be(&data, pos, 8);
      for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        const std::string c = key_value(rec, static_cast<Key>(k)) + be4;
        put_be(&data, c.size(), 4);
        data += c;
      }
      const std::string ft = find_column(rec, r.bytes(i, 2));
      put_be(&data, ft.size(), 4);
      data += ft;
    }
    put_be(&data, 0xFFFF, 2);
    pg::Result c = conn_.copy_in("COPY mok_keys FROM STDIN (FORMAT binary)", data);
    if (!c.ok()) return undo(fail(c));
  }
  std::string sets, differ;
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    const std::string c = kKeyColumn[k];
    sets += std::string(k ? ", " : "") + c + " = k." + c;
    differ += std::string(k ? " OR " : "") + "m." + c + " IS DISTINCT FROM k." + c;
  }
  sets += ", ft = k.ft";
  differ += " OR m.ft IS DISTINCT FROM k.ft";
  if ((code = step("CLOSE mok_scan")) != 0) return undo(code);
  if ((code = step("UPDATE mok m SET " + sets + " FROM mok_keys k WHERE m.pos = k.pos AND (" +
                   differ + ")")) != 0)
    return undo(code);
  pg::Result idx = conn_.exec(
      "SELECT c.relname::text, i.indisvalid FROM pg_index i JOIN pg_class c ON c.oid = "
      "i.indexrelid WHERE i.indrelid = 'mok'::regclass");
  if (!idx.ok()) return undo(fail(idx));
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    bool have = false;
    for (int i = 0; i < idx.rows(); ++i) {
      if (idx.text(i, 0) == index_name(k)) {
        have = idx.boolean(i, 1);
        if (!have && (code = step("DROP INDEX " + index_name(k))) != 0) return undo(code);
      }
    }
    if (!have && (code = step(index_sql(k))) != 0) return undo(code);
  }
  // The find index of the older layout gives way to the pieces.
  for (int i = 0; i < idx.rows(); ++i) {
    if (idx.text(i, 0) == "mok_find" && (code = step("DROP INDEX mok_find")) != 0) return undo(code);
  }
  if (trgm_) {
    for (const std::size_t p : missing_find_pieces(idx, 0, 1)) {
      if ((code = step("DROP INDEX IF EXISTS " + find_piece_name(p))) != 0 ||
          (code = step(find_piece_sql(p))) != 0)
        return undo(code);
    }
  }
  if ((code = step("UPDATE mok_layout SET version = " + std::to_string(kLayout) +
                   " WHERE id = 1 AND version <> " + std::to_string(kLayout))) != 0)
    return undo(code);
  if (!meta_table) {
    if ((code = step("DROP TABLE IF EXISTS mok_meta")) != 0) return undo(code);
    if ((code = step("CREATE TABLE mok_meta(id integer PRIMARY KEY CHECK (id = 1), records "
                     "bigint NOT NULL, last_pos bigint NOT NULL)")) != 0)
      return undo(code);
  }
  if ((code = step("DELETE FROM mok_meta")) != 0) return undo(code);
  if ((code = step("INSERT INTO mok_meta SELECT 1, count(*), coalesce(max(pos), 0) FROM mok")) != 0)
    return undo(code);
  if ((code = step("COMMIT")) != 0) return undo(code);
  pg::Result r = conn_.exec("SELECT records FROM mok_meta WHERE id = 1");
  if (!r.ok()) return fail(r);
  records_ = static_cast<std::uint32_t>(r.int8(0, 0));
  unusable_ = false;
  // Statements already prepared follow the tables made again by themselves; only a store
  // opened without its counters has statements to add.
  if (!meta_ok_) {
    meta_ok_ = true;
    return prepare_all();
  }
  return 0;
}

Status PgStore::positions(std::vector<std::uint32_t>* out) {
  pg::Result r = conn_.exec("SELECT pos FROM mok ORDER BY pos");
  if (!r.ok()) return status(fail(r));
  out->clear();
  out->reserve(static_cast<std::size_t>(r.rows()));
  for (int i = 0; i < r.rows(); ++i) out->push_back(static_cast<std::uint32_t>(r.int8(i, 0)));
  return {};
}

std::vector<std::string> PgStore::verify() {
  std::vector<std::string> problems;
  auto q = [&](const std::string& sql) {
    pg::Result r = conn_.exec(sql);
    if (!r.ok()) problems.push_back(sql + ": " + conn_.message());
    return r;
  };
  // One snapshot for the whole check.
  q("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  conn_.script(pg::Connection::kNoLimits);
  pg::Result r = q("SELECT count(*), coalesce(max(pos), 0), (SELECT records FROM mok_meta WHERE "
                   "id = 1), (SELECT last_pos FROM mok_meta WHERE id = 1) FROM mok");
  std::int64_t rows = 0;
  if (r.ok() && r.rows() == 1) {
    rows = r.int8(0, 0);
    const std::int64_t max_pos = r.int8(0, 1);
    if (r.null(0, 2)) {
      problems.push_back("the counters are missing");
    } else {
      if (r.int8(0, 2) != rows) {
        problems.push_back("record count is " + std::to_string(r.int8(0, 2)) +
                           " but the file holds " + std::to_string(rows) + " records");
      }
      if (max_pos > r.int8(0, 3)) {
        problems.push_back("highest record position " + std::to_string(max_pos) +
                           " is above the last position given out (" +
                           std::to_string(r.int8(0, 3)) + ")");
      }
    }
  }
  std::int64_t wrong[KEY_COUNT] = {};
  std::int64_t bad_rec = 0;
  q("DECLARE mok_check NO SCROLL CURSOR FOR SELECT pos, rec, k_product, k_class, k_line, "
    "k_vendor, k_zip, ft, memo FROM mok");
  std::int64_t wrong_find = 0;
  for (;;) {
    pg::Result c = q("FETCH 20000 FROM mok_check");
    if (!c.ok() || c.rows() == 0) break;
    for (int i = 0; i < c.rows(); ++i) {
      const std::string_view b = c.bytes(i, 1);
      if (b.size() != sizeof(RECORD)) {
        ++bad_rec;
        continue;
      }
      RECORD rec;
      std::memcpy(&rec, b.data(), sizeof rec);
      std::string be4;
      put_be(&be4, static_cast<std::uint64_t>(c.int8(i, 0)), 4);
      for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        if (c.bytes(i, 2 + static_cast<int>(k)) != key_value(rec, static_cast<Key>(k)) + be4)
          ++wrong[k];
      }
      if (c.bytes(i, 7) != find_column(rec, c.bytes(i, 8))) ++wrong_find;
    }
  }
  if (bad_rec > 0) problems.push_back(std::to_string(bad_rec) + " records are not 342 bytes");
  if (wrong_find > 0) {
    problems.push_back("the find index: " + std::to_string(wrong_find) +
                       " records are entered under a wrong text");
  }
  pg::Result idx = q("SELECT c.relname::text, pg_get_indexdef(i.indexrelid), i.indisvalid FROM "
                     "pg_index i JOIN pg_class c ON c.oid = i.indexrelid WHERE i.indrelid = "
                     "'mok'::regclass");
  q("SET LOCAL enable_seqscan = off");
  q("SET LOCAL enable_sort = off");
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    const std::string key(KEYS[k].name);
    if (wrong[k] > 0) {
      problems.push_back("key " + key + ": " + std::to_string(wrong[k]) +
                         " records are entered under a wrong key value");
    }
    int found = -1;
    for (int i = 0; idx.ok() && i < idx.rows(); ++i) {
      if (idx.text(i, 0) == index_name(k)) found = i;
    }
    if (found < 0 || !idx.boolean(found, 2)) {
      problems.push_back("key " + key + " is missing");
      continue;
    }
    if (!idx.text(found, 1).ends_with(std::string(" USING btree (") + kKeyColumn[k] + ")")) {
      problems.push_back("key " + key + " is declared differently");
      continue;
    }
    // Walk the index itself: it must list every record once.
    pg::Result n = q(std::string("SELECT count(*) FROM (SELECT 1 FROM mok WHERE ") + kKeyColumn[k] +
                     " >= ''::bytea ORDER BY " + kKeyColumn[k] + ") s");
    if (n.ok() && n.int8(0, 0) != rows) {
      problems.push_back("key " + key + " lists " + std::to_string(n.int8(0, 0)) + " of " +
                         std::to_string(rows) + " records");
    }
  }
  if (trgm_) {
    for (const std::size_t p : missing_find_pieces(idx, 0, 2)) {
      problems.push_back("the find index (" + find_piece_name(p) + ") is missing");
    }
  }
  conn_.exec("ROLLBACK");
  return problems;
}

Status PgStore::create() {
  pg::Connection c(conn_.conninfo());
  if (int code = c.connect()) return {code, c.message()};
  pg::Result r = c.exec("SELECT to_regclass('mok') IS NOT NULL OR to_regclass('mok_meta') IS NOT "
                        "NULL OR to_regclass('mok_layout') IS NOT NULL");
  if (!r.ok()) return {pg::code_of_sqlstate(r.sqlstate()), c.message()};
  if (r.boolean(0, 0)) return {E_ACCESS_DENIED, "the database already holds a record file"};
  // The trigram index serves find; without the extension (not installed, or not ours to make)
  // find reads the order on instead.
  c.exec("CREATE EXTENSION IF NOT EXISTS pg_trgm");
  r = c.exec("SELECT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm')");
  const bool trgm = r.ok() && r.boolean(0, 0);
  // One transaction: a schema half made is never left behind.
  pg::Result s = c.script("BEGIN;" + schema_sql() + (trgm ? find_index_sql() : "") +
                          "COMMIT;");
  if (!s.ok()) {
    c.exec("ROLLBACK");
    return {pg::code_of_sqlstate(s.sqlstate()), c.message()};
  }
  return {};
}

}  // namespace pm::data
