#include "tools/import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <unordered_map>

#include "base/case.h"
#include "base/fixed.h"
#include "data/mok.h"
#include "data/record.h"
#include "platform/cp437.h"
#include "platform/recode.h"
#include "tools/csv.h"
#include "tools/command.h"
#include "tools/toolkit.h"

namespace pm::tools {
namespace {

namespace csv = tools::csv;
using data::Field;

// A column's destination: a field of RECORD, the notes page, or nothing.
constexpr std::size_t kMemo = data::FIELD_COUNT;
constexpr std::size_t kIgnore = data::FIELD_COUNT + 1;

std::string_view target_name(std::size_t target) {
  return target == kMemo ? "COMMENTS" : data::FIELDS[target].name;
}

// Other names spreadsheets give the columns, the form's own prompts among them. A header
// matches a name when both are equal after dropping blanks, underscores and punctuation and
// ignoring the case of letters.
struct Aliases {
  std::size_t target;
  std::string_view names;  // separated by '|'
};
constexpr Aliases kAliases[] = {
    {0, "Product Name|Item|Item Name"},
    {1, "Class Code|Class Rating|Rating"},
    {2, "Product Line"},
    {3, "Vendor Name|Company|Company Name|Supplier|Supplier Name|Organization|Organisation"},
    {4, "Contact Name|Contact Person|Name"},
    {5, "Voice Phone|Phone|Phone Number|Telephone|Tel|Work Phone|Business Phone"},
    {6, "Fax Number|Business Fax"},
    {7, "Toll Free|Toll-Free Number|Toll Free Phone|800 Number"},
    {8, "Address|Address 1|Address Line 1|Street|Street Address|Business Street"},
    {9, "Address 2|Address Line 2|Suite|Business Street 2"},
    {10, "Town|Business City"},
    {11, "State Code|Province|Business State"},
    {12, "Zip Code|Zipcode|Postal Code|Postcode|Business Postal Code"},
    {13, "Time Zone|TZ"},
    {14, "Production Time|Lead Time"},
    {15, "Established|Year Established|Founded"},
    {16, "Extension|Ext"},
    {17, "Federal ID|Federal ID Number|EIN|Tax ID"},
    {18, "Catalog Available|Catalogue"},
    {19, "Samples Available|Sample"},
    {20, "Comment"},
    {kMemo, "Notes|Notes Page|Memo"},
};

// The form a header takes for matching: letters in upper case, digits, and any non-ASCII
// character as it is; blanks, underscores and punctuation dropped.
std::string name_key(std::string_view name) {
  std::string key;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') {
      key.push_back(upper_ascii(c));
    } else if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b >= 0x80) {
      key.push_back(c);
    }
  }
  return key;
}

template <typename F>
void each_alias(std::string_view names, F f) {
  while (!names.empty()) {
    const std::size_t bar = names.find('|');
    f(names.substr(0, bar));
    names = bar == std::string_view::npos ? std::string_view() : names.substr(bar + 1);
  }
}

const std::unordered_map<std::string, std::size_t>& known_names() {
  static const auto table = [] {
    std::unordered_map<std::string, std::size_t> t;
    for (std::size_t i = 0; i < data::FIELD_COUNT; ++i) t.emplace(name_key(data::FIELDS[i].name), i);
    t.emplace("COMMENTS", kMemo);
    for (const Aliases& a : kAliases) {
      each_alias(a.names, [&](std::string_view n) { t.emplace(name_key(n), a.target); });
    }
    return t;
  }();
  return table;
}

std::optional<std::size_t> lookup(std::string_view name) {
  const auto& t = known_names();
  auto it = t.find(name_key(name));
  if (it == t.end()) return std::nullopt;
  return it->second;
}

