#include "platform/printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

TEST_F(PrinterTest, AbandonedSpoolerJobPrintsNothing) {
  const std::string lp = fake_lp("cat > \"$DIR/partial\" && mv \"$DIR/partial\" \"$DIR/job\"");
  {
    auto printer = spooler_printer(lp);
    ASSERT_TRUE(printer->open());
    EXPECT_TRUE(send(*printer, "half a run"));
  }  // destroyed without close()
  EXPECT_FALSE(fs::exists(path("job")));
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

  fake_lp("exec /bin/cat > \"$DIR/job\"", "lp");  // PATH has nothing else
  EXPECT_EQ(describe_destination(std::nullopt), "the print spooler's default printer (lp -o raw)");
  auto spooled = choose_printer(std::nullopt);
  ASSERT_TRUE(spooled->open());
  send(*spooled, "to the spooler");
  EXPECT_TRUE(spooled->close()) << spooled->error();
  EXPECT_EQ(read_file(path("job")), "to the spooler");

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

}  // namespace
}  // namespace pm::platform
