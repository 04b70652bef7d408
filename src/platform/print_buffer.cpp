#include "platform/print_buffer.h"

#include <vector>

namespace pm::platform {
namespace {

class BufferedPrinter final : public Printer {
 public:
  BufferedPrinter(std::unique_ptr<Printer> inner, std::size_t capacity)
      : inner_(std::move(inner)), capacity_(capacity) {
    pending_.reserve(capacity_);
  }

  bool open() override {
    pending_.clear();
    failed_ = false;
    return inner_->open();
  }

  bool write(std::span<const std::uint8_t> bytes) override {
    if (failed_) return false;  // the first failed write ended the job
    if (pending_.size() + bytes.size() > capacity_ && !hand_on()) return false;
    if (bytes.size() >= capacity_) return failed_ = !inner_->write(bytes), !failed_;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return true;
  }

  bool close() override {
    const bool sent = hand_on();
    const bool closed = inner_->close();
    return sent && closed;
  }

  std::string error() const override { return inner_->error(); }
  std::string destination() const override { return inner_->destination(); }
  void set_title(const std::string& title) override { inner_->set_title(title); }
  std::string job() const override { return inner_->job(); }
  void set_interrupt(std::function<bool()> check) override {
    inner_->set_interrupt(std::move(check));
  }

 private:
  bool hand_on() {
    if (pending_.empty() || failed_) return !failed_;
    failed_ = !inner_->write(pending_);
    pending_.clear();
    return !failed_;
  }

  std::unique_ptr<Printer> inner_;
  std::size_t capacity_;
  std::vector<std::uint8_t> pending_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Printer> buffered(std::unique_ptr<Printer> printer, std::size_t capacity) {
  return std::make_unique<BufferedPrinter>(std::move(printer), capacity == 0 ? 1 : capacity);
}

}  // namespace pm::platform
