// promaven find TEXT [--view product|class|vendor|line] [--csv]: the records that mention a
// text, in a view's order, for scripts.
#pragma once

#include <string>
#include <vector>

namespace pm::tools {

// args[0] is "find". Exit status: 0 when some record mentions the text, 1 when none does (or
// the file cannot be read), 2 for a usage error.
int find_records(const std::vector<std::string>& args);

}  // namespace pm::tools
