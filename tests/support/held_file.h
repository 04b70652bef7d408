// Another program on a record file: a child process that opens it and holds it until the
// holder is destroyed, as a second copy of the program would.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "data/mok.h"

namespace pm::testing {

class HeldElsewhere {
 public:
  explicit HeldElsewhere(const std::string& path) {
    if (::pipe(ready_) != 0 || ::pipe(done_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      data::Mok other(path);
      other.OPEN();
      char c = other.ERRORCODE() == 0 ? '+' : '-';
      [[maybe_unused]] ssize_t n = ::write(ready_[1], &c, 1);
      n = ::read(done_[0], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    opened_ = pid_ > 0 && ::read(ready_[0], &c, 1) == 1 && c == '+';
  }
  ~HeldElsewhere() { release(); }
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;

  // The child's id, and whether it has the file open.
  pid_t pid() const { return pid_; }
  bool opened() const { return opened_; }

  // Tells the child to end and waits for it.
  void release() {
    if (pid_ > 0) {
      [[maybe_unused]] ssize_t n = ::write(done_[1], "x", 1);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    for (int* fd : {&ready_[0], &ready_[1], &done_[0], &done_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  int ready_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool opened_ = false;
};

}  // namespace pm::testing
