#include "app/tools.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "data/csv.h"
#include "data/fixed.h"
#include "data/mok.h"
#include "data/record.h"
#include "platform/cp437.h"

#ifndef PROMAVEN_VERSION
#define PROMAVEN_VERSION "unknown"
#endif

namespace pm::app {
namespace {

namespace csv = data::csv;

// "800, 833, ... or 888", for the import's messages.
const std::string kTollCodes = [] {
  std::string out;
  const auto& codes = data::TOLL_FREE_CODES;
  for (std::size_t i = 0; i < std::size(codes); ++i)
    out.append(i == 0 ? "" : i + 1 == std::size(codes) ? " or " : ", ").append(codes[i]);
  return out;
}();
using data::Field;

constexpr const char* kDataFile = "MOK.DAT";
constexpr const char* kUsage =
    "usage: promaven [--printer DEST]        run the program on MOK.DAT in this directory\n"
    "       promaven create                  make an empty MOK.DAT here\n"
    "       promaven import FILE.csv         add the records of a CSV file to MOK.DAT\n"
    "       promaven export [FILE.csv]       write every record as CSV (to standard output)\n"
    "       promaven check                   verify MOK.DAT\n"
    "       promaven --help | --version\n"
    "\n"
    "CSV files are UTF-8 with a header row naming the columns: the record's fields\n"
    "PRODUCT CLASS LINE VENDOR CONTACT VOICE FAX TOLL ADD_1 ADD_2 CITY STATE ZIP TIME_ZON\n"
    "PROD_TIM ESTABLIS EXTENSIO FEDID CATALOG SAMPLES NOTE, and COMMENTS for the notes page.\n";

void say(const std::string& message) {
  std::fprintf(stderr, "promaven: %s\n", message.c_str());
}

std::string where(const std::string& file, csv::Position at) {
  return file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

// Opens MOK.DAT for a tool. `accept` says which outcomes besides 0 the tool can work with.
bool open_file(data::Mok& mok, std::initializer_list<int> accept) {
  try {
    mok.OPEN();
  } catch (const data::FatalError& e) {
    say(std::string(kDataFile) + ": " + e.what());
    return false;
  }
  if (mok.ERRORCODE() == 0) return true;
  for (int code : accept) {
    if (mok.ERRORCODE() == code) return true;
  }
  std::string message = std::string("cannot open ") + kDataFile + ": " + std::string(mok.ERROR());
  if (!mok.detail().empty()) message += " (" + std::string(mok.detail()) + ")";
  say(message);
  return false;
}

// ---- import ----------------------------------------------------------------------------------

// One CSV row into the record buffer, as the form stores values. Every failure names the line
// and column of the offending character.
class RowReader {
 public:
  explicit RowReader(std::string file) : file_(std::move(file)) {}

  bool header(const csv::Row& row) {
    if (row.empty()) return fail(csv::Position{}, "the header row is empty");
    for (const csv::Field& f : row) {
      Column c;
      if (auto field = data::field_by_name(f.value)) {
        c.field = *field;
      } else if (!same_name(f.value, "COMMENTS")) {
        return fail(f.start, "unknown column \"" + f.value + "\"");
      }
      for (const Column& other : columns_) {
        if (other.field == c.field) return fail(f.start, "column \"" + f.value + "\" given twice");
      }
      columns_.push_back(c);
    }
    return true;
  }

  bool record(const csv::Row& row, data::RECORD* rec, data::Memo* memo) {
    if (row.size() != columns_.size()) {
      return fail(row.front().start, std::to_string(row.size()) + " fields where the header has " +
                                         std::to_string(columns_.size()));
    }
    data::clear(*rec);
    memo->fill(' ');
    for (std::size_t i = 0; i < row.size(); ++i) {
      const bool ok =
          columns_[i].field ? field(row[i], *columns_[i].field, rec) : comments(row[i], memo);
      if (!ok) return false;
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  struct Column {
    std::optional<Field> field;  // none: COMMENTS
  };

  static bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
  }

  bool fail(csv::Position at, const std::string& message) {
    error_ = where(file_, at) + ": " + message;
    return false;
  }

  // What stands at byte `at` of text that does not convert to code page 437.
  static std::string describe(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    char hex[16];
    if (c < 0x80) {
      std::snprintf(hex, sizeof hex, "U+%04X", c);
      return std::string("control character ") + hex + " is not allowed here";
    }
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    char32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
    bool valid = len != 0 && at + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[at + k]);
      valid = (b & 0xC0) == 0x80;
      cp = cp << 6 | (b & 0x3F);
    }
    if (!valid || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return "invalid UTF-8";
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
    return std::string("character ") + hex + " has no code page 437 form";
  }

  // Converts `text`, the part of f.value from byte `offset` on, to code page 437.
  bool decode(const csv::Field& f, std::string_view text, std::size_t offset, std::string* out) {
    // Printable ASCII is the same in both: the common case needs no conversion.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
      out->assign(text);
      return true;
    }
    std::size_t bad = 0;
    auto converted = cp437::from_utf8(text, &bad);
    if (!converted) return fail(csv::locate(f, offset + bad), describe(text, bad));
    *out = std::move(*converted);
    return true;
  }

  bool field(const csv::Field& f, Field which, data::RECORD* rec) {
    std::string text;
    if (!decode(f, f.value, 0, &text)) return false;
    const data::FieldInfo& info = data::info(which);
    if (!info.picture.empty()) {
      std::string why;
      auto stored = picture(which, text, &why);
      if (!stored) return fail(f.start, std::string(info.name) + ": " + why);
      text = *stored;
    } else if (which == Field::TIME_ZON || which == Field::CATALOG || which == Field::SAMPLES) {
      // One letter offered as a choice; a longer word keeps its first letter, as a cut would.
      const std::string_view allowed = which == Field::TIME_ZON ? "ECMP" : "YN";
      text = std::string(rtrim(text)).substr(0, 1);
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!text.empty() && allowed.find(text[0]) == std::string_view::npos) {
        return fail(f.start, std::string(info.name) + ": \"" + f.value + "\" is not one of " +
                                 (which == Field::TIME_ZON ? "E, C, M, P" : "Y, N"));
      }
    } else {
      // As the form stores a typed value: leading blanks removed, and every field but the
      // one-line comment in upper case.
      text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
      if (which != Field::NOTE)
        for (char& c : text) c = cp437::to_upper(c);
    }
    assign(data::field(*rec, which), text);
    return true;
  }

