// The browse's key presses on record files of 1,000 to 100,000 records. Each run opens the
// product view (first page) and then plays a script of one kind of key press; the counter
// "per_key" is the time of one press with the opening taken off.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "browse/browse.h"
#include "data/fixed.h"
#include "data/mok.h"
#include "data/shared.h"
#include "platform/headless.h"
#include "screen/context.h"
#include "screen/screen.h"

namespace {

using namespace pm;

// A record file of n records in a scratch directory, made once per size.
class File {
 public:
  explicit File(int n) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "promaven-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    const std::string path = (dir_ / "MOK.DAT").string();
    std::string msg;
    if (!data::Mok::create(path, &msg)) throw std::runtime_error(msg);
    mok = std::make_unique<data::Mok>(path);
    mok->OPEN();
    mok->begin_batch();
    for (int i = 0; i < n; ++i) {
      mok->CLEAR();
      // Spread over the key order, so that pages and locates land anywhere.
      const unsigned k = static_cast<unsigned>(i) * 2654435761u % 1000000u;
      assign(mok->rec.PRODUCT, "ITEM " + std::to_string(100000 + k));
      assign(mok->rec.VENDOR, "VENDOR " + std::to_string(i % 997));
      assign(mok->rec.TOLL, "(800) 555-0000");
      mok->ADD();
    }
    mok->end_batch(true);
    mok->CLEAR();
    mok->GET(0);
  }
  ~File() {
    mok.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::unique_ptr<data::Mok> mok;

 private:
  std::filesystem::path dir_;
};

File& file(int n) {
  static std::map<int, std::unique_ptr<File>> files;
  auto& f = files[n];
  if (!f) f = std::make_unique<File>(n);
  return *f;
}

// Opens the product view and plays `keys`; returns when the script runs out.
void play(data::Mok& mok, const std::string& keys) {
  data::Shared shared;
  platform::ScriptedKeyboard keyboard(keys);
  platform::HeadlessDisplay display;
  platform::CountingSpeaker speaker;
  platform::CapturePrinter printer;
  screen::Screen scr(keyboard, display, speaker);
  Context ctx{mok, shared, scr, printer};
  try {
    browse::SHO_PRODUCT(ctx);
  } catch (const platform::ScriptEnd&) {
  }
}

std::string times(const std::string& key, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += key;
  return s;
}

// Plays `prefix`, then `key` `presses` times; items = presses x `per_press` key presses that
// do the work measured.
void run(benchmark::State& state, const std::string& prefix, const std::string& key, int presses,
         int per_press = 1) {
  data::Mok& mok = *file(static_cast<int>(state.range(0))).mok;
  const std::string keys = prefix + times(key, presses);
  for (auto _ : state) play(mok, keys);
  state.SetItemsProcessed(state.iterations() * presses * per_press);
}

// Down on the bottom row: one record read, the table scrolled, one row written.
void BM_DownAtPageEdge(benchmark::State& state) {
  run(state, times("<down>", 9), "<down>", 200);
}
// Ninety pages stay inside the smallest file.
void BM_PageDown(benchmark::State& state) {
  run(state, "", "<pgdn>", 90);
}
// Two locates a press: "item 5", then Backspace locates "item " again.
void BM_Locate(benchmark::State& state) {
  run(state, "item <pause>", "5<pause><bs><pause>", 100, 2);
}
// The opening alone, to take off the others.
void BM_Open(benchmark::State& state) {
  data::Mok& mok = *file(static_cast<int>(state.range(0))).mok;
  for (auto _ : state) play(mok, "");
}

BENCHMARK(BM_Open)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DownAtPageEdge)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageDown)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Locate)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
