#pragma once

// What the engine offers to the application library it hosts.

#include "messenger.h"
#include "plugin_registry.h"

#include <exception>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace qv::engine {

class AppHost
{
public:
    virtual ~AppHost() = default;

    // The view the root widget fills; its window() is the top-level window.
    virtual QWidget* view() = 0;

    // Places the application's root widget in the view (the view takes ownership).
    virtual void setRootWidget(QWidget* root) = 0;

    // One-shot: runs after the next frame has been drawn.
    virtual void addPostFrameCallback(std::function<void()> callback) = 0;

    virtual void forceRedraw() = 0;

    virtual PluginRegistry& plugins() = 0;
    virtual BinaryMessenger& messenger() = 0;

    // Folder of the application's assets.
    virtual std::string assetsPath() const = 0;
};

// Receives exceptions that escape an event handler of the engine's application object; without a
// handler they are written to the debug output. The application stays up either way.
void setEventErrorHandler(std::function<void(std::exception_ptr)> handler);

// Signature of the application library's entry, exported as appEntrySymbol with C linkage.
using AppEntry = int (*)(AppHost* host, int argc, const char* const* argv);
inline constexpr const char* appEntrySymbol = "qv_app_main";

} // namespace qv::engine
