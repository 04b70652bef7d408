#include "tools/source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/recode.h"
#include "tools/columns.h"
#include "tools/toolkit.h"

namespace pm::tools {
namespace {

bool utf16(std::string_view s) {
  return s.starts_with("\xFF\xFE") || s.starts_with("\xFE\xFF");
}

}  // namespace

bool Source::open(const ImportOptions& o, std::string* error) {
  name_ = o.path == "-" ? "stdin" : o.path;
  const bool utf8 = o.encoding.empty() || name_key(o.encoding) == "UTF8";
  if (o.path != "-" && !open_file(o.path, error)) return false;
  errno = 0;
  std::string head = read_head();
  if (file_.bad()) {
    // A read that fails is an error, never the end of the file.
    *error = name_ + ": cannot read: " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  if (o.path == "-" || !utf8 || utf16(head) || !rewind()) {
    if (!read_whole(o, utf8, &head, error)) return false;
  } else {
    if (!check_utf8_start(head, error)) return false;
    stream_ = std::make_unique<std::istream>(file_.rdbuf());
  }
  if (o.separator == 0) {
    const std::size_t lf = head.find('\n');
    separator_ = choose_separator(std::string_view(head).substr(0, lf));
  } else {
    separator_ = o.separator;
  }
  return true;
}

bool Source::open_file(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = path + ": " + std::strerror(EISDIR);
    return false;
  }
  file_.open(path, std::ios::binary);
  if (!file_) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool Source::read_whole(const ImportOptions& o, bool utf8, std::string* head, std::string* error) {
  // The whole text in memory, up to a limit.
  std::string rest;
  const bool whole = o.path == "-" ? read_stdin(&rest) : read_rest(&rest);
  if (file_.bad() || (o.path == "-" && std::ferror(stdin))) {
    *error = name_ + ": cannot read: " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  if (!whole) {
    *error = name_ + ": larger than " + std::to_string(kMaxInMemory >> 20) +
             " MiB, which is as much as is converted in memory";
    return false;
  }
  text_ = *head + rest;
  if (!utf8 || utf16(text_)) {
    const std::string encoding = utf8 ? "UTF-16" : o.encoding;
    recode::Failure why;
    auto converted = recode::to_utf8(text_, encoding, &why);
    if (!converted) {
      *error = why.unknown_encoding
                   ? "unknown encoding " + echo(encoding) + " (iconv -l lists the names)"
                   : name_ + ": not " + encoding + " text at byte " +
                         std::to_string(why.offset + 1) + " (line " +
                         std::to_string(line_of(why.offset)) + ")";
      return false;
    }
    text_ = std::move(*converted);
  } else if (!check_utf8_start(text_, error)) {
    return false;
  }
  *head = text_.substr(0, std::min<std::size_t>(text_.size(), kHead));
  buffer_ = std::make_unique<Memory>(text_);
  stream_ = std::make_unique<std::istream>(buffer_.get());
  return true;
}

// A file that starts like a byte-order mark but is not one is not UTF-8 at all, nor is one
// with NUL bytes in its first line.
bool Source::check_utf8_start(std::string_view s, std::string* error) const {
  const std::size_t nul = s.substr(0, s.find('\n')).find('\0');
  if (nul != std::string_view::npos) {
    *error = name_ +
             ":1: the first line holds NUL bytes, as UTF-16 text without a byte-order "
             "mark does; name the encoding, for example --encoding UTF-16LE";
    return false;
  }
  if (s.starts_with('\xEF') && !s.starts_with("\xEF\xBB\xBF") && s.size() >= 3) {
    *error = name_ +
             ":1:1: the file starts with bytes that are not UTF-8; if it was saved in "
             "another encoding, name it, for example --encoding windows-1252";
    return false;
  }
  return true;
}

std::size_t Source::line_of(std::size_t offset) const {
  const auto end = text_.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text_.size()));
  return 1 + static_cast<std::size_t>(std::count(text_.begin(), end, '\n'));
}

std::string Source::read_head() {
  std::string s(kHead, '\0');
  std::size_t n = 0;
  if (file_.is_open()) {
    file_.read(s.data(), static_cast<std::streamsize>(kHead));
    n = static_cast<std::size_t>(file_.gcount());
  } else {
    n = std::fread(s.data(), 1, kHead, stdin);
  }
  s.resize(n);
  return s;
}

bool Source::rewind() {
  file_.clear();
  file_.seekg(0);
  return static_cast<bool>(file_);
}

// The rest of the input into *s; false when it is larger than kMaxInMemory.
bool Source::read_rest(std::string* s) {
  file_.clear();
  char chunk[1 << 16];
  while (file_.read(chunk, sizeof chunk) || file_.gcount() > 0) {
    s->append(chunk, static_cast<std::size_t>(file_.gcount()));
    if (s->size() > kMaxInMemory) return false;
  }
  return true;
}

bool Source::read_stdin(std::string* s) {
  char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
    s->append(chunk, n);
    if (s->size() > kMaxInMemory) return false;
  }
  return true;
}

}  // namespace pm::tools
