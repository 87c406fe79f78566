#include "command_line.h"

namespace qv::runner {

std::vector<std::string> argumentsAfterProgramName(int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i] ? argv[i] : "");
    }
    return arguments;
}

} // namespace qv::runner
