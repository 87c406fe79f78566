// QuorvinUpdater: installs an update package into the station's install folder.
#include "core/updater.h"
#include "posix_platform.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace qv::updater;
    PosixFileSystem fs;
    PosixProcessApi processes;
    PosixClock clock;
    PosixUi ui;
    const UpdaterPlatform platform{fs, processes, clock, ui, PathRules::native(), QV_UPDATER_ENGINE_LIBRARY_FILE};
    return UpdaterMain([&] { return std::vector<std::string>(argv, argv + argc); }, platform);
}
