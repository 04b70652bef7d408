// What the server shows a person reading the database with SQL: a comment on every table and
// column, and the view mok_fields, which gives each record's fields as text.
#include <cstdio>

#include "data/pg_schema.h"
#include "platform/cp437.h"

namespace pm::data {
namespace {

std::string literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

// A Unicode string constant made of \XXXX escapes only, so the statement is ASCII whatever the
// session's encoding.
std::string unicode_literal(const std::u32string& text) {
  std::string out = "U&'";
  char buf[8];
  for (const char32_t cp : text) {
    std::snprintf(buf, sizeof buf, "\\%04X", static_cast<unsigned>(cp));
    out += buf;
  }
  return out + "'";
}

// mok_text(bytea): code page 437 bytes as text, one character per byte (so a field's place in
// the record is its place in the text). Each byte is read as its Latin-1 character (a NUL, which
// only a cleared buffer holds, as a blank first: text holds no NUL) and translate() turns every
// character whose code page 437 glyph is another one into that glyph.
std::string text_function() {
  std::u32string from, to;
  for (int b = 1; b < 256; ++b) {
    const char32_t glyph = cp437::to_unicode(static_cast<std::uint8_t>(b));
    if (glyph == static_cast<char32_t>(b)) continue;
    from.push_back(static_cast<char32_t>(b));
    to.push_back(glyph);
  }
  return "CREATE OR REPLACE FUNCTION mok_text(b bytea) RETURNS text LANGUAGE sql IMMUTABLE STRICT "
         "PARALLEL SAFE AS $f$ SELECT translate(convert_from(CASE WHEN position('\\x00'::bytea IN "
         "b) = 0 THEN b ELSE (SELECT string_agg(CASE get_byte(b, i) WHEN 0 THEN '\\x20'::bytea "
         "ELSE substring(b FROM i + 1 FOR 1) END, ''::bytea ORDER BY i) FROM generate_series(0, "
         "length(b) - 1) AS i) END, 'LATIN1'), " +
         unicode_literal(from) + ", " + unicode_literal(to) + ") $f$";
}

std::string lower(std::string_view name) {
  std::string s(name);
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// A field of the record as export writes it: trailing blanks cut, a picture with no digit
// typed as '', a ZIP without its trailing dash.
std::string field_column(const FieldInfo& f) {
  const std::string at = std::to_string(f.offset + 1), width = std::to_string(f.width);
  const std::string raw = "substr(r.t, " + at + ", " + width + ")";
  std::string value = "rtrim(" + raw + ", ' ')";
  if (f.name == "ZIP") value = "regexp_replace(" + value + ", '-$', '')";
  if (!f.picture.empty()) {
    // Some '#' place holds a digit: the text up to one of them, then a digit.
    std::string places;
    for (std::size_t i = 0; i < f.picture.size(); ++i) {
      if (f.picture[i] == '#')
        places += (places.empty() ? "" : "|") + std::string(".{") + std::to_string(i) + "}";
    }
    value = "CASE WHEN " + raw + " ~ '^(" + places + ")[0-9]' THEN " + value + " ELSE '' END";
  }
  return value + " AS " + lower(f.name);
}

void comment(std::string* s, const std::string& what, std::string_view text) {
  *s += "COMMENT ON " + what + " IS " + literal(text) + ";";
}

struct Note {
  const char* column;
  const char* text;
};

constexpr Note kMokNotes[] = {
    {"pos", "The record's position, 1 up; never given out twice (mok_meta.last_pos)."},
    {"ver",
     "The record's version: raised by every change, so a change read from an older "
     "version is refused."},
    {"rec",
     "The record: 342 bytes of code page 437, 21 fixed-width blank-padded fields "
     "(mok_fields shows them as text)."},
    {"memo", "The notes: up to 67 lines of 76 bytes of code page 437, trailing blanks cut."},
    {"ft",
     "The text find looks in, made from the record and notes (each byte as its "
     "Latin-1 character), indexed by mok_find_0 to mok_find_7 (pg_trgm). Derived: BUILD makes it "
     "again."},
};
constexpr Note kMetaNotes[] = {
    {"id", "Always 1: the table holds one row."},
    {"records", "The number of records in mok, kept by every change."},
    {"last_pos", "The highest position ever given out; the next ADD takes the one after."},
};
constexpr Note kLayoutNotes[] = {
    {"id", "Always 1: the table holds one row."},
    {"app", "PMOK: the tables are a record file of this program."},
    {"version",
     "The layout of the tables; an older layout opens asking for BUILD, a newer one "
     "is refused."},
};
constexpr Note kHistoryNotes[] = {
    {"id", "The change's number, in the order the changes were made."},
    {"at", "When the change was made (its transaction's time)."},
    {"who", "The role that made the change."},
    {"app", "The application_name of the session that made the change."},
    {"op", "1 ADD, 2 PUT (a change), 3 DELETE."},
    {"pos", "The position of the record changed."},
    {"ver", "The record's version before the change."},
    {"restores", "The change this one undid (promaven restore), else NULL."},
    {"vendor",
     "VENDOR as its key holds it (folded), trailing blanks cut: what history --vendor "
     "looks for."},
    {"rec", "The record before the change (ADD: as added), 342 bytes of code page 437."},
    {"memo", "The notes before the change (ADD: as added), code page 437, trailing blanks cut."},
};

void comment_columns(std::string* s, const char* table, const Note* notes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    comment(s, std::string("COLUMN ") + table + "." + notes[i].column, notes[i].text);
}

}  // namespace

std::vector<std::string> fields_columns() {
  std::vector<std::string> names{"pos"};
  for (const FieldInfo& f : FIELDS) names.push_back(lower(f.name));
  names.emplace_back("notes");
  return names;
}

std::string fields_sql() {
  std::string s = text_function() + ";";
  s += "CREATE OR REPLACE VIEW mok_fields AS SELECT m.pos";
  for (const FieldInfo& f : FIELDS) s += ", " + field_column(f);
  s += ", coalesce(rtrim((SELECT string_agg(rtrim(substr(n.t, i * " + std::to_string(MEMO_COLS) +
       " + 1, " + std::to_string(MEMO_COLS) +
       "), ' '), E'\\n' ORDER BY i) FROM (SELECT mok_text(m.memo) AS t) n, generate_series(0, "
       "(length(m.memo) - 1) / " +
       std::to_string(MEMO_COLS) +
       ") AS i), E'\\n'), '') AS notes FROM mok m CROSS JOIN LATERAL (SELECT mok_text(m.rec) AS "
       "t) r;";
  comment(&s, "TABLE mok",
          "The records of a PROMAVEN directory, one row each. Record and notes are code page 437 "
          "bytes; read them as text through the view mok_fields. Change them only through "
          "promaven.");
  comment_columns(&s, "mok", kMokNotes, std::size(kMokNotes));
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    std::string parts;
    for (std::size_t i = 0; i < KEYS[k].part_count; ++i)
      parts += std::string(i ? ", " : "") + std::string(info(KEYS[k].parts[i]).name);
    comment(&s, std::string("COLUMN mok.") + kKeyColumn[k],
            "Key " + std::string(KEYS[k].name) + ": " + parts +
                " at full width, a-z upper-cased, then the position (4 bytes, high first); "
                "indexed by " +
                index_name(k) + ". Derived: BUILD makes it again.");
  }
  comment(&s, "TABLE mok_meta", "The directory's counters, kept by every change of mok.");
  comment_columns(&s, "mok_meta", kMetaNotes, std::size(kMetaNotes));
  comment(&s, "TABLE mok_layout",
          "Marks the tables as a PROMAVEN record file and says its layout.");
  comment_columns(&s, "mok_layout", kLayoutNotes, std::size(kLayoutNotes));
  comment(&s, "TABLE mok_history",
          "Every change made to mok, one row each, written by the change's own statement "
          "(promaven history, restore).");
  comment_columns(&s, "mok_history", kHistoryNotes, std::size(kHistoryNotes));
  comment(&s, "FUNCTION mok_text(bytea)",
          "Code page 437 bytes as text, one character per byte (a NUL as a blank).");
  comment(&s, "VIEW mok_fields",
          "The records of mok with every field as text (code page 437 decoded, trailing blanks "
          "cut, a picture with nothing typed as ''), as promaven export writes them. Read "
          "only; BUILD makes it again.");
  comment(&s, "COLUMN mok_fields.pos", "The record's position (mok.pos).");
  for (const FieldInfo& f : FIELDS) {
    comment(&s, "COLUMN mok_fields." + lower(f.name),
            std::string(f.name) + ": " + std::to_string(f.width) + " bytes from byte " +
                std::to_string(f.offset + 1) + " of mok.rec.");
  }
  comment(&s, "COLUMN mok_fields.notes",
          "The notes (mok.memo): lines joined by newlines, "
          "trailing blanks cut.");
  return s;
}

}  // namespace pm::data
