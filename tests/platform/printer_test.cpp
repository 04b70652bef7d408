#include "platform/printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "fake_spooler.h"
#include "platform/print_buffer.h"
#include "platform/printer_testing.h"

namespace pm::platform {
namespace {

namespace fs = std::filesystem;

bool send(Printer& p, std::string_view text) {
  return p.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool one_printable_line(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return !s.empty() && s.front() != ' ' && s.back() != ' ';
}

// Sets an environment variable (or unsets it, for nullptr) until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pm-printer-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // An executable shell script standing in for lp; "$DIR" in `body` is the scratch directory.
  std::string fake_lp(const std::string& body, const std::string& name = "fake-lp") {
    const std::string p = path(name);
    std::ofstream(p) << "#!/bin/sh\nDIR='" << dir_ << "'\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }

  std::string dir_;
};

TEST_F(PrinterTest, FileIsCreatedThenAppendedTo) {
  auto printer = file_printer(path("labels.prn"));
  ASSERT_TRUE(printer->open()) << printer->error();
  EXPECT_TRUE(send(*printer, "AB\r\n"));
  EXPECT_TRUE(printer->close());
  ASSERT_TRUE(printer->open());
  EXPECT_TRUE(send(*printer, std::string("C\0\xff", 3)));
  EXPECT_TRUE(printer->close());
  EXPECT_EQ(read_file(path("labels.prn")), std::string("AB\r\nC\0\xff", 7));
  EXPECT_EQ(printer->error(), "");
}

TEST_F(PrinterTest, DestinationThatCannotBeOpenedFailsAtOnce) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  for (const std::string& dest : {dir_, path("no-such-dir/labels.prn"), path("fifo")}) {
    auto printer = file_printer(dest);
    EXPECT_FALSE(printer->open()) << dest;
    const std::string error = printer->error();
    EXPECT_NE(error.find("cannot open " + dest + ": "), std::string::npos) << error;
    EXPECT_TRUE(one_printable_line(error)) << error;
    EXPECT_FALSE(send(*printer, "x"));
    EXPECT_FALSE(printer->close());
  }
}

TEST_F(PrinterTest, FailedWriteFailsTheJob) {
  auto printer = file_printer("/dev/full");
  ASSERT_TRUE(printer->open()) << printer->error();
  EXPECT_FALSE(send(*printer, "label one"));
  EXPECT_FALSE(send(*printer, "label two"));  // still attempted
  EXPECT_FALSE(printer->close());
  EXPECT_EQ(printer->error(), "cannot write to /dev/full: No space left on device");
}

TEST_F(PrinterTest, SpoolerGetsEveryByteAsOneRawJobAndItsOutputIsKept) {
  const std::string lp = fake_lp(
      "printf '%s\\n' \"$@\" > \"$DIR/args\"\n"
      "cat > \"$DIR/job\"\n"
      "echo 'request id is fake-1 (1 file(s))'\n"
      "echo 'lp: a warning' >&2");
  std::string bytes;
  for (int i = 0; i < 40000; ++i) bytes.push_back(static_cast<char>(i % 256));

  // Nothing lp says may reach our own output (the screen).
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  const int catcher = ::open(path("our-output").c_str(), O_WRONLY | O_CREAT, 0600);
  ::dup2(catcher, 1);
  ::dup2(catcher, 2);
  auto printer = spooler_printer(lp);
  const bool opened = printer->open();
  const bool written = send(*printer, bytes);
  const bool closed = printer->close();
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(catcher);
  ::close(saved_out);
  ::close(saved_err);

  EXPECT_TRUE(opened && written && closed) << printer->error();
  EXPECT_EQ(printer->error(), "");
  EXPECT_EQ(read_file(path("job")), bytes);
  EXPECT_EQ(read_file(path("args")), "-o\nraw\n");
  EXPECT_EQ(read_file(path("our-output")), "");
}

TEST_F(PrinterTest, SpoolerFailuresAreJudgedByItsExitAndNeverHang) {
  struct Case {
    std::string script;
    std::size_t bytes;  // how much the run sends
    bool write_ok;
    std::string error;
  } cases[] = {
      {"cat >/dev/null; echo 'lp: Error - No default destination.' >&2; exit 1", 161, true,
       "lp: Error - No default destination."},
      // Ends without reading: the write fails instead of killing us with SIGPIPE.
      {"exit 3", 1 << 20, false, "failed with exit status 3"},
      {"cat >/dev/null; kill -9 $$", 161, true, "was ended by signal 9"},
      {"cat >/dev/null; printf 'lp: \\033[1mno\\n\\tprinter \\303\\244\\342\\202\\254\\n' >&2; "
       "exit 1",
       161, true, "lp: \\x1B[1mno printer \x84?"},
      // Alive but never reading, or never finishing: given up after the timeout.
      {"exec sleep 30", 1 << 20, false, "is not taking the labels"},
      {"cat >/dev/null; exec sleep 30", 161, true, "did not finish the job"},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto printer = spooler_printer(fake_lp(c.script), 300);
    ASSERT_TRUE(printer->open()) << printer->error();
    EXPECT_EQ(send(*printer, std::string(c.bytes, 'x')), c.write_ok) << c.script;
    EXPECT_FALSE(printer->close()) << c.script;
    const std::string error = printer->error();
    EXPECT_NE(error.find(c.error), std::string::npos) << c.script << " said: " << error;
    EXPECT_TRUE(one_printable_line(error)) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.script;
  }
}

TEST_F(PrinterTest, SpoolerThatCannotStart) {
  auto printer = spooler_printer(path("no-such-lp"));
  EXPECT_FALSE(printer->open());
  EXPECT_EQ(printer->error().rfind("cannot start " + path("no-such-lp") + ": ", 0), 0u)
      << printer->error();
  EXPECT_FALSE(send(*printer, "x"));
}

// lp hands the spooler what it has once its input ends: a job left half-way must end lp first.
// This lp takes 1000 bytes, pauses (the printer gives up on it), then takes the rest and
// "prints" when its input ends.
TEST_F(PrinterTest, JobLeftHalfWayIsNeverHandedOver) {
  const std::string lp = fake_lp(
      "head -c 1000 > \"$DIR/partial\"; sleep 0.5; cat >> \"$DIR/partial\" && "
      "mv \"$DIR/partial\" \"$DIR/job\"");
  const struct {
    const char* name;
    std::function<void(Printer&)> leave;
  } cases[] = {
      {"destroyed without close()", [](Printer& p) { EXPECT_TRUE(send(p, "half a run")); }},
      {"a write that times out",
       [](Printer& p) {
         EXPECT_FALSE(send(p, std::string(1 << 20, 'x')));
         std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the run goes on
         EXPECT_FALSE(p.close());
       }},
      {"closed right after an interrupted write",
       [](Printer& p) {
         p.set_interrupt([] { return true; });
         EXPECT_FALSE(send(p, std::string(1 << 20, 'x')));
         EXPECT_TRUE(p.interrupted());
         EXPECT_FALSE(p.close());
         EXPECT_EQ(p.error(), "the job was abandoned");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto printer = spooler_printer(lp, 200);
      ASSERT_TRUE(printer->open());
      c.leave(*printer);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_FALSE(fs::exists(path("job")));
    fs::remove(path("partial"));
  }
}

TEST_F(PrinterTest, DestinationIsOptionThenEnvironmentThenSpoolerThenLabelsFile) {
  ScopedEnv no_env("PROMAVEN_PRINTER", nullptr);
  ScopedEnv path_without_lp("PATH", dir_.c_str());
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);

  EXPECT_EQ(describe_destination(path("opt.prn")), path("opt.prn") + " (chosen by --printer)");
  EXPECT_EQ(describe_destination(std::nullopt),
            "LABELS.PRN in the current directory (no print spooler installed)");
  auto fallback = choose_printer(std::nullopt);
  ASSERT_TRUE(fallback->open());
  send(*fallback, "to the file");
  EXPECT_TRUE(fallback->close());
  EXPECT_EQ(read_file(path("LABELS.PRN")), "to the file");

  fake_lp("printf '%s\\n' \"$@\" > \"$DIR/args\"; exec /bin/cat > \"$DIR/job\"",
          "lp");  // PATH has nothing else
  fake_spooler_tools(dir_);
  EXPECT_EQ(describe_destination(std::nullopt), "the print spooler's default printer (lp -o raw)");
  auto spooled = choose_printer(std::nullopt);
  ASSERT_TRUE(spooled->open()) << spooled->error();
  send(*spooled, "to the spooler");
  EXPECT_TRUE(spooled->close()) << spooled->error();
  EXPECT_EQ(read_file(path("job")), "to the spooler");
  EXPECT_EQ(read_file(path("args")), "-d\nfake\n-o\nraw\n");
  // A name without a slash is the queue the spooler knows by it, else a file here.
  auto queue = choose_printer("fake");
  EXPECT_EQ(queue->destination(), "fake");
  auto file = choose_printer("notaqueue");
  EXPECT_EQ(file->destination(), "notaqueue");

  {
    ScopedEnv env("PROMAVEN_PRINTER", path("env.prn").c_str());
    EXPECT_EQ(describe_destination(std::nullopt),
              path("env.prn") + " (chosen by PROMAVEN_PRINTER)");
    EXPECT_EQ(describe_destination(path("opt.prn")), path("opt.prn") + " (chosen by --printer)");
    auto chosen = choose_printer(std::nullopt);
    ASSERT_TRUE(chosen->open());
    send(*chosen, "to the variable's file");
    EXPECT_TRUE(chosen->close());
    EXPECT_EQ(read_file(path("env.prn")), "to the variable's file");
  }
  fs::current_path(cwd);
}

TEST_F(PrinterTest, WhereLabelsMayGoAndWhereNever) {
  ScopedEnv no_env("PROMAVEN_PRINTER", nullptr);
  ScopedEnv path_without_lp("PATH", dir_.c_str());
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  std::ofstream("MOK.DAT") << "the record file";
  std::ofstream("victim") << "not for labels";
  fs::create_directory("sub");
  const struct {
    const char* name;
    std::function<void()> setup;
    std::optional<std::string> option;  // --printer; none: the default LABELS.PRN
    bool opens;
    std::string says;
    std::string written_to;  // where the labels land when they may
  } cases[] = {
      {"default LABELS.PRN planted as a link", [] { fs::create_symlink("victim", "LABELS.PRN"); },
       std::nullopt, false, "LABELS.PRN: it is a symbolic link, not followed", ""},
      {"the record file", [] {}, "MOK.DAT", false, "it is the record file MOK.DAT", ""},
      {"the record file by another path", [] {}, "sub/../MOK.DAT", false, "record file", ""},
      {"a link to the record file", [] { fs::create_symlink("MOK.DAT", "lp0"); }, "lp0", false,
       "record file", ""},
      {"the journal's name", [] {}, "MOK.DAT-journal", false, "record file", ""},
      {"an explicit link (as a device link)", [] { fs::create_symlink("sub/out.prn", "lp0"); },
       "lp0", true, "", "sub/out.prn"},
  };
  for (const auto& c : cases) {
    c.setup();
    auto printer = choose_printer(c.option, {"MOK.DAT"});
    EXPECT_EQ(printer->open(), c.opens) << c.name << ": " << printer->error();
    EXPECT_NE(printer->error().find(c.says), std::string::npos)
        << c.name << ": " << printer->error();
    EXPECT_TRUE(c.opens || one_printable_line(printer->error())) << c.name;
    send(*printer, "LABEL");
    printer->close();
    if (!c.written_to.empty()) {
      EXPECT_EQ(read_file(c.written_to), "LABEL") << c.name;
    }
    EXPECT_EQ(read_file("MOK.DAT"), "the record file") << c.name;
    EXPECT_EQ(read_file("victim"), "not for labels") << c.name;
    EXPECT_FALSE(fs::exists("MOK.DAT-journal")) << c.name;
    for (const char* name : {"LABELS.PRN", "lp0"}) fs::remove(name);
  }
  fs::current_path(cwd);
}

// A FIFO whose reader stops reading: the job fails after the timeout instead of hanging in
// write(), also when the interrupt test says stop (the piece being printed still gets the
// timeout, and this reader takes nothing).
TEST_F(PrinterTest, DestinationThatTakesNothingIsGivenUp) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);  // never reads
  ASSERT_GE(reader, 0);
  const std::string a_lot(1 << 20, 'x');
  for (bool interrupted : {false, true}) {
    // Through the buffer the program puts in front: the interrupt test reaches the file.
    auto printer = buffered(file_printer(path("fifo"), {}, 300));
    int checks = 0;
    printer->set_interrupt([&] { return interrupted && ++checks == 3; });
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(printer->open()) << printer->error();
    EXPECT_FALSE(send(*printer, a_lot));
    EXPECT_FALSE(printer->close());
    EXPECT_NE(printer->error().find("is not taking the labels"), std::string::npos)
        << printer->error();
    EXPECT_EQ(printer->stop_requested(), interrupted);
    EXPECT_EQ(printer->marks_out(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    char buf[65536];
    while (::read(reader, buf, sizeof buf) > 0) {
    }
  }
  ::close(reader);
}

// A printer slower than the program: a stop while it is waited for ends the run after the
// label being printed, whose rest still goes, with what follows; the labels gathered after it
// are dropped.
TEST_F(PrinterTest, StopWhileThePrinterIsWaitedForFinishesTheLabelBeingPrinted) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto printer = buffered(file_printer(path("fifo"), {}, 5000), 16384);
  // Ctrl-Esc is down from the start: it counts once the printer takes nothing.
  printer->set_interrupt([] { return true; });
  ASSERT_TRUE(printer->open());
  std::string got;
  std::thread slow([&] {  // reads nothing for a while, then everything
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::fcntl(reader, F_SETFL, 0);
    char buf[65536];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, n);
  });
  auto label = [](std::size_t i) {
    std::string l = std::to_string(i);
    return l + std::string(161 - l.size(), static_cast<char>('A' + i % 26));
  };
  std::size_t made = 0;
  while (!printer->stop_requested() && made < 5000) {
    EXPECT_TRUE(send(*printer, label(made)));
    printer->mark();
    ++made;
  }
  EXPECT_TRUE(printer->stop_requested());
  EXPECT_TRUE(send(*printer, "\r\r"));  // the page footer
  EXPECT_TRUE(printer->close()) << printer->error();
  slow.join();
  ::close(reader);
  // The labels before the stop and the one being printed, whole, then the footer; the ones
  // gathered after it are not sent.
  const std::size_t out = printer->marks_out();
  EXPECT_GT(out, 0u);
  EXPECT_LT(out, made);
  std::string expected;
  for (std::size_t i = 0; i < out; ++i) expected += label(i);
  EXPECT_EQ(got, expected + "\r\r");
}

// Once lp has all of the job, the spooler has it: a Ctrl-Esc then (here every test says so)
// neither kills lp (which may have handed the job over already) nor calls the job abandoned.
TEST_F(PrinterTest, JobHandedOverIsWaitedForWhateverTheKeysSay) {
  const std::string lp =
      fake_lp("cat > \"$DIR/partial\"; sleep 0.3; mv \"$DIR/partial\" \"$DIR/job\"");
  auto printer = spooler_printer(lp);
  int checks = 0;
  printer->set_interrupt([&] { return ++checks, true; });
  ASSERT_TRUE(printer->open());
  EXPECT_TRUE(send(*printer, "a run"));
  EXPECT_TRUE(printer->close()) << printer->error();
  EXPECT_EQ(read_file(path("job")), "a run");

  // A job that ends well takes the keys typed while it was waited for, once more at the end.
  auto quick = spooler_printer(fake_lp("cat >/dev/null", "quick-lp"));
  checks = 0;
  quick->set_interrupt([&] { return ++checks, false; });
  ASSERT_TRUE(quick->open());
  EXPECT_TRUE(send(*quick, "a run"));
  EXPECT_TRUE(quick->close()) << quick->error();
  EXPECT_GE(checks, 1);
}

}  // namespace
}  // namespace pm::platform
