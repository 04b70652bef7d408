// A program on a pseudo-terminal of its own, as the benchmarks that need a terminal run it: the
// bytes it sends are read back and cut where it waits for a key, or where it falls quiet.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pm::bench {

using Clock = std::chrono::steady_clock;

// This benchmark program's own path (it starts itself again as a child).
inline std::string self() {
  char buf[4096];
  const ssize_t len = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (len <= 0) throw std::runtime_error("cannot find this program");
  return std::string(buf, static_cast<std::size_t>(len));
}

// The child marks each moment it waits for a key with a device control string, which a
// terminal ignores and which moves nothing, so the parent can cut the output per key press.
constexpr std::string_view kMarkStart = "\x1bP@@", kMarkEnd = "\x1b\\";

class PtySession {
 public:
  // This program again as a child of the kind `flag` names (--pty-child, --pty-raw-child) on
  // the record file at `path`.
  explicit PtySession(const std::string& path, const char* flag = "--pty-child")
      : PtySession(self(), {flag, path}, {}) {}
  // Any program, its arguments and the directory it runs in (empty: this one).
  PtySession(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty");
    if (pid_ == 0) {
      ::setenv("TERM", "xterm-256color", 1);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~PtySession() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(master_);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // The bytes sent until the child next waits for a key.
  std::string until_mark() {
    for (;;) {
      const auto at = pending_.find(kMarkStart);
      if (at != std::string::npos) {
        const auto end = pending_.find(kMarkEnd, at);
        if (end != std::string::npos) {
          std::string before = pending_.substr(0, at);
          pending_.erase(0, end + kMarkEnd.size());
          return before;
        }
      }
      if (!read_some(5000)) throw std::runtime_error("the terminal child went quiet");
    }
  }
  // The bytes sent until `count` more waits for a key have been marked.
  void marks(int count) {
    for (int seen = 0; seen < count;) {
      for (auto at = pending_.find(kMarkStart); at != std::string::npos && seen < count;
           at = pending_.find(kMarkStart)) {
        const auto end = pending_.find(kMarkEnd, at);
        if (end == std::string::npos) break;
        pending_.erase(0, end + kMarkEnd.size());
        ++seen;
      }
      if (seen < count && !read_some(5000))
        throw std::runtime_error("the terminal child went quiet");
    }
  }
  // Waits until the output so far holds `text`; false when nothing came for `quiet_ms`.
  bool until_text(std::string_view text, int quiet_ms) {
    while (pending_.find(text) == std::string::npos) {
      if (pending_.size() > (1 << 20)) pending_.erase(0, pending_.size() - text.size());
      if (!read_some(quiet_ms)) return false;
    }
    pending_.clear();
    return true;
  }
  // The moment the last bytes came before nothing more came for `quiet_ms` (the bytes are
  // dropped); none when nothing came.
  Clock::time_point last_output(int quiet_ms) {
    Clock::time_point last{};
    while (read_some(quiet_ms)) {
      last = Clock::now();
      pending_.clear();
    }
    return last;
  }
  // The bytes sent until nothing more comes for `quiet_ms`.
  std::string until_quiet(int quiet_ms) {
    while (read_some(quiet_ms)) {
    }
    return std::exchange(pending_, {});
  }
  void send(std::string_view bytes) {
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("cannot type at the terminal child");
  }
  pid_t pid() const { return pid_; }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[8192];
    const ssize_t r = ::read(master_, buf, sizeof buf);
    if (r <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(r));
    // The keyboard probe at start-up: answer as a terminal without the kitty protocol would.
    if (!answered_ && pending_.find("\x1b[c") != std::string::npos) {
      answered_ = true;
      send("\x1b[?62;22c");
    }
    return true;
  }
  int master_ = -1;
  pid_t pid_ = -1;
  std::string pending_;
  bool answered_ = false;
};

// The program started on the pseudo-terminal (TERM=xterm-256color, 80x25) in `dir`, taken
// through the title and the main menu to the browse by product, its first page drawn.
inline void to_browse_by_product(PtySession& s) {
  auto until = [&](std::string_view text) {
    if (!s.until_text(text, 60000))
      throw std::runtime_error("the program never showed \"" + std::string(text) + "\"");
  };
  until("Press ENTER to continue");
  s.send("\r");
  until("RECORDS :");
  s.send("a\r");
  until("DATABASE BY PRODUCT");
  s.until_quiet(200);
}

// The processor time a process has had so far, in seconds: every thread's, to the
// nanosecond (the scheduler's own account; the tick-counted user and system times are too
// coarse for a few milliseconds).
inline double cpu_seconds(pid_t pid) {
  double total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += static_cast<double>(ns) * 1e-9;
  }
  return total;
}

// A held key: `count` Downs typed at once, then until the program's last byte to the
// terminal (the moment after which nothing came for `quiet_ms`). The seconds from the keys to
// that byte, or with `cpu` the processor time the program took for them.
inline double held_down_seconds(PtySession& s, int count, bool cpu, int quiet_ms = 300) {
  std::string keys;
  for (int i = 0; i < count; ++i) keys += "\x1b[B";
  const double cpu_before = cpu_seconds(s.pid());
  const auto at = Clock::now();
  s.send(keys);
  const Clock::time_point last = s.last_output(quiet_ms);
  if (last == Clock::time_point{}) throw std::runtime_error("the held key drew nothing");
  return cpu ? cpu_seconds(s.pid()) - cpu_before : std::chrono::duration<double>(last - at).count();
}

}  // namespace pm::bench
