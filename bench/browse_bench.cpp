// Browse key presses through the real browse (headless display), beside the reads the same
// press needs done directly with SQLite over the same index, alternating turn by turn.
//
// Each press is timed from the moment the keyboard hands the key over until the browse asks
// for the next one, by which time the screen has been sent to the display. Keys that only
// prepare a press (back to the first page before running on) are handed over off the clock.
// The browse runs in a thread of its own, parked in its keyboard between turns; the baseline's
// turns run on that thread too, while the browse is parked. The browse's file is closed while
// the baseline has its turn (the lock is exclusive) and opened again for the next (every press
// positions the file from the rows shown, so the browse goes on as it was).
#include <sqlite3.h>

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fixed.h"
#include "bench/gen.h"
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

// The browse of a view, run a turn at a time in a thread of its own: turn(k) lets it take k
// timed presses and returns their times once it asks for the key after them.
class SteppedBrowse {
 public:
  SteppedBrowse(std::size_t n, Press p, const ViewCase& v)
      : mok_(record_file(n)), view_(v), script_(script_for(p, v, n)) {}
  ~SteppedBrowse() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  SteppedBrowse(const SteppedBrowse&) = delete;
  SteppedBrowse& operator=(const SteppedBrowse&) = delete;

  std::vector<double> turn(std::size_t presses) {
    Files::get().release();
    mok_.OPEN();
    if (mok_.ERRORCODE() != 0) throw std::runtime_error("OPEN: " + std::string(mok_.ERROR()));
    std::unique_lock<std::mutex> lock(m_);
    got_.clear();
    allowed_ = presses;
    parked_ = false;
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { body(); });
    } else {
      cv_.notify_all();
    }
    cv_.wait(lock, [this] { return parked_; });
    if (error_) std::rethrow_exception(error_);
    lock.unlock();
    mok_.close();
    return std::move(got_);
  }

  // Runs `job` (the baseline's turn) on the browse's thread while the browse waits between its
  // turns, so that both sides run on one thread and the scheduler places them alike.
  std::vector<double> on_its_thread(const Turn& job) {
    std::unique_lock<std::mutex> lock(m_);
    if (!thread_.joinable() || !parked_ || error_) {
      lock.unlock();
      return job();
    }
    job_ = &job;
    job_error_ = nullptr;
    cv_.notify_all();
    cv_.wait(lock, [this] { return job_ == nullptr; });
    if (job_error_) std::rethrow_exception(job_error_);
    return std::move(job_got_);
  }

 private:
  struct Done {};

  class Keys final : public platform::Keyboard {
   public:
    explicit Keys(SteppedBrowse& b) : b_(b) {}
    keys::Code read_key() override {
      if (timing_) b_.got_.push_back(seconds_since(t_));
      bool timed = false;
      const keys::Code k = b_.script_.next(&timed);
      timing_ = timed;
      if (timed) {
        std::unique_lock<std::mutex> lock(b_.m_);
        if (b_.allowed_ == 0) {
          b_.parked_ = true;
          b_.cv_.notify_all();
          for (;;) {
            b_.cv_.wait(lock, [this] { return b_.allowed_ > 0 || b_.stop_ || b_.job_; });
            if (b_.stop_) throw Done{};
            if (!b_.job_) break;
            lock.unlock();
            try {
              b_.job_got_ = (*b_.job_)();
            } catch (...) {
              b_.job_error_ = std::current_exception();
            }
            lock.lock();
            b_.job_ = nullptr;
            b_.cv_.notify_all();
          }
        }
        --b_.allowed_;
        t_ = Clock::now();
      }
      return k;
    }
    // The user types one key at a time: nothing is ever waiting.
    keys::Code peek_key() override { return keys::NONE; }

   private:
    SteppedBrowse& b_;
    bool timing_ = false;
    Clock::time_point t_;
  };

  void body() {
    try {
      data::Shared shared;
      Keys keyboard(*this);
      platform::HeadlessDisplay display;
      platform::CountingSpeaker speaker;
      platform::CapturePrinter printer;
      screen::Screen scr(keyboard, display, speaker);
      Context ctx{mok_, shared, scr, printer};
      view_.proc(ctx);
      throw std::runtime_error("the browse ended by itself");
    } catch (const Done&) {
    } catch (...) {
      std::lock_guard<std::mutex> lock(m_);
      error_ = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(m_);
    parked_ = true;
    cv_.notify_all();
  }

  data::Mok mok_;
  const ViewCase& view_;
  Script script_;
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t allowed_ = 0;
  bool parked_ = false, stop_ = false;
  std::exception_ptr error_;
  std::vector<double> got_;
  const Turn* job_ = nullptr;  // to run on the browse's thread
  std::vector<double> job_got_;
  std::exception_ptr job_error_;
  std::thread thread_;
};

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
      if (memo > 0)
        std::memcpy(memo_.data(), sqlite3_column_blob(s, 3), static_cast<std::size_t>(memo));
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

// Where the baseline stands between its turns.
struct RawState {
  std::string at;  // the key column of the bottom row of the page shown; empty: the first page
  std::size_t used = 0, letter = 0;
};

std::vector<double> press_sqlite(std::size_t n, Press p, const ViewCase& v, RawState& w,
                                 std::size_t presses) {
  RawPages r(n, v);
  if (w.at.empty()) {
    r.read(r.first_);
    w.at = r.cursor_;
  }
  const std::size_t letters = std::strlen(v.letters);
  const std::size_t key_length = data::info(v.key).length;
  std::vector<double> t;
  for (std::size_t i = 0; i < presses; ++i) {
    switch (p) {
      case Press::kFirstPage: {
        const auto at = Clock::now();
        r.read(r.first_);
        t.push_back(seconds_since(at));
        break;
      }
      case Press::kLastPage: {
        const auto at = Clock::now();
        r.read(r.last_);
        t.push_back(seconds_since(at));
        break;
      }
      case Press::kPageDown:
      case Press::kDownAtEdge: {
        const bool page = p == Press::kPageDown;
        const auto at = Clock::now();
        r.read(page ? r.after10_ : r.after1_, &w.at);
        t.push_back(seconds_since(at));
        w.at = r.cursor_;
        if (++w.used == (page ? n / 10 - 2 : n - 20)) {
          w.used = 0;
          r.read(r.first_);
          w.at = r.cursor_;
        }
        break;
      }
      case Press::kLocate: {
        std::string from(key_length + 4, ' ');
        from[0] = v.letters[w.letter++ % letters];
        std::memset(from.data() + key_length, 0, 4);
        const auto at = Clock::now();
        if (r.read(r.from10_, &from) < 10) r.read(r.last_);
        t.push_back(seconds_since(at));
        break;
      }
    }
  }
  return t;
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
        add(op, "paired", n, [p, view](benchmark::State& st, std::size_t size) {
          SteppedBrowse ours(size, p, *view);
          RawState base;
          const std::size_t k = per_turn(200);
          const Turn raw = [&] { return press_sqlite(size, p, *view, base, k); };
          alternate(
              st, [&] { return ours.turn(k); }, [&] { return ours.on_its_thread(raw); })
              .report(st);
        })->Iterations(rounds(9));
      }
    }
  }
}

}  // namespace pm::bench
