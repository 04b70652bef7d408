// The whole program killed with SIGKILL at random moments while it adds, changes and deletes
// records and writes notes pages: after every kill the file opens without a rebuild, passes the
// check, and holds every write whose form had returned exactly once, with no record half
// written.
//
// A child process runs the real procedures on headless devices with a key script. Before it
// takes each key it reports the key's index through a pipe, so the parent knows which writes
// had returned when the child died: a write triggered by key t has returned once key t + 1 was
// asked for. Half of the kills come after a random delay, half at a random file operation of
// the run (inside commits as often as not), chosen from a first run that went to the end.
//
// Runs kills() rounds: PROMAVEN_CRASH_KILLS, or 20 by default (scripts/reliability.sh: 300).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/kobalt.h"
#include "base/fixed.h"
#include "common.h"
#include "screen/stop.h"
#include "tools/tools.h"

namespace pm::test {
namespace {

using Op = FaultVfs::Op;

int kills() {
  const char* n = std::getenv("PROMAVEN_CRASH_KILLS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 20;
}

// What the child sends: the index of the key it is about to take, the number of file
// operations of a whole run, or the file operation it was killed at.
struct Report {
  enum Tag : std::uint32_t { kKey = 1, kOps = 2, kKilledAt = 3 } tag;
  std::uint32_t value;
};

void send(int fd, Report r) {
  [[maybe_unused]] ssize_t n = ::write(fd, &r, sizeof r);
}

// A keyboard that reports every key before handing it out.
class ReportingKeyboard final : public platform::Keyboard {
 public:
  ReportingKeyboard(std::vector<keys::Code> keys, int fd) : keys_(std::move(keys)), fd_(fd) {}
  keys::Code read_key() override {
    if (next_ >= keys_.size()) throw platform::ScriptEnd();
    send(fd_, {Report::kKey, static_cast<std::uint32_t>(next_)});
    return keys_[next_++];
  }
  keys::Code peek_key() override { return next_ < keys_.size() ? keys_[next_] : keys::NONE; }

 private:
  std::vector<keys::Code> keys_;
  std::size_t next_ = 0;
  int fd_;
};

// A record as the script writes it: PRODUCT "P0012", CLASS "R0003" and VENDOR "V0012R0003"
// carry its revision, and the first line of the notes page, when there is one, "M0012R0002",
// the revision of the last change made on the notes page.
struct Version {
  int rev = 0;
  int memo_rev = -1;  // -1: no notes
  bool operator==(const Version&) const = default;
};
using Model = std::map<int, Version>;  // by number in the product name

std::string num(char letter, int n) {
  char s[8];
  std::snprintf(s, sizeof s, "%c%04d", letter, n % 10000);
  return s;
}

// One scripted operation and the model it leads to.
struct Step {
  std::size_t trigger = 0;  // index of the key that makes the write
  int id = 0;
  std::optional<Version> after;  // nullopt: deleted
};

class Script {
 public:
  explicit Script(const Model& m, std::mt19937& rng, int next_id) : model_(m), next_id_(next_id) {
    add("<ret>a<ret>");  // title, menu, browse by product
    const int n = 6 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      const auto r = rng() % 100;
      if (model_.size() < 4 || r < 35) {
        add_record();
      } else {
        auto it = model_.begin();
        std::advance(it, static_cast<long>(rng() % model_.size()));
        if (r < 60) {
          change(it->first, false);
        } else if (r < 80) {
          change(it->first, true);
        } else {
          remove(it->first);
        }
      }
    }
    add("<esc><esc><esc>");  // browse, menu, title: the program ends
  }
  const std::vector<keys::Code>& keys() const { return keys_; }
  const std::vector<Step>& steps() const { return steps_; }
  int next_id() const { return next_id_; }

 private:
  void add(std::string_view script) {
    for (keys::Code c : keys::parse_script(script)) keys_.push_back(c);
  }
  void write(std::string_view script, int id, std::optional<Version> after) {
    add(script);
    steps_.push_back({keys_.size() - 1, id, after});
    if (after) {
      model_[id] = *after;
    } else {
      model_.erase(id);
    }
  }
  void add_record() {
    const int id = next_id_++;
    add("<ins>" + num('P', id) + "<ret>" + num('R', 0) + "<ret><ret>" + num('V', id) + num('R', 0));
    write("<c-ret>", id, Version{0, -1});
  }
  // Locate the record, open the form, type the new revision into CLASS and VENDOR; on the notes
  // page, replace the first line with the notes revision.
  void change(int id, bool notes) {
    Version v = model_[id];
    ++v.rev;
    add(num('P', id) + "<ret><ret>" + num('R', v.rev) + "<ret><ret>" + num('V', id) +
        num('R', v.rev));
    if (!notes) {
      write("<c-ret>", id, v);
      return;
    }
    v.memo_rev = v.rev;
    add("<c-n><del><del><del><del><del><del><del><del><del><del>" + num('M', id) + num('R', v.rev));
    write("<c-ret>", id, v);
    add("<c-esc>");  // leave the form: the notes page has written
  }
  void remove(int id) {
    add(num('P', id) + "<del>");
    write("<ret>", id, std::nullopt);
  }

  Model model_;
  int next_id_;
  std::vector<keys::Code> keys_;
  std::vector<Step> steps_;
};

// Reads the file as the model sees it; every problem is a test failure. False when the file is
// not sound at all.
bool read_back(const std::string& path, Model* out) {
  data::Mok mok(path);
  mok.OPEN();
  EXPECT_EQ(mok.ERRORCODE(), 0) << "the file does not open as it is: " << mok.ERROR();
  if (mok.ERRORCODE() != 0) return false;
  const std::vector<std::string> problems = mok.verify();
  for (const std::string& p : problems) ADD_FAILURE() << p;
  if (!problems.empty()) return false;
  out->clear();
  bool ok = true;
  // The history goes with its changes: every record has its add, one PUT per revision, and
  // every record gone its delete.
  std::map<std::uint32_t, std::pair<int, int>> logged;  // position: adds, puts
  std::size_t adds = 0, erases = 0;
  mok.history({}, [&](const data::Change& c) {
    if (c.op == data::ChangeOp::ADD) ++logged[c.pos].first, ++adds;
    if (c.op == data::ChangeOp::PUT) ++logged[c.pos].second;
    if (c.op == data::ChangeOp::ERASE) ++erases;
    return true;
  });
  EXPECT_EQ(adds - erases, mok.RECORDS()) << "adds and deletes in the history";
  if (adds - erases != mok.RECORDS()) ok = false;
  for (const auto& [pos, s] : contents(mok)) {
    data::RECORD r;
    std::memcpy(&r, s.rec.data(), sizeof r);
    const std::string product(rtrim(data::field_text(r, data::Field::PRODUCT)));
    const std::string cls(rtrim(data::field_text(r, data::Field::CLASS)));
    const std::string vendor(rtrim(data::field_text(r, data::Field::VENDOR)));
    const std::string memo(rtrim(std::string_view(s.memo).substr(0, data::MEMO_COLS)));
    const int id = product.size() == 5 && product[0] == 'P' ? std::atoi(product.c_str() + 1) : -1;
    Version v;
    v.rev = cls.size() == 5 && cls[0] == 'R' ? std::atoi(cls.c_str() + 1) : -1;
    const bool whole = id >= 0 && v.rev >= 0 && vendor == num('V', id) + cls &&
                       rtrim(std::string_view(s.memo)).size() == memo.size();
    if (!memo.empty()) {
      v.memo_rev = memo.size() == 10 && memo.starts_with(num('M', id) + "R")
                       ? std::atoi(memo.c_str() + 6)
                       : -2;
    }
    if (!whole || v.memo_rev < -1 || v.memo_rev > v.rev) {
      ADD_FAILURE() << "record " << pos << " is not a version the program wrote: [" << product
                    << "] [" << cls << "] [" << vendor << "] [" << memo << "]";
      ok = false;
      continue;
    }
    if (logged[pos] != std::make_pair(1, v.rev)) {
      ADD_FAILURE() << "record " << pos << " at revision " << v.rev << " has " << logged[pos].first
                    << " adds and " << logged[pos].second << " changes in the history";
      ok = false;
    }
    if (!out->emplace(id, v).second) {
      ADD_FAILURE() << "record " << product << " is there twice";
      ok = false;
    }
  }
  return ok;
}

struct Figures {
  int kills = 0, in_commit = 0, writes_done = 0, writes_in_flight = 0, lost = 0;
};

class CrashRig {
 public:
  // A file of `seeded` records P0001, P0002, ... at revision 0: a browse of an empty file
  // would open the form by itself.
  explicit CrashRig(int seeded) : path_(dir_.file("MOK.DAT")), seeded_(seeded) {
    std::string message;
    if (!data::Mok::create(path_, &message)) throw std::runtime_error(message);
    data::Mok mok(path_);
    mok.OPEN();
    for (int id = 1; id <= seeded; ++id) {
      mok.rec = rec({"PRODUCT=" + num('P', id), "CLASS=" + num('R', 0),
                     "VENDOR=" + num('V', id) + num('R', 0)});
      mok.COMMENTS.fill(' ');
      mok.ADD();
      if (mok.ERRORCODE() != 0) throw std::runtime_error("seed");
    }
  }

