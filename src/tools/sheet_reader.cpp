/*
 * Reads one sheet of an xlsx or OpenDocument workbook as a stream of rows. Bytes go from the ZIP
 * entry through Part, which counts them against a cap, into the pull parser Xml, and a reader
 * class turns its nodes into cells of text. SheetReader::open() runs start(), which finds the
 * sheet and leaves the parser in front of its rows; each next() then parses on to the next row
 * with a value. Both readers keep the sheet's own row number in row_, blank rows included, and
 * when next() returns false a non-empty error_ tells a failure from the end of the sheet.
 */
#include "tools/sheet_reader.h"

#include <libxml/xmlreader.h>
#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace pm::tools {
namespace {

// A sheet's own limits: what spreadsheet programs offer.
constexpr std::size_t kMaxColumns = 16384;
constexpr std::size_t kMaxRows = 1048576;

constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Strict files bind the relationship id to this namespace instead; find_sheet tries it when the
// first one gives nothing.
constexpr const char* kRelNsStrict = "http://purl.oclc.org/ooxml/officeDocument/relationships";
// OpenDocument attributes are asked for by namespace, not by prefix, since a file may bind any
// prefix to it.
constexpr const char* kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr const char* kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char* kTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

// Discarding closes the archive without writing, which fits one opened read-only.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// Null when the archive cannot be opened. `error` may be null too, for a caller such as file_kind
// that needs just the yes or no.
ZipPtr open_zip(const std::string& path, std::string* error) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr && error != nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    *error = path + ": not a workbook that can be read (" + zip_error_strerror(&e) + ")";
    zip_error_fini(&e);
  }
  return ZipPtr(z);
}

bool has_entry(zip_t* z, const char* name) {
  return zip_name_locate(z, name, 0) >= 0;
}

// One part of the ZIP, read through its cap.
class Part {
 public:
  // The cap counts unpacked bytes, so a small entry that unpacks to a huge one is stopped while it
  // is read, whatever size the archive states.
  Part(zip_t* z, const std::string& name, zip_uint64_t cap)
      : file_(zip_fopen(z, name.c_str(), 0)), name_(name), cap_(cap) {}
  ~Part() {
    if (file_ != nullptr) zip_fclose(file_);
  }
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  bool ok() const { return file_ != nullptr; }
  bool over() const { return over_; }
  bool broken() const { return broken_; }
  const std::string& name() const { return name_; }

  // Follows the libxml read callback: the count of bytes, 0 at the end, -1 on failure. With a cap
  // of 100 and 96 bytes read, a request for 4000 is narrowed to 4. The next call then fails and
  // sets over_, even if the part ends exactly there, so a part has to stay below its cap.
  int read(char* buffer, int size) {
    if (total_ >= cap_) {
      over_ = true;
      return -1;
    }
    const auto want = std::min<zip_uint64_t>(static_cast<zip_uint64_t>(size), cap_ - total_);
    const zip_int64_t n = zip_fread(file_, buffer, want);
    if (n < 0) {
      broken_ = true;  // a bad checksum, a cut file
      return -1;
    }
    total_ += static_cast<zip_uint64_t>(n);
    return static_cast<int>(n);
  }

 private:
  zip_file_t* file_;
  std::string name_;
  zip_uint64_t cap_;
  zip_uint64_t total_ = 0;
  bool over_ = false;
  bool broken_ = false;
};

