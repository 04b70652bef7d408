#include "platform/recode.h"

#include <iconv.h>
#include <locale.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/cp437.h"

namespace pm::recode {
namespace {

const iconv_t kFailed = reinterpret_cast<iconv_t>(-1);

// Runs `in` through `cd` into *out. False at an invalid or incomplete sequence, with its offset.
bool run(iconv_t cd, std::string_view in, std::string* out, std::size_t* bad) {
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  char buffer[8192];
  for (;;) {
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t r = ::iconv(cd, left ? &src : nullptr, &left, &dst, &room);
    out->append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r != static_cast<std::size_t>(-1)) {
      if (left == 0) {
        // Flush any shift state, then done.
        dst = buffer;
        room = sizeof buffer;
        ::iconv(cd, nullptr, nullptr, &dst, &room);
        out->append(buffer, static_cast<std::size_t>(dst - buffer));
        return true;
      }
      continue;
    }
    if (errno == E2BIG) continue;
    *bad = in.size() - left;
    return false;
  }
}

}  // namespace

std::optional<std::string> to_utf8(std::string_view bytes, const std::string& from, Failure* why) {
  const iconv_t cd = ::iconv_open("UTF-8", from.c_str());
  if (cd == kFailed) {
    *why = Failure{true, 0};
    return std::nullopt;
  }
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  std::size_t bad = 0;
  const bool ok = run(cd, bytes, &out, &bad);
  ::iconv_close(cd);
  if (!ok) {
    *why = Failure{false, bad};
    return std::nullopt;
  }
  return out;
}

std::string detect_encoding(std::string_view sample) {
  std::string told;
  if (uchardet_t u = uchardet_new()) {
    if (uchardet_handle_data(u, sample.data(), sample.size()) == 0) {
      uchardet_data_end(u);
      told = uchardet_get_charset(u);
    }
    uchardet_delete(u);
  }
  // A sample cut off inside a character still reads: only what stands before the cut counts.
  auto reads = [&](const std::string& encoding) {
    Failure why;
    return to_utf8(sample, encoding, &why).has_value() ||
           (!why.unknown_encoding && why.offset + 4 >= sample.size() && sample.size() > 4);
  };
  const std::size_t high = static_cast<std::size_t>(std::count_if(
      sample.begin(), sample.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
  // Latin encodings the detector takes for one another on little evidence.
  constexpr std::string_view kCousins[] = {"ISO-8859-1",   "ISO-8859-15",  "ISO-8859-2",
                                           "WINDOWS-1250", "WINDOWS-1252", "WINDOWS-1257",
                                           "ISO-8859-9",   "WINDOWS-1254"};
  const bool cousin = told.empty() || std::find(std::begin(kCousins), std::end(kCousins), told) !=
                                          std::end(kCousins);
  if ((high < 32 || cousin) && reads("WINDOWS-1252")) return "WINDOWS-1252";
  if (!told.empty() && told != "ASCII" && told != "UTF-8" && reads(told)) return told;
  return {};
}

std::unique_ptr<Utf8Stream> Utf8Stream::open(std::streambuf* in, std::string head,
                                             const std::string& from) {
  void* cd = nullptr;
  if (!from.empty()) {
    const iconv_t c = ::iconv_open("UTF-8", from.c_str());
    if (c == kFailed) return nullptr;
    cd = c;
  }
  return std::unique_ptr<Utf8Stream>(new Utf8Stream(in, std::move(head), cd));
}

Utf8Stream::Utf8Stream(std::streambuf* in, std::string head, void* cd)
    : source_(in), cd_(cd), in_(std::move(head)) {}

Utf8Stream::~Utf8Stream() {
  if (cd_ != nullptr) ::iconv_close(static_cast<iconv_t>(cd_));
}

namespace {
constexpr std::size_t kBlock = std::size_t{1} << 16;
}  // namespace

bool Utf8Stream::fill_input() {
  if (at_end_) return false;
  in_.erase(0, in_at_);
  in_at_ = 0;
  const std::size_t had = in_.size();
  in_.resize(had + kBlock);
  // A read error of the file buffer throws (std::ios_base::failure) to the reader's caller.
  const std::streamsize n = source_->sgetn(in_.data() + had, static_cast<std::streamsize>(kBlock));
  in_.resize(had + static_cast<std::size_t>(std::max<std::streamsize>(n, 0)));
  if (n <= 0) at_end_ = true;
  return n > 0;
}

Utf8Stream::int_type Utf8Stream::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    if (failed_) return traits_type::eof();
    if (in_at_ == in_.size() && !fill_input()) {
      if (cd_ == nullptr || flushed_) return traits_type::eof();
      flushed_ = true;
      out_.resize(64);
      char* dst = out_.data();
      std::size_t room = out_.size();
      ::iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, &dst, &room);
      const auto made = static_cast<std::size_t>(dst - out_.data());
      if (made == 0) return traits_type::eof();
      setg(out_.data(), out_.data(), out_.data() + made);
      return traits_type::to_int_type(*gptr());
    }
    if (cd_ == nullptr) {
      out_.assign(in_, in_at_);
      consumed_ += out_.size();
      in_at_ = in_.size();
      setg(out_.data(), out_.data(), out_.data() + out_.size());
      return traits_type::to_int_type(*gptr());
    }
    char* src = in_.data() + in_at_;
    std::size_t left = in_.size() - in_at_;
    out_.resize(kBlock);
    char* dst = out_.data();
    std::size_t room = out_.size();
    const std::size_t r = ::iconv(static_cast<iconv_t>(cd_), &src, &left, &dst, &room);
    const int err = errno;
    const std::size_t used = in_.size() - in_at_ - left;
    in_at_ += used;
    consumed_ += used;
    const auto made = static_cast<std::size_t>(dst - out_.data());
    if (made > 0) {
      setg(out_.data(), out_.data(), out_.data() + made);
      return traits_type::to_int_type(*gptr());
    }
    if (r == static_cast<std::size_t>(-1)) {
      // A character cut by the end of the block reads on with the next block.
      if (err == EINVAL && fill_input()) continue;
      if (err != E2BIG) failed_ = Failure{false, consumed_};
    }
  }
}

