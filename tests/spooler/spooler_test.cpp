// Labels through a real print spooler: the test's own CUPS scheduler (spooler/cups.h) with a
// cups-pdf queue and a raw queue, and `promaven labels` run against it. What cups-pdf made is
// read back with pdfinfo and pdftotext -bbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/printer.h"
#include "spooler/cups.h"

namespace pm::test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Eight vendors of class A, each line of a label holding a word of its own ("V3").
std::string records_csv() {
  std::string csv = "PRODUCT,CLASS,VENDOR,CONTACT,ADD_1,CITY,STATE,ZIP\n";
  for (int i = 1; i <= 8; ++i) {
    const std::string n = std::to_string(i);
    csv += "PENS,A,V" + n + " SUPPLY,C" + n + " SMITH,A" + n + " MAIN ST,T" + n + ",NY,1000" + n +
           "\n";
  }
  return csv + "MUGS,B,OTHER CO,,,,,\n";
}

class Spooler : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = cups_.dir() + "/work";
    fs::create_directories(work_);
    std::ofstream(work_ + "/records.csv") << records_csv();
    ASSERT_EQ(promaven({"create"}).status, 0);
    const Ran imported = promaven({"import", "records.csv"});
    ASSERT_EQ(imported.status, 0) << imported.out;
  }

  Ran promaven(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), PROMAVEN_BINARY);
    if (env.empty()) env = cups_.env();
    return run(args, env, work_);
  }

  // The queue names are this process's own: cups-pdf's configuration files sit side by side.
  static std::string unique(const std::string& name) { return name + std::to_string(::getpid()); }

  // The one PDF file cups-pdf made in `dir`.
  static std::string only_pdf(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".pdf") found.push_back(e.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? "" : found[0];
  }

  Cups cups_;
  std::string work_;
};

// The notice's job id: "... to Q, job Q-3".
std::string job_of(const std::string& notice, const std::string& queue) {
  std::smatch m;
  if (!std::regex_search(notice, m, std::regex("to " + queue + ", job (" + queue + "-[0-9]+)")))
    return "";
  return m[1];
}

struct Word {
  double x, y;
};

// Where pdftotext -bbox puts each word of `pdf`.
std::vector<std::pair<std::string, Word>> words_of(const std::string& pdf) {
  const Ran r = run({"pdftotext", "-bbox", pdf, "-"});
  std::vector<std::pair<std::string, Word>> out;
  const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)"[^>]*>([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), word);
       it != std::sregex_iterator(); ++it)
    out.push_back({(*it)[3], {std::stod((*it)[1]), std::stod((*it)[2])}});
  return out;
}

TEST_F(Spooler, SheetJobArrivesWithItsLabelsInTheirCellsAtActualSize) {
  const std::string q = unique("pdf");
  const std::string out_dir = cups_.add_pdf_queue(q);
  const Ran r = promaven({"labels", "class", "A", "--labels", "5160", "--printer", q});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string job = job_of(r.out, q);
  EXPECT_NE(job, "") << r.out;
  EXPECT_NE(r.out.find("8 labels to " + q + ", job " + job), std::string::npos) << r.out;
  EXPECT_EQ(cups_.wait_until_idle(q), 1);
  const std::string pdf = only_pdf(out_dir);
  const std::string info = run({"pdfinfo", pdf}).out;
  EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;             // Letter, as asked
  EXPECT_NE(info.find("PROMAVEN labels: class A"), std::string::npos) << info;  // the title
  // Label i (from 0) of 5160: its cell's corner at 0.1875in + 2.75in across, 0.5in + 1in down;
  // the vendor's first word a little inside it.
  int seen = 0;
  for (const auto& [text, at] : words_of(pdf)) {
    if (text.size() != 2 || text[0] != 'V') continue;
    const int i = text[1] - '1';
    const double left = 13.5 + (i % 3) * 198, top = 36 + (i / 3) * 72;
    EXPECT_GT(at.x, left) << text;
    EXPECT_LT(at.x, left + 12) << text;
    EXPECT_GT(at.y, top) << text;
    EXPECT_LT(at.y, top + 24) << text;
    ++seen;
  }
  EXPECT_EQ(seen, 8);
}

