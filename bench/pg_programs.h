// Many programs at once on one database (promaven_pg_bench --programs N,...).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pm::bench {

// For each count: that many programs at once, each a process with a connection of its own,
// three in four a browse paging through the records (every key press timed) and the others
// tools (finds and ordered reads) meanwhile; then the same number of programs all adding
// records at once. Prints one table row per count. `info` names the database whose records
// the browses read (`n` of them); the adds go into a database of their own, dropped afterwards.
void run_programs(const std::string& info, const std::string& database, std::size_t n,
                  const std::vector<int>& counts, double seconds);

}  // namespace pm::bench
