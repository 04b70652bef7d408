// `promaven find TEXT [--view product|class|vendor|line] [--csv]`: the records that mention a
// text, in a view's order, for scripts. Exit status: 0 when some record mentions the text, 1
// when none does, 2 for a usage error or when the records cannot be read.
#include <any>
#include <cstdio>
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

// One line per record: the key's fields at their widths, then the city and the voice number,
// two blanks between them, trailing blanks cut; UTF-8.
std::string line_of(const data::RECORD& r, Key key) {
  const data::KeyInfo& k = data::info(key);
  std::vector<Field> shown(k.parts.begin(), k.parts.begin() + k.part_count);
  shown.push_back(Field::CITY);
  shown.push_back(Field::VOICE);
  std::string out;
  for (Field f : shown) {
    if (!out.empty()) out += "  ";
    out += data::field_text(r, f);
  }
  return cp437::to_utf8(rtrim(out)) + "\n";
}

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
  std::ostringstream out;
  auto flush = [&] {
    const std::string s = out.str();
    out.str({});
    std::fwrite(s.data(), 1, s.size(), stdout);
  };
  if (o.as_csv) csv::write_row(out, exported_header());
  std::size_t found = 0;
  try {
    mok.CLEAR(-1);
    std::uint32_t pos = mok.FIND(o.key, 0, o.text, false);
    while (pos != 0) {
      mok.GET(pos);
      if (mok.ERRORCODE() != 0) throw data::FatalError("GET", mok.ERRORCODE());
      ++found;
      if (o.as_csv) {
        csv::write_row(out, csv_guarded(exported_row(mok)));
      } else {
        out << line_of(mok.rec, o.key);
      }
      if (out.tellp() > (1 << 16)) flush();
      pos = mok.FIND(o.key, pos, o.text, false);
    }
  } catch (const data::FatalError& e) {
    flush();
    say(at.records.name() + ": " + e.what());
    return kTrouble;
  }
  flush();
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
