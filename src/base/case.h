// Letter case: one function per rule; nothing else in the program changes the case of a text.
#pragma once

#include <span>

namespace pm {

// The plain rule: a..z become A..Z, every other byte (the code page's accented letters among
// them) keeps its value. Key order is built with it, so that order stays unsigned byte order;
// names typed or read in any case (field names, help keywords, menu letters, key names) are
// compared with it.
constexpr char upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The plain rule the other way, for names kept in lower case (index names, key names, sheet
// template names): A..Z become a..z.
constexpr char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The rule for fields kept in upper case: what the form stores from a field with the
// upper-case attribute, what import stores as the form would, and what a browse locates with.
// a..z become A..Z; a code page 437 letter becomes its capital where the code page has one
// (é É, ü Ü, ä Ä, ö Ö, å Å, æ Æ, ñ Ñ, ç Ç), and otherwise the capital of its base letter
// (á à â A, é è ê ë E, í ì î ï I, ó ò ô O, ú ù û U, ÿ Y), so that an upper-case field holds no
// small letter; every other byte keeps its value. Keys are built with upper_ascii, so stored
// records keep their order and their key columns whatever this rule makes of new values.
constexpr char upper_field(char c) {
  switch (static_cast<unsigned char>(c)) {
    case 0x82:
      return '\x90';  // é É
    case 0x81:
      return '\x9A';  // ü Ü
    case 0x84:
      return '\x8E';  // ä Ä
    case 0x94:
      return '\x99';  // ö Ö
    case 0x86:
      return '\x8F';  // å Å
    case 0x91:
      return '\x92';  // æ Æ
    case 0xA4:
      return '\xA5';  // ñ Ñ
    case 0x87:
      return '\x80';  // ç Ç
    case 0xA0:        // á
    case 0x85:        // à
    case 0x83:
      return 'A';  // â
    case 0x8A:     // è
    case 0x88:     // ê
    case 0x89:
      return 'E';  // ë
    case 0xA1:     // í
    case 0x8D:     // ì
    case 0x8C:     // î
    case 0x8B:
      return 'I';  // ï
    case 0xA2:     // ó
    case 0x95:     // ò
    case 0x93:
      return 'O';  // ô
    case 0xA3:     // ú
    case 0x97:     // ù
    case 0x96:
      return 'U';  // û
    case 0x98:
      return 'Y';  // ÿ
    default:
      return upper_ascii(c);
  }
}

inline void upper_ascii(std::span<char> text) {
  for (char& c : text) c = upper_ascii(c);
}

inline void lower_ascii(std::span<char> text) {
  for (char& c : text) c = lower_ascii(c);
}

inline void upper_field(std::span<char> text) {
  for (char& c : text) c = upper_field(c);
}

}  // namespace pm
