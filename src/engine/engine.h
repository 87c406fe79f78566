#pragma once

// The runner-facing interface of the engine. Plain C++ (no Qt), so the Win32 runner compiles
// against it with mingw.

#include "messenger.h"
#include "plugin_registry.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::engine {

// Where the application lives: the data folder with its asset folder, ICU data file and the
// application library.
struct EngineProject
{
    std::string dataPath;
    std::string assetsPath;
    std::string icuDataPath;
    std::string aotLibraryPath;
    std::vector<std::string> entrypointArguments;

    // The project of the data folder beside the executable ("data", holding the asset folder
    // "assets", "icudtl.dat" and "app.so").
    static EngineProject fromDataFolder(const std::string& executableDir, const std::string& folder = "data");
};

class Engine
{
public:
    virtual ~Engine() = default;

    virtual PluginRegistry& plugins() = 0;
    virtual BinaryMessenger& messenger() = 0;

    // Called once, after the next frame has been drawn (even while the window is hidden).
    virtual void setNextFrameCallback(std::function<void()> callback) = 0;

    // Schedules a frame now, also for a hidden view.
    virtual void forceRedraw() = 0;
};

class ViewController
{
public:
    virtual ~ViewController() = default;

    // Creates the engine, its view of the given size and starts the application library on the
    // next turn of the event loop. nullptr with a reason in error when the library cannot be
    // loaded or has no entry.
    static std::unique_ptr<ViewController>
    create(int width, int height, const EngineProject& project, std::string* error = nullptr);

    virtual Engine* engine() = 0;

    // The native view to place in the window (a QWidget* on Linux).
    virtual void* view() = 0;
};

// Creates the platform's application object; must precede windows and the view controller.
// Returns false when no display can be opened.
bool initializePlatform(int& argc, char** argv);

// Runs the event loop until the last window closes; returns its exit code.
int runMessageLoop();

// Absolute folder of the running executable.
std::string executableDirectory();

} // namespace qv::engine