TEST_F(Spooler, QueueWithADriverGetsASheetOfItsPaperUnlessRawIsAsked) {
  const std::string q = unique("pdf");
  const std::string out_dir = cups_.add_pdf_queue(q);
  const Ran r = promaven({"labels", "all", "--printer", q});
  ASSERT_EQ(r.status, 0) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(", on (5160|L7160) sheets"))) << r.out;
  // The sheet of the queue's own default paper.
  const std::string sizes = cups_.admin({"lpoptions", "-p", q, "-l"});
  const bool a4 = sizes.find(" *A4 ") != std::string::npos;
  EXPECT_TRUE(a4 || sizes.find(" *Letter ") != std::string::npos) << sizes;
  EXPECT_EQ(m[1], a4 ? "L7160" : "5160");
  EXPECT_EQ(cups_.wait_until_idle(q), 1);
  const std::string pdf = only_pdf(out_dir);
  const std::string info = run({"pdfinfo", pdf}).out;
  EXPECT_NE(info.find(m[1] == "5160" ? "612 x 792 pts" : "595 x 842 pts"), std::string::npos)
      << info;
  int vendors = 0;
  for (const auto& [text, at] : words_of(pdf)) vendors += text.size() == 2 && text[0] == 'V';
  EXPECT_EQ(vendors, 8);

  const Ran raw = promaven({"labels", "all", "--printer", q, "--raw"});
  ASSERT_EQ(raw.status, 0) << raw.out;
  EXPECT_EQ(raw.out.find("sheets"), std::string::npos) << raw.out;
  // The calibration sheet goes the same way, on the queue's sheet.
  const Ran test = promaven({"labels", "test", "--printer", q});
  ASSERT_EQ(test.status, 0) << test.out;
  EXPECT_NE(test.out.find("the test sheet of " + std::string(m[1]) + " ("), std::string::npos)
      << test.out;
  EXPECT_NE(test.out.find(" to " + q + ", job " + q + "-"), std::string::npos) << test.out;
}

TEST_F(Spooler, RawQueueGetsTheRawStreamByteForByte) {
  RawPrinter printer;
  const std::string q = unique("raw");
  cups_.add_raw_queue(q, printer.port());
  const Ran r = promaven({"labels", "all", "--printer", q});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("9 labels to " + q + ", job " + q + "-"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("sheets"), std::string::npos) << r.out;
  ASSERT_EQ(promaven({"labels", "all", "-o", "labels.prn"}).status, 0);
  EXPECT_EQ(cups_.wait_until_idle(q), 1);
  // The backend has closed its connection once the job is done; the listener may lag.
  for (int i = 0; i < 100 && printer.jobs().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto jobs = printer.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], read_file(work_ + "/labels.prn"));
  EXPECT_EQ(jobs[0].size(), 1 + 1 + 9 * 161 + 8 * 3 + 1 + 2);
}

TEST_F(Spooler, EachRefusalSaysWhyAndPrintsNothing) {
  RawPrinter printer;
  const std::string q = unique("raw");
  cups_.add_raw_queue(q, printer.port());
  struct Case {
    const char* name;
    std::vector<std::string> before;  // a spooler command, QUEUE standing for the queue
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string says;
  } cases[] = {
      {"disabled",
       {"cupsdisable", q},
       {"--printer", q},
       cups_.env(),
       "the print queue " + q + " is disabled: its jobs would wait (cupsenable " + q +
           " starts it)"},
      {"rejecting",
       {"cupsreject", q},
       {"--printer", q},
       cups_.env(),
       "the print queue " + q + " is not accepting jobs (cupsaccept " + q + ")"},
      {"the default that is not there",
       {},
       {},
       {cups_.env()[0], "PRINTER=nosuch"},
       "there is no print queue nosuch (lpstat -p lists them)"},
      {"no default", {}, {}, cups_.env(), "no print queue is the default"},
      // A scheduler that is not running: nothing answers where it would listen.
      {"the scheduler stopped",
       {},
       {},
       {"CUPS_SERVER=" + cups_.dir() + "/stopped.sock"},
       "the print scheduler is not running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.before.empty()) cups_.admin(c.before);
    std::vector<std::string> args = {"labels", "all"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ran r = promaven(args, c.env);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("labels not printed: " + c.says), std::string::npos) << r.out;
    cups_.admin({"cupsenable", q});
    cups_.admin({"cupsaccept", q});
  }
  EXPECT_EQ(cups_.wait_until_idle(q), 0);
  EXPECT_TRUE(printer.jobs().empty());
}

// A job left half-way (Ctrl-Esc, an error, an exception) is never handed to the spooler: lp is
// ended while its input is still open, so the spooler never completes it.
TEST_F(Spooler, AbandonedJobLeavesNoCompletedJob) {
  RawPrinter printer;
  const std::string q = unique("raw");
  cups_.add_raw_queue(q, printer.port());
  ::setenv("CUPS_SERVER", cups_.server().c_str(), 1);
  platform::Destination d;
  d.spooler = true;
  d.queue = platform::Queue{q, true, ""};
  {
    auto p = platform::raw_printer(d, {});
    p->set_title("half a run");
    ASSERT_TRUE(p->open()) << p->error();
    const std::string half(5000, 'x');
    EXPECT_TRUE(p->write({reinterpret_cast<const std::uint8_t*>(half.data()), half.size()}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // lp has sent what it has
  }                                                               // destroyed without close()
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::unsetenv("CUPS_SERVER");
  EXPECT_EQ(run({"lpstat", "-W", "completed", "-o", q}, cups_.env()).out, "");
  EXPECT_TRUE(printer.jobs().empty());
}

}  // namespace
}  // namespace pm::test
