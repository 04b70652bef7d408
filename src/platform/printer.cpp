#include "platform/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/output_file.h"
#include "platform/sanitize.h"

extern char** environ;

namespace pm::platform {
namespace {

constexpr const char* kDefaultFile = "LABELS.PRN";
constexpr const char* kDefaultPdfFile = "LABELS.PDF";
constexpr std::size_t kMaxMessage = 200;  // characters of an error text
constexpr std::size_t kMaxCaught = 4096;  // bytes of lp's output kept

// One printable line of code page 437 text from what the system or a program said.
std::string one_line(std::string_view text) {
  return sanitize::as_cp437(text, {.one_line = true, .max_chars = kMaxMessage});
}

std::string system_error(const std::string& what, int err) {
  return one_line(what + ": " + std::strerror(err));
}

// A write to a pipe or FIFO whose reader has gone reports EPIPE instead of ending the program.
class SigpipeIgnored {
 public:
  SigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &old_);
  }
  ~SigpipeIgnored() { ::sigaction(SIGPIPE, &old_, nullptr); }
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

 private:
  struct sigaction old_ {};
};

// What both destinations share: the job's failure state and its message, and waiting for a
// descriptor in short slices so that the interrupt test is made while it lasts.
class PrinterBase : public Printer {
 public:
  std::string error() const override { return error_; }
  void set_interrupt(std::function<bool()> check) override { interrupt_ = std::move(check); }

 protected:
  static constexpr int kSliceMs = 50;
  enum class Wait { kReady, kTimedOut, kInterrupted };

  // Polls `fds` until one of them has an event or `give_up` (now_ms() time) passes. The
  // interrupt test is made only when a slice went by without an event: a destination that
  // keeps up costs nothing.
  Wait wait(pollfd* fds, nfds_t count, std::int64_t give_up) {
    for (;;) {
      const std::int64_t left = std::max<std::int64_t>(0, give_up - now_ms());
      const int n = ::poll(fds, count, static_cast<int>(std::min<std::int64_t>(left, kSliceMs)));
      if (n > 0) return Wait::kReady;
      if (n < 0 && errno != EINTR) return Wait::kTimedOut;
      if (interrupt_ && interrupt_()) return Wait::kInterrupted;
      if (now_ms() >= give_up) return Wait::kTimedOut;
    }
  }

  bool fail(std::string message) {
    failed_ = true;
    error_ = std::move(message);
    return false;
  }
  void reset() {
    failed_ = false;
    error_.clear();
  }
  bool failed_ = false;
  std::string error_;
  std::function<bool()> interrupt_;
};

constexpr const char* kAbandoned = "the job was abandoned";

class FilePrinter final : public PrinterBase {
 public:
  FilePrinter(std::string path, bool follow_links, std::vector<std::string> keep_off,
              int timeout_ms)
      : path_(std::move(path)),
        follow_links_(follow_links),
        keep_off_(std::move(keep_off)),
        timeout_ms_(timeout_ms) {}
  std::string destination() const override { return one_line(path_); }
  ~FilePrinter() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool open() override {
    if (fd_ >= 0) return fail("a print job is already open");
    reset();
    abandoned_ = waited_ = false;
    for (const std::string& file : keep_off_) {
      if (is_file_or_journal(path_, file))
        return fail(one_line("cannot print to " + path_ + ": it is the record file " + file));
    }
    // Non-blocking: a FIFO that no one reads fails here instead of hanging, and a destination
    // that stops taking bytes is waited for with a timeout and the interrupt test.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (!follow_links_) flags |= O_NOFOLLOW;
    fd_ = ::open(path_.c_str(), flags, 0666);
    if (fd_ < 0 && errno == ELOOP && !follow_links_)
      return fail(one_line("cannot print to " + path_ + ": it is a symbolic link, not followed"));
    if (fd_ < 0) return fail(system_error("cannot open " + path_, errno));
    return true;
  }

  bool write(std::span<const std::uint8_t> bytes) override {
    if (fd_ < 0) return fail(abandoned_ ? kAbandoned : "the printer is not open");
    SigpipeIgnored guard;
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    std::int64_t give_up = now_ms() + timeout_ms_;
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd out{fd_, POLLOUT, 0};
        const Wait w = wait(&out, 1, give_up);
        waited_ = true;
        if (w == Wait::kReady) continue;
        if (w == Wait::kInterrupted) return abandon();
        return fail(one_line(path_ + " is not taking the labels"));
      }
      if (n < 0) return fail(system_error("cannot write to " + path_, errno));
      p += n;
      left -= static_cast<std::size_t>(n);
      give_up = now_ms() + timeout_ms_;
    }
    return true;
  }

  bool close() override {
    if (fd_ < 0) return abandoned_ ? false : fail("the printer is not open");
    const int rc = ::close(fd_);
    fd_ = -1;
    // As for the spooler: keys typed while the destination was waited for answer nothing.
    if (waited_ && interrupt_) interrupt_();
    if (rc != 0 && errno != EINTR && !failed_)
      fail(system_error("cannot write to " + path_, errno));
    return !failed_;
  }

 private:
  bool abandon() {
    ::close(fd_);
    fd_ = -1;
    abandoned_ = true;
    return fail(kAbandoned);
  }

  std::string path_;
  bool follow_links_;
  std::vector<std::string> keep_off_;
  int timeout_ms_;
  int fd_ = -1;
  bool abandoned_ = false;
  bool waited_ = false;
};