ToCp437::ToCp437()
    : cd_(::iconv_open("CP437//TRANSLIT", "UTF-8")),
      // The transliteration tables come from the locale's character type; the C locale has
      // only a few of them, so the library's UTF-8 locale is used whatever the user's is.
      locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}

ToCp437::~ToCp437() {
  if (static_cast<iconv_t>(cd_) != kFailed) ::iconv_close(static_cast<iconv_t>(cd_));
  if (locale_) ::freelocale(static_cast<locale_t>(locale_));
}

const std::string& ToCp437::lookalike(char32_t cp) {
  auto [it, fresh] = cache_.try_emplace(cp);
  if (!fresh || static_cast<iconv_t>(cd_) == kFailed) return it->second;
  std::string in;
  cp437::append_utf8(in, cp);
  std::string out;
  std::size_t bad = 0;
  const locale_t before =
      locale_ ? ::uselocale(static_cast<locale_t>(locale_)) : static_cast<locale_t>(nullptr);
  ::iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, nullptr, nullptr);
  const bool ok = run(static_cast<iconv_t>(cd_), in, &out, &bad);
  if (before) ::uselocale(before);
  // The library writes '?' for a character it cannot transliterate; such output, and any
  // control byte, counts as no rendering.
  bool usable = ok && !out.empty() && out != "?";
  for (char c : out) usable = usable && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
  if (usable) it->second = std::move(out);
  return it->second;
}

ToCp437::Outcome ToCp437::convert(std::string_view in, std::string* out,
                                  std::vector<Missing>* missing) {
  Outcome result;
  out->clear();
  out->reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 >= 0x20 && b0 < 0x7F) {
      out->push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = cp437::decode_utf8(in, i, &cp);
    if (len == 0 || cp < 0x20 || cp == 0x7F) {
      result.ok = false;
      result.invalid_utf8 = len == 0;
      result.bad = i;
      return result;
    }
    if (auto b = cp437::from_unicode(cp)) {
      out->push_back(static_cast<char>(*b));
    } else if (const std::string& look = lookalike(cp); !look.empty()) {
      out->append(look);
      result.transliterated = true;
    } else {
      out->push_back('?');
      missing->push_back({i, cp});
    }
    i += len;
  }
  return result;
}

std::string describe(char32_t cp) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
  // Format characters (bidirectional overrides, joiners, the byte-order mark), private-use and
  // non-characters are named only by number.
  const bool hidden = cp < 0xA0 || (cp >= 0x2000 && cp <= 0x206F) || cp == 0xFEFF ||
                      (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE000 && cp <= 0xF8FF) ||
                      (cp >= 0xFFF0 && cp <= 0xFFFF) || cp >= 0xE0000;
  if (hidden) return hex;
  std::string s = std::string(hex) + " \"";
  cp437::append_utf8(s, cp);
  return s + "\"";
}

std::string typed_form(char32_t cp) {
  static ToCp437 convert;  // the key loop's one converter, kept with its cache
  std::string in;
  cp437::append_utf8(in, cp);
  std::string out;
  std::vector<ToCp437::Missing> missing;
  const ToCp437::Outcome r = convert.convert(in, &out, &missing);
  if (!r.ok || !missing.empty()) return {};
  return out;
}

}  // namespace pm::recode
