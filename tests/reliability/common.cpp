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

const std::string& model_file(int count, int memo_chars) {
  static TempDir dir;
  static std::map<std::pair<int, int>, std::string> made;
  auto [it, fresh] = made.try_emplace({count, memo_chars});
  if (!fresh) return it->second;
  it->second = dir.file("MOK-" + std::to_string(count) + "-" + std::to_string(memo_chars) + ".DAT");
  std::string message;
  if (!data::Mok::create(it->second, &message)) throw std::runtime_error(message);
  data::Mok mok(it->second);
  mok.OPEN();
  if (mok.ERRORCODE() != 0 || !mok.begin_batch()) throw std::runtime_error("cannot fill");
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(1000 + i);
    mok.rec = rec({"PRODUCT=PRODUCT " + n, "VENDOR=VENDOR " + std::to_string(i % 7),
                   "CLASS=" + std::to_string(i % 5), "LINE=LINE " + std::to_string(i % 3),
                   "ZIP=" + std::to_string(10000 + i * 37 % 90000) + "-0000"});
    mok.COMMENTS.fill(' ');
    for (int k = 0; k < memo_chars && k < static_cast<int>(mok.COMMENTS.size()); ++k)
      mok.COMMENTS[static_cast<std::size_t>(k)] = static_cast<char>('a' + (i + k) % 26);
    mok.ADD();
  }
  if (!mok.end_batch(true)) throw std::runtime_error("cannot fill");
  return it->second;
}

FaultHarness::FaultHarness(CopyOf file)
    : h({}, false), mok(h.dir.file("MOK.DAT"), vfs.name()), ctx{mok, h.shared, h.scr, h.printer} {
  std::filesystem::copy_file(file.model, path());
  ctx.now = h.ctx.now;
  mok.OPEN();
  if (mok.ERRORCODE() != 0) throw std::runtime_error("open: " + std::string(mok.ERROR()));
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
