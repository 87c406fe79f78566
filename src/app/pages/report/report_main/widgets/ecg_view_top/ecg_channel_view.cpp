#include "ecg_channel_view.h"

#include "pages/report/report_main/widgets/ecg_view_top/ecg_trace_stroke.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/util/ctrl_wheel_selection_region.h"
#include "pages/report/report_main/widgets/util/ecg_axis_mapper.h"
#include "toolkit/clock.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QTransform>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <span>
#include <utility>

namespace qv {

namespace {

const QColor kOddRow{0xF5, 0xF8, 0xFC};
const QColor kMidLine{0xE2, 0xE8, 0xF0};
const QColor kTrace{0x25, 0x63, 0xEB};
// How far past its points the trace's pen and its antialiasing may colour pixels, with room.
constexpr double kTraceReach = 4;
const QColor kWindow{0xEF, 0x44, 0x44};
const QColor kCursor{0xF5, 0x9E, 0x0B};
// How close (px) a trace may come to its row's top or bottom before its antialiased edge reaches
// the neighbouring row.
constexpr double kTraceEdgeMargin = 2;

// Whether every point of a trace stays kTraceEdgeMargin inside its row.
bool traceClearOfEdges(const std::vector<float>& points, int samplesPerRow, double width, double height)
{
    if (points.size() < 4) {
        return true;
    }
    const double m = height / 2;
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
        const double px = std::clamp(points[i] / static_cast<double>(samplesPerRow), 0.0, 1.0) * width;
        const double py = m - (m / 1.5) * points[i + 1];
        if (std::isnan(px) || std::isnan(py)) {
            continue;
        }
        if (!(py >= kTraceEdgeMargin && py <= height - kTraceEdgeMargin)) {
            return false;
        }
    }
    return true;
}

// Whether a row's points draw a trace at all (a line needs two of them).
bool rowHasTrace(const EcgRowPoints& points)
{
    return points && points->size() >= 4;
}

// A row whose samples could not be read says so, small and grey, over its mid line.
void paintRowFailure(QPainter& painter, const QRectF& rect)
{
    painter.save();
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(QColor(0x9C, 0xA3, 0xAF));
    painter.drawText(rect.adjusted(8, 0, -8, 0),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("该段心电数据读取失败，稍后自动重试"));
    painter.restore();
}

} // namespace

EcgRowsFrameClock& EcgRowsFrameClock::shared()
{
    static QPointer<EcgRowsFrameClock> clock;
    if (!clock) {
        clock = new EcgRowsFrameClock(QCoreApplication::instance());
    }
    return *clock;
}

EcgRowsFrameClock::EcgRowsFrameClock(QObject* parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
}

void EcgRowsFrameClock::requestRepaint(QObject* member, std::function<void()> repaint)
{
    const auto waiting =
        std::find_if(m_waiting.begin(), m_waiting.end(), [member](const auto& entry) { return entry.first == member; });
    if (waiting != m_waiting.end()) {
        waiting->second = std::move(repaint);
        return;
    }
    if (m_timer->isActive()) {
        m_waiting.emplace_back(member, std::move(repaint));
        return;
    }
    const std::chrono::microseconds since =
        m_lastPaint ? clock().monotonic() - *m_lastPaint : std::chrono::microseconds::max();
    // A paint "later" than now was timed by another clock: it says nothing of this frame.
    if (since >= kInterval || since.count() < 0) {
        repaint();
        return;
    }
    m_waiting.emplace_back(member, std::move(repaint));
    m_timer->start(std::chrono::ceil<std::chrono::milliseconds>(kInterval - since));
}

bool EcgRowsFrameClock::isWaiting(const QObject* member) const
{
    return std::any_of(
        m_waiting.begin(), m_waiting.end(), [member](const auto& entry) { return entry.first == member; });
}

void EcgRowsFrameClock::notePainted()
{
    m_lastPaint = clock().monotonic();
}

void EcgRowsFrameClock::tick()
{
    const auto due = std::exchange(m_waiting, {});
    for (const auto& [member, repaint] : due) {
        if (member) {
            repaint();
        }
    }
}

// The scrolling list of rows: it paints what the view hands it and passes presses and drags back.
class EcgTiledChannelView::RowList : public QAbstractScrollArea
{
public:
    explicit RowList(EcgTiledChannelView* view)
        : m_view(view)
    {
        setObjectName(QStringLiteral("ecgTiledRowList"));
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
        verticalScrollBar()->setSingleStep(kRowHeight);
        // Every frame paints each pixel of the viewport: the background fill under it is wasted.
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(viewport());
        m_view->paintRows(painter, viewport()->rect(), verticalScrollBar()->value(), event->rect());
    }

