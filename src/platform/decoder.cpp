#include "platform/decoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "base/case.h"
#include "base/utf8.h"
#include "platform/cp437.h"

namespace pm::platform {
namespace {

constexpr char kEscByte = 0x1B;

// Modifier bits as terminals number them (xterm and the kitty protocol agree on the first
// three); kOther stands for Super, Hyper and Meta, which no code of ours has.
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kOther = 8;

enum class Key : std::uint8_t {
  kChar,  // a character: `ch` holds its Unicode code point
  kEsc,
  kEnter,
  kTab,
  kBackspace,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
  kF,  // function key `ch` (1..12)
  kKpMinus,
  kKpPlus,
};

// A key with its modifiers, before it is given one of our codes.
struct Press {
  Key key;
  char32_t ch = 0;
  int mods = 0;
};

// What scan() found at the front of the input.
struct Scan {
  InputKind kind;  // kKey means `press` is valid; it still may have no code
  Press press{Key::kChar};
  std::size_t length = 0;
};

Scan press(Key key, std::size_t length, int mods = 0, char32_t ch = 0) {
  return {InputKind::kKey, Press{key, ch, mods}, length};
}
Scan character(char32_t ch, std::size_t length, int mods = 0) {
  return press(Key::kChar, length, mods, ch);
}
Scan other(InputKind kind, std::size_t length) {
  return {kind, {}, length};
}
Scan need_more() {
  return other(InputKind::kNeedMore, 0);
}

// ---- giving a press its code ----

constexpr bool is_ascii_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The code of a press with exactly these modifiers, if the key has one.
std::optional<keys::Code> exact_code(const Press& p) {
  using namespace keys;
  const int m = p.mods;
  struct Variants {
    Code plain, shift, ctrl, alt;
  };
  auto pick = [m](Variants v) -> std::optional<Code> {
    Code c = m == 0        ? v.plain
             : m == kShift ? v.shift
             : m == kCtrl  ? v.ctrl
             : m == kAlt   ? v.alt
                           : NONE;
    if (c == NONE) return std::nullopt;
    return c;
  };
  switch (p.key) {
    case Key::kChar: {
      const char32_t c = p.ch;
      if (is_ascii_letter(c)) {
        const char upper = upper_ascii(static_cast<char>(c));
        if (m == 0) return static_cast<Code>(c);
        if (m == kShift) return static_cast<Code>(upper);
        if (m == kCtrl) return upper == 'J' ? CTRL_ENTER : ctrl(upper);  // Ctrl-J: alternate
        if (m == kAlt) return alt(upper);
        return std::nullopt;
      }
      if (c >= '0' && c <= '9')
        return pick({static_cast<Code>(c), NONE, NONE, alt(static_cast<char>(c))});
      if (c == ' ') return pick({' ', SHIFT_SPACE, CTRL_SPACE, NONE});
      if (c == '[') return pick({'[', NONE, ESC, NONE});       // Ctrl-[ is Esc, as in legacy mode
      if (c == ']') return pick({']', NONE, CTRL_ESC, NONE});  // Ctrl-]: alternate
      if (m != 0 || c < 0x20) return std::nullopt;
      if (c < 0x7F) return static_cast<Code>(c);
      if (auto b = cp437::from_unicode(c)) return static_cast<Code>(*b);
      return std::nullopt;  // unmappable; told apart by the caller
    }
    case Key::kEsc:
      return pick({ESC, SHIFT_ESC, CTRL_ESC, NONE});
    case Key::kEnter:
      return pick({ENTER, SHIFT_ENTER, CTRL_ENTER, NONE});
    case Key::kTab:
      return pick({TAB, SHIFT_TAB, CTRL_TAB, NONE});
    case Key::kBackspace:
      return pick({BACKSPACE, SHIFT_BACKSPACE, CTRL_BACKSPACE, NONE});
    case Key::kUp:
      return pick({UP, NONE, NONE, NONE});
    case Key::kDown:
      return pick({DOWN, NONE, NONE, NONE});
    case Key::kLeft:
      return pick({LEFT, NONE, CTRL_LEFT, NONE});
    case Key::kRight:
      return pick({RIGHT, NONE, CTRL_RIGHT, NONE});
    case Key::kHome:
      return pick({HOME, NONE, CTRL_HOME, NONE});
    case Key::kEnd:
      return pick({END, NONE, CTRL_END, NONE});
    case Key::kPgUp:
      return pick({PGUP, NONE, CTRL_PGUP, CTRL_PGUP});  // Alt-PgUp: alternate
    case Key::kPgDn:
      return pick({PGDN, NONE, CTRL_PGDN, CTRL_PGDN});  // Alt-PgDn: alternate
    case Key::kIns:
      return pick({INS, NONE, NONE, NONE});
    case Key::kDel:
      return pick({DEL, NONE, NONE, NONE});
    case Key::kF: {
      if (p.ch < 1 || p.ch > 12) return std::nullopt;
      Code c = F(static_cast<int>(p.ch));
      if (m & kShift) c += FKEY_SHIFT;
      if (m & kCtrl) c += FKEY_CTRL;
      if (m & kAlt) c += FKEY_ALT;
      return c;
    }
    case Key::kKpMinus:
      return pick({'-', SHIFT_KP_MINUS, NONE, NONE});
    case Key::kKpPlus:
      return pick({'+', SHIFT_KP_PLUS, NONE, NONE});
  }
  return std::nullopt;
}

Match resolve(const Scan& s) {
  if (s.kind != InputKind::kKey) return {s.kind, keys::NONE, s.length, {}};
  const Press& p = s.press;
  if (p.mods & kOther) return {InputKind::kIgnored, keys::NONE, s.length, {}};
  auto code = exact_code(p);
  // As on the PC keyboard, Shift only counts where the key has a Shift code of its own.
  if (!code && (p.mods & kShift)) code = exact_code(Press{p.key, p.ch, p.mods & ~kShift});
  if (code) return {InputKind::kKey, *code, s.length, {}};
  const bool plain_char = p.key == Key::kChar && (p.mods & ~kShift) == 0 && p.ch >= 0x80;
  if (plain_char) return {InputKind::kUnmappable, keys::NONE, s.length, {}, p.ch};
  return {InputKind::kIgnored, keys::NONE, s.length, {}};
}

// ---- parameters of CSI and SS3 sequences ----

// Up to four ';'-separated fields, each with up to two ':'-separated parts; -1 = absent.
struct Params {
  std::array<std::array<int, 2>, 4> v{{{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}};
  int count = 0;
  int get(int field, int part = 0, int absent = -1) const {
    const int x =
        field < 4 ? v[static_cast<std::size_t>(field)][static_cast<std::size_t>(part)] : -1;
    return x < 0 ? absent : x;
  }
};

Params parse_params(std::string_view s) {
  Params p;
  std::size_t field = 0, part = 0;
  p.count = s.empty() ? 0 : 1;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ';') {
      ++field, part = 0, ++i;
      ++p.count;
    } else if (s[i] == ':') {
      ++part, ++i;
    } else {
      int n = 0;
      auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), n);
      const std::size_t used = static_cast<std::size_t>(end - (s.data() + i));
      if (ec == std::errc() && field < 4 && part < 2) p.v[field][part] = n;
      i += used == 0 ? 1 : used;  // skips stray bytes and numbers too large
    }
  }
  return p;
}

