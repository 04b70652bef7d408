// `promaven find TEXT [--view product|class|vendor|line] [--csv]`: the records that mention a
// text, in a view's order, for scripts. Exit status: 0 when some record mentions the text, 1
// when none does, 2 for a usage error or when the records cannot be read.
#include "tools/find.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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

// The lines found, each with its place in the view's order: held until they fill `held`
// bytes, then sorted and written to a temporary file as one run, the next run begun; printed
// in place order at the end, the runs merged.
class Lines {
 public:
  // A run is never smaller than 64 KiB (the merge reads each a piece of that size at a time)
  // nor larger than 1 GiB. Room for it at once (touched only as it fills): no copy as it grows.
  explicit Lines(std::size_t held)
      : held_(std::clamp<std::size_t>(held, std::size_t{1} << 16, std::size_t{1} << 30)) {
    bytes_.reserve(held_);
  }
  ~Lines() {
    if (fd_ >= 0) ::close(fd_);
  }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  void add(std::string_view place, std::string_view line) {
    if (bytes_.size() + place.size() + line.size() > UINT32_MAX) spill();
    found_.push_back({static_cast<std::uint32_t>(bytes_.size()),
                      static_cast<std::uint32_t>(place.size()),
                      static_cast<std::uint32_t>(line.size())});
    bytes_ += place;
    bytes_ += line;
    if (bytes_.size() + found_.size() * sizeof(Found) >= held_) spill();
  }

  void print(const std::function<void(std::string_view)>& write) {
    std::string out;
    auto put = [&](std::string_view line) {
      out += line;
      if (out.size() >= (1 << 16)) {
        write(out);
        out.clear();
      }
    };
    if (runs_.empty()) {
      sort();
      for (const Found& f : found_) put(line_of(f));
    } else {
      spill();
      merge(put);
    }
    write(out);
  }

 private:
  struct Found {
    std::uint32_t at;  // the place, then the line, in bytes_
    std::uint32_t place_size;
    std::uint32_t line_size;
  };
  std::string_view place_of(const Found& f) const {
    return std::string_view(bytes_.data() + f.at, f.place_size);
  }
  std::string_view line_of(const Found& f) const {
    return std::string_view(bytes_.data() + f.at + f.place_size, f.line_size);
  }
  void sort() {
    std::sort(found_.begin(), found_.end(),
              [&](const Found& a, const Found& b) { return place_of(a) < place_of(b); });
  }

  // A run in the file: each line as its place's size, its size (4 bytes each), the place, the
  // line.
  void spill() {
    if (found_.empty()) return;
    if (fd_ < 0) open_file();
    sort();
    std::string run;
    const off_t start = end_;
    for (const Found& f : found_) {
      const std::uint32_t sizes[2] = {f.place_size, f.line_size};
      run.append(reinterpret_cast<const char*>(sizes), sizeof sizes);
      run += place_of(f);
      run += line_of(f);
      if (run.size() >= (1 << 20)) flush(run);
    }
    flush(run);
    runs_.push_back({start, end_});
    found_.clear();
    bytes_.clear();
  }
  void open_file() {
    const std::string dir = temporary_dir();
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      std::string name = dir + "/promaven-find-XXXXXX";
      fd_ = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) trouble();
  }
  void flush(std::string& run) {
    for (std::size_t at = 0; at < run.size();) {
      const ssize_t n = ::pwrite(fd_, run.data() + at, run.size() - at, end_);
      if (n <= 0) trouble();
      at += static_cast<std::size_t>(n);
      end_ += n;
    }
    run.clear();
  }
  [[noreturn]] void trouble() const {
    throw std::runtime_error("cannot keep the lines found in " + temporary_dir() + ": " +
                             std::strerror(errno));
  }

  // One run read from the file a piece at a time.
  struct Reader {
    int fd;
    off_t at, end;
    std::string buf;
    std::size_t head = 0;
    std::string_view place, line;
    // The next line of the run: false past its end.
    bool next(const Lines& of) {
      std::uint32_t sizes[2];
      if (!have(sizeof sizes, of)) return false;
      std::memcpy(sizes, buf.data() + head, sizeof sizes);
      if (!have(sizeof sizes + sizes[0] + sizes[1], of)) return false;
      place = std::string_view(buf.data() + head + sizeof sizes, sizes[0]);
      line = std::string_view(place.data() + sizes[0], sizes[1]);
      head += sizeof sizes + sizes[0] + sizes[1];
      return true;
    }
    bool have(std::size_t n, const Lines& of) {
      if (buf.size() - head >= n) return true;
      buf.erase(0, head);
      head = 0;
      while (buf.size() < n && at < end) {
        const std::size_t got = buf.size();
        const auto want = static_cast<std::size_t>(
            std::min<off_t>(end - at, static_cast<off_t>(std::max<std::size_t>(n, 1 << 16))));
        buf.resize(got + want);
        const ssize_t r = ::pread(fd, buf.data() + got, want, at);
        if (r <= 0) of.trouble();
        buf.resize(got + static_cast<std::size_t>(r));
        at += r;
      }
      return buf.size() >= n;
    }
  };
  template <class Put>
  void merge(Put& put) {
    std::vector<Reader> readers;
    for (const auto& [start, end] : runs_) readers.push_back({fd_, start, end, {}, 0, {}, {}});
    std::vector<Reader*> live;
    for (Reader& r : readers)
      if (r.next(*this)) live.push_back(&r);
    while (!live.empty()) {
      std::size_t first = 0;
      for (std::size_t i = 1; i < live.size(); ++i)
        if (live[i]->place < live[first]->place) first = i;
      put(live[first]->line);
      if (!live[first]->next(*this)) live.erase(live.begin() + static_cast<std::ptrdiff_t>(first));
    }
  }

  std::size_t held_;
  std::string bytes_;
  std::vector<Found> found_;
  int fd_ = -1;
  off_t end_ = 0;
  std::vector<std::pair<off_t, off_t>> runs_;
};

}  // namespace

std::size_t write_mentions(data::Mok& mok, Key key, std::string_view text, bool as_csv,
                           std::size_t held, const std::function<void(std::string_view)>& write) {
  Lines lines(held);
  std::string line, scratch;
  std::size_t found = 0;
  mok.each_mention(key, text, [&](std::uint32_t, std::string_view place) {
    line.clear();
    append_line(line, mok, key, as_csv, scratch);
    lines.add(place, line);
    ++found;
    return true;
  });
  lines.print(write);
  return found;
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
  } catch (const std::runtime_error& e) {
    say(std::string("find: ") + e.what());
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
