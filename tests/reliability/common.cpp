#include "common.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace pm::test {

Stored stored(const data::RECORD& r, const data::Memo& m) {
  const char* p = reinterpret_cast<const char*>(&r);
  return {std::string(p, sizeof r), std::string(m.begin(), m.end())};
}

Contents contents(data::Mok& mok) {
  Contents out;
  for (std::uint32_t pos : mok.positions()) {
    mok.GET(pos);
    EXPECT_EQ(mok.ERRORCODE(), 0) << "record " << pos << " listed but not read";
    out[pos] = stored(mok.rec, mok.COMMENTS);
  }
  return out;
}

Contents reopen_and_check(const std::string& path) {
  data::Mok mok(path);
  mok.OPEN();
  EXPECT_EQ(mok.ERRORCODE(), 0) << "open: " << mok.ERROR() << " " << mok.detail();
  if (mok.ERRORCODE() != 0) return {};
  const std::vector<std::string> problems = mok.verify();
  for (const std::string& p : problems) ADD_FAILURE() << path << ": " << p;
  if (!problems.empty()) return {};
  Contents c = contents(mok);
  EXPECT_EQ(c.size(), mok.RECORDS());
  return c;
}

std::uint64_t file_hash(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  std::uint64_t h = 14695981039346656037ull;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      h ^= static_cast<unsigned char>(buf[i]);
      h *= 1099511628211ull;
    }
  }
  return h;
}

FaultHarness::FaultHarness(const std::vector<data::RECORD>& records)
    : h(records), mok(h.dir.file("MOK.DAT"), vfs.name()), ctx{mok, h.shared, h.scr, h.printer} {
  open();
}

FaultHarness::FaultHarness(const std::vector<Seed>& seeds)
    : h(seeds), mok(h.dir.file("MOK.DAT"), vfs.name()), ctx{mok, h.shared, h.scr, h.printer} {
  open();
}

void FaultHarness::open() {
  ctx.now = h.ctx.now;
  h.mok.close();
  mok.OPEN();
  if (mok.ERRORCODE() != 0) throw std::runtime_error("open: " + std::string(mok.ERROR()));
  mok.GET(0);  // no current record, as at start-up
  mok.CLEAR();
}

bool FaultHarness::run(const std::function<void(Context&)>& proc, std::string_view keys) {
  h.keyboard.type(keys);
  try {
    proc(ctx);
  } catch (const platform::ScriptEnd&) {
    return false;
  }
  return true;
}

bool FaultHarness::shows(std::string_view needle) const {
  for (int row = 1; row <= 25; ++row)
    if (h.text(row).find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace pm::test