// A modifier parameter as terminals send it: 1 + the modifier bits. Lock states are dropped.
int modifiers(int param) {
  if (param < 1) return 0;
  const int bits = (param - 1) & ~(64 | 128);  // caps lock, num lock
  return (bits & (kShift | kAlt | kCtrl)) | ((bits & ~7) ? kOther : 0);
}

// CSI n ~ numbering (VT220, xterm, rxvt, the Linux console). Shifted F3..F10 arrive as the VT220
// keys F13..F20 from urxvt and the Linux console.
Scan vt_key(int n, int mods, std::size_t length) {
  switch (n) {
    case 1:
    case 7:
      return press(Key::kHome, length, mods);
    case 2:
      return press(Key::kIns, length, mods);
    case 3:
      return press(Key::kDel, length, mods);
    case 4:
    case 8:
      return press(Key::kEnd, length, mods);
    case 5:
      return press(Key::kPgUp, length, mods);
    case 6:
      return press(Key::kPgDn, length, mods);
    default:
      break;
  }
  struct FKey {
    int number, fkey, mods;
  };
  static constexpr FKey kFKeys[] = {
      {11, 1, 0},      {12, 2, 0},      {13, 3, 0},      {14, 4, 0},      {15, 5, 0},
      {17, 6, 0},      {18, 7, 0},      {19, 8, 0},      {20, 9, 0},      {21, 10, 0},
      {23, 11, 0},     {24, 12, 0},     {25, 3, kShift}, {26, 4, kShift}, {28, 5, kShift},
      {29, 6, kShift}, {31, 7, kShift}, {32, 8, kShift}, {33, 9, kShift}, {34, 10, kShift},
  };
  for (const FKey& k : kFKeys)
    if (k.number == n) return press(Key::kF, length, mods | k.mods, static_cast<char32_t>(k.fkey));
  return other(InputKind::kIgnored, length);
}