    // A press is a tap until the pointer moves past the drag distance; then the first clear
    // direction decides: sideways selects along the pressed row, up or down scrolls the list (a
    // finger has no scrollbar to take).
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            QAbstractScrollArea::mousePressEvent(event);
            return;
        }
        m_gesture = Gesture::undecided;
        m_pressAt = event->position();
        m_pressScroll = verticalScrollBar()->value();
        m_pressRow = rowAt(m_pressAt);
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!event->buttons().testFlag(Qt::LeftButton) || m_gesture == Gesture::none) {
            QAbstractScrollArea::mouseMoveEvent(event);
            return;
        }
        const QPointF moved = event->position() - m_pressAt;
        if (m_gesture == Gesture::undecided) {
            if (std::abs(moved.x()) < QApplication::startDragDistance()
                && std::abs(moved.y()) < QApplication::startDragDistance()) {
                event->accept();
                return;
            }
            m_gesture = std::abs(moved.x()) > std::abs(moved.y()) ? Gesture::horizontal : Gesture::vertical;
        }
        if (m_gesture == Gesture::horizontal) {
            m_view->selectAt(m_pressRow, event->position().x());
        } else {
            verticalScrollBar()->setValue(m_pressScroll - static_cast<int>(std::lround(moved.y())));
        }
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || m_gesture == Gesture::none) {
            QAbstractScrollArea::mouseReleaseEvent(event);
            return;
        }
        if (m_gesture == Gesture::undecided) {
            m_view->selectAt(m_pressRow, m_pressAt.x()); // a tap
        }
        m_gesture = Gesture::none;
        event->accept();
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        m_view->syncScrollRange();
    }

private:
    enum class Gesture
    {
        none,
        undecided,
        horizontal,
        vertical,
    };

    [[nodiscard]] std::int64_t rowAt(QPointF at) const
    {
        const std::int64_t y = static_cast<std::int64_t>(at.y()) + verticalScrollBar()->value();
        return y / kRowHeight;
    }

    EcgTiledChannelView* m_view;
    Gesture m_gesture = Gesture::none;
    QPointF m_pressAt;
    int m_pressScroll = 0;
    std::int64_t m_pressRow = 0;
};

EcgTiledChannelView::EcgTiledChannelView(ReplayCacheController& controller,
                                         int channel,
                                         int spp,
                                         EcgTimeSelectionNotifier& selection,
                                         std::function<void(const EcgTimeSelectionPtr&)> onSelectionChanged,
                                         QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_channel(std::clamp(channel, 0, 7))
    , m_spp(spp)
    , m_selection(selection)
    , m_onSelectionChanged(std::move(onSelectionChanged))
    , m_region(new CtrlWheelSelectionRegion(selection, this))
    , m_list(new RowList(this))
    , m_scrollAnimation(new QVariantAnimation(this))
    , m_currentSelection(selection.value())
{
    setObjectName(QStringLiteral("ecgTiledChannelView"));
    m_region->setObjectName(QStringLiteral("ecgTiledSelectionRegion"));
    m_region->setBorderRadius(6);
    m_region->setActiveBorderColor(QColor(0x25, 0x63, 0xEB));
    m_region->setActiveBorderWidth(1.5);
    m_region->setOnSelectionChanged([this](const EcgTimeSelectionPtr& s) {
        if (m_onSelectionChanged) {
            m_onSelectionChanged(s);
        }
    });
    m_region->setChild(m_list);

    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_list->verticalScrollBar()->setValue(value.toInt());
    });
    connect(m_scrollAnimation, &QVariantAnimation::finished, this, [this] { m_autoScrolling = false; });

    m_selectionSubscription =
        m_selection.listen([this](const EcgTimeSelectionPtr& s) { onExternalSelectionChanged(s); });
    m_controllerConnection =
        connect(&controller, &ReplayCacheController::changed, this, &EcgTiledChannelView::onControllerChanged);
    syncSessionCacheScope();
    m_channelCacheReady = controller.isChannelCacheReady(m_channel);
    m_shownTimelineStart = controller.effectiveTimelineStart();
    m_shownTimelineEnd = controller.effectiveTimelineEnd();
    syncScrollRange();
}

EcgTiledChannelView::~EcgTiledChannelView() = default;

