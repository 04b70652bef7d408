// Who holds a record file: the id of the process that has it open and locked, when the system
// can tell.
#pragma once

#include <string>
#include <sys/types.h>

namespace pm::data {

// The id of a process holding a lock on the record file at `path`, 0 when none is found (no
// lock, no such file, or a system that does not say). The store keeps its file locked from
// open to close with the storage engine's fcntl record locks, which stand on the bytes from
// 2^30 on; the query (F_GETLK) takes no lock itself.
// REQUIRES: this process holds no lock on the file (closing the descriptor the query opens
// would drop it).
pid_t lock_holder(const std::string& path);

}  // namespace pm::data
