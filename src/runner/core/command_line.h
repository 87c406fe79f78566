#pragma once

#include <string>
#include <vector>

namespace qv::runner {

// The arguments after the program name, in order, unchanged (already UTF-8 on POSIX).
[[nodiscard]] std::vector<std::string> argumentsAfterProgramName(int argc, const char* const* argv);

} // namespace qv::runner
