// QuorvinUpdater for Windows: a GUI-subsystem program without a window or console of its own.
#include "core/updater.h"
#include "win32_platform.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    using namespace qv::updater;
    Win32FileSystem fs;
    Win32ProcessApi processes;
    Win32Clock clock;
    Win32Ui ui;
    const UpdaterPlatform platform{fs, processes, clock, ui, PathRules::native(), QV_UPDATER_ENGINE_LIBRARY_FILE};
    return UpdaterMain(SplitCommandLine, platform);
}
