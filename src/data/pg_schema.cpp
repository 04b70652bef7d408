#include "data/pg_schema.h"

#include "data/find.h"

namespace pm::data {

std::string pg_index_sql(std::size_t k) {
  return "CREATE INDEX " + index_name(k) + " ON mok (" + kKeyColumn[k] + ")";
}

std::string pg_index_def_end(std::size_t k) {
  return std::string(" USING btree (") + kKeyColumn[k] + ")";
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
  for (std::size_t k = 0; k < KEY_COUNT; ++k) s += pg_index_sql(k) + ";";
  s += std::string(kCreateHistory) + ";";
  for (const auto& index : kHistoryIndexes) s += std::string(index[1]) + ";";
  return s + fields_sql();
}

void put_be(std::string* out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out->push_back(static_cast<char>(v >> (8 * i)));
}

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

std::string cursor_column(std::size_t order) {
  return order == kPosition ? "substring(int8send(pos) from 5)" : kKeyColumn[order];
}

std::string row_select(std::size_t order, bool counted) {
  return "pos, ver, " + cursor_column(order) + ", rec, memo, " +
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

}  // namespace pm::data