// The code point of a kitty protocol or modifyOtherKeys report.
Scan code_point_key(int cp, int mods, std::size_t length) {
  switch (cp) {
    case 27:
      return press(Key::kEsc, length, mods);
    case 13:
      return press(Key::kEnter, length, mods);
    case 9:
      return press(Key::kTab, length, mods);
    case 8:
    case 127:
      return press(Key::kBackspace, length, mods);
    default:
      break;
  }
  // The kitty protocol's keypad keys (57399 KP_0 .. 57426 KP_DELETE).
  if (cp >= 57399 && cp <= 57408)
    return character(static_cast<char32_t>('0' + cp - 57399), length, mods);
  switch (cp) {
    case 57409:
      return character('.', length, mods);
    case 57410:
      return character('/', length, mods);
    case 57411:
      return character('*', length, mods);
    case 57412:
      return press(Key::kKpMinus, length, mods);
    case 57413:
      return press(Key::kKpPlus, length, mods);
    case 57414:
      return press(Key::kEnter, length, mods);
    case 57415:
      return character('=', length, mods);
    case 57416:
      return character(',', length, mods);
    case 57417:
      return press(Key::kLeft, length, mods);
    case 57418:
      return press(Key::kRight, length, mods);
    case 57419:
      return press(Key::kUp, length, mods);
    case 57420:
      return press(Key::kDown, length, mods);
    case 57421:
      return press(Key::kPgUp, length, mods);
    case 57422:
      return press(Key::kPgDn, length, mods);
    case 57423:
      return press(Key::kHome, length, mods);
    case 57424:
      return press(Key::kEnd, length, mods);
    case 57425:
      return press(Key::kIns, length, mods);
    case 57426:
      return press(Key::kDel, length, mods);
    default:
      break;
  }
  // Other private-use codes are the kitty protocol's keys without a character (F13.., media
  // keys, lone modifiers); control codes and surrogates name no key either.
  if (cp < 0x20 || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xE000 && cp <= 0xF8FF) ||
      cp > 0x10FFFF)
    return other(InputKind::kIgnored, length);
  return character(static_cast<char32_t>(cp), length, mods);
}

// The key of a letter ending "CSI 1;m X" or "SS3 m X" (xterm, kitty) or a bare CSI/SS3 X.
std::optional<Key> letter_key(char f) {
  switch (f) {
    case 'A':
      return Key::kUp;
    case 'B':
      return Key::kDown;
    case 'C':
      return Key::kRight;
    case 'D':
      return Key::kLeft;
    case 'H':
      return Key::kHome;
    case 'F':
      return Key::kEnd;
    default:
      return std::nullopt;
  }
}

