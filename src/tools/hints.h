// What the program and its tools say about a record file they cannot open.
#pragma once

#include <string>

namespace pm::tools {

// What to do about the record file at `path` that an open could not use (error `code` of the
// open): for a missing file, how to make one and fill it; for a file in use, which process
// holds it, when the system can tell; for a file that may only be read, who owns it and how to
// get one to change. Lines ended by '\n'; empty when there is nothing more to say than the
// error.
// REQUIRES: this process holds no lock on the file (see data::lock_holder).
std::string open_advice(int code, const std::string& path);

// What the program says on its way out after the stop of a failed open: the advice, or when
// there is none the error itself ("cannot open PATH: TEXT"). Lines ended by '\n'.
std::string open_hint(int code, const std::string& path);

}  // namespace pm::tools
