#include "support/fault_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string_view>

namespace pm::test {

// The file object SQLite allocates for us: our header, then the default VFS's own file. SQLite
// aligns it to 8 bytes only, and so must we the file that follows.
struct FaultFile {
  sqlite3_file base;
  FaultVfs* owner;
  unsigned kind;
  const char* path;  // SQLite keeps the name valid until the file is closed; null for temp files
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
static_assert(alignof(FaultFile) <= 8 && sizeof(FaultFile) % 8 == 0);

struct FaultVfs::Impl {
  sqlite3_vfs vfs{};
  sqlite3_vfs* real = nullptr;
  sqlite3_io_methods methods{};

  static FaultVfs* owner(sqlite3_vfs* v) { return static_cast<FaultVfs*>(v->pAppData); }
  static sqlite3_vfs* real_of(sqlite3_vfs* v) { return owner(v)->impl_->real; }
  static FaultFile* file(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f); }
  static int check(sqlite3_file* f, Op op) {
    FaultFile* ff = file(f);
    return ff->owner->check(op, ff->kind);
  }

  // ---- file methods: count, maybe fail, else pass on ----
  static int Close(sqlite3_file* f) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
  }
  static int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
    if (const int rc = check(f, Op::Read)) {
      // A short read promises that the rest of the buffer is zero.
      if (rc == SQLITE_IOERR_SHORT_READ) std::memset(buf, 0, static_cast<std::size_t>(n));
      return rc;
    }
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xRead(r, buf, n, off);
  }
  // Before a write or truncate of [from, to) while unsynced changes are tracked: what is there.
  static void remember(sqlite3_file* f, sqlite3_int64 from, sqlite3_int64 to) {
    FaultFile* ff = file(f);
    if (!ff->owner->track_unsynced || !ff->path) return;
    sqlite3_file* r = ff->real();
    sqlite3_int64 size = 0;
    r->pMethods->xFileSize(r, &size);
    FaultVfs::Undo u{from, size, {}};
    if (from < size) {
      u.bytes.resize(static_cast<std::size_t>(std::min(to, size) - from));
      r->pMethods->xRead(r, u.bytes.data(), static_cast<int>(u.bytes.size()), from);
    }
    ff->owner->unsynced_[ff->path].push_back(std::move(u));
  }
  static int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
    if (const int rc = check(f, Op::Write)) return rc;
    remember(f, off, off + n);
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xWrite(r, buf, n, off);
  }
  static int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    if (const int rc = check(f, Op::Truncate)) return rc;
    remember(f, size, INT64_MAX);
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xTruncate(r, size);
  }
  static int Sync(sqlite3_file* f, int flags) {
    if (const int rc = check(f, Op::Sync)) return rc;
    if (file(f)->path) file(f)->owner->unsynced_.erase(file(f)->path);
    if (file(f)->owner->skip_syncs) return SQLITE_OK;
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xSync(r, flags);
  }
  static int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    if (const int rc = check(f, Op::Size)) return rc;
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xFileSize(r, size);
  }
  static int Lock(sqlite3_file* f, int level) {
    if (const int rc = check(f, Op::Lock)) return rc;
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xLock(r, level);
  }
  static int Unlock(sqlite3_file* f, int level) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xUnlock(r, level);
  }
  static int CheckReservedLock(sqlite3_file* f, int* out) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xCheckReservedLock(r, out);
  }
  static int FileControl(sqlite3_file* f, int op, void* arg) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xFileControl(r, op, arg);
  }
  static int SectorSize(sqlite3_file* f) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xSectorSize(r);
  }
  static int DeviceCharacteristics(sqlite3_file* f) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xDeviceCharacteristics(r);
  }
  static int ShmMap(sqlite3_file* f, int pg, int sz, int extend, void volatile** pp) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xShmMap(r, pg, sz, extend, pp);
  }
  static int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xShmLock(r, offset, n, flags);
  }
  static void ShmBarrier(sqlite3_file* f) {
    sqlite3_file* r = file(f)->real();
    r->pMethods->xShmBarrier(r);
  }
  static int ShmUnmap(sqlite3_file* f, int del) {
    sqlite3_file* r = file(f)->real();
    return r->pMethods->xShmUnmap(r, del);
  }
  // No memory-mapped pages: every read goes through Read, where faults are injected.
  static int Fetch(sqlite3_file*, sqlite3_int64, int, void** pp) {
    *pp = nullptr;
    return SQLITE_OK;
  }
  static int Unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

  // ---- VFS methods ----
  static int Open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* f, int flags,
                  int* out_flags) {
    FaultFile* ff = file(f);
    ff->base.pMethods = nullptr;
    ff->owner = owner(v);
    ff->path = name;
    ff->kind = (flags & SQLITE_OPEN_MAIN_DB)        ? kMainDb
               : (flags & SQLITE_OPEN_MAIN_JOURNAL) ? kJournal
                                                    : kOtherFile;
    ff->real()->pMethods = nullptr;
    if (const int rc = ff->owner->check(Op::Open, ff->kind)) return rc;
    const int rc = real_of(v)->xOpen(real_of(v), name, ff->real(), flags, out_flags);
    if (rc != SQLITE_OK) {
      // The default VFS may leave a method table to close with; we cannot be closed then.
      if (ff->real()->pMethods) ff->real()->pMethods->xClose(ff->real());
      ff->real()->pMethods = nullptr;
      return rc;
    }
    ff->base.pMethods = &ff->owner->impl_->methods;
    return SQLITE_OK;
  }
  static int Delete(sqlite3_vfs* v, const char* name, int sync_dir) {
    const std::string_view n = name ? name : "";
    const unsigned kind = n.ends_with("-journal") ? kJournal : kOtherFile;
    if (const int rc = owner(v)->check(Op::Delete, kind)) return rc;
    return real_of(v)->xDelete(real_of(v), name, sync_dir);
  }
  static int Access(sqlite3_vfs* v, const char* name, int flags, int* out) {
    return real_of(v)->xAccess(real_of(v), name, flags, out);
  }
  static int FullPathname(sqlite3_vfs* v, const char* name, int n, char* out) {
    return real_of(v)->xFullPathname(real_of(v), name, n, out);
  }
  static void* DlOpen(sqlite3_vfs* v, const char* name) {
    return real_of(v)->xDlOpen(real_of(v), name);
  }
  static void DlError(sqlite3_vfs* v, int n, char* out) {
    real_of(v)->xDlError(real_of(v), n, out);
  }
  static void (*DlSym(sqlite3_vfs* v, void* h, const char* sym))(void) {
    return real_of(v)->xDlSym(real_of(v), h, sym);
  }
  static void DlClose(sqlite3_vfs* v, void* h) { real_of(v)->xDlClose(real_of(v), h); }
  static int Randomness(sqlite3_vfs* v, int n, char* out) {
    return real_of(v)->xRandomness(real_of(v), n, out);
  }
  static int Sleep(sqlite3_vfs* v, int us) { return real_of(v)->xSleep(real_of(v), us); }
  static int CurrentTime(sqlite3_vfs* v, double* t) {
    return real_of(v)->xCurrentTime(real_of(v), t);
  }
  static int GetLastError(sqlite3_vfs* v, int n, char* out) {
    // The failure SQLite asks about may be one we made up: claim the matching system error.
    if (const int e = owner(v)->last_errno_) {
      if (n > 0 && out) {
        std::strncpy(out, std::strerror(e), static_cast<std::size_t>(n) - 1);
        out[n - 1] = '\0';
      }
      return e;
    }
    return real_of(v)->xGetLastError(real_of(v), n, out);
  }
  static int CurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* t) {
    return real_of(v)->xCurrentTimeInt64(real_of(v), t);
  }
};

