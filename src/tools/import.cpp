#include "tools/import.h"

#include <any>
#include <cstdint>
#include <ios>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/mok.h"
#include "tools/command.h"
#include "tools/csv.h"
#include "tools/duplicates.h"
#include "tools/rows.h"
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

namespace {

// One import's transaction: every record of the source added to the file in one batch, or
// none of them.
class Load {
 public:
  Load(const ImportOptions& o, Source& source, data::Mok& mok, std::string data_file)
      : options_(o),
        source_(source),
        mok_(mok),
        data_file_(std::move(data_file)),
        reader_(source.stream(), source.separator()),
        rows_(o, source.name(), &tally_) {}

  // Returns the exit status. REQUIRES: mok open.
  int run() {
    before_ = mok_.RECORDS();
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
    if (!reader_.next(&row)) {
      if (reader_.error())
        return nothing(where(name(), reader_.error()->at) + ": " + reader_.error()->message);
      return nothing(name() + ": no header row");
    }
    if (!rows_.header(row)) return nothing("");
    if (const std::optional<int> failed = add_rows()) return *failed;
    if (reader_.error()) {
      rows_.problem(reader_.error()->at, reader_.error()->message);
      return nothing("");
    }
    if (tally_.problems > 0) return nothing("");
    if (!commit()) return 1;
    report();
    return 0;
  }

 private:
  const std::string& name() const { return source_.name(); }

  // Ends the batch undone, saying why.
  int nothing(const std::string& message) {
    mok_.end_batch(false);
    if (!message.empty()) say(message);
    if (tally_.problems > 1) say(plural(tally_.problems, "problem", "problems") + " found");
    say("nothing imported");
    return 1;
  }

  // Reads the rows after the header, adding each record while no problem has been met (and
  // only checking the rest after one). The exit status when the import ends on the way.
  std::optional<int> add_rows() {
    csv::Row row;
    bool fatal = false;
    try {
      while (reader_.next(&row)) {
        if (!rows_.record(row, &mok_.rec, &mok_.COMMENTS, &fatal)) {
          if (fatal) return nothing("");
          continue;
        }
        if (tally_.problems > 0) continue;  // nothing will be stored; the rest is only checked
        const bool duplicate = seen_.contains(mok_, rows_.memo_used());
        if (duplicate) {
          ++tally_.duplicates;
          if (options_.skip_duplicates) continue;
        }
        mok_.ADD();
        if (mok_.ERRORCODE() != 0) {
          return nothing(where(name(), row.front().start) +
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
      return nothing(where(name(), {reader_.line(), 1}) +
                     ": cannot read on: " + e.code().message());
    }
    return std::nullopt;
  }

  bool commit() {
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

  // What the import did, and what it met besides the records.
  void report() const {
    say("imported " + plural(count_, "record", "records") + " from " + name() + "; " + data_file_ +
        " holds " + plural(mok_.RECORDS(), "record", "records") + " (" + std::to_string(before_) +
        " before)");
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
  csv::Reader reader_;
  Tally tally_;
  RowReader rows_;
  Duplicates seen_;
  std::uint32_t before_ = 0;
  std::size_t count_ = 0;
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
