// Figures that need a process of their own: the peak memory of a session, and the bytes a key
// press sends to a real terminal through the ncursesw backend.
//
// Both start this program again (a fresh process, so nothing of the benchmark itself counts)
// with --rss-child or --pty-child and the record file.
#include <poll.h>
#include <pty.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/gen.h"
#include "bench/pty.h"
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
    for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(r));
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

// ---- key presses on a real terminal, beside the raw baseline ------------------------------

// Ours: the browse by product on the Terminal (ncursesw) in a child on a pseudo-terminal, from
// the moment the key is typed until the child waits for the next one. The baseline: a child
// that reads the same keys raw, reads the records the press shows with one statement over the
// same index and writes their rows to the terminal with plain escape sequences. Both send a
// frame only when no key waits; ours and the baseline alternate session by session.
enum class Press { kDown, kPageDown, kHeld };

constexpr std::string_view kDown = "\x1b[B", kPageDown = "\x1b[6~";
constexpr int kHeldKeys = 200;

// One session's presses: per-press seconds (the held key: the whole settle, one sample).
std::vector<double> presses(const std::string& path, const char* flag, Press what) {
  PtySession s(path, flag);
  s.marks(1);  // start-up and the first page
  std::vector<double> t;
  if (what == Press::kHeld) {
    std::string keys;
    for (int i = 0; i < kHeldKeys; ++i) keys += kDown;
    const auto at = Clock::now();
    s.send(keys);
    s.marks(kHeldKeys);
    t.push_back(seconds_since(at));
    return t;
  }
  if (what == Press::kDown) {
    for (int i = 0; i < 9; ++i) {  // to the page edge
      s.send(kDown);
      s.marks(1);
    }
  }
  for (int i = 0; i < 20; ++i) {
    const auto at = Clock::now();
    s.send(what == Press::kDown ? kDown : kPageDown);
    s.marks(1);
    t.push_back(seconds_since(at));
  }
  return t;
}

void pty_keys(benchmark::State& st, std::size_t n, Press what) {
  const std::string path = record_file(n);
  Files::get().release();
  alternate(
      st, [&] { return presses(path, "--pty-child", what); },
      [&] { return presses(path, "--pty-raw-child", what); })
      .report(st);
}

// ---- start-up with one key index dropped ----------------------------------------------------

// Ours: the program on a terminal, from its start until the title window shows, on a copy of the
// record file with one index dropped (the start-up repairs it first). The baseline: the sqlite3
// shell making that index on the same copy, with the sorter's helper threads as the start-up's
// BUILD has them. The index is dropped again before each run.
void startup_one_dropped(benchmark::State& st, std::size_t n) {
  namespace fs = std::filesystem;
  Files::get().release();
  const fs::path dir = fs::path(data_dir()) / ("startup-work-" + std::to_string(n));
  const std::string file = (dir / "MOK.DAT").string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(record_file(n), file);
  auto drop = [&] {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error(file + ": cannot open");
    try {
      exec(db, "DROP INDEX mok_by_class");
    } catch (...) {
      sqlite3_close(db);
      throw;
    }
    sqlite3_close(db);
  };
  auto ours = [&] {
    drop();
    const auto t = Clock::now();
    PtySession s(PROMAVEN_BINARY, {}, dir.string());
    if (!s.until_text("or Press ESC to exit", 600000))
      throw std::runtime_error("the title window never showed");
    return std::vector<double>{seconds_since(t)};
  };  // ended at the title: the repair was committed before it
  auto base = [&] {
    drop();
    const char* argv[] = {"sqlite3", file.c_str(),
                          "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=FULL;"
                          "PRAGMA threads=4; CREATE INDEX mok_by_class ON mok(k_class);",
                          nullptr};
    const auto t = Clock::now();
    if (run_program(argv) != 0) throw std::runtime_error("sqlite3 CREATE INDEX failed");
    return std::vector<double>{seconds_since(t)};
  };
  const Pairs p = alternate(st, ours, base);
  fs::remove_all(dir);
  p.report(st, 1.0);
}

// The program started on a pseudo-terminal until its title window shows, beside the raw
// program's first frame (bench/raw_title.c: the same file opened, ncursesw, a framed window).
void startup_title(benchmark::State& st, std::size_t n) {
  namespace fs = std::filesystem;
  const std::string file = record_file(n), dir = fs::path(file).parent_path().string();
  Files::get().release();
  auto until_title = [](PtySession& s) {
    if (!s.until_text("or Press ESC to exit", 60000))
      throw std::runtime_error("the title window never showed");
  };
  auto ours = [&] {
    const auto t = Clock::now();
    PtySession s(PROMAVEN_BINARY, {}, dir);
    until_title(s);
    return std::vector<double>{seconds_since(t)};
  };
  auto base = [&] {
    const auto t = Clock::now();
    PtySession s(RAW_TITLE_BINARY, {file}, {});
    until_title(s);
    return std::vector<double>{seconds_since(t)};
  };
  const Pairs p = alternate(st, ours, base);
  p.report(st, 1.0);
}

