// The CSV importer on any bytes, as `promaven import` runs it: an import either succeeds on
// well-formed CSV, adding at most one record per data row (rows without values are skipped),
// or fails and adds nothing; the file stays sound throughout.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/mok.h"
#include "fuzz.h"
#include "support/fault_vfs.h"
#include "tools/csv.h"
#include "tools/tools.h"

namespace {

// Every connection goes through this VFS: syncs are skipped, the disk is not what is tested.
pm::test::FaultVfs& fast_disk() {
  static pm::test::FaultVfs vfs("fuzz-fast", true);
  vfs.skip_syncs = true;
  return vfs;
}

// A scratch directory holding MOK.DAT, made the current directory.
void prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  fast_disk();
  char dir[] = "/tmp/promaven-csv-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(dir) != nullptr, "a scratch directory");
  std::filesystem::current_path(dir);
}

std::uint32_t records() {
  pm::data::Mok mok("MOK.DAT");
  mok.OPEN();
  FUZZ_CHECK(mok.ERRORCODE() == 0, "MOK.DAT opens");
  return mok.RECORDS();
}

// Data rows of the input when it is well-formed CSV with one of the separators the importer
// may take (the most rows of those); -1 when the reader rejects it with each.
long data_rows(const std::string& text) {
  long most = -1;
  for (char separator : {',', ';', '\t'}) {
    std::istringstream in(text);
    pm::tools::csv::Reader reader(in, separator);
    pm::tools::csv::Row row;
    long rows = -1;
    while (reader.next(&row)) ++rows;
    if (!reader.error()) most = std::max(most, rows);
  }
  return most;
}

// Runs a tool with its messages sent nowhere.
int quietly(const std::vector<std::string>& args) {
  std::fflush(stderr);
  const int saved = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  close(null);
  const int status = pm::tools::run_tool(args);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return status;
}

// How many inputs the importer took and refused, told at the end.
struct Tally {
  long accepted = 0, refused = 0, rows = 0;
  ~Tally() {
    std::printf("csv_fuzz: %ld imports accepted (%ld records), %ld refused\n", accepted, rows,
                refused);
  }
} tally;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prepare();
  static int runs = 0;
  if (runs++ % 500 == 0) {
    // A fresh file now and then keeps every import quick.
    std::filesystem::remove("MOK.DAT");
    FUZZ_CHECK(quietly({"create"}) == 0, "create makes MOK.DAT");
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream("in.csv", std::ios::binary | std::ios::trunc) << text;

  const std::uint32_t before = records();
  const int status = quietly({"import", "in.csv"});
  const std::uint32_t after = records();
  const long rows = data_rows(text);
  // UTF-16 text is read after conversion; the byte count of rows does not apply to it.
  const bool utf16 = text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
  if (status == 0) {
    FUZZ_CHECK(after >= before, "an import adds records or nothing");
    if (!utf16) {
      FUZZ_CHECK(rows >= 0, "an import succeeds only on well-formed CSV");
      FUZZ_CHECK(after - before <= static_cast<std::uint32_t>(rows),
                 "at most one record per data row");
    }
    ++tally.accepted;
    tally.rows += rows;
  } else {
    FUZZ_CHECK(after == before, "a failed import adds nothing");
    ++tally.refused;
  }
  if (runs % 50 == 0 || (status == 0 && rows > 0 && runs % 5 == 0)) {
    pm::data::Mok mok("MOK.DAT");
    mok.OPEN();
    FUZZ_CHECK(mok.verify().empty(), "the file stays sound");
  }
  return 0;
}
