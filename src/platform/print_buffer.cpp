#include "platform/print_buffer.h"

#include <algorithm>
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
    marks_.clear();
    failed_ = stop_requested_ = dropped_ = false;
    marks_out_ = 0;
    return inner_->open();
  }

  bool write(std::span<const std::uint8_t> bytes) override {
    if (failed_) return false;  // the first failed write ended the job
    if (pending_.size() + bytes.size() > capacity_) {
      const bool before = stop_requested_;
      if (!hand_on()) return false;
      // A stop came while the bytes before these were handed on: these belong to labels after
      // the one being printed, and are dropped.
      if (stop_requested_ && !before) {
        dropped_ = true;
        return true;
      }
    }
    dropped_ = false;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (pending_.size() >= capacity_) return hand_on();
    return true;
  }

  bool close() override {
    const bool sent = hand_on(true);
    const bool closed = inner_->close();
    return sent && closed;
  }

  void mark() override {
    if (dropped_) {  // the label just written was dropped
      dropped_ = false;
    } else if (pending_.empty()) {
      ++marks_out_;
    } else {
      marks_.push_back(pending_.size());
    }
  }
  bool stop_requested() const override { return stop_requested_; }
  std::size_t marks_out() const override { return marks_out_; }

  std::string error() const override { return inner_->error(); }
  std::string destination() const override { return inner_->destination(); }
  void set_title(const std::string& title) override { inner_->set_title(title); }
  std::string job() const override { return inner_->job(); }
  void set_interrupt(std::function<bool()> check) override {
    inner_->set_interrupt(std::move(check));
  }

 private:
  // Hands the waiting bytes on. When the interrupt test stops the write behind, the rest of the
  // label being printed still goes (with the timeout, without the interrupt test), the labels
  // after it are dropped, and stop_requested() says so. Without marks (a document) all of the
  // waiting bytes are the piece being printed.
  // At the end of the job (`last`), what follows the last label (the page footer) goes too.
  bool hand_on(bool last = false) {
    if (pending_.empty() || failed_) return !failed_;
    std::size_t end = pending_.size();
    std::size_t out = 0;  // bytes that surely went out
    bool ok = inner_->write(pending_);
    if (!ok && inner_->interrupted()) {
      stop_requested_ = true;
      out = inner_->taken();
      const auto next = std::lower_bound(marks_.begin(), marks_.end(), out);
      if (next != marks_.end()) {
        end = *next;
      } else if (!marks_.empty()) {
        end = std::max(out, marks_.back());  // between labels: the next one is not started
      }
      ok = end <= out || inner_->write(std::span(pending_).subspan(out, end - out));
      if (ok && last && !marks_.empty() && end < pending_.size()) {
        const std::size_t trailer = std::max(end, marks_.back());
        ok = trailer == pending_.size() || inner_->write(std::span(pending_).subspan(trailer));
      }
    }
    if (ok) out = end;
    marks_out_ += static_cast<std::size_t>(std::upper_bound(marks_.begin(), marks_.end(), out) -
                                           marks_.begin());
    failed_ = !ok;
    pending_.clear();
    marks_.clear();
    return ok;
  }

  std::unique_ptr<Printer> inner_;
  std::size_t capacity_;
  std::vector<std::uint8_t> pending_;
  std::vector<std::size_t> marks_;  // where labels end in pending_
  std::size_t marks_out_ = 0;       // labels handed on whole
  bool failed_ = false;
  bool stop_requested_ = false;
  bool dropped_ = false;  // the bytes of the last write were dropped after a stop
};

}  // namespace

std::unique_ptr<Printer> buffered(std::unique_ptr<Printer> printer, std::size_t capacity) {
  return std::make_unique<BufferedPrinter>(std::move(printer), capacity == 0 ? 1 : capacity);
}

}  // namespace pm::platform
