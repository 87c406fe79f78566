#pragma once

#include <QWidget>

#include <functional>

namespace qv::runner {

// The one top-level window. It is created hidden and shown once the engine has drawn a frame.
class RunnerWindow : public QWidget
{
    Q_OBJECT

public:
    RunnerWindow(const QString& title, const QPoint& origin, const QSize& size);

    // Places the engine's view as the window's only content.
    void setContent(QWidget* view);

    // Runs once when the window is closed, before it goes away.
    void setOnDestroyed(std::function<void()> onDestroyed);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> m_onDestroyed;
};

} // namespace qv::runner
