/*
 * Measures Qt's primary screen afresh at each call, and gives nullopt while there is none.
 */
#include "screen_retriever_linux.h"

#include "engine/plugin_registry.h"

#include <QGuiApplication>
#include <QScreen>

namespace qv::plugins {

void ScreenRetrieverLinux::registerWith(engine::PluginRegistrar& registrar)
{
    registrar.publish<ScreenRetriever>(std::make_shared<ScreenRetrieverLinux>());
}

std::optional<DisplayInfo> ScreenRetrieverLinux::primaryDisplay() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return std::nullopt;
    }
    DisplayInfo info;
    info.size = QSizeF(screen->geometry().size());
    // Set even where Qt knows of no reserved areas; it then equals the full size.
    info.visibleSize = QSizeF(screen->availableGeometry().size());
    return info;
}

} // namespace qv::plugins