// A pull parser over one part: no entities substituted, no DTD loaded, no network.
class Xml {
 public:
  // The parser holds the address of `part` and of this object, so `part` must outlive it. No close
  // callback is given: the Part closes its own file.
  explicit Xml(Part& part)
      : part_(part),
        reader_(xmlReaderForIO(&Xml::read_part, nullptr, &part, part.name().c_str(), nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {
    if (reader_ != nullptr) xmlTextReaderSetErrorHandler(reader_, &Xml::on_error, this);
  }
  ~Xml() {
    if (reader_ != nullptr) xmlFreeTextReader(reader_);
  }
  // reader_ is freed in the destructor and the error handler keeps `this`, so the object can be
  // neither copied nor moved.
  Xml(const Xml&) = delete;
  Xml& operator=(const Xml&) = delete;

  // False means the end as well as a failure; callers ask failure() after the loop to tell them
  // apart. After an error the parser is not called again.
  bool read() {
    if (reader_ == nullptr || failed_) return false;
    const int rc = xmlTextReaderRead(reader_);
    if (rc < 0) failed_ = true;
    return rc == 1;
  }
  // Why the part could not be read to its end; empty when it was.
  std::string failure() const {
    // The part's own state is asked first: a refused read can make the parser fail as well, and
    // its complaint about cut-off XML would hide the real cause.
    if (part_.over()) return part_.name() + " unpacks to more than a workbook part may hold";
    if (part_.broken()) return part_.name() + " is damaged";
    if (failed_ || reader_ == nullptr) {
      return part_.name() + " is not well-formed XML" + (message_.empty() ? "" : ": " + message_);
    }
    return {};
  }

  bool start(std::string_view name) const {
    return xmlTextReaderNodeType(reader_) == XML_READER_TYPE_ELEMENT && local() == name;
  }
  bool end(std::string_view name) const {
    return xmlTextReaderNodeType(reader_) == XML_READER_TYPE_END_ELEMENT && local() == name;
  }
  // An element written as <row/> gives a start node and no end node, so a loop that waits for the
  // end node has to ask this first.
  bool empty_element() const { return xmlTextReaderIsEmptyElement(reader_) == 1; }
  int depth() const { return xmlTextReaderDepth(reader_); }
  int type() const { return xmlTextReaderNodeType(reader_); }
  // Whitespace nodes count as text because a run may hold nothing but the space between two words.
  bool is_text() const {
    const int t = type();
    return t == XML_READER_TYPE_TEXT || t == XML_READER_TYPE_CDATA ||
           t == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || t == XML_READER_TYPE_WHITESPACE;
  }
  std::string_view local() const {
    const xmlChar* n = xmlTextReaderConstLocalName(reader_);
    return n == nullptr ? std::string_view() : reinterpret_cast<const char*>(n);
  }
  // The view points into the parser's memory and lasts until the reader moves on, so callers copy
  // what they keep.
  std::string_view value() const {
    const xmlChar* v = xmlTextReaderConstValue(reader_);
    return v == nullptr ? std::string_view() : reinterpret_cast<const char*>(v);
  }
  // An attribute of the element at hand, by local name and namespace (none: unprefixed).
  std::optional<std::string> attr(const char* name, const char* ns = nullptr) const {
    xmlChar* v = ns == nullptr
                     ? xmlTextReaderGetAttribute(reader_, reinterpret_cast<const xmlChar*>(name))
                     : xmlTextReaderGetAttributeNs(reader_, reinterpret_cast<const xmlChar*>(name),
                                                   reinterpret_cast<const xmlChar*>(ns));
    // A missing attribute gives nullopt and an empty one an empty string.
    if (v == nullptr) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(v));
    // libxml hands over a copy here, which is the caller's to free.
    xmlFree(v);
    return out;
  }

  // Calls f(local name, value) for each attribute of the element at hand, without a copy.
  template <typename F>
  void each_attr(F f) {
    while (xmlTextReaderMoveToNextAttribute(reader_) == 1) f(local(), value());
    // Back from the attributes to the element: empty_element(), depth() and type() describe the
    // node the reader stands on, and read_row asks for them right after this.
    xmlTextReaderMoveToElement(reader_);
  }

  // Passes over the element at hand and everything in it.
  void skip() {
    if (empty_element()) return;
    // Start and end node of one element have the same depth, so a nested element of the same name
    // does not end the loop early. The reader is left on the end node, and the caller's next
    // read() goes on behind it.
    const int d = depth();
    while (read() && !(type() == XML_READER_TYPE_END_ELEMENT && depth() == d)) {
    }
  }

 private:
  static int read_part(void* context, char* buffer, int size) {
    return static_cast<Part*>(context)->read(buffer, size);
  }
  static void on_error(void* self, const char* message, xmlParserSeverities severity,
                       xmlTextReaderLocatorPtr) {
    auto* x = static_cast<Xml*>(self);
    // The first error is kept, as later ones are often its consequences. Trailing newlines go
    // because failure() puts the message into a sentence.
    if ((severity == XML_PARSER_SEVERITY_ERROR || severity == XML_PARSER_SEVERITY_VALIDITY_ERROR) &&
        x->message_.empty() && message != nullptr) {
      x->message_ = message;
      while (!x->message_.empty() && (x->message_.back() == '\n' || x->message_.back() == ' '))
        x->message_.pop_back();
    }
  }

  Part& part_;
  xmlTextReaderPtr reader_;
  bool failed_ = false;
  std::string message_;
};

// A value of a size no sheet has, as a count: false when it is not one.
bool parse_count(std::string_view s, std::size_t* out) {
  std::size_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole string must be digits: "12" gives 12, while "", "-1", "12a" and a number too large
  // return false. *out is then left as it was, so callers set their default before the call.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  *out = v;
  return true;
}

// Appends the text of the element at hand: its text nodes, and the OpenDocument marks for
// spaces, tabs and line breaks; paragraphs after the first start a new line. Phonetic guides
// and cell comments are not part of the value.
void collect(Xml& x, std::string* out) {
  // On return the reader stands on the element's end node, or still on the element when it is
  // empty, so the caller's loop goes on with what follows it. Text is appended; *out is not
  // cleared.
  if (x.empty_element()) return;
  const int d = x.depth();
  bool paragraph = false;
  while (x.read()) {
    if (x.type() == XML_READER_TYPE_END_ELEMENT && x.depth() == d) return;
    if (x.is_text()) {
      out->append(x.value());
    } else if (x.type() == XML_READER_TYPE_ELEMENT) {
      const std::string_view n = x.local();
      if (n == "rPh" || n == "phoneticPr" || n == "annotation") {
        x.skip();
      } else if (n == "p" || n == "h") {
        if (paragraph) out->push_back('\n');
        paragraph = true;
      } else if (n == "s") {
        // A space mark without a count stands for one space.
        std::size_t count = 1;
        if (auto c = x.attr("c", kTextNs)) parse_count(*c, &count);
        // The count comes from the file, so a tiny element could ask for gigabytes; 3 gives three
        // spaces, 5000 gives 1024.
        out->append(std::min<std::size_t>(count, 1024), ' ');
      } else if (n == "tab") {
        out->push_back('\t');
      } else if (n == "line-break") {
        out->push_back('\n');
      }
    }
  }
}

// The whole of a small part read into a parser; false with *error when it is missing.
bool whole_part(zip_t* z, const std::string& name, zip_uint64_t cap, std::unique_ptr<Part>* part,
                std::string* error) {
  *part = std::make_unique<Part>(z, name, cap);
  // The part is merely opened here. The caller builds an Xml over it and learns of damage from
  // failure(); the Part lives on the heap, so its address stays valid for that parser.
  if (!(*part)->ok()) {
    *error = "the workbook has no " + name;
    return false;
  }
  return true;
}

// Column letters of a cell reference ("AB12") as a 0-based index; nullopt when there are none.
std::optional<std::size_t> column_of(std::string_view ref) {
  std::size_t col = 0;
  std::size_t letters = 0;
  for (char c : ref) {
    if (c >= 'A' && c <= 'Z') {
      // Letters are digits from 1 to 26 with no zero, hence the final minus one: for "AB12", A
      // gives 1, B gives 1 * 26 + 2 = 28, and the index is 27. "A1" gives 0.
      col = col * 26 + static_cast<std::size_t>(c - 'A' + 1);
      // Three letters reach index 18277 at most, so the sum cannot overflow; the caller compares
      // it with kMaxColumns.
      if (++letters > 3) return std::nullopt;
    } else {
      break;
    }
  }
  if (letters == 0) return std::nullopt;
  return col - 1;
}

// Drops empty cells from the end but keeps those between values, which hold the columns in place.
// A row without any text becomes empty, which is how both next() methods know a blank row.
void trim_row(SheetRow* row) {
  while (!row->empty() && row->back().text.empty()) row->pop_back();
}

// Reads Office Open XML. The workbook's tables of strings and styles are loaded whole by start(),
// as cells refer to them by index, while the sheet itself is parsed row by row.
class XlsxReader : public SheetReader {
 public:
  bool start(const std::string& path, const std::string& wanted, const SheetLimits& limits,
             std::string* error) {
    limits_ = limits;
    zip_ = open_zip(path, error);
    if (!zip_) return false;
    std::string target;
    // The order matters: find_sheet also learns where the strings and styles are and which date
    // system is used, and the two reads after it depend on those paths.
    if (!find_sheet(wanted, &target, error) || !read_shared_strings(error) || !read_styles(error))
      return false;
    sheet_part_ = std::make_unique<Part>(zip_.get(), target, limits_.sheet);
    if (!sheet_part_->ok()) {
      *error = "the workbook names the sheet " + target + ", which it does not hold";
      return false;
    }
    xml_ = std::make_unique<Xml>(*sheet_part_);
    return true;
  }