// The 50 states, the District of Columbia and the territories, by name (as name_key forms it).
struct State {
  std::string_view key;
  std::string_view code;
};
constexpr State kStates[] = {
    {"ALABAMA", "AL"}, {"ALASKA", "AK"}, {"ARIZONA", "AZ"}, {"ARKANSAS", "AR"},
    {"CALIFORNIA", "CA"}, {"COLORADO", "CO"}, {"CONNECTICUT", "CT"}, {"DELAWARE", "DE"},
    {"FLORIDA", "FL"}, {"GEORGIA", "GA"}, {"HAWAII", "HI"}, {"IDAHO", "ID"},
    {"ILLINOIS", "IL"}, {"INDIANA", "IN"}, {"IOWA", "IA"}, {"KANSAS", "KS"},
    {"KENTUCKY", "KY"}, {"LOUISIANA", "LA"}, {"MAINE", "ME"}, {"MARYLAND", "MD"},
    {"MASSACHUSETTS", "MA"}, {"MICHIGAN", "MI"}, {"MINNESOTA", "MN"}, {"MISSISSIPPI", "MS"},
    {"MISSOURI", "MO"}, {"MONTANA", "MT"}, {"NEBRASKA", "NE"}, {"NEVADA", "NV"},
    {"NEWHAMPSHIRE", "NH"}, {"NEWJERSEY", "NJ"}, {"NEWMEXICO", "NM"}, {"NEWYORK", "NY"},
    {"NORTHCAROLINA", "NC"}, {"NORTHDAKOTA", "ND"}, {"OHIO", "OH"}, {"OKLAHOMA", "OK"},
    {"OREGON", "OR"}, {"PENNSYLVANIA", "PA"}, {"RHODEISLAND", "RI"}, {"SOUTHCAROLINA", "SC"},
    {"SOUTHDAKOTA", "SD"}, {"TENNESSEE", "TN"}, {"TEXAS", "TX"}, {"UTAH", "UT"},
    {"VERMONT", "VT"}, {"VIRGINIA", "VA"}, {"WASHINGTON", "WA"}, {"WESTVIRGINIA", "WV"},
    {"WISCONSIN", "WI"}, {"WYOMING", "WY"}, {"DISTRICTOFCOLUMBIA", "DC"},
    {"WASHINGTONDC", "DC"}, {"AMERICANSAMOA", "AS"}, {"GUAM", "GU"},
    {"NORTHERNMARIANAISLANDS", "MP"}, {"PUERTORICO", "PR"}, {"VIRGINISLANDS", "VI"},
    {"USVIRGINISLANDS", "VI"}, {"UNITEDSTATESVIRGINISLANDS", "VI"},
    {"UNITEDSTATESMINOROUTLYINGISLANDS", "UM"},
};

// The two-letter code of a state given by name, or with points ("N.Y.").
std::optional<std::string> state_code(std::string_view value) {
  const std::string key = name_key(value);
  if (key.size() < 2 || (key.size() == 2 && rtrim(value).size() == 2)) return std::nullopt;
  if (key.size() == 2 && std::all_of(key.begin(), key.end(), [](char c) { return c >= 'A'; })) {
    return key;
  }
  for (const State& s : kStates) {
    if (s.key == key) return std::string(s.code);
  }
  return std::nullopt;
}

// The separator of a header line: the one of ',', ';' and tab that splits it into the most
// column names import knows, or when it names none, the one it holds most of.
char choose_separator(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  if (line.ends_with('\r')) line.remove_suffix(1);
  char best = 0;
  std::size_t best_known = 0;
  for (char sep : {',', ';', '\t'}) {
    std::size_t known = 0;
    std::string name;
    bool quoted = false;
    for (std::size_t i = 0; i <= line.size(); ++i) {
      const char c = i < line.size() ? line[i] : sep;
      if (c == '"') {
        quoted = !quoted;
      } else if (c == sep && !quoted) {
        known += lookup(name).has_value();
        name.clear();
      } else {
        name.push_back(c);
      }
    }
    if (known > best_known) {
      best = sep;
      best_known = known;
    }
  }
  return best ? best : csv::detect_separator(line);
}

