#pragma once

#include <QWidget>

namespace qv {

// Shown in place of a view that failed to build.
class ErrorView : public QWidget
{
    Q_OBJECT

public:
    explicit ErrorView(QWidget* parent = nullptr);
    // With the text of what went wrong (an error record) under the message, as plain text.
    explicit ErrorView(const QString& detail, QWidget* parent = nullptr);
};

} // namespace qv