class SpoolerPrinter final : public PrinterBase {
 public:
  SpoolerPrinter(std::string program, int timeout_ms, std::vector<std::string> options)
      : program_(std::move(program)), timeout_ms_(timeout_ms), options_(std::move(options)) {}
  std::string destination() const override { return "the print spooler"; }
  ~SpoolerPrinter() override {
    if (pid_ > 0) abandon();
  }

  bool open() override {
    if (pid_ > 0) return fail("a print job is already open");
    reset();
    stuck_ = false;
    abandoned_ = false;
    caught_.clear();
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return fail(system_error("cannot start " + program_, errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
      const int err = errno;
      ::close(in[0]);
      ::close(in[1]);
      return fail(system_error("cannot start " + program_, err));
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, out[1], STDERR_FILENO);
    // A session of its own: no controlling terminal, so lp can neither prompt on our screen nor
    // be reached by signals meant for us; default signal handling and an empty mask.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    std::vector<char*> argv{program_.data()};
    for (std::string& o : options_) argv.push_back(o.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, program_.c_str(), &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      pid_ = -1;
      return fail(system_error("cannot start " + program_, rc));
    }
    to_lp_ = in[1];
    from_lp_ = out[0];
    ::fcntl(to_lp_, F_SETFL, O_NONBLOCK);
    ::fcntl(from_lp_, F_SETFL, O_NONBLOCK);
    return true;
  }

  bool write(std::span<const std::uint8_t> bytes) override {
    if (abandoned_) return false;
    if (pid_ <= 0) return fail("the printer is not open");
    if (to_lp_ < 0) return false;  // lp stopped taking the labels; said so already
    SigpipeIgnored guard;
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    std::int64_t give_up = now_ms() + timeout_ms_;
    while (left > 0) {
      // Read lp's output meanwhile: an lp blocked on a full output pipe would never read on.
      pollfd fds[2] = {{to_lp_, POLLOUT, 0}, {from_lp_, POLLIN, 0}};
      const Wait ready = wait(fds, from_lp_ >= 0 ? 2 : 1, give_up);
      if (ready == Wait::kInterrupted) return abandon_job();
      if (ready == Wait::kTimedOut) {
        stuck_ = true;
        stop_taking();
        return fail(program_ + " is not taking the labels");
      }
      if (from_lp_ >= 0 && fds[1].revents) catch_output();
      if (!fds[0].revents) continue;
      const ssize_t w = ::write(to_lp_, p, left);
      if (w < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        const int err = errno;
        stop_taking();
        return fail(err == EPIPE ? program_ + " ended before it took all labels"
                                 : system_error("cannot write to " + program_, err));
      }
      p += w;
      left -= static_cast<std::size_t>(w);
      give_up = now_ms() + timeout_ms_;
    }
    return true;
  }

  bool close() override {
    if (abandoned_) return false;
    if (pid_ <= 0) return fail("the printer is not open");
    stop_taking();  // end of input: lp hands the job over now
    int status = 0;
    const WaitEnd ended = wait_for_end(stuck_ ? 0 : timeout_ms_, &status, true);
    if (ended == WaitEnd::kInterrupted) return abandon_job();
    if (ended == WaitEnd::kRunning) {
      end_lp();
      pid_ = -1;
      close_output();
      if (stuck_) return false;  // the write said why
      return fail(program_ + " did not finish the job");
    }
    pid_ = -1;
    catch_output();
    close_output();
    // Keys typed while lp was waited for are taken now, so that none of them (an Esc typed
    // ahead) answers a message about the job that follows; a Ctrl-Esc among them comes too
    // late to matter.
    if (interrupt_) interrupt_();
    if (status == kUnknownStatus) return fail("the outcome of " + program_ + " is unknown");
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok) return !failed_;
    std::string said = one_line(caught_);
    if (said.empty()) {
      said = WIFEXITED(status)
                 ? program_ + " failed with exit status " + std::to_string(WEXITSTATUS(status))
                 : program_ + " was ended by signal " + std::to_string(WTERMSIG(status));
    }
    return fail(said);
  }

 private:
  void stop_taking() {
    if (to_lp_ >= 0) ::close(to_lp_);
    to_lp_ = -1;
  }

  void close_output() {
    if (from_lp_ >= 0) ::close(from_lp_);
    from_lp_ = -1;
  }

  // Keeps what lp says (up to kMaxCaught bytes) and reads the rest away.
  void catch_output() {
    char buf[1024];
    while (from_lp_ >= 0) {
      const ssize_t n = ::read(from_lp_, buf, sizeof buf);
      if (n > 0) {
        caught_.append(buf, std::min(static_cast<std::size_t>(n),
                                     kMaxCaught - std::min(kMaxCaught, caught_.size())));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) close_output();  // every writer has gone
      return;
    }
  }

