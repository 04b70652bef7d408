// Whole-screen tests: a record file in a scratch directory, headless devices, and a Context to
// run any procedure with a key script.
//
//   Harness h({rec("PRODUCT=PEN", "VENDOR=ACME")});
//   h.run(pm::browse::SHO_PRODUCT, "<down><down><esc>");
//   EXPECT_EQ(h.text(6, 3, 25), "PEN                      ");
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "data/mok.h"
#include "data/shared.h"
#include "platform/headless.h"
#include "screen/screen.h"

namespace pm::test {

// A fresh empty directory, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A record from "FIELD=value" assignments (field names of RECORD, plus COMMENTS= for the
// memo, which is not part of RECORD and is ignored here: see Harness::add). Unnamed fields are
// blank; values are cut to the field width.
data::RECORD rec(std::initializer_list<std::string_view> assignments);

struct Seed {
  data::RECORD record;
  std::string comments;  // memo text, blank-padded to 5092
};

class Harness {
 public:
  // Makes MOK.DAT in a scratch directory, adds `records` in order (positions 1, 2, ...) and
  // opens it. With `create_file` false there is no MOK.DAT at all.
  explicit Harness(const std::vector<data::RECORD>& records = {}, bool create_file = true);
  explicit Harness(const std::vector<Seed>& seeds);
  ~Harness();

  // Types `keys` (keys::parse_script notation) and runs `proc` until it returns or the script
  // runs out (ScriptEnd). Returns true when the procedure returned by itself.
  bool run(const std::function<void(Context&)>& proc, std::string_view keys);

  // What the display shows (code page 437 bytes), absolute positions.
  std::string text(int row, int col = 1, int width = 80) const;
  std::uint8_t attr(int row, int col) const { return display.at(row, col).attr; }
  std::string dump() const { return display.dump(); }
  int beeps() const { return speaker.beeps(); }

  // Every stored record with its position, in position order. Moves the file's order position
  // and record buffer: use it after a run.
  std::vector<std::pair<std::uint32_t, data::RECORD>> all_records();

  TempDir dir;
  data::Mok mok;
  data::Shared shared;
  platform::ScriptedKeyboard keyboard;
  platform::HeadlessDisplay display;
  platform::CountingSpeaker speaker;
  platform::CapturePrinter printer;
  screen::Screen scr;
  Context ctx;

 private:
  void seed(const std::vector<Seed>& seeds, bool create_file);
  std::filesystem::path old_cwd_;
};

}  // namespace pm::test
