// RPT_ALL over the whole file into /dev/null, beside one ordered scan writing the same bytes.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "base/fixed.h"
#include "bench/suite.h"
#include "context/context.h"
#include "data/shared.h"
#include "labels/labels.h"
#include "platform/headless.h"
#include "platform/printer.h"
#include "screen/screen.h"

namespace pm::bench {
namespace {

using data::Field;

void rpt_all_ours(benchmark::State& st, std::size_t n) {
  data::Mok& mok = Files::get().ours(n);
  data::Shared shared;
  platform::ScriptedKeyboard keyboard;  // no key is pressed while the labels print
  platform::HeadlessDisplay display;
  platform::CountingSpeaker speaker;
  screen::Screen scr(keyboard, display, speaker);
  auto printer = platform::file_printer("/dev/null");
  Context ctx{mok, shared, scr, *printer};
  Samples s;
  for (auto _ : st) {
    const auto t = Clock::now();
    labels::RPT_ALL(ctx);
    s.add(st, seconds_since(t));
  }
  st.counters["m"] = static_cast<double>(n) / s.median();
  st.counters["s"] = s.median();
}

// The same stream: CR, a page header, labels separated by CR CR CR (one per vendor among
// consecutive records in ZIP order), CR, and the page footer.
void rpt_all_sqlite(benchmark::State& st, std::size_t n) {
  sqlite3* db = Files::get().raw(n);
  sqlite3_stmt* q = Files::get().stmt("SELECT rec, memo FROM mok WHERE k_zip >= x'' ORDER BY k_zip");
  std::FILE* out = std::fopen("/dev/null", "wb");
  if (!out) throw std::runtime_error("/dev/null");
  Samples s;
  data::RECORD r;
  data::Memo memo;
  for (auto _ : st) {
    const auto t = Clock::now();
    std::fputs("\r\r", out);
    char last_vendor[30];
    bool first = true;
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
      std::memcpy(&r, sqlite3_column_blob(q, 0), sizeof r);
      const int m = sqlite3_column_bytes(q, 1);
      if (m > 0) std::memcpy(memo.data(), sqlite3_column_blob(q, 1), static_cast<std::size_t>(m));
      if (!first && std::memcmp(last_vendor, r.VENDOR, sizeof last_vendor) == 0) continue;
      if (!first) std::fputs("\r\r\r", out);
      first = false;
      std::memcpy(last_vendor, r.VENDOR, sizeof last_vendor);
      char label[161];
      char* p = label;
      auto put = [&](const void* src, std::size_t len) {
        std::memcpy(p, src, len);
        p += len;
      };
      put(r.VENDOR, 30);
      put("\n\rATT. ", 7);
      put(r.CONTACT, 15);
      put("\n\r", 2);
      put(r.ADD_1, 30);
      put("\n\r", 2);
      put(r.ADD_2, 30);
      put("\n\r", 2);
      put(r.CITY, 20);
      put(", ", 2);
      put(r.STATE, 2);
      put("     ", 5);
      put(r.ZIP, 10);
      put("\r\n\n\r", 4);
      std::fwrite(label, 1, static_cast<std::size_t>(p - label), out);
    }
    sqlite3_reset(q);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    std::fputs("\r\r\r", out);
    std::fflush(out);
    s.add(st, seconds_since(t));
  }
  std::fclose(out);
  st.counters["m"] = static_cast<double>(n) / s.median();
  st.counters["s"] = s.median();
}

}  // namespace

void register_labels() {
  for (std::size_t n : sizes()) {
    add("RPT_ALL", "ours", n, rpt_all_ours)->Iterations(3);
    add("RPT_ALL", "sqlite", n, rpt_all_sqlite)->Iterations(3);
  }
}

}  // namespace pm::bench
