#include "tools/import.h"

#include <any>
#include <cstdint>
#include <ios>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/mok.h"
#include "platform/output_file.h"
#include "tools/command.h"
#include "tools/csv.h"
#include "tools/duplicates.h"
#include "tools/export.h"
#include "tools/repairs.h"
#include "tools/rows.h"
#include "tools/sheet_reader.h"
#include "tools/source.h"
#include "tools/toolkit.h"

namespace pm::tools {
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
    } else if (a == "--raw-values") {
      o.raw_values = true;
    } else if (words.value_of(a, "--rejects", &v)) {
      if (v.empty() || v == "-") {
        *error = "--rejects needs the file to write the refused rows to";
        return std::nullopt;
      }
      o.rejects = v;
    } else if (words.value_of(a, "--sheet", &v)) {
      if (v.empty()) {
        *error = "--sheet needs the name of a sheet of the workbook";
        return std::nullopt;
      }
      o.sheet = v;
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
    *error = "import takes one CSV file (- for standard input) or workbook";
    return std::nullopt;
  }
  o.path = words.operands()[0];
  return o;
}

namespace {

// The refused rows of an import, as they were read, each with why in a last column: a CSV
// file (UTF-8 with a byte-order mark, for spreadsheet programs) to fix and import.
class Rejects {
 public:
  bool open(const std::string& path, const std::vector<std::string>& keep_off, std::string* error) {
    if (!out_.open(path, keep_off)) {
      *error = out_.error();
      return false;
    }
    path_ = path;
    return true;
  }
  bool is_open() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Throws nothing; a failed write shows at commit().
  void add(const std::vector<std::string>& header, const csv::Row& row,
           const std::vector<std::string>& why) {
    if (count_++ == 0) {
      buffer_ << "\xEF\xBB\xBF";
      std::vector<std::string> names = header;
      names.emplace_back(kRejectsColumn);
      csv::write_row(buffer_, csv_guarded(std::move(names)));
    }
    std::vector<std::string> values;
    for (const csv::Field& f : row) values.push_back(f.value);
    values.resize(std::max(values.size(), header.size()));
    std::string reasons;
    for (const std::string& w : why) (reasons += reasons.empty() ? "" : "; ") += w;
    values.push_back(reasons);
    csv::write_row(buffer_, csv_guarded(std::move(values)));
    if (buffer_.tellp() > (1 << 20)) flush();
  }
  std::size_t count() const { return count_; }

  bool commit() {
    flush();
    return out_.commit();
  }
  const std::string& error() const { return out_.error(); }

 private:
  void flush() {
    out_.write(buffer_.str());
    buffer_.str({});
  }
  platform::OutputFile out_;
  std::string path_;
  std::ostringstream buffer_;
  std::size_t count_ = 0;
};

// One import's transaction: every good record of the source added to the file in one batch,
// or none of them.
class Load {
 public:
  Load(const ImportOptions& o, Source& source, data::Mok& mok, std::string data_file)
      : options_(o),
        source_(source),
        mok_(mok),
        data_file_(std::move(data_file)),
        rows_(o, source.name(), &tally_) {
    if (source.kind() == FileKind::text) {
      reader_.emplace(source.stream(), source.separator());
      if (source.cr_lines()) reader_->set_cr_lines();
    }
  }

  // Returns the exit status. REQUIRES: mok open.
  int run() {
    before_ = mok_.RECORDS();
    if (!reader_) {
      std::string error;
      sheet_ = SheetReader::open(source_.workbook_path(), source_.kind(), options_.sheet, &error);
      if (!sheet_) return nothing(error.starts_with(name()) ? error : name() + ": " + error);
    }
    if (!options_.rejects.empty()) {
      std::string error;
      if (!rejects_.open(options_.rejects, {data::kRecordFile, options_.path}, &error))
        return nothing(error);
    }
    try {
      if (before_ > 0) seen_.load(mok_);
    } catch (const data::FatalError& e) {
      return nothing(data_file_ + ": " + e.what());
    }
    if (!mok_.begin_batch()) {
      say(data_file_ + ": " + std::string(mok_.ERROR()));
      return 1;
    }
    csv::Row row;
    if (!next(&row)) {
      if (const std::optional<int> failed = read_failure()) return *failed;
      return nothing(name() + ": no header row");
    }
    for (const csv::Field& f : row) header_.push_back(f.value);
    if (!rows_.header(row)) return nothing("");
    if (const std::optional<int> failed = add_rows()) return *failed;
    if (const std::optional<int> failed = read_failure()) return *failed;
    if (tally_.problems > 0) return nothing("");
    if (refused_ > 0 && !rejects_.is_open()) {
      return nothing("", std::to_string(good_) + (good_ == 1 ? " row is" : " rows are") +
                             " good and " + std::to_string(refused_) + " refused: --rejects " +
                             "FILE imports the good ones and writes the refused ones to FILE, " +
                             "with why, to be fixed and imported in turn");
    }
    if (!commit()) return 1;
    report();
    return finish_rejects();
  }