  // The seeded records, as the model sees them.
  Model seeded() const {
    Model m;
    for (int id = 1; id <= seeded_; ++id) m[id] = Version{};
    return m;
  }

  // Runs `body` in a child process, which ends with the status `body` returns; what it sends
  // to the descriptor it is given comes back. `kill_after_us` > 0: SIGKILL after that long.
  std::vector<Report> run_child(const std::function<int(int fd)>& body, long kill_after_us) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      ::close(fds[0]);
      ::_exit(body(fds[1]));
    }
    ::close(fds[1]);
    if (kill_after_us > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
      ::kill(pid, SIGKILL);
    }
    std::vector<Report> reports;
    Report r;
    for (ssize_t n; (n = ::read(fds[0], &r, sizeof r)) == sizeof r;) reports.push_back(r);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    last_status_ = status;
    return reports;
  }

  // Runs `script` through the program in a child. `kill_after_us` > 0: SIGKILL after that
  // long; `kill_at_op` > 0: the child kills itself at that file operation.
  std::vector<Report> run(const Script& script, long kill_after_us, long kill_at_op) {
    return run_child([&](int fd) { return program(script, fd, kill_at_op); }, kill_after_us);
  }
  int last_status() const { return last_status_; }
  const std::string& path() const { return path_; }
  const TempDir& dir() const { return dir_; }