// The source of the rows: the file itself when it is UTF-8 and can be read twice (once for
// the header line that tells the separator), otherwise its whole text in memory, converted
// to UTF-8.
class Source {
 public:
  bool open(const ImportOptions& o, std::string* error) {
    name_ = o.path == "-" ? "stdin" : o.path;
    const bool utf8 = o.encoding.empty() || name_key(o.encoding) == "UTF8";
    if (o.path != "-") {
      struct stat st {};
      if (::stat(o.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = o.path + ": " + std::strerror(EISDIR);
        return false;
      }
      file_.open(o.path, std::ios::binary);
      if (!file_) {
        *error = (o.path) + ": " + std::strerror(errno);
        return false;
      }
    }
    // A read that fails is an error, never the end of the file.
    auto read_failed = [&] {
      *error = name_ + ": cannot read: " + std::strerror(errno != 0 ? errno : EIO);
      return false;
    };
    errno = 0;
    std::string head = read_head();
    if (file_.bad()) return read_failed();
    if (o.path == "-" || !utf8 || utf16(head) || !rewind()) {
      // The whole text in memory, up to a limit.
      std::string rest;
      const bool whole = o.path == "-" ? read_stdin(&rest) : read_rest(&rest);
      if (file_.bad() || (o.path == "-" && std::ferror(stdin))) return read_failed();
      if (!whole) {
        *error = name_ + ": larger than " + std::to_string(kMaxInMemory >> 20) +
                 " MiB, which is as much as is converted in memory";
        return false;
      }
      text_ = head + rest;
      if (!utf8 || utf16(text_)) {
        const std::string encoding = utf8 ? "UTF-16" : o.encoding;
        recode::Failure why;
        auto converted = recode::to_utf8(text_, encoding, &why);
        if (!converted) {
          *error = why.unknown_encoding
                       ? "unknown encoding " + echo(encoding) + " (iconv -l lists the names)"
                       : name_ + ": not " + (encoding) + " text at byte " +
                             std::to_string(why.offset + 1) + " (line " +
                             std::to_string(line_of(why.offset)) + ")";
          return false;
        }
        text_ = std::move(*converted);
      } else if (!check_utf8_start(text_, error)) {
        return false;
      }
      head = text_.substr(0, std::min<std::size_t>(text_.size(), kHead));
      buffer_ = std::make_unique<Memory>(text_);
      stream_ = std::make_unique<std::istream>(buffer_.get());
    } else {
      if (!check_utf8_start(head, error)) return false;
      stream_ = std::make_unique<std::istream>(file_.rdbuf());
    }
    if (o.separator == 0) {
      const std::size_t lf = head.find('\n');
      separator_ = choose_separator(std::string_view(head).substr(0, lf));
    } else {
      separator_ = o.separator;
    }
    return true;
  }

  std::istream& stream() { return *stream_; }
  char separator() const { return separator_; }
  const std::string& name() const { return name_; }

 private:
  // The header line is looked for in this much of the start.
  static constexpr std::size_t kHead = 1 << 16;
  // Input read whole (standard input, another encoding) is held in memory up to this size.
  static constexpr std::size_t kMaxInMemory = std::size_t{512} << 20;

  struct Memory : std::streambuf {
    explicit Memory(std::string& s) { setg(s.data(), s.data(), s.data() + s.size()); }
  };

  static bool utf16(std::string_view s) {
    return s.starts_with("\xFF\xFE") || s.starts_with("\xFE\xFF");
  }

  // A file that starts like a byte-order mark but is not one is not UTF-8 at all, nor is one
  // with NUL bytes in its first line.
  bool check_utf8_start(std::string_view s, std::string* error) const {
    const std::size_t nul = s.substr(0, s.find('\n')).find('\0');
    if (nul != std::string_view::npos) {
      *error = name_ + ":1: the first line holds NUL bytes, as UTF-16 text without a byte-order "
                       "mark does; name the encoding, for example --encoding UTF-16LE";
      return false;
    }
    if (s.starts_with('\xEF') && !s.starts_with("\xEF\xBB\xBF") && s.size() >= 3) {
      *error = name_ + ":1:1: the file starts with bytes that are not UTF-8; if it was saved in "
                       "another encoding, name it, for example --encoding windows-1252";
      return false;
    }
    return true;
  }

  std::size_t line_of(std::size_t offset) const {
    const auto end = text_.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text_.size()));
    return 1 + static_cast<std::size_t>(std::count(text_.begin(), end, '\n'));
  }

  std::string read_head() {
    std::string s(kHead, '\0');
    std::size_t n = 0;
    if (file_.is_open()) {
      file_.read(s.data(), static_cast<std::streamsize>(kHead));
      n = static_cast<std::size_t>(file_.gcount());
    } else {
      n = std::fread(s.data(), 1, kHead, stdin);
    }
    s.resize(n);
    return s;
  }

  bool rewind() {
    file_.clear();
    file_.seekg(0);
    return static_cast<bool>(file_);
  }

  // The rest of the input into *s; false when it is larger than kMaxInMemory.
  bool read_rest(std::string* s) {
    file_.clear();
    char chunk[1 << 16];
    while (file_.read(chunk, sizeof chunk) || file_.gcount() > 0) {
      s->append(chunk, static_cast<std::size_t>(file_.gcount()));
      if (s->size() > kMaxInMemory) return false;
    }
    return true;
  }

  static bool read_stdin(std::string* s) {
    char chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
      s->append(chunk, n);
      if (s->size() > kMaxInMemory) return false;
    }
    return true;
  }

  std::string name_;
  std::ifstream file_;
  std::string text_;
  std::unique_ptr<Memory> buffer_;
  std::unique_ptr<std::istream> stream_;
  char separator_ = ',';
};

// What one import met besides the records it stores.
struct Tally {
  std::size_t transliterated = 0;  // cells written with look-alike characters
  std::size_t replaced = 0;        // cells where '?' stands for characters without a form
  std::size_t cut = 0;             // values cut to their field's width
  std::size_t empty = 0;           // rows without any value, skipped
  std::size_t duplicates = 0;      // records equal to one already in the file
  std::size_t problems = 0;        // errors; any one of them means nothing is imported
  std::vector<std::string> ignored;  // column names
};

