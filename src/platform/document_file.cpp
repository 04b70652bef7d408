// A document destination: each job replaces the file as a whole, through OutputFile, so a job
// that fails or is abandoned leaves the file as it was, and the files kept off (the record
// file) are never written.
// A FIFO, device or terminal is written in place by the printer of the raw stream, with its
// timeout and interrupt test: a FIFO that no one reads fails at once instead of hanging.
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_file.h"
#include "platform/printer.h"
#include "platform/sanitize.h"

namespace pm::platform {
namespace {

// One printable line of code page 437 text, for the screen.
std::string one_line(std::string_view text) {
  return sanitize::as_cp437(text, {.one_line = true, .max_chars = 200});
}

class DocumentFilePrinter final : public Printer {
 public:
  DocumentFilePrinter(std::string path, std::vector<std::string> keep_off, int timeout_ms)
      : path_(std::move(path)), keep_off_(std::move(keep_off)), timeout_ms_(timeout_ms) {}

  bool open() override {
    error_.clear();
    file_.reset();
    in_place_.reset();
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      in_place_ = file_printer(path_, keep_off_, timeout_ms_);
      in_place_->set_interrupt(interrupt_);
      return in_place_->open();
    }
    file_ = std::make_unique<OutputFile>();
    if (file_->open(path_, keep_off_)) return true;
    return fail();
  }

  bool write(std::span<const std::uint8_t> bytes) override {
    if (in_place_) return in_place_->write(bytes);
    if (!file_) return false;
    if (file_->write({reinterpret_cast<const char*>(bytes.data()), bytes.size()})) return true;
    return fail();
  }

  bool close() override {
    if (in_place_) return in_place_->close();
    if (!file_) return false;
    const bool ok = error_.empty() && file_->commit();
    if (!ok && error_.empty()) fail();
    file_.reset();  // an uncommitted write is abandoned: the old file stays
    return ok;
  }

  std::string error() const override { return in_place_ ? in_place_->error() : error_; }
  std::string destination() const override { return one_line(path_); }
  void set_interrupt(std::function<bool()> check) override {
    interrupt_ = std::move(check);
    if (in_place_) in_place_->set_interrupt(interrupt_);
  }

 private:
  bool fail() {
    if (error_.empty()) error_ = one_line(file_->error());
    return false;
  }

  std::string path_;
  std::vector<std::string> keep_off_;
  int timeout_ms_;
  std::unique_ptr<OutputFile> file_;
  std::unique_ptr<Printer> in_place_;  // a FIFO, device or terminal
  std::function<bool()> interrupt_;
  std::string error_;
};

}  // namespace

std::unique_ptr<Printer> document_file_printer(std::string path, std::vector<std::string> keep_off,
                                               int timeout_ms) {
  return std::make_unique<DocumentFilePrinter>(std::move(path), std::move(keep_off), timeout_ms);
}

}  // namespace pm::platform
