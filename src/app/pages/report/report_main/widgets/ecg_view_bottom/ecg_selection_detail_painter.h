#pragma once

#include "pages/report/report_main/widgets/util/models/ecg_time_selection.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QColor;
class QPainter;

namespace qv {

using EcgChannelSamples = std::shared_ptr<const std::vector<std::vector<float>>>;
using EcgTimeList = std::shared_ptr<const std::vector<double>>;
using EcgChannelList = std::shared_ptr<const std::vector<int>>;

// What one frame of the selection detail is drawn from. Lists and the selection are compared as
// objects (they are replaced, never edited); numbers by value, NaN never equal.
struct EcgSelectionDetailInputs
{
    EcgTimeSelectionPtr selection;
    std::optional<double> cursor;
    EcgChannelSamples samples8ch;
    std::optional<double> dataStartTs;
    std::optional<double> dataEndTs;
    int sampleRate = 500;
    double rowHeight = 0;
    double headerHeight = 0;
    EcgTimeList rPeaks;
    EcgChannelList channels;
    EcgTimeList scores;
};

[[nodiscard]] bool ecgSelectionDetailShouldRepaint(const EcgSelectionDetailInputs& before,
                                                   const EcgSelectionDetailInputs& after);

// The R-peak lane, the ECG paper, the cursor band and one trace per visible channel, on a white
// ground of its own. The lane, the paper and its grid depend only on the size, the screen scale and
// the lane height: they are drawn once and copied into the frames after that. Only the rows that
// reach into `shown` (all of them when it is empty) are labelled and stroked: the rows scroll, and a
// frame shows a few of them.
void paintEcgSelectionDetail(QPainter& painter,
                             QSizeF size,
                             const EcgSelectionDetailInputs& inputs,
                             const QRectF& shown = QRectF());

// Local clock times under the rows: the window's ends and round times between them.
void paintEcgSelectionTimeAxis(QPainter& painter, QSizeF size, double startTs, double endTs);
[[nodiscard]] bool ecgSelectionTimeAxisShouldRepaint(double oldStart, double oldEnd, double startTs, double endTs);

// The loaded samples (n from dataStartTs at 500 per second) that fall in the visible window, end
// exclusive; (0, 0) when none do.
[[nodiscard]] std::pair<std::int64_t, std::int64_t> resolveEcgVisibleSampleRange(
    std::int64_t n, double dataStartTs, double dataEndTs, double visibleStart, double visibleEnd);

namespace ecg_detail {

// How often the lane, paper and grid were drawn into their stored picture.
[[nodiscard]] int backdropRenderCount();

// Off: every visible sample is a point of its trace, also with several to a device pixel column
// (tests compare the two pictures).
void setColumnEnvelopeEnabled(bool enabled);

// Off: the lane, paper and grid are drawn line by line into their stored picture, not by copying
// rows that come out alike (tests compare the two pictures).
void setBackdropRowReuseEnabled(bool enabled);

// Draws what `draw` paints inside `area` in strips of a few device rows, each clipped to its rows,
// pixel for pixel as one call would. Qt's raster engine shares a blend of many rows out among its
// worker threads; for a shape a few pixels wide (the cursor band) waking them costs far more than
// the blending itself.
// `fromRow` and `toRow` limit the strips to those device rows.
void paintInRowStrips(QPainter& painter,
                      QRectF area,
                      const std::function<void()>& draw,
                      int fromRow = std::numeric_limits<int>::min(),
                      int toRow = std::numeric_limits<int>::max());

// The cursor band: `band` filled with `fill` and outlined with a solid pen of `penWidth` in `line`,
// as drawRect with that pen and brush draws it, in row strips.
// `fromRow` and `toRow` limit it to those device rows.
void paintCursorBand(QPainter& painter,
                     const QRectF& band,
                     double penWidth,
                     const QColor& fill,
                     const QColor& line,
                     int fromRow = std::numeric_limits<int>::min(),
                     int toRow = std::numeric_limits<int>::max());

// Off: the paper is copied into the frame whole and the cursor band, the labels and the traces are
// drawn over it after, not band by band of device rows (tests compare the two pictures).
void setRowBandsEnabled(bool enabled);

// How many frames were drawn band by band.
[[nodiscard]] int bandedFrameCount();

// Bisection over an ascending list; a NaN counts as not less (lowerBound) and as greater (upperBound).
[[nodiscard]] std::size_t lowerBound(const std::vector<double>& list, double t);
[[nodiscard]] std::size_t upperBound(const std::vector<double>& list, double t);
[[nodiscard]] double chooseTickInterval(int budget, double span);
[[nodiscard]] std::vector<double> buildTicks(double startTs, double endTs, double width);
[[nodiscard]] QString formatTime(double t);

} // namespace ecg_detail

} // namespace qv