// One CSV row into the record buffer, as the form stores values. Every problem names the line
// and column of the offending character; problems that leave the rest of the file readable
// are all reported before the import gives up.
class RowReader {
 public:
  RowReader(const ImportOptions& o, std::string file, Tally* tally)
      : options_(o), file_(std::move(file)), tally_(*tally) {}

  // False when the header cannot be used (the reasons said).
  bool header(const csv::Row& row) {
    std::vector<std::pair<std::string, std::size_t>> mapped;  // name_key -> target
    for (const auto& [from, to] : options_.map) {
      std::optional<std::size_t> target;
      if (to == "-") {
        target = kIgnore;
      } else {
        target = lookup(to);
      }
      if (!target) {
        problem("--map: " + echo(to) + " is not a field (" + field_list() + ")");
        continue;
      }
      mapped.emplace_back(name_key(from), *target);
    }
    std::vector<const csv::Field*> unknown;
    for (const csv::Field& f : row) {
      Column c{kIgnore, &f};
      const std::string key = name_key(f.value);
      auto m = std::find_if(mapped.begin(), mapped.end(),
                            [&](const auto& e) { return e.first == key; });
      if (m != mapped.end()) {
        c.target = m->second;
      } else if (is_blank(f.value)) {
        c.unnamed = true;  // its cells must be empty
      } else if (auto t = lookup(f.value)) {
        c.target = *t;
      } else if (options_.skip_unknown) {
        tally_.ignored.push_back((f.value));
      } else {
        unknown.push_back(&f);
      }
      if (c.target != kIgnore) {
        for (const Column& other : columns_) {
          if (other.target == c.target) {
            problem(f.start, "column " + echo(f.value) + " gives " +
                                 std::string(target_name(c.target)) + " like column " +
                                 echo(other.header->value) + " (given twice)");
          }
        }
        if (c.target == 0) product_ = columns_.size();
      }
      columns_.push_back(c);
    }
    for (const csv::Field* f : unknown) {
      problem(f->start, "unknown column " + echo(f->value));
    }
    if (!unknown.empty()) {
      say("the columns import knows; names match ignoring case, blanks, underscores and "
          "punctuation:");
      for (const std::string& line : column_table()) say("  " + line);
      say("--map 'Header=FIELD,...' says which field a column is; --skip-unknown ignores "
          "columns not known");
    }
    for (const auto& [from, to] : options_.map) {
      const std::string key = name_key(from);
      if (std::none_of(row.begin(), row.end(),
                       [&](const csv::Field& f) { return name_key(f.value) == key; })) {
        say("warning: --map names " + echo(from) + ", which is no column of the file");
      }
    }
    return tally_.problems == 0;
  }

  // False when the row is not stored (blank, or a problem reported).
  bool record(const csv::Row& row, data::RECORD* rec, data::Memo* memo, bool* fatal) {
    if (std::all_of(row.begin(), row.end(), [](const csv::Field& f) { return is_blank(f.value); })) {
      ++tally_.empty;
      return false;
    }
    if (row.size() != columns_.size()) {
      problem(row.front().start, std::to_string(row.size()) + " fields where the header has " +
                                     std::to_string(columns_.size()));
      return false;
    }
    data::clear(*rec);
    memo->fill(' ');
    memo_used_ = 0;
    const std::size_t before = tally_.problems;
    for (std::size_t i = 0; i < row.size() && !*fatal; ++i) {
      const Column& c = columns_[i];
      if (c.unnamed) {
        if (!is_blank(row[i].value)) {
          problem(row[i].start, "a value in a column without a name in the header");
        }
      } else if (c.target == kMemo) {
        comments(row[i], memo, fatal);
      } else if (c.target != kIgnore) {
        field(row[i], static_cast<Field>(c.target), rec, fatal);
      }
    }
    if (*fatal || tally_.problems != before) return false;
    if (is_blank(data::field_text(*rec, Field::PRODUCT))) {
      const csv::Position at = product_ ? row[*product_].start : row.front().start;
      problem(at, "PRODUCT is blank; like the entry form, import stores no record without one");
      return false;
    }
    return true;
  }

  // How much of the notes page the last record uses (the rest is blank).
  std::size_t memo_used() const { return memo_used_; }

  bool problem(csv::Position at, const std::string& message) {
    return problem(where(file_, at) + ": " + message);
  }
  bool problem(const std::string& message) {
    ++tally_.problems;
    say(message);
    return false;
  }

 private:
  struct Column {
    std::size_t target;
    const csv::Field* header;  // valid during header() only
    bool unnamed = false;
  };

