#include "data/history.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/case.h"
#include "base/fixed.h"

namespace pm::data {

const char* op_name(ChangeOp op) {
  switch (op) {
    case ChangeOp::ADD:
      return "add";
    case ChangeOp::PUT:
      return "change";
    case ChangeOp::ERASE:
      return "delete";
  }
  return "?";
}

std::string history_vendor(const RECORD& rec) {
  std::string v(rtrim(field_text(rec, Field::VENDOR)));
  for (char& c : v) c = upper_ascii(c);
  return v;
}

// The account this process runs as, by its user id (an environment variable can say anything);
// the number itself when the system has no name for it.
std::string login_name() {
  const uid_t uid = ::geteuid();
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name &&
      *found->pw_name) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

}  // namespace pm::data