  bool next(SheetRow* row) override {
    while (!done_) {
      if (!xml_->read()) {
        done_ = true;
        if (std::string why = xml_->failure(); !why.empty()) error_ = why;
        break;
      }
      if (!xml_->start("row")) continue;
      // The row number is optional in the file: after row 4, a row without one is row 5, and one
      // marked 9 leaves a gap.
      std::size_t number = row_ + 1;
      xml_->each_attr([&](std::string_view name, std::string_view value) {
        if (name == "r") parse_count(value, &number);
      });
      // Numbers must rise, so a repeated row, a row 0 or a step back ends the reading with an
      // error.
      if (number <= row_ || number > kMaxRows) {
        error_ = "row " + std::to_string(number) + " of the sheet is out of order";
        done_ = true;
        break;
      }
      // Set before read_row, whose messages name the row by row_.
      row_ = number;
      row->clear();
      if (!read_row(row)) {
        done_ = true;
        break;
      }
      trim_row(row);
      if (!row->empty()) return true;
    }
    return false;
  }

 private:
  // Goes from name to part in two steps: xl/workbook.xml gives the sheet's relationship id, and
  // the relationships file gives that id's target. A sheet with id "rId3" and target
  // "worksheets/sheet2.xml" ends as "xl/worksheets/sheet2.xml".
  bool find_sheet(const std::string& wanted, std::string* target, std::string* error) {
    std::unique_ptr<Part> part;
    if (!whole_part(zip_.get(), "xl/workbook.xml", limits_.table, &part, error)) return false;
    Xml x(*part);
    std::string id, names;
    while (x.read()) {
      if (x.start("workbookPr")) {
        date1904_ =
            x.attr("date1904").value_or("") == "1" || x.attr("date1904").value_or("") == "true";
      } else if (x.start("sheet")) {
        const std::string name = x.attr("name").value_or("");
        std::optional<std::string> rid = x.attr("id", kRelNs);
        if (!rid) rid = x.attr("id", kRelNsStrict);
        // Without a wanted name the first sheet is taken. The loop runs on after a match, so a
        // damaged workbook part is still noticed.
        if (id.empty() && (wanted.empty() || name == wanted)) {
          id = rid.value_or("");
          sheet_ = name;
        }
        names += (names.empty() ? "\"" : ", \"") + name + "\"";
      }
    }
    if (std::string why = x.failure(); !why.empty()) {
      *error = why;
      return false;
    }
    if (id.empty()) {
      *error = wanted.empty()
                   ? "the workbook has no sheet"
                   : "the workbook has no sheet \"" + wanted + "\" (its sheets: " + names + ")";
      return false;
    }
    std::unique_ptr<Part> rels;
    if (!whole_part(zip_.get(), "xl/_rels/workbook.xml.rels", limits_.table, &rels, error))
      return false;
    Xml r(*rels);
    while (r.read()) {
      if (!r.start("Relationship")) continue;
      const std::string type = r.attr("Type").value_or("");
      std::string to = r.attr("Target").value_or("");
      // Targets are relative to xl/ unless they begin with a slash, which means the root of the
      // package; entry names in the ZIP carry no leading slash.
      to = to.starts_with('/') ? to.substr(1) : "xl/" + to;
      if (r.attr("Id").value_or("") == id) *target = to;
      // The type is a long URI that differs between the two variants of the format but ends alike,
      // so the ending is compared.
      if (type.ends_with("/sharedStrings")) strings_part_ = to;
      if (type.ends_with("/styles")) styles_part_ = to;
    }
    if (std::string why = r.failure(); !why.empty()) {
      *error = why;
      return false;
    }
    if (target->empty()) {
      *error = "the workbook does not say where its sheet \"" + sheet_ + "\" is";
      return false;
    }
    return true;
  }

