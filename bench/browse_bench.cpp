// Browse key presses through the real browse (headless display), beside the reads the same
// press needs done directly with SQLite over the same index.
//
// Each iteration is one key press: timed from the moment the keyboard hands the key over
// until the browse asks for the next one, by which time the screen has been sent to the
// display. Keys that only prepare a press (back to the first page before running on) are
// handed over off the clock.
#include <sqlite3.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fixed.h"
#include "bench/suite.h"
#include "browse/browse.h"
#include "context/context.h"
#include "data/shared.h"
#include "platform/headless.h"
#include "platform/keys.h"
#include "screen/screen.h"

namespace pm::bench {
namespace {

using data::Key;

// Keys to hand over: `setup` off the clock, then `measured` (cycled) on it, `budget` times,
// then the setup again.
struct Script {
  std::vector<keys::Code> setup;
  std::vector<keys::Code> measured;
  std::size_t budget = 1;

  keys::Code next(bool* timed) {
    if (i_ < setup.size()) {
      *timed = false;
      return setup[i_++];
    }
    *timed = true;
    const keys::Code k = measured[m_++ % measured.size()];
    if (++used_ == budget) used_ = i_ = 0;
    return k;
  }

  std::size_t i_ = 0, m_ = 0, used_ = 0;  // where the script stands
};

struct Done {};

class DrivingKeyboard final : public platform::Keyboard {
 public:
  DrivingKeyboard(benchmark::State& st, Script script) : st_(st), script_(std::move(script)) {}

  keys::Code read_key() override {
    if (timing_) samples.add(st_, seconds_since(t_));
    bool timed = false;
    const keys::Code k = script_.next(&timed);
    timing_ = timed;
    if (timed) {
      if (!st_.KeepRunning()) throw Done{};
      t_ = Clock::now();
    }
    return k;
  }
  // The user types one key at a time: nothing is ever waiting.
  keys::Code peek_key() override { return keys::NONE; }

  Samples samples;

 private:
  benchmark::State& st_;
  Script script_;
  bool timing_ = false;
  Clock::time_point t_;
};

enum class Press { kFirstPage, kLastPage, kPageDown, kDownAtEdge, kLocate };

struct ViewCase {
  const char* name;
  void (*proc)(Context&);
  const char* column;
  Key key;
  const char* letters;  // what the locates type, one letter each
};

const ViewCase kViews[] = {
    {"product", browse::SHO_PRODUCT, "k_product", Key::BY_PRODUCT, "CIDEFLMJSBRTVGZ"},
    {"class", browse::SHO_CLASS, "k_class", Key::BY_CLASS, "AKBZ"},
};

const char* press_name(Press p) {
  switch (p) {
    case Press::kFirstPage:
      return "first page";
    case Press::kLastPage:
      return "Ctrl-PgDn";
    case Press::kPageDown:
      return "PgDn";
    case Press::kDownAtEdge:
      return "Down at page edge";
    case Press::kLocate:
      return "locate";
  }
  return "?";
}

Script script_for(Press p, const ViewCase& v, std::size_t n) {
  switch (p) {
    case Press::kFirstPage:
      return {{keys::PGDN}, {keys::CTRL_PGUP}, 1};
    case Press::kLastPage:
      return {{keys::CTRL_PGUP}, {keys::CTRL_PGDN}, 1};
    case Press::kPageDown:
      return {{keys::CTRL_PGUP}, {keys::PGDN}, n / 10 - 2};
    case Press::kDownAtEdge: {
      Script s{{keys::CTRL_PGUP}, {keys::DOWN}, n - 20};
      s.setup.insert(s.setup.end(), 9, keys::DOWN);
      return s;
    }
    case Press::kLocate: {
      Script s{{keys::BACKSPACE}, {}, 1};
      for (const char* c = v.letters; *c; ++c) s.measured.push_back(static_cast<keys::Code>(*c));
      return s;
    }
  }
  return {};
}

void press_ours(benchmark::State& st, std::size_t n, Press p, const ViewCase& v) {
  data::Mok& mok = Files::get().ours(n);
  data::Shared shared;
  DrivingKeyboard keyboard(st, script_for(p, v, n));
  platform::HeadlessDisplay display;
  platform::CountingSpeaker speaker;
  platform::CapturePrinter printer;
  screen::Screen scr(keyboard, display, speaker);
  Context ctx{mok, shared, scr, printer};
  try {
    v.proc(ctx);
    throw std::runtime_error("the browse ended by itself");
  } catch (const Done&) {
  }
  keyboard.samples.report(st);
}

// The baseline: the records each press shows, read with one statement over the same index.
class RawPages {
 public:
  RawPages(std::size_t n, const ViewCase& v) : db_(Files::get().raw(n)) {
    const std::string cols = std::string("SELECT pos, ") + v.column + ", rec, memo FROM mok ";
    const std::string order = std::string(" ORDER BY ") + v.column;
    first_ = Files::get().stmt(cols + "WHERE " + v.column + " >= x''" + order + " LIMIT 10");
    last_ = Files::get().stmt(cols + "WHERE " + v.column + " >= x''" + order + " DESC LIMIT 10");
    after10_ = Files::get().stmt(cols + "WHERE " + v.column + " > ?1" + order + " LIMIT 10");
    after1_ = Files::get().stmt(cols + "WHERE " + v.column + " > ?1" + order + " LIMIT 1");
    from10_ = Files::get().stmt(cols + "WHERE " + v.column + " >= ?1" + order + " LIMIT 10");
  }