// A held key, whole process: the program on a pseudo-terminal in the browse by product, 200
// Downs typed at once, until its last byte to the terminal; beside bench/raw_held.c (the same
// 200 reads of the next record, one statement over the same index, and one ncursesw frame).
// With `cpu`, the processor time each took instead of the time until the last byte.
void held_down_whole(benchmark::State& st, std::size_t n, bool cpu) {
  namespace fs = std::filesystem;
  const std::string file = record_file(n), dir = fs::path(file).parent_path().string();
  Files::get().release();
  auto ours = [&] {
    PtySession s(PROMAVEN_BINARY, {}, dir);
    to_browse_by_product(s);
    return std::vector<double>{held_down_seconds(s, kHeldKeys, cpu)};
  };
  auto base = [&] {
    PtySession s(RAW_HELD_BINARY, {file}, {});
    if (!s.until_text("DATABASE BY PRODUCT", 60000))
      throw std::runtime_error("raw_held drew nothing");
    s.until_quiet(200);
    return std::vector<double>{held_down_seconds(s, kHeldKeys, cpu)};
  };
  alternate(st, ours, base).report(st, 1e3);
}

}  // namespace

int pty_raw_child(const std::string& path) {
  termios tio{};
  if (::tcgetattr(STDIN_FILENO, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &tio);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
  sqlite3_stmt* q = nullptr;
  try {
    exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=FULL; BEGIN EXCLUSIVE; COMMIT;");
    if (sqlite3_prepare_v2(db,
                           "SELECT k_product, rec, memo FROM mok WHERE k_product > ?1 "
                           "ORDER BY k_product LIMIT ?2",
                           -1, &q, nullptr) != SQLITE_OK)
      return 1;
  } catch (const std::exception&) {
    return 1;
  }
  std::string last, frame, input;
  // The rows after the last one shown, into the frame from screen row `row` down.
  auto read_rows = [&](int count, int row) {
    sqlite3_bind_blob(q, 1, last.data(), static_cast<int>(last.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(q, 2, count);
    while (sqlite3_step(q) == SQLITE_ROW) {
      last.assign(static_cast<const char*>(sqlite3_column_blob(q, 0)),
                  static_cast<std::size_t>(sqlite3_column_bytes(q, 0)));
      const char* rec = static_cast<const char*>(sqlite3_column_blob(q, 1));
      frame += "\x1b[" + std::to_string(row++) + ";1H";
      frame.append(rec, 80);
    }
    sqlite3_reset(q);
  };
  auto send = [](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t w = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (w <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(w));
    }
  };
  const std::string mark = std::string(kMarkStart) + std::string(kMarkEnd);
  frame = "\x1b[2J";
  read_rows(10, 5);
  send(frame);
  frame.clear();
  send(mark);
  for (char buf[4096];;) {
    const ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
    if (r <= 0) break;
    input.append(buf, static_cast<std::size_t>(r));
    while (!input.empty()) {
      if (input.starts_with(kDown)) {
        input.erase(0, kDown.size());
        read_rows(1, 14);
      } else if (input.starts_with(kPageDown)) {
        input.erase(0, kPageDown.size());
        read_rows(10, 5);
      } else if (input.size() < kPageDown.size() &&
                 std::string_view(kPageDown).starts_with(input)) {
        break;  // the rest of the key is on its way
      } else {
        input.erase(0, 1);
        continue;
      }
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (input.empty() && ::poll(&p, 1, 0) == 0) {
        send(frame);
        frame.clear();
      }
      send(mark);
    }
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  return 0;
}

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

void register_whole_startup() {
  for (std::size_t n : sizes()) {
    add("whole:start-up, one key dropped", "paired", n, startup_one_dropped)->Iterations(rounds(3));
    add("whole:start-up to the title", "paired", n, startup_title)->Iterations(rounds(15));
    add("whole:held Down, 200 queued", "paired", n, [](benchmark::State& st, std::size_t m) {
      held_down_whole(st, m, false);
    })->Iterations(rounds(9));
    add("whole:held Down, 200 queued, CPU", "paired", n, [](benchmark::State& st, std::size_t m) {
      held_down_whole(st, m, true);
    })->Iterations(rounds(9));
  }
}

void register_processes() {
  for (std::size_t n : {sizes().front(), sizes().back()}) {
    add("pty:Down at page edge", "paired", n, [](benchmark::State& st, std::size_t size) {
      pty_keys(st, size, Press::kDown);
    })->Iterations(rounds(5));
    add("pty:PgDn", "paired", n, [](benchmark::State& st, std::size_t size) {
      pty_keys(st, size, Press::kPageDown);
    })->Iterations(rounds(5));
    add("pty:held Down, 200 queued", "paired", n, [](benchmark::State& st, std::size_t size) {
      pty_keys(st, size, Press::kHeld);
    })->Iterations(rounds(7));
    if (sizes().size() == 1) break;
  }
  for (std::size_t n : sizes()) add("peak RSS", "ours", n, rss)->Iterations(1);
  for (std::size_t n : {sizes().front(), sizes().back()}) {
    add("tty:down at page edge", "ours", n, [](benchmark::State& st, std::size_t size) {
      tty(st, size, Tty::kDownAtEdge);
    })->Iterations(1);
    add("tty:PgDn", "ours", n, [](benchmark::State& st, std::size_t size) {
      tty(st, size, Tty::kPageDown);
    })->Iterations(1);
    add("tty:full repaint", "ours", n, [](benchmark::State& st, std::size_t size) {
      tty(st, size, Tty::kFullRepaint);
    })->Iterations(1);
    if (sizes().size() == 1) break;
  }
}

}  // namespace pm::bench
