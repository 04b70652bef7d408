// Waiting on a server: what the record file tells the program while a round trip, or the
// search for a server that went away, lasts. The data layer knows no screen; the program
// hands the record file a Waiter that shows the wait and watches the keyboard.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

namespace pm::data {

struct WaitInfo {
  std::string server;  // the host (or socket directory) the program talks to, for a message
  std::chrono::milliseconds waited{0};  // since the wait began
  bool lost = false;                    // the connection is gone: the program is connecting again
};

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Called about every 100 ms while a wait lasts; false gives up waiting. A statement given
  // up is cancelled, a connection given up is not made again.
  virtual bool keep_waiting(const WaitInfo& w) = 0;
  // The wait is over, answered or given up.
  virtual void done() {}
};

// How long a server that does not answer is waited for, at the first connection as after a
// lost one: two minutes, or the whole seconds PROMAVEN_SERVER_WAIT gives (0: not at all).
inline std::chrono::seconds server_wait() {
  constexpr std::chrono::seconds kDefault{120};
  const char* s = std::getenv("PROMAVEN_SERVER_WAIT");
  if (!s || !*s) return kDefault;
  long n = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9' || n > 86400) return kDefault;
    n = n * 10 + (*p - '0');
  }
  return std::chrono::seconds{n};
}

}  // namespace pm::data
