#include "tools/toolkit.h"

#include <cstdio>
#include <cstdlib>

#include "platform/sanitize.h"
#include "tools/hints.h"

namespace pm::tools {

// Every message may carry outside text (file names, CSV values, what SQLite said): it reaches
// the terminal only through the sanitizer.
void say(const std::string& message) {
  std::fprintf(stderr, "promaven: %s\n", sanitize::utf8(message).c_str());
}

std::string where(const std::string& file, tools::csv::Position at) {
  return file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

std::string echo(std::string_view value) {
  return "\"" + sanitize::text(value, {.max_chars = 60}) + "\"";
}

bool ToolArgs::next_option(std::string* option) {
  while (++i_ < args_.size()) {
    const std::string& a = args_[i_];
    if (options_done_ || a.empty() || a[0] != '-' || a == "-") {
      operands_.push_back(a);
    } else if (a == "--") {
      options_done_ = true;
    } else {
      *option = a;
      return true;
    }
  }
  return false;
}

bool ToolArgs::value_of(const std::string& option, std::string_view name, std::string* value) {
  if (option == name) {
    value->clear();
    if (i_ + 1 < args_.size()) *value = args_[++i_];
    return true;
  }
  if (option.size() > name.size() && option.starts_with(name) && option[name.size()] == '=') {
    *value = option.substr(name.size() + 1);
    return true;
  }
  return false;
}

namespace {

class ToolWaiter final : public data::Waiter {
 public:
  bool keep_waiting(const data::WaitInfo& w) override {
    if (w.lost && !said_) {
      said_ = true;
      const long s = static_cast<long>(data::server_wait().count());
      const std::string bound = s % 60 == 0 && s > 0
                                    ? plural(static_cast<std::size_t>(s / 60), "minute", "minutes")
                                    : plural(static_cast<std::size_t>(s), "second", "seconds");
      say("the server at " + w.server + " is not answering - retrying for up to " + bound +
          "; Ctrl-C to give up");
    }
    return true;
  }
  void done() override { said_ = false; }

 private:
  bool said_ = false;
};

}  // namespace

data::Waiter& tool_waiter() {
  static ToolWaiter waiter;
  return waiter;
}

bool open_file(data::Mok& mok, const data::Location& at, const std::vector<int>& accept) {
  mok.set_waiter(&tool_waiter());
  try {
    mok.OPEN();
  } catch (const data::FatalError& e) {
    say(at.name() + ": " + e.what());
    return false;
  }
  if (mok.ERRORCODE() == 0) return true;
  for (int code : accept) {
    if (mok.ERRORCODE() == code) return true;
  }
  std::string message = "cannot open " + at.name() + ": " + std::string(mok.ERROR());
  if (!mok.detail().empty()) message += " (" + std::string(mok.detail()) + ")";
  say(message);
  if (at.database.empty()) {
    const std::string advice = open_advice(mok.ERRORCODE(), at.path);
    for (std::size_t from = 0, nl; (nl = advice.find('\n', from)) != std::string::npos;
         from = nl + 1)
      say(advice.substr(from, nl - from));
  }
  return false;
}

bool open_rebuilt(data::Mok& mok, const data::Location& at, std::vector<int> accept) {
  accept.push_back(data::E_REBUILD);
  if (!open_file(mok, at, accept)) return false;
  if (mok.ERRORCODE() != data::E_REBUILD) return true;
  // As the program does at start-up: the records are there, their keys are made again.
  say(at.name() + ": rebuilding its keys first");
  try {
    mok.BUILD();
  } catch (const data::FatalError& e) {
    say(at.name() + ": " + e.what());
    return false;
  }
  return true;
}

std::string temporary_dir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace pm::tools
