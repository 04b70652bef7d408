#include "app/toolkit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/cp437.h"

namespace pm::app {

void say(const std::string& message) {
  std::fprintf(stderr, "promaven: %s\n", message.c_str());
}

std::string where(const std::string& file, data::csv::Position at) {
  return file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = cp437::decode_utf8(text, i, &cp);
    // C0 and C1 controls and DEL would act on the terminal; bytes that are not UTF-8 would
    // garble it.
    if (len == 0 || cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      const std::size_t n = len == 0 ? 1 : len;
      for (std::size_t k = 0; k < n; ++k) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i + k]));
        out += hex;
      }
      i += n;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

bool ToolArgs::next_option(std::string* option) {
  while (++i_ < args_.size()) {
    const std::string& a = args_[i_];
    if (options_done_ || a.empty() || a[0] != '-' || a == "-") {
      operands_.push_back(a);
    } else if (a == "--") {
      options_done_ = true;
    } else {
      *option = a;
      return true;
    }
  }
  return false;
}

bool ToolArgs::value_of(const std::string& option, std::string_view name, std::string* value) {
  if (option == name) {
    value->clear();
    if (i_ + 1 < args_.size()) *value = args_[++i_];
    return true;
  }
  if (option.size() > name.size() && option.starts_with(name) && option[name.size()] == '=') {
    *value = option.substr(name.size() + 1);
    return true;
  }
  return false;
}

bool open_file(data::Mok& mok, std::initializer_list<int> accept) {
  try {
    mok.OPEN();
  } catch (const data::FatalError& e) {
    say(std::string(kDataFile) + ": " + e.what());
    return false;
  }
  if (mok.ERRORCODE() == 0) return true;
  for (int code : accept) {
    if (mok.ERRORCODE() == code) return true;
  }
  std::string message = std::string("cannot open ") + kDataFile + ": " + std::string(mok.ERROR());
  if (!mok.detail().empty()) message += " (" + std::string(mok.detail()) + ")";
  say(message);
  return false;
}

bool replace_file(const std::string& target,
                  const std::function<bool(const std::string& temp, std::string* error)>& write,
                  std::string* error) {
  std::vector<char> name(target.begin(), target.end());
  const char suffix[] = ".tmp-XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    *error = target + ": " + std::strerror(errno);
    return false;
  }
  const std::string temp(name.data());
  // A new file gets the mode any file made here would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
  ::close(fd);
  ok = ok && write(temp, error);
  if (ok) {
    const int sync_fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    ok = sync_fd >= 0 && ::fsync(sync_fd) == 0;
    if (sync_fd >= 0) ::close(sync_fd);
    if (!ok) *error = temp + ": " + std::strerror(errno);
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    *error = target + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) std::remove(temp.c_str());
  return ok;
}

bool replace_file(const std::string& target, const std::function<bool(std::FILE*)>& write,
                  std::string* error) {
  return replace_file(
      target,
      [&](const std::string& temp, std::string* why) {
        std::FILE* out = std::fopen(temp.c_str(), "wb");
        if (!out) {
          *why = temp + ": " + std::strerror(errno);
          return false;
        }
        bool ok = write(out);
        ok = std::fflush(out) == 0 && ok;
        const int saved = errno;
        ok = std::fclose(out) == 0 && ok;
        if (!ok) *why = target + ": " + std::strerror(errno ? errno : saved);
        return ok;
      },
      error);
}

}  // namespace pm::app
