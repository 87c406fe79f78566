#pragma once

#include "tap_action.h"

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QMargins>

#include <chrono>
#include <optional>

namespace qv {

class Clock;
class TapGuard;

struct TableActionIconButtonOptions
{
    // Themed: the icon is drawn at the icon size in the colour below; otherwise as it is.
    bool themed = true;
    // Hover text, e.g. "编辑", "关闭", "刷新".
    QString tooltip;
    QIcon icon;
    TapAction onPressed;
    QMargins padding{8, 8, 8, 8};
    Qt::Alignment alignment = Qt::AlignCenter;
    std::chrono::milliseconds minimumInterval{600};
    // Design pixels; present: the button is a square of this size.
    std::optional<double> size;
    // Design pixels; used when themed.
    std::optional<double> iconSize;
    // Used when themed; absent: the theme's secondary colour.
    std::optional<QColor> color;
};

// The icon button of table rows and dialog title bars. A press is accepted only when no action of
// this button is running and at least the minimum interval has passed since the last accepted one.
class TableActionIconButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit TableActionIconButton(TableActionIconButtonOptions options, QWidget* parent = nullptr);

    void setOnPressed(TapAction action);

    [[nodiscard]] bool isBusy() const;

    // Tests: the interval is measured on this clock (nullptr: the process clock).
    void setClock(const Clock* clock);

    // Logical size of the drawn icon.
    [[nodiscard]] QSize iconExtent() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    [[nodiscard]] std::optional<int> squareSize() const;

    TableActionIconButtonOptions m_options;
    TapGuard* m_guard;
};

} // namespace qv
