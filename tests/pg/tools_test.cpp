// The commands on a database, run as a user runs them: moving a directory from MOK.DAT to the
// server and back is exact, and a password never shows.
#include "tools/tools.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/mok.h"
#include "data/scratch.h"
#include "platform/cp437.h"
#include "server.h"
#include "tools/csv.h"

namespace pm::tools {
namespace {

using pm::testing::TestDatabase;

struct Ran {
  int status;
  std::string err;
};

// Runs a shell command line in `dir`, with "$P" the program and "$DB" the database.
Ran sh(const std::filesystem::path& dir, const std::string& db, const std::string& line) {
  const std::string err = (dir / "stderr.txt").string();
  ::setenv("P", PROMAVEN_BIN, 1);
  ::setenv("DB", db.c_str(), 1);
  ::setenv("LINE", line.c_str(), 1);
  const std::string cmd =
      "cd '" + dir.string() + "' && bash -o pipefail -c \"$LINE\" 2>'" + err + "'";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(err);
  std::stringstream ss;
  ss << in.rdbuf();
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ss.str()};
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ServerTools, AMoveToTheServerAndBackIsExact) {
  data::testing::ScratchDir here, back;
  TestDatabase db;
  const std::string demo = std::string(PROMAVEN_SOURCE) + "/demo/demo.csv";
  const char* steps[] = {
      "$P create && $P import ",  // + demo
      "$P --database \"$DB\" create",
      "$P export | $P --database \"$DB\" import -",
      "$P export here.csv && PROMAVEN_DATABASE=\"$DB\" $P export there.csv",
      "$P --database=\"$DB\" check",
  };
  for (const char* step : steps) {
    std::string line = step;
    if (line.ends_with("import ")) line += "\"" + demo + "\"";
    const Ran r = sh(here.path(), db.conninfo(), line);
    ASSERT_EQ(r.status, 0) << line << "\n" << r.err;
  }
  const std::string csv = slurp(here.path() / "here.csv");
  EXPECT_GT(csv.size(), 10000u);
  EXPECT_EQ(csv, slurp(here.path() / "there.csv"));

  // The other commands give the same answers from either store.
  for (const char* both : {
           "labels all -o labels.prn",
           "labels class A -o labels.prn",
           "find pens > find.txt",
           "find --view vendor --csv 555 > find.txt",
       }) {
    std::string out;
    for (const char* where : {"", "--database \"$DB\" "}) {
      const Ran run = sh(here.path(), db.conninfo(), std::string("$P ") + where + both);
      ASSERT_EQ(run.status, 0) << both << "\n" << run.err;
      const std::string file = std::string(both).find("labels") == 0 ? "labels.prn" : "find.txt";
      const std::string got = slurp(here.path() / file);
      if (*where == '\0') {
        EXPECT_FALSE(got.empty()) << both;
        out = got;
      } else {
        EXPECT_EQ(got, out) << both;
      }
      std::filesystem::remove(here.path() / file);
    }
  }

  // And back into a new MOK.DAT elsewhere.
  Ran r =
      sh(back.path(), db.conninfo(),
         "$P create && PROMAVEN_DATABASE=\"$DB\" $P export | $P import - && $P export back.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(csv, slurp(back.path() / "back.csv"));

  // A second create is refused and changes nothing.
  r = sh(here.path(), db.conninfo(), "$P --database \"$DB\" create");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already holds a record file"), std::string::npos) << r.err;
}

// A backup from the server while other programs change it: one snapshot, a record file that
// opens as MOK.DAT, passes check and keeps the history; taken when the others have finished,
// it exports as the server does. The history names the role and the application.
TEST(ServerTools, BackupWhileOthersWork) {
  data::testing::ScratchDir here, copy;
  TestDatabase db;
  const std::string demo = std::string(PROMAVEN_SOURCE) + "/demo/demo.csv";
  Ran r = sh(here.path(), db.conninfo(),
             "$P --database \"$DB\" create && $P --database \"$DB\" import \"" + demo +
                 "\" && (echo VENDOR,PRODUCT; for i in $(seq 30); do echo OTHER$i,CAPS; done) "
                 "> some.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  // Two other programs import again and again while the backups run.
  r = sh(here.path(), db.conninfo(),
         "for w in 1 2; do (for i in 1 2 3 4 5 6; do PGAPPNAME=office$w $P --database \"$DB\" "
         "import some.csv || exit 1; done) & eval pid$w=$!; done; "
         "for b in 1 2 3; do $P --database \"$DB\" backup copy$b.dat || exit 1; done; "
         "wait $pid1 && wait $pid2");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* file : {"copy1.dat", "copy2.dat", "copy3.dat"}) {
    std::filesystem::copy_file(here.path() / file, copy.path() / "MOK.DAT",
                               std::filesystem::copy_options::overwrite_existing);
    // Every record the copy holds has its add in the copy's history, and no more.
    r = sh(copy.path(), "",
           "$P check && test \"$(sqlite3 MOK.DAT 'SELECT (SELECT count(*) FROM mok) = "
           "(SELECT count(*) FROM mok_history WHERE op = 1)')\" = 1");
    EXPECT_EQ(r.status, 0) << file << "\n" << r.err;
  }
  r = sh(
      here.path(), db.conninfo(),
      "$P --database \"$DB\" backup last.dat && $P --database \"$DB\" export server.csv && "
      "mkdir -p last && cp last.dat last/MOK.DAT && cd last && $P check && $P export ../last.csv "
      "&& $P history > h.txt && grep -q '(office2)' h.txt && "
      "test \"$($P history | wc -l)\" = \"$($P --database \"$DB\" history | wc -l)\"");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(here.path() / "server.csv"), slurp(here.path() / "last.csv"));
}

// The connection lost while an import commits: the records may be there or not, and the
// import says so rather than "nothing imported". On a server of the test's own whose commits
// wait for a standby that never answers, the importing session is ended inside its COMMIT
// (the server then keeps the batch: it was committed before the wait).
TEST(ServerTools, AnImportCutOffInItsCommitSaysItsOutcomeIsUnknown) {
  data::testing::ScratchDir here;
  pm::testing::PrivateServer server(PROMAVEN_SOURCE, (here.path() / "server").string(),
                                    "synchronous_standby_names = 'nobody'");
  const std::string info = server.conninfo();
  const std::string demo = std::string(PROMAVEN_SOURCE) + "/demo/demo.csv";
  ASSERT_EQ(sh(here.path(), info, "$P --database \"$DB\" create").status, 0);
  pm::testing::run_sql(info, "ALTER DATABASE postgres SET synchronous_commit = on");
  std::atomic<bool> done{false};
  std::thread killer([&] {
    while (!done) {
      pm::testing::query_value(info,
                               "SELECT count(pg_terminate_backend(pid)) FROM "
                               "pg_stat_activity WHERE wait_event = 'SyncRep'");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const Ran r = sh(here.path(), info, "$P --database \"$DB\" import \"" + demo + "\"");
  done = true;
  killer.join();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("may or may not have been imported"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("nothing imported"), std::string::npos) << r.err;

  // A batch that fails before its COMMIT is still known to have stored nothing.
  pm::testing::run_sql(
      info, "SET synchronous_commit = off; ALTER DATABASE postgres SET synchronous_commit = off");
  pm::testing::run_sql(info,
                       "SET synchronous_commit = off; ALTER TABLE mok ADD CONSTRAINT no_rows CHECK "
                       "(pos < 0) NOT VALID");
  const Ran refused = sh(here.path(), info, "$P --database \"$DB\" import \"" + demo + "\"");
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("nothing imported"), std::string::npos) << refused.err;
}

TEST(ServerTools, APasswordNeverShows) {
  data::testing::ScratchDir dir;
  const std::string cases[] = {
      "postgresql://postgres:s3cr3t@/nodb?host=" + dir.path().string(),
      "postgresql:///nodb?host=" + dir.path().string() + "&password=s3cr3t",
      "host=" + dir.path().string() + " dbname=nodb password=s3cr3t",
      "host=" + dir.path().string() + " password = 's3cr3t x' dbname=nodb",
      // Strings libpq cannot read, whose messages quote them whole.
      "postgresql://u:s3cr3t@[::1",
      "postgresql://u:s3cr3t@localhost:99x/nodb",
      "postgresql://u:s3cr3t@localhost/nodb?nosuch=1",
      "postgresql://u:s3cr3t@localhost/nodb?sslmode=sometimes",
  };
  for (const std::string& info : cases) {
    SCOPED_TRACE(info);
    // Not in any message of a command that fails to connect, the one of its wait for a server
    // with no socket included.
    const Ran r = sh(dir.path(), info, "PROMAVEN_SERVER_WAIT=1 $P --database \"$DB\" check");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("INVALID DRIVE"), std::string::npos) << r.err;

    // Not in the command line the process shows, while the option keeps it.
    std::vector<std::string> words = {"promaven", "--database=" + info, "--read-database", info,
                                      "check"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    bool exit_now = false;
    const auto o = parse_options(static_cast<int>(argv.size()), argv.data(), &exit_now);
    ASSERT_TRUE(o);
    EXPECT_EQ(*o->database, info);
    EXPECT_EQ(words[1].find("s3cr3t"), std::string::npos) << words[1];
    EXPECT_EQ(words[1].size(), info.size() + std::strlen("--database="));
    EXPECT_EQ(*o->read_database, info);
    EXPECT_EQ(words[3].find("s3cr3t"), std::string::npos) << words[3];
    EXPECT_EQ(location(*o).name().find("s3cr3t"), std::string::npos);
  }
}

// A connection string without a user name (pg_auto_failover's URI) makes libpq try the login
// name; a server without that role gets a hint on where the name goes. A named role that does
// not exist gets none.
TEST(ServerTools, AMissingLoginRoleSaysWhereTheUserNameGoes) {
  data::testing::ScratchDir dir;
  std::string anyone = pm::testing::server_conninfo();
  const std::size_t at = anyone.find(" user=postgres");
  ASSERT_NE(at, std::string::npos) << anyone;
  anyone.erase(at, std::strlen(" user=postgres"));
  const std::string hint = "set PGUSER";

  const Ran named =
      sh(dir.path(), anyone + " user=nobody_here", "env -u PGUSER $P --database \"$DB\" check");
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.err.find("nobody_here"), std::string::npos) << named.err;
  EXPECT_EQ(named.err.find(hint), std::string::npos) << named.err;

  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const std::string login = me->pw_name;
  // Run as a login the server knows (postgres), the no-user string simply connects.
  if (pm::testing::query_value(pm::testing::server_conninfo(),
                               "SELECT count(*) FROM pg_roles WHERE rolname = '" + login + "'") !=
      "0")
    return;
  const Ran unnamed = sh(dir.path(), anyone, "env -u PGUSER $P --database \"$DB\" check");
  EXPECT_EQ(unnamed.status, 1);
  // The server names the role; a pooler only says "no such user".
  if (unnamed.err.find("no such user") == std::string::npos) {
    EXPECT_NE(unnamed.err.find("\"" + login + "\""), std::string::npos) << unnamed.err;
  }
  EXPECT_NE(unnamed.err.find(hint), std::string::npos) << unnamed.err;
  EXPECT_NE(unnamed.err.find("user=NAME"), std::string::npos) << unnamed.err;
  // PGUSER set: libpq used it, and the message needs no hint.
  const Ran env = sh(dir.path(), anyone, "PGUSER=nobody_here $P --database \"$DB\" check");
  EXPECT_EQ(env.err.find(hint), std::string::npos) << env.err;
}

// The program's text goes to the server as UTF-8 whatever PGCLIENTENCODING says: an import and
// a find under LATIN1 and EUC_JP see the same CAFÉ, and check finds nothing wrong.
TEST(ServerTools, TheClientEncodingOfTheEnvironmentIsNotUsed) {
  for (const char* enc : {"LATIN1", "EUC_JP"}) {
    SCOPED_TRACE(enc);
    data::testing::ScratchDir here;
    TestDatabase db;
    {
      std::ofstream csv(here.path() / "cafe.csv");
      csv << "PRODUCT,CITY,NOTE\r\nCAF\xC3\x89 MUG,M\xC3\x9CNCHEN,Caf\xC3\xA9 au lait\r\n";
    }
    ::setenv("PGCLIENTENCODING", enc, 1);
    const Ran r = sh(here.path(), db.conninfo(),
                     "$P --database \"$DB\" create && $P --database \"$DB\" import cafe.csv && "
                     "$P --database \"$DB\" find CAF\xC3\x89 > found.txt && "
                     "$P --database \"$DB\" check && $P --database \"$DB\" export out.csv");
    ::unsetenv("PGCLIENTENCODING");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(slurp(here.path() / "found.txt").find("CAF\xC3\x89 MUG"), std::string::npos);
    EXPECT_NE(slurp(here.path() / "out.csv").find("M\xC3\x9CNCHEN"), std::string::npos);
  }
}

// The view mok_fields gives every field as export writes it, code page 437 decoded: the demo
// directory, and records holding each of the 128 high bytes, the box characters and accented
// letters in every kind of field and in the notes. A DBA's WHERE on the text finds the record.
TEST(ServerTools, TheFieldsViewReadsAsExportWrites) {
  data::testing::ScratchDir here;
  TestDatabase db;
  {
    std::ofstream csv(here.path() / "high.csv", std::ios::binary);
    csv << "PRODUCT,VENDOR,CITY,ZIP,VOICE,NOTE,COMMENTS\r\n";
    for (int half = 0; half < 2; ++half) {
      std::string note;
      for (int b = 0x80 + half * 64; b < 0xC0 + half * 64; ++b)
        note.push_back(static_cast<char>(b));
      csv << "CAF\xC3\x89 MUG " << half << ",\xE2\x95\x94\xE2\x95\x90 BOX \xC2\xBD,M\xC3\x9CNCHEN,"
          << (half ? "12345-6789" : "12345") << "," << (half ? "(555) 123-4567" : "") << ","
          << csv::quote(cp437::to_utf8(note))
          << ",\"Se\xC3\xB1or \xCE\xA9\r\n\r\nline 3 \xC3\x9F  \"\r\n";
    }
  }
  const Ran r = sh(here.path(), db.conninfo(),
                   "$P --database \"$DB\" create && $P --database \"$DB\" import \"" +
                       std::string(PROMAVEN_SOURCE) +
                       "/demo/demo.csv\" && $P --database \"$DB\" import high.csv && "
                       "$P --database \"$DB\" export --raw-values out.csv");
  ASSERT_EQ(r.status, 0) << r.err;

  PGconn* c = PQconnectdb(db.conninfo().c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  PQsetClientEncoding(c, "UTF8");
  PGresult* res = PQexec(c, "SELECT * FROM mok_fields ORDER BY pos");
  ASSERT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQresultErrorMessage(res);
  std::ostringstream view;
  std::vector<std::string> header;
  for (int j = 1; j < PQnfields(res); ++j) {
    std::string name = PQfname(res, j);
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    header.push_back(name == "NOTES" ? "COMMENTS" : name);
  }
  csv::write_row(view, header);
  for (int i = 0; i < PQntuples(res); ++i) {
    std::vector<std::string> row;
    for (int j = 1; j < PQnfields(res); ++j) row.emplace_back(PQgetvalue(res, i, j));
    csv::write_row(view, row);
  }
  PQclear(res);
  const std::string exported = slurp(here.path() / "out.csv");
  EXPECT_NE(exported.find("M\xC3\x9CNCHEN"), std::string::npos);
  EXPECT_EQ(view.str(), exported);

  for (const char* where : {"city = 'M\xC3\x9CNCHEN' AND zip = '12345-6789'",
                            "vendor = '\xE2\x95\x94\xE2\x95\x90 BOX \xC2\xBD' AND voice <> ''"}) {
    res = PQexec(c, (std::string("SELECT product FROM mok_fields WHERE ") + where).c_str());
    ASSERT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQresultErrorMessage(res);
    ASSERT_EQ(PQntuples(res), 1) << where;
    EXPECT_EQ(std::string(PQgetvalue(res, 0, 0)), "CAF\xC3\x89 MUG 1");
    PQclear(res);
  }
  // Every table, column and view column of ours says what it holds.
  res = PQexec(c,
               "SELECT c.relname || coalesce('.' || a.attname, '') FROM pg_class c LEFT JOIN "
               "pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
               "WHERE c.relname IN ('mok', 'mok_meta', 'mok_layout', 'mok_history', "
               "'mok_fields') AND (obj_description(c.oid, 'pg_class') IS NULL OR "
               "col_description(c.oid, a.attnum) IS NULL) UNION ALL SELECT 'mok_text' WHERE "
               "obj_description('mok_text(bytea)'::regprocedure, 'pg_proc') IS NULL");
  ASSERT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQresultErrorMessage(res);
  EXPECT_EQ(PQntuples(res), 0) << PQgetvalue(res, 0, 0);
  PQclear(res);
  PQfinish(c);
}

}  // namespace
}  // namespace pm::tools