  // A picture field's stored form. A value already written through the picture (as export
  // writes it, with trailing blanks cut) is kept as it is, so partly filled numbers come back
  // unchanged; otherwise the digits are laid into the picture and must fill it. Empty stays
  // blank.
  static std::optional<std::string> picture(Field which, std::string_view value, std::string* why) {
    // TOLL's area code is any toll-free one: its places take digits, and the toll-free rule
    // has the last word.
    const bool toll = which == Field::TOLL;
    const std::string_view pic = toll ? "(###) ###-####" : data::info(which).picture;
    auto finish = [&](std::string laid) -> std::optional<std::string> {
      if (!toll) return laid;
      auto stored = data::toll_free_form(laid);
      if (!stored)
        *why = "\"" + std::string(value) + "\" has no toll-free area code (" + kTollCodes + ")";
      return stored;
    };
    if (is_blank(value)) return std::string();
    if (value.size() <= pic.size()) {
      std::string padded(value);
      padded.resize(pic.size(), ' ');
      bool fits = true;
      for (std::size_t i = 0; fits && i < pic.size(); ++i) {
        fits = pic[i] == '#' ? padded[i] == ' ' || (padded[i] >= '0' && padded[i] <= '9')
                             : padded[i] == pic[i];
      }
      if (fits) return finish(std::move(padded));
    }
    std::string digits;
    for (char c : value) {
      if (c >= '0' && c <= '9') {
        digits.push_back(c);
      } else if (std::string_view(" ()-./+").find(c) == std::string_view::npos) {
        *why = "\"" + std::string(value) + "\" is not a number";
        return std::nullopt;
      }
    }
    switch (which) {
      case Field::TOLL:
        if (digits.size() != 7 && digits.size() != 10) {
          *why = "a toll-free number takes 7 digits, or 10 starting with " + kTollCodes;
          return std::nullopt;
        }
        break;
      case Field::ZIP:
        if (digits.size() != 5 && digits.size() != 9) {
          *why = "a ZIP code takes 5 or 9 digits";
          return std::nullopt;
        }
        break;
      default:
        if (digits.size() != 10) {
          *why = "a telephone number takes 10 digits";
          return std::nullopt;
        }
    }
    return finish(data::format_picture(pic, digits));
  }

