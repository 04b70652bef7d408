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
// the order the file gives them fastest; their lines are held with their places in the order
// up to about `held` bytes (64 KiB at the least, 1 GiB at the most) and sorted at the end;
// beyond that they go to a temporary file ($TMPDIR, else /tmp; never named, gone with the
// process) as sorted runs, merged at the end. A failed read throws FatalError before anything
// was written; a temporary file that cannot be made or written, std::runtime_error.
std::size_t write_mentions(data::Mok& mok, data::Key key, std::string_view text, bool as_csv,
                           std::size_t held, const std::function<void(std::string_view)>& write);

// What `find` holds in memory: 16 MiB of lines.
inline constexpr std::size_t kHeldLines = std::size_t{16} << 20;

}  // namespace pm::tools
