#include "tools/source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <sstream>

#include "base/utf8.h"
#include "tools/columns.h"
#include "tools/toolkit.h"

namespace pm::tools {
namespace {

bool utf16(std::string_view s) {
  return s.starts_with("\xFF\xFE") || s.starts_with("\xFE\xFF");
}

// Whether `s` is UTF-8 up to its end (where a character may be cut off).
bool utf8_so_far(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::decode(s.substr(i));
    if (d.kind == utf8::Decoded::kBad) return false;
    if (d.kind == utf8::Decoded::kShort) return true;
    i += d.len;
  }
  return true;
}

// The start of the input as UTF-8, for the header line.
std::string decoded(const std::string& head, const std::string& encoding) {
  if (encoding.empty()) return head;
  std::stringbuf nothing;
  auto s = recode::Utf8Stream::open(&nothing, head, encoding);
  if (!s) return {};
  std::ostringstream out;
  std::istream in(s.get());
  out << in.rdbuf();
  return out.str();
}

}  // namespace

Source::Source() = default;
Source::~Source() {
  if (!spooled_.empty()) ::unlink(spooled_.c_str());
}

bool Source::open(const ImportOptions& o, std::string* error) {
  name_ = o.path == "-" ? "stdin" : o.path;
  if (!open_input(o, error)) return false;
  std::string head;
  try {
    head = read_head();
  } catch (const std::ios_base::failure& e) {
    // A read that fails is an error, never the end of the file.
    *error = name_ + ": cannot read: " + e.code().message();
    return false;
  }
  workbook_path_ = o.path;
  if (head.starts_with(std::string_view("PK\x03\x04", 4))) {
    // A workbook is read by its file's directory, at its end: standard input is kept in a
    // temporary file first.
    if (o.path == "-" && !spool(head, error)) return false;
    kind_ = file_kind(workbook_path_, head);
    if (kind_ == FileKind::other_zip) {
      *error = name_ + ": a ZIP archive that is neither a CSV file nor a workbook (.xlsx, .ods)";
      return false;
    }
    if (!o.encoding.empty() || o.separator != 0) {
      *error = "--encoding and --delimiter are for CSV files; " + name_ + " is a workbook";
      return false;
    }
    return true;
  }
  if (!o.sheet.empty()) {
    *error = "--sheet names a sheet of a workbook; " + name_ + " is not one";
    return false;
  }
  const bool utf8 = o.encoding.empty() || name_key(o.encoding) == "UTF8";
  encoding_ = utf8 ? "" : o.encoding;
  if (utf8 && utf16(head)) encoding_ = "UTF-16";
  // Bytes that are no UTF-8, and no NUL bytes of UTF-16 without its mark: the encoding they
  // tell, when they do.
  const bool nul = head.substr(0, head.find('\n')).find('\0') != std::string::npos;
  if (encoding_.empty() && o.encoding.empty() && !nul && !utf8_so_far(head)) {
    encoding_ = recode::detect_encoding(head);
    if (!encoding_.empty()) {
      say(name_ + " is not UTF-8: read as " + encoding_ +
          ", as its bytes tell; if that is wrong, name its encoding, for example "
          "--encoding ISO-8859-15");
    }
  }
  if (encoding_.empty() && !check_utf8_start(head, error)) return false;
  if (encoding_.empty() && o.path != "-" && rewind()) {
    // UTF-8 from a file: read as it is, with no copy.
    stream_ = std::make_unique<std::istream>(file_.rdbuf());
  } else {
    utf8_ = recode::Utf8Stream::open(in_, head, encoding_);
    if (!utf8_) {
      *error = "unknown encoding " + echo(encoding_) + " (iconv -l lists the names)";
      return false;
    }
    stream_ = std::make_unique<std::istream>(utf8_.get());
  }
  const std::string text = decoded(head, encoding_);
  cr_lines_ = text.find('\r') != std::string::npos && text.find('\n') == std::string::npos;
  if (o.separator == 0) {
    const std::size_t end = text.find_first_of("\r\n");
    separator_ = choose_separator(std::string_view(text).substr(0, end));
  } else {
    separator_ = o.separator;
  }
  return true;
}

bool Source::spool(const std::string& head, std::string* error) {
  std::string name = temporary_dir() + "/promaven-stdin-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    *error = name + ": " + std::strerror(errno);
    return false;
  }
  spooled_ = workbook_path_ = name;
  std::string chunk = head;
  std::uint64_t total = 0;
  for (;;) {
    for (std::size_t at = 0; at < chunk.size();) {
      const ssize_t n = ::write(fd, chunk.data() + at, chunk.size() - at);
      if (n < 0) {
        *error = name + ": " + std::strerror(errno);
        ::close(fd);
        return false;
      }
      at += static_cast<std::size_t>(n);
    }
    total += chunk.size();
    if (total > SheetLimits{}.sheet) {
      *error = "stdin: a workbook larger than any it may be";
      ::close(fd);
      return false;
    }
    try {
      chunk = read_head();
    } catch (const std::ios_base::failure& e) {
      *error = name_ + ": cannot read: " + e.code().message();
      ::close(fd);
      return false;
    }
    if (chunk.empty()) break;
  }
  if (::close(fd) != 0) {
    *error = name + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::optional<std::string> Source::failure() const {
  if (!utf8_ || !utf8_->failed()) return std::nullopt;
  return name_ + ": not " + (encoding_.empty() ? std::string("UTF-8") : encoding_) +
         " text at byte " + std::to_string(utf8_->failed()->offset + 1);
}

bool Source::open_input(const ImportOptions& o, std::string* error) {
  if (o.path == "-") {
    stdin_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(STDIN_FILENO, std::ios::in);
    in_ = stdin_.get();
    return true;
  }
  struct stat st {};
  if (::stat(o.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = o.path + ": " + std::strerror(EISDIR);
    return false;
  }
  file_.open(o.path, std::ios::binary);
  if (!file_) {
    *error = o.path + ": " + std::strerror(errno);
    return false;
  }
  in_ = file_.rdbuf();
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

std::string Source::read_head() {
  std::string s(kHead, '\0');
  const std::streamsize n = in_->sgetn(s.data(), static_cast<std::streamsize>(kHead));
  s.resize(static_cast<std::size_t>(std::max<std::streamsize>(n, 0)));
  return s;
}

bool Source::rewind() {
  file_.clear();
  file_.seekg(0);
  return static_cast<bool>(file_);
}

}  // namespace pm::tools
