#include "menu/startup.h"

#include <sqlite3.h>

#include <stdexcept>

#include "app/kobalt.h"
#include "screen/stop.h"

namespace pm::test {

void FramesDisplay::flush() {
  now.flush();
  Frame f;
  f.reserve(platform::ROWS * platform::COLS);
  for (int r = 1; r <= platform::ROWS; ++r) {
    for (int c = 1; c <= platform::COLS; ++c) f.push_back(now.at(r, c));
  }
  frames.push_back(std::move(f));
}

std::string FramesDisplay::text(const Frame& f, int row, int col, int width) {
  std::string s;
  for (int c = col; c < col + width; ++c)
    s.push_back(static_cast<char>(f[(row - 1) * 80 + c - 1].ch));
  return s;
}

std::uint8_t FramesDisplay::attr(const Frame& f, int row, int col) {
  return f[(row - 1) * 80 + col - 1].attr;
}

std::optional<std::pair<int, int>> find_text(const platform::HeadlessDisplay& d,
                                             std::string_view text) {
  for (int r = 1; r <= platform::ROWS; ++r) {
    auto at = d.row_text(r).find(text);
    if (at != std::string::npos) return std::pair{r, static_cast<int>(at) + 1};
  }
  return std::nullopt;
}

StartUp::Cwd::Cwd(const std::filesystem::path& to) : old(std::filesystem::current_path()) {
  std::filesystem::current_path(to);
}

StartUp::Cwd::~Cwd() {
  std::error_code ec;
  std::filesystem::current_path(old, ec);
}

StartUp::StartUp(std::optional<std::vector<data::RECORD>> records, std::string vfs)
    : cwd_(dir.path()),
      mok("MOK.DAT", std::move(vfs)),
      scr(keyboard, display, speaker),
      ctx{mok, shared, scr, printer} {
  if (!records) return;
  std::string msg;
  if (!data::Mok::create("MOK.DAT", &msg)) throw std::runtime_error("create: " + msg);
  data::Mok filler;
  filler.OPEN();
  if (filler.ERRORCODE() != 0) throw std::runtime_error("open: " + std::string(filler.ERROR()));
  for (const auto& r : *records) {
    filler.rec = r;
    filler.COMMENTS.fill(' ');
    filler.ADD();
    if (filler.ERRORCODE() != 0) throw std::runtime_error("add: " + std::string(filler.ERROR()));
  }
}

StartUp::~StartUp() = default;

StartUp::Outcome StartUp::run(std::string_view keys) {
  keyboard.type(keys);
  try {
    app::KOBALT(ctx);
  } catch (const platform::ScriptEnd&) {
    return {End::Waiting, 0, {}};
  } catch (const screen::ProgramEnd& e) {
    return {End::Ended, e.status, e.message};
  }
  return {End::Returned, 0, {}};
}

namespace {

sqlite3_vfs g_read_only;

int open_read_only(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                   int* out_flags) {
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  if (flags & SQLITE_OPEN_READWRITE) {
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
  }
  return real->xOpen(real, name, file, flags, out_flags);
}

}  // namespace

const char* read_only_vfs() {
  static const char* const name = [] {
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    g_read_only = *real;
    g_read_only.zName = "promaven-read-only";
    g_read_only.pAppData = real;
    g_read_only.xOpen = open_read_only;
    if (sqlite3_vfs_register(&g_read_only, 0) != SQLITE_OK) {
      throw std::runtime_error("cannot register the read-only VFS");
    }
    return g_read_only.zName;
  }();
  return name;
}

void drop_one_index(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  std::string name;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                     "ORDER BY name LIMIT 1",
                     -1, &st, nullptr);
  if (st && sqlite3_step(st) == SQLITE_ROW) {
    name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  int rc = SQLITE_ERROR;
  if (!name.empty()) {
    const std::string sql = "DROP INDEX \"" + name + "\"";
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("no index dropped in " + path);
}

std::vector<std::size_t> count_by_key(data::Mok& mok) {
  std::vector<std::size_t> counts;
  for (auto key : {data::Key::BY_PRODUCT, data::Key::BY_CLASS, data::Key::BY_LINE_KEY,
                   data::Key::BY_VENDOR, data::Key::BY_ZIP}) {
    std::size_t n = 0;
    mok.SET(key);
    while (!mok.IS_EOF()) {
      mok.NEXT();
      if (mok.ERRORCODE() != 0) break;
      ++n;
    }
    counts.push_back(n);
  }
  return counts;
}

}  // namespace pm::test