  bool read_shared_strings(std::string* error) {
    // A workbook without text cells may have no string table, so its absence is no error.
    if (strings_part_.empty() || !has_entry(zip_.get(), strings_part_.c_str())) return true;
    Part part(zip_.get(), strings_part_, limits_.table);
    Xml x(part);
    std::uint64_t held = 0;
    while (x.read()) {
      if (x.start("si")) {
        // Empty strings are stored too, since cells refer to a string by its position.
        strings_.emplace_back();
        collect(x, &strings_.back());
        // The string object is counted along with its text: a table of empty entries is short as
        // XML but takes this much memory for each.
        held += sizeof(std::string) + strings_.back().size();
        if (held > limits_.table) {
          *error = strings_part_ + " holds more strings than a workbook may";
          return false;
        }
      }
    }
    *error = x.failure();
    return error->empty();
  }

  // Which cell styles show a number as a date: "m/d/yyyy" (the built-in short date, 14) or
  // another date format.
  bool read_styles(std::string* error) {
    if (styles_part_.empty() || !has_entry(zip_.get(), styles_part_.c_str())) return true;
    Part part(zip_.get(), styles_part_, limits_.table);
    Xml x(part);
    std::unordered_map<std::size_t, bool> custom_dates;  // numFmtId -> a date format
    bool in_xfs = false;
    while (x.read()) {
      if (x.start("numFmt")) {
        std::size_t id = 0;
        if (parse_count(x.attr("numFmtId").value_or(""), &id))
          custom_dates[id] = is_date_format(x.attr("formatCode").value_or(""));
      } else if (x.start("cellXfs")) {
        // Other lists in the styles part hold xf elements too; a cell's style number counts those
        // inside cellXfs. An empty cellXfs has no end node, so it must not switch the flag on.
        in_xfs = !x.empty_element();
      } else if (x.end("cellXfs")) {
        in_xfs = false;
      } else if (in_xfs && x.start("xf")) {
        std::size_t id = 0;
        parse_count(x.attr("numFmtId").value_or("0"), &id);
        Style s = Style::plain;
        // Built-in formats need no format code in the file, so they are known by id alone. Other
        // ids are looked up among the file's own formats, which the styles part lists before
        // cellXfs; an id found in neither is plain.
        if (id == 14 || id == 22) {
          s = Style::us_date;
        } else if ((id >= 15 && id <= 17) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) {
          s = Style::date;
        } else if (auto c = custom_dates.find(id); c != custom_dates.end() && c->second) {
          s = Style::date;
        }
        // One entry for each xf, in file order, because the cell's s attribute is an index into
        // this list.
        styles_.push_back(s);
      }
    }
    *error = x.failure();
    return error->empty();
  }

