// Label runs against hostile destinations and sheet files: every run ends, boundedly, and says
// why. The labels command and the program itself are run as the user runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "support/harness.h"

namespace pm::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Ended {
  int status = -1;  // exit status, -1 when killed after 20 s
  std::string err;
  double seconds = 0;
};

// Runs `promaven labels ARGS` in `dir`; `meanwhile` (given the child's pid) runs once it started.
Ended labels_command(const std::string& dir, const std::vector<std::string>& args,
                     const std::function<void(pid_t)>& meanwhile = {}) {
  int err[2];
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::unsetenv("PROMAVEN_PRINTER");
    ::unsetenv("PROMAVEN_LABELS");
    std::vector<char*> argv{const_cast<char*>("promaven"), const_cast<char*>("labels")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(PROMAVEN_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  if (meanwhile) meanwhile(pid);
  Ended e;
  char buf[4096];
  for (;;) {
    pollfd p{err[0], POLLIN, 0};
    if (Clock::now() - started > std::chrono::seconds(20)) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    e.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) e.status = WEXITSTATUS(status);
  e.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return e;
}

// A reader of a FIFO that takes nothing for `stall_ms`, then everything.
class StalledReader {
 public:
  StalledReader(const std::string& fifo, int stall_ms) {
    fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    thread_ = std::thread([this, stall_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
      ::fcntl(fd_, F_SETFL, 0);
      char buf[65536];
      // Up to the writer's end (read returns 0 once it closed, as it has opened already).
      for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
        got_.append(buf, static_cast<std::size_t>(n));
    });
  }
  ~StalledReader() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  const std::string& got() {
    thread_.join();
    return got_;
  }

 private:
  int fd_ = -1;
  std::string got_;
  std::thread thread_;
};

// Hostile destinations and sheet files for `promaven labels`: each run ends within seconds
// with its own message, nothing hangs, the record file is never held for ever.
TEST(HostileLabelRuns, EveryRunEndsAndSaysWhy) {
  Harness h({}, false);
  fs::copy_file(model_file(40, 0), h.dir.file("MOK.DAT"));
  const std::string dir = h.dir.path().string();
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {"PDF to a FIFO nobody opens",
       {"all", "--labels", "5160", "-o", "fifo"},
       1,
       "labels not printed: cannot open fifo: No such device or address"},
      {"raw stream to a FIFO nobody opens",
       {"all", "-o", "fifo"},
       1,
       "labels not printed: cannot open fifo: No such device or address"},
      {"PDF to a device that fails every write",
       {"all", "--labels", "5160", "-o", "/dev/full"},
       1,
       "labels not printed: cannot write to /dev/full: No space left on device"},
      {"raw stream to a device that fails every write",
       {"all", "-o", "/dev/full"},
       1,
       "labels not printed: cannot write to /dev/full: No space left on device"},
      {"/dev/zero as a sheet file",
       {"all", "--labels", "/dev/zero", "-o", "x.pdf"},
       2,
       "/dev/zero: not a sheet file"},
      {"a preview to a FIFO nobody opens",
       {"all", "--labels", "5160", "--preview", "fifo"},
       1,
       "cannot open fifo: No such device or address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ended e = labels_command(dir, c.args);
    EXPECT_EQ(e.status, c.status) << e.err;
    EXPECT_NE(e.err.find("promaven: " + c.says), std::string::npos) << e.err;
    EXPECT_LT(e.seconds, 10) << e.err;
  }
}

// SIGINT while the printer takes nothing: the label being printed and the page footer still go
// once it reads again, the run stops there and says how many labels went out.
TEST(HostileLabelRuns, SignalWithAStalledReaderFinishesTheLabel) {
  Harness h({}, false);
  fs::copy_file(model_file(3000, 0), h.dir.file("MOK.DAT"));
  const std::string dir = h.dir.path().string();
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  StalledReader reader(dir + "/fifo", 800);
  const Ended e = labels_command(dir, {"all", "-o", "fifo"}, [](pid_t pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the pipe is full by now
    ::kill(pid, SIGINT);
  });
  EXPECT_EQ(e.status, 128 + SIGINT) << e.err;
  const std::string& got = reader.got();
  const std::string prefix = "promaven: stopped by SIGINT: ";
  ASSERT_EQ(e.err.rfind(prefix, 0), 0u) << e.err;
  const std::size_t n = std::stoul(e.err.substr(prefix.size()));
  EXPECT_NE(e.err.find(" labels to fifo"), std::string::npos) << e.err;
  // CR, the page header, n labels with CR CR CR between them, the page footer CR CR.
  EXPECT_GT(n, 100u);
  EXPECT_EQ(got.size(), 2 + n * 161 + (n - 1) * 3 + 2) << n;
  EXPECT_EQ(got.substr(got.size() - 6), "\r\n\n\r\r\r");  // a label's end, the footer
}

// Ctrl-Esc in the program while the printer takes nothing: the run stops after the label
// being printed, the menu is back and its notice counts the labels that went out.
TEST(HostileLabelRuns, CtrlEscWithAStalledReaderInTheProgram) {
  Harness h({}, false);
  fs::copy_file(model_file(3000, 0), h.dir.file("MOK.DAT"));
  const std::string dir = h.dir.path().string();
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  StalledReader reader(dir + "/fifo", 1500);
  int master = -1;
  const pid_t pid = fork_on_pty(dir, &master);
  if (pid == 0) {
    ::setenv("PROMAVEN_PRINTER", (dir + "/fifo").c_str(), 1);
    ::unsetenv("PROMAVEN_LABELS");
    execl(PROMAVEN_BINARY, "promaven", static_cast<char*>(nullptr));
    _exit(101);
  }
  PtyReader pty(master);
  ASSERT_TRUE(pty.until("Press ENTER to continue"));
  pty.type("\r");
  ASSERT_TRUE(pty.until("Show Database By PRODUCT"));
  pty.type("f\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the printer stalls
  pty.type("\x1d");                                             // Ctrl-] is Ctrl-Esc
  ASSERT_TRUE(pty.until("Stopped by Ctrl-Esc: "));
  const std::string& got = reader.got();  // the job is closed: the reader saw its end
  const std::string text = text_of(pty.output());
  const std::size_t at = text.rfind("Stopped by Ctrl-Esc: ");
  const std::size_t n = std::stoul(text.substr(at + 21));
  EXPECT_GT(n, 100u);
  EXPECT_EQ(got.size(), 2 + n * 161 + (n - 1) * 3 + 2) << n;
  pty.type("\x1b");
  ::kill(pid, SIGTERM);
  pty.wait_exit(pid);
}

// With no destination named, the program asks the spooler for its default queue only when the
// first labels are printed, not before its title; that run is then the queue's job: the PDF of
// a sheet for a queue with a driver, sent to that queue.
TEST(HostileLabelRuns, TheDefaultQueueIsAskedAtTheFirstRun) {
  Harness h({}, false);
  fs::copy_file(model_file(3000, 0), h.dir.file("MOK.DAT"));
  const std::string dir = h.dir.path().string();
  const std::string bin = dir + "/bin";
  fs::create_directories(bin);
  auto tool = [&](const std::string& name, const std::string& body) {
    std::ofstream(bin + "/" + name)
        << "#!/bin/sh\necho \"" << name << " $*\" >> '" << dir << "/asked'\n"
        << body;
    ::chmod((bin + "/" + name).c_str(), 0755);
  };
  tool("lpstat",
       "case \"$1\" in\n  -r) echo 'scheduler is running' ;;\n"
       "  -d) echo 'system default destination: office' ;;\nesac\n");
  tool("lpoptions",
       "[ \"$2\" = office ] || exit 0\n"
       "if [ \"$3\" = -l ]; then echo 'PageSize/Page Size: A4 *Letter'; exit 0; fi\n"
       "echo \"printer-is-accepting-jobs=true printer-make-and-model='Generic PDF Printer' "
       "printer-state=3\"\n");
  tool("lp", "printf '%s\\n' \"$@\" > '" + dir + "/args'\ncat > '" + dir +
                 "/job'\necho 'request id is office-7 (1 file(s))'\n");
  // An offset that the queue's sheet would take is still judged before anything is shown.
  const std::string bad_offset = "cd '" + dir + "' && env -u PROMAVEN_PRINTER -u PROMAVEN_LABELS" +
                                 " -u LPDEST -u PRINTER PATH='" + bin + ":" + std::getenv("PATH") +
                                 "' PROMAVEN_OFFSET=99,0 " + PROMAVEN_BINARY + " 2>&1 </dev/null";
  FILE* said = ::popen(bad_offset.c_str(), "r");
  ASSERT_NE(said, nullptr);
  std::string out;
  for (int c; (c = std::fgetc(said)) != EOF;) out.push_back(static_cast<char>(c));
  const int status = ::pclose(said);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(
      out, "promaven: PROMAVEN_OFFSET takes X,Y in millimetres (right and down, each within 20)\n");
  fs::remove(dir + "/asked");

  int master = -1;
  const pid_t pid = fork_on_pty(dir, &master);
  if (pid == 0) {
    ::setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
    for (const char* var :
         {"PROMAVEN_PRINTER", "PROMAVEN_LABELS", "PROMAVEN_OFFSET", "LPDEST", "PRINTER"})
      ::unsetenv(var);
    execl(PROMAVEN_BINARY, "promaven", static_cast<char*>(nullptr));
    _exit(101);
  }
  PtyReader pty(master);
  ASSERT_TRUE(pty.until("Press ENTER to continue"));
  EXPECT_FALSE(fs::exists(dir + "/asked"));
  pty.type("\r");
  ASSERT_TRUE(pty.until("Show Database By PRODUCT"));
  pty.type("f\r");
  EXPECT_TRUE(pty.until("to office, job office-7, on 5160 sheets"));
  pty.type("\x1b");
  ::kill(pid, SIGTERM);
  pty.wait_exit(pid);
  std::ifstream job(dir + "/job");
  std::string head(5, '\0');
  job.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
  std::ifstream args_file(dir + "/args");
  const std::string args((std::istreambuf_iterator<char>(args_file)), {});
  EXPECT_NE(args.find("-d\noffice\n"), std::string::npos) << args;
  EXPECT_NE(args.find("media=Letter"), std::string::npos) << args;
}

}  // namespace
}  // namespace pm::test
