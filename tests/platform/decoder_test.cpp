#include "platform/decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace pm::platform {
namespace {

using namespace std::string_literals;

std::string describe(const Input& in) {
  switch (in.kind) {
    case InputKind::kKey:
      return keys::name(in.code);
    case InputKind::kUnmappable:
      return "<?>";
    case InputKind::kKeyboardFlags:
      return "<kbd-flags>";
    case InputKind::kDeviceAttributes:
      return "<da>";
    case InputKind::kPaste:
      return "<paste:" + in.text + ">";
    default:
      return "<bad kind>";
  }
}

// Everything the decoder yields from `now` until `until`, letting the Esc delay run out
// whenever it waits (as the terminal's key loop does) while that comes before `until`.
std::string drain(KeyDecoder& d, std::int64_t now, std::int64_t until = INT64_MAX) {
  std::string out;
  for (;;) {
    Input in = d.next(now);
    if (in.kind == InputKind::kEmpty) return out;
    if (in.kind == InputKind::kNeedMore) {
      EXPECT_GT(in.deadline_ms, now);
      if (in.deadline_ms > until) return out;
      now = in.deadline_ms;
      continue;
    }
    out += describe(in);
  }
}

struct Case {
  std::string bytes;
  std::string keys;  // key names as keys::name prints them; <?> = unmappable; "" = no key
  // Where the terminal pauses: the bytes from `pause_at` on arrive `pause_ms` after the rest.
  std::size_t pause_at = std::string::npos;
  std::int64_t pause_ms = 0;
};

std::string decode(const Case& c) {
  KeyDecoder d;
  const std::string first = c.bytes.substr(0, c.pause_at);
  d.feed(first, 0);
  if (first.size() == c.bytes.size()) return drain(d, 0);
  std::string out = drain(d, 0, c.pause_ms);
  d.feed(c.bytes.substr(first.size()), c.pause_ms);
  return out + drain(d, c.pause_ms);
}

// The same bytes arriving one at a time, each well within the Esc delay of the one before
// (but for the pause).
std::string decode_in_pieces(const Case& c) {
  KeyDecoder d;
  std::string out;
  std::int64_t now = 0;
  for (std::size_t i = 0; i < c.bytes.size(); ++i) {
    if (i == c.pause_at) {
      out += drain(d, now, now + c.pause_ms);
      now += c.pause_ms;
    }
    d.feed(c.bytes.substr(i, 1), now);
    for (Input in = d.next(now); in.kind != InputKind::kNeedMore && in.kind != InputKind::kEmpty;
         in = d.next(now))
      out += describe(in);
    now += 10;
  }
  return out + drain(d, now);
}

const std::vector<Case> kCases = {
    // Single bytes.
    {"a", "a"},
    {"Z", "Z"},
    {"~", "~"},
    {"\r", "<ret>"},
    {"\x7f", "<bs>"},
    {"\b", "<bs>"},
    {"\t", "<tab>"},
    {"\x01", "<c-a>"},
    {"\x0e", "<c-n>"},
    {"\x1a", "<c-z>"},
    {"\0"s, "<c-space>"},
    {"\x1c", ""},
    // Alternates: Ctrl-J for Ctrl-Enter, Ctrl-] for Ctrl-Esc, Alt-PgUp/PgDn for Ctrl-PgUp/PgDn.
    {"\n", "<c-ret>"},
    {"\x1d", "<c-esc>"},
    {"\x1b[5;3~", "<c-pgup>"},
    {"\x1b[6;3~", "<c-pgdn>"},
    {"\x1b\x1b[5~", "<c-pgup>"},
    {"\x1b\x1b[6~", "<c-pgdn>"},
    {"\x1b[106;5u", "<c-ret>"},
    {"\x1b[93;5u", "<c-esc>"},
    {"\x1b[27;5;106~", "<c-ret>"},
    {"\x1b[27;5;93~", "<c-esc>"},
    // Esc and the Alt prefix.
    {"\x1b", "<esc>"},
    {"\x1b\x1b", "<esc><esc>"},
    {"\x1b\x1bx", "<esc><a-x>"},
    {"\x1bx", "<a-x>"},
    {"\x1bX", "<a-x>"},
    {"\x1b"
     "7",
     "<a-7>"},
    {"\x1bO", "<a-o>"},
    {"\x1b\r", ""},
    {"\x1b\x1bOP", "<a-f1>"},
    {"\x1b\x1b[A", ""},
    // Cursor and editing keys: xterm normal and application mode, VT220, rxvt, screen, console.
    {"\x1b[A", "<up>"},
    {"\x1bOB", "<down>"},
    {"\x1b[C", "<right>"},
    {"\x1bOD", "<left>"},
    {"\x1b[H", "<home>"},
    {"\x1bOH", "<home>"},
    {"\x1b[1~", "<home>"},
    {"\x1b[7~", "<home>"},
    {"\x1b[F", "<end>"},
    {"\x1bOF", "<end>"},
    {"\x1b[4~", "<end>"},
    {"\x1b[8~", "<end>"},
    {"\x1b[2~", "<ins>"},
    {"\x1b[3~", "<del>"},
    {"\x1b[5~", "<pgup>"},
    {"\x1b[6~", "<pgdn>"},
    {"\x1b[Z", "<s-tab>"},
    {"\x1b[E", ""},
    {"\x1b[G", ""},
    // Function keys.
    {"\x1bOP", "<f1>"},
    {"\x1bOS", "<f4>"},
    {"\x1b[11~", "<f1>"},
    {"\x1b[14~", "<f4>"},
    {"\x1b[15~", "<f5>"},
    {"\x1b[17~", "<f6>"},
    {"\x1b[21~", "<f10>"},
    {"\x1b[23~", "<f11>"},
    {"\x1b[24~", "<f12>"},
    {"\x1b[[A", "<f1>"},
    {"\x1b[[E", "<f5>"},
    {"\x1b[25~", "<s-f3>"},
    {"\x1b[34~", "<s-f10>"},
    {"\x1b[P", "<f1>"},
    {"\x1b[13~", "<f3>"},
    // xterm modifiers.
    {"\x1b[1;2A", "<up>"},
    {"\x1b[1;5A", ""},
    {"\x1b[1;5C", "<c-right>"},
    {"\x1b[1;6D", "<c-left>"},
    {"\x1b[1;5H", "<c-home>"},
    {"\x1b[1;5F", "<c-end>"},
    {"\x1b[5;5~", "<c-pgup>"},
    {"\x1b[6;5~", "<c-pgdn>"},
    {"\x1b[3;5~", ""},
    {"\x1b[1;2P", "<s-f1>"},
    {"\x1b[1;5Q", "<c-f2>"},
    {"\x1b[1;3S", "<a-f4>"},
    {"\x1b[1;5R", "<c-f3>"},
    {"\x1b[15;2~", "<s-f5>"},
    {"\x1b[24;8~", "<c-a-s-f12>"},
    {"\x1bO2P", "<s-f1>"},
    {"\x1b[1;9A", ""},
    {"\x1b[24;80R", ""},
    // urxvt suffixes and arrows.
    {"\x1b[5^", "<c-pgup>"},
    {"\x1b[6^", "<c-pgdn>"},
    {"\x1b[7^", "<c-home>"},
    {"\x1b[8^", "<c-end>"},
    {"\x1b[7$", "<home>"},
    {"\x1b[11^", "<c-f1>"},
    {"\x1b[23$", "<s-f11>"},
    {"\x1b[24@", "<c-s-f12>"},
    {"\x1bOd", "<c-left>"},
    {"\x1bOc", "<c-right>"},
    {"\x1bOa", ""},
    {"\x1b[a", "<up>"},
    {"\x1b[d", "<left>"},
    // The keypad in application mode.
    {"\x1bOM", "<ret>"},
    {"\x1bOk", "+"},
    {"\x1bOm", "-"},
    {"\x1bOp", "0"},
    {"\x1bOy", "9"},
    {"\x1bOj", "*"},
    {"\x1bO2m", "<s-kpminus>"},
    {"\x1bO2k", "<s-kpplus>"},
    // The kitty keyboard protocol, flag 1.
    {"\x1b[27u", "<esc>"},
    {"\x1b[27;5u", "<c-esc>"},
    {"\x1b[27;2u", "<s-esc>"},
    {"\x1b[13;5u", "<c-ret>"},
    {"\x1b[13;2u", "<s-ret>"},
    {"\x1b[9;5u", "<c-tab>"},
    {"\x1b[9;2u", "<s-tab>"},
    {"\x1b[127;5u", "<c-bs>"},
    {"\x1b[127;2u", "<s-bs>"},
    {"\x1b[32;5u", "<c-space>"},
    {"\x1b[32;2u", "<s-space>"},
    {"\x1b[97;5u", "<c-a>"},
    {"\x1b[110;6u", "<c-n>"},
    {"\x1b[105;5u", "<c-i>"},
    {"\x1b[97;3u", "<a-a>"},
    {"\x1b[49;3u", "<a-1>"},
    {"\x1b[99;7u", ""},
    {"\x1b[97;69u", "<c-a>"},
    {"\x1b[13;129u", "<ret>"},
    {"\x1b[97;133u", "<c-a>"},
    {"\x1b[97;197u", "<c-a>"},
    {"\x1b[9;130u", "<s-tab>"},
    {"\x1b[97;5:2u", "<c-a>"},
    {"\x1b[97;5:3u", ""},
    {"\x1b[57414u", "<ret>"},
    {"\x1b[57412;2u", "<s-kpminus>"},
    {"\x1b[57413;2u", "<s-kpplus>"},
    {"\x1b[57419u", "<up>"},
    {"\x1b[57399u", "0"},
    {"\x1b[57441;2u", ""},
    {"\x1b[233u", "<x82>"},
    {"\x1b[8364u", "<?>"},
    // xterm modifyOtherKeys.
    {"\x1b[27;5;13~", "<c-ret>"},
    {"\x1b[27;2;13~", "<s-ret>"},
    {"\x1b[27;5;27~", "<c-esc>"},
    {"\x1b[27;2;27~", "<s-esc>"},
    {"\x1b[27;5;9~", "<c-tab>"},
    {"\x1b[27;5;127~", "<c-bs>"},
    {"\x1b[27;5;32~", "<c-space>"},
    {"\x1b[27;5;97~", "<c-a>"},
    {"\x1b[27;3;97~", "<a-a>"},
    {"\x1b[27;2;33~", "!"},
    // Answers to the start-up probe; other reports are no keys.
    {"\x1b[?1u", "<kbd-flags>"},
    {"\x1b[?62;22c", "<da>"},
    {"\x1b[?1;2$y", ""},
    {"\x1b[I", ""},
    {"\x1b[200~", ""},
    // Bracketed paste: one unit with the text as it came, never keys, whatever it holds.
    {"\x1b[200~hello\x1b[201~", "<paste:hello>"},
    {"a\x1b[200~x\r\ny\x1b[201~b", "a<paste:x\r\ny>b"},
    {"\x1b[200~\x1b[A\r\x1b\x03\x7f\x1b[201~z", "<paste:\x1b[A\r\x1b\x03\x7f>z"},
    {"\x1b[200~caf\xc3\xa9 \xe2\x82\xac\x1b[201~", "<paste:caf\xc3\xa9 \xe2\x82\xac>"},
    {"\x1b[200~\x1b[201~x", "x"},
    {"\x1b[200~no end", "<paste:no end>"},
    // A paste that arrives in parts (a remote terminal): a pause longer than the Esc delay
    // does not cut it; one longer than the paste delay does, and the rest is typed.
    {"\x1b[200~one\rtwo\x1b[201~x", "<paste:one\rtwo>x", 9, 600},
    {"\x1b[200~one\rtwo\x1b[201~x", "<paste:one\r>twox", 10, 1500},
    {"\x1b[201~", ""},
    // UTF-8.
    {"\xc3\xa9", "<x82>"},
    {"\xe2\x96\x88", "<xDB>"},
    {"\xe2\x98\xba", "<#1>"},
    {"\xe2\x82\xac", "<?>"},
    {"\xff", "<?>"},
    {"\xc3", "<?>"},
    {"\xc3"
     "a",
     "<?>a"},
    {"\xed\xa0\x80", "<?>"},
    {"\xc2\x9b", "<?>"},
    // Runs of keys, broken sequences.
    {"ab\x1b[Ac", "ab<up>c"},
    {"\x1b[A\x1b[B\x1bOP", "<up><down><f1>"},
    {"\x1b[1;", ""},
    {"\x1b[1\r", "<ret>"},
    {"\x1b[" + std::string(60, '1') + "~x", "x"},
};

std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

TEST(KeyDecoder, DecodesEveryFormWholeAndInPieces) {
  for (const Case& c : kCases) {
    EXPECT_EQ(decode(c), c.keys) << "bytes " << printable(c.bytes);
    EXPECT_EQ(decode_in_pieces(c), c.keys) << "bytes in pieces " << printable(c.bytes);
  }
}

TEST(KeyDecoder, LoneEscWaitsForTheDelayFromTheLastByte) {
  KeyDecoder d;
  d.feed("\x1b", 1000);
  Input in = d.next(1000);
  EXPECT_EQ(in.kind, InputKind::kNeedMore);
  EXPECT_EQ(in.deadline_ms, 1050);
  EXPECT_EQ(d.next(1049).kind, InputKind::kNeedMore);
  in = d.next(1050);
  EXPECT_EQ(in.kind, InputKind::kKey);
  EXPECT_EQ(in.code, keys::ESC);
  EXPECT_EQ(d.next(1050).kind, InputKind::kEmpty);

  // A sequence arriving in two reads: the delay runs from the second.
  d.feed("\x1b[1;", 2000);
  EXPECT_EQ(d.next(2040).kind, InputKind::kNeedMore);
  d.feed("5H", 2045);
  EXPECT_EQ(d.next(2060).code, keys::CTRL_HOME);
  EXPECT_TRUE(d.empty());

  // Bytes after the delay has run out start afresh.
  d.feed("\x1b", 3000);
  EXPECT_EQ(d.next(3100).code, keys::ESC);
  d.feed("[A", 3101);
  EXPECT_EQ(drain(d, 3101), "[A");

  KeyDecoder slow(200);
  slow.feed("\x1b", 0);
  EXPECT_EQ(slow.next(0).deadline_ms, 200);
}

TEST(KeyDecoder, EscDelayFromEnvironmentValue) {
  struct {
    const char* value;
    int ms;
  } cases[] = {{nullptr, 50},    {"", 50},      {"0", 0},   {"25", 25},
               {"10000", 10000}, {"10001", 50}, {"-1", 50}, {"12ms", 50}};
  for (auto c : cases)
    EXPECT_EQ(KeyDecoder::esc_delay_from(c.value), c.ms) << (c.value ? c.value : "(unset)");
}

TEST(DecodeOne, UnfinishedPrefixesWaitUnlessFinal) {
  for (std::string prefix : {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\x1b\x1b", "\xe2\x96"}) {
    Match m = decode_one(prefix, false);
    EXPECT_EQ(m.kind, InputKind::kNeedMore) << printable(prefix);
    EXPECT_EQ(m.length, 0u);
    m = decode_one(prefix, true);
    EXPECT_NE(m.kind, InputKind::kNeedMore) << printable(prefix);
    EXPECT_GT(m.length, 0u);
  }
  EXPECT_EQ(decode_one("\x1b[A\x1b[B", false).length, 3u);
}

TEST(KeyDecoder, UnmappableCharactersCarryTheCharacterTyped) {
  const struct {
    std::string bytes;
    char32_t ch;  // 0: bytes that are no character
  } cases[] = {
      {"\xe2\x82\xac", U'\u20AC'},  // the euro sign, as UTF-8
      {"\x1b[8364u", U'\u20AC'},    // and in the kitty keyboard protocol
      {"\xe2\x80\x9c", U'\u201C'},
      {"\xff", 0},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    d.feed(c.bytes, 0);
    const Input in = d.next(1000);
    EXPECT_EQ(in.kind, InputKind::kUnmappable) << c.bytes;
    EXPECT_EQ(in.ch, c.ch) << c.bytes;
  }
}

}  // namespace
}  // namespace pm::platform
