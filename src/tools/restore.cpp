// `promaven restore ID`: a deleted record brought back, or a changed one put back to what it
// was before change ID, as `promaven history` numbers them.
#include <any>
#include <optional>
#include <string>
#include <vector>

#include "data/mok.h"
#include "tools/command.h"
#include "tools/toolkit.h"

namespace pm::tools {
namespace {

std::optional<std::int64_t> parse(const std::vector<std::string>& args, std::string* error) {
  ToolArgs words(args);
  std::string a;
  // The command has no options of its own, so the first one found is refused.
  if (words.next_option(&a)) {
    *error = "restore: unknown option " + a;
    return std::nullopt;
  }
  const std::vector<std::string>& ids = words.operands();
  // No operand, or several, leaves id empty, and the test below refuses both with the same
  // message.
  std::string id = ids.size() == 1 ? ids[0] : "";
  if (!id.empty() && id[0] == '#') id.erase(0, 1);
  // The order matters: stoll runs only on 1 to 18 digits, so it can neither fail to parse nor
  // overflow, as 64 bits hold any 18-digit number. "0" and "000" are refused.
  if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos ||
      std::stoll(id) == 0) {
    *error = "restore takes the number of one change (promaven history lists them)";
    return std::nullopt;
  }
  return std::stoll(id);
}

int run(const std::any& parsed, const Invocation& at) {
  // any_cast wants the exact type, so this must stay the type parse returns.
  const std::int64_t id = std::any_cast<std::int64_t>(parsed);
  data::Mok mok(at.records);
  if (!open_file(mok, at.records, {})) return 1;
  std::uint32_t pos = 0;
  if (!mok.restore(id, &pos)) {
    // The detail is preferred; the general error text stands in when there is none.
    std::string why = std::string(mok.detail());
    if (why.empty()) why = std::string(mok.ERROR());
    say("restore refused: " + why);
    return 1;
  }
  say("restored change " + std::to_string(id) + ": record " + std::to_string(pos) +
      " is as it was before it");
  return 0;
}

}  // namespace

extern const Command kRestoreCommand = {
    .name = "restore",
    .usage =
        [] {
          return std::vector<Usage>{{"restore ID",
                                     "bring back what change ID deleted or\n"
                                     "changed (see history)"}};
        },
    .after_error = AfterUsageError::kOwnUsage,
    .parse = [](const Options& o, std::string* error) { return held(parse(o.args, error)); },
    .run = run,
};

}  // namespace pm::tools
