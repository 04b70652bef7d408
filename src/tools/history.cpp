// `promaven history [--vendor V | --product P | --since DATE | --deleted] [--csv]`: the changes
// of the record file, newest first; `promaven history --prune DAYS [--all]` drops the old ones.
#include "tools/history.h"

#include <any>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/fixed.h"
#include "data/history.h"
#include "data/mok.h"
#include "data/record.h"
#include "platform/cp437.h"
#include "platform/sanitize.h"
#include "tools/command.h"
#include "tools/csv.h"
#include "tools/export.h"
#include "tools/toolkit.h"

namespace pm::tools {

namespace {

constexpr std::int64_t kMicros = 1000000;
constexpr std::int64_t kDay = 86400 * kMicros;

struct HistoryRequest {
  data::HistoryQuery query;
  bool as_csv = false;
  std::optional<std::int64_t> prune_days;
  bool all = false;
};

// A text option's value as the program keeps text: code page 437 (then stored as the form
// stores a typed value: upper case, leading blanks cut).
bool cp437_value(const std::string& option, const std::string& value, std::string* out,
                 std::string* error) {
  const std::optional<std::string> text = cp437::from_utf8(value);
  if (!text) {
    *error = "history: the value of " + option + " has a character code page 437 cannot show";
    return false;
  }
  if (text->empty()) {
    *error = option + " needs a value";
    return false;
  }
  *out = *text;
  return true;
}

std::optional<HistoryRequest> parse(const std::vector<std::string>& args, std::string* error) {
  ToolArgs words(args);
  HistoryRequest o;
  std::string a, value;
  int filters = 0;
  while (words.next_option(&a)) {
    if (a == "--csv") {
      o.as_csv = true;
    } else if (a == "--deleted") {
      o.query.deleted = true;
      ++filters;
    } else if (a == "--all") {
      o.all = true;
    } else if (words.value_of(a, "--vendor", &value)) {
      if (!cp437_value("--vendor", value, &o.query.vendor, error)) return std::nullopt;
      o.query.vendor = data::stored_text(data::Field::VENDOR, o.query.vendor);
      ++filters;
    } else if (words.value_of(a, "--product", &value)) {
      if (!cp437_value("--product", value, &o.query.product, error)) return std::nullopt;
      o.query.product = data::stored_text(data::Field::PRODUCT, o.query.product);
      ++filters;
    } else if (words.value_of(a, "--since", &value)) {
      const std::optional<std::int64_t> at = parse_utc(value);
      if (!at) {
        *error = "history: --since takes a date, YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] (UTC)";
        return std::nullopt;
      }
      o.query.since = *at;
      ++filters;
    } else if (words.value_of(a, "--prune", &value)) {
      std::int64_t days = -1;
      if (!value.empty() && value.size() <= 6 &&
          value.find_first_not_of("0123456789") == std::string::npos) {
        days = std::stoll(value);
      }
      if (days < 0) {
        *error = "history: --prune takes a number of days";
        return std::nullopt;
      }
      o.prune_days = days;
    } else {
      *error = "history: unknown option " + a;
      return std::nullopt;
    }
  }
  if (!words.operands().empty()) {
    *error = "history takes no operands";
    return std::nullopt;
  }
  if (filters > 1) {
    *error = "history: --vendor, --product, --since and --deleted go one at a time";
    return std::nullopt;
  }
  if (o.prune_days && (filters > 0 || o.as_csv)) {
    *error = "history: --prune takes no other option but --all";
    return std::nullopt;
  }
  if (o.all && !o.prune_days) {
    *error = "history: --all goes with --prune";
    return std::nullopt;
  }
  return o;
}

// Text from the server (a role, an application name) as a terminal may show it.
std::string shown(std::string_view outside) {
  return sanitize::text(outside, {.one_line = true, .max_chars = 60});
}

std::string who_of(const data::Change& c) {
  return c.app.empty() ? shown(c.who) : shown(c.who) + " (" + shown(c.app) + ")";
}

std::string shown_field(const data::RECORD& r, data::Field f) {
  return exported_text(r, f);
}

// "VENDOR / PRODUCT" of a record, for a line of the listing.
std::string named(const data::RECORD& r) {
  return shown_field(r, data::Field::VENDOR) + " / " + shown_field(r, data::Field::PRODUCT);
}

std::string number_of(const data::Change& c) {
  return "#" + std::to_string(c.id);
}

// What a change did, without its fields: "change of record 5", "delete of record 7" ...
std::string what(const data::Change& c) {
  std::string s = std::string(data::op_name(c.op)) + " of record " + std::to_string(c.pos);
  if (c.restores != 0) s += " (restores #" + std::to_string(c.restores) + ")";
  return s;
}

}  // namespace

std::optional<std::int64_t> parse_utc(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char extra = 0;
  const std::string t(text);
  const int n = std::sscanf(t.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &extra);
  bool ok = (n == 3 && t.size() == 10);
  if (!ok && n == 4 && (extra == 'T' || extra == ' ')) {
    int got = std::sscanf(t.c_str() + 11, "%2d:%2d:%2d", &h, &mi, &s);
    const std::size_t len = got == 3 ? 19 : got == 2 ? 16 : 0;
    ok = len != 0 && (t.size() == len || (t.size() == len + 1 && t.back() == 'Z'));
  }
  if (!ok || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || y < 1970)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const std::time_t at = ::timegm(&tm);
  std::tm back{};
  ::gmtime_r(&at, &back);
  if (back.tm_mday != d) return std::nullopt;  // 31 April and the like
  return static_cast<std::int64_t>(at) * kMicros;
}

std::string utc_text(std::int64_t micros) {
  const std::time_t t = static_cast<std::time_t>(micros / kMicros);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
  return out;
}

std::string notes_summary(const data::Memo& before, const data::Memo& after) {
  auto line = [](const data::Memo& m, std::size_t i) {
    return rtrim(std::string_view(m.data() + i * data::MEMO_COLS, data::MEMO_COLS));
  };
  auto used = [&](const data::Memo& m) {
    std::size_t n = data::MEMO_LINES;
    while (n > 0 && line(m, n - 1).empty()) --n;
    return n;
  };
  std::size_t changed = 0;
  for (std::size_t i = 0; i < data::MEMO_LINES; ++i) changed += line(before, i) != line(after, i);
  if (changed == 0) return {};
  const std::size_t was = used(before), now = used(after);
  if (was == 0) return "notes written (" + std::to_string(now) + " lines)";
  if (now == 0) return "notes cleared (were " + std::to_string(was) + " lines)";
  return "notes: " + std::to_string(changed) + " of " + std::to_string(std::max(was, now)) +
         " lines changed" +
         (was != now ? " (" + std::to_string(was) + " -> " + std::to_string(now) + " lines)" : "");
}

std::vector<std::string> differences(const data::Change& c) {
  std::vector<std::string> out;
  if (c.op != data::ChangeOp::PUT) return out;
  if (!c.has_after) return {"(the record as this change left it is no longer known)"};
  for (const data::FieldInfo& f : data::FIELDS) {
    const auto which = static_cast<data::Field>(&f - data::FIELDS.data());
    const std::string was = shown_field(c.rec, which), now = shown_field(c.after, which);
    if (was != now) out.push_back(std::string(f.name) + ": " + was + " -> " + now);
  }
  const std::string notes = notes_summary(c.memo, c.after_memo);
  if (!notes.empty()) out.push_back(notes);
  return out;
}

namespace {

// The listing's header in CSV: the change, then the record as it was (for an add: as added).
std::vector<std::string> csv_header() {
  std::vector<std::string> h = {"ID",        "WHEN",     "WHO",      "APP",
                                "OPERATION", "POSITION", "RESTORES", "CHANGES"};
  for (std::string& name : exported_header()) h.push_back(std::move(name));
  return h;
}

std::vector<std::string> csv_row(const data::Change& c) {
  std::string changes;
  for (const std::string& d : differences(c)) changes += (changes.empty() ? "" : "\n") + d;
  std::vector<std::string> row = {std::to_string(c.id),
                                  utc_text(c.at) + "Z",
                                  shown(c.who),
                                  shown(c.app),
                                  data::op_name(c.op),
                                  std::to_string(c.pos),
                                  c.restores ? std::to_string(c.restores) : "",
                                  changes};
  for (std::size_t i = 0; i < data::FIELD_COUNT; ++i)
    row.push_back(shown_field(c.rec, static_cast<data::Field>(i)));
  row.push_back(exported_memo(c.memo));
  return row;
}

std::string text_of(const data::Change& c) {
  std::string s = number_of(c) + "  " + utc_text(c.at) + " UTC  " + who_of(c) + "  " + what(c) +
                  ": " + named(c.op == data::ChangeOp::PUT && c.has_after ? c.after : c.rec) + "\n";
  for (const std::string& d : differences(c)) s += "      " + d + "\n";
  return s;
}

int prune(const HistoryRequest& o, const Invocation& at) {
  data::Mok mok(at.records);
  if (!open_file(mok, at.records, {})) return 1;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::int64_t dropped = 0;
  if (!mok.prune(now - *o.prune_days * kDay, o.all, &dropped)) {
    std::string message = "history --prune failed: " + std::string(mok.ERROR());
    if (!mok.detail().empty()) message += " (" + std::string(mok.detail()) + ")";
    say(message);
    return 1;
  }
  say("dropped " + std::to_string(dropped) + " changes older than " +
      std::to_string(*o.prune_days) + " days" +
      (o.all ? "" : " (the last version of every deleted record kept)"));
  return 0;
}

int run(const std::any& parsed, const Invocation& at) {
  const HistoryRequest& o = std::any_cast<const HistoryRequest&>(parsed);
  if (o.prune_days) return prune(o, at);
  data::Mok mok(at.records);
  if (!open_file(mok, at.records, {data::E_READ_ONLY})) return 1;
  std::ostringstream out;
  auto flush = [&] {
    const std::string s = out.str();
    out.str({});
    std::fwrite(s.data(), 1, s.size(), stdout);
  };
  if (o.as_csv) csv::write_row(out, csv_header());
  std::size_t listed = 0;
  const bool ok = mok.history(o.query, [&](const data::Change& c) {
    ++listed;
    if (o.as_csv) {
      csv::write_row(out, csv_row(c));
    } else {
      out << text_of(c);
    }
    if (out.tellp() > (1 << 16)) flush();
    return true;
  });
  flush();
  if (!ok) {
    std::string message = at.records.name() + ": history: " + std::string(mok.ERROR());
    if (!mok.detail().empty()) message += " (" + std::string(mok.detail()) + ")";
    say(message);
    return 1;
  }
  if (std::fflush(stdout) != 0) {
    say("history: cannot write the output");
    return 1;
  }
  if (listed == 0) say("no changes found");
  return 0;
}

}  // namespace

extern const Command kHistoryCommand = {
    .name = "history",
    .usage =
        [] {
          return std::vector<Usage>{{"history [--vendor V | --product P | --since DATE\n"
                                     "                        | --deleted] [--csv]",
                                     "the changes made, newest first"},
                                    {"history --prune DAYS [--all]",
                                     "drop changes older than DAYS days\n"
                                     "(a deleted record's last version stays\n"
                                     "unless --all)"}};
        },
    .after_error = AfterUsageError::kOwnUsage,
    .parse = [](const Options& o, std::string* error) { return held(parse(o.args, error)); },
    .run = run,
};

}  // namespace pm::tools
