#pragma once

#include <QColor>
#include <QGraphicsView>
#include <QRect>
#include <QSize>

class QGraphicsProxyWidget;

namespace qv {

// Whether `area` lies inside `rect` clear of its four corner squares `corner` pixels wide: where a
// rectangle with rounded corners is a plain fill.
[[nodiscard]] inline bool clearOfCorners(const QRect& rect, int corner, const QRect& area)
{
    return rect.adjusted(0, corner, 0, -corner).contains(area) || rect.adjusted(corner, 0, -corner, 0).contains(area);
}

// Shows a page laid out once at a fixed size (the application window's), scaled down uniformly
// with its aspect kept and aligned to the top centre; the proxy passes input through to the page.
// A floating window that changes size only changes the scale, never the page's layout.
class ScaledPageHost : public QGraphicsView
{
    Q_OBJECT

public:
    ScaledPageHost(QWidget* page, QSize layoutSize, QColor background, QWidget* parent = nullptr);

    // Tells the host that a widget of its page paints every pixel of its rectangle itself, but for
    // its corners (`cornerInset` pixels square, a rounded card's) and a border `edgeInset` wide: a
    // change inside that is then drawn from the widget down, without the page around it. Widgets
    // with Qt::WA_OpaquePaintEvent need not say so. Called again as the widget's shape changes.
    static void setPaintsOpaquely(QWidget* widget, int cornerInset, int edgeInset = 0);

    // Marks an area of a widget to be drawn again, as QWidget::update() does. On a page a host
    // shows, the host's view of the area is marked at once: the page never paints to a screen
    // itself, and its own bookkeeping (a repaint request and a pass over its changed widgets for
    // each change, then the scene's pass) would only hand the same area on two turns later. For
    // what changes every frame.
    static void updateArea(QWidget* widget, const QRect& area);

    [[nodiscard]] QWidget* page() const
    {
        return m_page;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;

private:
    QWidget* m_page;
    // The part of the viewport being painted while a paint is done one rectangle at a time.
    QRect m_paintedRect;
    QSize m_layoutSize;
    QGraphicsProxyWidget* m_proxy = nullptr;
};

} // namespace qv