FaultVfs::FaultVfs(std::string name, bool make_default)
    : name_(std::move(name)), impl_(std::make_unique<Impl>()) {
  sqlite3_initialize();
  Impl& m = *impl_;
  m.real = sqlite3_vfs_find(nullptr);
  if (!m.real) throw std::runtime_error("no default SQLite VFS");
  if (sqlite3_vfs_find(name_.c_str())) throw std::runtime_error("VFS " + name_ + " exists");

  m.vfs.iVersion = 2;
  m.vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + m.real->szOsFile;
  m.vfs.mxPathname = m.real->mxPathname;
  m.vfs.zName = name_.c_str();
  m.vfs.pAppData = this;
  m.vfs.xOpen = Impl::Open;
  m.vfs.xDelete = Impl::Delete;
  m.vfs.xAccess = Impl::Access;
  m.vfs.xFullPathname = Impl::FullPathname;
  m.vfs.xDlOpen = Impl::DlOpen;
  m.vfs.xDlError = Impl::DlError;
  m.vfs.xDlSym = Impl::DlSym;
  m.vfs.xDlClose = Impl::DlClose;
  m.vfs.xRandomness = Impl::Randomness;
  m.vfs.xSleep = Impl::Sleep;
  m.vfs.xCurrentTime = Impl::CurrentTime;
  m.vfs.xGetLastError = Impl::GetLastError;
  m.vfs.xCurrentTimeInt64 = Impl::CurrentTimeInt64;

  m.methods.iVersion = 3;
  m.methods.xClose = Impl::Close;
  m.methods.xRead = Impl::Read;
  m.methods.xWrite = Impl::Write;
  m.methods.xTruncate = Impl::Truncate;
  m.methods.xSync = Impl::Sync;
  m.methods.xFileSize = Impl::FileSize;
  m.methods.xLock = Impl::Lock;
  m.methods.xUnlock = Impl::Unlock;
  m.methods.xCheckReservedLock = Impl::CheckReservedLock;
  m.methods.xFileControl = Impl::FileControl;
  m.methods.xSectorSize = Impl::SectorSize;
  m.methods.xDeviceCharacteristics = Impl::DeviceCharacteristics;
  m.methods.xShmMap = Impl::ShmMap;
  m.methods.xShmLock = Impl::ShmLock;
  m.methods.xShmBarrier = Impl::ShmBarrier;
  m.methods.xShmUnmap = Impl::ShmUnmap;
  m.methods.xFetch = Impl::Fetch;
  m.methods.xUnfetch = Impl::Unfetch;

  if (sqlite3_vfs_register(&m.vfs, make_default ? 1 : 0) != SQLITE_OK)
    throw std::runtime_error("cannot register VFS " + name_);
}

