#pragma once
// A shared library that only some commands need (the PostgreSQL client, the PDF and PNG label
// sheets, the workbook export), loaded at its first call instead of at every start: linked
// the usual way, those libraries and the ones they pull in (about sixty in all) cost every
// run of the program some 7 ms of loading and symbol binding before main, which is most of
// the start-up of a command that needs none of them.
//
// A layer that uses such a library defines the functions it calls, each with the library's
// own declaration (the compiler holds the two to the same signature), as calls through the
// function found in the library:
//
//   constinit pm::base::OnDemandLibrary libpq{"libpq.so.5"};
//   PM_ON_DEMAND(libpq, int, PQflush, (PGconn * conn), (conn))
//
// and includes the library's headers without linking it. When the library cannot be loaded
// the program ends as the loader ends one that lacks a library it was linked with: the
// loader's reason on stderr, exit status 127.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace pm::base {

class OnDemandLibrary {
 public:
  explicit constexpr OnDemandLibrary(const char* soname) : soname_(soname) {}
  OnDemandLibrary(const OnDemandLibrary&) = delete;
  OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

  // The address of NAME in the library (or in one it depends on), loading it first.
  void* symbol(const char* name) {
    std::call_once(loaded_, [this] {
      handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
      if (handle_ == nullptr) fail();
    });
    dlerror();
    void* found = dlsym(handle_, name);
    if (found == nullptr) fail();
    return found;
  }

 private:
  [[noreturn]] void fail() const {
    const char* why = dlerror();
    std::fprintf(stderr, "promaven: error while loading shared libraries: %s\n",
                 why != nullptr ? why : soname_);
    std::_Exit(127);
  }

  const char* soname_;
  std::once_flag loaded_;
  void* handle_ = nullptr;
};

}  // namespace pm::base

// Defines the C function NAME of LIB (an OnDemandLibrary) with return type RET, parameters
// PARAMS and their names ARGS, calling the library's own on every call after the first.
#define PM_ON_DEMAND(lib, ret, name, params, args)                                   \
  extern "C" ret name params {                                                       \
    static const auto real = reinterpret_cast<decltype(&name)>((lib).symbol(#name)); \
    return real args;                                                                \
  }
