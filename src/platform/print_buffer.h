// A printer in front of another that gathers the job's bytes and hands them on in large
// pieces: a label run makes a few writes per label, and each write to a file, device or
// spooler pipe is a system call (with its SIGPIPE guard). What reaches the printer behind is
// byte for byte what was written here.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/platform.h"

namespace pm::platform {

// The bytes are handed on when `capacity` of them are waiting and at close(). A write that
// hands them on and fails is reported as the failed write (error() then says why); it ends the
// job: later writes hand nothing on and fail, and close() reports the job as failed.
std::unique_ptr<Printer> buffered(std::unique_ptr<Printer> printer,
                                  std::size_t capacity = 64 * 1024);

}  // namespace pm::platform
