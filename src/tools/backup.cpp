// `promaven backup FILE`: a consistent copy of the records and their history, as a record file
// that opens as MOK.DAT. From the file itself while this program holds it; from a server in one
// snapshot while other programs go on working. FILE is replaced atomically, never the record
// file itself nor through a link planted for it; a damaged file is not copied.
#include <any>
#include <optional>
#include <string>
#include <vector>

#include "data/mok.h"
#include "platform/output_file.h"
#include "tools/command.h"
#include "tools/toolkit.h"

namespace pm::tools {
namespace {

std::optional<std::string> parse(const std::vector<std::string>& args, std::string* error) {
  ToolArgs words(args);
  std::string a;
  if (words.next_option(&a)) {
    *error = "backup: unknown option " + a;
    return std::nullopt;
  }
  if (words.operands().size() != 1 || words.operands()[0].empty()) {
    *error = "backup takes the file to write";
    return std::nullopt;
  }
  return words.operands()[0];
}

int run(const std::any& parsed, const Invocation& at) {
  const std::string& file = std::any_cast<const std::string&>(parsed);
  data::Mok mok(at.records);
  // A file that needs BUILD is damaged or of an older layout: the check below says which.
  if (!open_file(mok, at.records, {data::E_READ_ONLY, data::E_REBUILD})) return 1;
  const std::string name = at.records.name();
  auto failed = [&](const std::string& why) {
    say(why);
    say("no backup made; " + file + " is as it was before");
    return 1;
  };
  // What check would say of the file: a copy of a damaged file is no backup.
  const std::vector<std::string> problems = mok.verify();
  if (!problems.empty()) {
    for (const std::string& p : problems) say(name + ": " + p);
    return failed(name + " is damaged: " + std::to_string(problems.size()) +
                  " problem(s) found (promaven check says the same)");
  }
  platform::OutputFile out;
  const std::vector<std::string> keep_off = at.records.database.empty()
                                                ? std::vector<std::string>{at.records.path}
                                                : std::vector<std::string>{};
  if (!out.open(file, keep_off)) return failed(out.error());
  if (out.in_place()) return failed(file + ": a backup is written to a file, not a device or pipe");
  if (!mok.backup(out.path_to_write())) {
    std::string why = std::string(mok.ERROR());
    if (!mok.detail().empty()) why += " (" + std::string(mok.detail()) + ")";
    return failed(name + ": the copy failed: " + why);
  }
  if (!out.commit()) return failed(out.error());
  say("backed up " + std::to_string(mok.RECORDS()) + " records and their history to " + file);
  return 0;
}

}  // namespace

extern const Command kBackupCommand = {
    .name = "backup",
    .usage =
        [] {
          return std::vector<Usage>{{"backup FILE",
                                     "copy the records and their history\n"
                                     "into FILE, which opens as MOK.DAT"}};
        },
    .after_error = AfterUsageError::kOwnUsage,
    .parse = [](const Options& o, std::string* error) { return held(parse(o.args, error)); },
    .run = run,
};

}  // namespace pm::tools
