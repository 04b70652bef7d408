// Small helpers for the data layer's tests, which link nothing above the data layer.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/fixed.h"
#include "data/record.h"

namespace pm::data::testing {

// A fresh directory, removed afterwards (with its permissions put back first).
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "promaven-data-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A record from "FIELD=value" assignments; other fields blank.
inline RECORD rec(std::initializer_list<std::string_view> assignments) {
  RECORD r;
  clear(r);
  for (std::string_view a : assignments) {
    const auto eq = a.find('=');
    const auto f = field_by_name(a.substr(0, eq));
    if (eq == std::string_view::npos || !f) throw std::invalid_argument(std::string(a));
    assign(field(r, *f), a.substr(eq + 1));
  }
  return r;
}

}  // namespace pm::data::testing
