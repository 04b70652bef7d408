// The temporaries of OutputFile: one left over by a write that was killed outright is removed
// by the next write of the same file; a write still going on keeps its own, and nothing that
// is not such a temporary is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/output_file.h"

namespace pm::platform {
namespace {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    std::string t = (fs::temp_directory_path() / "promaven-temps-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    path_ = t;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.insert(e.path().filename().string());
    return out;
  }

 private:
  fs::path path_;
};

std::string temp_of(const Scratch& dir, const std::set<std::string>& before) {
  for (const std::string& n : dir.names())
    if (!before.count(n) && n.starts_with(".out.csv.")) return n;
  return {};
}

TEST(OutputFileTemps, LeftOverRemovedLiveOneAndOthersKept) {
  Scratch dir;
  const std::string out = dir.file("out.csv");
  std::ofstream(dir.file("elsewhere")) << "kept";
  const char* kept[] = {
      ".out.csv.tmp",             // no suffix
      ".out.csv.abc.tmp",         // a suffix of another length
      ".out.csv.ABCDEFGHIJ.tmp",  // letters a write never uses
      ".other.abcdefghij.tmp",    // another file's
      "out.csv.abcdefghij.tmp",   // not hidden
  };
  for (const char* n : kept) std::ofstream(dir.file(n)) << "x";
  ASSERT_EQ(::mkfifo(dir.file(".out.csv.fifo000000.tmp").c_str(), 0600), 0);
  fs::create_symlink(dir.file("elsewhere"), dir.file(".out.csv.link000000.tmp"));
  std::ofstream(dir.file(".out.csv.left000000.tmp")) << "left by a killed export";

  // A write going on, then a second write of the same file while the first still holds its
  // temporary.
  OutputFile first;
  const auto before = dir.names();
  ASSERT_TRUE(first.open(out)) << first.error();
  const std::string first_temp = temp_of(dir, before);
  ASSERT_FALSE(first_temp.empty());
  EXPECT_FALSE(dir.names().count(".out.csv.left000000.tmp")) << "the left-over one stays";

  OutputFile second;
  ASSERT_TRUE(second.open(out)) << second.error();
  EXPECT_TRUE(dir.names().count(first_temp)) << "a live write's temporary was removed";
  ASSERT_TRUE(second.write("second\n"));
  ASSERT_TRUE(second.commit()) << second.error();
  ASSERT_TRUE(first.write("first\n"));
  ASSERT_TRUE(first.commit()) << first.error();

  std::set<std::string> expected = {"out.csv", "elsewhere", ".out.csv.fifo000000.tmp",
                                    ".out.csv.link000000.tmp"};
  for (const char* n : kept) expected.insert(n);
  EXPECT_EQ(dir.names(), expected);
  std::ifstream in(dir.file("elsewhere"));
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept") << "a link's target was touched";
}

}  // namespace
}  // namespace pm::platform
