// OPEN and BUILD on files in every state: missing, foreign, damaged keys, read-only, in use,
// and after a killed writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "base/fixed.h"
#include "data/mok.h"
#include "scratch.h"

namespace pm::data {
namespace {

namespace fs = std::filesystem;
using testing::rec;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs `body` in a child process and returns its exit status (-signal when killed). As root,
// the child first becomes an unprivileged user so that file permissions mean something.
int in_child(const std::function<int()>& body, bool drop_root = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (drop_root && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

void sql(const std::string& path, const char* statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

class OpenTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.file("MOK.DAT"); }

  // A record file with `n` records, PRODUCT "P<i>" and CLASS cycling through three codes.
  void make(int n) {
    std::string msg;
    ASSERT_TRUE(Mok::create(path(), &msg)) << msg;
    Mok m(path());
    m.OPEN();
    ASSERT_EQ(m.ERRORCODE(), 0);
    ASSERT_TRUE(m.begin_batch());
    for (int i = 0; i < n; ++i) {
      m.rec = rec({"PRODUCT=P" + std::to_string(i), "CLASS=" + std::string(1, "ABC"[i % 3])});
      m.COMMENTS.fill(' ');
      m.ADD();
      ASSERT_EQ(m.ERRORCODE(), 0);
    }
    ASSERT_TRUE(m.end_batch(true));
  }

  // Every key lists every record exactly once.
  static void expect_every_key_complete(Mok& m) {
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
      std::set<std::uint32_t> seen;
      m.SET(static_cast<Key>(k));
      while (!m.IS_EOF()) {
        m.NEXT();
        if (m.ERRORCODE() != 0) break;
        seen.insert(m.POINTER());
      }
      EXPECT_EQ(seen.size(), m.RECORDS()) << KEYS[k].name;
    }
    EXPECT_EQ(m.verify(), std::vector<std::string>{});
  }

  testing::ScratchDir dir;
};

TEST_F(OpenTest, MissingFileIsNotCreated) {
  Mok m(path());
  m.OPEN();
  EXPECT_EQ(m.ERRORCODE(), E_NOT_FOUND);
  EXPECT_EQ(m.ERROR(), "FILE NOT FOUND");
  EXPECT_FALSE(m.is_open());
  EXPECT_FALSE(fs::exists(path()));
  Mok nodir(dir.file("no/such/MOK.DAT"));
  nodir.OPEN();
  EXPECT_EQ(nodir.ERRORCODE(), 3);
}

TEST_F(OpenTest, CreateRefusesAnExistingPath) {
  spit(path(), "keep me");
  std::string msg;
  EXPECT_FALSE(Mok::create(path(), &msg));
  EXPECT_NE(msg.find("exists"), std::string::npos) << msg;
  EXPECT_EQ(slurp(path()), "keep me");
}

TEST_F(OpenTest, ForeignFilesAreRefusedAndLeftUntouched) {
  std::string random(8192, '\0');
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i * 7919 % 251);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    int code;
  } cases[] = {
      {"random bytes", [&] { spit(path(), random); }, 11},
      {"zero length", [&] { spit(path(), ""); }, 11},
      {"text", [&] { spit(path(), "PRODUCT,VENDOR\nPEN,ACME\n"); }, 11},
      {"another database", [&] { sql(path(), "CREATE TABLE t(a); INSERT INTO t VALUES(1);"); }, 11},
      {"newer layout",
       [&] {
         make(1);
         sql(path(), "PRAGMA user_version=2");
       },
       11},
      {"memo column changed",
       [&] {
         make(1);
         sql(path(), "ALTER TABLE mok RENAME COLUMN memo TO notes");
       },
       E_INVALID_MEMO},
  };
  for (const Case& c : cases) {
    fs::remove(path());
    c.prepare();
    const std::string before = slurp(path());
    Mok m(path());
    m.OPEN();
    EXPECT_EQ(m.ERRORCODE(), c.code) << c.name;
    EXPECT_FALSE(m.is_open()) << c.name;
    EXPECT_EQ(slurp(path()), before) << c.name;
    EXPECT_FALSE(fs::exists(path() + "-journal")) << c.name;
  }
}

