// `promaven history`, `restore` and `backup`: what their tests check beyond the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/history.h"

namespace pm::tools {

// A date or time given on the command line, UTC: YYYY-MM-DD, YYYY-MM-DDTHH:MM or
// YYYY-MM-DDTHH:MM:SS (a trailing Z allowed); microseconds since 1970, nullopt when it is none.
std::optional<std::int64_t> parse_utc(std::string_view text);
// "YYYY-MM-DD HH:MM:SS" of a time in microseconds, UTC.
std::string utc_text(std::int64_t micros);
// What a change did to the notes, in a few words; empty when they are the same.
std::string notes_summary(const data::Memo& before, const data::Memo& after);
// For a PUT, one line per field that differs ("VOICE: old -> new", UTF-8) and the notes'
// summary; nothing for the others.
std::vector<std::string> differences(const data::Change& c);

}  // namespace pm::tools
