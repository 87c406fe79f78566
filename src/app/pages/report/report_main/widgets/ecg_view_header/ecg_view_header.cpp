/*
 * Runs the header strip of the review: a metric dropdown over a chart whose presses and drags move
 * the shared time selection. A refresh compares the controller's session and timeline with the
 * last load and starts a new one only when they differ or that load failed. A finished load
 * replaces the two series lists, and syncChart then hands the chart one complete set of inputs.
 * Pointer positions go the other way, through setSelectionByDx into the selection notifier, whose
 * listener calls syncChart again. A sequence number lets only the newest load reach the chart.
 */
#include "ecg_view_header.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/util/ctrl_wheel_selection_region.h"
#include "pages/report/report_main/widgets/util/replay_perf_log.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

const QColor kStripBackground{0xF8, 0xFA, 0xFC};
const QColor kStripBorder{0xE5, 0xE7, 0xEB};
const QColor kPillBorder{0xD1, 0xD5, 0xDB};
const QColor kPillText{0x11, 0x18, 0x27};

// Inner padding of the strip, in logical pixels.
constexpr double kPadX = 6;
constexpr double kPadY = 4;

} // namespace

// The items are added in the order of ecgOverviewMetrics(), so an item's index is also the
// metric's index in that list. The activated handler and chooseMetric both rely on this.
EcgOverviewMetricDropdown::EcgOverviewMetricDropdown(QWidget* parent)
    : QComboBox(parent)
{
    setObjectName(QStringLiteral("ecgReviewHeaderMetricDropdown"));
    for (const EcgOverviewMetric metric : ecgOverviewMetrics()) {
        addItem(ecgOverviewMetricSpec(metric).label);
    }
    setFont(AppTheme::font(AppScale::sp(22), QFont::Bold));
    setCursor(Qt::PointingHandCursor);
}

void EcgOverviewMetricDropdown::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The larger inset at the bottom leaves room for the shadow: it is shifted down by 1.5 and so
    // still ends 1 pixel above the widget's lower edge.
    const QRectF pill = QRectF(rect()).adjusted(1.5, 1, -1.5, -2.5);
    const double radius = pill.height() / 2;

    // A faint shadow under the pill.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 18));
    painter.drawRoundedRect(pill.translated(0, 1.5), radius, radius);
    painter.setBrush(Qt::white);
    painter.setPen(QPen(kPillBorder, 1));
    painter.drawRoundedRect(pill, radius, radius);

    const double padX = AppScale::w(18);
    const double arrowSize = AppScale::sp(30);
    const QRectF inner = pill.adjusted(padX, 0, -padX, 0);
    const QRectF arrowBox(inner.right() - arrowSize, inner.center().y() - arrowSize / 2, arrowSize, arrowSize);
    // The text is centred in the space left of the arrow, not in the whole pill. In a very narrow
    // widget the width stops at zero instead of turning negative.
    const QRectF textBox(inner.left(), inner.top(), std::max(0.0, arrowBox.left() - inner.left()), inner.height());

    painter.setFont(font());
    painter.setPen(kPillText);
    painter.drawText(textBox, Qt::AlignCenter, currentText());

    // A rounded chevron, the middle third of the icon box.
    const double cx = arrowBox.center().x();
    const double cy = arrowBox.center().y();
    const double half = arrowSize * 0.22;
    QPainterPath chevron;
    chevron.moveTo(cx - half, cy - half / 2);
    chevron.lineTo(cx, cy + half / 2);
    chevron.lineTo(cx + half, cy - half / 2);
    // The stroke grows with the icon, 2.7 wide at a size of 30, and stays at 1.5 for sizes under
    // about 16.7.
    QPen arrowPen(kPillText, std::max(1.5, arrowSize * 0.09));
    arrowPen.setCapStyle(Qt::RoundCap);
    arrowPen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(arrowPen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(chevron);
}

