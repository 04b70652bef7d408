/*
 * Turns the rows of a table into records, in two stages. header matches each column to a field and
 * must come first, since record finds the target of a cell by its position in columns_. record
 * converts the cells one by one and goes on after a bad one, so that one pass reports all it can
 * about a row; what it refuses gathers in refusal_ and is counted in tally_. Repairs and cut
 * values are warnings, or problems under --strict.
 */
#include "tools/rows.h"

#include <algorithm>
#include <cstdio>

#include "base/fixed.h"
#include "platform/cp437.h"
#include "tools/repairs.h"
#include "tools/toolkit.h"
#include "tools/values.h"

namespace pm::tools {
namespace {

using data::Field;

// "A", "B", ... "Z", "AA": a column as spreadsheets name it (0-based index).
std::string column_letters(std::size_t index) {
  std::string out;
  // Counts in base 26 without a zero: index 25 gives Z; index 26 starts with n = 27, gives A, goes
  // on with n = 1 and gives A again, so "AA".
  for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26)
    out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  return out;
}

// "E, C, M or P".
std::string letters_of(std::string_view choices) {
  std::string out;
  for (std::size_t i = 0; i < choices.size(); ++i)
    out.append(i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ").push_back(choices[i]);
  return out;
}

std::string field_list() {
  std::string s;
  for (const data::FieldInfo& f : data::FIELDS) s += std::string(f.name) + " ";
  return s + "COMMENTS";
}

}  // namespace

bool RowReader::header(const csv::Row& row) {
  // Lets place() name the cell. Done clears it on every return, or place() would later compare
  // against a row that may be gone.
  row_ = &row;
  number_ = 1;
  struct Done {
    const csv::Row** row;
    ~Done() { *row = nullptr; }
  } done{&row_};
  std::vector<std::pair<std::string, Target>> mapped;  // name_key -> target
  for (const auto& [from, to] : options_.map) {
    std::optional<Target> target;
    if (to == "-") {
      target = Target::ignored();
    } else {
      target = lookup(to);
    }
    if (!target) {
      // A bad mapping is counted and the loop goes on, so that all of them are named in one run.
      problem("--map: " + echo(to) + " is not a field (" + field_list() + ")");
      continue;
    }
    mapped.emplace_back(name_key(from), *target);
  }
  std::vector<const csv::Field*> unknown;
  for (const csv::Field& f : row) {
    Column c{Target::ignored(), &f};
    const std::string key = name_key(f.value);
    // --map is asked first, so it overrides what a known name would mean; "-" drops even a known
    // column.
    auto m =
        std::find_if(mapped.begin(), mapped.end(), [&](const auto& e) { return e.first == key; });
    if (m != mapped.end()) {
      c.target = m->second;
    } else if (is_blank(f.value)) {
      c.unnamed = true;  // its cells must be empty
    } else if (key == name_key(kRejectsColumn)) {
      // The reasons of a rejects file, imported again after fixing.
    } else if (auto t = lookup(f.value)) {
      c.target = *t;
    } else if (options_.skip_unknown) {
      tally_.ignored.push_back((f.value));
    } else {
      unknown.push_back(&f);
    }
    if (c.target != Target::ignored()) {
      // Two columns for one field are a problem, as the later would overwrite the earlier. Ignored
      // columns may repeat.
      for (const Column& other : columns_) {
        if (other.target == c.target) {
          problem(f, "column " + echo(f.value) + " gives " + std::string(c.target.name()) +
                         " like column " + echo(other.header->value) + " (given twice)");
        }
      }
      // The column is added further down, so the size now is the index it will have.
      if (c.target == Field::PRODUCT) product_ = columns_.size();
      if (c.target == Field::VENDOR) vendor_ = columns_.size();
    }
    columns_.push_back(c);
  }
  for (const csv::Field* f : unknown) {
    problem(*f, "unknown column " + echo(f->value));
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
      // Only a warning: a mapping that meets no column changes nothing in the import.
      say("warning: --map names " + echo(from) + ", which is no column of the file");
    }
  }
  return tally_.problems == 0;
}

