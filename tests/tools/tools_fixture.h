// The command-line tools run in a scratch directory, as `promaven <tool> ...` would run them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fixed.h"
#include "data/mok.h"
#include "data/record.h"
#include "data/scratch.h"
#include "platform/cp437.h"
#include "tools/tools.h"

namespace pm::tools {

// Whether `s` (a tool's messages) could be written to a terminal as it is: valid UTF-8, and no
// control character but the line feeds ending the messages.
inline bool terminal_safe(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = cp437::decode_utf8(s, i, &cp);
    if (len == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += len;
  }
  return true;
}

struct Result {
  int status;
  std::string out, err;
};

class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir.path()); }
  ~ToolsTest() override { std::filesystem::current_path(old_); }

  static Result run(std::vector<std::string> args) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = run_tool(args);
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {status, out, err};
  }

  static void write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Every record of MOK.DAT, with its memo, in position order.
  static std::vector<std::pair<data::RECORD, data::Memo>> records() {
    std::vector<std::pair<data::RECORD, data::Memo>> out;
    data::Mok mok("MOK.DAT");
    mok.OPEN();
    EXPECT_EQ(mok.ERRORCODE(), 0);
    for (std::uint32_t pos : mok.positions()) {
      mok.GET(pos);
      out.emplace_back(mok.rec, mok.COMMENTS);
    }
    return out;
  }

  static std::string text(const data::RECORD& r, data::Field f) {
    return std::string(rtrim(data::field_text(r, f)));
  }

  void create() { ASSERT_EQ(run({"create"}).status, 0); }

  data::testing::ScratchDir dir;
  std::filesystem::path old_;
};

}  // namespace pm::tools