// The children have to exist before the selection is listened to, because the listener updates the
// chart. The layout comes before the refresh, so the first load starts with the chart already
// given its plot.
EcgReviewHeaderBar::EcgReviewHeaderBar(ReplayCacheController& controller,
                                       EcgTimeSelectionNotifier& selection,
                                       double height,
                                       double selectionHalfWidth,
                                       QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_selection(selection)
    , m_height(height)
    , m_selectionHalfWidth(selectionHalfWidth)
    , m_times(std::make_shared<const std::vector<double>>())
    , m_values(std::make_shared<const std::vector<double>>())
    , m_loader(&EcgReviewHeaderBar::readMetricSeries)
    , m_region(new CtrlWheelSelectionRegion(selection, this))
    , m_chart(new EcgOverviewChart)
    , m_dropdown(new EcgOverviewMetricDropdown(this))
{
    setObjectName(QStringLiteral("ecgReviewHeaderBar"));
    // The strip paints every pixel of itself opaque: the window need not paint its ground under it
    // first, on the first paint nor on each of the chart's.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedHeight(static_cast<int>(std::round(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_region->setObjectName(QStringLiteral("ecgReviewHeaderSelectionRegion"));
    m_region->setBorderRadius(AppScale::r(6));
    m_region->setActiveBorderColor(QColor(0x25, 0x63, 0xEB));
    m_region->setActiveBorderWidth(1.5);
    m_chart->setObjectName(QStringLiteral("ecgReviewHeaderChart"));
    m_region->setChild(m_chart);
    m_dropdown->raise();

    // Press and drag share one slot because each position is mapped to a time by itself; no drag
    // start has to be remembered.
    connect(m_chart, &EcgOverviewChart::pointerPressed, this, &EcgReviewHeaderBar::setSelectionByDx);
    connect(m_chart, &EcgOverviewChart::pointerDragged, this, &EcgReviewHeaderBar::setSelectionByDx);
    // QComboBox emits activated only for a choice by the user, so the setCurrentIndex call in
    // chooseMetric does not come back here.
    connect(m_dropdown, &QComboBox::activated, this, [this](int index) {
        const auto& metrics = ecgOverviewMetrics();
        if (index >= 0 && index < static_cast<int>(metrics.size())) {
            chooseMetric(metrics[static_cast<std::size_t>(index)]);
        }
    });
    // The value handed to the listener is ignored, as syncChart reads the current one from the
    // notifier.
    m_selectionSubscription = m_selection.listen([this](const EcgTimeSelectionPtr&) { syncChart(); });

    layoutChildren();
    refresh();
}

// Without a controller there is no timeline, which the rest of the class treats like an invalid
// one.
std::optional<double> EcgReviewHeaderBar::timelineStart() const
{
    return m_controller ? m_controller->effectiveTimelineStart() : std::nullopt;
}

std::optional<double> EcgReviewHeaderBar::timelineEnd() const
{
    return m_controller ? m_controller->effectiveTimelineEnd() : std::nullopt;
}

// The end must lie strictly after the start, so an empty timeline is invalid, and so is one with a
// NaN at either end.
bool EcgReviewHeaderBar::timelineIsValid() const
{
    const std::optional<double> start = timelineStart();
    const std::optional<double> end = timelineEnd();
    return start && end && *end > *start;
}

// Meant to be called often: each step either passes on the current timeline or first checks that
// something has changed.
void EcgReviewHeaderBar::refresh()
{
    const bool valid = timelineIsValid();
    m_region->setTimeline(timelineStart(), timelineEnd());
    m_region->setShiftEnabled(valid);
    // A running cache build refreshes many times a second and mostly leaves the timeline where it
    // was: the chart's other inputs follow the selection, the series, the metric and the size.
    const EcgOverviewPainterInputs& shown = m_chart->inputs();
    if (shown.timelineStart != timelineStart() || shown.timelineEnd != timelineEnd()) {
        syncChart();
    }
    // A running cache build notifies many times a second; the series only change with their source.
    const std::optional<LoadSource> source = currentLoadSource();
    // m_lastLoad is set when a load starts, so a load still running for the same source is not
    // started again. Without a source the call goes on, but reloadSeries returns at once and the
    // shown series stays.
    if (source && m_lastLoad == source && !m_lastLoadFailed) {
        return;
    }
    detach(reloadSeries());
}

// Holds all that a load's result is asked for by: session, folder, window and metric. A new input
// to the loader has to be added here too, or refresh would not notice its change.
std::optional<EcgReviewHeaderBar::LoadSource> EcgReviewHeaderBar::currentLoadSource() const
{
    if (!m_controller || !timelineIsValid()) {
        return std::nullopt;
    }
    const OverviewSeriesSource series = OverviewSeriesSource::of(*m_controller);
    return LoadSource{series.sessionId, series.sessionDirPath, *timelineStart(), *timelineEnd(), m_metric};
}

// The reload needs no comparison of sources, since the metric is known to be new. It also raises
// the sequence number when the timeline is valid, so a load still running for the old metric is
// discarded.
void EcgReviewHeaderBar::chooseMetric(EcgOverviewMetric metric)
{
    if (metric == m_metric) {
        return;
    }
    m_metric = metric;
    const auto& metrics = ecgOverviewMetrics();
    const auto at = std::find(metrics.begin(), metrics.end(), metric);
    m_dropdown->setCurrentIndex(static_cast<int>(at - metrics.begin()));
    // Until the new series arrives the old one is drawn against the new metric's axis.
    syncChart();
    detach(reloadSeries());
}

QRectF EcgReviewHeaderBar::boxRect() const
{
    return QRectF(rect()).adjusted(kPadX, kPadY, -kPadX, -kPadY);
}

// Only the size of the box goes in, so the plot is relative to the box and not to the strip.
// setSelectionByDx uses this same rectangle, which keeps the drawn curve and the pointer mapping
// in step.
QRectF EcgReviewHeaderBar::plotRect() const
{
    const QRectF box = boxRect();
    return ecgResolveOverviewPlotRect(
        box.size(), ecgOverviewTimeAxisReserve(), AppScale::w(4), AppScale::h(2), AppScale::w(36));
}

// Relative to the box, like the plot. At a scale of 1 a box 800 wide puts the dropdown at 652 with
// a width of 142; a box 100 wide gives left 0 and width 100. The inner max keeps the upper bound
// from falling below the lower one, which std::clamp does not allow.
QRectF EcgReviewHeaderBar::dropdownArea() const
{
    const double boxWidth = boxRect().width();
    const double d = std::min(AppScale::w(142), boxWidth);
    const double left = std::clamp(boxWidth - AppScale::w(6) - d, 0.0, std::max(boxWidth - d, 0.0));
    return {left, AppScale::h(6), d, AppScale::h(56)};
}

void EcgReviewHeaderBar::layoutChildren()
{
    const QRectF box = boxRect();
    m_region->setGeometry(box.toAlignedRect());
    // The dropdown is a child of the strip, so its area is moved from box to strip coordinates
    // here.
    const QRectF area = dropdownArea().translated(box.topLeft());
    m_dropdown->setGeometry(area.toAlignedRect());
    // The dropdown overlaps the region and must be above it to be visible and to receive its own
    // presses.
    m_dropdown->raise();
    syncChart();
}

// Rebuilds the whole set of inputs from the members on each call, so no caller has to know which
// part changed. Surplus calls are cheap, because the chart repaints only when the set differs.
void EcgReviewHeaderBar::syncChart()
{
    EcgOverviewPainterInputs inputs;
    inputs.timelineStart = timelineStart();
    inputs.timelineEnd = timelineEnd();
    inputs.times = m_times;
    inputs.values = m_values;
    inputs.selection = m_selection.value();
    inputs.metric = m_metric;
    static const std::vector<double> kNoValues;
    const auto [yMin, yMax] = ecgResolveOverviewYAxisRange(m_metric, m_values ? *m_values : kNoValues);
    inputs.yMin = yMin;
    inputs.yMax = yMax;
    inputs.unit = ecgOverviewMetricSpec(m_metric).unit;
    inputs.plot = plotRect();
    inputs.avoid = dropdownArea();
    m_chart->setInputs(std::move(inputs));
}

// Centres the selection on the pointer and shifts it, rather than cutting it, at the timeline's
// ends. With a timeline of 0 to 100 and a half width of 10, a press at 3 gives 0 to 20 with centre
// 10, and one at 98 gives 80 to 100 with centre 90. A half width of 60 ends up selecting the whole
// timeline.
void EcgReviewHeaderBar::setSelectionByDx(double x)
{
    if (!timelineIsValid()) {
        return;
    }
    const QRectF plot = plotRect();
    // Written as a negated comparison so that a NaN width is turned away as well.
    if (!(plot.width() > 2)) {
        return;
    }
    const double start = *timelineStart();
    const double end = *timelineEnd();
    const double half = m_selectionHalfWidth;
    const double t = ecgMapOverviewPointerDxToTime(plot, start, end, x);
    double c = std::clamp(t, start, end);
    double s = c - half;
    double e = c + half;
    if (s < start) {
        e = std::clamp(e + (start - s), start, end);
        c = std::clamp((start + e) / 2, start, end);
        s = start;
    }
    // After the shift at the start, e is already held to the end, so at most one of the two
    // corrections applies.
    if (e > end) {
        s = std::clamp(s - (e - end), start, end);
        c = std::clamp((s + end) / 2, start, end);
        e = end;
    }
    m_selection.setValue(std::make_shared<const EcgTimeSelection>(c, s, e));
}

// Works only on its arguments, taken by value, so a read can run on after the strip is gone.
QCoro::Task<OverviewSeries>
EcgReviewHeaderBar::readMetricSeries(OverviewSeriesSource source, EcgOverviewMetric metric, double start, double end)
{
    switch (metric) {
    case EcgOverviewMetric::resp: {
        OverviewSeries series = co_await ecg_overview::readRespListSeries(std::move(source), start, end);
        co_return series;
    }
    case EcgOverviewMetric::motion: {
        OverviewSeries series =
            co_await ecg_overview::readHrListMetric(std::move(source), HrMetric::motion, start, end);
        co_return series;
    }
    case EcgOverviewMetric::onbed: {
        OverviewSeries series = co_await ecg_overview::readHrListMetric(std::move(source), HrMetric::onbed, start, end);
        co_return series;
    }
    // Heart rate is read after the switch, so each path through the coroutine returns a series.
    case EcgOverviewMetric::hr:
        break;
    }
    OverviewSeries series = co_await ecg_overview::readHrListMetric(std::move(source), HrMetric::hr, start, end);
    co_return series;
}

QString
EcgReviewHeaderBar::formatHeaderPerfLine(std::int64_t costMs, int points, double start, double end, const QString& sid)
{
    const ReplayLogExtras extras{
        {QStringLiteral("points"), QVariant(points)},
        {QStringLiteral("startTs"), QVariant(QString::number(start, 'f', 3))},
        {QStringLiteral("endTs"), QVariant(QString::number(end, 'f', 3))},
    };
    return formatReplayPerfFsLine(
        clock().now().toLocal(), costMs, extras, sid, QStringLiteral("ui-header-series-ready"));
}

// Publishes its result only if the strip still exists and no newer load has begun. The start, end
// and session id are copied before the wait because the controller may have moved on when the data
// arrives.
QCoro::Task<> EcgReviewHeaderBar::reloadSeries()
{
    if (!m_controller || !timelineIsValid()) {
        co_return;
    }
    const double start = *timelineStart();
    const double end = *timelineEnd();
    const std::uint64_t sequence = ++m_loadSequence;
    const OverviewSeriesSource source = OverviewSeriesSource::of(*m_controller);
    const QString sid = source.sessionId;
    QElapsedTimer stopwatch;
    stopwatch.start();
    // The strip can be deleted during the wait. After it, no member may be touched before self has
    // been checked.
    const QPointer<EcgReviewHeaderBar> self(this);

    // Recorded before the wait, so that refreshes arriving meanwhile see this source as already
    // being loaded.
    m_lastLoad = currentLoadSource();
    m_lastLoadFailed = false;

    QCoro::Task<OverviewSeries> load = m_loader(source, m_metric, start, end);
    OverviewSeries series;
    try {
        series = co_await std::move(load);
    } catch (...) {
        // The failure goes on to the global error handling; the next refresh tries again.
        if (self && sequence == m_loadSequence) {
            m_lastLoadFailed = true;
        }
        throw;
    }
    if (!self || sequence != m_loadSequence) {
        co_return; // removed meanwhile, or a newer load owns the chart
    }
    // Counted before the move below empties the list.
    const int points = static_cast<int>(series.values.size());
    // New lists are made instead of filling the old ones, since the chart tells a changed series
    // by its pointer.
    m_times = std::make_shared<const std::vector<double>>(std::move(series.times));
    m_values = std::make_shared<const std::vector<double>>(std::move(series.values));
    // Logged for heart rate only, and not again while the session id stays the same. The time
    // covers the whole load, including the search for the folder.
    if (m_metric == EcgOverviewMetric::hr && !sid.isEmpty() && sid != m_loggedSessionId) {
        m_loggedSessionId = sid;
        writeReplayPerfLog(formatHeaderPerfLine(stopwatch.elapsed(), points, start, end, sid));
    }
    syncChart();
}

void EcgReviewHeaderBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // With WA_OpaquePaintEvent set, Qt does not clear the ground first, so this fill has to cover
    // the whole widget.
    painter.fillRect(rect(), kStripBackground);
    painter.setPen(QPen(kStripBorder, 1));
    // The half pixel centres the 1-pixel pen on the bottom row: at a height of 80 the line at 79.5
    // covers 79 to 80.
    painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

// The plot and the dropdown's area both follow from the strip's size, so a resize also has to
// renew the chart's inputs, which layoutChildren does last.
void EcgReviewHeaderBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

} // namespace qv