  enum class WaitEnd { kEnded, kRunning, kInterrupted };

  // Waits up to timeout_ms for lp to exit, reading its output meanwhile; with `interruptible`
  // the interrupt test is made as it waits.
  WaitEnd wait_for_end(int timeout_ms, int* status, bool interruptible) {
    const std::int64_t give_up = now_ms() + timeout_ms;
    for (;;) {
      const pid_t r = ::waitpid(pid_, status, WNOHANG);
      if (r == pid_) return WaitEnd::kEnded;
      if (r < 0 && errno != EINTR) {  // reaped elsewhere (SIGCHLD ignored): result unknown
        *status = kUnknownStatus;
        return WaitEnd::kEnded;
      }
      if (interruptible && interrupt_ && interrupt_()) return WaitEnd::kInterrupted;
      const std::int64_t left = give_up - now_ms();
      if (left <= 0) return WaitEnd::kRunning;
      pollfd p{from_lp_, POLLIN, 0};
      ::poll(&p, from_lp_ >= 0 ? 1 : 0, static_cast<int>(std::min<std::int64_t>(left, 20)));
      catch_output();
    }
  }

  // Ends lp and everything it started, without letting it print.
  void end_lp() {
    ::kill(-pid_, SIGTERM);
    int status = 0;
    if (wait_for_end(1000, &status, false) != WaitEnd::kEnded) {
      ::kill(-pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  void abandon() {
    end_lp();  // before its input ends, or it would print what it has
    stop_taking();
    close_output();
    pid_ = -1;
  }

  // The interrupt test asked for it: nothing of the job is printed.
  bool abandon_job() {
    if (pid_ > 0) abandon();
    abandoned_ = true;
    return fail(kAbandoned);
  }

  static constexpr int kUnknownStatus = -1;

  std::string program_;
  int timeout_ms_;
  std::vector<std::string> options_;
  pid_t pid_ = -1;
  int to_lp_ = -1, from_lp_ = -1;
  bool stuck_ = false;
  bool abandoned_ = false;
  std::string caught_;  // lp's output and error messages
};

std::optional<std::string> chosen_path(const std::optional<std::string>& option, const char** by) {
  if (option && !option->empty()) {
    *by = "--printer";
    return *option;
  }
  if (const char* env = std::getenv("PROMAVEN_PRINTER"); env != nullptr && *env != '\0') {
    *by = "PROMAVEN_PRINTER";
    return std::string(env);
  }
  return std::nullopt;
}

// An executable `lp` on PATH.
bool spooler_installed() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/bin:/usr/bin";
  for (;;) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string lp = dir + "/lp";
    struct stat st {};
    if (::stat(lp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(lp.c_str(), X_OK) == 0)
      return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace

std::unique_ptr<Printer> file_printer(std::string path, std::vector<std::string> keep_off,
                                      int timeout_ms) {
  return std::make_unique<FilePrinter>(std::move(path), true, std::move(keep_off), timeout_ms);
}

std::unique_ptr<Printer> spooler_printer(std::string lp_program, int timeout_ms) {
  return std::make_unique<SpoolerPrinter>(std::move(lp_program), timeout_ms,
                                          std::vector<std::string>{"-o", "raw"});
}

std::unique_ptr<Printer> pdf_spooler_printer(const std::string& media, std::string lp_program,
                                             int timeout_ms) {
  return std::make_unique<SpoolerPrinter>(std::move(lp_program), timeout_ms,
                                          std::vector<std::string>{"-o", "media=" + media});
}

std::unique_ptr<Printer> choose_printer(const std::optional<std::string>& option,
                                        std::vector<std::string> keep_off) {
  const char* by = nullptr;
  if (auto path = chosen_path(option, &by)) return file_printer(*path, std::move(keep_off));
  if (spooler_installed()) return spooler_printer();
  // Nobody chose this name: a link planted there is not followed.
  return std::make_unique<FilePrinter>(kDefaultFile, false, std::move(keep_off), kTimeoutMs);
}

std::unique_ptr<Printer> choose_pdf_printer(const std::optional<std::string>& option,
                                            const std::string& media,
                                            std::vector<std::string> keep_off) {
  const char* by = nullptr;
  if (auto path = chosen_path(option, &by)) return document_file_printer(*path, std::move(keep_off));
  if (spooler_installed()) return pdf_spooler_printer(media);
  // As LABELS.PRN: a link planted there is not followed (the printer that never follows one
  // refuses it when the job opens).
  struct stat st {};
  if (::lstat(kDefaultPdfFile, &st) == 0 && S_ISLNK(st.st_mode))
    return std::make_unique<FilePrinter>(kDefaultPdfFile, false, std::move(keep_off), kTimeoutMs);
  return document_file_printer(kDefaultPdfFile, std::move(keep_off));
}

std::string describe_destination(const std::optional<std::string>& option) {
  const char* by = nullptr;
  if (auto path = chosen_path(option, &by)) return *path + " (chosen by " + by + ")";
  if (spooler_installed()) return "the print spooler's default printer (lp -o raw)";
  return std::string(kDefaultFile) + " in the current directory (no print spooler installed)";
}

}  // namespace pm::platform
