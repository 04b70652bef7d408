// Running out of memory on demand: while g_fail_from is below SIZE_MAX, every allocation of at
// least that many bytes fails. Kept in a file of its own so that no call is inlined against it.
#include <cstdint>
#include <cstdlib>
#include <new>

std::size_t g_fail_from = SIZE_MAX;

void* operator new(std::size_t n) {
  if (n >= g_fail_from) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
