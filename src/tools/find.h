// What `promaven find` prints, apart from its command line (tools/find.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "data/mok.h"

namespace pm::tools {

// The line of every record that mentions `text` (code page 437), in the order of `key`: the
// key's fields, the city and the voice number, two blanks between them, trailing blanks cut,
// UTF-8; with `as_csv` the record's CSV row of the export instead. Handed to `write` in pieces
// of any size, each ending with a whole line; the number of records. The records are read in
// the order the file gives them fastest and each line is held until all are in, up to about
// `held` bytes of lines; those of the records after that are made when printed, their
// records read again a window at a time. A failed read throws FatalError, after `write` was
// given the lines printed so far.
std::size_t write_mentions(data::Mok& mok, data::Key key, std::string_view text, bool as_csv,
                           std::size_t held,
                           const std::function<void(std::string_view)>& write);

// What `find` holds: 32 MiB of lines.
inline constexpr std::size_t kHeldLines = std::size_t{32} << 20;

}  // namespace pm::tools