  // A format code shows a date when it has a day, month or year place outside quoted text,
  // escapes and [colour] or [$-locale] brackets.
  static bool is_date_format(std::string_view code) {
    // Examples: yyyy-mm-dd is a date at its first letter. [Red]0.00 is not, because the bracket
    // with its d is jumped over, and neither is 0 "days", whose letters are quoted. A bracket left
    // open makes the code count as no date.
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
      const char c = code[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (quoted) {
        continue;
      } else if (c == '\\') {
        ++i;
      } else if (c == '[') {
        const std::size_t close = code.find(']', i);
        if (close == std::string_view::npos) return false;
        i = close;
      } else if (c == 'd' || c == 'D' || c == 'y' || c == 'Y' || c == 'm' || c == 'M') {
        return true;
      }
    }
    return false;
  }

  bool read_row(SheetRow* row) {
    if (xml_->empty_element()) return true;
    const int d = xml_->depth();
    while (xml_->read()) {
      if (xml_->type() == XML_READER_TYPE_END_ELEMENT && xml_->depth() == d) return true;
      if (!xml_->start("c")) continue;
      // A cell without a reference takes the column after the last one.
      std::size_t col = row->size();
      std::size_t style = 0;
      // The type is copied because the attribute's view ends when the reader moves. A cell without
      // a type is a number, and 15 characters hold the longest name compared below, inlineStr.
      char t[16] = "n";
      xml_->each_attr([&](std::string_view name, std::string_view value) {
        if (name == "r") {
          if (auto c = column_of(value)) col = *c;
        } else if (name == "t") {
          const std::size_t n = std::min(value.size(), sizeof t - 1);
          value.copy(t, n);
          t[n] = '\0';
        } else if (name == "s") {
          parse_count(value, &style);
        }
      });
      // row->size() is one past the last column filled, so columns must rise: after C the size is
      // 3, and a cell B, index 1, is refused.
      if (col >= kMaxColumns || col < row->size()) {
        error_ = "row " + std::to_string(row_) + " of the sheet has its cells out of order";
        return false;
      }
      const std::string_view type = t;
      std::string& v = value_;
      std::string& inline_text = inline_;
      v.clear();
      inline_text.clear();
      if (!xml_->empty_element()) {
        const int cd = xml_->depth();
        while (xml_->read() &&
               !(xml_->type() == XML_READER_TYPE_END_ELEMENT && xml_->depth() == cd)) {
          if (xml_->start("v")) {
            collect(*xml_, &v);
          } else if (xml_->start("is")) {
            collect(*xml_, &inline_text);
          } else if (xml_->type() == XML_READER_TYPE_ELEMENT) {
            xml_->skip();  // the formula, extensions
          }
        }
      }
      // Cells the file leaves out become empty ones: with A and then D, B and C are made here.
      row->resize(col + 1);
      Cell& cell = (*row)[col];
      // The value of a shared string is its position in strings_, so "3" takes the fourth. An
      // index outside the table leaves the cell empty.
      if (type == "s") {
        std::size_t i = 0;
        if (parse_count(v, &i) && i < strings_.size()) cell.text = strings_[i];
      } else if (type == "inlineStr") {
        cell.text = inline_text;
      } else if (type == "b") {
        cell.text = v == "1" ? "TRUE" : v.empty() ? "" : "FALSE";
      } else if (type == "str" || type == "e") {
        cell.text = v;
      } else if (type == "d") {
        // Keeps the date of an ISO date and time: "2024-03-05T00:00:00" becomes "2024-03-05".
        cell.text = v.substr(0, std::min<std::size_t>(v.size(), 10));
      } else if (!v.empty()) {
        const Style s = style < styles_.size() ? styles_[style] : Style::plain;
        double serial = 0;
        const auto r = std::from_chars(v.data(), v.data() + v.size(), serial);
        // Serial 1 is the first day of the 1900 calendar and 2958465 is 9999-12-31. A number
        // outside that range stays a number even in a date style.
        if (s != Style::plain && r.ec == std::errc() && serial >= 1 && serial < 2958466) {
          // A 1904 workbook counts from 1904-01-01, which is serial 1462 in the 1900 system: its 1
          // becomes 1463, 1904-01-02.
          cell.text = serial_date(date1904_ ? serial + 1462 : serial, s == Style::us_date);
        } else {
          cell.text = number_text(v);
          cell.number = true;
        }
      }
    }
    return true;
  }

