// Damaged and foreign files where MOK.DAT and MOK.HLP should be: each gives a clear outcome
// (an open code, the open stop, a fatal end naming the operation, a failing check), never a
// crash or a hang, and none of them is changed by being looked at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/kobalt.h"
#include "common.h"
#include "screen/stop.h"
#include "tools/tools.h"

namespace pm::test {
namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Runs SQL on a database of its own making at `path`.
void make_db(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// A copy of a sound record file, then changed by `sql` run on it directly.
void altered(const std::string& path, const std::string& sql) {
  fs::copy_file(model_file(40, 300), path);
  make_db(path, sql);
}

constexpr const char* kAppId = "PRAGMA application_id=1347243851;PRAGMA user_version=1;";

struct BadFile {
  std::string name;
  std::function<void(const std::string& path)> make;
  // The open outcome: the code OPEN reports, or the code of the FatalError it throws (47, 42);
  // -1 when the file opens (its damage shows later, in reads or in the check).
  int open_code;
  bool fatal = false;
};

std::vector<BadFile> bad_data_files() {
  std::vector<BadFile> files = {
      {"zero length", [](const std::string& p) { write_all(p, ""); }, 11},
      {"one byte", [](const std::string& p) { write_all(p, "x"); }, 11},
      {"text", [](const std::string& p) { write_all(p, "PRODUCT,VENDOR\nPEN,ACME\n"); }, 11},
      {"random 4 KiB", [](const std::string& p) { write_all(p, random_bytes(4096, 1)); }, 11},
      {"random 1 MiB", [](const std::string& p) { write_all(p, random_bytes(1 << 20, 2)); }, 11},
      {"database header, then noise",
       [](const std::string& p) {
         write_all(p, std::string("SQLite format 3", 16) + random_bytes(8192, 3));
       },
       11},
      {"another program's database",
       [](const std::string& p) { make_db(p, "CREATE TABLE t(x); INSERT INTO t VALUES(1);"); }, 11},
      {"a newer layout of ours", [](const std::string& p) { altered(p, "PRAGMA user_version=4;"); },
       11},
      {"our header, no tables",
       [](const std::string& p) { make_db(p, std::string(kAppId) + "CREATE TABLE t(x);"); }, 47,
       true},
      {"a column missing",
       [](const std::string& p) {
         altered(p, "DROP INDEX mok_by_zip; ALTER TABLE mok DROP COLUMN k_zip;");
       },
       47, true},
      {"a key declared on another column",
       [](const std::string& p) {
         altered(p, "DROP INDEX mok_by_zip; CREATE INDEX mok_by_zip ON mok(k_class);");
       },
       42, true},
      {"a key entry with the wrong value",
       [](const std::string& p) { altered(p, "UPDATE mok SET k_vendor = x'00' WHERE pos = 7;"); },
       -1},
      {"a record too short",
       [](const std::string& p) {
         altered(p,
                 "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = replace(sql, "
                 "'CHECK(length(rec) = 342)', '') WHERE name = 'mok'; PRAGMA writable_schema=OFF;");
         make_db(p, "UPDATE mok SET rec = x'41' WHERE pos = 3;");
       },
       -1},
      // Objects of someone else's on our tables: the file is not ours, never used.
      {"a trigger deleting each added record",
       [](const std::string& p) {
         altered(p,
                 "CREATE TRIGGER t AFTER INSERT ON mok BEGIN DELETE FROM mok WHERE pos = "
                 "new.pos; END;");
       },
       11},
      {"a view", [](const std::string& p) { altered(p, "CREATE VIEW v AS SELECT pos FROM mok;"); },
       11},
      {"a table more", [](const std::string& p) { altered(p, "CREATE TABLE more(x);"); }, 11},
      {"an index more", [](const std::string& p) { altered(p, "CREATE INDEX spy ON mok(rec);"); },
       11},
      {"a foreign object named with controls",
       [](const std::string& p) {
         altered(p, "CREATE VIEW \"\x1b]52;c;cm0gLXJm\x07\x1b[2J\" AS SELECT 1;");
       },
       11},
      {"records at positions 0 and below",
       [](const std::string& p) {
         altered(p, "UPDATE mok SET pos = 0 WHERE pos = 3; UPDATE mok SET pos = -5 WHERE pos = 4;");
       },
       -1},
      {"a directory", [](const std::string& p) { fs::create_directory(p); }, 5},
      {"a named pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }, 5},
      {"a link to a device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, 5},
      {"a link to nowhere", [](const std::string& p) { fs::create_symlink("nowhere.dat", p); }, 2},
  };
  // A sound file cut short, and one with a page of noise inside.
  const std::string& model = model_file(40, 300);
  const auto size = static_cast<std::size_t>(fs::file_size(model));
  for (std::size_t cut :
       {std::size_t{50}, std::size_t{100}, std::size_t{4096}, size / 2, size - 4096, size - 1}) {
    files.push_back(
        {"cut at byte " + std::to_string(cut),
         [cut, &model](const std::string& p) { write_all(p, read_all(model).substr(0, cut)); },
         -1});
  }
  for (std::size_t page : {1u, 2u, 5u, 9u}) {
    files.push_back({"noise over page " + std::to_string(page + 1),
                     [page, &model](const std::string& p) {
                       std::string bytes = read_all(model);
                       const std::string noise = random_bytes(4096, static_cast<unsigned>(page));
                       bytes.replace(page * 4096, 4096, noise);
                       write_all(p, bytes);
                     },
                     -1});
  }
  return files;
}

// What a file of `path` looks like from outside: its bytes, or its kind when it has none.
std::string fingerprint(const std::string& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (ec) return "missing";
  if (fs::is_symlink(st)) return "link to " + fs::read_symlink(path, ec).string();
  if (!fs::is_regular_file(st)) return "not a file";
  return std::to_string(file_hash(path)) + "/" + std::to_string(fs::file_size(path));
}

// Everything in `dir` and its fingerprint: nothing may appear, vanish or change.
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out[e.path().filename().string()] = fingerprint(e.path().string());
  return out;
}

int run_tool_quietly(const std::vector<std::string>& args, std::string* err) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  const int status = tools::run_tool(args);
  std::fflush(stdout);
  ::testing::internal::GetCapturedStdout();
  *err = ::testing::internal::GetCapturedStderr();
  return status;
}

// Each damaged MOK.DAT through OPEN, the program (start-up, a browse of every view) and the
// check and export tools.
TEST(BadFiles, DamagedDataFiles) {
  int tried = 0;
  for (const BadFile& bad : bad_data_files()) {
    SCOPED_TRACE(bad.name);
    Harness h({}, false);  // the scratch directory is the current one
    const std::string path = h.dir.file("MOK.DAT");
    bad.make(path);
    const auto before = listing(h.dir.path());
    ++tried;

    std::string outcome;  // for the summary: what OPEN, the program and check said
    // OPEN
    {
      data::Mok mok(path);
      int code = 0;
      bool fatal = false;
      try {
        mok.OPEN();
        code = mok.ERRORCODE();
      } catch (const data::FatalError& e) {
        code = e.code;
        fatal = true;
        EXPECT_EQ(e.operation, "OPEN");
        EXPECT_FALSE(e.detail.empty()) << "a fatal open should say what it found";
      }
      outcome = "open " + std::to_string(code) + (fatal ? " (fatal)" : "");
      if (bad.open_code >= 0) {
        EXPECT_EQ(code, bad.open_code) << data::error_text(code) << " " << mok.detail();
        EXPECT_EQ(fatal, bad.fatal);
      } else {
        EXPECT_FALSE(fatal) << code;
      }
    }
    EXPECT_EQ(listing(h.dir.path()), before) << "OPEN changed something";

    // The program, looking only: open, then every browse, its last page and back.
    {
      h.keyboard.type(
          "<ret>a<ret><c-pgdn><esc>b<ret><c-pgdn><esc>c<ret><c-pgdn><esc>d<ret><c-pgdn><esc><esc><"
          "esc>");
      try {
        app::KOBALT(h.ctx);
        outcome += ", program ran";
        EXPECT_LT(bad.open_code, 0) << "a file that cannot be opened was used";
      } catch (const screen::ProgramEnd& end) {
        outcome += ", open stop";
        EXPECT_NE(end.status, 0);
        bool shown = false;
        for (int row = 1; row <= 25; ++row)
          shown = shown || h.text(row).find("Cannot Open MOK - Error: ") != std::string::npos;
        EXPECT_TRUE(shown) << h.dump();
        if (bad.open_code > 0) {
          const std::string text =
              "Cannot Open MOK - Error: " + std::string(data::error_text(bad.open_code));
          bool exact = false;
          for (int row = 1; row <= 25; ++row)
            exact = exact || h.text(row).find(text) != std::string::npos;
          EXPECT_TRUE(exact) << h.dump();
        }
      } catch (const data::FatalError& e) {
        outcome += std::string(", ended: ") + e.what();
        EXPECT_TRUE(bad.fatal || bad.open_code < 0) << e.what();
        EXPECT_FALSE(e.operation.empty());
      } catch (const platform::ScriptEnd&) {
        ADD_FAILURE() << "the program still waits:\n" << h.dump();
      }
      h.mok.close();
    }
    EXPECT_EQ(listing(h.dir.path()), before) << "the program changed something";

    // The tools: check finds the damage; export writes nothing when it cannot read it all.
    std::string err;
    EXPECT_NE(run_tool_quietly({"check"}, &err), 0);
    EXPECT_NE(err.find("MOK.DAT"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << "raw control on stderr";
    const int exported = run_tool_quietly({"export", "out.csv"}, &err);
    if (exported != 0) {
      EXPECT_FALSE(fs::exists(h.dir.file("out.csv")));
    }
    fs::remove(h.dir.file("out.csv"));
    EXPECT_EQ(listing(h.dir.path()), before) << "a tool changed something";
    std::printf("[ bad file ] %-34s %s\n", bad.name.c_str(), outcome.c_str());
  }
  std::printf("[ figures  ] damaged data files tried: %d\n", tried);
}

// The code OPEN reports for `path`, tried in a child process as an ordinary user where we are
// root (who passes every permission check), as we are otherwise; -1 when that cannot be done.
int open_as_ordinary_user(const std::string& path) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    data::Mok mok(path);
    mok.OPEN();
    _exit(mok.ERRORCODE());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 100)
    return -1;
  return WEXITSTATUS(status);
}

// A file the user may not read: ACCESS DENIED, tried as an ordinary user, since root reads
// anything.
TEST(BadFiles, UnreadableDataFile) {
  Harness h;
  h.mok.close();
  const std::string path = h.dir.file("MOK.DAT");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_EQ(chmod(h.dir.path().c_str(), 0755), 0);
  const auto before = file_hash(path);
  EXPECT_EQ(open_as_ordinary_user(path), data::E_ACCESS_DENIED);
  chmod(path.c_str(), 0644);
  EXPECT_EQ(file_hash(path), before);
}

// A linked MOK.DAT is judged by the real file and the directory it stands in, where its
// journal is made, never by the link's own directory. Tried as an ordinary user.
TEST(BadFiles, LinkedDataFileJudgedByTheRealFile) {
  Harness h;
  h.mok.close();
  const fs::path dir = h.dir.path();
  for (const char* sub : {"open", "shut"}) fs::create_directory(dir / sub);
  fs::rename(dir / "MOK.DAT", dir / "open" / "real.dat");
  fs::copy_file(dir / "open" / "real.dat", dir / "shut" / "real.dat");
  fs::create_symlink(dir / "open" / "real.dat", dir / "shut" / "MOK.DAT");
  fs::create_symlink(dir / "shut" / "real.dat", dir / "open" / "MOK.DAT");
  for (const char* f : {"open/real.dat", "shut/real.dat"}) {
    ASSERT_EQ(chmod((dir / f).c_str(), 0666), 0);
  }
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "open").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir / "shut").c_str(), 0555), 0);
  const struct {
    const char* link;
    int code;
  } cases[] = {
      {"shut/MOK.DAT", 0},                  // the link's folder is read-only, the file's is not
      {"open/MOK.DAT", data::E_READ_ONLY},  // and the other way round
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_as_ordinary_user((dir / c.link).string()), c.code) << c.link;
  }
  chmod((dir / "shut").c_str(), 0755);
}

