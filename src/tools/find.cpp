#include "tools/find.h"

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
#include "tools/csv.h"
#include "tools/export.h"
#include "tools/toolkit.h"

namespace pm::tools {

namespace {

using data::Field;
using data::Key;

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

}  // namespace

int find_records(const std::vector<std::string>& args) {
  auto usage = [](const std::string& message) {
    say(message);
    say("usage: promaven find TEXT [--view product|class|vendor|line] [--csv]");
    return 2;
  };
  ToolArgs words(args);
  std::string a, view = "product";
  bool as_csv = false;
  while (words.next_option(&a)) {
    if (a == "--csv") {
      as_csv = true;
    } else if (words.value_of(a, "--view", &view)) {
    } else {
      return usage("find: unknown option " + a);
    }
  }
  if (words.operands().size() != 1) return usage("find takes one text");
  const ViewName* chosen = nullptr;
  for (const ViewName& v : kViews) {
    if (v.name == view) chosen = &v;
  }
  if (!chosen) return usage("find: no view \"" + view + "\" (product, class, vendor or line)");
  // The text as the program keeps it: code page 437.
  const std::optional<std::string> text = cp437::from_utf8(words.operands()[0]);
  if (!text) return usage("find: the text has a character code page 437 cannot show");

  data::Mok mok(records());
  if (!open_file(mok, {data::E_REBUILD, data::E_READ_ONLY})) return 1;
  std::ostringstream out;
  auto flush = [&] {
    const std::string s = out.str();
    out.str({});
    std::fwrite(s.data(), 1, s.size(), stdout);
  };
  if (as_csv) {
    std::vector<std::string> header;
    for (const data::FieldInfo& f : data::FIELDS) header.emplace_back(f.name);
    header.emplace_back("COMMENTS");
    tools::csv::write_row(out, header);
  }
  std::size_t found = 0;
  try {
    mok.CLEAR(-1);
    std::uint32_t pos = mok.FIND(chosen->key, 0, *text, false);
    while (pos != 0) {
      mok.GET(pos);
      if (mok.ERRORCODE() != 0) throw data::FatalError("GET", mok.ERRORCODE());
      ++found;
      if (as_csv) {
        std::vector<std::string> values;
        for (std::size_t i = 0; i < data::FIELD_COUNT; ++i)
          values.push_back(exported_text(mok.rec, static_cast<Field>(i)));
        values.push_back(exported_memo(mok.COMMENTS));
        tools::csv::write_row(out, values);
      } else {
        out << line_of(mok.rec, chosen->key);
      }
      if (out.tellp() > (1 << 16)) flush();
      pos = mok.FIND(chosen->key, pos, *text, false);
    }
  } catch (const data::FatalError& e) {
    flush();
    say(records_name() + ": " + e.what());
    return 1;
  }
  flush();
  if (std::fflush(stdout) != 0) {
    say("find: cannot write the output");
    return 1;
  }
  return found > 0 ? 0 : 1;
}

}  // namespace pm::tools
