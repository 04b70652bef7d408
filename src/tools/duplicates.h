// Finding the records an import would store twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/mok.h"

namespace pm::tools {

// Records already in the file (and those imported so far), by a hash of their contents; a
// hash that matches is confirmed by reading the record, so only equal records count.
class Duplicates {
 public:
  // A hash of a record and the first `memo_used` bytes of its notes page.
  static std::uint64_t hash(const data::RECORD& r, const data::Memo& m, std::size_t memo_used);

  // Every record of the file. REQUIRES: open.
  void load(data::Mok& mok);

  // A record stored at `pos`.
  void add(const data::RECORD& r, const data::Memo& m, std::size_t memo_used, std::uint32_t pos);

  // Whether the buffer equals a record seen; the buffer is left as it was.
  bool contains(data::Mok& mok, std::size_t memo_used);

  // Forgets every record and gives back the memory.
  void clear();

 private:
  // A multiply-and-fold hash over 8 bytes at a time: the whole record costs a few dozen steps.
  static std::uint64_t mix(const char* p, std::size_t n, std::uint64_t h);

  // How much of a notes page is not trailing blanks: blank lines are passed over whole.
  static std::size_t used(const data::Memo& m);
  // Open addressing with linear probing; position 0 marks a free slot. A slot keeps the low
  // half of the hash, whose low bits choose the slot (so a larger table can place it again):
  // 8 bytes a record; a match of the half that is no match of the record is ruled out by
  // reading the record, as any match is.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t pos = 0;
  };
  static std::uint32_t tag(std::uint64_t h) { return static_cast<std::uint32_t>(h); }
  void put(std::uint32_t t, std::uint32_t pos);
  void grow();
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace pm::tools
