/*
 * Declares window control over Qt widgets: the public calls all act on the window found from one
 * view that is watched but not owned.
 */
#pragma once

#include "window_manager.h"

#include <QPointer>
#include <QWidget>

namespace qv::engine {
class PluginRegistrar;
}

namespace qv::plugins {

class WindowManagerLinux : public WindowManager
{
public:
    explicit WindowManagerLinux(QWidget* view);

    static void registerWith(engine::PluginRegistrar& registrar);

    void ensureInitialized() override;
    void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> onReady) override;
    void show() override;
    void focus() override;
    [[nodiscard]] bool isVisible() const override;
    [[nodiscard]] QSizeF size() const override;
    [[nodiscard]] QSizeF minimumSize() const override;
    [[nodiscard]] QString title() const override;

private:
    // Null once the view is gone, so each caller checks it before use.
    [[nodiscard]] QWidget* window() const;

    // Turns null by itself when the view is destroyed elsewhere.
    QPointer<QWidget> m_view;
};

} // namespace qv::plugins