 private:
  int program(const Script& script, int fd, long kill_at_op) {
    long ops = 0;
    int status = 0;
    {
      FaultVfs vfs("crash");
      vfs.before = [&](Op op, unsigned) {
        if (++ops == kill_at_op) {
          send(fd, {Report::kKilledAt, static_cast<std::uint32_t>(op)});
          ::raise(SIGKILL);
        }
      };
      data::Mok mok(path_, vfs.name());
      ReportingKeyboard keyboard(script.keys(), fd);
      platform::HeadlessDisplay display;
      platform::CountingSpeaker speaker;
      Program program(mok, keyboard, display, speaker);
      try {
        app::KOBALT(program.ctx);
      } catch (const platform::ScriptEnd&) {
        status = 10;  // the script did not end the program: a wrong script
      } catch (...) {
        status = 11;
      }
    }
    send(fd, {Report::kOps, static_cast<std::uint32_t>(ops)});
    return status;
  }

  TempDir dir_;
  std::string path_;
  int seeded_;
  int last_status_ = 0;
};

TEST(Crash, KilledAtRandomMomentsLosesNothing) {
  CrashRig rig(4);
  std::mt19937 rng(20240611u + static_cast<unsigned>(kills()));
  Model model = rig.seeded();
  int next_id = static_cast<int>(model.size()) + 1;
  Figures fig;
  for (int round = 0; round < kills(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Script script(model, rng, next_id);

    // A first run of each script goes to the end on a copy of the file: how long it takes and
    // how many file operations it makes tell where the kill may fall.
    const std::string saved = rig.dir().file("saved.dat");
    std::filesystem::copy_file(rig.path(), saved,
                               std::filesystem::copy_options::overwrite_existing);
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<Report> full = rig.run(script, 0, 0);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(WIFEXITED(rig.last_status()) && WEXITSTATUS(rig.last_status()) == 0)
        << "the script does not run through: status " << rig.last_status();
    ASSERT_FALSE(full.empty());
    ASSERT_EQ(full.back().tag, Report::kOps);
    const long total_ops = full.back().value;

    // The run that is killed, from the same file. A delay that turns out longer than the run
    // (the second run is quicker) is drawn again from a shorter range.
    const bool by_time = round % 2 == 0;
    long range_us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    std::vector<Report> reports;
    bool killed = false;
    for (int attempt = 0; attempt < 10 && !killed; ++attempt) {
      std::filesystem::copy_file(saved, rig.path(),
                                 std::filesystem::copy_options::overwrite_existing);
      reports = by_time ? rig.run(script, 1 + static_cast<long>(rng() % (range_us + 1)), 0)
                        : rig.run(script, 0, 1 + static_cast<long>(rng() % total_ops));
      killed = WIFSIGNALED(rig.last_status()) && WTERMSIG(rig.last_status()) == SIGKILL;
      range_us = range_us * 2 / 3;
    }
    long last_key = -1;
    for (const Report& r : reports) {
      if (r.tag == Report::kKey) last_key = r.value;
      if (r.tag == Report::kKilledAt) {
        const auto op = static_cast<Op>(r.value);
        fig.in_commit += op == Op::Write || op == Op::Sync || op == Op::Truncate;
      }
    }
    fig.kills += killed;

    // What must be there: the model after every write that had returned; the write in flight
    // may or may not have happened.
    Model before = model, maybe = model;
    const Step* in_flight = nullptr;
    for (const Step& s : script.steps()) {
      if (static_cast<long>(s.trigger) < last_key || !killed) {
        if (s.after) {
          before[s.id] = *s.after;
        } else {
          before.erase(s.id);
        }
        ++fig.writes_done;
      } else if (static_cast<long>(s.trigger) == last_key) {
        in_flight = &s;
        ++fig.writes_in_flight;
      }
    }
    maybe = before;
    if (in_flight) {
      if (in_flight->after) {
        maybe[in_flight->id] = *in_flight->after;
      } else {
        maybe.erase(in_flight->id);
      }
    }
    Model found;
    ASSERT_TRUE(read_back(rig.path(), &found)) << "after the kill";
    if (found != before && found != maybe) {
      ++fig.lost;
      for (const auto& [id, v] : before) {
        auto it = found.find(id);
        if (it == found.end()) {
          ADD_FAILURE() << num('P', id) << " was written and is gone";
        } else if (!(it->second == v) && !(maybe.contains(id) && it->second == maybe[id])) {
          ADD_FAILURE() << num('P', id) << " is at revision " << it->second.rev << " instead of "
                        << v.rev;
        }
      }
      for (const auto& [id, v] : found)
        if (!before.contains(id) && !maybe.contains(id))
          ADD_FAILURE() << num('P', id) << " is there but was deleted or never written";
    }
    model = found;
    next_id = script.next_id();
    // The tool's check agrees.
    std::string err;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(rig.dir().path());
    ::testing::internal::CaptureStderr();
    const int check = tools::run_tool({"check"});
    err = ::testing::internal::GetCapturedStderr();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(check, 0) << err;
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(fig.kills, kills());
  std::printf(
      "[ figures  ] %d kills survived (%d at a write, sync or truncate of a commit); %d writes "
      "returned before a kill, %d in flight; records lost: %d\n",
      fig.kills, fig.in_commit, fig.writes_done, fig.writes_in_flight, fig.lost);
}

}  // namespace
}  // namespace pm::test

