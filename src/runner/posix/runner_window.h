#pragma once

#include <QWidget>

namespace qv::runner {

// The one top-level window. It is created hidden and shown once the engine has drawn a frame.
class RunnerWindow : public QWidget
{
    Q_OBJECT

public:
    RunnerWindow(const QString& title, const QSize& size);

    // Places the engine's view as the window's only content.
    void setContent(QWidget* view);
};

} // namespace qv::runner
