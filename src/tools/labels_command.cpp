/*
 * Prints mailing labels, or a calibration sheet, from the command line, and makes the sheet and
 * printer choices the program shares with it. parse merges the words after the command name into
 * the options and settles the sheet; run opens the records, draws a preview or picks the printer,
 * and prints. The printer comes after the sheet because a queue with a driver may still add a
 * sheet of its own. While labels print, a signal only sets g_signal, which the printer and the
 * label loop poll through one callback. Usage errors found here end with status 2, failed runs
 * with 1.
 */
#include "tools/labels_command.h"

#include <any>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "data/mok.h"
#include "data/shared.h"
#include "platform/cp437.h"
#include "platform/print_buffer.h"
#include "platform/printer.h"
#include "platform/sanitize.h"
#include "tools/command.h"
#include "tools/toolkit.h"

namespace pm::tools {
namespace {

// SIGINT or SIGTERM while labels print: the run stops after the label being printed.
volatile std::sig_atomic_t g_signal = 0;

// Does no more than store the number: a handler may write a volatile sig_atomic_t, but may not
// print or allocate. The polling code does the rest.
void on_signal(int sig) {
  g_signal = sig;
}

// The handlers for one run, the old ones back afterwards.
class StopOnSignals {
 public:
  // sa is zeroed, so SA_RESTART is off and a blocking system call can return early with EINTR
  // instead of going on waiting.
  StopOnSignals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Cleared before the handlers go in; cleared afterwards, a signal arriving in between would be
    // lost.
    g_signal = 0;
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
  }
  ~StopOnSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }
  // A copy would put the old handlers back when it dies, while the run still counts on the new
  // ones.
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  struct sigaction old_int_ {
  }, old_term_{};
};

// Messages carry outside text (the arguments, what SQLite or the printer said): through the
// sanitizer only.
int fail(const std::string& message, int status) {
  // The message is an argument and not the format, so a percent sign in it prints as it is. The
  // status comes back so that callers can write `return fail(...)`.
  std::fprintf(stderr, "promaven: %s\n", sanitize::utf8(message).c_str());
  return status;
}

// The offset of --offset or PROMAVEN_OFFSET, moving every label of `sheet`.
bool apply_offset(const Options& options, labels::Sheet* sheet, std::string* error) {
  // The option wins over the variable, and an empty variable counts as unset. `by` remembers which
  // one spoke, for the error message.
  std::optional<std::string> text = options.offset;
  const char* by = "--offset";
  if (!text) {
    if (const char* env = std::getenv("PROMAVEN_OFFSET"); env != nullptr && *env != '\0') {
      text = env;
      by = "PROMAVEN_OFFSET";
    }
  }
  // No offset is a success that leaves the sheet as it was.
  if (!text) return true;
  const auto offset = labels::parse_offset(*text);
  if (!offset) {
    *error = std::string(by) + " takes X,Y in millimetres (right and down, each within 20)";
    return false;
  }
  sheet->offset_x = offset->first;
  sheet->offset_y = offset->second;
  return true;
}

}  // namespace

bool choose_sheet(const Options& options, std::optional<labels::SheetChoice>* sheet,
                  std::string* error) {
  // Emptied first, so that a false return, or the raw stream, leaves no earlier choice behind.
  sheet->reset();
  std::optional<std::string> sheet_name = options.labels;
  if (!sheet_name) {
    if (const char* env = std::getenv("PROMAVEN_LABELS"); env != nullptr && *env != '\0')
      sheet_name = env;
  }
  if (!sheet_name) {
    if (options.start_at) {
      *error = "--start-at needs a label sheet (--labels SHEET)";
      return false;
    }
    // Without a sheet PROMAVEN_OFFSET is not read here; choose_printer reads it if it picks a
    // sheet for the queue.
    return true;
  }
  auto found = labels::find_sheet(*sheet_name, error);
  if (!found) return false;
  // The offset goes into *found before the choice below copies it; the other way round the copy
  // would lack it.
  if (!apply_offset(options, &*found, error)) return false;
  labels::SheetChoice choice{*found, 1};
  if (options.start_at) {
    const std::string& s = *options.start_at;
    int n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // from_chars stops at the first character that is no digit, so the test of `end` refuses "3x".
    // It does take a minus sign, which n < 1 catches. With 30 labels to a page, 1 to 30 pass and
    // 31 is refused.
    if (ec != std::errc() || end != s.data() + s.size() || n < 1 || n > found->per_page()) {
      *error = "--start-at takes a label of the sheet, 1 to " + std::to_string(found->per_page());
      return false;
    }
    choice.start_at = n;
  }
  *sheet = std::move(choice);
  return true;
}