void EcgTiledChannelView::setChannel(int channel)
{
    const int clamped = std::clamp(channel, 0, 7);
    if (clamped == m_channel) {
        return;
    }
    m_channel = clamped;
    m_repaintWhenReadAgain = false; // the whole view is painted for the new channel
    m_rowCache.clear();
    m_rowOrder.clear();
    m_pendingRows.clear();
    m_channelGenerations.clear();
    clearFailedReads();
    syncSessionCacheScope();
    m_channelCacheReady = m_controller && m_controller->isChannelCacheReady(m_channel);
    m_list->viewport()->update();
}

QAbstractScrollArea* EcgTiledChannelView::rowList() const
{
    return m_list;
}

int EcgTiledChannelView::readWidth() const
{
    return std::clamp(static_cast<int>(std::lround(m_list->viewport()->width())), 240, 4096);
}

std::optional<EcgTiledChannelView::TimelineBounds> EcgTiledChannelView::timeline() const
{
    if (!m_controller) {
        return std::nullopt;
    }
    const std::optional<double> start = m_controller->effectiveTimelineStart();
    const std::optional<double> end = m_controller->effectiveTimelineEnd();
    if (!start || !end || !(*end > *start)) {
        return std::nullopt;
    }
    return TimelineBounds{*start, *end};
}

std::int64_t EcgTiledChannelView::rowCount() const
{
    const std::optional<TimelineBounds> bounds = timeline();
    if (!bounds) {
        return 0;
    }
    return static_cast<std::int64_t>(std::ceil((bounds->end - bounds->start) / kRowSeconds));
}

QString EcgTiledChannelView::rowKey(std::int64_t row) const
{
    // Asked for every row near the view on every paint: put together in one go.
    const auto generation = m_channelGenerations.find(m_channel);
    return QStringLiteral("sid=") + m_cacheSessionId + QStringLiteral("|ch=") + QString::number(m_channel)
           + QStringLiteral("|width=") + QString::number(readWidth()) + QStringLiteral("|row=") + QString::number(row)
           + QStringLiteral("|spp=") + QString::number(m_spp) + QStringLiteral("|generation=")
           + QString::number(generation == m_channelGenerations.end() ? 0 : generation->second);
}

void EcgTiledChannelView::syncSessionCacheScope()
{
    QString sid;
    if (m_controller && m_controller->session()) {
        sid = m_controller->session()->sessionId;
    }
    if (sid == m_cacheSessionId) {
        return;
    }
    // Reads still in flight store under the old session's keys, which nobody asks for again.
    m_cacheSessionId = sid;
    m_rowCache.clear();
    m_rowOrder.clear();
    m_pendingRows.clear();
    m_channelGenerations.clear();
    m_lastRowPoints.clear();
    clearFailedReads();
    m_lastAutoScrollRow = -1;
    m_perfLoggedSessionId.clear();
}

void EcgTiledChannelView::onControllerChanged()
{
    if (!m_controller) {
        return;
    }
    const QString sessionBefore = m_cacheSessionId;
    syncSessionCacheScope();
    const bool ready = m_controller->isChannelCacheReady(m_channel);
    const bool invalidated = ready && !m_channelCacheReady;
    bool failuresShown = false;
    if (invalidated) {
        // Rows read while the file was still being written are read again, empty ones too.
        failuresShown = !m_failedReads.empty();
        invalidateChannelRows(m_channel);
    }
    m_channelCacheReady = ready;
    const std::optional<double> start = m_controller->effectiveTimelineStart();
    const std::optional<double> end = m_controller->effectiveTimelineEnd();
    m_region->setTimeline(start, end);
    syncScrollRange();
    // A running cache build notifies on every step, and most steps change nothing the rows show:
    // repainting all of them for each would cost the build a good share of the core it runs on.
    const bool timelineMoved = start != m_shownTimelineStart || end != m_shownTimelineEnd;
    m_shownTimelineStart = start;
    m_shownTimelineEnd = end;
    if (timelineMoved || sessionBefore != m_cacheSessionId || failuresShown) {
        m_repaintWhenReadAgain = false;
        paintRowsWithinAFrame(m_list->viewport()->rect());
    } else if (invalidated) {
        readRowsAgain();
    }
}

