// `promaven check`: the record file verified, every problem found said.
#include <any>
#include <string>
#include <vector>

#include "data/mok.h"
#include "tools/command.h"
#include "tools/toolkit.h"

namespace pm::tools {
namespace {

int check(const std::any&, const Invocation& at) {
  data::Mok mok(at.records);
  if (!open_file(mok, at.records, {data::E_REBUILD, data::E_READ_ONLY})) return 1;
  const std::string name = at.records.name();
  const std::vector<std::string> problems = mok.verify();
  if (problems.size() == 1 && problems[0].starts_with("disk error")) {
    say(name + " could not be checked: " + problems[0]);
    return 1;
  }
  for (const std::string& p : problems) say(name + ": " + p);
  if (!problems.empty()) {
    say(name + " is damaged: " + plural(problems.size(), "problem", "problems") + " found");
    return 1;
  }
  say(name + ": " + plural(mok.RECORDS(), "record", "records") + ", no problems found");
  return 0;
}

}  // namespace

extern const Command kCheckCommand = {
    .name = "check",
    .usage =
        [] {
          return std::vector<Usage>{{"check", "verify MOK.DAT"}};
        },
    .after_error = AfterUsageError::kHelp,
    .parse = no_words,
    .run = check,
};

}  // namespace pm::tools
