// Writing a file the user named without ever destroying what is there.
//
// A regular file (or a link to one: the file it points to) is replaced atomically: the new
// content goes to a unique temporary in the same directory (created exclusively, never through
// a link), which takes the old file's mode and, where allowed, its owner; file and directory
// are synced before the rename makes it the file. Until commit() returns true the old file is
// untouched, and an abandoned or failed write leaves no temporary behind. A new file is made
// the same way, with the mode 0666 less the umask.
//
// A program ended by SIGTERM, SIGHUP, SIGINT or SIGQUIT removes its temporaries first (the
// signal then goes on to the handler that was there before, or ends the program as it would
// have). A temporary is locked while it is written; one left behind by a program killed
// outright is removed by the next write of the same file.
//
// Anything else that can be written (a FIFO, a terminal, a device, /dev/stdout and the like)
// is written in place, opened for appending: it is never replaced by a regular file. A
// directory, or a link to nothing, is refused.
//
// The files a caller must never write (the open record file) are refused too, with their
// journals beside them, by device and inode or by directory and name, through any path or link.
//
// Every error() text names the path and the cause.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pm::platform {

// Whether `path` (which need not exist) is `file` or one of its journals ("-journal", "-wal",
// "-shm" beside it): the same inode when both exist, else the same name in the same directory.
bool is_file_or_journal(const std::string& path, const std::string& file);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // abandons a write that was not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Starts writing `path`; `keep_off` lists files that must not be written, with their
  // "-journal", "-wal" and "-shm" companions. False (see error()) when it cannot be written.
  bool open(const std::string& path, const std::vector<std::string>& keep_off = {});
  // Starts writing an open descriptor in place (standard output); `name` is for messages.
  bool open_descriptor(int fd, const std::string& name);
  // Appends bytes; false (see error()) on a failed write.
  bool write(std::string_view bytes);
  // Ends the write: the file now holds what was written. False (see error()) when it failed;
  // a replaced file then is as it was.
  bool commit();

  // For a writer that opens files by name itself (a workbook library): the path to give it,
  // which is the temporary when the file is replaced. Written that way, commit() still syncs,
  // keeps the mode and renames.
  const std::string& path_to_write() const { return write_path_; }
  // The descriptor being written; -1 when not open.
  int fd() const { return fd_; }
  // True when the destination is written in place (not a regular file).
  bool in_place() const { return in_place_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& what, int err);
  void abandon();

  std::string path_;        // as the user named it
  std::string target_;      // the file that is replaced (a link's target)
  std::string write_path_;  // the temporary, or the path itself when in place
  int fd_ = -1;
  int live_slot_ = -1;  // where the signal handlers find the temporary
  bool in_place_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace pm::platform