  // Reads what the statement yields as a browse would keep it; the number of rows.
  int read(sqlite3_stmt* s, const std::string* from = nullptr) {
    if (from) sqlite3_bind_blob(s, 1, from->data(), static_cast<int>(from->size()), SQLITE_STATIC);
    int rows = 0, rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      ++rows;
      pos_ = static_cast<std::uint32_t>(sqlite3_column_int64(s, 0));
      cursor_.assign(static_cast<const char*>(sqlite3_column_blob(s, 1)),
                     static_cast<std::size_t>(sqlite3_column_bytes(s, 1)));
      std::memcpy(&rec_, sqlite3_column_blob(s, 2), sizeof rec_);
      const int memo = sqlite3_column_bytes(s, 3);
      if (memo > 0) std::memcpy(memo_.data(), sqlite3_column_blob(s, 3), static_cast<std::size_t>(memo));
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return rows;
  }

  sqlite3* db_;
  sqlite3_stmt *first_, *last_, *after10_, *after1_, *from10_;
  std::string cursor_;  // of the last row read
  std::uint32_t pos_ = 0;
  data::RECORD rec_{};
  data::Memo memo_{};
};

void press_sqlite(benchmark::State& st, std::size_t n, Press p, const ViewCase& v) {
  RawPages r(n, v);
  Samples s;
  r.read(r.first_);
  std::string at = r.cursor_;  // the bottom row of the page shown
  std::size_t used = 0;
  std::size_t letter = 0;
  const std::size_t letters = std::strlen(v.letters);
  const std::size_t key_length = data::info(v.key).length;
  for (auto _ : st) {
    switch (p) {
      case Press::kFirstPage: {
        const auto t = Clock::now();
        r.read(r.first_);
        s.add(st, seconds_since(t));
        break;
      }
      case Press::kLastPage: {
        const auto t = Clock::now();
        r.read(r.last_);
        s.add(st, seconds_since(t));
        break;
      }
      case Press::kPageDown:
      case Press::kDownAtEdge: {
        const bool page = p == Press::kPageDown;
        const auto t = Clock::now();
        r.read(page ? r.after10_ : r.after1_, &at);
        s.add(st, seconds_since(t));
        at = r.cursor_;
        if (++used == (page ? n / 10 - 2 : n - 20)) {
          used = 0;
          r.read(r.first_);
          at = r.cursor_;
        }
        break;
      }
      case Press::kLocate: {
        std::string from(key_length + 4, ' ');
        from[0] = v.letters[letter++ % letters];
        std::memset(from.data() + key_length, 0, 4);
        const auto t = Clock::now();
        if (r.read(r.from10_, &from) < 10) r.read(r.last_);
        s.add(st, seconds_since(t));
        break;
      }
    }
  }
  s.report(st);
}

}  // namespace

void register_browse() {
  const Press presses[] = {Press::kFirstPage, Press::kDownAtEdge, Press::kPageDown,
                           Press::kLastPage, Press::kLocate};
  for (const ViewCase& v : kViews) {
    for (Press p : presses) {
      const std::string op = std::string("key:") + press_name(p) + " (" + v.name + ")";
      for (std::size_t n : sizes()) {
        const ViewCase* view = &v;
        add(op, "ours", n, [p, view](benchmark::State& st, std::size_t size) {
          press_ours(st, size, p, *view);
        })->MinTime(min_time(0.2));
        add(op, "sqlite", n, [p, view](benchmark::State& st, std::size_t size) {
          press_sqlite(st, size, p, *view);
        })->MinTime(min_time(0.2));
      }
    }
  }
}

}  // namespace pm::bench
