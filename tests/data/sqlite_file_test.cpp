// What holds for the SQLite file alone: foreign and damaged files, file and directory modes,
// the exclusive lock, and one file at rest.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "data/mok.h"
#include "sqlite_backend.h"

namespace pm::data::testing {
namespace {

namespace fs = std::filesystem;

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

class SqliteFileTest : public ::testing::Test {
 protected:
  std::string path() const { return b.path(); }
  void make(int n) { fill(b, n); }
  void sql(const char* statements) { run_sql(path(), statements); }
  // A new file of five records, the table's own checks of their shape dropped, then `damage`.
  void make_damaged(const char* damage) {
    fs::remove(path());
    make(5);
    sql("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = replace(replace(sql, "
        "'CHECK(length(memo) <= 5092)', ''), 'CHECK(length(rec) = 342)', '') WHERE name = "
        "'mok'; PRAGMA writable_schema=OFF;");
    sql(damage);
  }

  SqliteBackend b;
  const ScratchDir& dir = b.dir;
};

TEST_F(SqliteFileTest, MissingDirectoryIsAPathNotFound) {
  Mok nodir(dir.file("no/such/MOK.DAT"));
  nodir.OPEN();
  EXPECT_EQ(nodir.ERRORCODE(), 3);
  EXPECT_FALSE(fs::exists(dir.file("no")));
}

TEST_F(SqliteFileTest, CreateRefusesAnExistingPath) {
  spit(path(), "keep me");
  std::string msg;
  EXPECT_FALSE(Mok::create(path(), &msg));
  EXPECT_NE(msg.find("exists"), std::string::npos) << msg;
  EXPECT_EQ(slurp(path()), "keep me");
}

TEST_F(SqliteFileTest, ForeignFilesAreRefusedAndLeftUntouched) {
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
      {"another database", [&] { sql("CREATE TABLE t(a); INSERT INTO t VALUES(1);"); }, 11},
      {"newer layout",
       [&] {
         make(1);
         sql("PRAGMA user_version=4");
       },
       11},
      {"memo column changed",
       [&] {
         make(1);
         sql("ALTER TABLE mok RENAME COLUMN memo TO notes");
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

// The file's mode and its directory's, for a user who is not root (the read-only file as root
// is part of the contract suite).
TEST_F(SqliteFileTest, ReadOnlyFileAndReadOnlyDirectory) {
  make(2);
  struct Case {
    const char* name;
    fs::perms file, dir;
    bool drop_root;
  } cases[] = {
      {"read-only file", fs::perms(0444), fs::perms(0755), true},
      // A file the user may write, in a directory where its journal cannot be made.
      {"read-only directory", fs::perms(0666), fs::perms(0555), true},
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

TEST_F(SqliteFileTest, SecondUserIsRefusedAndFirstGoesOn) {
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

// Damaged pages: OPEN reports a code or a read ends in FatalError; nothing crashes or loops.
TEST_F(SqliteFileTest, DamagedPagesFailCleanly) {
  make(400);
  const std::string sound = slurp(path());
  ASSERT_GT(sound.size() / 4096, 8u);
  sql("DROP INDEX mok_by_class");
  // And BUILD, making the index while it reads the records, on the file without it.
  const std::string unindexed = slurp(path());
  for (std::size_t page = 1; page < sound.size() / 4096; page += 5) {
    for (const std::string* good : {&sound, &unindexed}) {
      std::string bad = *good;
      for (std::size_t i = 0; i < 4096; ++i)
        bad[page * 4096 + i] = static_cast<char>(i * 31 + page);
      spit(path(), bad);
      Mok m(path());
      try {
        m.OPEN();
        if (!m.is_open()) {
          EXPECT_NE(m.ERRORCODE(), 0);
          continue;
        }
        if (good == &unindexed) m.BUILD();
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
}

// The schema objects and where they start in the file: an object BUILD makes again moves.
std::map<std::string, std::int64_t> roots(const std::string& path) {
  std::map<std::string, std::int64_t> out;
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, rootpage FROM sqlite_schema", -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    out[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] = sqlite3_column_int64(s, 1);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// BUILD makes again what is missing or wrong and leaves the rest as it is.
TEST_F(SqliteFileTest, BuildRepairsOnlyTheDamage) {
  make(300);
  const auto before = roots(path());
  sql("DROP INDEX mok_by_class; UPDATE mok SET k_vendor = x'00' WHERE pos % 7 = 0;");
  {
    Mok m(path());
    m.OPEN();
    EXPECT_EQ(m.ERRORCODE(), E_REBUILD);
    m.BUILD();
    EXPECT_EQ(m.verify(), std::vector<std::string>{});
    // Held alone throughout, and still.
    EXPECT_EQ(in_child([&] {
                Mok other(path());
                other.OPEN();
                return other.ERRORCODE();
              }),
              E_ACCESS_DENIED);
    m.rec = rec({"PRODUCT=AFTER"});
    m.ADD();
    EXPECT_EQ(m.ERRORCODE(), 0);
  }
  const auto after = roots(path());
  for (const char* kept : {"mok", "mok_by_product", "mok_by_line_key", "mok_by_zip",
                           "mok_find_data", "mok_find_idx"}) {
    EXPECT_EQ(after.at(kept), before.at(kept)) << kept;
  }
  EXPECT_TRUE(after.count("mok_by_class"));
  EXPECT_TRUE(after.count("mok_by_vendor"));
}

// Every way a key column can differ from what its record gives is found and written again: the
// comparison reads the value and the position that follows it byte for byte. So it is when the
// indexes are missing too, one or all of them, which BUILD makes while it reads the records.
TEST_F(SqliteFileTest, BuildRewritesEveryWrongKeyColumn) {
  const struct {
    const char* what;
    const char* damage;
  } cases[] = {
      {"other bytes", "UPDATE mok SET k_vendor = x'00' WHERE pos % 5 = 0"},
      {"the next record's column",
       "UPDATE mok SET k_zip = (SELECT o.k_zip FROM mok AS o WHERE o.pos = mok.pos + 1) "
       "WHERE pos % 5 = 1"},
      {"one byte more",
       "UPDATE mok SET k_product = CAST(k_product || x'00' AS BLOB) WHERE pos % 5 = 0"},
      {"one byte short",
       "UPDATE mok SET k_line = substr(k_line, 1, length(k_line) - 1) "
       "WHERE pos % 5 = 0"},
      {"without its position",
       "UPDATE mok SET k_class = substr(k_class, 1, length(k_class) - 4) "
       "WHERE pos % 5 = 0"},
      {"two keys of one record", "UPDATE mok SET k_class = x'', k_zip = x'' WHERE pos = 7"},
      {"every record", "UPDATE mok SET k_line = x'00'"},
      {"most records", "UPDATE mok SET k_vendor = x'00' WHERE pos % 5 <> 0"},
  };
  const char* dropped[] = {
      "",
      "DROP INDEX mok_by_class",
      "DROP INDEX mok_by_product; DROP INDEX mok_by_class; DROP INDEX mok_by_line_key; "
      "DROP INDEX mok_by_vendor; DROP INDEX mok_by_zip",
      // Making an index moves pages of others there.
      "PRAGMA auto_vacuum=FULL; VACUUM; DROP INDEX mok_by_class",
  };
  for (const auto& c : cases) {
    for (const char* drop : dropped) {
      SCOPED_TRACE(std::string(c.what) + " / " + drop);
      b.remove();
      make(40);
      sql(c.damage);
      sql(drop);
      Mok m(path());
      m.OPEN();
      EXPECT_FALSE(m.verify().empty());
      m.BUILD();
      EXPECT_EQ(m.ERRORCODE(), 0) << m.ERROR();
      EXPECT_EQ(m.verify(), std::vector<std::string>{});
    }
  }
}

// BUILD reads the file it holds, not one that has come to lie at its path since it was opened:
// it repairs the file or fails, and never leaves damage behind as built.
TEST_F(SqliteFileTest, BuildReadsTheFileItHolds) {
  make(40);
  const std::string clean = slurp(path()), held = path() + ".held";
  sql("DROP INDEX mok_by_class; UPDATE mok SET k_vendor = x'00', k_class = x'' WHERE pos % 5 = 0");
  {
    Mok m(path());
    m.OPEN();
    ASSERT_EQ(m.ERRORCODE(), E_REBUILD);
    fs::rename(path(), held);
    spit(path(), clean);
    try {
      m.BUILD();
    } catch (const FatalError&) {
    }
  }
  EXPECT_EQ(slurp(path()), clean);
  fs::rename(held, path());
  Mok m(path());
  m.OPEN();
  if (m.ERRORCODE() == E_REBUILD) m.BUILD();
  EXPECT_EQ(m.ERRORCODE(), 0) << m.ERROR();
  EXPECT_EQ(m.verify(), std::vector<std::string>{});
}

// One column of one record as stored, and where an index starts in the file.
std::string stored_value(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  std::string out;
  if (sqlite3_step(s) == SQLITE_ROW) {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s, 0));
    out.assign(p, static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// Changes the last byte of the entry `value` in the index starting at page `root` (small files:
// the whole index is that page), behind the engine's back: the pages stay well formed.
void change_entry(const std::string& path, std::int64_t root, const std::string& value) {
  std::string bytes = slurp(path);
  const std::size_t page = static_cast<std::size_t>(root - 1) * 4096;
  const std::size_t at = bytes.substr(page, 4096).find(value);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.substr(page, 4096).find(value, at + 1), std::string::npos);
  ++bytes[page + at + value.size() - 1];
  spit(path, bytes);
}

// The check compares each key's index with the records: an entry under another value, entries
// out of order and an entry missing are each found, and only the damage done (the pages stay
// well formed, so the engine's own page check finds nothing).
TEST_F(SqliteFileTest, CheckComparesEachKeyWithItsRecords) {
  const std::string declared = "CREATE INDEX mok_by_class ON mok(k_class)";
  auto redeclare = [&](const std::string& as) {
    sql(("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = '" + as +
         "' WHERE name = 'mok_by_class';")
            .c_str());
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string reported;
    bool built_again = false;  // BUILD sees it (an index must list every record) and repairs it
  } cases[] = {
      {"an entry under another value",
       [&] {
         // Record 5 is of class B between records 2 and 8: one more in its position keeps the
         // order.
         change_entry(path(), roots(path()).at("mok_by_class"),
                      stored_value(path(), "SELECT k_class FROM mok WHERE pos = 5"));
       },
       "key BY_CLASS lists records under values other than those they are entered under"},
      {"entries out of order",
       [&] {
         redeclare("CREATE INDEX mok_by_class ON mok(k_class DESC)");
         sql("REINDEX mok_by_class;");
         redeclare(declared);
       },
       "key BY_CLASS is out of order"},
      {"an entry missing",
       [&] {
         redeclare(declared + " WHERE pos <> 5");
         sql("REINDEX mok_by_class;");
         redeclare(declared);
       },
       "key BY_CLASS lists 29 of 30 records", true},
  };
  for (const Case& c : cases) {
    fs::remove(path());
    make(30);
    c.damage();
    Mok m(path());
    m.OPEN();
    ASSERT_EQ(m.ERRORCODE(), 0) << c.name;
    const std::vector<std::string> problems = m.verify();
    ASSERT_EQ(problems.size(), 1u) << c.name << ": " << ::testing::PrintToString(problems);
    EXPECT_EQ(problems[0].rfind(c.reported, 0), 0u) << c.name << ": " << problems[0];
    if (c.built_again) {
      m.BUILD();
      EXPECT_EQ(m.verify(), std::vector<std::string>{}) << c.name;
    }
  }
}

// Records out of their shape (the table's own checks dropped first), at a position no
// operation reads, and a find index missing an entry: each is found.
TEST_F(SqliteFileTest, CheckFindsEachDamageOfTheRecords) {
  const struct {
    const char* damage;
    const char* reported;
  } cases[] = {
      {"UPDATE mok SET memo = zeroblob(6000) WHERE pos = 3", "1 memo is malformed"},
      {"UPDATE mok SET rec = x'00' WHERE pos = 3", "1 record is not 342 bytes"},
      {"UPDATE mok SET pos = 0 WHERE pos = 1",
       "1 record stands at a position below 1, where no record can be read"},
      {"DELETE FROM mok_find_docsize WHERE id = 2", "the find index holds 4 entries for 5 records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    make_damaged(c.damage);
    Mok m(path());
    m.OPEN();
    const auto problems = m.verify();
    EXPECT_NE(std::find(problems.begin(), problems.end(), c.reported), problems.end())
        << ::testing::PrintToString(problems);
  }
}

// A file cut short is found wherever the cut falls: the engine reads the bytes missing as
// zeros, which its own check does not see inside an entry.
TEST_F(SqliteFileTest, CheckFindsAFileCutShort) {
  make(40);
  const std::string whole = slurp(path());
  for (const std::size_t lost : {std::size_t{1}, std::size_t{100}}) {
    SCOPED_TRACE(lost);
    spit(path(), whole.substr(0, whole.size() - lost));
    Mok m(path());
    m.OPEN();
    ASSERT_TRUE(m.is_open());
    const auto problems = m.verify();
    const std::string reported = "the file is cut short: it holds " +
                                 std::to_string(whole.size() - lost) + " bytes of the " +
                                 std::to_string(whole.size()) + " its pages take";
    EXPECT_NE(std::find(problems.begin(), problems.end(), reported), problems.end())
        << ::testing::PrintToString(problems);
  }
}

// Every record that mentions a text at once: a record out of its shape is passed over, as a
// find passes it over; a memo too long stops the read as it stops GET.
TEST_F(SqliteFileTest, EachMentionPassesOverABadRecordAndStopsAtABadMemo) {
  const struct {
    const char* damage;
    std::size_t given;
    int fatal;  // 0: none
  } cases[] = {
      {"UPDATE mok SET rec = x'00' WHERE pos = 3", 4, 0},
      {"UPDATE mok SET memo = zeroblob(6000) WHERE pos = 3", 2, E_INVALID_MEMO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    make_damaged(c.damage);
    Mok m(path());
    m.OPEN();
    std::size_t given = 0;
    int fatal = 0;
    try {
      m.each_mention(Key::BY_PRODUCT, "p", [&](std::uint32_t, std::string_view) {
        ++given;
        return true;
      });
    } catch (const FatalError& e) {
      fatal = e.code;
      EXPECT_EQ(e.operation, "FIND");
    }
    EXPECT_EQ(given, c.given);
    EXPECT_EQ(fatal, c.fatal);
  }
}

// Files of the layout before the find index, or with an index made by another folding, open
// with 46; finds scan the file until BUILD has made the index.
TEST_F(SqliteFileTest, FileWithoutItsFindIndexIsRebuilt) {
  struct Case {
    const char* name;
    const char* change;
  } cases[] = {
      {"older layout", "DROP TABLE mok_find; DROP TABLE find_meta; PRAGMA user_version=1;"},
      {"index missing", "DROP TABLE mok_find;"},
      {"another folding", "UPDATE find_meta SET fold = x'00';"},
      {"no folding recorded", "DROP TABLE find_meta;"},
  };
  for (const Case& c : cases) {
    fs::remove(path());
    make(40);
    sql(c.change);
    Mok m(path());
    m.OPEN();
    EXPECT_EQ(m.ERRORCODE(), E_REBUILD) << c.name;
    EXPECT_FALSE(m.verify().empty()) << c.name;
    m.CLEAR(-1);
    EXPECT_EQ(m.FIND(Key::BY_PRODUCT, 0, "p39"), 40u) << c.name;
    // The records take changes meanwhile; the index is made with them.
    m.rec = rec({"PRODUCT=EARLIER"});
    m.ADD();
    EXPECT_EQ(m.ERRORCODE(), 0) << c.name << ": " << m.ERROR();
    m.BUILD();
    EXPECT_EQ(m.verify(), std::vector<std::string>{}) << c.name;
    m.close();
    m.OPEN();
    EXPECT_EQ(m.ERRORCODE(), 0) << c.name;
    m.CLEAR(-1);
    EXPECT_EQ(m.FIND(Key::BY_PRODUCT, 0, "p39"), 40u) << c.name;
    m.CLEAR(-1);
    EXPECT_EQ(m.FIND(Key::BY_PRODUCT, 0, "earlier"), 41u) << c.name;
    m.rec = rec({"PRODUCT=LATER"});
    m.ADD();
    m.CLEAR(-1);
    EXPECT_EQ(m.FIND(Key::BY_PRODUCT, 0, "later"), 42u) << c.name;
    // Made in one pass, the index merges what later changes write as it always does.
    m.close();
    EXPECT_EQ(run_sql_value(path(),
                            "SELECT group_concat(k || '=' || v, ' ') FROM "
                            "(SELECT k, v FROM mok_find_config WHERE k <> 'version' "
                            "ORDER BY k)"),
              "automerge=4 crisismerge=16")
        << c.name;
  }
}

// A file of layout 2 (before the history) opens with 46 and takes no change, so that no change
// goes unrecorded; BUILD makes the history and the file layout 3, its records as they were.
// A layout newer than this program's is refused with 11, as the program of layout 2 refuses a
// file of layout 3 (it reads layouts 1 and 2 only).
TEST_F(SqliteFileTest, FileBeforeTheHistoryIsUpgradedByBuild) {
  make(5);
  sql("DROP TABLE mok_history; PRAGMA user_version=2;");
  {
    Mok m(path());
    m.OPEN();
    EXPECT_EQ(m.ERRORCODE(), E_REBUILD);
    EXPECT_NE(std::find(m.verify().begin(), m.verify().end(), "the history of changes is missing"),
              m.verify().end());
    m.GET(1);
    ASSERT_EQ(m.ERRORCODE(), 0);
    m.PUT();
    EXPECT_EQ(m.ERRORCODE(), E_REBUILD);
    m.BUILD();
    EXPECT_EQ(m.ERRORCODE(), 0);
    EXPECT_EQ(m.verify(), std::vector<std::string>{});
    m.GET(1);
    m.PUT();
    EXPECT_EQ(m.ERRORCODE(), 0);
  }
  EXPECT_EQ(run_sql_value(path(), "PRAGMA user_version"), "3");
  EXPECT_EQ(run_sql_value(path(), "SELECT count(*) || ' ' || min(op) FROM mok_history"), "1 2");
  Mok again(path());
  again.OPEN();
  EXPECT_EQ(again.ERRORCODE(), 0);
  EXPECT_EQ(again.RECORDS(), 5u);
  again.close();
  // A history index missing is made again; a history declared otherwise is not ours.
  sql("DROP INDEX mok_history_by_vendor;");
  again.OPEN();
  EXPECT_EQ(again.ERRORCODE(), E_REBUILD);
  again.BUILD();
  EXPECT_EQ(again.verify(), std::vector<std::string>{});
  again.close();
  sql("DROP TABLE mok_history; CREATE TABLE mok_history(id INTEGER PRIMARY KEY);");
  again.OPEN();
  EXPECT_EQ(again.ERRORCODE(), E_INVALID_FORMAT);
}

// A file this program may only read is checked as fully as any: the find index's own check,
// written as a change the engine refuses on such a file, runs on a private copy of the index
// (removed afterwards). Read-only for root (no write permission bits) and for an ordinary user
// (another's file in another's directory), a sound file is sound and a damaged find index is
// found, in the same words as on a file that may be written.
TEST_F(SqliteFileTest, CheckOfAFileThatMayOnlyBeRead) {
  // The check's lines, one per line, as an ordinary user sees them.
  auto checked_as_user = [&] {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const int status = in_child(
        [&] {
          ::close(out[0]);
          Mok m(path());
          m.OPEN();
          std::string said = std::to_string(m.ERRORCODE()) + "\n";
          for (const std::string& p : m.verify()) said += p + "\n";
          return ::write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0
                                                                                                : 1;
        },
        true);
    ::close(out[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
      said.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    EXPECT_EQ(status, 0);
    return said;
  };
  // The copies go to a temporary directory of this test's own.
  const std::string tmp = dir.file("tmp");
  fs::create_directory(tmp);
  fs::permissions(tmp, fs::perms::all);
  const char* was = std::getenv("TMPDIR");
  const std::string saved = was ? was : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  struct Back {
    const char* was;
    std::string saved;
    ~Back() { was ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR"); }
  } back{was, saved};
  const struct {
    const char* name;
    const char* damage;
    std::vector<std::string> problems;
  } cases[] = {
      {"sound", "", {}},
      {"find index damaged",
       "UPDATE mok_find_data SET block = zeroblob(length(block)) WHERE id > 10",
       {"find index: database disk image is malformed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path());
    make(40);
    if (*c.damage) sql(c.damage);
    {
      Mok m(path());
      m.OPEN();
      ASSERT_EQ(m.ERRORCODE(), 0);
      EXPECT_EQ(m.verify(), c.problems);
    }
    b.set_read_only(true);
    {
      Mok m(path());
      m.OPEN();
      ASSERT_EQ(m.ERRORCODE(), E_READ_ONLY);
      EXPECT_EQ(m.verify(), c.problems);
    }
    {
      // The copy is read from a path with the characters a URI gives a meaning to.
      const fs::path odd = dir.path() / "a b?c#d%e" / "MOK.DAT";
      fs::create_directories(odd.parent_path());
      fs::copy_file(path(), odd, fs::copy_options::overwrite_existing);
      Mok m(odd.string());
      m.OPEN();
      ASSERT_EQ(m.ERRORCODE(), E_READ_ONLY);
      EXPECT_EQ(m.verify(), c.problems);
    }
    b.set_read_only(false);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string want = std::to_string(E_READ_ONLY) + "\n";
    for (const std::string& p : c.problems) want += p + "\n";
    EXPECT_EQ(checked_as_user(), want);
    EXPECT_TRUE(fs::is_empty(tmp));
  }
}

TEST_F(SqliteFileTest, NoExtraFileAtRest) {
  make(3);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"MOK.DAT"});
}

}  // namespace
}  // namespace pm::data::testing
