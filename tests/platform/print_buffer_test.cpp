// The buffering printer in front of the destinations, and the document job kind (label sheets
// as PDF): a file whose content each job replaces, the spooler without the raw option.
#include "platform/print_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_spooler.h"
#include "platform/output_file.h"
#include "platform/printer.h"
#include "platform/printer_testing.h"

namespace pm::platform {
namespace {

namespace fs = std::filesystem;

// Keeps every write it gets; fails them from write number `fail_from` on (0: never).
class Recorder final : public Printer {
 public:
  explicit Recorder(std::vector<std::string>* writes, int fail_from = 0)
      : writes_(writes), fail_from_(fail_from) {}
  bool open() override { return true; }
  bool write(std::span<const std::uint8_t> b) override {
    writes_->emplace_back(b.begin(), b.end());
    if (fail_from_ > 0 && static_cast<int>(writes_->size()) >= fail_from_) {
      failed_ = true;
      return false;
    }
    return true;
  }
  bool close() override { return !failed_; }
  std::string error() const override { return failed_ ? "disk full (test)" : ""; }
  std::string destination() const override { return "the recorder"; }

 private:
  std::vector<std::string>* writes_;
  int fail_from_;
  bool failed_ = false;
};

bool send(Printer& p, std::string_view text) {
  return p.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s;
  return out;
}

TEST(BufferedPrinter, HandsOnTheSameBytesInLargePieces) {
  std::vector<std::string> writes;
  auto p = buffered(std::make_unique<Recorder>(&writes), 4096);
  EXPECT_EQ(p->destination(), "the recorder");
  ASSERT_TRUE(p->open());
  std::string all;
  for (int i = 0; i < 1000; ++i) {
    const std::string label(161, static_cast<char>('A' + i % 26));
    all += label + "\r\r\r";
    EXPECT_TRUE(send(*p, label));
    EXPECT_TRUE(send(*p, "\r\r\r"));
  }
  const std::string big(10000, 'z');  // larger than the buffer: passes straight on, in order
  all += big;
  EXPECT_TRUE(send(*p, big));
  EXPECT_TRUE(p->close());
  EXPECT_EQ(joined(writes), all);
  EXPECT_LE(writes.size(), all.size() / 4096 + 3);
  for (std::size_t i = 0; i + 2 < writes.size(); ++i) EXPECT_LE(writes[i].size(), 4096u);
}

// The first failed write ends the job: nothing more is handed on (a printer that failed once
// would only make the run wait again for every piece).
TEST(BufferedPrinter, FailureBehindIsReportedAndEndsTheJob) {
  std::vector<std::string> writes;
  auto p = buffered(std::make_unique<Recorder>(&writes, 1), 100);
  ASSERT_TRUE(p->open());
  EXPECT_TRUE(send(*p, std::string(60, 'a')));
  EXPECT_FALSE(send(*p, std::string(60, 'b')));  // hands the a's on, which fails
  EXPECT_EQ(p->error(), "disk full (test)");
  EXPECT_FALSE(send(*p, std::string(60, 'c')));   // not tried
  EXPECT_FALSE(send(*p, std::string(200, 'd')));  // nor a piece larger than the buffer
  EXPECT_FALSE(p->close());
  EXPECT_EQ(joined(writes), std::string(60, 'a'));
}

class DocumentJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pm-docjob-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(DocumentJobs, FileHoldsTheLastDocumentOnly) {
  auto p = document_file_printer(path("labels.pdf"), {});
  EXPECT_EQ(p->destination(), path("labels.pdf"));
  for (const char* doc : {"%PDF-first document, the longer one", "%PDF-second"}) {
    ASSERT_TRUE(p->open()) << p->error();
    EXPECT_TRUE(send(*p, doc));
    EXPECT_TRUE(p->close()) << p->error();
    EXPECT_EQ(read("labels.pdf"), doc);
  }
  // A job abandoned half-way (the printer destroyed before close) leaves the last document.
  {
    auto half = document_file_printer(path("labels.pdf"), {});
    ASSERT_TRUE(half->open());
    EXPECT_TRUE(send(*half, "%PDF-half"));
  }
  EXPECT_EQ(read("labels.pdf"), "%PDF-second");
  EXPECT_EQ(fs::directory_iterator(dir_)->path().filename(), "labels.pdf") << "a temporary is left";
  // The record file is never a destination.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  std::ofstream("MOK.DAT") << "records";
  auto onto = document_file_printer("MOK.DAT", {"MOK.DAT"});
  EXPECT_FALSE(onto->open());
  EXPECT_NE(onto->error().find("MOK.DAT"), std::string::npos) << onto->error();
  auto chosen = choose_pdf_printer(std::string("./MOK.DAT"), "Letter", {"MOK.DAT"});
  EXPECT_FALSE(chosen->open()) << "what to keep off reaches the document printer";
  fs::current_path(cwd);
  EXPECT_EQ(read("MOK.DAT"), "records");
}

// A FIFO or a device is written in place: a job that is abandoned or fails leaves it there,
// never unlinked like a temporary.
TEST_F(DocumentJobs, FifoOrDeviceOutlivesAJobThatFails) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    auto half = document_file_printer(path("fifo"), {});
    ASSERT_TRUE(half->open()) << half->error();
    EXPECT_TRUE(send(*half, "%PDF-half"));
  }
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(path("fifo")));

  fs::create_symlink("/dev/full", path("full"));
  auto full = document_file_printer(path("full"), {});
  ASSERT_TRUE(full->open()) << full->error();
  EXPECT_FALSE(send(*full, "%PDF-1.5 ..."));
  EXPECT_FALSE(full->close());
  EXPECT_NE(full->error().find("No space left on device"), std::string::npos) << full->error();
  EXPECT_TRUE(fs::is_symlink(path("full")));
  // The same through a failed commit, as an export ends.
  OutputFile out;
  ASSERT_TRUE(out.open(path("full"))) << out.error();
  EXPECT_TRUE(out.in_place());
  EXPECT_FALSE(out.write("PRODUCT,VENDOR\r\n"));
  EXPECT_FALSE(out.commit());
  EXPECT_TRUE(fs::is_symlink(path("full")));
  EXPECT_TRUE(fs::is_character_file(path("full")));
}

