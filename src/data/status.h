// The record file's outcomes: the error codes with their texts, the status a store reports and
// the fatal end of an operation. The storage engines sit below the record file and report in
// these terms only; their own result codes never leave them.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace pm::data {

// One error code and its text, as ERROR() shows it.
struct ErrorInfo {
  int code;
  std::string_view text;
};

// The error table, in code order. Codes 1..18 are the operating system's failures.
inline constexpr std::array<ErrorInfo, 27> ERRORS = {{
    {1, "INVALID FUNCTION NUMBER"},
    {2, "FILE NOT FOUND"},
    {3, "PATH NOT FOUND"},
    {4, "TOO MANY OPEN FILES"},
    {5, "ACCESS DENIED"},
    {6, "INVALID HANDLE"},
    {7, "MEMORY CORRUPTED"},
    {8, "INSUFFICIENT MEMORY"},
    {9, "INVALID MEMORY BLOCK ADDRESS"},
    {10, "INVALID ENVIRONMENT"},
    {11, "INVALID FORMAT"},
    {12, "INVALID ACCESS CODE"},
    {13, "INVALID DATA"},
    {14, "UNKNOWN DOS ERROR"},
    {15, "INVALID DRIVE"},
    {16, "CAN'T DELETE CURRENT DIRECTORY"},
    {17, "NOT SAME DEVICE"},
    {18, "NO MORE FILES"},
    {33, "RECORD NOT AVAILABLE"},
    {35, "RECORD NOT FOUND"},
    {38, "INVALID KEY FILE"},
    {40, "CREATES DUPLICATE KEY"},
    {42, "INVALID KEY DECLARATION"},
    {46, "KEY FILE MUST BE REBUILT"},
    {47, "INVALID RECORD DECLARATION"},
    {60, "INVALID MEMO FILE"},
    {67, "FILE OPENED READ-ONLY"},
}};

// The codes the program handles by name.
inline constexpr int E_NOT_FOUND = 2;             // "FILE NOT FOUND"
inline constexpr int E_PATH_NOT_FOUND = 3;        // "PATH NOT FOUND"
inline constexpr int E_TOO_MANY_FILES = 4;        // "TOO MANY OPEN FILES"
inline constexpr int E_ACCESS_DENIED = 5;         // "ACCESS DENIED"
inline constexpr int E_INVALID_HANDLE = 6;        // "INVALID HANDLE"
inline constexpr int E_NO_MEMORY = 8;             // "INSUFFICIENT MEMORY"
inline constexpr int E_INVALID_FORMAT = 11;       // "INVALID FORMAT"
inline constexpr int E_INVALID_DATA = 13;         // "INVALID DATA"
inline constexpr int E_UNKNOWN_OS = 14;           // "UNKNOWN DOS ERROR"
inline constexpr int E_INVALID_DRIVE = 15;        // "INVALID DRIVE": for a server, no answer
inline constexpr int E_NOT_AVAILABLE = 33;        // "RECORD NOT AVAILABLE"
inline constexpr int E_RECORD_NOT_FOUND = 35;     // "RECORD NOT FOUND"
inline constexpr int E_INVALID_KEY_FILE = 38;     // "INVALID KEY FILE"
inline constexpr int E_DUPLICATE_KEY = 40;        // "CREATES DUPLICATE KEY"
inline constexpr int E_INVALID_KEY_DECL = 42;     // "INVALID KEY DECLARATION"
inline constexpr int E_REBUILD = 46;              // "KEY FILE MUST BE REBUILT"
inline constexpr int E_INVALID_RECORD_DECL = 47;  // "INVALID RECORD DECLARATION"
inline constexpr int E_INVALID_MEMO = 60;         // "INVALID MEMO FILE"
inline constexpr int E_READ_ONLY = 67;            // "FILE OPENED READ-ONLY"

// The text of an error code: blank for 0, "UNKNOWN ERROR" for a code the table lacks.
constexpr std::string_view error_text(int code) {
  if (code == 0) return "";
  for (const ErrorInfo& e : ERRORS) {
    if (e.code == code) return e.text;
  }
  return "UNKNOWN ERROR";
}

static_assert(error_text(E_NOT_AVAILABLE) == "RECORD NOT AVAILABLE");
static_assert(error_text(E_REBUILD) == "KEY FILE MUST BE REBUILT");
static_assert(error_text(E_READ_ONLY) == "FILE OPENED READ-ONLY");
static_assert(error_text(99).starts_with("UNKNOWN"));

// The detail of a change refused with 33 by a store shared with other programs, as the stop
// says it under the error.
inline constexpr std::string_view kChangedByOther =
    "changed by another program since you opened it";
inline constexpr std::string_view kDeletedByOther = "deleted by another program";
// The detail of a change a shared store could not make because another program held what it
// needed (an import's counter, an index being built) for longer than the store waits: it was
// certainly not made.
inline constexpr std::string_view kHeldByOther =
    "another program kept the records busy for too long; the change was not made";

// What a store reports for one operation: 0 or an error code, and the engine's own words for
// a failure (may be empty). The store never names the operation; the record file does.
struct Status {
  int code = 0;
  std::string detail;
  // The failure left the change's outcome unknown: it may have been made all the same (a
  // connection lost while its commit was under way).
  bool outcome_unknown = false;

  Status() = default;
  Status(int c) : code(c) {}  // NOLINT: a bare code is a status without detail
  Status(int c, std::string d) : code(c), detail(std::move(d)) {}
  bool ok() const { return code == 0; }
};

// A failure no caller handles: the program ends, naming the operation and the error text.
// what() is "OPERATION: ERROR TEXT", followed by the underlying cause in parentheses when known.
struct FatalError : std::runtime_error {
  FatalError(std::string op, int code);
  FatalError(std::string op, int code, std::string detail);
  FatalError(std::string op, const Status& s) : FatalError(std::move(op), s.code, s.detail) {}
  std::string operation;
  int code;
  std::string detail;  // e.g. the storage engine's message; may be empty
};

// A read that failed because the server went away and did not come back while the program
// waited, or because the user gave up waiting: the program goes back to where the user was
// before, rather than ending. Whoever does not handle it treats it as the failure it is.
struct ServerLost : FatalError {
  using FatalError::FatalError;
};

}  // namespace pm::data
