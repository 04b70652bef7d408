#include "platform/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>

namespace pm::platform {
namespace {

constexpr const char* kCompanions[] = {"", "-journal", "-wal", "-shm"};

std::string dir_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool is_file_or_journal(const std::string& target, const std::string& file) {
  struct stat t {};
  const bool target_exists = ::stat(target.c_str(), &t) == 0;
  struct stat target_dir {
  }, file_dir{};
  const bool dirs = ::stat(dir_of(target).c_str(), &target_dir) == 0 &&
                    ::stat(dir_of(file).c_str(), &file_dir) == 0;
  for (const char* suffix : kCompanions) {
    const std::string companion = file + suffix;
    struct stat c {};
    if (target_exists && ::stat(companion.c_str(), &c) == 0 && same_file(t, c)) return true;
    if (dirs && same_file(target_dir, file_dir) && name_of(target) == name_of(companion))
      return true;
  }
  return false;
}

namespace {

// A link that the system keeps for a descriptor of the process (/dev/stdout, /dev/fd/1): what
// it names is written in place whatever it is.
bool is_descriptor_link(const std::string& path) {
  if (path.starts_with("/dev/")) return true;
  char link[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
  return n > 0 && std::string_view(link, static_cast<std::size_t>(n)).starts_with("/proc/");
}

constexpr std::size_t kSuffixLength = 10;
constexpr const char kSuffixChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// ---- temporaries removed when the program is ended by a signal ----
//
// The handler only reads a fixed table of paths and unlinks them; a slot is filled before it
// is marked live and marked free before it is reused. It then hands the signal on to whatever
// was there before it (the terminal's own handler, which gives the screen back) or ends the
// program as the signal would have.
constexpr int kCleanupSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kSlotFree = 0, kSlotFilling = 1, kSlotLive = 2;
struct LiveTemp {
  std::atomic<int> state{kSlotFree};
  char path[PATH_MAX];
};
LiveTemp g_live[16];
struct sigaction g_before[NSIG];
static_assert(std::atomic<int>::is_always_lock_free);

void on_cleanup_signal(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  for (LiveTemp& t : g_live)
    if (t.state.load(std::memory_order_acquire) == kSlotLive) ::unlink(t.path);
  const struct sigaction& before = g_before[sig];
  if (before.sa_flags & SA_SIGINFO) {
    before.sa_sigaction(sig, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
  } else {
    // The default action, once this handler returns (the signal is blocked until then).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
  }
  errno = saved;
}

sigset_t cleanup_signals() {
  sigset_t all;
  ::sigemptyset(&all);
  for (int sig : kCleanupSignals) ::sigaddset(&all, sig);
  return all;
}

// Holds the signals off while a temporary is made and registered, so that none ends the
// program between the two.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld() {
    const sigset_t all = cleanup_signals();
    ::pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~CleanupSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Puts the handler in front of whatever handles the signals now, unless it is there already
// or the signal is ignored (nohup: it ends nothing, so nothing is left to remove).
// REQUIRES: the signals are held (CleanupSignalsHeld).
void install_cleanup() {
  const sigset_t all = cleanup_signals();
  for (int sig : kCleanupSignals) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == on_cleanup_signal) continue;
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;
    g_before[sig] = now;
    struct sigaction ours {};
    ours.sa_sigaction = on_cleanup_signal;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    ours.sa_mask = all;
    ::sigaction(sig, &ours, nullptr);
  }
}

// The slot that now holds `path`, -1 when none is free or the path is too long.
// REQUIRES: the signals are held (CleanupSignalsHeld).
int register_temp(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  install_cleanup();
  for (int i = 0; i < static_cast<int>(std::size(g_live)); ++i) {
    LiveTemp& t = g_live[i];
    int expected = kSlotFree;
    if (!t.state.compare_exchange_strong(expected, kSlotFilling)) continue;
    std::memcpy(t.path, path.c_str(), path.size() + 1);
    t.state.store(kSlotLive, std::memory_order_release);
    return i;
  }
  return -1;
}

void unregister_temp(int slot) {
  if (slot >= 0) g_live[slot].state.store(kSlotFree, std::memory_order_release);
}

// ".NAME.xxxxxxxxxx.tmp": the name of a temporary for NAME.
bool is_temp_name(std::string_view entry, std::string_view base) {
  const std::size_t length = 1 + base.size() + 1 + kSuffixLength + 4;
  if (entry.size() != length || entry[0] != '.' || entry.substr(1, base.size()) != base ||
      entry[1 + base.size()] != '.' || !entry.ends_with(".tmp"))
    return false;
  const std::string_view suffix = entry.substr(2 + base.size(), kSuffixLength);
  return suffix.find_first_not_of(kSuffixChars) == std::string_view::npos;
}

// Removes the temporaries of earlier writes of `base` in `dir` that nothing writes any more (a
// program killed outright leaves its temporary behind). A write holds a lock on its temporary
// while it lasts, and the lock goes with the process: a temporary that can be locked is left
// over. Only regular files of ours are looked at, never through a link.
void remove_left_over_temps(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  while (const dirent* e = ::readdir(d)) {
    if (!is_temp_name(e->d_name, base)) continue;
    const std::string path = prefix + e->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st {
    }, named{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::lstat(path.c_str(), &named) == 0 && same_file(st, named) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

std::string unique_suffix() {
  static std::mt19937_64 random{std::random_device{}()};
  std::string s;
  for (std::size_t i = 0; i < kSuffixLength; ++i)
    s.push_back(kSuffixChars[random() % (sizeof kSuffixChars - 1)]);
  return s;
}

}  // namespace

OutputFile::~OutputFile() {
  abandon();
}

bool OutputFile::fail(const std::string& what, int err) {
  failed_ = true;
  error_ = what + ": " + std::strerror(err);
  return false;
}

void OutputFile::abandon() {
  if (!in_place_ && !write_path_.empty()) ::unlink(write_path_.c_str());
  if (fd_ >= 0) ::close(fd_);  // after the unlink: the lock keeps others off until it is gone
  fd_ = -1;
  unregister_temp(live_slot_);
  live_slot_ = -1;
  write_path_.clear();
}

bool OutputFile::open(const std::string& path, const std::vector<std::string>& keep_off) {
  abandon();
  path_ = path;
  target_ = path;
  in_place_ = false;
  failed_ = false;
  error_.clear();
  if (path.empty()) return fail("(no file name)", ENOENT);
  for (const std::string& file : keep_off) {
    if (is_file_or_journal(path, file)) {
      failed_ = true;
      error_ = path + ": is the record file " + file + " or its journal; choose another file";
      return false;
    }
  }

  struct stat link {};
  const bool exists = ::lstat(path.c_str(), &link) == 0;
  if (!exists && errno != ENOENT) return fail(path, errno);
  struct stat st = link;
  if (exists && S_ISLNK(link.st_mode)) {
    if (::stat(path.c_str(), &st) != 0) {
      failed_ = true;
      error_ = path + ": is a symbolic link to a missing file";
      return false;
    }
    if (S_ISREG(st.st_mode) && !is_descriptor_link(path)) {
      char real[PATH_MAX];
      if (::realpath(path.c_str(), real) == nullptr) return fail(path, errno);
      target_ = real;
    }
  }
  if (exists && S_ISDIR(st.st_mode)) return fail(path, EISDIR);

  if (exists && (!S_ISREG(st.st_mode) || (S_ISLNK(link.st_mode) && is_descriptor_link(path)))) {
    // A FIFO, terminal or device: written where it is. O_NONBLOCK is not used: a FIFO waits
    // for its reader as a shell redirection would.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return fail(path, errno);
    struct stat now {};
    if (::fstat(fd_, &now) == 0 && S_ISDIR(now.st_mode)) {
      abandon();
      return fail(path, EISDIR);
    }
    in_place_ = true;
    write_path_ = path;
    return true;
  }

  // A regular file or a new one: a temporary beside it.
  const bool replacing = exists;
  const std::string dir = dir_of(target_);
  const std::string base = name_of(target_);
  remove_left_over_temps(dir, base);
  CleanupSignalsHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = (dir == "/" ? "" : dir) + "/." + base + "." + unique_suffix() + ".tmp";
    fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                 replacing ? 0600 : 0666);
    if (fd_ < 0) {
      if (errno != EEXIST) return fail(path, errno);
      continue;
    }
    // Locked while it is written. Another write's clean-up that took it between the open and
    // the lock removes it: then a fresh name.
    struct stat made {};
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd_, &made) != 0 || made.st_nlink == 0) {
      ::close(fd_);
      fd_ = -1;
      continue;
    }
    write_path_ = temp;
    live_slot_ = register_temp(temp);
    break;
  }
  if (fd_ < 0) return fail(path, EEXIST);
  if (replacing) {
    // The old file's mode and owner; an owner we may not give is left as it is.
    if (::fchown(fd_, st.st_uid, st.st_gid) != 0)
      (void)!::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
    if (::fchmod(fd_, st.st_mode & 07777) != 0) {
      const int err = errno;
      abandon();
      return fail(path, err);
    }
  }
  return true;
}

bool OutputFile::open_descriptor(int fd, const std::string& name) {
  abandon();
  path_ = target_ = name;
  failed_ = false;
  error_.clear();
  in_place_ = true;
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return fail(name, errno);
  write_path_ = name;
  return true;
}

bool OutputFile::write(std::string_view bytes) {
  if (failed_) return false;
  if (fd_ < 0) return fail(path_, EBADF);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(path_, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::commit() {
  if (fd_ < 0 && !failed_) return fail(path_, EBADF);
  if (failed_) {
    abandon();
    return false;
  }
  if (in_place_) {
    const int rc = ::close(fd_);
    fd_ = -1;
    write_path_.clear();
    if (rc != 0 && errno != EINTR) return fail(path_, errno);
    return true;
  }
  if (::fsync(fd_) != 0) {
    const int err = errno;
    abandon();
    return fail(path_, err);
  }
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) {
    const int err = errno;
    abandon();
    return fail(path_, err);
  }
  if (::rename(write_path_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    abandon();
    return fail(path_, err);
  }
  unregister_temp(live_slot_);
  live_slot_ = -1;
  write_path_.clear();
  // The rename itself is durable once the directory is synced.
  const int dir = ::open(dir_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(path_, errno);
  const bool synced = ::fsync(dir) == 0;
  const int err = errno;
  ::close(dir);
  if (!synced && err != EINVAL) return fail(path_, err);
  return true;
}

}  // namespace pm::platform
