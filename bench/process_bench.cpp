// Figures that need a process of their own: the peak memory of a session, and the bytes a key
// press sends to a real terminal through the ncursesw backend.
//
// Both start this program again (a fresh process, so nothing of the benchmark itself counts)
// with --rss-child or --pty-child and the record file.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bench/gen.h"
#include "bench/suite.h"
#include "browse/browse.h"
#include "context/context.h"
#include "data/shared.h"
#include "labels/labels.h"
#include "platform/headless.h"
#include "platform/printer.h"
#include "platform/terminal.h"
#include "screen/screen.h"

namespace pm::bench {
namespace {


std::string self() {
  char buf[4096];
  const ssize_t len = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (len <= 0) throw std::runtime_error("cannot find this program");
  return std::string(buf, static_cast<std::size_t>(len));
}

// ---- peak RSS ------------------------------------------------------------------------------

void rss(benchmark::State& st, std::size_t n) {
  const std::string program = self(), path = record_file(n);
  Files::get().release();
  for (auto _ : st) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const auto t = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::execl(program.c_str(), program.c_str(), "--rss-child", path.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(r));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    st.SetIterationTime(seconds_since(t));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty())
      throw std::runtime_error("the measuring process failed: " + out);
    st.counters["m"] = std::stod(out);
  }
}

// ---- bytes to the terminal -------------------------------------------------------------------

// The child marks each moment it waits for a key with a device control string, which a
// terminal ignores and which moves nothing, so the parent can cut the output per key press.
constexpr std::string_view kMarkStart = "\x1bP@@", kMarkEnd = "\x1b\\";

class MarkingKeyboard final : public platform::Keyboard {
 public:
  explicit MarkingKeyboard(platform::Terminal& t) : t_(t) {}
  keys::Code read_key() override {
    std::fflush(stdout);
    const std::string mark = std::string(kMarkStart) + std::string(kMarkEnd);
    [[maybe_unused]] const ssize_t w = ::write(STDOUT_FILENO, mark.data(), mark.size());
    return t_.read_key();
  }
  keys::Code peek_key() override { return t_.peek_key(); }

 private:
  platform::Terminal& t_;
};

class PtySession {
 public:
  explicit PtySession(const std::string& path) {
    const std::string program = self();
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty");
    if (pid_ == 0) {
      ::setenv("TERM", "xterm-256color", 1);
      ::execl(program.c_str(), program.c_str(), "--pty-child", path.c_str(), nullptr);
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

enum class Tty { kDownAtEdge, kPageDown, kFullRepaint };

void tty(benchmark::State& st, std::size_t n, Tty what) {
  const std::string path = record_file(n);
  Files::get().release();
  constexpr int kPresses = 20;
  for (auto _ : st) {
    const auto t = Clock::now();
    PtySession s(path);
    s.until_mark();  // start-up and the first page
    double bytes = 0;
    if (what == Tty::kFullRepaint) {
      // Drawn afresh, as after a resize or a resume: every cell of the screen.
      ::kill(s.pid(), SIGWINCH);
      bytes = static_cast<double>(s.until_quiet(300).size());
    } else {
      if (what == Tty::kDownAtEdge) {
        for (int i = 0; i < 9; ++i) {
          s.send("\x1b[B");
          s.until_mark();
        }
      }
      for (int i = 0; i < kPresses; ++i) {
        s.send(what == Tty::kDownAtEdge ? "\x1b[B" : "\x1b[6~");
        bytes += static_cast<double>(s.until_mark().size());
      }
      bytes /= kPresses;
    }
    st.SetIterationTime(seconds_since(t));
    st.counters["m"] = bytes;
  }
}

}  // namespace

int rss_child(const std::string& path) {
  try {
    data::Mok mok(path);
    mok.OPEN();
    if (mok.ERRORCODE() != 0) return 1;
    data::Shared shared;
    platform::ScriptedKeyboard keyboard;
    platform::HeadlessDisplay display;
    platform::CountingSpeaker speaker;
    screen::Screen scr(keyboard, display, speaker);
    auto printer = platform::file_printer("/dev/null");
    Context ctx{mok, shared, scr, *printer};
    // A session: the browses paged through, run to the end, a few locates; then the labels of
    // the whole file.
    for (void (*view)(Context&) : {browse::SHO_PRODUCT, browse::SHO_CLASS}) {
      keyboard.press(keys::CTRL_PGDN);
      keyboard.press(keys::CTRL_PGUP);
      for (int i = 0; i < 200; ++i) keyboard.press(keys::PGDN);
      for (int i = 0; i < 200; ++i) keyboard.press(keys::DOWN);
      keyboard.type("cer<bs><bs>m<right>");
      try {
        view(ctx);
      } catch (const platform::ScriptEnd&) {
      }
    }
    labels::RPT_ALL(ctx);
    // The peak of this process image: getrusage's ru_maxrss would also count the benchmark
    // process this one was forked from, which Linux carries over the exec.
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(status);
    if (kb < 0) return 1;
    std::printf("%ld\n", kb);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rss child: %s\n", e.what());
    return 1;
  }
}

int pty_child(const std::string& path) {
  platform::Terminal terminal;
  std::string error;
  if (!terminal.start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  try {
    data::Mok mok(path);
    mok.OPEN();
    data::Shared shared;
    MarkingKeyboard keyboard(terminal);
    platform::CapturePrinter printer;
    screen::Screen scr(keyboard, terminal, terminal);
    Context ctx{mok, shared, scr, printer};
    browse::SHO_PRODUCT(ctx);
  } catch (const std::exception&) {
  }
  terminal.restore();
  return 0;
}

void register_processes() {
  for (std::size_t n : sizes()) add("peak RSS", "ours", n, rss)->Iterations(1);
  for (std::size_t n : {sizes().front(), sizes().back()}) {
    add("tty:down at page edge", "ours", n,
        [](benchmark::State& st, std::size_t size) { tty(st, size, Tty::kDownAtEdge); })
        ->Iterations(1);
    add("tty:PgDn", "ours", n,
        [](benchmark::State& st, std::size_t size) { tty(st, size, Tty::kPageDown); })
        ->Iterations(1);
    add("tty:full repaint", "ours", n,
        [](benchmark::State& st, std::size_t size) { tty(st, size, Tty::kFullRepaint); })
        ->Iterations(1);
    if (sizes().size() == 1) break;
  }
}

}  // namespace pm::bench