bool choose_printer(const Options& options, const std::optional<std::string>& dest,
                    std::optional<labels::SheetChoice>* sheet,
                    std::unique_ptr<platform::Printer>* printer, std::string* error) {
  // With -o only the path is filled in, so the queue test below adds no sheet for a file.
  platform::Destination d;
  if (options.output) {
    // -o names a file or device, never a queue; "-" is standard output.
    d.path = *options.output == "-" ? "/dev/stdout" : *options.output;
  } else {
    d = platform::find_destination(dest);
  }
  if (!*sheet && !options.raw && d.queue && !d.queue->raw) {
    // A queue with a driver prints pages: the raw stream would come out as a blank one.
    std::string why;
    // A queue whose paper is anything but A4 gets the 5160 sheet. choose_sheet applied no offset
    // in this case, so it is applied here.
    auto found = labels::find_sheet(d.queue->media == "A4" ? "L7160" : "5160", &why);
    if (!found || !apply_offset(options, &*found, error)) return false;
    *sheet = labels::SheetChoice{*found, 1, true};
  }
  // Tested once the queue may have added its sheet, so --offset alone is enough for a queue with a
  // driver. PROMAVEN_OFFSET without a sheet is passed over, as only the option is tested.
  if (options.offset && !*sheet) {
    *error = "--offset needs a label sheet (--labels SHEET)";
    return false;
  }
  // Labels never go into the record file or its journal.
  *printer = platform::buffered(
      *sheet ? platform::document_printer(d, (*sheet)->sheet.media, {data::kRecordFile})
             : platform::raw_printer(d, {data::kRecordFile}));
  return true;
}

bool chosen_at_first_run(const Options& options, const std::optional<labels::SheetChoice>& sheet) {
  auto given = [](const char* var) {
    const char* v = std::getenv(var);
    return v != nullptr && *v != '\0';
  };
  // An empty --printer value names no destination, so it does not force the choice now.
  if (options.output || (options.printer && !options.printer->empty())) return false;
  for (const char* var : {"PROMAVEN_PRINTER", "LPDEST", "PRINTER"})
    if (given(var)) return false;
  // A sheet already chosen carries its checked offset. Without one, an offset might still be
  // refused by choose_printer, so the choice cannot wait.
  return sheet || (!options.offset && !given("PROMAVEN_OFFSET"));
}