bool EcgTiledChannelView::updateRow(std::int64_t row)
{
    // Reads finish one by one, most of them for rows kept ready above and below the view: a row
    // off screen needs no paint, one on screen only its own band and what its neighbours spill.
    QWidget* viewport = m_list->viewport();
    const std::int64_t top = row * kRowHeight - m_list->verticalScrollBar()->value();
    if (top + kRowHeight + kRowSpill <= 0 || top - kRowSpill >= viewport->height()) {
        return false;
    }
    paintRowsWithinAFrame(QRect(0, static_cast<int>(top) - kRowSpill, viewport->width(), kRowHeight + 2 * kRowSpill));
    return true;
}

void EcgTiledChannelView::paintRowsWithinAFrame(const QRect& area)
{
    // Reads land and build steps notify many times a frame, each alone in its turn of the event
    // loop: painted one by one, the rows and all that overlaps them would be drawn for each.
    EcgRowsFrameClock& frame = EcgRowsFrameClock::shared();
    if (frame.isWaiting(this)) {
        m_rowsDue += area; // the frame due paints it with the rest
        return;
    }
    m_rowsDue = area;
    frame.requestRepaint(this, [this] { m_list->viewport()->update(std::exchange(m_rowsDue, QRegion())); });
}

bool EcgTiledChannelView::updateRowsMarkedBy(const EcgTimeSelectionPtr& selection)
{
    if (!selection) {
        return false;
    }
    const std::optional<TimelineBounds> bounds = timeline();
    double from = std::min({selection->startTs(), selection->endTs(), selection->centerTs()});
    double to = std::max({selection->startTs(), selection->endTs(), selection->centerTs()});
    if (const std::optional<double> cursor = selection->cursorTs()) {
        from = std::min(from, *cursor);
        to = std::max(to, *cursor);
    }
    if (!bounds || !std::isfinite(from) || !std::isfinite(to)) {
        paintRowsWithinAFrame(m_list->viewport()->rect());
        return true;
    }
    // A time on the border of two rows is marked in both; only the rows on screen need a paint.
    const std::int64_t scroll = m_list->verticalScrollBar()->value();
    const std::int64_t firstShown = std::max<std::int64_t>(0, scroll / kRowHeight - 1);
    const std::int64_t lastShown = (scroll + m_list->viewport()->height()) / kRowHeight + 1;
    const auto rowOf = [&](double t) {
        return static_cast<std::int64_t>(std::clamp(std::floor((t - bounds->start) / kRowSeconds), -1.0, 1e15));
    };
    const std::int64_t first = std::max({rowOf(from) - 1, firstShown, std::int64_t{0}});
    const std::int64_t last = std::min({rowOf(to), lastShown, rowCount() - 1});
    bool painted = false;
    for (std::int64_t row = first; row <= last; ++row) {
        painted = updateRow(row) || painted;
    }
    return painted;
}

bool EcgTiledChannelView::showSelection(const EcgTimeSelectionPtr& selection)
{
    if (selection == m_currentSelection) {
        return false;
    }
    // Only the rows whose marks move change: where the old selection was and where the new one is.
    const EcgTimeSelectionPtr before = std::exchange(m_currentSelection, selection);
    const bool repaintsBefore = updateRowsMarkedBy(before);
    const bool repaintsAfter = updateRowsMarkedBy(selection);
    return repaintsBefore || repaintsAfter;
}

void EcgTiledChannelView::syncScrollRange()
{
    const std::int64_t content = rowCount() * kRowHeight;
    const std::int64_t viewportHeight = m_list->viewport()->height();
    const std::int64_t maximum = std::clamp<std::int64_t>(content - viewportHeight, 0, INT_MAX);
    m_list->verticalScrollBar()->setRange(0, static_cast<int>(maximum));
    m_list->verticalScrollBar()->setPageStep(static_cast<int>(std::max<std::int64_t>(viewportHeight, 1)));
}