FaultVfs::~FaultVfs() {
  sqlite3_vfs_unregister(&impl_->vfs);
}

void FaultVfs::fail(Op op, int rc, long nth, bool persist, unsigned files) {
  Fault& f = faults_[static_cast<int>(op)];
  f.on = true;
  f.rc = rc;
  f.countdown = nth > 1 ? nth - 1 : 0;
  f.persist = persist;
  f.files = files;
}

void FaultVfs::power_cut(std::uint64_t seed, bool lose_all) {
  std::mt19937_64 rng(seed);
  for (auto& [path, undos] : unsynced_) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // Latest first, so that undoing every change gives back the synced file exactly.
    for (auto it = undos.rbegin(); it != undos.rend(); ++it) {
      if (!lose_all && rng() % 2) continue;  // this one reached the disk
      [[maybe_unused]] ssize_t n = ::pwrite(fd, it->bytes.data(), it->bytes.size(), it->offset);
      [[maybe_unused]] int rc = ::ftruncate(fd, it->size);
    }
    ::close(fd);
  }
  unsynced_.clear();
}

void FaultVfs::heal() {
  for (Fault& f : faults_) f = Fault{};
  last_errno_ = 0;
}

bool FaultVfs::armed(Op op) const {
  return faults_[static_cast<int>(op)].on;
}

void FaultVfs::reset_counts() {
  calls_.fill(0);
  injected_ = 0;
}

int FaultVfs::check(Op op, unsigned file) {
  ++calls_[static_cast<int>(op)];
  if (before) before(op, file);
  Fault& f = faults_[static_cast<int>(op)];
  last_errno_ = 0;
  if (!f.on || !(f.files & file)) return 0;
  if (f.countdown > 0) {
    --f.countdown;
    return 0;
  }
  const int rc = f.rc;
  if (!f.persist) f.on = false;
  ++injected_;
  switch (rc & 0xff) {
    case SQLITE_FULL:
      last_errno_ = ENOSPC;
      break;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
      last_errno_ = EACCES;
      break;
    default:
      last_errno_ = EIO;
  }
  return rc;
}

}  // namespace pm::test