namespace pm::test {
namespace {

// A change made straight through the record file, as the form makes it.
struct Change {
  enum Kind { kAdd, kPut, kDelete } kind;
  int id;
  Version after;
};

// Finds the record of `id` by its product and makes it current. False when it is not there.
bool find(data::Mok& mok, int id) {
  mok.CLEAR();
  assign(mok.rec.PRODUCT, num('P', id));
  mok.SET(data::Key::BY_PRODUCT, data::Key::BY_PRODUCT);
  mok.NEXT();
  return mok.ERRORCODE() == 0 &&
         rtrim(data::field_text(mok.rec, data::Field::PRODUCT)) == num('P', id);
}

void apply(data::Mok& mok, const Change& c) {
  if (c.kind == Change::kAdd) {
    mok.CLEAR();
    assign(mok.rec.PRODUCT, num('P', c.id));
  } else if (!find(mok, c.id)) {
    return;
  }
  if (c.kind == Change::kDelete) {
    mok.DELETE();
    return;
  }
  assign(mok.rec.CLASS, num('R', c.after.rev));
  assign(mok.rec.VENDOR, num('V', c.id) + num('R', c.after.rev));
  if (c.after.memo_rev == c.after.rev) {
    mok.COMMENTS.fill(' ');
    const std::string line = num('M', c.id) + num('R', c.after.rev);
    std::copy(line.begin(), line.end(), mok.COMMENTS.begin());
    // and a long tail, so that a change spans pages
    std::fill(mok.COMMENTS.begin() + data::MEMO_COLS, mok.COMMENTS.end(), ' ');
  }
  c.kind == Change::kAdd ? mok.ADD() : mok.PUT();
}

std::vector<Change> plan(Model model, std::mt19937& rng, int* next_id) {
  std::vector<Change> out;
  const int n = 8 + static_cast<int>(rng() % 8);
  for (int i = 0; i < n; ++i) {
    const auto r = rng() % 100;
    if (model.size() < 4 || r < 35) {
      out.push_back({Change::kAdd, *next_id, Version{0, -1}});
      model[(*next_id)++] = Version{0, -1};
      continue;
    }
    auto it = model.begin();
    std::advance(it, static_cast<long>(rng() % model.size()));
    if (r < 80) {
      Version v = it->second;
      ++v.rev;
      if (r >= 60) v.memo_rev = v.rev;
      out.push_back({Change::kPut, it->first, v});
      it->second = v;
    } else {
      out.push_back({Change::kDelete, it->first, {}});
      model.erase(it);
    }
  }
  return out;
}

// The same rounds as the kills, with power cuts instead: at a random file operation the child
// puts the files where a power cut could leave them (every change not yet synced lost, or any
// of them) and ends. Every change whose call had returned must be there after the reopen.
TEST(Crash, PowerCutsLoseNothingSynced) {
  CrashRig rig(4);
  std::mt19937 rng(7u + static_cast<unsigned>(kills()));
  Model model = rig.seeded();
  int next_id = static_cast<int>(model.size()) + 1;
  int cuts = 0, done = 0, in_flight = 0, lost = 0;
  // The changes in a child, each reported once its call returned; at file operation `cut_at`
  // the power goes.
  auto run = [&](const std::vector<Change>& changes, long cut_at, std::uint64_t seed,
                 bool lose_all) {
    const std::vector<Report> reports = rig.run_child(
        [&](int fd) {
          long ops = 0;
          {
            FaultVfs vfs("power");
            vfs.track_unsynced = true;
            vfs.before = [&](Op op, unsigned) {
              if (++ops != cut_at) return;
              send(fd, {Report::kKilledAt, static_cast<std::uint32_t>(op)});
              vfs.power_cut(seed, lose_all);
              ::_exit(0);
            };
            data::Mok mok(rig.path(), vfs.name());
            mok.OPEN();
            if (mok.ERRORCODE() != 0) return 20;
            for (std::size_t i = 0; i < changes.size(); ++i) {
              apply(mok, changes[i]);
              if (mok.ERRORCODE() != 0) return 21;
              send(fd, {Report::kKey, static_cast<std::uint32_t>(i)});
            }
          }
          send(fd, {Report::kOps, static_cast<std::uint32_t>(ops)});
          return 0;
        },
        0);
    EXPECT_TRUE(WIFEXITED(rig.last_status()) && WEXITSTATUS(rig.last_status()) == 0)
        << "status " << rig.last_status();
    return reports;
  };

  for (int round = 0; round < kills(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<Change> changes = plan(model, rng, &next_id);
    const std::string saved = rig.dir().file("saved.dat");
    std::filesystem::copy_file(rig.path(), saved,
                               std::filesystem::copy_options::overwrite_existing);
    const std::vector<Report> full = run(changes, 0, 0, false);
    ASSERT_FALSE(full.empty());
    ASSERT_EQ(full.back().tag, Report::kOps);
    std::filesystem::copy_file(saved, rig.path(),
                               std::filesystem::copy_options::overwrite_existing);

    const bool lose_all = round % 3 == 0;
    const std::vector<Report> reports =
        run(changes, 1 + static_cast<long>(rng() % full.back().value), rng(), lose_all);
    long last = -1;
    bool cut = false;
    for (const Report& r : reports) {
      if (r.tag == Report::kKey) last = r.value;
      cut = cut || r.tag == Report::kKilledAt;
    }
    cuts += cut;
    Model before = model;
    for (long i = 0; i <= last; ++i) {
      const Change& c = changes[static_cast<std::size_t>(i)];
      c.kind == Change::kDelete ? void(before.erase(c.id)) : void(before[c.id] = c.after);
      ++done;
    }
    Model maybe = before;
    if (cut && last + 1 < static_cast<long>(changes.size())) {
      const Change& c = changes[static_cast<std::size_t>(last + 1)];
      c.kind == Change::kDelete ? void(maybe.erase(c.id)) : void(maybe[c.id] = c.after);
      ++in_flight;
    }
    Model found;
    ASSERT_TRUE(read_back(rig.path(), &found)) << "after the power cut";
    if (found != before && found != maybe) {
      ++lost;
      ADD_FAILURE() << "the file holds neither the changes that had returned nor those and the "
                       "one in flight";
    }
    model = found;
  }
  // A run can make a file operation or two fewer than the first run of its changes; a cut
  // drawn past its end leaves a run that went through, which the checks above cover as well.
  EXPECT_GE(cuts, kills() * 9 / 10);
  std::printf(
      "[ figures  ] %d power cuts survived; %d changes returned before a cut, %d in flight; "
      "records lost: %d\n",
      cuts, done, in_flight, lost);
}

}  // namespace
}  // namespace pm::test