void EcgTiledChannelView::selectAt(std::int64_t row, double x)
{
    const std::optional<TimelineBounds> bounds = timeline();
    if (!bounds || row < 0 || row >= rowCount()) {
        return;
    }
    const double rowStart = bounds->start + kRowSeconds * static_cast<double>(row);
    const double duration = std::clamp(bounds->end - rowStart, 0.0, kRowSeconds);
    if (duration <= 0) {
        return;
    }
    const double width = readWidth();
    const double dataEnd =
        std::clamp(ecgMapTimeToPixel(rowStart + duration, rowStart, kRowSeconds, 0, width), 0.0, width);
    double px = std::min(std::clamp(x, 0.0, width), dataEnd);
    if (!(width > 1)) {
        return;
    }
    const double end = std::clamp(dataEnd, 1.0, width);
    px = std::clamp(px, 0.0, end);
    const double t = ecgMapPixelToTime(px, 0, width, rowStart, kRowSeconds);

    const double S = bounds->start;
    const double E = bounds->end;
    double c = std::clamp(t, S, E);
    double s = c - kSelectionHalfWidth;
    double e = c + kSelectionHalfWidth;
    if (s < S) {
        e = std::clamp(e + (S - s), S, E);
        c = std::clamp((S + e) / 2, S, E);
        s = S;
    }
    if (e > E) {
        s = std::clamp(s - (e - E), S, E);
        c = std::clamp((s + E) / 2, S, E);
        e = E;
    }
    auto selection = std::make_shared<const EcgTimeSelection>(c, s, e);
    showSelection(selection);
    if (m_onSelectionChanged) {
        m_onSelectionChanged(selection);
    }
    m_selection.setValue(selection);
}

void EcgTiledChannelView::onExternalSelectionChanged(const EcgTimeSelectionPtr& selection)
{
    const bool repaints = showSelection(selection);
    if (!selection || m_autoScrolling) {
        return;
    }
    if (repaints || !m_list->viewport()->isVisible()) {
        m_autoScrollCheckDue = true; // after the next paint
        return;
    }
    // No row on screen is marked, before or after: no paint comes to check after.
    QTimer::singleShot(0, this, [self = QPointer<EcgTiledChannelView>(this)] {
        if (self && !self->m_autoScrolling) {
            self->checkAutoScroll();
        }
    });
}

void EcgTiledChannelView::checkAutoScroll()
{
    const std::optional<TimelineBounds> bounds = timeline();
    if (!bounds || !m_currentSelection) {
        return;
    }
    const std::int64_t row = std::max<std::int64_t>(
        0, static_cast<std::int64_t>(std::floor((m_currentSelection->centerTs() - bounds->start) / kRowSeconds)));
    if (row == m_lastAutoScrollRow) {
        return;
    }
    m_lastAutoScrollRow = row;
    QScrollBar* bar = m_list->verticalScrollBar();
    const std::int64_t top = row * kRowHeight;
    const std::int64_t offset = bar->value();
    const std::int64_t viewportHeight = m_list->viewport()->height();
    if (top >= offset + kAutoScrollMargin && top + kRowHeight <= offset + viewportHeight - kAutoScrollMargin) {
        return;
    }
    const std::int64_t target = std::clamp<std::int64_t>(top - viewportHeight / 2 + kRowHeight / 2, 0, bar->maximum());
    m_autoScrolling = true;
    m_scrollAnimation->stop();
    m_scrollAnimation->setDuration(m_autoScrollMs);
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(static_cast<int>(target));
    m_scrollAnimation->start();
}