  // The notes page: each line of the value is one line of the page; a line longer than the
  // page is wide goes on over the next lines.
  bool comments(const csv::Field& f, data::Memo* memo) {
    std::size_t row = 0;
    std::size_t start = 0;
    const std::string& v = f.value;
    while (start <= v.size()) {
      std::size_t end = v.find('\n', start);
      if (end == std::string::npos) end = v.size();
      std::size_t stop = end;
      if (stop > start && v[stop - 1] == '\r') --stop;
      std::string line;
      if (!decode(f, std::string_view(v).substr(start, stop - start), start, &line)) return false;
      std::size_t used = 0;
      do {
        const std::string_view piece =
            std::string_view(line).substr(used, std::min(data::MEMO_COLS, line.size() - used));
        if (!is_blank(piece)) {
          if (row >= data::MEMO_LINES) {
            return fail(csv::locate(f, start), "COMMENTS: more than " +
                                                   std::to_string(data::MEMO_LINES) + " lines of " +
                                                   std::to_string(data::MEMO_COLS) + " characters");
          }
          std::copy(piece.begin(), piece.end(), memo->begin() + row * data::MEMO_COLS);
        }
        ++row;
        used += piece.size();
      } while (used < line.size());
      start = end + 1;
    }
    return true;
  }

  std::string file_;
  std::vector<Column> columns_;
  std::string error_;
};

int import_csv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    say(path + ": " + std::strerror(errno));
    return 1;
  }
  data::Mok mok(kDataFile);
  if (!open_file(mok, {data::E_REBUILD})) return 1;
  if (mok.ERRORCODE() == data::E_REBUILD) {
    say(std::string(kDataFile) + ": rebuilding its keys first");
    try {
      mok.BUILD();
    } catch (const data::FatalError& e) {
      say(std::string(kDataFile) + ": " + e.what());
      return 1;
    }
  }
  const std::uint32_t before = mok.RECORDS();

  csv::Reader reader(in);
  RowReader rows(path);
  csv::Row row;
  auto nothing = [&](const std::string& message) {
    mok.end_batch(false);
    say(message);
    say("nothing imported");
    return 1;
  };
  if (!mok.begin_batch()) {
    say(std::string(kDataFile) + ": " + std::string(mok.ERROR()));
    return 1;
  }
  if (!reader.next(&row)) {
    if (reader.error())
      return nothing(where(path, reader.error()->at) + ": " + reader.error()->message);
    return nothing(path + ": no header row");
  }
  if (!rows.header(row)) return nothing(rows.error());
  std::size_t count = 0;
  while (reader.next(&row)) {
    if (!rows.record(row, &mok.rec, &mok.COMMENTS)) return nothing(rows.error());
    mok.ADD();
    if (mok.ERRORCODE() != 0) {
      return nothing(where(path, row.front().start) +
                     ": cannot add the record: " + std::string(mok.ERROR()));
    }
    if (++count % 50000 == 0) say("import: " + std::to_string(count) + " records read");
  }
  if (reader.error())
    return nothing(where(path, reader.error()->at) + ": " + reader.error()->message);
  if (!mok.end_batch(true)) {
    say(std::string(kDataFile) + ": cannot write: " + std::string(mok.ERROR()));
    say("nothing imported");
    return 1;
  }
  say("imported " + std::to_string(count) + " records from " + path + "; " + kDataFile + " holds " +
      std::to_string(mok.RECORDS()) + " records (" + std::to_string(before) + " before)");
  return 0;
}

// ---- export ----------------------------------------------------------------------------------

std::string field_out(const data::RECORD& r, Field f) {
  return cp437::to_utf8(rtrim(data::field_text(r, f)));
}

// The notes page as lines: trailing blanks cut, empty lines at the end dropped.
std::string comments_out(const data::Memo& memo) {
  std::vector<std::string_view> lines;
  for (std::size_t row = 0; row < data::MEMO_LINES; ++row) {
    lines.push_back(rtrim(std::string_view(memo.data() + row * data::MEMO_COLS, data::MEMO_COLS)));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += cp437::to_utf8(lines[i]);
  }
  return out;
}

