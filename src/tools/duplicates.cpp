#include "tools/duplicates.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/fixed.h"

namespace pm::tools {

std::uint64_t Duplicates::hash(const data::RECORD& r, const data::Memo& m, std::size_t memo_used) {
  const std::uint64_t a = mix(reinterpret_cast<const char*>(&r), sizeof r, 0);
  return mix(m.data(), memo_used, a);
}

void Duplicates::load(data::Mok& mok) {
  // One pass through a key order: the file reads it ahead, record after record.
  mok.SET(data::Key::BY_ZIP);
  for (mok.NEXT(); mok.ERRORCODE() == 0; mok.NEXT()) {
    add(mok.rec, mok.COMMENTS, used(mok.COMMENTS), mok.POINTER());
  }
}

void Duplicates::add(const data::RECORD& r, const data::Memo& m, std::size_t memo_used,
                     std::uint32_t pos) {
  if (2 * (count_ + 1) > slots_.size()) grow();
  put(tag(hash(r, m, memo_used)), pos);
}

bool Duplicates::contains(data::Mok& mok, std::size_t memo_used) {
  if (slots_.empty()) return false;
  const std::uint32_t t = tag(hash(mok.rec, mok.COMMENTS, memo_used));
  std::optional<data::RECORD> rec;  // the buffer, kept while candidates are read
  std::unique_ptr<data::Memo> memo;
  bool found = false;
  for (std::size_t i = t & (slots_.size() - 1); slots_[i].pos != 0 && !found;
       i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i].tag != t) continue;
    if (!rec) {
      rec = mok.rec;
      memo = std::make_unique<data::Memo>(mok.COMMENTS);
    }
    mok.GET(slots_[i].pos);
    found = mok.ERRORCODE() == 0 && std::memcmp(&mok.rec, &*rec, sizeof mok.rec) == 0 &&
            mok.COMMENTS == *memo;
  }
  if (rec) {
    mok.rec = *rec;
    mok.COMMENTS = *memo;
  }
  return found;
}

std::uint64_t Duplicates::mix(const char* p, std::size_t n, std::uint64_t h) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  h ^= n * kMul;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, p + i, n - i);
  h = (h ^ tail) * kMul;
  return h ^ (h >> 32);
}

std::size_t Duplicates::used(const data::Memo& m) {
  static const std::string blank(data::MEMO_COLS, ' ');
  std::size_t lines = data::MEMO_LINES;
  while (lines > 0 &&
         std::memcmp(m.data() + (lines - 1) * data::MEMO_COLS, blank.data(), blank.size()) == 0) {
    --lines;
  }
  return rtrim(std::string_view(m.data(), lines * data::MEMO_COLS)).size();
}

void Duplicates::put(std::uint32_t t, std::uint32_t pos) {
  std::size_t i = t & (slots_.size() - 1);
  while (slots_[i].pos != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = {t, pos};
  ++count_;
}

void Duplicates::clear() {
  std::vector<Slot>().swap(slots_);
  count_ = 0;
}

void Duplicates::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<std::size_t>(1024, old.size() * 2), Slot{});
  count_ = 0;
  for (const Slot& s : old)
    if (s.pos != 0) put(s.tag, s.pos);
}

}  // namespace pm::tools
