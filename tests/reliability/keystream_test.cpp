// Long random key streams through the whole program on the headless devices: the keys are
// weighted so that the menu items, the browses, the form, the notes page, the label prompts,
// the labels and help are all reached. After every burst the program must still be running
// and the file sound: RECORDS matches the rows and every key lists every record. When the
// keys end the program (Esc on the title screen), it is started again on the same file.
//
// Keys: PROMAVEN_FUZZ_KEYS, or 20,000 by default (scripts/reliability.sh: 1,000,000 and more).
#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/kobalt.h"
#include "browse/browse.h"
#include "common.h"
#include "screen/stop.h"

namespace pm::test {
namespace {

long key_budget() {
  const char* n = std::getenv("PROMAVEN_FUZZ_KEYS");
  return n && std::atol(n) > 0 ? std::atol(n) : 20000;
}

// What a screen shows that no other shows, to tell which screens the keys reached.
const std::map<std::string, std::string> kScreens = {
    {"title", "Press ENTER to continue"},
    {"menu", "Show Database By PRODUCT"},
    {"browse by product", "PROMAVEN DATABASE BY PRODUCT"},
    {"browse by class", "PROMAVEN DATABASE BY CLASS"},
    {"browse by vendor", "PROMAVEN DATABASE BY VENDOR"},
    {"browse by line", "PROMAVEN DATABASE BY LINE"},
    {"form", "ENTRY and VIEW FORM"},
    {"notes page", "NOTES FOR VENDORS"},
    {"class prompt", "FOR WHICH CLASS DO I PRINT"},
    {"product prompt", "FOR WHICH PRODUCT DO I PRINT"},
    {"help", "Press any key"},
};

// Keys and their weights.
struct Weighted {
  keys::Code code;  // 0: a random printable character
  int weight;
};
const std::vector<Weighted> kKeys = {
    {keys::ENTER, 130},
    {keys::ESC, 60},
    {keys::DOWN, 60},
    {keys::UP, 40},
    {keys::PGDN, 25},
    {keys::PGUP, 20},
    {keys::CTRL_PGDN, 8},
    {keys::CTRL_PGUP, 8},
    {keys::HOME, 15},
    {keys::END, 15},
    {keys::LEFT, 20},
    {keys::RIGHT, 20},
    {keys::TAB, 15},
    {keys::SHIFT_TAB, 10},
    {keys::INS, 35},
    {keys::DEL, 25},
    {keys::BACKSPACE, 25},
    {keys::CTRL_ENTER, 45},
    {keys::CTRL_ESC, 10},
    {keys::CTRL_N, 30},
    {keys::F1, 12},
    {keys::SHIFT_F1, 3},
    {'A', 12},
    {'B', 10},
    {'C', 10},
    {'D', 10},
    {'F', 8},
    {'G', 8},
    {'H', 8},
    {'Y', 6},
    {'N', 6},
    {'E', 4},
    {keys::ctrl('A'), 2},
    {keys::alt('X'), 2},
    {keys::F(5), 2},
    {keys::CTRL_HOME, 2},
    {keys::CTRL_END, 2},
    {0, 150},
};

// Random keys, and the checks between bursts. peek_key reports the next key as waiting now
// and then, as when the user types ahead.
class MonkeyKeyboard final : public platform::Keyboard {
 public:
  MonkeyKeyboard(std::uint64_t seed, long budget) : rng_(seed), budget_(budget) {
    for (const Weighted& w : kKeys) total_ += w.weight;
    draw();
  }
  std::function<void()> between_bursts;
  std::function<void()> every_key;
  static constexpr long kBurst = 1000;

  keys::Code read_key() override {
    if (taken_ >= budget_) throw platform::ScriptEnd();
    if (taken_ % kBurst == 0 && between_bursts) between_bursts();
    if (every_key) every_key();
    alarm(20);  // a program that stops asking for keys is a hang
    const keys::Code k = next_;
    ++taken_;
    draw();
    return k;
  }
  keys::Code peek_key() override { return waiting_ ? next_ : keys::NONE; }
  keys::Code next() const { return next_; }
  long taken() const { return taken_; }