Scan csi(std::string_view in, bool final) {
  const std::size_t n = in.size();
  if (n == 2) return final ? character('[', 2, kAlt) : need_more();
  // The Linux console's F1..F5: CSI [ A .. CSI [ E.
  if (in[2] == '[') {
    if (n == 3) return final ? other(InputKind::kIgnored, 3) : need_more();
    if (in[3] >= 'A' && in[3] <= 'E')
      return press(Key::kF, 4, 0, static_cast<char32_t>(in[3] - 'A' + 1));
    return other(InputKind::kIgnored, in[3] < 0x20 ? 3 : 4);
  }
  constexpr std::size_t kMaxLength = 256;  // longer is noise, not a key
  const bool is_private = in[2] >= '<' && in[2] <= '?';
  std::size_t i = 2;
  while (i < n && in[i] >= 0x30 && in[i] <= 0x3F) ++i;
  const std::size_t params_end = i;
  char fin = 0;
  if (i < n && in[i] == '$' && !is_private) {
    fin = '$';  // urxvt's Shift suffix, where ECMA-48 would see an intermediate byte
  } else {
    while (i < n && in[i] >= 0x20 && in[i] <= 0x2F) ++i;
    if (i < n && in[i] >= 0x40 && in[i] <= 0x7E) fin = in[i];
  }
  // A sequence that runs past the limit is cut there whether its end has come or not, so that
  // what it gives does not depend on how its bytes arrive.
  if (i >= kMaxLength) return other(InputKind::kIgnored, kMaxLength);
  if (fin == 0) {
    if (i < n) return other(InputKind::kIgnored, i);  // broken off by a control byte
    return final ? other(InputKind::kIgnored, n) : need_more();
  }
  const std::size_t len = i + 1;
  if (i != params_end && fin != '$') return other(InputKind::kIgnored, len);  // intermediates
  if (is_private) {
    if (in[2] == '?' && fin == 'u') return other(InputKind::kKeyboardFlags, len);
    if (in[2] == '?' && fin == 'c') return other(InputKind::kDeviceAttributes, len);
    return other(InputKind::kIgnored, len);
  }
  const Params p = parse_params(in.substr(2, params_end - 2));
  if (p.get(1, 1) == 3) return other(InputKind::kIgnored, len);  // a key release (kitty)
  const int mods = modifiers(p.get(1));
  if (auto key = letter_key(fin)) {
    if (p.get(0, 0, 1) != 1) return other(InputKind::kIgnored, len);
    return press(*key, len, mods);
  }
  switch (fin) {
    case 'P':
    case 'Q':
    case 'R':  // with other parameters CSI R is a cursor position report, which we never ask for
    case 'S':
      if (p.get(0, 0, 1) != 1) return other(InputKind::kIgnored, len);
      return press(Key::kF, len, mods, static_cast<char32_t>(fin - 'P' + 1));
    case 'Z':
      return press(Key::kTab, len, mods | kShift);
    case 'a':
    case 'b':
    case 'c':
    case 'd': {  // rxvt's Shift-arrows
      static constexpr Key kArrows[] = {Key::kUp, Key::kDown, Key::kRight, Key::kLeft};
      if (p.count != 0) return other(InputKind::kIgnored, len);
      return press(kArrows[fin - 'a'], len, kShift);
    }
    case 'u':
      return code_point_key(p.get(0), mods, len);
    case '~':
      if (p.get(0) == 27 && p.count >= 3) return code_point_key(p.get(2), modifiers(p.get(1)), len);
      return vt_key(p.get(0), mods, len);
    case '^':
      return vt_key(p.get(0), kCtrl, len);
    case '$':
      return vt_key(p.get(0), kShift, len);
    case '@':
      return vt_key(p.get(0), kCtrl | kShift, len);
    default:
      return other(InputKind::kIgnored, len);  // focus reports, begin (keypad 5), ...
  }
}

Scan ss3(std::string_view in, bool final) {
  const std::size_t n = in.size();
  if (n == 2) return final ? character('O', 2, kAlt) : need_more();
  if (in[2] < 0x30 || in[2] > 0x7E) return character('O', 2, kAlt);
  std::size_t i = 2;
  while (i < n && in[i] >= 0x30 && in[i] <= 0x3F) ++i;
  if (i == n) return final ? other(InputKind::kIgnored, n) : need_more();
  const std::size_t len = i + 1;
  const char fin = in[i];
  if (fin < 0x40 || fin > 0x7E) return other(InputKind::kIgnored, i);
  // Older xterms put the modifier straight after SS3 (SS3 2 P); take the last number given.
  const Params p = parse_params(in.substr(2, i - 2));
  const int mods = modifiers(p.count == 0 ? -1 : p.get(p.count - 1));
  if (auto key = letter_key(fin)) return press(*key, len, mods);
  if (fin >= 'P' && fin <= 'S')
    return press(Key::kF, len, mods, static_cast<char32_t>(fin - 'P' + 1));
  if (fin >= 'a' && fin <= 'd') {  // rxvt's Ctrl-arrows
    static constexpr Key kArrows[] = {Key::kUp, Key::kDown, Key::kRight, Key::kLeft};
    return press(kArrows[fin - 'a'], len, kCtrl);
  }
  if (fin >= 'p' && fin <= 'y') return character(static_cast<char32_t>('0' + fin - 'p'), len, mods);
  switch (fin) {  // the keypad in application mode
    case 'M':
      return press(Key::kEnter, len, mods);
    case 'k':
      return press(Key::kKpPlus, len, mods);
    case 'm':
      return press(Key::kKpMinus, len, mods);
    case 'j':
      return character('*', len, mods);
    case 'l':
      return character(',', len, mods);
    case 'n':
      return character('.', len, mods);
    case 'o':
      return character('/', len, mods);
    case 'X':
      return character('=', len, mods);
    default:
      return other(InputKind::kIgnored, len);
  }
}