// The caller sets *fatal to false beforehand; it is only ever set to true here. A false return
// with *fatal still false means an empty or refused row, and reading can go on.
bool RowReader::record(const csv::Row& row, std::size_t number, data::RECORD* rec, data::Memo* memo,
                       bool* fatal) {
  refusal_.clear();
  // A row of blank cells is counted and passed over, not refused. A row without cells ends here
  // too, so row.front() below has a cell to give.
  if (std::all_of(row.begin(), row.end(), [](const csv::Field& f) { return is_blank(f.value); })) {
    ++tally_.empty;
    return false;
  }
  row_ = &row;
  number_ = number;
  // From here on a problem with a cell refuses this row instead of counting against the file.
  in_record_ = true;
  struct Done {
    RowReader* r;
    ~Done() {
      r->row_ = nullptr;
      r->in_record_ = false;
    }
  } done{this};
  // The row's vendor, or its product, names it in every message.
  label_.clear();
  for (const std::optional<std::size_t>& col : {vendor_, product_}) {
    if (label_.empty() && col && *col < row.size() && !is_blank(row[*col].value))
      label_ = echo(
          std::string(rtrim(row[*col].value)).erase(0, row[*col].value.find_first_not_of(' ')));
  }
  row_repaired_ = row_cut_ = false;
  extensions_.clear();
  // Cells are matched to columns by position, so one too many or too few would put values into the
  // wrong fields.
  if (row.size() != columns_.size()) {
    problem(row.front(), plural(row.size(), "field", "fields") + " where the header has " +
                             std::to_string(columns_.size()));
    return false;
  }
  data::clear(*rec);
  memo->fill(' ');
  memo_used_ = 0;
  // Goes on after a refused cell, so that the other cells are checked too; only a fatal error ends
  // the loop.
  for (std::size_t i = 0; i < row.size() && !*fatal; ++i) {
    const Column& c = columns_[i];
    if (c.unnamed) {
      if (!is_blank(row[i].value)) {
        problem(row[i], "a value in a column without a name in the header");
      }
    } else if (c.target == Target::notes()) {
      comments(row[i], memo, fatal);
    } else if (c.target.is_field()) {
      field(row[i], c.target.field(), rec, fatal);
    }
  }
  if (*fatal || !refusal_.empty()) return false;
  // Waits until all cells are read, because the EXTENSIO column may stand after the telephone
  // number.
  place_extensions(rec);
  if (is_blank(data::field_text(*rec, Field::PRODUCT))) {
    // Without a PRODUCT column the message points at the first cell of the row.
    problem(product_ ? row[*product_] : row.front(),
            "PRODUCT is blank; like the entry form, import stores no record without one");
    return false;
  }
  // The flags add 0 or 1, so a row counts once however many repairs it had. Refused rows have
  // returned by now and are not counted.
  tally_.repaired_rows += row_repaired_;
  tally_.cut_rows += row_cut_;
  return true;
}

void RowReader::place_extensions(data::RECORD* rec) {
  for (const Extension& e : extensions_) {
    // Read afresh for each extension: the first fills an empty EXTENSIO, and a second number with
    // a different one finds it taken and gets the warning.
    const std::string_view held = rtrim(data::field_text(*rec, Field::EXTENSIO));
    const std::string name(data::info(e.phone).name);
    if (held.empty()) {
      assign(data::field(*rec, Field::EXTENSIO), e.digits);
      warn(*e.from, name + ": " + e.read_as + " with " + e.digits + " in EXTENSIO");
    } else if (held == e.digits) {
      warn(*e.from, name + ": " + e.read_as + ", its extension in EXTENSIO already");
    } else {
      warn(*e.from, name + ": " + e.read_as + "; its extension " + e.digits +
                        " is not kept: EXTENSIO holds " + std::string(held));
    }
  }
}

bool RowReader::problem(csv::Position at, const std::string& message) {
  return problem(where(file_, at) + ": " + message);
}

// For trouble with the file or the options. Like the other overloads it returns false, so that a
// caller can report and fail in one statement.
bool RowReader::problem(const std::string& message) {
  ++tally_.problems;
  say(message);
  return false;
}

// Outside a record, as in the header, this counts against the file; inside one it adds a reason to
// refusal_.
bool RowReader::problem(const csv::Field& f, const std::string& message) {
  if (!in_record_) return problem(place(f) + ": " + message);
  ++tally_.row_problems;
  refusal_.push_back(message);
  say(place(f) + ": " + message);
  return false;
}

std::string RowReader::place(const csv::Field& f) const {
  // A field outside the current row, or no current row, is named by its place in the file instead.
  if (row_ == nullptr || row_->empty() || &f < row_->data() || &f >= row_->data() + row_->size())
    return where(file_, f.start);
  const auto cell = static_cast<std::size_t>(&f - row_->data());
  const std::string n = std::to_string(number_);
  // The third cell of row 5 reads "row 5", then the label if there is one, then "cell C5", as a
  // spreadsheet would show it.
  return file_ + ": row " + n + (label_.empty() ? "" : " (" + label_ + ")") + ", cell " +
         column_letters(cell) + n;
}

void RowReader::warn(const csv::Field& f, const std::string& message) {
  say("warning: " + place(f) + ": " + message);
}

