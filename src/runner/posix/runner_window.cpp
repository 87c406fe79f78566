#include "runner_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace qv::runner {

RunnerWindow::RunnerWindow(const QString& title, const QPoint& origin, const QSize& size)
{
    setObjectName(QStringLiteral("runnerWindow"));
    setWindowTitle(title);
    // Qt's logical pixels are the 96-DPI units in which the origin and size are given; the origin
    // is the frame's, as for a window created at that point.
    move(origin);
    resize(size);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void RunnerWindow::setContent(QWidget* view)
{
    layout()->addWidget(view);
}

void RunnerWindow::setOnDestroyed(std::function<void()> onDestroyed)
{
    m_onDestroyed = std::move(onDestroyed);
}

void RunnerWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted() && m_onDestroyed) {
        const auto onDestroyed = std::move(m_onDestroyed);
        m_onDestroyed = nullptr;
        onDestroyed();
    }
}

} // namespace qv::runner