// MOK.HLP that is binary, huge, without the topics asked for, or not a file: F1 on every screen
// shows a window and any key closes it; the help file is not touched.
TEST(BadFiles, DamagedHelpFiles) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  std::string huge;
  for (int i = 0; huge.size() < (8u << 20); ++i)
    huge += "[TOPIC" + std::to_string(i) + "]\n" + std::string(200, 'x') + "\n";
  huge += "[MAIN]\nfound too late\n";
  const Case kCases[] = {
      {"binary", [](const std::string& p) { write_all(p, random_bytes(100000, 7)); }},
      {"huge", [&huge](const std::string& p) { write_all(p, huge); }},
      {"no topics asked for", [](const std::string& p) { write_all(p, "[OTHER]\nnothing\n"); }},
      {"endless line",
       [](const std::string& p) { write_all(p, "[MAIN]\n" + std::string(3 << 20, '\x1b')); }},
      {"endless keyword",
       [](const std::string& p) {
         write_all(p, "[" + std::string(100000, 'M') + "]\n" + random_bytes(5000, 9));
       }},
      {"control bytes and bad UTF-8",
       [](const std::string& p) {
         write_all(p,
                   "[MAIN]\n\x1b[2J\x07\x9b\xff\xfe\r\r\n\xc3\n[NOTES]\n\t\t\t\t\t\t\t\t\t\tx\n");
       }},
      {"a directory", [](const std::string& p) { fs::create_directory(p); }},
      {"a named pipe", [](const std::string& p) { mkfifo(p.c_str(), 0666); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Harness h({rec({"PRODUCT=PEN", "VENDOR=ACME"})});
    h.mok.close();
    const std::string help = h.dir.file("MOK.HLP");
    c.make(help);
    const std::string before = fingerprint(help);
    // F1 on the title, the menu, a browse, the form, the notes page and a label prompt.
    h.keyboard.type(
        "<f1>x<ret><f1>x<down><f1>xa<ret><f1>x<ret><f1>x<c-n><f1>x<esc><esc><esc>g<ret><f1>x<esc>"
        "<esc><esc>");
    try {
      app::KOBALT(h.ctx);
    } catch (const platform::ScriptEnd&) {
      ADD_FAILURE() << "the program still waits:\n" << h.dump();
    }
    EXPECT_EQ(h.keyboard.pending(), 0u);
    EXPECT_EQ(fingerprint(help), before);
  }
}

}  // namespace
}  // namespace pm::test
