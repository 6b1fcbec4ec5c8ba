// Reads a number the way "%d" does: leading white space, an optional sign, decimal digits; the first other
// character ends it and the rest is ignored. Configuration texts and server replies are read this way.
#pragma once

#include <string_view>

namespace tolvane {

// True and the number in value when the text begins with one; otherwise value keeps its preset. A number
// beyond int's range saturates, so that it can never wrap into a plausible value.
bool ScanLeadingInt(std::string_view text, int& value) noexcept;

}  // namespace tolvane