  static std::string field_list() {
    std::string s;
    for (const data::FieldInfo& f : data::FIELDS) s += std::string(f.name) + " ";
    return s + "COMMENTS";
  }

  // Converts `text`, the part of f.value from byte `offset` on, to code page 437. Characters
  // without any form are problems unless --replace is given; text that is not UTF-8 at all is
  // fatal (the file is in another encoding).
  bool decode(const csv::Field& f, std::string_view label, std::string_view text,
              std::size_t offset, std::string* out, bool* fatal) {
    // Printable ASCII is the same in both: the common case needs no conversion.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
      out->assign(text);
      return true;
    }
    missing_.clear();
    const recode::ToCp437::Outcome r = to_cp437_.convert(text, out, &missing_);
    if (!r.ok) {
      const csv::Position at = csv::locate(f, offset + r.bad);
      if (r.invalid_utf8) {
        *fatal = true;
        std::string m = "invalid UTF-8";
        if (options_.encoding.empty()) {
          m += "; if the file was saved in another encoding, name it, for example "
               "--encoding windows-1252";
        }
        return problem(at, m);
      }
      char32_t cp = 0;
      cp437::decode_utf8(text, r.bad, &cp);
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
      return problem(at, std::string("control character ") + hex + " is not allowed here");
    }
    cell_transliterated_ = cell_transliterated_ || r.transliterated;
    if (!missing_.empty()) {
      if (options_.replace) {
        cell_replaced_ = true;
      } else {
        for (const recode::ToCp437::Missing& m : missing_) {
          problem(csv::locate(f, offset + m.offset),
                  std::string(label) + ": " + recode::describe(m.cp) +
                      " has no code page 437 form (--replace puts \"?\" there)");
        }
        return false;
      }
    }
    return true;
  }

  // A value longer than its field: cut, with a warning, or with --strict a problem.
  void cut(const csv::Field& f, const data::FieldInfo& info, std::string* text) {
    const std::string_view kept = rtrim(*text);
    if (kept.size() <= info.width) return;
    const std::string message = std::string(info.name) + ": longer than its " +
                                std::to_string(info.width) + " characters; \"" +
                                cp437::to_utf8(kept.substr(info.width)) + "\" ";
    if (options_.strict) {
      problem(f.start, message + "does not fit");
    } else {
      ++tally_.cut;
      say("warning: " + where(file_, f.start) + ": " + message + "cut off");
    }
  }

  // Counts the cell just converted.
  void counted() {
    tally_.transliterated += cell_transliterated_;
    tally_.replaced += cell_replaced_;
    cell_transliterated_ = cell_replaced_ = false;
  }

  void field(const csv::Field& f, Field which, data::RECORD* rec, bool* fatal) {
    const data::FieldInfo& info = data::info(which);
    std::string text;
    const bool decoded = decode(f, info.name, f.value, 0, &text, fatal);
    counted();
    if (!decoded) return;
    if (!info.picture.empty()) {
      std::string why;
      auto stored = picture(which, text, &why);
      if (!stored) {
        problem(f.start, std::string(info.name) + ": " + why);
        return;
      }
      text = *stored;
    } else if (!info.choices.empty()) {
      // One letter offered as a choice; a longer word keeps its first letter ("Pacific",
      // "Yes").
      data::store_text(which, text);
      if (!data::is_choice(which, text)) {
        std::string letters;
        for (char c : info.choices) (letters += letters.empty() ? "" : ", ") += c;
        problem(f.start, std::string(info.name) + ": " + echo(f.value) + " is not one of " +
                             letters);
        return;
      }
    } else {
      // As the form stores a typed value: leading blanks removed, and every field but the
      // one-line comment in upper case.
      data::store_text(which, text);
      if (which == Field::STATE) {
        if (auto code = state_code(text)) text = *code;
      }
      cut(f, info, &text);
    }
    assign(data::field(*rec, which), text);
  }

  // A picture field's stored form. A value already written through the picture (as export
  // writes it, with trailing blanks cut) is kept as it is, so partly filled numbers come back
  // unchanged; otherwise the digits are laid into the picture and must fill it. A telephone
  // number may start with the country code 1 (+1). Empty stays blank.
  static std::optional<std::string> picture(Field which, std::string_view value, std::string* why) {
    // TOLL's area code is any toll-free one: its places take digits, and the toll-free rule
    // has the last word.
    const bool toll = which == Field::TOLL;
    const std::string_view pic = toll ? "(###) ###-####" : data::info(which).picture;
    auto finish = [&](std::string laid) -> std::optional<std::string> {
      if (!toll) return laid;
      auto stored = data::toll_free_form(laid);
      if (!stored)
        *why = echo(cp437::to_utf8(value)) + " has no toll-free area code (" + toll_codes() + ")";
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
        *why = echo(cp437::to_utf8(value)) + " is not a number";
        return std::nullopt;
      }
    }
    if (which != Field::ZIP && digits.size() == 11 && digits[0] == '1') digits.erase(0, 1);
    switch (which) {
      case Field::TOLL:
        if (digits.size() != 7 && digits.size() != 10) {
          *why = "a toll-free number takes 7 digits, or 10 starting with " + toll_codes();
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

  // "800, 833, ... or 888", for the messages.
  static std::string toll_codes() {
    std::string out;
    const auto& codes = data::TOLL_FREE_CODES;
    for (std::size_t i = 0; i < std::size(codes); ++i)
      out.append(i == 0 ? "" : i + 1 == std::size(codes) ? " or " : ", ").append(codes[i]);
    return out;
  }

  // The notes page: each line of the value is one line of the page; a line longer than the
  // page is wide goes on over the next lines.
  void comments(const csv::Field& f, data::Memo* memo, bool* fatal) {
    std::size_t row = 0;
    std::size_t start = 0;
    const std::string& v = f.value;
    std::string line;
    while (start <= v.size()) {
      std::size_t end = v.find('\n', start);
      if (end == std::string::npos) end = v.size();
      std::size_t stop = end;
      if (stop > start && v[stop - 1] == '\r') --stop;
      const bool decoded =
          decode(f, "COMMENTS", std::string_view(v).substr(start, stop - start), start, &line, fatal);
      if (!decoded) {
        counted();
        return;
      }
      std::size_t used = 0;
      do {
        const std::string_view piece =
            std::string_view(line).substr(used, std::min(data::MEMO_COLS, line.size() - used));
        if (!is_blank(piece)) {
          if (row >= data::MEMO_LINES) {
            problem(csv::locate(f, start), "COMMENTS: more than " +
                                               std::to_string(data::MEMO_LINES) + " lines of " +
                                               std::to_string(data::MEMO_COLS) + " characters");
            return;
          }
          std::copy(piece.begin(), piece.end(), memo->begin() + row * data::MEMO_COLS);
          memo_used_ = row * data::MEMO_COLS + piece.size();
        }
        ++row;
        used += piece.size();
      } while (used < line.size());
      start = end + 1;
    }
    counted();
  }

  const ImportOptions& options_;
  std::string file_;
  Tally& tally_;
  std::vector<Column> columns_;
  std::optional<std::size_t> product_;  // the PRODUCT column
  std::size_t memo_used_ = 0;
  bool cell_transliterated_ = false;
  bool cell_replaced_ = false;
  recode::ToCp437 to_cp437_;
  std::vector<recode::ToCp437::Missing> missing_;
};

// Records already in the file (and those imported so far), by a hash of their contents; a
// hash that matches is confirmed by reading the record, so only equal records count.
class Duplicates {
 public:
  static std::uint64_t hash(const data::RECORD& r, const data::Memo& m, std::size_t memo_used) {
    const std::uint64_t a = mix(reinterpret_cast<const char*>(&r), sizeof r, 0);
    return mix(m.data(), memo_used, a);
  }

  // Every record of the file. REQUIRES: open.
  void load(data::Mok& mok) {
    // One pass through a key order: the file reads it ahead, record after record.
    mok.SET(data::Key::BY_ZIP);
    for (mok.NEXT(); mok.ERRORCODE() == 0; mok.NEXT()) {
      add(mok.rec, mok.COMMENTS, used(mok.COMMENTS), mok.POINTER());
    }
  }

  void add(const data::RECORD& r, const data::Memo& m, std::size_t memo_used, std::uint32_t pos) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    put(hash(r, m, memo_used), pos);
  }

  // Whether the buffer equals a record seen; the buffer is left as it was.
  bool contains(data::Mok& mok, std::size_t memo_used) {
    if (slots_.empty()) return false;
    const std::uint64_t h = hash(mok.rec, mok.COMMENTS, memo_used);
    std::optional<data::RECORD> rec;  // the buffer, kept while candidates are read
    std::unique_ptr<data::Memo> memo;
    bool found = false;
    for (std::size_t i = h & (slots_.size() - 1); slots_[i].pos != 0 && !found;
         i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].hash != h) continue;
      if (!rec) {
        rec = mok.rec;
        memo = std::make_unique<data::Memo>(mok.COMMENTS);
      }
      mok.GET(slots_[i].pos);
      found = mok.ERRORCODE() == 0 && std::memcmp(&mok.rec, &*rec, sizeof mok.rec) == 0 &&
              mok.COMMENTS == *memo;
    }
    if (rec) {
      mok.rec = *rec;
      mok.COMMENTS = *memo;
    }
    return found;
  }

 private:
  // A multiply-and-fold hash over 8 bytes at a time: the whole record costs a few dozen steps.
  static std::uint64_t mix(const char* p, std::size_t n, std::uint64_t h) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    h ^= n * kMul;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p + i, n - i);
    h = (h ^ tail) * kMul;
    return h ^ (h >> 32);
  }

  // How much of a notes page is not trailing blanks: blank lines are passed over whole.
  static std::size_t used(const data::Memo& m) {
    static const std::string blank(data::MEMO_COLS, ' ');
    std::size_t lines = data::MEMO_LINES;
    while (lines > 0 &&
           std::memcmp(m.data() + (lines - 1) * data::MEMO_COLS, blank.data(), blank.size()) == 0) {
      --lines;
    }
    return rtrim(std::string_view(m.data(), lines * data::MEMO_COLS)).size();
  }
  // Open addressing with linear probing; position 0 marks a free slot.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t pos = 0;
  };
  void put(std::uint64_t h, std::uint32_t pos) {
    std::size_t i = h & (slots_.size() - 1);
    while (slots_[i].pos != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = {h, pos};
    ++count_;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(1024, old.size() * 2), Slot{});
    count_ = 0;
    for (const Slot& s : old)
      if (s.pos != 0) put(s.hash, s.pos);
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::vector<std::string> column_table() {
  std::vector<std::string> lines;
  for (std::size_t t = 0; t <= kMemo; ++t) {
    std::string line(target_name(t));
    line.resize(9, ' ');
    bool first = true;
    for (const Aliases& a : kAliases) {
      if (a.target != t) continue;
      each_alias(a.names, [&](std::string_view n) {
        if (!first) line += ", ";
        line += n;
        first = false;
      });
    }
    lines.push_back(std::string(rtrim(line)));
  }
  return lines;
}

std::optional<ImportOptions> parse_import(const std::vector<std::string>& args,
                                          std::string* error) {
  ImportOptions o;
  ToolArgs words(args);
  std::string a;
  while (words.next_option(&a)) {
    std::string v;
    if (a == "--skip-unknown") {
      o.skip_unknown = true;
    } else if (a == "--replace") {
      o.replace = true;
    } else if (a == "--strict") {
      o.strict = true;
    } else if (a == "--skip-duplicates") {
      o.skip_duplicates = true;
    } else if (words.value_of(a, "--encoding", &v)) {
      if (v.empty()) {
        *error = "--encoding needs the name of an encoding, for example windows-1252";
        return std::nullopt;
      }
      o.encoding = v;
    } else if (words.value_of(a, "--delimiter", &v)) {
      if (v == "tab" || v == "TAB" || v == "\\t") v = "\t";
      if (v.size() != 1 || v[0] == '"' || v[0] == '\n' || v[0] == '\r' ||
          static_cast<unsigned char>(v[0]) >= 0x80) {
        *error = "--delimiter takes one character: , or ; or tab";
        return std::nullopt;
      }
      o.separator = v[0];
    } else if (words.value_of(a, "--map", &v)) {
      std::string_view rest = v;
      bool any = false;
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t eq = pair.rfind('=');
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == pair.size()) {
          *error = "--map takes 'Header=FIELD,...', not " + echo(pair);
          return std::nullopt;
        }
        o.map.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
        any = true;
      }
      if (!any) {
        *error = "--map takes 'Header=FIELD,...'";
        return std::nullopt;
      }
    } else {
      *error = "import: unknown option " + (a);
      return std::nullopt;
    }
  }
  if (words.operands().size() != 1) {
    *error = "import takes one CSV file (- for standard input)";
    return std::nullopt;
  }
  o.path = words.operands()[0];
  return o;
}

