#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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
  struct stat target_dir {}, file_dir {};
  const bool dirs =
      ::stat(dir_of(target).c_str(), &target_dir) == 0 && ::stat(dir_of(file).c_str(), &file_dir) == 0;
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

std::string unique_suffix() {
  static std::mt19937_64 random{std::random_device{}()};
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 10; ++i) s.push_back(kChars[random() % (sizeof kChars - 1)]);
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
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!in_place_ && !write_path_.empty()) ::unlink(write_path_.c_str());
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
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = (dir == "/" ? "" : dir) + "/." + base + "." + unique_suffix() + ".tmp";
    fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                 replacing ? 0600 : 0666);
    if (fd_ >= 0) {
      write_path_ = temp;
      break;
    }
    if (errno != EEXIST) return fail(path, errno);
  }
  if (fd_ < 0) return fail(path, EEXIST);
  if (replacing) {
    // The old file's mode and owner; an owner we may not give is left as it is.
    if (::fchown(fd_, st.st_uid, st.st_gid) != 0) (void)!::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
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