  // How a number is shown: as a number, as month/day/year, or as year-month-day. serial_date
  // writes the last two.
  enum class Style : std::uint8_t { plain, us_date, date };
  SheetLimits limits_;
  // Members are destroyed in reverse order, so the parser goes before the Part it reads, and the
  // Part before its archive. Keep zip_, sheet_part_ and xml_ in this order.
  ZipPtr zip_;
  // These usual places hold unless the workbook's relationships name others.
  std::string strings_part_ = "xl/sharedStrings.xml";
  std::string styles_part_ = "xl/styles.xml";
  std::vector<std::string> strings_;
  std::vector<Style> styles_;
  bool date1904_ = false;
  std::unique_ptr<Part> sheet_part_;
  std::unique_ptr<Xml> xml_;
  std::string value_, inline_;  // of the cell being read, their capacity kept
  bool done_ = false;
};

// Reads OpenDocument, where one part, content.xml, holds the sheets one after another. start()
// passes over tables until it meets the wanted one, and next() goes on with the same parser from
// there.
class OdsReader : public SheetReader {
 public:
  bool start(const std::string& path, const std::string& wanted, const SheetLimits& limits,
             std::string* error) {
    zip_ = open_zip(path, error);
    if (!zip_) return false;
    part_ = std::make_unique<Part>(zip_.get(), "content.xml", limits.sheet);
    if (!part_->ok()) {
      *error = "the spreadsheet has no content.xml";
      return false;
    }
    xml_ = std::make_unique<Xml>(*part_);
    std::string names;
    while (xml_->read()) {
      if (!xml_->start("table")) continue;
      const std::string name = xml_->attr("name", kTableNs).value_or("");
      if (wanted.empty() || name == wanted) {
        sheet_ = name;
        // Lets next() know this table's own end node, so reading stops before the sheet that
        // follows.
        depth_ = xml_->depth();
        // A table written as an empty element is found but has no end node; done_ makes the first
        // next() return false at once.
        return !xml_->empty_element() || (done_ = true);
      }
      names += (names.empty() ? "\"" : ", \"") + name + "\"";
      xml_->skip();
    }
    if (std::string why = xml_->failure(); !why.empty()) {
      *error = why;
    } else {
      *error = wanted.empty()
                   ? "the spreadsheet has no sheet"
                   : "the spreadsheet has no sheet \"" + wanted + "\" (its sheets: " + names + ")";
    }
    return false;
  }

