// Start-up tests: KOBALT on a record file it opens itself, in a scratch directory that is the
// current directory, with a display that keeps every frame it was shown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/context.h"
#include "data/mok.h"
#include "data/shared.h"
#include "platform/headless.h"
#include "screen/screen.h"
#include "support/harness.h"

namespace pm::test {

// A headless display that also keeps a copy of the screen at every flush: the start-up's
// messages are overwritten before the first key is read, so only the frames show them.
class FramesDisplay final : public platform::Display {
 public:
  using Frame = std::vector<platform::Cell>;  // 25 x 80, row-major

  void put(int row, int col, std::uint8_t ch, std::uint8_t attr) override {
    now.put(row, col, ch, attr);
  }
  void set_cursor(int row, int col, bool visible) override { now.set_cursor(row, col, visible); }
  void flush() override;

  // The characters of `width` cells of a frame (code page 437).
  static std::string text(const Frame& f, int row, int col, int width);
  static std::uint8_t attr(const Frame& f, int row, int col);

  platform::HeadlessDisplay now;
  std::vector<Frame> frames;
};

// Where `text` stands on the display, if anywhere.
std::optional<std::pair<int, int>> find_text(const platform::HeadlessDisplay& d,
                                             std::string_view text);

class StartUp {
 public:
  // With `records` absent there is no MOK.DAT; otherwise a closed MOK.DAT holding them. The
  // program's file is opened through the SQLite VFS `vfs` (empty: the default).
  explicit StartUp(std::optional<std::vector<data::RECORD>> records, std::string vfs = {});
  ~StartUp();

  enum class End { Returned, Waiting, Ended };
  struct Outcome {
    End end;
    int status = 0;       // of ProgramEnd
    std::string message;  // of ProgramEnd: what the program says on its way out
  };
  // Types `keys` and runs KOBALT until it returns, ends the program or waits for a key the
  // script does not have.
  Outcome run(std::string_view keys);

  std::string path(std::string_view name) const { return dir.file(name); }
  std::string text(int row, int col = 1, int width = 80) const {
    return display.now.row_text(row, col, width);
  }
  std::uint8_t attr(int row, int col) const { return display.now.at(row, col).attr; }

  TempDir dir;

 private:
  struct Cwd {
    explicit Cwd(const std::filesystem::path& to);
    ~Cwd();
    std::filesystem::path old;
  } cwd_;

 public:
  data::Mok mok;  // MOK.DAT in the current directory, as the program names it
  data::Shared shared;
  platform::ScriptedKeyboard keyboard;
  FramesDisplay display;
  platform::CountingSpeaker speaker;
  platform::CapturePrinter printer;
  screen::Screen scr;
  Context ctx;
};

// The name of a VFS that opens every database read-only, as the store does for a file it may
// not write (mode bits alone do not stop root, who runs the tests in CI).
const char* read_only_vfs();

// Drops the data of one key from a closed record file (an index of the store).
void drop_one_index(const std::string& path);

// Records counted in each of the five key orders of an open file.
std::vector<std::size_t> count_by_key(data::Mok& mok);

}  // namespace pm::test
