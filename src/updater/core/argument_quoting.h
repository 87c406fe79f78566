#pragma once

#include <string>
#include <vector>

namespace qv::updater {

// Quotes one argument so that the Windows command-line splitter gives it back unchanged.
[[nodiscard]] std::string QuoteArgument(const std::string& argument);
// Quoted arguments joined by single blanks, the program path first.
[[nodiscard]] std::string JoinCommandLine(const std::vector<std::string>& arguments);

} // namespace qv::updater
