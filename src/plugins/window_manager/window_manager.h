#pragma once

#include <QSizeF>
#include <QString>

#include <functional>

namespace qv::plugins {

struct WindowOptions
{
    QSizeF size;
    bool center = false;
    QSizeF minimumSize;
    bool fullScreen = false;
    bool skipTaskbar = false;
    QString title;
    bool normalTitleBar = true;
};

// Control of the application's one top-level window.
class WindowManager
{
public:
    static constexpr const char* registrarName = "window_manager";

    virtual ~WindowManager() = default;

    virtual void ensureInitialized() = 0;

    // Applies the options in a fixed order, then calls onReady when the window may be shown.
    virtual void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> onReady) = 0;

    virtual void show() = 0;
    virtual void focus() = 0;
    [[nodiscard]] virtual bool isVisible() const = 0;
    [[nodiscard]] virtual QSizeF size() const = 0;
    [[nodiscard]] virtual QSizeF minimumSize() const = 0;
    [[nodiscard]] virtual QString title() const = 0;
};

} // namespace qv::plugins
