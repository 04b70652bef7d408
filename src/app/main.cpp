// promaven: runs the program on the record file in the current directory, or one of its tools.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/kobalt.h"
#include "context/waiter.h"
#include "data/mok.h"
#include "platform/print_buffer.h"
#include "platform/printer.h"
#include "platform/sanitize.h"
#include "platform/terminal.h"
#include "screen/screen.h"
#include "screen/stop.h"
#include "tools/labels_command.h"
#include "tools/tools.h"

namespace {
// Ended with Ctrl-C, as a shell reports a program that SIGINT ended.
constexpr int kExitInterrupted = 130;

// When the server asks for a password that neither the connection string nor libpq's
// variables, service file or password file give, the user is asked on the terminal, without
// echo, as psql does. Never from argv; not at all when standard input is no terminal.
void ask_password_when_needed(const pm::data::Location& at) {
  if (at.database.empty() || !isatty(STDIN_FILENO) || !pm::data::needs_password(at)) return;
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return;
  termios before{};
  const bool saved = tcgetattr(tty, &before) == 0;
  if (saved) {
    termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  const std::string prompt = "Password for " + at.name() + ": ";
  (void)!::write(tty, prompt.data(), prompt.size());
  std::string password;
  char c;
  while (::read(tty, &c, 1) == 1 && c != '\n' && c != '\r') password += c;
  if (saved) tcsetattr(tty, TCSAFLUSH, &before);
  (void)!::write(tty, "\n", 1);
  ::close(tty);
  pm::data::use_typed_password(std::move(password));
}

// The printer whose destination is found at the first label run: until then it keeps the
// interrupt test for the printer chosen; after, everything goes to that printer.
class FirstRunPrinter final : public pm::platform::Printer {
 public:
  bool chosen() const { return inner_ != nullptr; }
  void choose(std::unique_ptr<pm::platform::Printer> inner) {
    inner_ = std::move(inner);
    if (check_) inner_->set_interrupt(std::move(check_));
  }

  bool open() override { return inner_->open(); }
  bool write(std::span<const std::uint8_t> bytes) override { return inner_->write(bytes); }
  bool close() override { return inner_->close(); }
  std::string error() const override { return inner_->error(); }
  void set_interrupt(std::function<bool()> check) override {
    if (inner_) {
      inner_->set_interrupt(std::move(check));
    } else {
      check_ = std::move(check);
    }
  }
  std::string destination() const override { return inner_->destination(); }
  void set_title(const std::string& title) override { inner_->set_title(title); }
  std::string job() const override { return inner_->job(); }
  bool interrupted() const override { return inner_->interrupted(); }
  std::size_t taken() const override { return inner_->taken(); }
  void mark() override { inner_->mark(); }
  bool stop_requested() const override { return inner_->stop_requested(); }
  std::size_t marks_out() const override { return inner_->marks_out(); }

 private:
  std::unique_ptr<pm::platform::Printer> inner_;
  std::function<bool()> check_;
};

// Takes every job it is given and fails it with `why`.
class RefusingPrinter final : public pm::platform::Printer {
 public:
  explicit RefusingPrinter(std::string why) : why_(std::move(why)) {}
  bool open() override { return false; }
  bool write(std::span<const std::uint8_t>) override { return false; }
  bool close() override { return false; }
  std::string error() const override { return why_; }

 private:
  std::string why_;
};

}  // namespace

int main(int argc, char** argv) {
  bool exit_now = false;
  auto options = pm::tools::parse_options(argc, argv, &exit_now);
  if (!options) return 2;
  if (exit_now) return 0;
  ask_password_when_needed(pm::tools::location(*options));
  if (!options->args.empty()) return pm::tools::run_command(*options);

  // Chosen before the terminal is taken over, so nothing outside the handlers below can throw
  // while the terminal is ours.
  std::optional<pm::labels::SheetChoice> sheet;
  if (std::string why; !pm::tools::choose_sheet(*options, &sheet, &why)) {
    std::fprintf(stderr, "promaven: %s\n", pm::sanitize::utf8(why).c_str());
    return 2;
  }
  // The spooler's default queue is asked for only when the first labels are printed: its
  // answers take child processes that the title need not wait for.
  std::unique_ptr<pm::platform::Printer> printer;
  FirstRunPrinter* first_run = nullptr;
  if (pm::tools::chosen_at_first_run(*options, sheet)) {
    auto later = std::make_unique<FirstRunPrinter>();
    first_run = later.get();
    printer = std::move(later);
  } else if (std::string why;
             !pm::tools::choose_printer(*options, options->printer, &sheet, &printer, &why)) {
    std::fprintf(stderr, "promaven: %s\n", pm::sanitize::utf8(why).c_str());
    return 2;
  }

  pm::platform::Terminal terminal;
  std::string error;
  if (!terminal.start(&error)) {
    std::fprintf(stderr, "promaven: %s\n", pm::sanitize::utf8(error).c_str());
    return 1;
  }
  // While the printer waits for its destination, Ctrl-Esc stops the run after the label being
  // printed (its rest and the page footer still go); the other keys typed meanwhile are
  // dropped, as they are between labels.
  printer->set_interrupt([&terminal] {
    for (pm::keys::Code k = terminal.peek_key(); k != pm::keys::NONE; k = terminal.peek_key()) {
      if (terminal.read_key() == pm::keys::CTRL_ESC) return true;
    }
    return false;
  });
  int status = 0;
  std::string fatal;
  std::string said;  // lines for the user, each ended by '\n'
  try {
    // Everything here is destroyed before a handler runs: the record file is closed on every
    // way out.
    pm::data::Mok mok(pm::tools::location(*options));
    pm::data::Shared shared;
    pm::screen::Screen scr(terminal, terminal, terminal);
    // Waits for the server show over the screen; the file forgets the waiter before either
    // goes.
    pm::ScreenWaiter waiter(scr);
    mok.set_waiter(&waiter);
    struct Forget {
      pm::data::Mok& mok;
      ~Forget() { mok.set_waiter(nullptr); }
    } forget{mok};
    pm::Context ctx{mok, shared, scr, *printer};
    ctx.sheet = sheet ? &*sheet : nullptr;
    if (first_run) {
      ctx.before_labels = [&] {
        if (first_run->chosen()) return;
        std::unique_ptr<pm::platform::Printer> chosen;
        std::string why;
        if (!pm::tools::choose_printer(*options, options->printer, &sheet, &chosen, &why))
          chosen = std::make_unique<RefusingPrinter>(why);
        first_run->choose(std::move(chosen));
        ctx.sheet = sheet ? &*sheet : nullptr;
      };
    }
    pm::app::KOBALT(ctx);
  } catch (const pm::app::CannotOpen& end) {
    status = end.status;
    // The stop said the code; a server's own words on why go to stderr once the terminal is
    // back.
    if (options->database && !end.detail.empty()) {
      fatal = "cannot open " + pm::tools::location(*options).name() + ": " + end.detail;
    }
    if (!options->database) said = end.message;  // what to do about MOK.DAT
  } catch (const pm::screen::ProgramEnd& end) {
    status = end.status;
    said = end.message;
  } catch (const pm::platform::Interrupted&) {
    fatal = "ended with Ctrl-C: the window was smaller than 80\u00d724";
    status = kExitInterrupted;
  } catch (const pm::data::FatalError& e) {
    fatal = e.what();
    status = 3;
  } catch (const std::exception& e) {
    fatal = std::string("internal error: ") + e.what();
    status = 4;
  } catch (...) {
    fatal = "internal error";
    status = 4;
  }
  terminal.restore();
  // What SQLite said of a crafted file may hold any bytes: never raw to the terminal.
  if (!fatal.empty()) std::fprintf(stderr, "promaven: %s\n", pm::sanitize::utf8(fatal).c_str());
  for (std::size_t at = 0, nl; (nl = said.find('\n', at)) != std::string::npos; at = nl + 1)
    std::fprintf(stderr, "promaven: %s\n", pm::sanitize::utf8(said.substr(at, nl - at)).c_str());
  return status;
}
