#pragma once

#include "pages/report/report_main/widgets/util/models/ecg_time_selection.h"

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace qv {

// The metrics of the overview header, in the order of its dropdown.
enum class EcgOverviewMetric
{
    hr,
    resp,
    motion,
    onbed,
};

struct EcgOverviewMetricSpec
{
    QString label;
    QString unit;
    double defaultYMin = 0;
    double defaultYMax = 0;
};

[[nodiscard]] const EcgOverviewMetricSpec& ecgOverviewMetricSpec(EcgOverviewMetric metric);
[[nodiscard]] const std::vector<EcgOverviewMetric>& ecgOverviewMetrics();

using EcgOverviewSegment = std::vector<std::size_t>;

struct EcgOverviewNoDataRange
{
    double startTs = 0;
    double endTs = 0;

    friend bool operator==(const EcgOverviewNoDataRange&, const EcgOverviewNoDataRange&) = default;
};

[[nodiscard]] std::pair<double, double> ecgResolveOverviewYAxisRange(EcgOverviewMetric metric,
                                                                     const std::vector<double>& values);
[[nodiscard]] double niceOverviewAxisMax(double x);
[[nodiscard]] double niceOverviewTickStep(double x);

[[nodiscard]] QRectF ecgResolveOverviewPlotRect(
    QSizeF layoutSize, double bottomReserve, double sidePadding, double topPadding, double axisLabelWidth);

[[nodiscard]] double ecgMapOverviewTimeToDx(const QRectF& plot, double start, double end, double t);
// The pointer's x is first clamped into the plot, so a press on the Y labels acts at its left edge.
[[nodiscard]] double ecgMapOverviewPointerDxToTime(const QRectF& plot, double start, double end, double x);

// Zero heart rates and respiration 99 are what the device writes for "no value": gaps, not points.
[[nodiscard]] bool ecgOverviewValueIsDrawable(EcgOverviewMetric metric, double value);

// Runs of drawable points inside the window; a time jump over twice the nearest-point distance
// also splits a run (never for the bed state). Empty when the lists differ or the window is invalid.
[[nodiscard]] std::vector<EcgOverviewSegment> ecgBuildDrawableOverviewSegments(EcgOverviewMetric metric,
                                                                               const std::vector<double>& times,
                                                                               const std::vector<double>& values,
                                                                               double start,
                                                                               double end);

// The stretches of the window no drawn segment covers; heart rate and respiration only.
[[nodiscard]] std::vector<EcgOverviewNoDataRange>
ecgBuildOverviewNoDataRanges(const std::vector<EcgOverviewSegment>& segments,
                             EcgOverviewMetric metric,
                             const std::vector<double>& times,
                             double start,
                             double end);

// `maxDistance`, when given, is ecgOverviewNearestPointMaxDistanceSec(times) worked out before.
[[nodiscard]] std::optional<std::size_t>
ecgFindDrawableOverviewIndexAtTime(const std::vector<EcgOverviewSegment>& segments,
                                   EcgOverviewMetric metric,
                                   const std::vector<double>& times,
                                   const std::vector<double>& values,
                                   double t,
                                   std::optional<double> maxDistance = std::nullopt);

// Bed state: the latest point at or before t; other metrics: the nearest drawable point (a tie
// goes to the later one) no further than the nearest-point distance.
[[nodiscard]] std::optional<std::size_t>
ecgFindNearestDrawableOverviewIndex(EcgOverviewMetric metric,
                                    const std::vector<double>& times,
                                    const std::vector<double>& values,
                                    double segmentStart,
                                    double segmentEnd,
                                    double t,
                                    std::optional<double> maxDistance = std::nullopt);

[[nodiscard]] double ecgOverviewNearestPointMaxDistanceSec(const std::vector<double>& times);
// The upper median of the positive steps between finite times; 10 s without any.
[[nodiscard]] double ecgOverviewTypicalPointIntervalSec(const std::vector<double>& times);

// Where the selection label goes: at the top over the anchor unless that covers the avoid rectangle
// (the metric dropdown); then below it, above it or beside it.
[[nodiscard]] QRectF ecgResolveOverviewSelectionLabelRect(
    const QRectF& avoid, QSizeF labelSize, const QRectF& plot, double gap, double anchorX, double topInset);

// "mm:ss" below an hour, "hh:mm:ss" from one; rounded to whole seconds, negative counts as 0.
[[nodiscard]] QString ecgFormatOverviewBoundaryElapsedTime(double seconds);

// The selection label's text: minutes (not wrapped at 60) and seconds into the session, two
// spaces, the value text.
[[nodiscard]] QString ecgFormatOverviewSelectionElapsed(double centerTs, double start, double end);

// The curve's points reduced to each device pixel column's first, lowest, highest and last point
// (a column of one or two points keeps them); x is in logical pixels.
[[nodiscard]] std::vector<QPointF> ecgThinOverviewToDeviceColumns(const std::vector<QPointF>& points,
                                                                  double devicePixelRatio);

// Height below the plot that the time-axis labels need whole: the header's reserve of 10 h, or
// more where a small screen scales the reserve below the labels' own height.
[[nodiscard]] double ecgOverviewTimeAxisReserve();

using EcgOverviewSeriesList = std::shared_ptr<const std::vector<double>>;

// Everything one overview frame is drawn from. Two inputs are the same when every number and rect
// matches and the selection and series lists are the same objects: a series is replaced, never
// edited, so the pointer compare is the list compare.
struct EcgOverviewPainterInputs
{
    std::optional<double> timelineStart;
    std::optional<double> timelineEnd;
    EcgOverviewSeriesList times;
    EcgOverviewSeriesList values;
    EcgTimeSelectionPtr selection;
    EcgOverviewMetric metric = EcgOverviewMetric::hr;
    double yMin = 0;
    double yMax = 0;
    QString unit;
    QRectF plot;
    QRectF avoid;

    friend bool operator==(const EcgOverviewPainterInputs&, const EcgOverviewPainterInputs&) = default;
};

void paintEcgOverview(QPainter& painter, const EcgOverviewPainterInputs& inputs);

// Off: the grid's dashes are stroked line by line at every screen scale, not filled as the
// rectangles the stroker makes of them above 100 % (tests compare the two pictures).
void ecgSetOverviewGridRectsEnabled(bool enabled);

// The chart of the overview header. It repaints only when its inputs change and passes presses
// and drags on to whoever listens.
class EcgOverviewChart : public QWidget
{
    Q_OBJECT

public:
    explicit EcgOverviewChart(QWidget* parent = nullptr);

    void setInputs(EcgOverviewPainterInputs inputs);

    [[nodiscard]] const EcgOverviewPainterInputs& inputs() const
    {
        return m_inputs;
    }

    // How many times the inputs changed enough to ask for a repaint.
    [[nodiscard]] int repaintRequests() const
    {
        return m_repaintRequests;
    }

signals:
    void pointerPressed(double x);
    void pointerDragged(double x);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    EcgOverviewPainterInputs m_inputs;
    int m_repaintRequests = 0;
};

} // namespace qv
