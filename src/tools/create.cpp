// `promaven create`: an empty record file, never one made over another.
#include <any>
#include <string>
#include <vector>

#include "data/mok.h"
#include "tools/command.h"
#include "tools/toolkit.h"

namespace pm::tools {
namespace {

int create(const std::any&, const Invocation& at) {
  std::string message;
  if (!data::Mok::create(at.records, &message, &tool_waiter())) {
    say(message);
    return 1;
  }
  say("created " + at.records.name());
  return 0;
}

}  // namespace

extern const Command kCreateCommand = {
    .name = "create",
    .usage =
        [] {
          return std::vector<Usage>{{"create", "make an empty MOK.DAT here"}};
        },
    .after_error = AfterUsageError::kHelp,
    .parse = no_words,
    .run = create,
};

}  // namespace pm::tools
