// The message sanitizer on any bytes, read as UTF-8 and as code page 437: the result is valid
// UTF-8 without a control character or direction override, a second pass leaves it as it is,
// the cap holds, and the screen form holds printable glyphs only.
#include <string>
#include <string_view>

#include "fuzz.h"
#include "platform/cp437.h"
#include "platform/sanitize.h"

namespace {

// Counts the characters of `s`, checking each is valid UTF-8 and safe to show.
std::size_t check_safe(std::string_view s) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++chars) {
    char32_t cp = 0;
    const std::size_t len = pm::cp437::decode_utf8(s, i, &cp);
    FUZZ_CHECK(len != 0, "the result is valid UTF-8");
    FUZZ_CHECK(cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F), "no control character");
    FUZZ_CHECK(!(cp >= 0x202A && cp <= 0x202E) && !(cp >= 0x2066 && cp <= 0x2069),
               "no direction override");
    i += len;
  }
  return chars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  using pm::sanitize::From;
  const std::size_t cap = size % 50;
  for (From from : {From::utf8, From::cp437}) {
    for (bool one_line : {false, true}) {
      const pm::sanitize::Options o{.from = from, .one_line = one_line, .max_chars = cap};
      const std::string out = pm::sanitize::text(in, o);
      const std::size_t chars = check_safe(out);
      if (cap != 0) FUZZ_CHECK(chars <= std::max<std::size_t>(cap, 4), "the cap holds");
      FUZZ_CHECK(pm::sanitize::utf8(out) == out, "a second pass changes nothing");
      if (one_line) FUZZ_CHECK(out.find("  ") == std::string::npos, "blanks are folded");
      for (char c : pm::sanitize::as_cp437(in, o))
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "glyphs only on screen");
    }
  }
  return 0;
}
