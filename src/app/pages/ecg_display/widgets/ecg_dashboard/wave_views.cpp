/*
 * Widgets that keep live traces current while repainting little. A version change of the
 * controller runs onVersion, which picks up replaced rings, asks the SweepTracker for the changed
 * strips and requests just those areas; the paint event then draws its region rectangle by
 * rectangle. Where strips cannot describe the change, the whole widget is updated. The cached
 * layer view takes no part in this and paints through a stored layer.
 */
#include "wave_views.h"

#include "common/widgets/scaled_page_host.h"
#include "pages/ecg_display/dashboard/ecg_dashboard_controller.h"

#include <QPaintEvent>
#include <QPainter>

namespace qv {

namespace {

// Paints each rectangle of the event's region on its own, so two strips at both ends of a wrapped
// sweep do not build the points of everything between them.
template <typename Paint>
void paintRegion(QWidget& widget, const QPaintEvent& event, Paint&& paint)
{
    QPainter painter(&widget);
    for (const QRect& rect : event.region()) {
        // The clip and whatever the callback sets on the painter must not carry over to the next
        // rectangle.
        painter.save();
        painter.setClipRect(rect);
        paint(painter, QRectF(rect));
        painter.restore();
    }
}

} // namespace

BandsWaveView::BandsWaveView(
    const EcgDashboardController& controller, int rows, double rowHeight, double cellSize, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_painter.rowHeight = rowHeight;
    m_painter.cellSize = cellSize;
    m_painter.devicePixelRatio = devicePixelRatioF();
    // rows must be at least 1, as the tracker reads buffers.front() here and on later ticks. The
    // painter keeps pointers to the controller's scores and the view a reference to the
    // controller, so the controller has to outlive this view.
    for (int i = 0; i < rows; ++i) {
        m_painter.buffers.push_back(controller.ecg(i));
        m_painter.scores.push_back(&controller.score(i));
        m_subscriptions.push_back(controller.score(i).listen([this](const double&) { update(); }));
    }
    m_subscriptions.push_back(controller.version().listen([this](const quint64&) { onVersion(); }));
    (void)m_tracker.changedStrips(m_painter.buffers.front(), width(), height(), 0);
}

void BandsWaveView::onVersion()
{
    bool replaced = false;
    for (std::size_t i = 0; i < m_painter.buffers.size(); ++i) {
        const auto& ring = m_controller.ecg(static_cast<int>(i));
        // Compares which ring it is, not its contents: the controller may hand out another ring
        // object, and the painter would otherwise go on drawing the old one.
        if (m_painter.buffers[i] != ring) {
            m_painter.buffers[i] = ring;
            replaced = true;
        }
    }
    // Asked even when a ring was replaced, so that the tracker's position moves on. Only the first
    // row's ring is followed; its strips span the full height and so serve the other rows too.
    const auto strips = m_tracker.changedStrips(m_painter.buffers.front(), width(), height(), 0);
    m_lastStrips.clear();
    if (replaced || !strips) {
        update();
        return;
    }
    for (const QRectF& strip : *strips) {
        m_lastStrips.push_back(strip);
        // toAlignedRect rounds outwards, so no partly covered pixel is left stale.
        ScaledPageHost::updateArea(this, strip.toAlignedRect());
    }
}

void BandsWaveView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // With its ring forgotten, the tracker answers the next tick with a full repaint instead of
    // strips measured against the earlier size.
    m_tracker.forget();
}

void BandsWaveView::paintEvent(QPaintEvent* event)
{
    const QSizeF canvas = size();
    paintRegion(*this, *event, [&](QPainter& painter, const QRectF& clip) { m_painter.paint(painter, canvas, clip); });
}

SensorBandView::SensorBandView(const EcgDashboardController& controller,
                               std::vector<int> sensorIndexes,
                               BandsWavePainterMuti painter,
                               QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_sensorIndexes(std::move(sensorIndexes))
    , m_painter(std::move(painter))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Buffers that came with the passed painter are dropped; from here on buffers[i] belongs to
    // m_sensorIndexes[i], which onVersion relies on. The tracker is not primed here, so the first
    // tick repaints the whole band.
    m_painter.buffers.clear();
    for (const int index : m_sensorIndexes) {
        m_painter.buffers.push_back(controller.sensor(index));
    }
    m_range = m_painter.displayYRange();
    m_subscription = controller.version().listen([this](const quint64&) { onVersion(); });
}

void SensorBandView::onVersion()
{
    bool replaced = false;
    for (std::size_t i = 0; i < m_painter.buffers.size(); ++i) {
        const auto& ring = m_controller.sensor(m_sensorIndexes[i]);
        if (m_painter.buffers[i] != ring) {
            m_painter.buffers[i] = ring;
            replaced = true;
        }
    }
    // Read after the rings are exchanged, so the range belongs to the data about to be drawn. If
    // it moved, the samples outside the strips would still show the old scale, hence the full
    // update below.
    const auto range = m_painter.displayYRange();
    const bool rangeMoved = range != m_range;
    m_range = range;
    // A band without sensors has no front() to follow.
    if (m_painter.buffers.empty()) {
        return;
    }
    // The strips are widened by the painter's stride for this capacity, on both sides.
    const int margin = BandsWavePainterMuti::strideFor(m_painter.buffers.front()->capacity());
    const auto strips = m_tracker.changedStrips(m_painter.buffers.front(), width(), height(), margin);
    if (replaced || rangeMoved || !strips) {
        update();
        return;
    }
    for (const QRectF& strip : *strips) {
        ScaledPageHost::updateArea(this, strip.toAlignedRect());
    }
}

void SensorBandView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_tracker.forget();
}

void SensorBandView::paintEvent(QPaintEvent* event)
{
    const QSizeF canvas = size();
    paintRegion(*this, *event, [&](QPainter& painter, const QRectF& clip) { m_painter.paint(painter, canvas, clip); });
}

CachedLayerView::CachedLayerView(PaintFn paint, QWidget* parent)
    : QWidget(parent)
    , m_paint(std::move(paint))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CachedLayerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QSizeF area(size());
    // The drawing goes in as a callback instead of running here, so a repaint of the widget need
    // not redraw the content.
    m_layer.paint(painter, area, {}, [this, area](QPainter& layer) { m_paint(layer, area); });
}

} // namespace qv