 private:
  const std::string& name() const { return source_.name(); }

  // Ends the batch undone, saying why.
  int nothing(const std::string& message, const std::string& more = "") {
    mok_.end_batch(false);
    if (!message.empty()) say(message);
    const std::size_t problems = tally_.problems + tally_.row_problems;
    if (problems > 1) say(plural(problems, "problem", "problems") + " found");
    if (!more.empty()) say(more);
    say("nothing imported");
    return 1;
  }

  // The next row, with its number in the sheet. A CSV value written with the ' that guards a
  // formula (as export writes one) loses it again, unless --raw-values.
  bool next(csv::Row* row) {
    if (reader_) {
      if (!reader_->next(row)) return false;
      number_ = reader_->row();
      // A row cut off by a byte the encoding does not have is no row (read_failure says why).
      if (source_.failure()) return false;
      if (!options_.raw_values) {
        for (csv::Field& f : *row) {
          if (f.value.starts_with('\'') && unguard_formula(f.value).size() < f.value.size())
            f.value.erase(0, 1);
        }
      }
      return true;
    }
    if (!sheet_->next(&cells_)) return false;
    number_ = sheet_->row();
    // Trailing empty cells are not in the sheet's row: as wide as the header again.
    row->resize(std::max(cells_.size(), header_.size()));
    for (std::size_t i = 0; i < row->size(); ++i) {
      csv::Field& f = (*row)[i];
      f.value = i < cells_.size() ? std::move(cells_[i].text) : std::string();
      f.start = {number_, i + 1};
      f.quoted = false;
    }
    return true;
  }

  // The exit status when the input could not be read to its end.
  std::optional<int> read_failure() {
    if (reader_ && reader_->error()) {
      rows_.problem(reader_->error()->at, reader_->error()->message);
      return nothing("");
    }
    if (sheet_ && sheet_->error()) return nothing(name() + ": " + *sheet_->error());
    if (auto why = source_.failure())
      return nothing(*why + " (line " + std::to_string(reader_->line()) + ")");
    return std::nullopt;
  }

  // Reads the rows after the header, adding each good record while the import can still
  // succeed (and only checking the rest after that). The exit status when the import ends on
  // the way.
  std::optional<int> add_rows() {
    csv::Row row;
    bool fatal = false;
    try {
      while (next(&row)) {
        if (!rows_.record(row, number_, &mok_.rec, &mok_.COMMENTS, &fatal)) {
          if (fatal) return nothing("");
          if (!rows_.refusal().empty()) {
            ++refused_;
            if (rejects_.is_open()) rejects_.add(header_, row, rows_.refusal());
          }
          continue;
        }
        ++good_;
        // Nothing will be stored; the rest is only checked.
        if (tally_.problems > 0 || (refused_ > 0 && !rejects_.is_open())) continue;
        const bool duplicate = seen_.contains(mok_, rows_.memo_used());
        if (duplicate) {
          ++tally_.duplicates;
          if (options_.skip_duplicates) continue;
        }
        mok_.ADD();
        if (mok_.ERRORCODE() != 0) {
          return nothing(name() + ": row " + std::to_string(number_) +
                         ": cannot add the record: " + std::string(mok_.ERROR()));
        }
        // An equal record is in the table already: one entry per distinct record keeps a file
        // of many equal rows from lengthening one probe run.
        if (!duplicate) seen_.add(mok_.rec, mok_.COMMENTS, rows_.memo_used(), mok_.POINTER());
        if (++count_ % 50000 == 0) say("import: " + std::to_string(count_) + " records read");
      }
    } catch (const data::FatalError& e) {
      return nothing(data_file_ + ": " + e.what());
    } catch (const std::ios_base::failure& e) {
      // The file buffer throws when a read fails: a disk error under the import.
      return nothing(name() + ": row " + std::to_string(number_ + 1) +
                     ": cannot read on: " + e.code().message());
    }
    return std::nullopt;
  }

