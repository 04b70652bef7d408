// Who holds a record file: the id of the process that has it open and locked, when the system
// can tell; and who owns it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace pm::data {

// The id of a process holding a lock on the record file at `path`, 0 when none is found (no
// lock, no such file, or a system that does not say). The store keeps its file locked from
// open to close with the storage engine's fcntl record locks, which stand on the bytes from
// 2^30 on; the query (F_GETLK) takes no lock itself.
// REQUIRES: this process holds no lock on the file (closing the descriptor the query opens
// would drop it).
pid_t lock_holder(const std::string& path);

// The owner of the file at `path`: the user's name (the number when the system has no name for
// it), and whether that is the user running this program. nullopt when there is no such file.
struct Owner {
  std::string name;
  bool is_me = false;
};
std::optional<Owner> file_owner(const std::string& path);

}  // namespace pm::data
