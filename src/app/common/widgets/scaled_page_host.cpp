#include "scaled_page_host.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <vector>

namespace qv {

namespace {

// The corner and edge insets of the widgets that said they paint opaquely. Asked for every widget
// a repaint descends through, many times a frame, where a property looked up by its name would walk
// the widget's class tree first; an entry goes with its widget.
QHash<const QObject*, QPoint>& opaqueInsets()
{
    static QHash<const QObject*, QPoint> insets;
    return insets;
}

// Whether the widget paints every pixel of `area` (its own coordinates) opaquely.
[[nodiscard]] bool coversOpaquely(const QWidget& widget, const QRect& area)
{
    if (!widget.rect().contains(area)) {
        return false;
    }
    if (widget.testAttribute(Qt::WA_OpaquePaintEvent)) {
        return true;
    }
    const auto insets = opaqueInsets().constFind(&widget);
    if (insets == opaqueInsets().constEnd()) {
        return false;
    }
    const int corner = insets->x();
    const int edge = insets->y();
    const QRect r = widget.rect();
    return r.adjusted(edge, edge, -edge, -edge).contains(area) && clearOfCorners(r, corner, area);
}

// The deepest widget of the page that alone gives what the whole page shows over `area` (page
// coordinates): one that paints all of the area itself, with nothing of the page stacked above it
// there. `origin` receives its position in the page.
[[nodiscard]] QWidget* widgetToDrawFrom(QWidget* page, const QRect& area, QPoint& origin)
{
    QWidget* found = page;
    origin = QPoint();
    QWidget* level = page;
    QPoint levelOrigin;
    while (true) {
        // The topmost child over the area decides: one that only partly covers it hides what lies
        // beneath it, so the search goes no deeper.
        QWidget* into = nullptr;
        const QObjectList& children = level->children();
        for (auto it = children.crbegin(); it != children.crend(); ++it) {
            auto* child = qobject_cast<QWidget*>(*it);
            if (child == nullptr || child->isWindow() || child->isHidden()) {
                continue;
            }
            const QRect placed = child->geometry().translated(levelOrigin);
            if (!placed.intersects(area)) {
                continue;
            }
            if (placed.contains(area) && child->mask().isEmpty() && child->graphicsEffect() == nullptr) {
                into = child;
            }
            break;
        }
        if (into == nullptr) {
            return found;
        }
        levelOrigin += into->pos();
        level = into;
        if (coversOpaquely(*level, area.translated(-levelOrigin))) {
            found = level;
            origin = levelOrigin;
        }
    }
}

// Draws the page straight into the view, only over the exposed area, and only from the deepest
// widget that gives all of it: a trace sweeping through the dashboard is drawn from the dashboard
// down, without walking the rest of the page. The view paints far-apart areas one at a time, so a
// trace sweeping on the left and a value changing on the right are drawn each on its own. Qt's
// item cache is left off: bringing a cached picture up to date copies every frame's changes
// through an image the size of the rectangle around them all and hands that copy to Qt's painting
// threads.
class PartialPageProxy : public QGraphicsProxyWidget
{
public:
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) override
    {
        QWidget* page = widget();
        const QRect exposed = (option->exposedRect & rect()).toAlignedRect();
        if (page == nullptr || exposed.isEmpty()) {
            return;
        }
        painter->save();
        painter->setClipRect(exposed, Qt::IntersectClip);
        QPoint origin;
        QWidget* from = widgetToDrawFrom(page, exposed, origin);
        if (from == page) {
            page->render(painter, exposed.topLeft(), exposed);
        } else {
            // It paints all of the area itself: the page's background beneath it is not filled.
            from->render(painter, exposed.topLeft(), exposed.translated(-origin), QWidget::DrawChildren);
        }
        painter->restore();
    }
};

[[nodiscard]] qint64 areaOf(const QRect& rect)
{
    return qint64(rect.width()) * rect.height();
}

} // namespace

void ScaledPageHost::setPaintsOpaquely(QWidget* widget, int cornerInset, int edgeInset)
{
    auto& insets = opaqueInsets();
    if (!insets.contains(widget)) {
        QObject::connect(widget, &QObject::destroyed, [](QObject* gone) { opaqueInsets().remove(gone); });
    }
    insets.insert(widget, QPoint(std::max(cornerInset, 0), std::max(edgeInset, 0)));
}

void ScaledPageHost::updateArea(QWidget* widget, const QRect& area)
{
    const QRect changed = area & widget->rect();
    if (changed.isEmpty() || !widget->isVisible() || !widget->updatesEnabled()) {
        return;
    }
    QWidget* page = widget->window();
    QGraphicsProxyWidget* proxy = page->graphicsProxyWidget();
    if (proxy == nullptr) {
        widget->update(changed);
        return;
    }
    // A view draws what its items show in any area it repaints: marked on the view, the change
    // also skips the scene's own pass over changed items, one more turn of the event loop.
    const QRectF inScene = proxy->mapRectToScene(QRectF(changed.translated(widget->mapTo(page, QPoint(0, 0)))));
    const QList<QGraphicsView*> views = proxy->scene() != nullptr ? proxy->scene()->views() : QList<QGraphicsView*>();
    for (QGraphicsView* view : views) {
        view->viewport()->update(view->viewportTransform().mapRect(inScene).toAlignedRect());
    }
}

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
    // The page draws inside its own rectangle and each of its widgets inside its own: the areas
    // it reports need no margin for antialiasing beyond them.
    setOptimizationFlag(QGraphicsView::DontAdjustForAntialiasing);
    setScene(new QGraphicsScene(this));
    page->resize(layoutSize);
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
    // The view exposes to its items the rectangle around all it paints, and each drawing of the
    // page walks all of it. The bands a region cuts one change into (a sweep column beside a value
    // card) are painted in one pass as long as joining them adds little; passes far apart are
    // painted one at a time, each under a clip of its own, so the page draws nothing between them.
    std::vector<QRect> passes;
    for (const QRect& area : event->region()) {
        const auto joined = std::find_if(passes.begin(), passes.end(), [&area](const QRect& pass) {
            return areaOf(pass | area) <= 2 * (areaOf(pass) + areaOf(area));
        });
        if (joined != passes.end()) {
            *joined |= area;
        } else {
            passes.push_back(area);
        }
    }
    if (passes.size() <= 1) {
        QGraphicsView::paintEvent(event);
        return;
    }
    for (const QRect& pass : passes) {
        m_paintedRect = pass;
        QPaintEvent part(pass);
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
