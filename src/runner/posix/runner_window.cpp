#include "runner_window.h"

#include <QVBoxLayout>

namespace qv::runner {

RunnerWindow::RunnerWindow(const QString& title, const QSize& size)
{
    setObjectName(QStringLiteral("runnerWindow"));
    setWindowTitle(title);
    resize(size);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void RunnerWindow::setContent(QWidget* view)
{
    layout()->addWidget(view);
}

} // namespace qv::runner
