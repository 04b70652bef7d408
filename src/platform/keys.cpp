#include "platform/keys.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace pm::keys {
namespace {

struct Named {
  std::string_view name;
  Code code;
};

// One table for parsing scripts and printing keys; the first name of a code is the one printed.
constexpr Named kNames[] = {
    {"esc", ESC},
    {"ret", ENTER},
    {"enter", ENTER},
    {"bs", BACKSPACE},
    {"tab", TAB},
    {"home", HOME},
    {"up", UP},
    {"pgup", PGUP},
    {"left", LEFT},
    {"right", RIGHT},
    {"end", END},
    {"down", DOWN},
    {"pgdn", PGDN},
    {"ins", INS},
    {"del", DEL},
    {"s-esc", SHIFT_ESC},
    {"s-ret", SHIFT_ENTER},
    {"s-bs", SHIFT_BACKSPACE},
    {"s-tab", SHIFT_TAB},
    {"s-kpminus", SHIFT_KP_MINUS},
    {"s-kpplus", SHIFT_KP_PLUS},
    {"s-space", SHIFT_SPACE},
    {"c-esc", CTRL_ESC},
    {"c-ret", CTRL_ENTER},
    {"c-enter", CTRL_ENTER},
    {"c-bs", CTRL_BACKSPACE},
    {"c-tab", CTRL_TAB},
    {"c-home", CTRL_HOME},
    {"c-pgup", CTRL_PGUP},
    {"c-left", CTRL_LEFT},
    {"c-right", CTRL_RIGHT},
    {"c-end", CTRL_END},
    {"c-pgdn", CTRL_PGDN},
    {"c-space", CTRL_SPACE},
    {"space", ' '},
    {"lt", '<'},
    {"gt", '>'},
    {"pause", PAUSE},
    {"backspace", BACKSPACE},
};

std::string lower(std::string_view s) {
  std::string out(s);
  lower_ascii(out);
  return out;
}

}  // namespace

std::string name(Code code) {
  if (code == '<') return "<lt>";
  if (code >= 32 && code <= 126) return std::string(1, static_cast<char>(code));
  if (code >= 127 && code <= 255) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "<x%02X>", code);
    return buf;
  }
  for (const Named& n : kNames)
    if (n.code == code && n.name != "space" && n.name != "gt")
      return "<" + std::string(n.name) + ">";
  if (code > 512 && code < 512 + 128 && std::isupper(code - 512))
    return "<c-" + std::string(1, lower_ascii(static_cast<char>(code - 512))) + ">";
  if (code > 1024 && code < 1024 + 128 && std::isalnum(code - 1024))
    return "<a-" + std::string(1, lower_ascii(static_cast<char>(code - 1024))) + ">";
  if (code > FKEY_BASE && code < FKEY_BASE + 0x800) {
    int n = (code - FKEY_BASE) & 0xFF;
    int mods = (code - FKEY_BASE) & 0x700;
    if (n >= 1 && n <= 12) {
      std::string prefix;
      if (mods & FKEY_CTRL) prefix += "c-";
      if (mods & FKEY_ALT) prefix += "a-";
      if (mods & FKEY_SHIFT) prefix += "s-";
      return "<" + prefix + "f" + std::to_string(n) + ">";
    }
  }
  return "<#" + std::to_string(code) + ">";
}

std::optional<Code> from_name(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '<' && raw.back() == '>')
    raw = raw.substr(1, raw.size() - 2);
  std::string n = lower(raw);
  if (n.empty()) return std::nullopt;
  for (const Named& e : kNames)
    if (e.name == n) return e.code;
  if (n.size() == 3 && n[0] == 'x' && std::isxdigit(static_cast<unsigned char>(n[1])) &&
      std::isxdigit(static_cast<unsigned char>(n[2])))
    return static_cast<Code>(std::stoi(n.substr(1), nullptr, 16));
  if (n[0] == '#') {
    try {
      return static_cast<Code>(std::stoi(n.substr(1)));
    } catch (...) {
      return std::nullopt;
    }
  }
  // Modifier prefixes for letters and function keys.
  int mods = 0;
  std::string_view rest = n;
  while (rest.size() > 2 && rest[1] == '-') {
    if (rest[0] == 'c')
      mods |= FKEY_CTRL;
    else if (rest[0] == 'a')
      mods |= FKEY_ALT;
    else if (rest[0] == 's')
      mods |= FKEY_SHIFT;
    else
      return std::nullopt;
    rest.remove_prefix(2);
  }
  if (rest.size() >= 2 && rest[0] == 'f' && std::isdigit(static_cast<unsigned char>(rest[1]))) {
    int k = std::stoi(std::string(rest.substr(1)));
    if (k >= 1 && k <= 12) return static_cast<Code>(FKEY_BASE + mods + k);
    return std::nullopt;
  }
  if (rest.size() == 1 && mods != 0) {
    char c = rest[0];
    if (mods == FKEY_CTRL && std::isalpha(static_cast<unsigned char>(c))) return ctrl(c);
    if (mods == FKEY_ALT && std::isalnum(static_cast<unsigned char>(c))) return alt(c);
  }
  return std::nullopt;
}

std::vector<Code> parse_script(std::string_view script) {
  std::vector<Code> out;
  for (std::size_t i = 0; i < script.size();) {
    char c = script[i];
    if (c == '<') {
      std::size_t close = script.find('>', i + 1);
      if (close == std::string_view::npos)
        throw std::invalid_argument("unterminated key name in script: " +
                                    std::string(script.substr(i)));
      auto code = from_name(script.substr(i, close - i + 1));
      if (!code)
        throw std::invalid_argument("unknown key name: " +
                                    std::string(script.substr(i, close - i + 1)));
      out.push_back(*code);
      i = close + 1;
    } else {
      out.push_back(static_cast<unsigned char>(c));
      ++i;
    }
  }
  return out;
}

}  // namespace pm::keys
