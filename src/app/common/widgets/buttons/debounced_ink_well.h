#pragma once

#include "tap_action.h"

#include <QColor>
#include <QWidget>

#include <chrono>

namespace qv {

class Clock;
class TapGuard;

struct DebouncedInkWellOptions
{
    TapAction onTap;
    std::chrono::milliseconds throttle{600};
    // Corner radius of the press feedback.
    double radius = 0;
    // Invalid colours draw nothing for that state.
    QColor splashColor;
    QColor highlightColor;
    QColor hoverColor;
    Qt::CursorShape cursor = Qt::PointingHandCursor;
};

// A plain tappable surface around one child view. The first tap acts at once; taps within the
// throttle time after it are dropped, and nothing is delivered when the window ends.
class DebouncedInkWell : public QWidget
{
    Q_OBJECT

public:
    explicit DebouncedInkWell(QWidget* child, DebouncedInkWellOptions options = {}, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* child() const
    {
        return m_child;
    }

    // Replaces (and deletes) the child view.
    void setChild(QWidget* child);
    void setOnTap(TapAction action);

    // Tests: the throttle is measured on this clock (nullptr: the process clock).
    void setClock(const Clock* clock);

    [[nodiscard]] bool isPressed() const
    {
        return m_pressed;
    }

    // A press that turned into a drag of something else: its release taps nothing.
    void cancelPress();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void handleTap();
    void syncCursor();

    DebouncedInkWellOptions m_options;
    TapGuard* m_guard;
    QWidget* m_child = nullptr;
    bool m_pressed = false;
    bool m_hovered = false;
};

} // namespace qv