Scan utf8(std::string_view in, bool final) {
  const utf8::Decoded d = utf8::decode(in);
  if (d.kind == utf8::Decoded::kChar) return character(d.cp, d.len);
  if (d.kind == utf8::Decoded::kShort && !final) return need_more();
  return other(InputKind::kUnmappable, d.len);
}

// A single byte below 0x80 other than ESC.
Scan ascii(unsigned char b) {
  switch (b) {
    case 0x0D:
      return press(Key::kEnter, 1);
    case 0x09:
      return press(Key::kTab, 1);
    case 0x08:
    case 0x7F:
      return press(Key::kBackspace, 1);
    case 0x00:
      return character(' ', 1, kCtrl);
    default:
      break;
  }
  if (b < 0x20)
    return character(static_cast<char32_t>(b < 0x1B ? 'a' + b - 1 : '\\' + (b - 0x1C)), 1, kCtrl);
  return character(b, 1);
}

Scan scan(std::string_view in, bool final);

Scan escape(std::string_view in, bool final) {
  if (in.size() == 1) return final ? press(Key::kEsc, 1) : need_more();
  if (in[1] == '[') return csi(in, final);
  if (in[1] == 'O') return ss3(in, final);
  if (in[1] == kEscByte) {
    // ESC ESC [ ... is a sequence with Alt (urxvt); ESC ESC otherwise is Esc twice.
    if (in.size() == 2) return final ? press(Key::kEsc, 1) : need_more();
    if (in[2] != '[' && in[2] != 'O') return press(Key::kEsc, 1);
  }
  Scan s = scan(in.substr(1), final);
  if (s.kind == InputKind::kNeedMore) return s;
  if (s.kind != InputKind::kKey) return other(InputKind::kIgnored, s.length + 1);
  s.press.mods |= kAlt;
  ++s.length;
  return s;
}

Scan scan(std::string_view in, bool final) {
  const auto b = static_cast<unsigned char>(in[0]);
  if (b == kEscByte) return escape(in, final);
  if (b < 0x80) return ascii(b);
  return utf8(in, final);
}

}  // namespace

namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

}  // namespace

Match decode_one(std::string_view bytes, bool final) {
  if (bytes.empty()) return {};
  if (bytes.starts_with(kPasteStart)) {
    const std::size_t end = bytes.find(kPasteEnd, kPasteStart.size());
    if (end == std::string_view::npos && !final) return {InputKind::kNeedMore, keys::NONE, 0, {}};
    // Without its end (it never came), what did come is the paste; a paste of nothing is
    // nothing.
    const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
    const std::string_view text = bytes.substr(kPasteStart.size(), stop - kPasteStart.size());
    const std::size_t length = end == std::string_view::npos ? stop : end + kPasteEnd.size();
    return {text.empty() ? InputKind::kIgnored : InputKind::kPaste, keys::NONE, length, text};
  }
  return resolve(scan(bytes, final));
}

int KeyDecoder::esc_delay_from(const char* escdelay) {
  if (escdelay == nullptr || *escdelay == '\0') return kDefaultEscDelayMs;
  std::string_view s(escdelay);
  int ms = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
  if (ec != std::errc() || end != s.data() + s.size() || ms < 0 || ms > 10000)
    return kDefaultEscDelayMs;
  return ms;
}

void KeyDecoder::feed(std::string_view bytes, std::int64_t now_ms) {
  if (bytes.empty()) return;
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  buf_.append(bytes);
  last_ms_ = now_ms;
}

Input KeyDecoder::next(std::int64_t now_ms) {
  while (pos_ < buf_.size()) {
    const std::string_view held = std::string_view(buf_).substr(pos_);
    const std::int64_t deadline =
        last_ms_ + (held.starts_with(kPasteStart) ? std::max(delay_ms_, kPasteDelayMs) : delay_ms_);
    const Match m = decode_one(held, now_ms >= deadline);
    if (m.kind == InputKind::kNeedMore) return {InputKind::kNeedMore, keys::NONE, deadline, {}};
    pos_ += m.length;
    if (m.kind == InputKind::kPaste) return {m.kind, keys::NONE, 0, std::string(m.text)};
    if (m.kind != InputKind::kIgnored) return {m.kind, m.code, 0, {}, m.ch};
  }
  clear();
  return {};
}

bool KeyDecoder::decided() const {
  return pos_ < buf_.size() &&
         decode_one(std::string_view(buf_).substr(pos_), false).kind != InputKind::kNeedMore;
}

void KeyDecoder::clear() {
  buf_.clear();
  pos_ = 0;
}

}  // namespace pm::platform