TEST_F(OpenTest, DeclarationContradictionsAreFatal) {
  struct Case {
    const char* name;
    const char* change;
    int code;
  } cases[] = {
      {"other columns", "ALTER TABLE mok ADD COLUMN extra BLOB", E_INVALID_RECORD_DECL},
      {"no records table", "DROP TABLE mok; CREATE TABLE mok(pos INTEGER PRIMARY KEY, data BLOB)",
       E_INVALID_RECORD_DECL},
      {"index on another column",
       "DROP INDEX mok_by_class; CREATE INDEX mok_by_class ON mok(k_vendor)", E_INVALID_KEY_DECL},
  };
  for (const Case& c : cases) {
    fs::remove(path());
    make(2);
    sql(path(), c.change);
    const std::string before = slurp(path());
    Mok m(path());
    try {
      m.OPEN();
      ADD_FAILURE() << c.name << ": no FatalError, code " << m.ERRORCODE();
    } catch (const FatalError& e) {
      EXPECT_EQ(e.operation, "OPEN") << c.name;
      EXPECT_EQ(e.code, c.code) << c.name;
    }
    EXPECT_FALSE(m.is_open());
    EXPECT_EQ(slurp(path()), before) << c.name;
  }
}

TEST_F(OpenTest, MissingKeyDataIsRebuilt) {
  make(30);
  sql(path(), "DROP INDEX mok_by_class; DROP TABLE meta; UPDATE mok SET k_vendor = x'00';");
  Mok m(path());
  m.OPEN();
  EXPECT_EQ(m.ERRORCODE(), E_REBUILD);
  EXPECT_EQ(m.ERROR(), "KEY FILE MUST BE REBUILT");
  EXPECT_TRUE(m.is_open());
  EXPECT_EQ(m.RECORDS(), 30u);  // counted while the counter is missing
  EXPECT_FALSE(m.verify().empty());
  m.BUILD();
  EXPECT_EQ(m.ERRORCODE(), 0);
  expect_every_key_complete(m);
  m.close();
  m.OPEN();
  EXPECT_EQ(m.ERRORCODE(), 0);
  EXPECT_EQ(m.RECORDS(), 30u);
}

TEST_F(OpenTest, BuildOpensTheFileWhenNeeded) {
  make(3);
  sql(path(), "DROP INDEX mok_by_zip");
  Mok m(path());
  m.BUILD();
  EXPECT_TRUE(m.is_open());
  expect_every_key_complete(m);
  Mok missing(dir.file("OTHER.DAT"));
  EXPECT_THROW(missing.BUILD(), FatalError);
}

TEST_F(OpenTest, ReadOnlyFileAndReadOnlyDirectory) {
  make(2);
  struct Case {
    const char* name;
    fs::perms file, dir;
    bool drop_root;
  } cases[] = {
      {"read-only file", fs::perms(0444), fs::perms(0755), true},
      {"read-only directory", fs::perms(0644), fs::perms(0555), true},
      {"read-only file, opened by root too", fs::perms(0444), fs::perms(0755), false},
  };
  for (const Case& c : cases) {
    fs::permissions(path(), c.file);
    fs::permissions(dir.path(), c.dir);
    const std::string before = slurp(path());
    const int status = in_child(
        [&] {
          Mok m(path());
          m.OPEN();
          if (m.ERRORCODE() != E_READ_ONLY) return 10 + m.ERRORCODE() % 100;
          if (m.RECORDS() != 2) return 2;
          m.SET(Key::BY_PRODUCT);
          m.NEXT();
          if (m.ERRORCODE() != 0) return 3;
          m.ADD();  // refused, nothing written
          if (m.ERRORCODE() != E_READ_ONLY) return 4;
          m.PUT();
          if (m.ERRORCODE() != E_READ_ONLY) return 5;
          try {
            m.BUILD();
            return 6;
          } catch (const FatalError&) {
          }
          return 0;
        },
        c.drop_root);
    EXPECT_EQ(status, 0) << c.name;
    fs::permissions(dir.path(), fs::perms(0700));
    fs::permissions(path(), fs::perms(0644));
    EXPECT_EQ(slurp(path()), before) << c.name;
  }
}