TEST_F(DocumentJobs, SpoolerGetsThePdfWithTheSheetsMediaAndNoRawOption) {
  const std::string lp = path("lp");
  std::ofstream(lp) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << path("args")
                    << "'\nexec /bin/cat > '" << path("job") << "'\n";
  ::chmod(lp.c_str(), 0755);
  auto p = pdf_spooler_printer("A4", lp);
  EXPECT_EQ(p->destination(), "the print spooler");
  ASSERT_TRUE(p->open()) << p->error();
  EXPECT_TRUE(send(*p, "%PDF-1.5 ..."));
  EXPECT_TRUE(p->close()) << p->error();
  EXPECT_EQ(read("args"), "-o\nmedia=A4\n-o\nprint-scaling=none\n-o\nfit-to-page=false\n");
  EXPECT_EQ(read("job"), "%PDF-1.5 ...");

  // Chosen without a destination: the spooler on PATH, else LABELS.PDF here.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  ::unsetenv("PROMAVEN_PRINTER");
  ::setenv("PATH", dir_.c_str(), 1);
  fake_spooler_tools(dir_);
  auto spooled = choose_pdf_printer(std::nullopt, "Letter");
  spooled->set_title("PROMAVEN labels: all vendors");
  ASSERT_TRUE(spooled->open()) << spooled->error();
  send(*spooled, "%PDF-spooled");
  EXPECT_TRUE(spooled->close()) << spooled->error();
  EXPECT_EQ(read("args"),
            "-d\nfake\n-t\nPROMAVEN labels: all vendors\n-o\nmedia=Letter\n-o\n"
            "print-scaling=none\n-o\nfit-to-page=false\n");
  ::setenv("PATH", path("nowhere").c_str(), 1);
  auto file = choose_pdf_printer(std::nullopt, "Letter");
  EXPECT_EQ(file->destination(), "LABELS.PDF");
  ASSERT_TRUE(file->open());
  send(*file, "%PDF-file");
  EXPECT_TRUE(file->close());
  ::setenv("PATH", old_path.c_str(), 1);
  fs::current_path(cwd);
  EXPECT_EQ(read("LABELS.PDF"), "%PDF-file");
}

}  // namespace
}  // namespace pm::platform
