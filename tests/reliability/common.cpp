#include "common.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>

namespace pm::test {

Stored stored(const data::RECORD& r, const data::Memo& m) {
  const char* p = reinterpret_cast<const char*>(&r);
  return {std::string(p, sizeof r), std::string(m.begin(), m.end())};
}

Contents contents(data::Mok& mok) {
  Contents out;
  for (std::uint32_t pos : mok.positions()) {
    mok.GET(pos);
    EXPECT_EQ(mok.ERRORCODE(), 0) << "record " << pos << " listed but not read";
    out[pos] = stored(mok.rec, mok.COMMENTS);
  }
  return out;
}

Contents reopen_and_check(const std::string& path) {
  data::Mok mok(path);
  mok.OPEN();
  EXPECT_EQ(mok.ERRORCODE(), 0) << "open: " << mok.ERROR() << " " << mok.detail();
  if (mok.ERRORCODE() != 0) return {};
  const std::vector<std::string> problems = mok.verify();
  for (const std::string& p : problems) ADD_FAILURE() << path << ": " << p;
  if (!problems.empty()) return {};
  Contents c = contents(mok);
  EXPECT_EQ(c.size(), mok.RECORDS());
  return c;
}

std::uint64_t file_hash(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  std::uint64_t h = 14695981039346656037ull;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      h ^= static_cast<unsigned char>(buf[i]);
      h *= 1099511628211ull;
    }
  }
  return h;
}

const std::string& model_file(int count, int memo_chars) {
  static TempDir dir;
  static std::map<std::pair<int, int>, std::string> made;
  auto [it, fresh] = made.try_emplace({count, memo_chars});
  if (!fresh) return it->second;
  it->second = dir.file("MOK-" + std::to_string(count) + "-" + std::to_string(memo_chars) + ".DAT");
  std::string message;
  if (!data::Mok::create(it->second, &message)) throw std::runtime_error(message);
  data::Mok mok(it->second);
  mok.OPEN();
  if (mok.ERRORCODE() != 0 || !mok.begin_batch()) throw std::runtime_error("cannot fill");
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(1000 + i);
    mok.rec = rec({"PRODUCT=PRODUCT " + n, "VENDOR=VENDOR " + std::to_string(i % 7),
                   "CLASS=" + std::to_string(i % 5), "LINE=LINE " + std::to_string(i % 3),
                   "ZIP=" + std::to_string(10000 + i * 37 % 90000) + "-0000"});
    mok.COMMENTS.fill(' ');
    for (int k = 0; k < memo_chars && k < static_cast<int>(mok.COMMENTS.size()); ++k)
      mok.COMMENTS[static_cast<std::size_t>(k)] = static_cast<char>('a' + (i + k) % 26);
    mok.ADD();
  }
  if (!mok.end_batch(true)) throw std::runtime_error("cannot fill");
  return it->second;
}

FaultHarness::FaultHarness(CopyOf file)
    : h({}, false), mok(h.dir.file("MOK.DAT"), vfs.name()), ctx{mok, h.shared, h.scr, h.printer} {
  std::filesystem::copy_file(file.model, path());
  ctx.now = h.ctx.now;
  mok.OPEN();
  if (mok.ERRORCODE() != 0) throw std::runtime_error("open: " + std::string(mok.ERROR()));
}

FaultHarness::FaultHarness(const std::vector<data::RECORD>& records)
    : h(records), mok(h.dir.file("MOK.DAT"), vfs.name()), ctx{mok, h.shared, h.scr, h.printer} {
  open();
}

FaultHarness::FaultHarness(const std::vector<Seed>& seeds)
    : h(seeds), mok(h.dir.file("MOK.DAT"), vfs.name()), ctx{mok, h.shared, h.scr, h.printer} {
  open();
}

void FaultHarness::open() {
  ctx.now = h.ctx.now;
  h.mok.close();
  mok.OPEN();
  if (mok.ERRORCODE() != 0) throw std::runtime_error("open: " + std::string(mok.ERROR()));
  mok.GET(0);  // no current record, as at start-up
  mok.CLEAR();
}

bool FaultHarness::run(const std::function<void(Context&)>& proc, std::string_view keys) {
  h.keyboard.type(keys);
  try {
    proc(ctx);
  } catch (const platform::ScriptEnd&) {
    return false;
  }
  return true;
}

bool FaultHarness::shows(std::string_view needle) const {
  for (int row = 1; row <= 25; ++row)
    if (h.text(row).find(needle) != std::string::npos) return true;
  return false;
}

pid_t fork_on_pty(const std::string& dir, int* master) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  std::fflush(nullptr);
  const pid_t pid = ::forkpty(master, nullptr, nullptr, &ws);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("ESCDELAY");
    if (::chdir(dir.c_str()) != 0) ::_exit(100);
  }
  return pid;
}

PtyReader::~PtyReader() {
  ::close(master_);
}

void PtyReader::read_some(int timeout_ms) {
  if (!answered_ && out_.find("\x1b[c") != std::string::npos) {
    answered_ = true;
    type("\x1b[?62;22c");  // primary device attributes, and no answer to the protocol query
  }
  pollfd p{master_, POLLIN, 0};
  char buf[4096];
  if (::poll(&p, 1, timeout_ms) <= 0) return;
  const ssize_t n = ::read(master_, buf, sizeof buf);
  if (n > 0) out_.append(buf, static_cast<std::size_t>(n));
}

bool PtyReader::until(const std::string& text) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (text_of(out_).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= give_up) {
      ADD_FAILURE() << "no \"" << text << "\" on the terminal";
      return false;
    }
    read_some(50);
  }
  return true;
}

void PtyReader::type(const std::string& bytes) {
  EXPECT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

int PtyReader::wait_exit(pid_t pid) {
  int status = -1;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= give_up) {
      ADD_FAILURE() << "the program did not end";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    read_some(10);
  }
  for (;;) {  // what it sent last
    const std::size_t before = out_.size();
    read_some(100);
    if (out_.size() == before) break;
  }
  return status;
}

std::string text_of(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\x1b') {
      out.push_back(s[i]);
    } else if (i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
    } else if (i + 1 < s.size() && (s[i + 1] == '(' || s[i + 1] == ')')) {
      i += 2;
    } else if (i + 1 < s.size() && s[i + 1] != ']') {
      i += 1;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace pm::test
