#pragma once

#include <QWidget>

namespace qv {

// Shown in place of a view that failed to build.
class ErrorView : public QWidget
{
    Q_OBJECT

public:
    explicit ErrorView(QWidget* parent = nullptr);
};

} // namespace qv
