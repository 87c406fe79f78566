#include "core/alarm_volume_guard.h"
#include "core/text_conversion.h"
#include "engine_win32.h"
#include "host_window.h"
#include "win32_native_platform.h"

#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace qv::runner {

// Strict UTF-8 of a null-terminated UTF-16 text; "" for a null text or an unpaired surrogate.
std::string Utf16ToUtf8(const wchar_t* text)
{
    if (!text) {
        return {};
    }
    return utf16ToUtf8Strict(reinterpret_cast<const char16_t*>(text));
}

// The command-line arguments after the program name; one that cannot be converted keeps its
// position as "".
std::vector<std::string> EntrypointArguments()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) {
        return {};
    }
    std::vector<std::string> result;
    for (int i = 1; i < count; ++i) {
        result.push_back(Utf16ToUtf8(arguments[i]));
    }
    LocalFree(arguments);
    return result;
}

void AttachDebugConsole()
{
    if (!AllocConsole()) {
        return;
    }
    FILE* unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) {
        _dup2(_fileno(stdout), 1);
    }
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) {
        _dup2(_fileno(stdout), 2);
    }
    std::ios::sync_with_stdio();
    engine::win32::resynchronizeOutputStreams();
}

// The folder of this executable, so that the engine loads the application installed beside it
// and never a "data" folder of whatever working folder the runner was started from.
std::string ExecutableDirectory()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return ".";
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t separator = path.find_last_of(L"\\/");
    return Utf16ToUtf8(path.substr(0, separator == std::wstring::npos ? 0 : separator).c_str());
}

int RunnerMain(HINSTANCE, HINSTANCE, wchar_t*, int)
{
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) {
        AttachDebugConsole();
    }
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    engine::EngineProject project = engine::EngineProject::fromDataFolder(ExecutableDirectory(), "data");
    project.entrypointArguments = EntrypointArguments();

    Win32NativePlatform platform;
    CoreAudioSystem audio;
    AlarmVolumeGuard alarmVolume(audio);
    HostWindow window(project, platform, alarmVolume);
    if (!window.Open(L"VelbrookQuorvin", {10, 10}, {1440, 900})) {
        return 1;
    }
    window.SetPostQuitOnDestroy(true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    CoUninitialize();
    return 0;
}

} // namespace qv::runner

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE previousInstance, wchar_t* commandLine, int showCommand)
{
    return qv::runner::RunnerMain(instance, previousInstance, commandLine, showCommand);
}
