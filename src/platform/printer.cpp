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
#include "platform/printer_testing.h"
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

// The environment of the spooler's programs: ours in the C locale, so that what they say can be
// read (and reads the same on every system).
std::vector<std::string> c_locale_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("LC_") || v.starts_with("LANG=") || v.starts_with("LANGUAGE=")) continue;
    env.emplace_back(v);
  }
  env.emplace_back("LC_ALL=C");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts `argv` in a session of its own (no controlling terminal: it can neither prompt on our
// screen nor be reached by signals meant for us), default signal handling, an empty mask, the
// C locale; its standard input from `in`, its output and errors into `out`. 0 or an errno.
int spawn(std::vector<std::string> argv, int in, int out, pid_t* pid) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&files, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files, out, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  std::vector<std::string> env = c_locale_environment();
  const std::vector<char*> args = pointers(argv), envp = pointers(env);
  const int rc = posix_spawnp(pid, argv[0].c_str(), &files, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// What one of the spooler's programs said, run to its end (given up after kQueryMs).
struct Said {
  bool ran = false;  // started and ended by itself
  int status = -1;
  std::string out;
};

constexpr int kQueryMs = 10000;

Said ask(const std::vector<std::string>& argv) {
  Said said;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return said;
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = -1;
  const int rc = spawn(argv, null < 0 ? out[0] : null, out[1], &pid);
  if (null >= 0) ::close(null);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return said;
  }
  const std::int64_t give_up = now_ms() + kQueryMs;
  char buf[4096];
  for (;;) {
    const std::int64_t left = give_up - now_ms();
    pollfd p{out[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
      ::kill(-pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (said.out.size() < kMaxCaught) said.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  said.ran = WIFEXITED(status);
  said.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return said;
}

// The options lpoptions lists for a queue: name=value words, values in quotes where they hold
// blanks ('Local Raw Printer').
std::vector<std::pair<std::string, std::string>> options_of(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
    std::string name, value;
    while (i < text.size() && text[i] != '=' && text[i] != ' ' && text[i] != '\n')
      name += text[i++];
    if (i < text.size() && text[i] == '=') {
      ++i;
      char quote = 0;
      while (i < text.size() && (quote || (text[i] != ' ' && text[i] != '\n'))) {
        const char c = text[i++];
        if (quote && c == quote) {
          quote = 0;
        } else if (!quote && (c == '\'' || c == '"')) {
          quote = c;
        } else if (c == '\\' && i < text.size()) {
          value += text[i++];
        } else {
          value += c;
        }
      }
    }
    if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// What the spooler says of queue `name`: its options, or none when it knows no such queue (or
// cannot be asked).
std::optional<std::vector<std::pair<std::string, std::string>>> queue_options(
    const std::string& name) {
  const Said said = ask({"lpoptions", "-p", name});
  if (!said.ran || said.status != 0) return std::nullopt;
  auto options = options_of(said.out);
  for (const auto& [key, value] : options) {
    if (key == "printer-state") return options;
  }
  return std::nullopt;
}

std::string option_value(const std::vector<std::pair<std::string, std::string>>& options,
                         std::string_view key) {
  for (const auto& [k, v] : options) {
    if (k == key) return v;
  }
  return {};
}

bool scheduler_running() {
  const Said said = ask({"lpstat", "-r"});
  return said.ran && said.out.find("scheduler is running") != std::string::npos;
}

// The page size a queue with a driver prints on by default: its media option when set, else
// the default of its PageSize choice ("PageSize/Page Size: Letter *A4 ...").
std::string default_media(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& options) {
  std::string media = option_value(options, "media");
  if (media.empty()) {
    const Said said = ask({"lpoptions", "-p", name, "-l"});
    std::string_view text = said.out;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t nl = text.find('\n', at);
      if (nl == std::string_view::npos) nl = text.size();
      const std::string_view line = text.substr(at, nl - at);
      at = nl + 1;
      if (!line.starts_with("PageSize/") && !line.starts_with("media/")) continue;
      const std::size_t star = line.find(" *");
      if (star == std::string_view::npos) continue;
      const std::string_view rest = line.substr(star + 2);
      media = std::string(rest.substr(0, rest.find(' ')));
      break;
    }
  }
  // IPP's names for the two common sizes.
  if (media == "na_letter_8.5x11in" || media == "na_letter") return "Letter";
  if (media == "iso_a4_210x297mm" || media == "iso_a4") return "A4";
  return media;
}

Queue queue_from(const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& options) {
  Queue q;
  q.name = name;
  q.raw = option_value(options, "printer-make-and-model") == "Local Raw Printer";
  if (!q.raw) q.media = default_media(name, options);
  return q;
}

constexpr const char* kNoScheduler = "the print scheduler is not running";

// What both destinations share: the job's failure state and its message, and waiting for a
// descriptor in short slices so that the interrupt test is made while it lasts.
class PrinterBase : public Printer {
 public:
  std::string error() const override { return error_; }
  void set_interrupt(std::function<bool()> check) override { interrupt_ = std::move(check); }
  bool interrupted() const override { return interrupted_; }
  std::size_t taken() const override { return taken_; }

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
      if (may_interrupt() && interrupt_()) return Wait::kInterrupted;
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
    interrupted_ = carry_on_ = false;
    error_.clear();
  }
  // The interrupt test said stop after `taken` bytes of a write: the job stays open.
  bool stopped_at(std::size_t taken) {
    interrupted_ = carry_on_ = true;
    taken_ = taken;
    error_ = kStopped;
    return false;
  }
  // A write that carries on after an interrupted one is not interrupted again.
  bool may_interrupt() const { return interrupt_ && !carry_on_; }
  void written() {
    interrupted_ = false;
    if (error_ == kStopped) error_.clear();
  }
  static constexpr const char* kStopped = "stopped while the printer was waited for";
  bool failed_ = false;
  bool interrupted_ = false;  // the last write was interrupted
  bool carry_on_ = false;     // since an interrupt: no more interrupts
  std::size_t taken_ = 0;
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
    if (failed_) return false;  // the first failed write ended the job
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
        if (w == Wait::kInterrupted) return stopped_at(bytes.size() - left);
        return fail(one_line(path_ + " is not taking the labels"));
      }
      if (n < 0) return fail(system_error("cannot write to " + path_, errno));
      p += n;
      left -= static_cast<std::size_t>(n);
      give_up = now_ms() + timeout_ms_;
    }
    written();
    return true;
  }

  bool close() override {
    if (fd_ < 0) return abandoned_ ? false : fail("the printer is not open");
    const int rc = ::close(fd_);
    fd_ = -1;
    if (interrupted_ && !failed_) {  // stopped in the middle of a write nobody finished
      abandoned_ = true;
      return fail(kAbandoned);
    }
    // As for the spooler: keys typed while the destination was waited for answer nothing.
    if (waited_ && interrupt_) interrupt_();
    if (rc != 0 && errno != EINTR && !failed_)
      fail(system_error("cannot write to " + path_, errno));
    return !failed_;
  }

 private:
  std::string path_;
  bool follow_links_;
  std::vector<std::string> keep_off_;
  int timeout_ms_;
  int fd_ = -1;
  bool abandoned_ = false;
  bool waited_ = false;
};

// One lp run per job. For a queue (`queue` set) the job first asks the spooler whether it can
// print there now, and names the queue; the spooler's default otherwise.
class SpoolerPrinter final : public PrinterBase {
 public:
  SpoolerPrinter(std::string program, int timeout_ms, std::vector<std::string> options,
                 std::optional<std::string> queue = std::nullopt)
      : program_(std::move(program)),
        timeout_ms_(timeout_ms),
        options_(std::move(options)),
        queue_(std::move(queue)) {}
  std::string destination() const override {
    return queue_ && !queue_->empty() ? one_line(*queue_) : "the print spooler";
  }
  void set_title(const std::string& title) override { title_ = title; }
  std::string job() const override { return job_; }
  ~SpoolerPrinter() override {
    if (pid_ > 0) abandon();
  }

  bool open() override {
    if (pid_ > 0) return fail("a print job is already open");
    reset();
    abandoned_ = false;
    caught_.clear();
    job_.clear();
    if (queue_ && !can_print_there()) return false;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return fail(system_error("cannot start " + program_, errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
      const int err = errno;
      ::close(in[0]);
      ::close(in[1]);
      return fail(system_error("cannot start " + program_, err));
    }
    std::vector<std::string> argv{program_};
    if (queue_ && !queue_->empty()) argv.insert(argv.end(), {"-d", *queue_});
    if (!title_.empty()) argv.insert(argv.end(), {"-t", title_});
    argv.insert(argv.end(), options_.begin(), options_.end());
    const int rc = spawn(argv, in[0], out[1], &pid_);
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
    if (failed_ || to_lp_ < 0) return false;  // the first failed write ended the job
    SigpipeIgnored guard;
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    std::int64_t give_up = now_ms() + timeout_ms_;
    while (left > 0) {
      // Read lp's output meanwhile: an lp blocked on a full output pipe would never read on.
      pollfd fds[2] = {{to_lp_, POLLOUT, 0}, {from_lp_, POLLIN, 0}};
      const Wait ready = wait(fds, from_lp_ >= 0 ? 2 : 1, give_up);
      if (ready == Wait::kInterrupted) return stopped_at(bytes.size() - left);
      if (ready == Wait::kTimedOut) {
        // Ended before its input is: lp would hand the spooler what it has.
        abandon();
        return fail(program_ + " is not taking the labels");
      }
      if (from_lp_ >= 0 && fds[1].revents) catch_output();
      if (!fds[0].revents) continue;
      const ssize_t w = ::write(to_lp_, p, left);
      if (w < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        const int err = errno;
        if (err == EPIPE) {
          stop_taking();  // lp has gone; its verdict says why
          return fail(program_ + " ended before it took all labels");
        }
        abandon();
        return fail(system_error("cannot write to " + program_, err));
      }
      p += w;
      left -= static_cast<std::size_t>(w);
      give_up = now_ms() + timeout_ms_;
    }
    written();
    return true;
  }

  bool close() override {
    if (abandoned_) return false;
    if (pid_ <= 0) return failed_ ? false : fail("the printer is not open");
    // Stopped in the middle of a label, or failed: never handed over.
    if (interrupted_ && !failed_) return abandon_job();
    if (failed_ && to_lp_ >= 0) {
      // A write failed: what lp holds is not the whole job, and it is never handed over.
      abandon();
      return false;
    }
    stop_taking();  // end of input: lp hands the job over now
    int status = 0;
    // The job is the spooler's from here: no key abandons it any more (lp would have handed it
    // over already), and the wait is bounded by the timeout.
    const WaitEnd ended = wait_for_end(timeout_ms_, &status, false);
    if (ended == WaitEnd::kRunning) {
      end_lp();
      pid_ = -1;
      close_output();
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
    if (ok) {
      job_ = job_id(caught_);
      return !failed_;
    }
    if (queue_ && !scheduler_running()) return fail(kNoScheduler);
    std::string said = one_line(caught_);
    if (said.empty()) {
      said = WIFEXITED(status)
                 ? program_ + " failed with exit status " + std::to_string(WEXITSTATUS(status))
                 : program_ + " was ended by signal " + std::to_string(WTERMSIG(status));
    }
    return fail(said);
  }

 private:
  // "request id is PDF-12 (1 file(s))": PDF-12.
  static std::string job_id(std::string_view said) {
    constexpr std::string_view kSays = "request id is ";
    const std::size_t at = said.find(kSays);
    if (at == std::string_view::npos) return {};
    std::string_view id = said.substr(at + kSays.size());
    id = id.substr(0, id.find_first_of(" \n"));
    return one_line(id);
  }

  // Whether the queue can take a job now; false with the reason said.
  bool can_print_there() {
    if (!scheduler_running()) return fail(kNoScheduler);
    if (queue_->empty()) {  // the default, which was not known when the run was prepared
      const Destination d = find_destination(std::nullopt);
      if (!d.queue) return fail(d.problem.empty() ? "no print queue to print on" : d.problem);
      *queue_ = d.queue->name;
    }
    const std::string& name = *queue_;
    const auto options = queue_options(name);
    if (!options)
      return fail(one_line("there is no print queue " + name + " (lpstat -p lists them)"));
    if (option_value(*options, "printer-state") == "5")
      return fail(one_line("the print queue " + name +
                           " is disabled: its jobs would wait (cupsenable " + name +
                           " starts it)"));
    if (option_value(*options, "printer-is-accepting-jobs") == "false")
      return fail(
          one_line("the print queue " + name + " is not accepting jobs (cupsaccept " + name + ")"));
    return true;
  }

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

  // lp is ended while its input is still open, so it never hands over a partial job.
  void abandon() {
    if (pid_ > 0) end_lp();
    stop_taking();
    close_output();
    pid_ = -1;
  }

  // The interrupt test asked for it: nothing of the job is printed.
  bool abandon_job() {
    abandon();
    abandoned_ = true;
    return fail(kAbandoned);
  }

  static constexpr int kUnknownStatus = -1;

  std::string program_;
  int timeout_ms_;
  std::vector<std::string> options_;
  std::optional<std::string> queue_;  // empty text: the spooler's default, found at open
  std::string title_;
  std::string job_;
  pid_t pid_ = -1;
  int to_lp_ = -1, from_lp_ = -1;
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
  return std::make_unique<SpoolerPrinter>(
      std::move(lp_program), timeout_ms,
      std::vector<std::string>{"-o", "media=" + media, "-o", "print-scaling=none", "-o",
                               "fit-to-page=false"});
}

Destination find_destination(const std::optional<std::string>& option) {
  Destination d;
  const char* by = nullptr;
  const bool spooler = spooler_installed();
  if (auto chosen = chosen_path(option, &by)) {
    d.chosen_by = by;
    if (spooler && chosen->find('/') == std::string::npos) {
      if (auto options = queue_options(*chosen)) {
        d.queue = queue_from(*chosen, *options);
        d.spooler = true;
        return d;
      }
    }
    d.path = *chosen;
    return d;
  }
  if (!spooler) return d;
  d.spooler = true;
  // The spooler's default: as lp finds it, LPDEST, then PRINTER, then the scheduler's own.
  std::string name;
  for (const char* var : {"LPDEST", "PRINTER"}) {
    if (const char* env = std::getenv(var); env != nullptr && *env != '\0') {
      name = env;
      break;
    }
  }
  if (!scheduler_running()) {
    d.problem = kNoScheduler;
    return d;
  }
  if (name.empty()) {
    const Said said = ask({"lpstat", "-d"});
    constexpr std::string_view kSays = "system default destination: ";
    if (const std::size_t at = said.out.find(kSays); at != std::string::npos) {
      name = said.out.substr(at + kSays.size());
      name = name.substr(0, name.find_first_of(" \n"));
    }
  }
  if (name.empty()) {
    d.problem =
        "no print queue is the default: name one with --printer QUEUE (lpstat -p lists them)";
    return d;
  }
  if (auto options = queue_options(name)) {
    d.queue = queue_from(name, *options);
  } else {
    d.problem = one_line("there is no print queue " + name + " (lpstat -p lists them)");
  }
  return d;
}

std::unique_ptr<Printer> raw_printer(const Destination& d, std::vector<std::string> keep_off,
                                     int timeout_ms) {
  if (!d.path.empty()) return file_printer(d.path, std::move(keep_off), timeout_ms);
  if (d.spooler) {
    return std::make_unique<SpoolerPrinter>("lp", timeout_ms, std::vector<std::string>{"-o", "raw"},
                                            d.queue ? d.queue->name : std::string());
  }
  // Nobody chose this name: a link planted there is not followed.
  return std::make_unique<FilePrinter>(kDefaultFile, false, std::move(keep_off), timeout_ms);
}

std::unique_ptr<Printer> document_printer(const Destination& d, const std::string& media,
                                          std::vector<std::string> keep_off, int timeout_ms) {
  if (!d.path.empty()) return document_file_printer(d.path, std::move(keep_off), timeout_ms);
  if (d.spooler) {
    // At actual size: a queue that scales pages to its printable area would move every label.
    return std::make_unique<SpoolerPrinter>(
        "lp", timeout_ms,
        std::vector<std::string>{"-o", "media=" + media, "-o", "print-scaling=none", "-o",
                                 "fit-to-page=false"},
        d.queue ? d.queue->name : std::string());
  }
  // As LABELS.PRN: a link planted there is not followed (the printer that never follows one
  // refuses it when the job opens).
  struct stat st {};
  if (::lstat(kDefaultPdfFile, &st) == 0 && S_ISLNK(st.st_mode))
    return std::make_unique<FilePrinter>(kDefaultPdfFile, false, std::move(keep_off), timeout_ms);
  return document_file_printer(kDefaultPdfFile, std::move(keep_off), timeout_ms);
}

std::unique_ptr<Printer> choose_printer(const std::optional<std::string>& option,
                                        std::vector<std::string> keep_off) {
  return raw_printer(find_destination(option), std::move(keep_off));
}

std::unique_ptr<Printer> choose_pdf_printer(const std::optional<std::string>& option,
                                            const std::string& media,
                                            std::vector<std::string> keep_off) {
  return document_printer(find_destination(option), media, std::move(keep_off));
}

std::string describe_destination(const std::optional<std::string>& option) {
  const char* by = nullptr;
  if (auto path = chosen_path(option, &by)) return *path + " (chosen by " + by + ")";
  if (spooler_installed()) return "the print spooler's default printer (lp -o raw)";
  return std::string(kDefaultFile) + " in the current directory (no print spooler installed)";
}

}  // namespace pm::platform
