// A wrapper SQLite VFS that makes chosen file operations fail, for tests of how the record file
// and the program above it live with I/O failures: a write, sync or read that fails, a full
// disk, a disk that stays broken. Passed to data::Mok by name:
//
//   FaultVfs vfs;                                         // registered as "fault"
//   data::Mok mok(path, vfs.name());
//   vfs.fail(FaultVfs::Op::Write, SQLITE_FULL);           // the next write finds the disk full
//   mok.ADD();                                            // ERRORCODE() != 0, nothing written
//
// Every call is passed on to the default VFS unless a fault is armed for it. Not thread-safe;
// the program has one thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pm::test {

class FaultVfs {
 public:
  // The operations a fault can be armed for.
  enum class Op : std::uint8_t { Read, Write, Sync, Truncate, Size, Lock, Open, Delete, kCount };
  // Which files an operation concerns (bits).
  static constexpr unsigned kMainDb = 1, kJournal = 2, kOtherFile = 4, kAnyFile = 7;

  // Registers a VFS called `name` on top of the default VFS (not as the default, unless
  // `make_default`). REQUIRES: no other VFS of that name is registered.
  explicit FaultVfs(std::string name = "fault", bool make_default = false);
  // Unregisters it. REQUIRES: no open connection uses it.
  ~FaultVfs();
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  const std::string& name() const { return name_; }

  // Arms a fault: the `nth` next call of `op` on one of `files` (1: the very next one) fails
  // with the SQLite result code `rc` (SQLITE_IOERR_WRITE, SQLITE_FULL, SQLITE_IOERR_FSYNC, ...),
  // and so does every later one when `persist` (a disk that stays broken). A read failing with
  // SQLITE_IOERR_SHORT_READ fills the buffer with zeros, as SQLite expects. The system error
  // SQLite is told of matches the code: ENOSPC for SQLITE_FULL, EACCES for SQLITE_CANTOPEN,
  // SQLITE_PERM and SQLITE_READONLY, EIO otherwise. Re-arming an operation replaces its fault.
  void fail(Op op, int rc, long nth = 1, bool persist = false, unsigned files = kAnyFile);
  // Disarms every fault.
  void heal();
  // Whether the fault armed for `op` is still waiting for its call.
  bool armed(Op op) const;

  // Calls seen per operation (on any file) and faults injected, since construction or
  // reset_counts().
  long calls(Op op) const { return calls_[static_cast<int>(op)]; }
  long injected() const { return injected_; }
  void reset_counts();

  // Called before every operation with the operation and the file's kind bit; the crash tests
  // use it to end the process at an exact point of a commit. Empty: nothing.
  std::function<void(Op, unsigned file)> before;

  // When true, syncs succeed at once without reaching the disk: for fuzzing speed only, never
  // in a test of durability.
  bool skip_syncs = false;

  // Power cuts. While `track_unsynced` is on, every write and truncate since its file's last
  // sync is remembered together with what it replaced. power_cut() then puts the files on disk
  // where a power cut at this moment could leave them: each change not yet synced is undone,
  // or, unless `lose_all`, kept or undone at random (the disk may have written any of them, in
  // any order). REQUIRES: the process ends right afterwards, without closing its connections.
  bool track_unsynced = false;
  void power_cut(std::uint64_t seed, bool lose_all);

  struct Impl;  // the VFS and file method tables

 private:
  struct Fault {
    bool on = false;
    int rc = 0;
    long countdown = 0;  // calls to let pass first
    bool persist = false;
    unsigned files = kAnyFile;
  };
  // Counts the call and says which result code to fail it with (0: pass it on).
  int check(Op op, unsigned file);

  // What an unsynced write or truncate replaced: the file's size and the bytes from `offset`.
  struct Undo {
    std::int64_t offset;
    std::int64_t size;
    std::string bytes;
  };
  std::map<std::string, std::vector<Undo>> unsynced_;  // by file path

  std::string name_;
  std::unique_ptr<Impl> impl_;
  std::array<Fault, static_cast<int>(Op::kCount)> faults_{};
  std::array<long, static_cast<int>(Op::kCount)> calls_{};
  long injected_ = 0;
  int last_errno_ = 0;  // what the injected failure claims the system said
};

}  // namespace pm::test
