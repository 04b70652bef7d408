// The label reports over a record file into a label file: all vendors (ZIP order), class "A" (a
// third of the records) and one product, each beside one ordered scan of the same key range
// writing the same bytes to a file of its own through stdio. The files are emptied before
// every iteration, outside the time.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/fixed.h"
#include "bench/gen.h"
#include "bench/suite.h"
#include "context/context.h"
#include "data/shared.h"
#include "labels/labels.h"
#include "platform/headless.h"
#include "platform/print_buffer.h"
#include "platform/printer.h"
#include "screen/def.h"
#include "screen/screen.h"

namespace pm::bench {
namespace {

using data::Field;

struct Kind {
  const char* op;
  data::Key key;
  const char* column;           // the key's column in the raw layout
  std::optional<Field> filter;  // records whose field equals the selection
};

std::string out_file(const char* who) {
  return data_dir() + "/labels-" + who + ".prn";
}

const Kind kAll{"RPT_ALL", data::Key::BY_ZIP, "k_zip", std::nullopt};
const Kind kClass{"RPT_CLASS", data::Key::BY_CLASS, "k_class", Field::CLASS};
const Kind kProduct{"RPT_PRODUCT", data::Key::BY_PRODUCT, "k_product", Field::PRODUCT};

// The selection of a kind: class "A"; for products the product of the file's first record.
std::string selection_of(const Kind& k, std::size_t n) {
  if (!k.filter) return {};
  if (*k.filter == Field::CLASS) return "A";
  data::Mok& mok = Files::get().ours(n);
  mok.GET(1);
  return std::string(rtrim(data::field_text(mok.rec, Field::PRODUCT)));
}

// One report into the label file; the seconds it took.
double ours_once(std::size_t n, const Kind& k, const std::string& selection) {
  data::Mok& mok = Files::get().ours(n);
  data::Shared shared;
  platform::ScriptedKeyboard keyboard;  // no key is pressed while the labels print
  platform::HeadlessDisplay display;
  platform::CountingSpeaker speaker;
  screen::Screen scr(keyboard, display, speaker);
  // As the program sets it up: the destination behind a buffer.
  const std::string out = out_file("ours");
  std::filesystem::remove(out);
  auto printer = platform::buffered(platform::file_printer(out));
  Context ctx{mok, shared, scr, *printer};
  // The prompts open next to the field of the screen underneath, as over the main menu.
  static constexpr screen::Item kItems[] = {screen::control(15, 19)};
  static constexpr screen::ScreenDef kUnder{25, 80, 0x1F, "MAINMENU", kItems};
  auto under = scr.open(kUnder);
  const auto t = Clock::now();
  if (k.filter) {
    // The prompt takes the selection and Enter, as typed.
    for (char c : selection) keyboard.press(static_cast<keys::Code>(c));
    keyboard.press(keys::ENTER);
    shared.SELECTION = "";
    (*k.filter == Field::CLASS ? labels::RPT_CLASS : labels::RPT_PRODUCT)(ctx);
  } else {
    labels::RPT_ALL(ctx);
  }
  return seconds_since(t);
}

// The same stream from one ordered scan of the key range that can hold the selection: CR, a
// page header, labels separated by CR CR CR (one per vendor among consecutive records), CR,
// and the page footer. It reads the records alone: a label needs nothing of the notes. Into the
// file at `path`; the seconds it took.
double scan_once(std::size_t n, const Kind& k, const std::string& selection,
                 const std::string& path) {
  sqlite3* db = Files::get().raw(n);
  sqlite3_stmt* q = Files::get().stmt(std::string("SELECT rec FROM mok WHERE ") + k.column +
                                      " >= ?1 AND " + k.column + " < ?2 ORDER BY " + k.column);
  std::string low, high(400, '\xFF');
  std::size_t width = 0, offset = 0;
  if (k.filter) {
    width = data::info(*k.filter).width;
    offset = data::info(*k.filter).offset;
    low = selection;
    low.resize(width, ' ');
    for (char& c : low) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    high = low + high;
  }
  std::string wanted = selection;
  wanted.resize(width, ' ');
  data::RECORD r;
  std::filesystem::remove(path);
  const auto t = Clock::now();
  std::FILE* out = std::fopen(path.c_str(), "ab");
  if (!out) throw std::runtime_error(path);
  sqlite3_bind_blob(q, 1, low.data(), static_cast<int>(low.size()), SQLITE_STATIC);
  sqlite3_bind_blob(q, 2, high.data(), static_cast<int>(high.size()), SQLITE_STATIC);
  std::fputs("\r\r", out);
  char last_vendor[30];
  bool first = true;
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    std::memcpy(&r, sqlite3_column_blob(q, 0), sizeof r);
    if (k.filter &&
        std::memcmp(reinterpret_cast<const char*>(&r) + offset, wanted.data(), width) != 0)
      continue;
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
  std::fclose(out);
  return seconds_since(t);
}

const Kind& kind_of(const std::string& op) {
  return op == kClass.op ? kClass : op == kProduct.op ? kProduct : kAll;
}

}  // namespace

std::string label_selection(std::size_t n, const std::string& op) {
  return selection_of(kind_of(op), n);
}

void register_labels() {
  for (std::size_t n : sizes()) {
    for (const Kind* k : {&kAll, &kClass, &kProduct}) {
      add(k->op, "paired", n, [k](benchmark::State& st, std::size_t m) {
        const std::string selection = selection_of(*k, m);
        const std::string scanned = out_file("scan");
        alternate(
            st, [&] { return std::vector<double>{ours_once(m, *k, selection)}; },
            [&] { return std::vector<double>{scan_once(m, *k, selection, scanned)}; })
            .report_rate(st, static_cast<double>(m));
        std::filesystem::remove(out_file("ours"));
        std::filesystem::remove(scanned);
      })->Iterations(rounds(3));
    }
  }
}

}  // namespace pm::bench