// On false the repair was refused and reported; the caller must then leave the field alone.
bool RowReader::repair(const csv::Field& f, std::string_view field, const std::string& what) {
  if (options_.strict) {
    return problem(f, std::string(field) + ": " + what + ", a repair --strict refuses");
  }
  row_repaired_ = true;
  warn(f, std::string(field) + ": " + what);
  return true;
}

// `offset` is where `text` begins within the cell, so that a bad byte in a later comment line is
// still located correctly.
bool RowReader::decode(const csv::Field& f, std::string_view label, std::string_view text,
                       std::size_t offset, std::string* out, bool* fatal) {
  // Printable ASCII is the same in both: the common case needs no conversion.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    out->assign(text);
    return true;
  }
  missing_.clear();
  const recode::ToCp437::Outcome r = to_cp437_.convert(text, out, &missing_);
  if (!r.ok) {
    if (r.invalid_utf8) {
      // The file is in another encoding: no row of it can be read, and none is refused.
      *fatal = true;
      std::string m = "invalid UTF-8";
      if (options_.encoding.empty()) {
        m += "; if the file was saved in another encoding, name it, for example "
             "--encoding windows-1252";
      }
      // Goes to the overload that takes a position, so it counts as a problem of the file and not
      // of the row.
      return problem(where(file_, csv::locate(f, offset + r.bad)) + ": " + m);
    }
    char32_t cp = 0;
    cp437::decode_utf8(text, r.bad, &cp);
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
    return problem(f, std::string(label) + ": control character " + hex + " is not allowed here");
  }
  // Kept across calls, because the comments cell is decoded line by line but counts once.
  cell_transliterated_ = cell_transliterated_ || r.transliterated;
  if (!missing_.empty()) {
    if (options_.replace) {
      cell_replaced_ = true;
    } else {
      // One message for each missing character, so that all can be mended together.
      for (const recode::ToCp437::Missing& m : missing_) {
        problem(f, std::string(label) + ": " + recode::describe(m.cp) +
                       " has no code page 437 form (--replace puts \"?\" there)");
      }
      return false;
    }
  }
  return true;
}

// Reports what will not fit and leaves *text unchanged. Trailing blanks do not count towards the
// length.
void RowReader::cut(const csv::Field& f, const data::FieldInfo& info, std::string* text) {
  const std::string_view kept = rtrim(*text);
  if (kept.size() <= info.width) return;
  const std::string message = std::string(info.name) + ": longer than its " +
                              std::to_string(info.width) + " characters; \"" +
                              cp437::to_utf8(kept.substr(info.width)) + "\" ";
  if (options_.strict) {
    problem(f, message + "does not fit");
  } else {
    ++tally_.cut;
    row_cut_ = true;
    warn(f, message + "cut off");
  }
}

// Adds each flag as 0 or 1 and clears both, so a cell with several changed characters counts once
// and the next cell starts afresh.
void RowReader::counted() {
  tally_.transliterated += cell_transliterated_;
  tally_.replaced += cell_replaced_;
  cell_transliterated_ = cell_replaced_ = false;
}

