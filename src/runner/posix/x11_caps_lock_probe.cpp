#include "x11_caps_lock_probe.h"

#include <QGuiApplication>
#include <QLibrary>
#include <qguiapplication_platform.h>

// Only for the XkbStateRec layout and the constants: libX11 is loaded at run time, so the station
// neither links it nor needs it outside an X11 session. Included last: its macros clash with Qt.
#include <X11/XKBlib.h>

namespace qv::runner {

namespace {

using XkbGetStateFunction = Status (*)(Display*, unsigned int, XkbStatePtr);

XkbGetStateFunction resolveXkbGetState()
{
    static const XkbGetStateFunction function = [] {
        QLibrary library(QStringLiteral("X11"), 6);
        return reinterpret_cast<XkbGetStateFunction>(library.resolve("XkbGetState"));
    }();
    return function;
}

} // namespace

std::optional<bool> X11CapsLockProbe::readNow()
{
#if QT_CONFIG(xcb)
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) {
        return std::nullopt;
    }
    const auto getState = resolveXkbGetState();
    if (!getState) {
        return std::nullopt;
    }
    XkbStateRec state{};
    if (getState(display, XkbUseCoreKbd, &state) != Success) {
        return std::nullopt;
    }
    return (state.locked_mods & LockMask) != 0;
#else
    return std::nullopt;
#endif
}

} // namespace qv::runner