namespace {

// What the labels command was asked: the command line with its own options merged in, which
// labels, and on what.
struct LabelsRequest {
  Options options;
  labels::Pick pick = labels::Pick::ALL;
  // In code page 437 without leading blanks; stays empty for `all` and `test`.
  std::string selection;
  // Empty when no sheet was named: the raw stream, unless choose_printer adds one for the queue.
  std::optional<labels::SheetChoice> sheet;
  bool test = false;  // `labels test`: the calibration sheet
};

// Splits the words into options and operands, checks the operands, then the options against each
// other. Those checks need the merged options, since an option may stand before or after the
// command name.
std::optional<LabelsRequest> parse(const Options& given, std::string* error) {
  auto refused = [&](const std::string& why) {
    *error = why;
    return std::nullopt;
  };
  // The command's own options may stand anywhere after its name.
  LabelsRequest o{.options = given, .selection = {}, .sheet = {}};
  Options& options = o.options;
  std::vector<std::string> args;
  // Word 0 is the command name, so options are looked for from word 1 on.
  for (std::size_t i = 0; i < given.args.size(); ++i) {
    const std::string& a = given.args[i];
    // Takes no value, so it is dealt with before value_option, whose options all need one.
    if (i > 0 && a == "--raw") {
      options.raw = true;
      continue;
    }
    // A lone "-" is too short for an option and stays an operand.
    auto* slot = i > 0 && a.size() > 1 && a[0] == '-' ? value_option(options, a) : nullptr;
    if (!slot) {
      if (i > 0 && a.size() > 1 && a[0] == '-')
        return refused("unknown option " + a + " (try --help)");
      args.push_back(a);
      continue;
    }
    // "--labels=5160" gives "5160"; "--labels 5160" takes the next word and steps over it.
    const std::size_t eq = a.find('=');
    if (eq != std::string::npos) {
      *slot = a.substr(eq + 1);
    } else if (i + 1 < given.args.size()) {
      *slot = given.args[++i];
    } else {
      // A value given before the command name must not stand in for the one missing here.
      slot->reset();
    }
    // With no '=' eq is npos and substr gives the whole word. "--labels=" is refused like a
    // missing value.
    if (!*slot || (*slot)->empty()) return refused(a.substr(0, eq) + " needs a value");
  }
  constexpr const char* kUse = "labels takes all, class VALUE, product VALUE or test";
  if (args.size() < 2) return refused(kUse);
  const std::string_view what = args[1];
  if (what == "test" && args.size() == 2) {
    o.test = true;
  } else if (what == "all" && args.size() == 2) {
    o.pick = labels::Pick::ALL;
  } else if (what == "class" && args.size() == 3) {
    o.pick = labels::Pick::CLASS;
  } else if (what == "product" && args.size() == 3) {
    o.pick = labels::Pick::PRODUCT;
  } else {
    return refused(kUse);
  }
  if (o.pick != labels::Pick::ALL) {
    // The value as the prompt would hold it: code page 437, without leading blanks, no longer
    // than the prompt's field.
    const auto converted = cp437::from_utf8(args[2]);
    if (!converted)
      return refused(std::string(what) + " VALUE: has a character the records cannot hold");
    o.selection = *converted;
    // For a value of blanks only, find_first_not_of gives npos and the erase empties the string.
    o.selection.erase(0, o.selection.find_first_not_of(' '));
    if (o.selection.size() > data::Shared::SELECTION_WIDTH)
      return refused(std::string(what) + " VALUE: at most " +
                     std::to_string(data::Shared::SELECTION_WIDTH) + " characters");
  }
  if (!choose_sheet(options, &o.sheet, error)) return std::nullopt;
  if (options.output && options.printer) return refused("-o and --printer both name a destination");
  if (options.preview && !o.sheet) return refused("--preview needs a label sheet (--labels SHEET)");
  if (options.preview && (options.output || options.printer))
    return refused("--preview draws a picture and prints nothing: give it without -o or --printer");
  // o.sheet may also come from PROMAVEN_LABELS, so --raw is refused then too.
  if (options.raw && o.sheet) return refused("--raw and a label sheet: choose one");
  return o;
}

// `labels test`: one sheet of outlines with their centres, on the sheet chosen (or the one a
// queue with a driver gets); the records are not needed.
int print_test_sheet(const Options& options, std::optional<labels::SheetChoice> sheet) {
  if (options.preview) return fail("labels test prints a sheet: give it without --preview", 2);
  std::unique_ptr<platform::Printer> printer;
  if (std::string why; !choose_printer(options, options.printer, &sheet, &printer, &why))
    return fail(why, 2);
  // Still no sheet after choose_printer: the destination is a file or a raw queue, or --raw was
  // given.
  if (!sheet) return fail("labels test needs a label sheet (--labels SHEET)", 2);
  const labels::RunResult result = labels::print_test_sheet(sheet->sheet, *printer);
  if (result.failure) return fail("test sheet not printed: " + sanitize::cp437(*result.failure), 1);
  std::fprintf(
      stderr, "promaven: %s\n",
      sanitize::cp437(labels::test_sheet_notice(result, sheet->sheet, printer->destination()))
          .c_str());
  return 0;
}

int run(const std::any& parsed, const Invocation& at) {
  // The names are bound by position, so a field added to LabelsRequest or moved in it must be
  // matched here.
  const auto& [options, pick, selection, sheet, test] = std::any_cast<const LabelsRequest&>(parsed);
  if (test) return print_test_sheet(options, sheet);
  const std::string name = at.records.name();
  data::Mok mok(at.records);
  if (!open_rebuilt(mok, at.records, {data::E_READ_ONLY})) return 1;
  data::Shared shared;
  try {
    if (pick != labels::Pick::ALL) shared.SELECTION = selection;
    // A preview returns before any printer is looked for. parse has refused --preview without a
    // sheet, so *sheet holds one.
    if (options.preview) {
      std::string error;
      std::size_t drawn = 0;
      if (!labels::preview_labels(mok, shared, pick, *sheet, *options.preview, &error, &drawn))
        return fail(error, 1);
      std::fprintf(
          stderr, "promaven: %s\n",
          sanitize::utf8(labels::preview_notice(drawn, sheet->sheet, *options.preview)).c_str());
      return 0;
    }
    // A copy, because the request is const and choose_printer may fill in the queue's sheet.
    std::optional<labels::SheetChoice> on = sheet;
    std::unique_ptr<platform::Printer> printer;
    if (std::string why; !choose_printer(options, options.printer, &on, &printer, &why))
      return fail(why, 2);
    // Installed once the printer is chosen; until then a signal has its former effect.
    const StopOnSignals signals;
    const auto stop = [] { return g_signal != 0; };
    // While the destination is waited for, a signal ends the wait as Ctrl-Esc does.
    printer->set_interrupt(stop);
    labels::RunResult result = labels::print_labels(mok, shared, pick, *printer, on, stop);
    // Read once, so that the name in the message and the exit status agree even if a second signal
    // arrives.
    const int sig = g_signal;
    const std::string stopped_by = sig == SIGINT ? "SIGINT" : "SIGTERM";
    // The printer's texts are the screen's code page 437.
    if (result.failure) {
      const std::string why = result.partial
                                  ? sanitize::cp437(*result.failure)
                                  : "labels not printed: " + sanitize::cp437(*result.failure);
      return fail(sig ? why + " (stopped by " + stopped_by + ")" : why, 1);
    }
    // Kept before the flag is cleared: notice_of then words the count alone, and the signal is
    // named in front of it here.
    const bool by_signal = result.stopped;
    result.stopped = false;
    std::string notice =
        labels::notice_of(result, pick, shared.SELECTION.view(), printer->destination());
    if (by_signal) notice = "stopped by " + stopped_by + ": " + notice;
    std::fprintf(stderr, "promaven: %s\n", sanitize::cp437(notice).c_str());
    // The shell's convention for a signal: 130 for SIGINT (2), 143 for SIGTERM (15).
    return by_signal ? 128 + sig : 0;
  } catch (const data::FatalError& e) {
    return fail(name + ": " + e.what(), 1);
  }
}

}  // namespace

// `extern` gives the constant external linkage, which a const at namespace scope does not have by
// itself.
extern const Command kLabelsCommand = {
    .name = "labels",
    .usage =
        [] {
          return std::vector<Usage>{
              {"labels all|class VALUE|product VALUE [--labels SHEET] [--start-at N]\n"
               "                       [--offset X,Y] [--raw]\n"
               "                       [-o FILE | --printer DEST | --preview FILE.png]",
               "print mailing labels without the screens"},
              {"labels test [--labels SHEET] [--offset X,Y] [-o FILE | --printer DEST]",
               "a sheet of outlines, to set --offset by"}};
        },
    .after_error = AfterUsageError::kNothing,
    .parse = [](const Options& o, std::string* error) { return held(parse(o, error)); },
    .run = run,
};

}  // namespace pm::tools