void EcgTiledChannelView::paintRows(QPainter& painter,
                                    const QRect& viewportRect,
                                    std::int64_t scrollY,
                                    const QRect& exposed)
{
    EcgRowsFrameClock::shared().notePainted();
    const std::optional<TimelineBounds> bounds = timeline();
    if (!bounds) {
        painter.fillRect(viewportRect, Qt::white);
        painter.setPen(QColor(0x9C, 0xA3, 0xAF));
        painter.drawText(viewportRect,
                         Qt::AlignCenter,
                         QStringLiteral("暂无可显示数据") + QLatin1Char('\n')
                             + QStringLiteral("（请先选择 session 并生成缓存）"));
        return;
    }
    const std::int64_t rows = rowCount();
    const std::int64_t height = viewportRect.height();
    const std::int64_t firstVisible = std::max<std::int64_t>(0, scrollY / kRowHeight);
    const std::int64_t lastVisible = std::min<std::int64_t>(rows - 1, (scrollY + height) / kRowHeight);
    const std::int64_t firstBuilt = std::max<std::int64_t>(0, (scrollY - kPrefetchPx) / kRowHeight);
    const std::int64_t lastBuilt = std::min<std::int64_t>(rows - 1, (scrollY + height + kPrefetchPx) / kRowHeight);
    const double width = viewportRect.width();
    m_centreRow = (firstVisible + lastVisible) / 2;
    // The rows paint every pixel they cover; only the part of the viewport below the last one
    // needs the white ground.
    const std::int64_t coveredBottom = std::max<std::int64_t>(0, (lastVisible + 1) * kRowHeight - scrollY);
    if (coveredBottom < height) {
        painter.fillRect(QRect(viewportRect.left(),
                               viewportRect.top() + static_cast<int>(coveredBottom),
                               viewportRect.width(),
                               static_cast<int>(height - coveredBottom)),
                         Qt::white);
    }

    for (std::int64_t row = firstBuilt; row <= lastBuilt; ++row) {
        const double rowStart = bounds->start + kRowSeconds * static_cast<double>(row);
        EcgRowPoints points = rowPoints(row, rowStart);
        if (row < firstVisible || row > lastVisible) {
            continue;
        }
        const std::int64_t top = row * kRowHeight - scrollY;
        if (top + kRowHeight + kRowSpill <= exposed.top() || top - kRowSpill > exposed.bottom()) {
            continue; // nothing of it, its spill included, is painted again
        }
        const QRectF rect(0, static_cast<double>(top), width, kRowHeight);
        EcgRowPainterInputs in;
        in.points = std::move(points);
        in.rowStartTs = rowStart;
        in.rowDurationSec = std::clamp(bounds->end - rowStart, 0.0, kRowSeconds);
        in.selection = m_currentSelection;
        const QColor ground = row % 2 == 1 ? kOddRow : QColor(Qt::white);
        // A row cut by the viewport's edge is copied as well: what floats over it (the cache badge)
        // repaints the row under it, which must not stroke its trace again.
        const QRectF shown = rect.intersected(QRectF(0, 0, width, static_cast<double>(height)));
        // A row without a trace is its ground and mid line, cheaper drawn than kept as a picture.
        const bool traced = rowHasTrace(in.points);
        if (!traced) {
            m_rowLayers.erase(row);
        }
        if (!traced && shown == rect) {
            paintTracelessRow(painter, row, rect, ground);
        } else if (!traced || shown.isEmpty() || !paintCachedRowTrace(painter, row, rect, shown, exposed, ground, in)) {
            paintRowWithTrace(painter, row, rect, shown == rect, ground, in, exposed.left(), exposed.right() + 1.0);
            ++m_rowTraceDraws;
        }
        if (rowReadFailed(row) && (!in.points || in.points->empty())) {
            paintRowFailure(painter, rect);
        }
        paintEcgRowMarks(painter, rect, in);
    }
    trimLastRowPoints();
    // Only the rows on screen keep their pictures: a scroll step reuses all but the row it uncovers.
    for (auto it = m_rowLayers.begin(); it != m_rowLayers.end();) {
        it = it->first < firstVisible || it->first > lastVisible ? m_rowLayers.erase(it) : std::next(it);
    }
    if (m_autoScrollCheckDue) {
        m_autoScrollCheckDue = false;
        QTimer::singleShot(0, this, [self = QPointer<EcgTiledChannelView>(this)] {
            if (self && !self->m_autoScrolling) {
                self->checkAutoScroll();
            }
        });
    }
}

bool EcgTiledChannelView::paintCachedRowTrace(QPainter& painter,
                                              std::int64_t row,
                                              const QRectF& rect,
                                              const QRectF& shown,
                                              const QRect& exposed,
                                              const QColor& ground,
                                              const EcgRowPainterInputs& in)
{
    RowLayer& entry = m_rowLayers[row];
    if (entry.points != in.points) {
        entry.points = in.points;
        entry.traceClearOfEdges = traceClearOfEdges(*in.points, in.samplesPerRow, rect.width(), rect.height());
        entry.layer.clear();
        entry.drawnOnce = false;
        entry.pictured = false;
    }
    // A trace that comes near the row's edge spills a little into the next row; only a row whose
    // trace stays inside it can be copied without changing its neighbours.
    if (!entry.traceClearOfEdges) {
        return false;
    }
    // Most rows are painted once with their points (a build's reads land once each): drawn onto
    // the screen, they cost no picture, its fresh memory nor its copy. A row painted again with
    // the same points, across most of its width, is worth one; a narrow part of it (under the
    // cache badge) strokes only the few segments that reach into it.
    if (!entry.pictured) {
        const bool wide = 2.0 * exposed.width() >= rect.width();
        if (!entry.drawnOnce || !wide) {
            entry.drawnOnce = true;
            return false;
        }
        entry.pictured = true;
    }
    // The picture of a cut row holds only its part on screen: the trace is cut at the picture's
    // edge as drawing cuts it at the viewport's, so the copy is what drawing would give.
    const QSizeF size = shown.size();
    const double cut = rect.top() - shown.top();
    painter.save();
    painter.translate(shown.topLeft());
    const int rendersBefore = entry.layer.renderCount();
    int drawsInLayer = 0;
    entry.layer.paint(painter, size, {static_cast<double>(ground.rgba()), cut}, [&](QPainter& layer) {
        paintRowWithTrace(layer, row, QRectF(QPointF(0, cut), rect.size()), shown == rect, ground, in);
        ++drawsInLayer;
    });
    m_rowPictureRenders += entry.layer.renderCount() - rendersBefore;
    m_rowTraceDraws += drawsInLayer;
    painter.restore();
    return true;
}

