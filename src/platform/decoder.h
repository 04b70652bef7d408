// Terminal input decoding: the bytes a terminal sends (and when they arrived) in, key codes
// (keys.h) out. Pure: no I/O, no clock, no terminal state; the caller passes the time.
//
// Recognised forms:
//   - single bytes: printable ASCII; CR = Enter; DEL (0x7F) and BS (0x08) = Backspace; Tab;
//     NUL = Ctrl-Space; 0x01..0x1A = Ctrl+letter (0x0E = Ctrl-N);
//   - UTF-8 characters, as their code page 437 code; a character without one (or bytes that are
//     not UTF-8) is reported as kUnmappable so the caller can beep;
//   - ESC followed by a key = that key with Alt (ESC a = Alt-A); a lone ESC is Esc once
//     `esc_delay_ms` have passed without another byte;
//   - CSI and SS3 sequences: terminfo-style legacy keys of xterm, VT220, rxvt/urxvt,
//     screen/tmux and the Linux console (CSI n ~, CSI A..D/H/F, SS3 A..D/H/F/P..S, keypad
//     SS3 j..y/M, CSI [A..[E for F1..F5, CSI Z for Shift-Tab), with xterm modifiers
//     (CSI n;m ~, CSI 1;m A..D/H/F/P..S, SS3 m P), urxvt's ^ (Ctrl), $ (Shift), @ (Ctrl+Shift)
//     suffixes and SS3 a..d / CSI a..d arrows, the kitty keyboard protocol (CSI code;m u,
//     including its keypad codes) and xterm modifyOtherKeys (CSI 27;m;code ~);
//   - a bracketed paste, CSI 200 ~ text CSI 201 ~, as one unit carrying the text as it came
//     (UTF-8, line breaks and all), never as keys; a paste whose end does not come is decided
//     as it stands once no byte has come for kPasteDelayMs;
//   - the terminal's answers to the start-up probe: CSI ? flags u (keyboard protocol flags) and
//     CSI ? ... c (primary device attributes), reported as their own kinds, never as keys.
//
// Modifier combinations follow the PC keyboard: Shift is dropped where the key has no Shift
// code of its own (Shift-Up is Up, Ctrl-Shift-A is Ctrl-A); combinations without a code
// (Ctrl-Up, Alt-Enter, anything with Super/Hyper/Meta) and sequences for no key at all (focus
// reports, unknown sequences) are dropped; caps and num lock states are ignored.
//
// Alternates for keys that terminals cannot send or that desktops take for themselves, the same
// in every mode (legacy, kitty protocol, modifyOtherKeys):
//   - Ctrl-J (LF, 0x0A)       -> Ctrl-Enter: in legacy mode xterm, urxvt, st, VTE and tmux send
//                                Enter, Ctrl-Enter and Shift-Enter all as CR, while Ctrl-J
//                                arrives distinct in all of them (and on the Linux console);
//   - Ctrl-] (0x1D)           -> Ctrl-Esc: legacy mode sends Ctrl-Esc as a plain ESC and some
//                                desktops take Ctrl-Esc; Ctrl-] arrives distinct everywhere;
//   - Alt-PgUp / Alt-PgDn     -> Ctrl-PgUp / Ctrl-PgDn: VTE-based terminals and lxterminal
//                                switch tabs with Ctrl-PgUp/PgDn. The same keys with the other
//                                modifier are easy to remember; they have no code of their own,
//                                so no key is given up for them (Ctrl-Home/Ctrl-End keep
//                                theirs); xterm-style terminals send CSI 5;3~ / CSI 6;3~, urxvt
//                                ESC ESC [5~ / ESC ESC [6~. The Linux console sends neither
//                                modifier on these keys.
// Enter stays CR only, so LF is free for Ctrl-J.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/keys.h"

namespace pm::platform {

enum class InputKind : std::uint8_t {
  kKey,               // a key press; `code` holds its code
  kPaste,             // a bracketed paste; `text` holds what was pasted
  kUnmappable,        // a typed character with no code page 437 form, or bytes that are not UTF-8
  kKeyboardFlags,     // the answer to the keyboard protocol query, CSI ? flags u
  kDeviceAttributes,  // the answer to the primary device attributes query, CSI ? ... c
  kIgnored,           // a complete sequence that stands for no key the program has a code for
  kNeedMore,          // an unfinished sequence: wait for more bytes, or until `deadline_ms`
  kEmpty,             // no bytes left
};

// One unit decoded from the front of a byte string.
struct Match {
  InputKind kind = InputKind::kEmpty;
  keys::Code code = keys::NONE;  // kKey only
  std::size_t length = 0;        // bytes taken; 0 for kNeedMore and kEmpty
  std::string_view text;         // kPaste only: the pasted bytes, a view into the input
  char32_t ch = 0;               // kUnmappable: the character typed; 0 for bytes that are none
};

// Decodes the first unit of `bytes`. With `final` false, a prefix that more bytes could still
// extend (ESC, ESC [ 1 ;, the first byte of a UTF-8 character) gives kNeedMore; with `final`
// true (no more bytes came within the Esc delay) it is decided as it stands: ESC alone is Esc,
// ESC O is Alt-O, a cut-off sequence is kIgnored and a cut-off UTF-8 character kUnmappable.
Match decode_one(std::string_view bytes, bool final);

// What KeyDecoder::next found.
struct Input {
  InputKind kind = InputKind::kEmpty;  // never kIgnored
  keys::Code code = keys::NONE;        // kKey only
  std::int64_t deadline_ms = 0;        // kNeedMore: when the bytes held will be decided
  std::string text;                    // kPaste only
  char32_t ch = 0;                     // kUnmappable: the character typed, 0 for no character
};

// A byte buffer in front of decode_one that applies the Esc delay. Times are milliseconds on
// any monotonic clock the caller chooses.
class KeyDecoder {
 public:
  static constexpr int kDefaultEscDelayMs = 50;
  // A paste under way is given this long between its bytes before it is decided without its
  // end: a terminal sends a paste at once, but a remote one may arrive in pieces.
  static constexpr int kPasteDelayMs = 1000;

  explicit KeyDecoder(int esc_delay_ms = kDefaultEscDelayMs) : delay_ms_(esc_delay_ms) {}

  // The Esc delay for a value of the ESCDELAY environment variable (milliseconds, 0..10000);
  // the default when it is unset (nullptr) or not such a number.
  static int esc_delay_from(const char* escdelay);

  // Appends bytes that arrived at `now_ms`.
  void feed(std::string_view bytes, std::int64_t now_ms);
  // The next decoded unit at time `now_ms`, skipping kIgnored ones. kNeedMore means the bytes
  // held are an unfinished sequence: call again after feeding more, or at `deadline_ms`.
  Input next(std::int64_t now_ms);
  // True when no bytes are held.
  bool empty() const { return pos_ == buf_.size(); }
  // True when the bytes held begin with a unit that more bytes could not change (a whole key,
  // paste or answer, or bytes dropped as no key), so that next() gives it without asking the
  // clock or the input again.
  bool decided() const;
  void clear();
  int esc_delay_ms() const { return delay_ms_; }

 private:
  std::string buf_;
  std::size_t pos_ = 0;
  std::int64_t last_ms_ = 0;  // arrival of the latest bytes; the delay runs from there
  int delay_ms_;
};

}  // namespace pm::platform
