// The values of fields with rules of their own: states by name, numbers laid into their
// pictures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "data/record.h"

namespace pm::tools {

// The two-letter code of a state given by name, or with points ("N.Y."); nullopt for any
// other value.
std::optional<std::string> state_code(std::string_view value);

// A picture field's stored form. A value already written through the picture (as export
// writes it, with trailing blanks cut) is kept as it is, so partly filled numbers come back
// unchanged; otherwise the digits are laid into the picture and must fill it. A telephone
// number may start with the country code 1 (+1). Empty stays blank. nullopt, with the reason
// in *why, when the value cannot be stored.
std::optional<std::string> picture_form(data::Field which, std::string_view value,
                                        std::string* why);

// "800, 833, ... or 888", for the messages.
std::string toll_codes();

}  // namespace pm::tools