void EcgTiledChannelView::paintRowWithTrace(QPainter& painter,
                                            std::int64_t row,
                                            const QRectF& rect,
                                            bool whole,
                                            const QColor& ground,
                                            const EcgRowPainterInputs& in,
                                            double fromX,
                                            double toX)
{
    // A whole row's ground and mid line are the picture every row without a trace shares.
    if (whole) {
        paintTracelessRow(painter, row, rect, ground);
        paintEcgRowTraceLine(painter, rect, in, fromX, toX);
        return;
    }
    painter.fillRect(rect, ground);
    paintEcgRowTrace(painter, rect, in, fromX, toX);
}

void EcgTiledChannelView::paintTracelessRow(QPainter& painter,
                                            std::int64_t row,
                                            const QRectF& rect,
                                            const QColor& ground)
{
    CachedLayer& layer = m_tracelessLayers[static_cast<std::size_t>(row % 2)];
    painter.save();
    painter.translate(rect.topLeft());
    const int rendersBefore = layer.renderCount();
    layer.paint(painter, rect.size(), {static_cast<double>(ground.rgba())}, [&](QPainter& picture) {
        const QRectF local(QPointF(0, 0), rect.size());
        picture.fillRect(local, ground);
        paintEcgRowTrace(picture, local, EcgRowPainterInputs{});
    });
    m_tracelessPictureRenders += layer.renderCount() - rendersBefore;
    painter.restore();
}

void EcgTiledChannelView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_region->setGeometry(rect());
    m_region->setTimeline(m_controller ? m_controller->effectiveTimelineStart() : std::nullopt,
                          m_controller ? m_controller->effectiveTimelineEnd() : std::nullopt);
    syncScrollRange();
}

void paintEcgRowTrace(QPainter& painter, const QRectF& rowRect, const EcgRowPainterInputs& in, double fromX, double toX)
{
    painter.save();
    painter.translate(rowRect.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kMidLine, 1));
    painter.drawLine(QPointF(0, rowRect.height() / 2), QPointF(rowRect.width(), rowRect.height() / 2));
    painter.restore();
    paintEcgRowTraceLine(painter, rowRect, in, fromX, toX);
}

void paintEcgRowTraceLine(
    QPainter& painter, const QRectF& rowRect, const EcgRowPainterInputs& in, double fromX, double toX)
{
    painter.save();
    painter.translate(rowRect.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = rowRect.width();
    const double h = rowRect.height();
    const double m = h / 2;

    if (in.points && in.points->size() >= 4) {
        const std::vector<float>& p = *in.points;
        std::vector<QPointF> line;
        line.reserve(p.size() / 2);
        for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
            const double px = std::clamp(p[i] / static_cast<double>(in.samplesPerRow), 0.0, 1.0) * w;
            const double py = m - (m / 1.5) * p[i + 1];
            if (std::isnan(px) || std::isnan(py)) {
                continue;
            }
            line.emplace_back(std::clamp(px, 0.0, w), std::clamp(py, 0.0, h));
        }
        // A small part repainted (under the cache badge) strokes only the segments that reach into
        // it, with the neighbours whose caps and joins touch it: the trace is one pen wide and
        // its points run left to right, so the pixels in the part come out as the whole trace's.
        auto from = line.begin();
        auto to = line.end();
        if (std::isfinite(fromX) || std::isfinite(toX)) {
            const auto byX = [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); };
            if (std::is_sorted(line.begin(), line.end(), byX)) {
                from = std::lower_bound(line.begin(), line.end(), QPointF(fromX - kTraceReach, 0), byX);
                to = std::upper_bound(from, line.end(), QPointF(toX + kTraceReach, 0), byX);
                from = from == line.begin() ? from : std::prev(from);
                to = to == line.end() ? to : std::next(to);
            }
        }
        strokeEcgTrace(
            painter, line.data() + (from - line.begin()), static_cast<int>(std::distance(from, to)), kTrace, 1);
    }
    painter.restore();
}

