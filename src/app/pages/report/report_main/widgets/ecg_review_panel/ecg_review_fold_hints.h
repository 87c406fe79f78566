#pragma once

#include <QWidget>

namespace qv {

// Which pane a fold hint speaks of.
enum class CollapsedKind
{
    top,
    bottom,
};

// "上方已折叠" / "下方已折叠" and what brings the pane back.
[[nodiscard]] QString collapsedHintText(CollapsedKind kind, bool building);

// Stands in a collapsed pane: a pill with an arrow towards the handle and one line of text, or
// only a thin grey line when the pane is lower than 20.
class CollapsedPanelHint : public QWidget
{
    Q_OBJECT

public:
    explicit CollapsedPanelHint(CollapsedKind kind, QWidget* parent = nullptr);

    void setBuilding(bool building);

    [[nodiscard]] CollapsedKind kind() const
    {
        return m_kind;
    }

    [[nodiscard]] QString text() const
    {
        return collapsedHintText(m_kind, m_building);
    }

    // Whether the pane is high enough for the pill (otherwise the line).
    [[nodiscard]] bool showsPill() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CollapsedKind m_kind;
    bool m_building = false;
};

// The note beside the handle while a drag holds a pane closed; takes no pointer input.
class FloatingFoldHint : public QWidget
{
    Q_OBJECT

public:
    explicit FloatingFoldHint(CollapsedKind kind, QWidget* parent = nullptr);

    [[nodiscard]] QString text() const
    {
        return collapsedHintText(m_kind, false);
    }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CollapsedKind m_kind;
};

// A small arrow pointing down (towards a handle below) or up.
void paintFoldArrow(QPainter& painter, const QRectF& box, bool pointsDown, const QColor& color);

} // namespace qv
