#include "tools/hints.h"

#include <sys/types.h>

#include <fstream>

#include "data/holder.h"
#include "data/status.h"

namespace pm::tools {

std::string open_advice(int code, const std::string& path) {
  switch (code) {
    case data::E_NOT_FOUND:
      return "there is no " + path + " in this directory\n" +
             "\"promaven create\" makes an empty one, and \"promaven import FILE.csv\" fills it "
             "with the records of a CSV file\n";
    case data::E_ACCESS_DENIED:
      if (const pid_t holder = data::lock_holder(path); holder > 0) {
        std::string name;
        std::ifstream comm("/proc/" + std::to_string(holder) + "/comm");
        std::getline(comm, name);
        return path + " is in use by another program: process " + std::to_string(holder) +
               (name.empty() ? "" : " (" + name + ")") +
               "\nend that one, or work in it, and start again\n";
      }
      break;
    case data::E_READ_ONLY:
      if (const auto owner = data::file_owner(path)) {
        if (owner->is_me) {
          return path + " may only be read: it, or the directory it is in, may not be written\n" +
                 "\"chmod u+w " + path +
                 "\" (and the same for its directory) lets it change again\n";
        }
        return path + " may only be read: it belongs to " + owner->name +
               ", and you may not write it or the directory it is in\n" +
               "copy it to work on a file of your own (\"cp " + path +
               " ~/\", then start promaven there), or ask " + owner->name + " for write access\n";
      }
      break;
    default:
      break;
  }
  return {};
}

std::string open_hint(int code, const std::string& path) {
  std::string advice = open_advice(code, path);
  if (!advice.empty()) return advice;
  return "cannot open " + path + ": " + std::string(data::error_text(code)) + "\n";
}

}  // namespace pm::tools