int export_csv(const std::vector<std::string>& args) {
  data::Mok mok(kDataFile);
  if (!open_file(mok, {data::E_REBUILD, data::E_READ_ONLY})) return 1;
  const bool to_file = args.size() > 1;
  const std::string target = to_file ? args[1] : "";
  const std::string temp = target + ".tmp";
  std::FILE* out = stdout;
  if (to_file) {
    out = std::fopen(temp.c_str(), "wb");
    if (!out) {
      say(temp + ": " + std::strerror(errno));
      return 1;
    }
  }
  std::ostringstream buffer;
  std::vector<std::string> header;
  for (const data::FieldInfo& f : data::FIELDS) header.emplace_back(f.name);
  header.emplace_back("COMMENTS");
  csv::write_row(buffer, header);
  std::size_t count = 0;
  bool ok = true;
  try {
    for (std::uint32_t pos : mok.positions()) {
      mok.GET(pos);
      if (mok.ERRORCODE() != 0) continue;
      std::vector<std::string> values;
      for (std::size_t i = 0; i < data::FIELD_COUNT; ++i) {
        values.push_back(field_out(mok.rec, static_cast<Field>(i)));
      }
      values.push_back(comments_out(mok.COMMENTS));
      csv::write_row(buffer, values);
      ++count;
      if (buffer.tellp() > (1 << 20)) {
        const std::string s = buffer.str();
        ok = ok && std::fwrite(s.data(), 1, s.size(), out) == s.size();
        buffer.str({});
      }
    }
  } catch (const data::FatalError& e) {
    say(std::string(kDataFile) + ": " + e.what());
    ok = false;
  }
  const std::string s = buffer.str();
  ok = ok && std::fwrite(s.data(), 1, s.size(), out) == s.size();
  ok = std::fflush(out) == 0 && ok;
  if (to_file) {
    ok = ::fsync(fileno(out)) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
      say(target + ": " + std::strerror(errno));
      ok = false;
    }
    if (!ok) std::remove(temp.c_str());
  }
  if (!ok) {
    say("export failed");
    return 1;
  }
  say("exported " + std::to_string(count) + " records" + (to_file ? " to " + target : ""));
  return 0;
}

// ---- check -----------------------------------------------------------------------------------

int check() {
  data::Mok mok(kDataFile);
  if (!open_file(mok, {data::E_REBUILD, data::E_READ_ONLY})) return 1;
  const std::vector<std::string> problems = mok.verify();
  for (const std::string& p : problems) say(std::string(kDataFile) + ": " + p);
  if (!problems.empty()) {
    say(std::string(kDataFile) + " is damaged: " + std::to_string(problems.size()) +
        " problem(s) found");
    return 1;
  }
  say(std::string(kDataFile) + ": " + std::to_string(mok.RECORDS()) +
      " records, no problems found");
  return 0;
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv, bool* exit_now) {
  Options o;
  *exit_now = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (options_done || a.empty() || a[0] != '-' || a == "-") {
      o.args.emplace_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      *exit_now = true;
      return o;
    } else if (a == "--version") {
      std::puts("promaven " PROMAVEN_VERSION);
      *exit_now = true;
      return o;
    } else if (a == "--printer" || a.starts_with("--printer=")) {
      if (a == "--printer") {
        if (i + 1 >= argc) {
          say("--printer needs a destination");
          return std::nullopt;
        }
        o.printer = argv[++i];
      } else {
        o.printer = std::string(a.substr(std::strlen("--printer=")));
      }
      if (o.printer->empty()) {
        say("--printer needs a destination");
        return std::nullopt;
      }
    } else {
      say("unknown option " + std::string(a) + " (try --help)");
      return std::nullopt;
    }
  }
  return o;
}

int run_tool(const std::vector<std::string>& args) {
  auto usage = [](const std::string& message) {
    say(message);
    std::fputs(kUsage, stderr);
    return 2;
  };
  if (args.empty()) return usage("no command given");
  const std::string& tool = args[0];
  if (tool == "create") {
    if (args.size() != 1) return usage("create takes no arguments");
    std::string message;
    if (!data::Mok::create(kDataFile, &message)) {
      say(message);
      return 1;
    }
    say(std::string("created ") + kDataFile);
    return 0;
  }
  if (tool == "import") {
    if (args.size() != 2) return usage("import takes one CSV file");
    return import_csv(args[1]);
  }
  if (tool == "export") {
    if (args.size() > 2) return usage("export takes at most one file");
    return export_csv(args);
  }
  if (tool == "check") {
    if (args.size() != 1) return usage("check takes no arguments");
    return check();
  }
  return usage("unknown command \"" + tool + "\"");
}

}  // namespace pm::app