 private:
  void draw() {
    int r = static_cast<int>(rng_() % static_cast<unsigned>(total_));
    for (const Weighted& w : kKeys) {
      if ((r -= w.weight) < 0) {
        next_ = w.code;
        break;
      }
    }
    if (next_ == 0) {
      // Mostly letters and digits, sometimes any character of code page 437.
      const unsigned c = static_cast<unsigned>(rng_() % 100);
      next_ = c < 60   ? static_cast<keys::Code>('A' + rng_() % 26)
              : c < 85 ? static_cast<keys::Code>('0' + rng_() % 10)
                       : static_cast<keys::Code>(32 + rng_() % 223);
    }
    waiting_ = rng_() % 5 == 0;
  }

  std::mt19937_64 rng_;
  long budget_;
  long taken_ = 0;
  int total_ = 0;
  keys::Code next_ = keys::NONE;
  bool waiting_ = false;
};

// Found by the key streams: records whose columns in a view show nothing (a record with only
// a ZIP code, say, or only a product in the browse by line) made a page of blank-looking rows;
// the bar, finding no row to stand on, completed without a key again and again and the browse
// never asked for one. Every view must take keys over such a page, and the bar must reach the
// records.
TEST(KeyStream, PagesOfBlankLookingRecordsTakeKeys) {
  struct View {
    const char* name;
    void (*proc)(Context&);
  };
  const View kViews[] = {{"product", browse::SHO_PRODUCT},
                         {"class", browse::SHO_CLASS},
                         {"vendor", browse::SHO_VENDOR},
                         {"line", browse::SHO_LINE}};
  for (int count : {1, 12}) {
    std::vector<data::RECORD> records;
    // The form stores an empty toll-free number as its picture, which the browse shows blank.
    for (int i = 0; i < count; ++i)
      records.push_back(rec({"ZIP=1234" + std::to_string(i % 10) + "-0000", "TOLL=(800)    -"}));
    for (const View& v : kViews) {
      SCOPED_TRACE(std::string(v.name) + ", " + std::to_string(count) + " records");
      Harness h(records);
      alarm(10);
      // The bar stands on the first record: Enter opens the form on it.
      EXPECT_FALSE(h.run(v.proc, "<down><ret>"));
      alarm(0);
      bool form = false;
      for (int row = 1; row <= 25; ++row)
        form = form || h.text(row).find("ZIPCODE :1234") != std::string::npos;
      EXPECT_TRUE(form) << h.dump();
    }
  }
}

// On a hang: what the screen shows and the keys that led there, before the alarm ends it.
std::function<std::string()> hang_report;
extern "C" void on_hang(int) {
  // Where it loops (the handler runs on top of it), then what it showed.
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
  const std::string r = hang_report ? hang_report() : "";
  [[maybe_unused]] ssize_t n = ::write(2, r.data(), r.size());
  std::_Exit(3);
}

TEST(KeyStream, RandomKeysThroughTheWholeProgram) {
  // The seed can be given to replay a run.
  const char* seed_env = std::getenv("PROMAVEN_FUZZ_SEED");
  const std::uint64_t seed = seed_env ? std::strtoull(seed_env, nullptr, 10) : 7;
  FaultHarness fh(FaultHarness::CopyOf{model_file(60, 400)});
  fh.vfs.skip_syncs = true;  // durability is the crash test's business
  fh.mok.close();
  std::ofstream(fh.h.dir.file("MOK.HLP"))
      << "[MAIN]\nThe title.\n[MENU]\nThe menu.\n[UPDATE]\nThe form.\n[NOTES]\nThe notes.\n"
         "[PRODUCT]\nThe product.\n[VENDOR]\nThe vendor.\n";

  MonkeyKeyboard keyboard(seed, key_budget());
  platform::HeadlessDisplay display;
  platform::CountingSpeaker speaker;
  std::set<std::string> reached;
  long checks = 0, runs = 0, ends_by_stop = 0, label_jobs = 0, label_bytes = 0;
  std::uint32_t most_records = 0;
  data::Mok* running = nullptr;

  keyboard.between_bursts = [&] {
    if (!running || !running->is_open()) return;
    ++checks;
    const std::vector<std::string> problems = running->verify();
    for (const std::string& p : problems)
      ADD_FAILURE() << "after " << keyboard.taken() << " keys: " << p;
    most_records = std::max(most_records, running->RECORDS());
  };
  // For a replay of a failing run: its file as it started and its keys, in script notation.
  const char* keylog = std::getenv("PROMAVEN_FUZZ_KEYLOG");
  std::ofstream key_log;
  std::deque<keys::Code> recent;
  hang_report = [&] {
    std::string r = "no key asked for in 20 s after " + std::to_string(keyboard.taken()) +
                    " keys; the last ones:";
    for (keys::Code k : recent) r += " " + keys::name(k);
    return r + "\n" + display.dump();
  };
  std::signal(SIGALRM, on_hang);
  long since_look = 0;
  keyboard.every_key = [&] {
    recent.push_back(keyboard.next());
    if (key_log.is_open()) key_log << keys::name(keyboard.next()) << std::flush;
    if (recent.size() > 60) recent.pop_front();
    if (reached.size() == kScreens.size() || ++since_look % 4 != 0) return;
    for (int row = 1; row <= 25; ++row) {
      const std::string text = display.row_text(row);
      for (const auto& [name, marker] : kScreens)
        if (!reached.contains(name) && text.find(marker) != std::string::npos) reached.insert(name);
    }
  };

  while (keyboard.taken() < key_budget()) {
    ++runs;
    if (keylog) {
      std::filesystem::copy_file(fh.path(), std::string(keylog) + ".dat",
                                 std::filesystem::copy_options::overwrite_existing);
      key_log = std::ofstream(keylog, std::ios::trunc);
    }
    data::Mok mok(fh.path(), fh.vfs.name());
    Program program(mok, keyboard, display, speaker);
    program.ctx.now = fh.h.ctx.now;
    running = &mok;
    bool over = false;
    try {
      app::KOBALT(program.ctx);
    } catch (const screen::ProgramEnd&) {
      ++ends_by_stop;  // Esc in a stop
    } catch (const platform::ScriptEnd&) {
      over = true;
    } catch (const data::FatalError& e) {
      ADD_FAILURE() << "after " << keyboard.taken() << " keys: " << e.what();
      over = true;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "after " << keyboard.taken() << " keys: " << e.what();
      over = true;
    }
    running = nullptr;
    label_jobs += program.printer.jobs();
    label_bytes += static_cast<long>(program.printer.bytes().size());
    if (over || HasFailure()) break;
  }
  alarm(0);
  std::signal(SIGALRM, SIG_DFL);
  hang_report = nullptr;
  for (const auto& [name, marker] : kScreens)
    EXPECT_TRUE(reached.contains(name)) << name << " was never reached";
  EXPECT_GT(label_jobs, 0) << "no labels were printed";
  const Contents after = reopen_and_check(fh.path());
  std::printf(
      "[ figures  ] %ld random keys (seed %llu) in %ld runs of the program (%ld ended in a stop); "
      "%ld checks passed; %zu of %zu screens reached; %ld label jobs (%ld bytes); %zu records at "
      "the end, %u at most\n",
      keyboard.taken(), static_cast<unsigned long long>(seed), runs, ends_by_stop, checks,
      reached.size(), kScreens.size(), label_jobs, label_bytes, after.size(), most_records);
}

}  // namespace
}  // namespace pm::test
