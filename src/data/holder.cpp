#include "data/holder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace pm::data {

namespace {
// The storage engine locks the 512 bytes from its pending byte on: pending, reserved and the
// shared range.
constexpr off_t kLockStart = 0x40000000;
constexpr off_t kLockBytes = 512;
}  // namespace

pid_t lock_holder(const std::string& path) {
  // Never waits: a FIFO or device in the file's place is opened without blocking and left.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 0;
  }
  struct flock query {};
  query.l_type = F_WRLCK;  // asks for any lock in the way of a write lock
  query.l_whence = SEEK_SET;
  query.l_start = kLockStart;
  query.l_len = kLockBytes;
  const bool asked = ::fcntl(fd, F_GETLK, &query) == 0;
  ::close(fd);
  return asked && query.l_type != F_UNLCK ? query.l_pid : 0;
}

std::optional<Owner> file_owner(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  Owner o{std::to_string(st.st_uid), st.st_uid == ::geteuid()};
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) == 0 && found)
    o.name = found->pw_name;
  return o;
}

}  // namespace pm::data