TEST_F(OpenTest, SecondUserIsRefusedAndFirstGoesOn) {
  make(1);
  Mok first(path());
  first.OPEN();
  ASSERT_EQ(first.ERRORCODE(), 0);
  // Another program, and a second handle in this one.
  const int status = in_child([&] {
    Mok m(path());
    m.OPEN();
    return m.ERRORCODE();
  });
  EXPECT_EQ(status, E_ACCESS_DENIED);
  Mok second(path());
  second.OPEN();
  EXPECT_EQ(second.ERRORCODE(), E_ACCESS_DENIED);
  EXPECT_EQ(second.ERROR(), "ACCESS DENIED");
  EXPECT_FALSE(second.is_open());

  first.rec = rec({"PRODUCT=AFTER"});
  first.ADD();
  EXPECT_EQ(first.ERRORCODE(), 0);
  EXPECT_EQ(first.RECORDS(), 2u);
  first.close();
  second.OPEN();
  EXPECT_EQ(second.ERRORCODE(), 0);
  EXPECT_EQ(second.RECORDS(), 2u);
}

TEST_F(OpenTest, ChangesSurviveAKilledProcess) {
  make(1);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    Mok m(path());
    m.OPEN();
    m.rec = rec({"PRODUCT=ADDED"});
    m.ADD();
    m.GET(1);
    m.DELETE();
    const char ok = m.ERRORCODE() == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    // Killed here, with the file still open.
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  const auto got = read(ready[0], &ok, 1);
  close(ready[0]);
  kill(pid, SIGKILL);
  ASSERT_EQ(got, 1);
  EXPECT_EQ(ok, 'y');
  int status = 0;
  waitpid(pid, &status, 0);

  Mok m(path());
  m.OPEN();
  ASSERT_EQ(m.ERRORCODE(), 0);
  EXPECT_EQ(m.RECORDS(), 1u);
  m.SET(Key::BY_PRODUCT);
  m.NEXT();
  EXPECT_EQ(rtrim(field_text(m.rec, Field::PRODUCT)), "ADDED");
  EXPECT_EQ(m.verify(), std::vector<std::string>{});
}

// Damaged pages: OPEN reports a code or a read ends in FatalError; nothing crashes or loops.
TEST_F(OpenTest, DamagedPagesFailCleanly) {
  make(400);
  const std::string good = slurp(path());
  const std::size_t pages = good.size() / 4096;
  ASSERT_GT(pages, 8u);
  for (std::size_t page = 1; page < pages; page += 5) {
    std::string bad = good;
    for (std::size_t i = 0; i < 4096; ++i) bad[page * 4096 + i] = static_cast<char>(i * 31 + page);
    spit(path(), bad);
    Mok m(path());
    try {
      m.OPEN();
      if (!m.is_open()) {
        EXPECT_NE(m.ERRORCODE(), 0);
        continue;
      }
      for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        m.SET(static_cast<Key>(k));
        for (int guard = 0; guard < 1000 && !m.IS_EOF(); ++guard) m.NEXT();
      }
      for (std::uint32_t pos = 1; pos <= 400; ++pos) m.GET(pos);
    } catch (const FatalError& e) {
      EXPECT_NE(e.code, 0) << e.what();
    }
  }
}

TEST_F(OpenTest, NoExtraFileAtRest) {
  make(3);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"MOK.DAT"});
}

}  // namespace
}  // namespace pm::data
