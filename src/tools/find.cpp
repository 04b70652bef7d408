// `promaven find TEXT [--view product|class|vendor|line] [--csv]`: the records that mention a
// text, in a view's order, for scripts. Exit status: 0 when some record mentions the text, 1
// when none does, 2 for a usage error or when the records cannot be read.
#include "tools/find.h"

#include <algorithm>
#include <any>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/fixed.h"
#include "data/mok.h"
#include "data/record.h"
#include "platform/cp437.h"
#include "tools/command.h"
#include "tools/csv.h"
#include "tools/export.h"
#include "tools/toolkit.h"

namespace pm::tools {

namespace {

using data::Field;
using data::Key;

// The exit status when find cannot answer: 0 is "found", 1 "none found", as grep's.
constexpr int kTrouble = 2;

struct ViewName {
  std::string_view name;
  Key key;
};
constexpr ViewName kViews[] = {{"product", Key::BY_PRODUCT},
                               {"class", Key::BY_CLASS},
                               {"vendor", Key::BY_VENDOR},
                               {"line", Key::BY_LINE_KEY}};

// The line of the record in the buffer appended to `out` (find.h); `scratch` is for the
// code page 437 text.
void append_line(std::string& out, const data::Mok& mok, Key key, bool as_csv,
                 std::string& scratch) {
  if (as_csv) {
    std::ostringstream row;
    csv::write_row(row, csv_guarded(exported_row(mok)));
    out += row.str();
    return;
  }
  const data::KeyInfo& k = data::info(key);
  scratch.clear();
  auto add = [&](Field f) {
    if (!scratch.empty()) scratch += "  ";
    scratch += data::field_text(mok.rec, f);
  };
  for (std::size_t i = 0; i < k.part_count; ++i) add(k.parts[i]);
  add(Field::CITY);
  add(Field::VOICE);
  cp437::append_utf8(out, rtrim(scratch));
  out += '\n';
}

// A record found: where its place in the order and its line are kept.
struct Found {
  std::uint32_t pos;
  std::uint32_t place_at;  // in the places' bytes
  std::uint32_t line_at;   // in the held lines, or (kNotHeld) in the window's
  std::uint32_t line_size;
  std::uint16_t place_size;
  bool held;
};

}  // namespace

std::size_t write_mentions(data::Mok& mok, Key key, std::string_view text, bool as_csv,
                           std::size_t held, const std::function<void(std::string_view)>& write) {
  std::vector<Found> found;
  std::string places, lines, line, scratch;
  // Never grown: a line that would not fit is made again when printed.
  lines.reserve(held);
  mok.each_mention(key, text, [&](std::uint32_t pos, std::string_view place) {
    if (places.size() + place.size() > UINT32_MAX) throw std::bad_alloc();
    Found f{pos, static_cast<std::uint32_t>(places.size()), 0,
            0,   static_cast<std::uint16_t>(place.size()),  false};
    places += place;
    if (lines.size() < held) {
      line.clear();
      append_line(line, mok, key, as_csv, scratch);
      if (line.size() <= held - lines.size()) {
        f.line_at = static_cast<std::uint32_t>(lines.size());
        f.line_size = static_cast<std::uint32_t>(line.size());
        f.held = true;
        lines += line;
      }
    }
    found.push_back(f);
    return true;
  });
  auto place_of = [&](const Found& f) {
    return std::string_view(places.data() + f.place_at, f.place_size);
  };
  std::sort(found.begin(), found.end(),
            [&](const Found& a, const Found& b) { return place_of(a) < place_of(b); });
  places = std::string();
  // Printed a window at a time: the records of the lines not held read again first, in
  // position order.
  constexpr std::size_t kWindow = 4096;
  std::string out, again;
  std::vector<Found*> window;
  for (std::size_t from = 0; from < found.size();) {
    std::size_t to = from;
    window.clear();
    for (; to < found.size() && window.size() < kWindow; ++to) {
      if (!found[to].held) window.push_back(&found[to]);
    }
    std::sort(window.begin(), window.end(),
              [](const Found* a, const Found* b) { return a->pos < b->pos; });
    again.clear();
    for (Found* f : window) {
      mok.GET(f->pos);
      if (mok.ERRORCODE() != 0) {
        write(out);
        throw data::FatalError("GET", mok.ERRORCODE());
      }
      f->line_at = static_cast<std::uint32_t>(again.size());
      append_line(again, mok, key, as_csv, scratch);
      f->line_size = static_cast<std::uint32_t>(again.size() - f->line_at);
    }
    for (; from < to; ++from) {
      const Found& f = found[from];
      out.append((f.held ? lines : again).data() + f.line_at, f.line_size);
      if (out.size() >= (1 << 16)) {
        write(out);
        out.clear();
      }
    }
  }
  write(out);
  return found.size();
}

namespace {

struct FindRequest {
  std::string text;  // code page 437
  Key key = Key::BY_PRODUCT;
  bool as_csv = false;
};

std::optional<FindRequest> parse(const std::vector<std::string>& args, std::string* error) {
  ToolArgs words(args);
  std::string a, view = "product";
  FindRequest o;
  while (words.next_option(&a)) {
    if (a == "--csv") {
      o.as_csv = true;
    } else if (!words.value_of(a, "--view", &view)) {
      *error = "find: unknown option " + a;
      return std::nullopt;
    }
  }
  if (words.operands().size() != 1) {
    *error = "find takes one text";
    return std::nullopt;
  }
  const ViewName* chosen = nullptr;
  for (const ViewName& v : kViews) {
    if (v.name == view) chosen = &v;
  }
  if (!chosen) {
    *error = "find: no view \"" + view + "\" (product, class, vendor or line)";
    return std::nullopt;
  }
  o.key = chosen->key;
  // The text as the program keeps it: code page 437.
  const std::optional<std::string> text = cp437::from_utf8(words.operands()[0]);
  if (!text) {
    *error = "find: the text has a character code page 437 cannot show";
    return std::nullopt;
  }
  o.text = *text;
  return o;
}

int run(const std::any& parsed, const Invocation& at) {
  const FindRequest& o = std::any_cast<const FindRequest&>(parsed);
  data::Mok mok(at.records);
  if (!open_file(mok, at.records, {data::E_REBUILD, data::E_READ_ONLY})) return kTrouble;
  auto write = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); };
  if (o.as_csv) {
    std::ostringstream header;
    csv::write_row(header, exported_header());
    write(header.str());
  }
  std::size_t found = 0;
  try {
    found = write_mentions(mok, o.key, o.text, o.as_csv, kHeldLines, write);
  } catch (const data::FatalError& e) {
    say(at.records.name() + ": " + e.what());
    return kTrouble;
  }
  if (std::fflush(stdout) != 0) {
    say("find: cannot write the output");
    return kTrouble;
  }
  return found > 0 ? 0 : 1;
}

}  // namespace

extern const Command kFindCommand = {
    .name = "find",
    .usage =
        [] {
          return std::vector<Usage>{{"find TEXT [--view product|class|vendor|line] [--csv]",
                                     "the records whose fields or notes mention TEXT,\n"
                                     "one line each in the view's order"}};
        },
    .after_error = AfterUsageError::kOwnUsage,
    .parse = [](const Options& o, std::string* error) { return held(parse(o.args, error)); },
    .run = run,
    .trouble = kTrouble,
};

}  // namespace pm::tools
