#include "data/status.h"

namespace pm::data {

namespace {
std::string fatal_text(const std::string& op, int code, const std::string& detail) {
  std::string s = op + ": " + std::string(error_text(code));
  if (!detail.empty()) s += " (" + detail + ")";
  return s;
}
}  // namespace

FatalError::FatalError(std::string op, int code_) : FatalError(std::move(op), code_, {}) {}

FatalError::FatalError(std::string op, int code_, std::string detail_)
    : std::runtime_error(fatal_text(op, code_, detail_)),
      operation(std::move(op)),
      code(code_),
      detail(std::move(detail_)) {}

}  // namespace pm::data
