#include "scaled_page_host.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv {

namespace {

// A page that changes in a few places each frame (a trace sweeping on the left, values on the
// right) would otherwise be drawn again across the whole bounding rect of its changes: the scene
// keeps one dirty rect per item. The proxy keeps the page's picture in device pixels instead and
// renders only the areas the page reported, each on its own.
class PartialPageProxy : public QGraphicsProxyWidget
{
public:
    PartialPageProxy()
    {
        setCacheMode(QGraphicsItem::DeviceCoordinateCache);
    }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) override
    {
        QWidget* page = widget();
        if (page == nullptr) {
            return;
        }
        if (!painter->hasClipping()) {
            const QRect exposed = (option->exposedRect & rect()).toAlignedRect();
            if (!exposed.isEmpty()) {
                renderArea(painter, exposed);
            }
            return;
        }
        // While the cached picture is brought up to date, the clip holds each reported area in
        // device pixels, widened by a pixel beyond the exposed rect: all of it is cleared and
        // must be drawn. Mapped back to the page an area may lose a pixel to rounding.
        const double scale = std::abs(painter->worldTransform().m11());
        const int pad = scale > 0 ? static_cast<int>(std::ceil(1.0 / scale)) + 1 : 1;
        QRegion areas;
        for (const QRect& area : painter->clipRegion()) {
            areas += area.adjusted(-pad, -pad, pad, pad);
        }
        // Each render walks the whole page: the bands a region cuts one change into (a sweep
        // column, a value card) are drawn in one pass as long as joining them adds little.
        std::vector<QRect> passes;
        for (const QRect& area : areas& rect().toAlignedRect()) {
            const auto joined = std::find_if(passes.begin(), passes.end(), [&area](const QRect& pass) {
                return areaOf(pass | area) <= 2 * (areaOf(pass) + areaOf(area));
            });
            if (joined != passes.end()) {
                *joined |= area;
            } else {
                passes.push_back(area);
            }
        }
        for (const QRect& pass : passes) {
            renderArea(painter, pass);
        }
    }

private:
    static qint64 areaOf(const QRect& rect)
    {
        return qint64(rect.width()) * rect.height();
    }

    void renderArea(QPainter* painter, const QRect& area)
    {
        painter->save();
        painter->setClipRect(area, Qt::IntersectClip);
        widget()->render(painter, area.topLeft(), area);
        painter->restore();
    }
};

} // namespace

ScaledPageHost::ScaledPageHost(QWidget* page, QSize layoutSize, QColor background, QWidget* parent)
    : QGraphicsView(parent)
    , m_page(page)
    , m_layoutSize(layoutSize)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    setBackgroundBrush(background);
    // The view fills all it paints with the background and the page: nothing beneath it needs
    // drawing again when the page changes. A style sheet of the page it sits on would otherwise
    // make its viewport see-through, and every change of the page would redraw the home beneath.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // The clip drawBackground() sets must hold while the page's picture is drawn; the one item
    // restores what it changes itself.
    setOptimizationFlag(QGraphicsView::DontSavePainterState);
    setScene(new QGraphicsScene(this));
    page->resize(layoutSize);
    // The page's picture lives in the shared pixmap cache, which must hold a full-size copy or
    // every frame would draw the whole page again.
    const int pageKiB = layoutSize.width() * layoutSize.height() * 4 / 1024;
    QPixmapCache::setCacheLimit(std::max(QPixmapCache::cacheLimit(), 10240 + pageKiB));
    m_proxy = new PartialPageProxy;
    m_proxy->setWidget(page);
    scene()->addItem(m_proxy);
    scene()->setSceneRect(QRectF(QPointF(0, 0), QSizeF(layoutSize)));
}

void ScaledPageHost::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    const double scale = std::min(double(viewport()->width()) / m_layoutSize.width(),
                                  double(viewport()->height()) / m_layoutSize.height());
    resetTransform();
    if (scale > 0) {
        setTransform(QTransform::fromScale(scale, scale));
    }
}

void ScaledPageHost::paintEvent(QPaintEvent* event)
{
    // The page's picture is copied to the viewport inside the view's own paint, so the copy cannot
    // go through drawImageSplitByClip(): for the same reason a paint of several rectangles is done
    // one rectangle at a time, each under a clip of its own.
    const QRegion region = event->region();
    if (region.rectCount() <= 1) {
        QGraphicsView::paintEvent(event);
        return;
    }
    for (const QRect& rect : region) {
        m_paintedRect = rect;
        QPaintEvent part(rect);
        QGraphicsView::paintEvent(&part);
    }
    m_paintedRect = QRect();
}

void ScaledPageHost::drawBackground(QPainter* painter, const QRectF& rect)
{
    // Called first in each paint, on the painter the items are then drawn with.
    if (!m_paintedRect.isEmpty()) {
        const QTransform transform = painter->worldTransform();
        painter->resetTransform();
        painter->setClipRect(m_paintedRect);
        painter->setWorldTransform(transform);
    }
    QGraphicsView::drawBackground(painter, rect);
}

} // namespace qv