  bool commit() {
    seen_.clear();  // not needed again; the indexes are made next
    if (mok_.end_batch(true)) return true;
    say(data_file_ + ": cannot write: " + std::string(mok_.ERROR()));
    if (mok_.outcome_unknown()) {
      // The connection went while the records were being committed: they may be there.
      say(std::string(mok_.detail()));
      say("the records may or may not have been imported: look at " + data_file_ +
          " before importing again");
    } else {
      say("nothing imported");
    }
    return false;
  }

  // The rejects file, once the good rows are in: the exit status.
  int finish_rejects() {
    if (!rejects_.is_open()) return 0;
    if (rejects_.count() == 0) {
      say("no row refused: " + rejects_.path() + " not written");
      return 0;
    }
    if (!rejects_.commit()) {
      say(rejects_.error());
      say("the refused rows could not be written to " + rejects_.path() +
          "; the messages above name them");
      return 1;
    }
    return 0;
  }

  // What the import did, and what it met besides the records.
  void report() const {
    std::string rows;
    auto count = [&](std::size_t n, const std::string& what) {
      if (n) rows += (rows.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    count(tally_.repaired_rows, "repaired");
    count(tally_.cut_rows, "cut");
    count(refused_,
          std::string(refused_ == 1 ? "row" : "rows") + " refused, written to " + rejects_.path());
    say("imported " + plural(count_, "record", "records") + " from " + name() +
        (rows.empty() ? "" : " (" + rows + ")") + "; " + data_file_ + " holds " +
        plural(mok_.RECORDS(), "record", "records") + " (" + std::to_string(before_) + " before)");
    if (tally_.transliterated) {
      say(plural(tally_.transliterated, "cell", "cells") +
          " written with the nearest code page 437 characters (\u201C\u201D as \", \u2013 as -, "
          "\u20AC as EUR ...)");
    }
    if (tally_.replaced) {
      say(plural(tally_.replaced, "cell", "cells") +
          " with characters code page 437 cannot show, each written as \"?\"");
    }
    if (tally_.cut) {
      say(plural(tally_.cut, "value", "values") + (tally_.cut == 1
                                                       ? " cut to the width of its field"
                                                       : " cut to the width of their fields"));
    }
    if (tally_.empty) say(plural(tally_.empty, "empty row", "empty rows") + " skipped");
    if (tally_.duplicates) {
      say(plural(tally_.duplicates, "record", "records") + " equal to one already in " +
          data_file_ +
          (options_.skip_duplicates ? ", left out"
                                    : ", imported again (--skip-duplicates leaves them out)"));
    }
    if (!tally_.ignored.empty()) {
      std::string list;
      for (const std::string& c : tally_.ignored) list += (list.empty() ? "\"" : ", \"") + c + "\"";
      say("columns ignored: " + list);
    }
  }

  const ImportOptions& options_;
  Source& source_;
  data::Mok& mok_;
  const std::string data_file_;
  std::optional<csv::Reader> reader_;
  std::unique_ptr<SheetReader> sheet_;
  SheetRow cells_;
  std::vector<std::string> header_;
  std::size_t number_ = 0;
  Tally tally_;
  RowReader rows_;
  Rejects rejects_;
  Duplicates seen_;
  std::uint32_t before_ = 0;
  std::size_t count_ = 0;
  std::size_t good_ = 0;
  std::size_t refused_ = 0;
};

}  // namespace

int import_records(const ImportOptions& options, const data::Location& records) {
  Source source;
  std::string error;
  if (!source.open(options, &error)) {
    say(error);
    say("nothing imported");
    return 1;
  }
  data::Mok mok(records);
  if (!open_rebuilt(mok, records)) return 1;
  return Load(options, source, mok, records.name()).run();
}

extern const Command kImportCommand = {
    .name = "import",
    .usage =
        [] {
          return std::vector<Usage>{{"import [OPTIONS] FILE.csv|FILE.xlsx|FILE.ods",
                                     "add the records of a CSV file (- for standard\n"
                                     "input) or a workbook to MOK.DAT"}};
        },
    .after_error = AfterUsageError::kHelp,
    .parse = [](const Options& o, std::string* error) { return held(parse_import(o.args, error)); },
    .run =
        [](const std::any& parsed, const Invocation& at) {
          return import_records(std::any_cast<const ImportOptions&>(parsed), at.records);
        },
};

}  // namespace pm::tools
