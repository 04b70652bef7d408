// Injected I/O failures: a failed write changes nothing and says so, the program goes on after
// it with a file that matches what it shows, and a failed read ends the program naming the
// operation without harming the file.
#include <gtest/gtest.h>
#include <pty.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/kobalt.h"
#include "base/fixed.h"
#include "browse/browse.h"
#include "common.h"
#include "data/shared.h"
#include "form/form.h"
#include "screen/stop.h"

namespace pm::test {
namespace {

using Op = FaultVfs::Op;

std::vector<Seed> three_records() {
  return {{rec({"PRODUCT=PEN", "VENDOR=ACME", "CLASS=A"}), "notes of the pen"},
          {rec({"PRODUCT=MUG", "VENDOR=BETA", "CLASS=B"}), "notes of the mug"},
          {rec({"PRODUCT=CAP", "VENDOR=GAMMA", "CLASS=C"}), std::string(5092, 'm')}};
}

struct FaultCase {
  const char* name;
  Op op;
  int rc;
  unsigned files = FaultVfs::kAnyFile;
};

const FaultCase kWriteFaults[] = {
    {"write", Op::Write, SQLITE_IOERR_WRITE},
    {"disk full", Op::Write, SQLITE_FULL},
    {"journal write", Op::Write, SQLITE_IOERR_WRITE, FaultVfs::kJournal},
    {"sync", Op::Sync, SQLITE_IOERR_FSYNC},
    {"truncate", Op::Truncate, SQLITE_IOERR_TRUNCATE},
    {"file size", Op::Size, SQLITE_IOERR_FSTAT},
    {"journal open", Op::Open, SQLITE_CANTOPEN, FaultVfs::kJournal},
    {"journal delete", Op::Delete, SQLITE_IOERR_DELETE},
    {"read", Op::Read, SQLITE_IOERR_READ},
};

// One change of each kind, made on an open file: returns what the file should hold if the
// change went through.
struct Change {
  const char* name;
  Contents (*make)(data::Mok&, const Contents& before, int round);
};

Contents do_add(data::Mok& mok, const Contents& before, int round) {
  mok.CLEAR();
  assign(mok.rec.PRODUCT, "NEW " + std::to_string(round));
  assign(mok.rec.VENDOR, "DELTA");
  std::fill(mok.COMMENTS.begin(), mok.COMMENTS.begin() + 300, static_cast<char>('a' + round % 26));
  const Stored s = stored(mok.rec, mok.COMMENTS);
  const std::uint32_t next = before.empty() ? 1 : before.rbegin()->first + 1;
  mok.ADD();
  Contents after = before;
  // Positions are never reused, but a failed add may have used one up: find it by content.
  after[mok.ERRORCODE() == 0 ? mok.POINTER() : next] = s;
  return after;
}

Contents do_put(data::Mok& mok, const Contents& before, int round) {
  const std::uint32_t pos = before.begin()->first;
  mok.GET(pos);
  EXPECT_EQ(mok.ERRORCODE(), 0);
  assign(mok.rec.VENDOR, "CHANGED " + std::to_string(round));
  mok.COMMENTS.fill(static_cast<char>('A' + round % 26));
  Contents after = before;
  after[pos] = stored(mok.rec, mok.COMMENTS);
  mok.PUT();
  return after;
}

Contents do_delete(data::Mok& mok, const Contents& before, int) {
  const std::uint32_t pos = before.rbegin()->first;
  mok.GET(pos);
  EXPECT_EQ(mok.ERRORCODE(), 0);
  Contents after = before;
  after.erase(pos);
  mok.DELETE();
  return after;
}

const Change kChanges[] = {{"ADD", do_add}, {"PUT", do_put}, {"DELETE", do_delete}};

// Contents equal but for the positions of added records, which a failed add may skip.
bool same_records(const Contents& a, const Contents& b) {
  if (a.size() != b.size()) return false;
  auto i = a.begin();
  auto j = b.begin();
  for (; i != a.end(); ++i, ++j) {
    if (!(i->second == j->second)) return false;
  }
  return true;
}

// Every change, with every fault at every call it can hit, once and then for good: the change
// either happens completely and reports success, or reports a failure and leaves every record
// as it was, in the running program and after a reopen. The sweep for one fault ends at the
// first N the change no longer reaches.
// The rows of the history: one more for every change made, none for one that failed.
std::size_t history_rows(data::Mok& mok) {
  std::size_t n = 0;
  EXPECT_TRUE(mok.history({}, [&](const data::Change&) { return ++n, true; })) << mok.detail();
  return n;
}

TEST(WriteFaults, EveryCallOfEveryChangeFailsCleanly) {
  long injected = 0, failures = 0, complete_anyway = 0;
  for (const Change& change : kChanges) {
    for (const FaultCase& fault : kWriteFaults) {
      for (bool persist : {false, true}) {
        SCOPED_TRACE(std::string(change.name) + ", " + fault.name + (persist ? ", for good" : ""));
        FaultHarness fh(three_records());
        fh.vfs.skip_syncs = true;  // still called, counted and failed; the disk is not waited for
        Contents model = contents(fh.mok);
        for (int n = 1; n < 200; ++n) {
          SCOPED_TRACE("fault at call " + std::to_string(n));
          if (model.size() < 2) {  // keep something to change and delete
            fh.mok.CLEAR();
            assign(fh.mok.rec.PRODUCT, "FILLER");
            fh.mok.ADD();
            ASSERT_EQ(fh.mok.ERRORCODE(), 0);
            model = contents(fh.mok);
          }
          const std::size_t logged = history_rows(fh.mok);
          fh.vfs.reset_counts();
          fh.vfs.fail(fault.op, fault.rc, n, persist, fault.files);
          const Contents after = change.make(fh.mok, model, n);
          const int code = fh.mok.ERRORCODE();
          const bool hit = fh.vfs.injected() > 0;
          fh.vfs.heal();
          injected += fh.vfs.injected();
          // The program goes on after the stop with what the file now holds.
          Contents now;
          try {
            now = contents(fh.mok);
          } catch (const data::FatalError& e) {
            ADD_FAILURE() << "cannot read on after the failure: " << e.what();
            return;
          }
          // The record and its row of the history, together or neither.
          EXPECT_EQ(history_rows(fh.mok), logged + (same_records(now, model) ? 0 : 1))
              << "the history does not go with the records";
          if (code == 0) {
            EXPECT_TRUE(same_records(now, after)) << "reported done, but not in the file";
          } else {
            ++failures;
            EXPECT_TRUE(hit) << "failed without a fault: " << fh.mok.ERROR();
            EXPECT_NE(code, data::E_NOT_AVAILABLE);
            // A failed sync of the finished journal is reported, yet the change is in the file
            // (a crash keeps it; a power cut could undo it). Nothing else may leave a trace.
            if (fault.op == Op::Sync && same_records(now, after)) {
              ++complete_anyway;
            } else {
              EXPECT_TRUE(same_records(now, model)) << "a failed change left a trace";
            }
          }
          EXPECT_EQ(fh.mok.RECORDS(), now.size());
          model = now;
          // ... and a later change works.
          model = do_add(fh.mok, model, -n);
          EXPECT_EQ(fh.mok.ERRORCODE(), 0) << "the next add fails: " << fh.mok.ERROR();
          if (fh.mok.ERRORCODE() != 0) model = contents(fh.mok);
          fh.mok.close();
          EXPECT_EQ(reopen_and_check(fh.path()), model) << "the file on disk differs";
          fh.mok.OPEN();
          ASSERT_EQ(fh.mok.ERRORCODE(), 0) << fh.mok.ERROR();
          if (!hit) break;  // the change needs fewer calls than n
        }
      }
    }
  }
  RecordProperty("faults_injected", static_cast<int>(injected));
  std::printf(
      "[ figures  ] write faults injected: %ld, changes failed: %ld (complete all the same: %ld)\n",
      injected, failures, complete_anyway);
}

// The form's failed write as the user meets it: the stop with its "Error: " text, Enter back
// to the browse, which still lists every record, and the file as it was.
TEST(WriteFaults, FormShowsTheStopAndGoesOn) {
  struct Case {
    const char* name;
    const char* keys;  // in the browse by product, bar on CAP (the first row)
    Op op;
    int rc;
    const char* stop;
    const char* back = "";  // keys from the stop back to the browse
  };
  const Case kCases[] = {
      {"add, disk full", "<ins>newprod<c-ret>", Op::Write, SQLITE_FULL,
       "Error: UNKNOWN DOS ERROR Adding to MOK"},
      {"change, write", "<ret>zz<c-ret>", Op::Write, SQLITE_IOERR_WRITE,
       "Error: UNKNOWN DOS ERROR Changing MOK"},
      {"change, journal cannot be made", "<ret>zz<c-ret>", Op::Open, SQLITE_CANTOPEN,
       "Error: ACCESS DENIED Changing MOK"},
      {"delete, sync", "<del><ret>", Op::Sync, SQLITE_IOERR_FSYNC,
       "Error: UNKNOWN DOS ERROR Deleting from MOK"},
      // The notes page, called from the form, goes back to the form: Ctrl-Esc leaves it.
      {"notes page change, write", "<ret><c-n>more notes<c-ret>", Op::Write, SQLITE_IOERR_WRITE,
       "Error: UNKNOWN DOS ERROR Changing MOK", "<c-esc>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      FaultHarness fh(three_records());
      const std::uint64_t before = file_hash(fh.path());
      fh.vfs.fail(c.op, c.rc, 1, false, c.op == Op::Open ? FaultVfs::kJournal : FaultVfs::kAnyFile);
      EXPECT_FALSE(fh.run(browse::SHO_PRODUCT, c.keys));
      EXPECT_TRUE(fh.shows(c.stop)) << fh.h.dump();
      EXPECT_EQ(fh.vfs.injected(), 1);
      fh.mok.close();
      EXPECT_EQ(file_hash(fh.path()), before) << "the failed write changed the file";
    }
    FaultHarness fh(three_records());
    const Contents before = contents(fh.mok);
    fh.vfs.fail(c.op, c.rc, 1, false, c.op == Op::Open ? FaultVfs::kJournal : FaultVfs::kAnyFile);
    // Enter goes on; the browse is back with its three records; Esc leaves it.
    EXPECT_FALSE(fh.run(browse::SHO_PRODUCT, std::string(c.keys) + "<ret>" + c.back));
    EXPECT_FALSE(fh.shows("Error: ")) << fh.h.dump();
    for (const char* product : {"CAP", "MUG", "PEN"}) EXPECT_TRUE(fh.shows(product)) << product;
    EXPECT_TRUE(fh.run(browse::SHO_PRODUCT, "<esc>"));
    fh.mok.close();
    EXPECT_EQ(reopen_and_check(fh.path()), before);
  }
}

// A disk that stops taking writes for good in the middle of an add: the stop, then Enter; what
// follows may still be read from memory or may end the program at the first read the disk
// must serve, but the file keeps every earlier record and nothing of the add.
TEST(WriteFaults, DiskThatStaysBrokenLosesNothingWritten) {
  for (Op op : {Op::Write, Op::Sync}) {
    SCOPED_TRACE(op == Op::Write ? "writes fail" : "syncs fail");
    FaultHarness fh(FaultHarness::CopyOf{model_file(150, 2000)});
    const Contents before = contents(fh.mok);
    fh.mok.close();
    fh.mok.OPEN();
    fh.vfs.fail(op, SQLITE_IOERR, 1, true);
    try {
      fh.run(browse::SHO_PRODUCT, "<ins>newprod<c-ret>");
      EXPECT_TRUE(fh.shows("Error: UNKNOWN DOS ERROR Adding to MOK")) << fh.h.dump();
      fh.run(browse::SHO_PRODUCT, "<ins>newprod<c-ret><ret><c-pgdn><c-pgup><esc>");
    } catch (const data::FatalError& e) {
      EXPECT_EQ(std::string(e.what()).find("UNKNOWN DOS ERROR"), e.operation.size() + 2)
          << e.what();
    }
    fh.vfs.heal();
    fh.mok.close();
    EXPECT_EQ(reopen_and_check(fh.path()), before);
  }
}

// Reads that fail: at start-up the open stop, later the program ends naming the operation;
// either way the file is left as it was. Every read of a short session fails in turn.
TEST(ReadFaults, EndTheProgramNamingTheOperation) {
  const std::string keys =
      "<ret>a<ret><pgdn><pgdn><down><ret><esc><esc>c<ret><c-pgdn><c-n><esc><esc>d<ret><pgdn><pgdn>"
      "<esc><esc><esc>";
  const std::string& model = model_file(150, 2000);
  const std::set<std::string> kReads = {"SET", "NEXT", "PREVIOUS", "SKIP", "GET"};
  std::map<std::string, int> fatal_by_op;
  int fatal = 0, open_stops = 0;
  for (bool persist : {false, true}) {
    for (int n = 1; n < 500; ++n) {
      SCOPED_TRACE("read " + std::to_string(n) + (persist ? " and later" : ""));
      FaultHarness fh(FaultHarness::CopyOf{model});
      fh.mok.close();  // KOBALT opens it
      const std::uint64_t before = file_hash(fh.path());
      fh.vfs.fail(Op::Read, SQLITE_IOERR_READ, n, persist);
      bool returned = false;
      try {
        returned = fh.run(app::KOBALT, keys);
        EXPECT_TRUE(returned) << fh.h.dump();
      } catch (const screen::ProgramEnd&) {
        // Only the stop after a failed open ends it this way here.
        EXPECT_TRUE(fh.shows("Cannot Open MOK - Error: UNKNOWN DOS ERROR")) << fh.h.dump();
        ++open_stops;
      } catch (const data::FatalError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind(e.operation + ": UNKNOWN DOS ERROR", 0), 0u) << what;
        EXPECT_TRUE(kReads.contains(e.operation)) << what;
        ++fatal;
        ++fatal_by_op[e.operation];
      }
      const bool hit = fh.vfs.injected() > 0;
      fh.vfs.heal();
      fh.mok.close();
      EXPECT_EQ(file_hash(fh.path()), before) << "a read changed the file";
      if (!hit) {
        EXPECT_TRUE(returned);
        break;
      }
    }
  }
  EXPECT_GT(fatal, 0);
  EXPECT_GT(open_stops, 0);
  std::printf("[ figures  ] read faults: %d open stops, %d fatal ends:", open_stops, fatal);
  for (const auto& [op, count] : fatal_by_op) std::printf(" %s %d", op.c_str(), count);
  std::printf("\n");
}

// What a failure says of its cause: a full disk is named as such, a kernel I/O error as a disk
// error, in the detail that the stop, the fatal end and the tools show.
TEST(FaultTexts, NameTheCause) {
  const std::string& model = model_file(150, 2000);
  const struct {
    const char* name;
    Op op;
    int rc;
    std::string says;
  } cases[] = {
      {"full disk on a write", Op::Write, SQLITE_FULL, "disk full: "},
      {"full disk on a sync", Op::Sync, SQLITE_FULL, "disk full: "},
      {"I/O error on a write", Op::Write, SQLITE_IOERR_WRITE, "disk error: "},
      {"I/O error on a sync", Op::Sync, SQLITE_IOERR_FSYNC, "disk error: "},
  };
  for (const auto& c : cases) {
    FaultHarness fh(FaultHarness::CopyOf{model});
    fh.vfs.fail(c.op, c.rc, 1, true);
    fh.mok.CLEAR();
    fh.mok.ADD();
    EXPECT_NE(fh.mok.ERRORCODE(), 0) << c.name;
    EXPECT_EQ(std::string(fh.mok.detail()).rfind(c.says, 0), 0u)
        << c.name << ": " << fh.mok.detail();
    fh.vfs.heal();
  }
  // A read the disk fails while the whole file is checked: a disk error, not damage.
  FaultHarness fh(FaultHarness::CopyOf{model});
  fh.vfs.fail(Op::Read, SQLITE_IOERR_READ, 1, true);
  const std::vector<std::string> problems = fh.mok.verify();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind("disk error: a read failed", 0), 0u) << problems[0];
  fh.vfs.heal();
  // And a read failing under an operation says so in the fatal end.
  fh.mok.close();
  data::Mok mok(fh.path(), fh.vfs.name());
  mok.OPEN();
  ASSERT_EQ(mok.ERRORCODE(), 0);
  fh.vfs.fail(Op::Read, SQLITE_IOERR_READ, 1, true);
  try {
    for (std::uint32_t pos = 1; pos <= 150; ++pos) mok.GET(pos);
    ADD_FAILURE() << "no read failed";
  } catch (const data::FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("UNKNOWN DOS ERROR (disk error: "), std::string::npos)
        << e.what();
  }
  fh.vfs.heal();
}

