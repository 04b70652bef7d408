// The program's view of the machine: keyboard, text display, speaker and printer.
//
// Each interface is a handful of calls. The terminal implementation (ncursesw plus our own key
// decoder) and the headless implementation used by tests both live in this layer; the screen
// layer above never knows which one runs. Characters are code page 437 bytes; rows and columns
// are 1-based, as everywhere in the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/keys.h"

namespace pm::platform {

inline constexpr int ROWS = 25;
inline constexpr int COLS = 80;

// One character cell: a code page 437 byte and its PC attribute.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// All cells of the display, row by row; cell_index(row, col) finds one.
using CellGrid = std::array<Cell, ROWS * COLS>;
constexpr std::size_t cell_index(int row, int col) {
  return static_cast<std::size_t>((row - 1) * COLS + (col - 1));
}

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Waits for a key press and returns its code (never 0). Before blocking, implementations need
  // do nothing about the display: the screen layer flushes it first.
  virtual keys::Code read_key() = 0;
  // The code of the key waiting in the buffer, without taking it out; 0 when none is waiting.
  // Never blocks (a terminal implementation may look at bytes already sent).
  virtual keys::Code peek_key() = 0;
  // Num Lock state, for entry fields with the number-lock attribute. Terminals have no such
  // thing; the default is a lock that is always off and ignores changes.
  virtual bool num_lock() const { return false; }
  // The text of the last keys::PASTE read_key returned (UTF-8 as pasted); empty before any.
  virtual std::string pasted() const { return {}; }
  virtual void set_num_lock(bool) {}
  // How often, in milliseconds, a long loop that only watches for a stop key needs to call
  // peek_key: asking a terminal costs a system call, a scripted keyboard nothing. 0: every time.
  virtual int poll_interval_ms() const { return 0; }
  // Waits until a key can be read (true), or until, before that, `fd` (-1: none) is readable or
  // timeout_ms have passed (false). A keyboard that never waits (scripted keys) says true.
  virtual bool wait_key(int fd, int timeout_ms) {
    (void)fd;
    (void)timeout_ms;
    return true;
  }
};

class Display {
 public:
  virtual ~Display() = default;
  // One changed cell: character (code page 437) and PC attribute (background * 16 + foreground,
  // blink in bit 7). The screen layer sends only cells that differ from the last flush.
  virtual void put(int row, int col, std::uint8_t ch, std::uint8_t attr) = 0;
  virtual void set_cursor(int row, int col, bool visible) = 0;
  // Makes everything sent so far visible.
  virtual void flush() = 0;
  // The rows the user sees: ROWS, or ROWS - 1 on a terminal one row short, which leaves the
  // last row out (its cells are still sent and kept). The screen layer places a window so
  // that it ends on the last row shown. May change when the terminal is resized.
  virtual int rows() const { return ROWS; }
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  // The beep: 150 Hz for 0.16 s where the device can do it, the terminal bell otherwise.
  virtual void beep() = 0;
};

// The label printer: a raw byte stream. One run = open, writes, close.
class Printer {
 public:
  virtual ~Printer() = default;
  // Starts a job. False when the destination cannot be opened; error() then says why.
  virtual bool open() = 0;
  // Sends bytes; false when they could not be written (error() says why). A failed write does
  // not end the job: later writes are still attempted.
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
  // Ends the job (for a spooler: hands it over and waits for the spooler's verdict). False when
  // the job as a whole failed.
  virtual bool close() = 0;
  // A one-line, printable description of the last failure; empty when none.
  virtual std::string error() const = 0;
  // A test made again and again while the printer waits for its destination (a FIFO or device
  // that takes nothing, the spooler's verdict): true abandons the job, which then fails. The
  // program's test takes the keys typed meanwhile and is true for Ctrl-Esc. Default: ignored.
  virtual void set_interrupt(std::function<bool()> check) { (void)check; }
  // Where the jobs go, in a few words for a message ("LABELS.PRN", "the print spooler").
  virtual std::string destination() const { return "the printer"; }
  // The title of the jobs opened from now on, where the destination keeps one (a spooler).
  virtual void set_title(const std::string& title) { (void)title; }
  // The spooler's id of the last job closed ("PDF-12"); empty when there is none.
  virtual std::string job() const { return {}; }

  // Stopping in the middle of a write. When the interrupt test says stop while the destination
  // is waited for, the write returns false with interrupted() true and taken() the bytes of it
  // that went out; the job stays open, and a later write carries on (the rest of the label
  // being printed, the page footer) without the interrupt test. A job closed right after an
  // interrupted write is abandoned. Default: never interrupted.
  virtual bool interrupted() const { return false; }
  virtual std::size_t taken() const { return 0; }
  // The bytes written so far end a label (for a printer that gathers them: where a stop may
  // cut the stream), and how many such labels went out, with stop_requested() true once a stop
  // came while the destination was waited for. Defaults: nothing kept.
  virtual void mark() {}
  virtual bool stop_requested() const { return false; }
  virtual std::size_t marks_out() const { return 0; }
};

}  // namespace pm::platform
