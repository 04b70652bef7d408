// Text from other encodings, through the C library's iconv: whole files into UTF-8, and UTF-8
// into code page 437 with the library's transliteration for characters that code page lacks
// (curly quotes to straight ones, dashes to '-', the euro sign to "EUR", an L with stroke to
// L).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pm::recode {

struct Failure {
  bool unknown_encoding = false;  // iconv does not know the name
  std::size_t offset = 0;         // otherwise: the first byte that is not valid in the encoding
};

// `bytes` in the encoding named `from` (an iconv name: "windows-1252", "UTF-16", "latin1" ...),
// as UTF-8. A byte-order mark is consumed when the encoding uses one.
std::optional<std::string> to_utf8(std::string_view bytes, const std::string& from, Failure* why);

// The encoding of text that is not UTF-8, as an iconv name, told by its bytes (libuchardet).
// The detector is trusted where it has the evidence; with few non-ASCII bytes, or when it names
// a Latin encoding close to it, Windows-1252 is taken when it reads the whole sample, since it
// is what spreadsheet programs on Western systems save. Empty: the bytes do not tell.
std::string detect_encoding(std::string_view sample);

// A stream of UTF-8 text read from `in` a block at a time, in bounded memory: first `head` (bytes
// already taken from `in`), then the rest of `in`. With an encoding named, the bytes are
// converted from it (a byte-order mark consumed when the encoding uses one); without one they
// pass as they are. A byte that is not valid in the encoding, or a read error, ends the stream
// early: failed() then says so and where.
class Utf8Stream : public std::streambuf {
 public:
  // Null for an encoding iconv does not know.
  static std::unique_ptr<Utf8Stream> open(std::streambuf* in, std::string head,
                                          const std::string& from);
  ~Utf8Stream() override;
  Utf8Stream(const Utf8Stream&) = delete;
  Utf8Stream& operator=(const Utf8Stream&) = delete;

  const std::optional<Failure>& failed() const { return failed_; }
  bool read_error() const { return read_error_; }

 protected:
  int_type underflow() override;

 private:
  Utf8Stream(std::streambuf* in, std::string head, void* cd);
  bool fill_input();  // more bytes into in_; false at the end of the input

  std::streambuf* source_;
  void* cd_;        // iconv_t, or null: pass-through
  std::string in_;  // bytes not yet converted, from in_at_
  std::size_t in_at_ = 0;
  std::size_t consumed_ = 0;  // bytes of the input converted before in_[in_at_]
  bool at_end_ = false;
  bool flushed_ = false;
  bool read_error_ = false;
  std::optional<Failure> failed_;
  std::string out_;
};

// UTF-8 into code page 437. Each character keeps its own code page 437 form when it has one
// (the glyphs of cp437::from_unicode); otherwise it takes the library's transliteration, and
// when even that has nothing, a '?' stands in for it and the character is reported.
class ToCp437 {
 public:
  struct Missing {
    std::size_t offset;  // byte offset in the input
    char32_t cp;
  };
  struct Outcome {
    bool ok = true;  // false: invalid UTF-8 or a control character at `bad`
    bool invalid_utf8 = false;
    std::size_t bad = 0;
    bool transliterated = false;  // some character was written as a look-alike
  };

  ToCp437();
  ~ToCp437();
  ToCp437(const ToCp437&) = delete;
  ToCp437& operator=(const ToCp437&) = delete;

  // Converts `utf8` into *out; characters without any rendering are appended to *missing.
  Outcome convert(std::string_view utf8, std::string* out, std::vector<Missing>* missing);

 private:
  const std::string& lookalike(char32_t cp);

  void* cd_;      // iconv_t
  void* locale_;  // locale_t whose transliteration tables iconv uses
  std::unordered_map<char32_t, std::string> cache_;  // empty: no rendering
};

// A character typed that code page 437 lacks, as import writes it: the library's
// transliteration in code page 437 bytes ("EUR" for the euro sign, '"' for curly quotes, '-'
// for dashes); empty when there is none (the caller beeps).
std::string typed_form(char32_t cp);

// "U+20AC", and the character itself in quotes when it is safe to show on a terminal.
std::string describe(char32_t cp);

}  // namespace pm::recode