  bool next(SheetRow* row) override {
    // A row the file marks as repeated is parsed once and handed out again from last_: with a
    // count of 3 the first comes from the parser and two copies from here, each with its own row
    // number.
    if (repeat_ > 0) {
      --repeat_;
      ++row_;
      *row = last_;
      return true;
    }
    while (!done_) {
      if (!xml_->read()) {
        done_ = true;
        // A complete sheet is left at the table's end node below, so running out of nodes here is
        // an error even if the parser names none.
        std::string why = xml_->failure();
        error_ = why.empty() ? "content.xml ends inside the sheet" : why;
        break;
      }
      if (xml_->type() == XML_READER_TYPE_END_ELEMENT && xml_->depth() == depth_) {
        done_ = true;
        break;
      }
      if (!xml_->start("table-row")) continue;
      std::size_t repeated = 1;
      parse_count(xml_->attr("number-rows-repeated", kTableNs).value_or("1"), &repeated);
      repeated = std::max<std::size_t>(repeated, 1);
      row->clear();
      if (!read_row(row)) {
        done_ = true;
        break;
      }
      // Trimming comes before the tests below, so a row of blank cells that carry just a format
      // counts as empty.
      trim_row(row);
      if (row_ + repeated > kMaxRows) {
        // Spreadsheet programs write the empty rows to the sheet's end as one repeated row.
        if (row->empty()) {
          done_ = true;
          break;
        }
        error_ = "the sheet has more than " + std::to_string(kMaxRows) + " rows";
        done_ = true;
        break;
      }
      if (row->empty()) {
        // Blank rows are not handed out but keep their numbers: after row 5 and ten blank ones,
        // the next row is 16.
        row_ += repeated;
        continue;
      }
      ++row_;
      if (repeated > 1) {
        repeat_ = repeated - 1;
        last_ = *row;
      }
      return true;
    }
    return false;
  }

 private:
  bool read_row(SheetRow* row) {
    if (xml_->empty_element()) return true;
    const int d = xml_->depth();
    std::size_t gap = 0;  // empty cells not yet put in the row
    while (xml_->read()) {
      if (xml_->type() == XML_READER_TYPE_END_ELEMENT && xml_->depth() == d) return true;
      // Cells covered by a merged neighbour are counted too, or the columns after them would shift
      // to the left.
      if (!xml_->start("table-cell") && !xml_->start("covered-table-cell")) continue;
      std::size_t repeated = 1;
      parse_count(xml_->attr("number-columns-repeated", kTableNs).value_or("1"), &repeated);
      repeated = std::max<std::size_t>(repeated, 1);
      Cell cell;
      const std::string type = xml_->attr("value-type", kOfficeNs).value_or("");
      if (type == "float" || type == "percentage" || type == "currency") {
        // Takes the stored value rather than the text shown, which may carry separators or a
        // currency sign. When it is missing, the text shown fills in below.
        cell.text = number_text(xml_->attr("value", kOfficeNs).value_or(""));
        cell.number = true;
      } else if (type == "boolean") {
        cell.text =
            xml_->attr("boolean-value", kOfficeNs).value_or("") == "true" ? "TRUE" : "FALSE";
      }
      std::string shown;
      // Called even when the text is not needed, since it also moves the reader to the end of the
      // cell.
      collect(*xml_, &shown);
      if (cell.text.empty()) cell.text = std::move(shown);
      if (cell.text.empty()) {
        // Blank cells are merely counted until one with a value follows. A long blank run at the
        // end of a row thus takes no memory and is not held against the column limit.
        gap += repeated;
        continue;
      }
      if (row->size() + gap + repeated > kMaxColumns) {
        // next() raises row_ after the row has been read, hence the plus one, unlike in
        // XlsxReader.
        error_ = "row " + std::to_string(row_ + 1) + " of the sheet has more than " +
                 std::to_string(kMaxColumns) + " columns";
        return false;
      }
      row->resize(row->size() + gap);
      gap = 0;
      for (std::size_t i = 0; i < repeated; ++i) row->push_back(cell);
    }
    return true;
  }

