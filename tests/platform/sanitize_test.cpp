// The one sanitizer for text from outside: what it makes of hostile and ordinary text.
#include "platform/sanitize.h"

#include <gtest/gtest.h>

#include <string>

namespace pm::sanitize {
namespace {

TEST(Sanitize, ShowsControlsAsEscapesAndKeepsTheRest) {
  const struct {
    const char* name;
    // A std::string with an explicit length, because the NUL row would otherwise end at its second
    // byte. Literals are split after a hex escape where the next character is a hex digit, which
    // the escape would swallow.
    std::string in;
    // The cap includes the three dots and counts characters: with max_chars 4, five two-byte
    // letters leave one letter and the dots.
    Options options;
    // UTF-8 whatever the input was: from code page 437, byte 0x82 comes out as C3 A9, and 0x1B as
    // its arrow glyph, not as an escape.
    std::string out;
  } cases[] = {
      {"plain", "cannot open MOK.DAT", {}, "cannot open MOK.DAT"},
      {"clipboard write", "\x1b]52;c;cm0gLXJm\x07", {}, "\\x1B]52;c;cm0gLXJm\\x07"},
      {"screen clear, CSI 8-bit as UTF-8",
       "\x1b[2J\xc2\x9b"
       "31m",
       {},
       "\\x1B[2J\\u009B31m"},
      {"line breaks and tab", "a\r\nb\tc", {}, "a\\r\\nb\\tc"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), {}, "a\\x00b\\x7F"},
      {"direction override",
       "abc\xe2\x80\xae"
       "fdp.exe",
       {},
       "abc\\u202Efdp.exe"},
      {"direction embeddings and overrides",
       "a\xe2\x80\xaa"
       "b\xe2\x80\xab"
       "c\xe2\x80\xac"
       "d\xe2\x80\xad"
       "e",
       {},
       "a\\u202Ab\\u202Bc\\u202Cd\\u202De"},
      {"direction isolates",
       "a\xe2\x81\xa6"
       "b\xe2\x81\xa7"
       "c\xe2\x81\xa8"
       "d\xe2\x81\xa9"
       "e",
       {},
       "a\\u2066b\\u2067c\\u2068d\\u2069e"},
      {"direction marks",
       "a\xe2\x80\x8e"
       "b\xe2\x80\x8f"
       "c\xd8\x9c"
       "d",
       {},
       "a\\u200Eb\\u200Fc\\u061Cd"},
      {"their neighbours kept",
       "\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa4\xd8\x9b",
       {},
       "\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa4\xd8\x9b"},
      {"UTF-8 kept", "Caf\xc3\xa9 \xe2\x95\x90", {}, "Caf\xc3\xa9 \xe2\x95\x90"},
      {"invalid UTF-8 replaced bytewise",
       "a\xff\xc3(\xed\xa0\x80",
       {},
       "a\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"8-bit CSI byte alone",
       "\x9b"
       "2J",
       {},
       "\xef\xbf\xbd"
       "2J"},
      {"code page 437 glyphs",
       "CAF\x82 \x1b\xcd",
       {.from = From::cp437},
       "CAF\xc3\xa9 \xe2\x86\x90\xe2\x95\x90"},
      {"one line folds breaks", "  lp: no\r\n\tprinter \n", {.one_line = true}, "lp: no printer"},
      {"one line still escapes", "a\x1b[1mb", {.one_line = true}, "a\\x1B[1mb"},
      {"cut with an ellipsis", "abcdefghij", {.max_chars = 8}, "abcde..."},
      {"not cut at the cap", "abcdefgh", {.max_chars = 8}, "abcdefgh"},
      {"cut counts characters",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       {.max_chars = 4},
       "\xc3\xa9..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(c.in, c.options), c.out) << c.name;
    // What comes out is safe already: a second pass changes nothing.
    EXPECT_EQ(text(text(c.in, c.options)), text(c.in, c.options)) << c.name;
  }
}

TEST(Sanitize, ForTheScreenInCodePage437) {
  // C3 A4 has a glyph, 0x84; the euro sign has none and the stray FF is invalid, so each becomes
  // one question mark.
  EXPECT_EQ(as_cp437("lp: \x1b[1mno \xc3\xa4\xe2\x82\xac\xff", {.one_line = true}),
            "lp: \\x1B[1mno \x84??");
  // Every byte of the result is a printable glyph of the screen: no byte below 0x20 or 0x7F.
  std::string all;
  // In ascending order no lead byte is followed by a continuation byte, so the upper 128 are all
  // invalid UTF-8.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // The cast matters where char is signed: 0x84 would be negative and fail the comparison.
  for (char c : as_cp437(all))
    EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) << int(c);
}

}  // namespace
}  // namespace pm::sanitize
