// Helpers shared by the reliability tests: what a record file holds, fingerprints of files, and
// a Harness whose record file goes through the fault-injecting VFS.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "data/mok.h"
#include "data/record.h"
#include "support/fault_vfs.h"
#include "support/harness.h"

namespace pm::test {

// One stored record: the 342 bytes of RECORD and the memo, as read back.
struct Stored {
  std::string rec;
  std::string memo;
  bool operator==(const Stored&) const = default;
};
using Contents = std::map<std::uint32_t, Stored>;  // by record position

// Every record of an open file by position (moves its order position and buffer).
Contents contents(data::Mok& mok);

// What a closed record file holds, read through a connection of its own that must open it with
// code 0 (no rebuild) and find it sound (Mok::verify). Problems are reported as test failures
// and give an empty map.
Contents reopen_and_check(const std::string& path);

// A record file of `count` records with notes pages of `memo_chars` characters, made on first
// use in a directory that lasts as long as the test binary; the same file for the same
// arguments.
const std::string& model_file(int count, int memo_chars);

// A fingerprint of a file's bytes (64-bit FNV-1a); 0 for a file that cannot be read.
std::uint64_t file_hash(const std::string& path);

// The buffer's record as Stored.
Stored stored(const data::RECORD& r, const data::Memo& m);

// What main puts around a record file and the devices: the shared variables, the screen layer,
// a printer that keeps what it gets, and the context of every procedure.
struct Program {
  Program(data::Mok& mok, platform::Keyboard& keyboard, platform::Display& display,
          platform::Speaker& speaker)
      : scr(keyboard, display, speaker), ctx{mok, shared, scr, printer} {}
  data::Shared shared;
  platform::CapturePrinter printer;
  screen::Screen scr;
  Context ctx;
};

// Forks a child on a fresh 80x25 pseudo-terminal, TERM xterm-256color, in directory `dir`.
// Returns the child's pid in the parent, with the master side in `*master`, and 0 in the child.
pid_t fork_on_pty(const std::string& dir, int* master);

// The master side of a pseudo-terminal with a program on it: what the program sent, keys typed
// at it. Answers the terminal probe as a terminal without the keyboard protocols would.
class PtyReader {
 public:
  explicit PtyReader(int master) : master_(master) {}
  ~PtyReader();
  PtyReader(const PtyReader&) = delete;
  PtyReader& operator=(const PtyReader&) = delete;

  // Reads until `text` shows in the text of the output (see text_of), for up to 5 seconds;
  // false, with a test failure, when it does not.
  bool until(const std::string& text);
  void type(const std::string& bytes);
  // Reads on until `pid` has ended (up to 5 seconds; then it is killed, with a test failure)
  // and all it sent is in; returns its wait status.
  int wait_exit(pid_t pid);
  const std::string& output() const { return out_; }

 private:
  void read_some(int timeout_ms);
  int master_;
  bool answered_ = false;
  std::string out_;
};

// The text of terminal output without its control sequences (CSI, charset designations and
// two-byte escapes; an OSC is kept, so that a test can see one).
std::string text_of(const std::string& terminal_output);

// A Harness whose procedures use a Mok opened through a FaultVfs. The Harness makes and seeds
// the file; its own connection is closed so that ours can take the file.
class FaultHarness {
 public:
  explicit FaultHarness(const std::vector<data::RECORD>& records = {});
  explicit FaultHarness(const std::vector<Seed>& seeds);
  // With a copy of the record file `model` (made once, copied for every test: seeding through
  // ADD costs a sync per record).
  struct CopyOf {
    std::string model;
  };
  explicit FaultHarness(CopyOf file);

  // As Harness::run, with this harness's context.
  bool run(const std::function<void(Context&)>& proc, std::string_view keys);
  // Whether any row of the display holds `needle`.
  bool shows(std::string_view needle) const;
  std::string path() const { return h.dir.file("MOK.DAT"); }

  FaultVfs vfs;  // outlives the connection below
  Harness h;
  data::Mok mok;
  Context ctx;

 private:
  void open();
};

}  // namespace pm::test
