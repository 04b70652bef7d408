#include "support/harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "base/fixed.h"

namespace pm::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "promaven-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

data::RECORD rec(std::initializer_list<std::string_view> assignments) {
  data::RECORD r;
  data::clear(r);
  for (std::string_view a : assignments) {
    auto eq = a.find('=');
    if (eq == std::string_view::npos)
      throw std::invalid_argument("rec: no '=' in " + std::string(a));
    auto f = data::field_by_name(a.substr(0, eq));
    if (!f) throw std::invalid_argument("rec: no field " + std::string(a.substr(0, eq)));
    assign(data::field(r, *f), a.substr(eq + 1));
  }
  return r;
}

namespace {
std::vector<Seed> seeds_of(const std::vector<data::RECORD>& records) {
  std::vector<Seed> s;
  for (const auto& r : records) s.push_back({r, {}});
  return s;
}
}  // namespace

Harness::Harness(const std::vector<data::RECORD>& records, bool create_file)
    : mok(dir.file("MOK.DAT")), scr(keyboard, display, speaker), ctx{mok, shared, scr, printer} {
  seed(seeds_of(records), create_file);
}

Harness::Harness(const std::vector<Seed>& seeds)
    : mok(dir.file("MOK.DAT")), scr(keyboard, display, speaker), ctx{mok, shared, scr, printer} {
  seed(seeds, true);
}

void Harness::seed(const std::vector<Seed>& seeds, bool create_file) {
  old_cwd_ = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // A fixed clock keeps the menu's date and time stable: 2026-12-22 14:05 local time.
  ctx.now = [] {
    std::tm t{};
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 22, t.tm_hour = 14, t.tm_min = 5;
    t.tm_isdst = -1;
    return std::mktime(&t);
  };
  if (!create_file) return;
  std::string msg;
  if (!data::Mok::create(dir.file("MOK.DAT"), &msg)) throw std::runtime_error("create: " + msg);
  mok.OPEN();
  if (mok.ERRORCODE() != 0) throw std::runtime_error("open: " + std::string(mok.ERROR()));
  for (const Seed& s : seeds) {
    mok.rec = s.record;
    mok.COMMENTS.fill(' ');
    std::copy_n(s.comments.begin(), std::min(s.comments.size(), mok.COMMENTS.size()),
                mok.COMMENTS.begin());
    mok.ADD();
    if (mok.ERRORCODE() != 0) throw std::runtime_error("add: " + std::string(mok.ERROR()));
  }
  mok.CLEAR();
  mok.GET(0);  // no current record, buffer blank, as at start-up
}

Harness::~Harness() {
  std::error_code ec;
  std::filesystem::current_path(old_cwd_, ec);
}

bool Harness::run(const std::function<void(Context&)>& proc, std::string_view keys) {
  keyboard.type(keys);
  try {
    proc(ctx);
  } catch (const platform::ScriptEnd&) {
    return false;
  }
  return true;
}

std::string Harness::text(int row, int col, int width) const {
  return display.row_text(row, col, width);
}

std::vector<std::pair<std::uint32_t, data::RECORD>> Harness::all_records() {
  std::vector<std::pair<std::uint32_t, data::RECORD>> out;
  mok.SET(data::Key::BY_ZIP);
  while (!mok.IS_EOF()) {
    mok.NEXT();
    if (mok.ERRORCODE() != 0) break;
    out.emplace_back(mok.POINTER(), mok.rec);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace pm::test