// The real program, on a pseudo-terminal, when its file goes bad under it: a read fails, the
// program ends naming the operation, and the terminal is given back as it was found.
TEST(ReadFaults, FatalEndRestoresTheTerminal) {
  // Enough records that the pages near the end of the file are not read at start-up.
  Harness h({}, false);
  std::filesystem::copy_file(model_file(400, 3000), h.dir.file("MOK.DAT"));
  const std::string dir = h.dir.path().string();
  const auto size = std::filesystem::file_size(h.dir.file("MOK.DAT"));

  int master = -1;
  const pid_t pid = fork_on_pty(dir, &master);
  if (pid == 0) {
    execl(PROMAVEN_BINARY, "promaven", static_cast<char*>(nullptr));
    _exit(101);
  }
  PtyReader pty(master);
  ASSERT_TRUE(pty.until("Press ENTER to continue"));
  pty.type("\r");
  ASSERT_TRUE(pty.until("Show Database By PRODUCT"));
  pty.type("a\r");
  ASSERT_TRUE(pty.until("DATABASE BY PRODUCT"));
  // Noise over the second half of the file, then a jump to the last page reads it.
  {
    std::fstream f(h.dir.file("MOK.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size / 2));
    const std::string noise(size / 2, '\x5a');
    f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  pty.type("\x1b[6;5~");  // Ctrl-PgDn
  const int status = pty.wait_exit(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  const std::string& out = pty.output();
  const std::size_t restored = out.rfind("\x1b[?1049l");
  ASSERT_NE(restored, std::string::npos) << "the alternate screen was not left";
  const std::size_t message = out.find("promaven: ", restored);
  ASSERT_NE(message, std::string::npos) << "no message after the terminal was restored";
  EXPECT_NE(out.find("INVALID DATA", message), std::string::npos) << out.substr(message);
  std::printf("[ figures  ] the program ended with: %s", out.substr(message).c_str());
}

}  // namespace
}  // namespace pm::test
