// The terminal input decoder on any bytes: no unit longer than its input, a key always has a
// code, a final decision never waits, and the buffered decoder always gets to the end of what
// it was fed, giving the same keys (and pastes, with their text) whether the bytes come at once
// or one by one.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz.h"
#include "platform/decoder.h"

using pm::platform::Input;
using pm::platform::InputKind;
using pm::platform::KeyDecoder;

namespace {

void check_one(std::string_view bytes, bool final) {
  const pm::platform::Match m = pm::platform::decode_one(bytes, final);
  if (bytes.empty()) {
    FUZZ_CHECK(m.kind == InputKind::kEmpty && m.length == 0, "empty input gives kEmpty");
    return;
  }
  FUZZ_CHECK(m.kind != InputKind::kEmpty, "bytes left give no kEmpty");
  if (m.kind == InputKind::kNeedMore) {
    FUZZ_CHECK(!final, "a final decision never waits");
    FUZZ_CHECK(m.length == 0, "waiting takes nothing");
    return;
  }
  FUZZ_CHECK(m.length >= 1 && m.length <= bytes.size(), "a unit lies within its input");
  if (m.kind == InputKind::kKey) FUZZ_CHECK(m.code != pm::keys::NONE, "a key has a code");
  if (m.kind == InputKind::kPaste) {
    FUZZ_CHECK(!m.text.empty() && m.text.size() < m.length, "a paste's text lies within it");
    FUZZ_CHECK(
        m.text.data() >= bytes.data() && m.text.data() + m.text.size() <= bytes.data() + m.length,
        "a paste's text is a part of its bytes");
  }
}

struct Unit {
  InputKind kind;
  pm::keys::Code code;
  std::string text;  // a paste's
  bool operator==(const Unit&) const = default;
};

// Everything the decoder makes of `chunks`, all fed at time 0, then decided once the Esc delay
// has passed.
std::vector<Unit> drain(const std::vector<std::string_view>& chunks, std::size_t total) {
  KeyDecoder d(50);
  std::vector<Unit> out;
  auto take = [&](std::int64_t now) {
    // Every round consumes a byte or stops: at most one unit per byte, plus the final one.
    for (std::size_t guard = 0; guard <= total + 1; ++guard) {
      const Input in = d.next(now);
      if (in.kind == InputKind::kEmpty || in.kind == InputKind::kNeedMore) return in;
      FUZZ_CHECK(in.kind != InputKind::kIgnored, "next() skips ignored units");
      if (in.kind == InputKind::kKey) FUZZ_CHECK(in.code != pm::keys::NONE, "a key has a code");
      if (in.kind == InputKind::kPaste) FUZZ_CHECK(!in.text.empty(), "a paste holds text");
      out.push_back({in.kind, in.code, in.text});
    }
    FUZZ_CHECK(false, "the decoder makes more units than bytes");
    return Input{};
  };
  for (std::string_view c : chunks) {
    d.feed(c, 0);
    take(0);
  }
  Input last = take(0);
  if (last.kind == InputKind::kNeedMore) {
    FUZZ_CHECK(last.deadline_ms > 0, "a wait has a deadline after the bytes came");
    last = take(last.deadline_ms);
  }
  FUZZ_CHECK(last.kind == InputKind::kEmpty, "the decoder decides everything after the delay");
  FUZZ_CHECK(d.empty(), "nothing is held at the end");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    check_one(bytes.substr(at), false);
    check_one(bytes.substr(at), true);
  }
  check_one({}, true);

  const std::vector<Unit> whole = drain({bytes}, size);
  std::vector<std::string_view> singles;
  for (std::size_t i = 0; i < bytes.size(); ++i) singles.push_back(bytes.substr(i, 1));
  FUZZ_CHECK(drain(singles, size) == whole, "bytes one by one decode as bytes at once");
  return 0;
}