  ZipPtr zip_;
  std::unique_ptr<Part> part_;
  std::unique_ptr<Xml> xml_;
  int depth_ = 0;
  bool done_ = false;
  std::size_t repeat_ = 0;
  SheetRow last_;
};

// Days since 1970-01-01 as a civil date.
void civil(long long z, long long* y, unsigned* m, unsigned* d) {
  // Moves day 0 to 0000-03-01, so that a leap day is the last day of its year. For 1970-01-01, z
  // becomes 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that year, which is
  // month 10 counted from March, so January 1, and the year is 369 + 1600 + 1.
  z += 719468;
  // Eras are 400 years of 146097 days. Division truncates toward zero, so negative days are
  // shifted first to round down, which keeps doe from going below 0.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March on, five months in a row take 153 days, which lets one formula give the month
  // without a table.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<long long>(yoe) + era * 400 + (*m <= 2);
}

}  // namespace

// The first bytes settle most of it: without the ZIP signature the file is text and is not opened
// here. A ZIP that cannot be opened, or holds neither workbook part, is other_zip.
FileKind file_kind(const std::string& path, std::string_view head) {
  if (!head.starts_with(std::string_view("PK\x03\x04", 4))) return FileKind::text;
  ZipPtr z = open_zip(path, nullptr);
  if (!z) return FileKind::other_zip;
  if (has_entry(z.get(), "xl/workbook.xml")) return FileKind::xlsx;
  if (has_entry(z.get(), "content.xml")) return FileKind::ods;
  return FileKind::other_zip;
}

// Hands out a reader only after start() has found the sheet. On nullptr *error says why, also for
// a kind that is no workbook.
std::unique_ptr<SheetReader> SheetReader::open(const std::string& path, FileKind kind,
                                               const std::string& sheet, std::string* error,
                                               const SheetLimits& limits) {
  if (kind == FileKind::xlsx) {
    auto r = std::make_unique<XlsxReader>();
    if (!r->start(path, sheet, limits, error)) return nullptr;
    return r;
  }
  if (kind == FileKind::ods) {
    auto r = std::make_unique<OdsReader>();
    if (!r->start(path, sheet, limits, error)) return nullptr;
    return r;
  }
  *error = path + ": not a workbook";
  return nullptr;
}

std::string number_text(std::string_view value) {
  double v = 0;
  const auto r = std::from_chars(value.data(), value.data() + value.size(), v);
  // Text that does not begin with a number, a number out of range such as 1e999, and infinities
  // are given back unchanged.
  if (r.ec != std::errc() || !std::isfinite(v)) return std::string(value);
  char buffer[64];
  std::to_chars_result out{};
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    out = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 0);
  } else {
    // Fifteen digits drop the noise of binary fractions: 0.30000000000000004 becomes 0.3. Either
    // form is far shorter than the buffer.
    out = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 15);
  }
  std::string s(buffer, out.ptr);
  // A negative zero would otherwise show its sign.
  return s == "-0" ? "0" : s;
}

std::string serial_date(double serial, bool us) {
  // Rounding down drops the time of day. 45000.75 becomes 45000, and less 25569 that is day 19431
  // after 1970-01-01: "3/15/2023" or "2023-03-15".
  auto days = static_cast<long long>(std::floor(serial));
  // Serial 60 is the 29 February 1900 that never was; the days before it are one day off.
  if (days < 60) ++days;
  long long y = 0;
  unsigned m = 0, d = 0;
  civil(days - 25569, &y, &m, &d);  // 25569: 1970-01-01
  char buffer[32];
  if (us) {
    std::snprintf(buffer, sizeof buffer, "%u/%u/%lld", m, d, y);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", y, m, d);
  }
  return buffer;
}

}  // namespace pm::tools