int import_records(const ImportOptions& options, const data::Location& records) {
  Source source;
  std::string error;
  if (!source.open(options, &error)) {
    say(error);
    say("nothing imported");
    return 1;
  }
  const std::string& name = source.name();
  const std::string data_file = records.name();
  data::Mok mok(records);
  if (!open_file(mok, records, {data::E_REBUILD})) return 1;
  if (mok.ERRORCODE() == data::E_REBUILD) {
    say(data_file + ": rebuilding its keys first");
    try {
      mok.BUILD();
    } catch (const data::FatalError& e) {
      say(data_file + ": " + e.what());
      return 1;
    }
  }
  const std::uint32_t before = mok.RECORDS();

  csv::Reader reader(source.stream(), source.separator());
  Tally tally;
  RowReader rows(options, name, &tally);
  csv::Row row;
  auto nothing = [&](const std::string& message) {
    mok.end_batch(false);
    if (!message.empty()) say(message);
    if (tally.problems > 1) say(plural(tally.problems, "problem", "problems") + " found");
    say("nothing imported");
    return 1;
  };
  Duplicates seen;
  try {
    if (before > 0) seen.load(mok);
  } catch (const data::FatalError& e) {
    return nothing(data_file + ": " + e.what());
  }
  if (!mok.begin_batch()) {
    say(data_file + ": " + std::string(mok.ERROR()));
    return 1;
  }
  if (!reader.next(&row)) {
    if (reader.error())
      return nothing(where(name, reader.error()->at) + ": " + reader.error()->message);
    return nothing(name + ": no header row");
  }
  if (!rows.header(row)) return nothing("");
  std::size_t count = 0;
  bool fatal = false;
  try {
    while (reader.next(&row)) {
      if (!rows.record(row, &mok.rec, &mok.COMMENTS, &fatal)) {
        if (fatal) return nothing("");
        continue;
      }
      if (tally.problems > 0) continue;  // nothing will be stored; the rest is only checked
      const bool duplicate = seen.contains(mok, rows.memo_used());
      if (duplicate) {
        ++tally.duplicates;
        if (options.skip_duplicates) continue;
      }
      mok.ADD();
      if (mok.ERRORCODE() != 0) {
        return nothing(where(name, row.front().start) +
                       ": cannot add the record: " + std::string(mok.ERROR()));
      }
      // An equal record is in the table already: one entry per distinct record keeps a file of
      // many equal rows from lengthening one probe run.
      if (!duplicate) seen.add(mok.rec, mok.COMMENTS, rows.memo_used(), mok.POINTER());
      if (++count % 50000 == 0) say("import: " + std::to_string(count) + " records read");
    }
  } catch (const data::FatalError& e) {
    return nothing(data_file + ": " + e.what());
  } catch (const std::ios_base::failure& e) {
    // The file buffer throws when a read fails: a disk error under the import.
    return nothing(where(name, {reader.line(), 1}) + ": cannot read on: " + e.code().message());
  }
  if (reader.error()) {
    rows.problem(reader.error()->at, reader.error()->message);
    return nothing("");
  }
  if (tally.problems > 0) return nothing("");
  if (!mok.end_batch(true)) {
    say(data_file + ": cannot write: " + std::string(mok.ERROR()));
    if (mok.outcome_unknown()) {
      // The connection went while the records were being committed: they may be there.
      say(std::string(mok.detail()));
      say("the records may or may not have been imported: look at " + data_file +
          " before importing again");
    } else {
      say("nothing imported");
    }
    return 1;
  }
  say("imported " + std::to_string(count) + " records from " + (name) + "; " + data_file +
      " holds " + std::to_string(mok.RECORDS()) + " records (" + std::to_string(before) +
      " before)");
  if (tally.transliterated) {
    say(plural(tally.transliterated, "cell", "cells") +
        " written with the nearest code page 437 characters (\u201C\u201D as \", \u2013 as -, "
        "\u20AC as EUR ...)");
  }
  if (tally.replaced) {
    say(plural(tally.replaced, "cell", "cells") +
        " with characters code page 437 cannot show, each written as \"?\"");
  }
  if (tally.cut) {
    say(plural(tally.cut, "value", "values") +
        (tally.cut == 1 ? " cut to the width of its field" : " cut to the width of their fields"));
  }
  if (tally.empty) say(plural(tally.empty, "empty row", "empty rows") + " skipped");
  if (tally.duplicates) {
    say(plural(tally.duplicates, "record", "records") + " equal to one already in " + data_file +
        (options.skip_duplicates ? ", left out" : ", imported again (--skip-duplicates leaves "
                                                  "them out)"));
  }
  if (!tally.ignored.empty()) {
    std::string list;
    for (const std::string& c : tally.ignored) list += (list.empty() ? "\"" : ", \"") + c + "\"";
    say("columns ignored: " + list);
  }
  return 0;
}

extern const Command kImportCommand = {
    .name = "import",
    .usage =
        [] {
          return std::vector<Usage>{{"import [OPTIONS] FILE.csv",
                                     "add the records of a CSV file (- for standard\n"
                                     "input) to MOK.DAT"}};
        },
    .after_error = AfterUsageError::kHelp,
    .parse = [](const Options& o, std::string* error) { return held(parse_import(o.args, error)); },
    .run =
        [](const std::any& parsed, const Invocation& at) {
          return import_records(std::any_cast<const ImportOptions&>(parsed), at.records);
        },
};

}  // namespace pm::tools
