/*
 * Controls the top-level window that contains the given view. Each call looks that window up
 * afresh, so once the view is destroyed commands do nothing and queries give empty values.
 */
#include "window_manager_linux.h"

#include "engine/plugin_registry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace qv::plugins {

WindowManagerLinux::WindowManagerLinux(QWidget* view)
    : m_view(view)
{
}

void WindowManagerLinux::registerWith(engine::PluginRegistrar& registrar)
{
    // The cast has no run-time check, so the registrar's view has to be a QWidget.
    registrar.publish<WindowManager>(std::make_shared<WindowManagerLinux>(static_cast<QWidget*>(registrar.view())));
}

QWidget* WindowManagerLinux::window() const
{
    return m_view ? m_view->window() : nullptr;
}

// Nothing to prepare, as the window is looked up at each use.
void WindowManagerLinux::ensureInitialized() {}

void WindowManagerLinux::waitUntilReadyToShow(const WindowOptions& options, std::function<void()> onReady)
{
    QWidget* w = window();
    if (!w) {
        return;
    }
    // Full-screen, maximized and minimized states are left first, because the size and position
    // below are meant for a normal window.
    if (w->isFullScreen()) {
        w->showNormal();
    }
    if (w->isMaximized() || w->isMinimized()) {
        w->setWindowState(w->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
    }
    w->resize(options.size.toSize());
    if (options.center) {
        if (const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // move places the top-left corner, hence the half size: a work area of 1920 by 1040 at
            // the origin has its center at (959, 519), which puts an 800 by 600 window at (559,
            // 219).
            w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
        }
    }
    w->setMinimumSize(options.minimumSize.toSize());
    w->setWindowTitle(options.title);
    if (onReady) {
        // Runs on a later turn of the event loop, after this call has returned; with w as context
        // it is dropped if the window is destroyed first.
        QTimer::singleShot(0, w, std::move(onReady));
    }
}

void WindowManagerLinux::show()
{
    if (QWidget* w = window()) {
        w->show();
    }
}

void WindowManagerLinux::focus()
{
    if (QWidget* w = window()) {
        w->raise();
        w->activateWindow();
    }
}

bool WindowManagerLinux::isVisible() const
{
    const QWidget* w = window();
    return w && w->isVisible();
}

QSizeF WindowManagerLinux::size() const
{
    const QWidget* w = window();
    // A default QSizeF is invalid (-1 by -1), which tells a missing window from a real size.
    return w ? QSizeF(w->size()) : QSizeF();
}

QSizeF WindowManagerLinux::minimumSize() const
{
    const QWidget* w = window();
    return w ? QSizeF(w->minimumSize()) : QSizeF();
}

QString WindowManagerLinux::title() const
{
    const QWidget* w = window();
    return w ? w->windowTitle() : QString();
}

} // namespace qv::plugins