// Takes one of three ways: fields with a picture, fields with a choice of letters, and free text.
// A cell that is refused returns before the assignment at the end, so nothing is stored for it.
void RowReader::field(const csv::Field& f, Field which, data::RECORD* rec, bool* fatal) {
  const data::FieldInfo& info = data::info(which);
  std::string text;
  const bool decoded = decode(f, info.name, f.value, 0, &text, fatal);
  // Comes before the test of `decoded`, or the flags of a failed cell would pass to the next one.
  counted();
  if (!decoded) return;
  if (!info.picture.empty()) {
    // What spreadsheets do to numbers, undone: a ZIP code that lost its leading zeros as a
    // number, an extension typed after a telephone number.
    if (which == Field::ZIP) {
      if (auto padded = padded_zip(text)) {
        // Nine digits are shown with their hyphen, "012345678" as "01234-5678"; the bare digits
        // are what goes on to picture_form.
        const std::string shown =
            padded->size() == 5 ? *padded : padded->substr(0, 5) + "-" + padded->substr(5);
        if (!repair(f, info.name,
                    std::string(rtrim(text)) + " read as " + shown +
                        ", the leading zeros a number loses put back"))
          return;
        text = *padded;
      }
    } else if (auto ext = split_extension(text, data::info(Field::EXTENSIO).width)) {
      // Named once the row's EXTENSIO is known (place_extensions).
      if (options_.strict) {
        problem(f, std::string(info.name) + ": " + echo(text) + " holds an extension, a repair " +
                       "--strict refuses");
        return;
      }
      // Set directly instead of through repair(), as the warning has to wait for place_extensions.
      // If picture_form then refuses the number, the row is refused and the extension is dropped
      // with it.
      row_repaired_ = true;
      extensions_.push_back({&f, which, ext->digits, echo(text) + " read as " + ext->phone});
      text = ext->phone;
    }
    std::string why;
    auto stored = picture_form(which, text, &why);
    if (!stored) {
      problem(f, std::string(info.name) + ": " + why);
      return;
    }
    text = *stored;
  } else if (!info.choices.empty()) {
    std::string_view given = rtrim(text);
    // For a blank cell find_first_not_of gives npos; min holds it to the length, beyond which
    // remove_prefix is undefined.
    given.remove_prefix(std::min(given.find_first_not_of(' '), given.size()));
    const std::string_view letters = info.choices;
    if (letters == "YN") {
      // TRUE and FALSE, 1 and 0 as spreadsheets write yes and no.
      if (auto yn = yes_no(text)) {
        // "Yes" and "Y" are no repair and pass without a warning, even under --strict; "TRUE" or
        // "1" is one.
        if (yn->repaired &&
            !repair(f, info.name, std::string(given) + " read as " + std::string(1, yn->letter)))
          return;
        text.assign(1, yn->letter);
      }
    } else if (given.size() > 1) {
      // More than one letter: a time zone by name or abbreviation.
      if (auto zone = time_zone(text, letters)) {
        // The zone was recognized but has no letter here, so the message can name it; a word
        // time_zone does not know goes on to the check below.
        if (zone->letter == 0) {
          problem(f, std::string(info.name) + ": " + echo(f.value) + " is " +
                         std::string(zone->name) + " time, which the field cannot hold: it takes " +
                         letters_of(letters));
          return;
        }
        if (!repair(f, info.name, echo(f.value) + " read as " + std::string(1, zone->letter)))
          return;
        text.assign(1, zone->letter);
      }
    }
    // One letter offered as a choice; a longer word keeps its first letter ("Yes").
    data::store_text(which, text);
    if (!data::is_choice(which, text)) {
      problem(f, std::string(info.name) + ": " + echo(f.value) + " is not one of " +
                     letters_of(letters));
      return;
    }
  } else {
    // As the form stores a typed value: leading blanks removed, and every field but the
    // one-line comment in upper case.
    data::store_text(which, text);
    // Comes before cut(), so that a state name replaced by its code is not reported as too long.
    if (which == Field::STATE) {
      if (auto code = state_code(text)) text = *code;
    }
    cut(f, info, &text);
  }
  assign(data::field(*rec, which), text);
}

// Lays the cell out in memo rows of MEMO_COLS characters. Each line of the text starts a new row,
// and a longer line runs on into the next without regard to words.
void RowReader::comments(const csv::Field& f, data::Memo* memo, bool* fatal) {
  std::size_t row = 0;
  std::size_t start = 0;
  const std::string& v = f.value;
  std::string line;
  // `<=` lets an empty cell, and the empty piece after a final newline, go through once; the last
  // step sets start to size + 1, which ends the loop.
  while (start <= v.size()) {
    std::size_t end = v.find('\n', start);
    if (end == std::string::npos) end = v.size();
    std::size_t stop = end;
    // Lines ended by CR LF lose the CR, which would otherwise reach decode as a control character.
    if (stop > start && v[stop - 1] == '\r') --stop;
    const bool decoded =
        decode(f, "COMMENTS", std::string_view(v).substr(start, stop - start), start, &line, fatal);
    if (!decoded) {
      counted();
      return;
    }
    std::size_t used = 0;
    // do-while, so that an empty line still takes a row and the gaps between paragraphs stay. A
    // line one character longer than MEMO_COLS takes two rows.
    do {
      const std::string_view piece =
          std::string_view(line).substr(used, std::min(data::MEMO_COLS, line.size() - used));
      if (!is_blank(piece)) {
        // Tested only for pieces with text, so blank lines past the last row are no error.
        if (row >= data::MEMO_LINES) {
          problem(f, "COMMENTS: more than " + std::to_string(data::MEMO_LINES) + " lines of " +
                         std::to_string(data::MEMO_COLS) + " characters");
          return;
        }
        std::copy(piece.begin(), piece.end(), memo->begin() + row * data::MEMO_COLS);
        // Ends just after the last piece with text, so blank rows that follow are not counted as
        // used.
        memo_used_ = row * data::MEMO_COLS + piece.size();
      }
      ++row;
      used += piece.size();
    } while (used < line.size());
    start = end + 1;
  }
  counted();
}

}  // namespace pm::tools