void strokeEcgTrace(QPainter& painter, const QPointF* points, int count, const QColor& colour, double width)
{
    if (strokeTraceByColumns(painter, points, count, colour, width)) {
        return;
    }
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    // One polyline strokes exactly as the path through the same points, without building it.
    strokeThinLines(painter, pen, [&] { painter.drawPolyline(points, count); });
}

void strokeThinLines(QPainter& painter, const QPen& pen, const std::function<void()>& draw)
{
    painter.setBrush(Qt::NoBrush);
    const QTransform device = painter.deviceTransform();
    const double scale = std::abs(device.m11());
    const double deviceWidth = pen.widthF() * scale;
    if (pen.isCosmetic() || pen.style() != Qt::SolidLine || pen.color().alpha() != 255
        || device.type() > QTransform::TxScale || scale != std::abs(device.m22()) || !(deviceWidth > 1)
        || !std::isfinite(deviceWidth)) {
        painter.setPen(pen);
        draw();
        return;
    }
    // A pen wider than one device pixel (a screen scaled above 100 %) goes through Qt's outline
    // stroker, which on thousands of short segments with round joins costs tens to hundreds of
    // times what its one-pixel line drawer does. The trace is drawn with that line instead, a few
    // times, each moved by half of what the pen is wider than one device pixel: the union has the
    // pen's width, its shape and every peak. Below half a pixel more, two passes on a diagonal;
    // four passes drawn so close would darken the antialiased edges past the pen's.
    QPen line(pen.color(), 1);
    line.setCosmetic(true);
    painter.setPen(line);
    const double half = (deviceWidth - 1) / 2 / scale;
    const std::array<QPointF, 2> pair{QPointF(half, -half), QPointF(-half, half)};
    const std::array<QPointF, 4> cross{QPointF(-half, 0), QPointF(half, 0), QPointF(0, -half), QPointF(0, half)};
    const std::span<const QPointF> passes =
        deviceWidth - 1 < 0.5 ? std::span<const QPointF>(pair) : std::span<const QPointF>(cross);
    const QTransform logical = painter.transform();
    for (const QPointF offset : passes) {
        painter.setTransform(logical);
        painter.translate(offset);
        draw();
    }
    painter.setTransform(logical);
}

void paintEcgRowMarks(QPainter& painter, const QRectF& rowRect, const EcgRowPainterInputs& in)
{
    if (!in.selection) {
        return;
    }
    painter.save();
    painter.translate(rowRect.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = rowRect.width();
    const double h = rowRect.height();
    const double rowEnd = in.rowStartTs + in.rowDurationSec;
    const auto xOf = [&](double t) { return ecgMapTimeToPixel(t, in.rowStartTs, in.rowSeconds, 0, w); };
    const double s = std::max(in.selection->startTs(), in.rowStartTs);
    const double e = std::min(in.selection->endTs(), rowEnd);
    if (s < e) {
        const double x1 = xOf(s);
        const double x2 = xOf(e);
        painter.setPen(QPen(kWindow, 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(std::clamp(x1, 0.0, w), 0, std::clamp(x2 - x1, 0.0, w), h));
    }
    const double centre = in.selection->centerTs();
    if (centre >= in.rowStartTs && centre <= rowEnd) {
        const double x = std::clamp(xOf(centre), 0.0, w);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawLine(QPointF(x, 0), QPointF(x, h));
    }
    if (const std::optional<double> cursor = in.selection->cursorTs();
        cursor && *cursor >= in.rowStartTs && *cursor <= rowEnd) {
        const double x = std::clamp(xOf(*cursor), 0.0, w);
        const double top = h <= 2 ? 0 : 1;
        const double bottom = h <= 2 ? h : h - 1;
        QColor under = Qt::white;
        under.setAlphaF(0.85f);
        QPen wide(under, 4);
        wide.setCapStyle(Qt::RoundCap);
        painter.setPen(wide);
        painter.drawLine(QPointF(x, top), QPointF(x, bottom));
        QPen amber(kCursor, 2);
        amber.setCapStyle(Qt::RoundCap);
        painter.setPen(amber);
        painter.drawLine(QPointF(x, top), QPointF(x, bottom));
    }
    painter.restore();
}

void paintEcgRow(QPainter& painter, const QRectF& rowRect, const EcgRowPainterInputs& in)
{
    paintEcgRowTrace(painter, rowRect, in);
    paintEcgRowMarks(painter, rowRect, in);
}

} // namespace qv
