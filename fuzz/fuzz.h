// Shared by the fuzz targets: each defines LLVMFuzzerTestOneInput and checks what must hold
// for every input; a broken promise aborts, so libFuzzer and the plain driver both report it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Aborts with a message when `ok` is false (assert() would vanish with NDEBUG).
#define FUZZ_CHECK(ok, what)                                                                   \
  do {                                                                                         \
    if (!(ok)) {                                                                               \
      std::fprintf(stderr, "%s:%d: broken promise: %s (%s)\n", __FILE__, __LINE__, what, #ok); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)
