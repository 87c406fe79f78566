#include "ecg_selection_detail_backdrop.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/cached_layer.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qv {

namespace {

const QColor kLaneFill{0xF3, 0xF4, 0xF6};
const QColor kLaneLine{0xE5, 0xE7, 0xEB};
const QColor kBackdropMutedText{0x6B, 0x72, 0x80};
const QColor kPaper{0xFF, 0xFA, 0xFA};
const QColor kGridThin = QColor::fromRgba(0x30FF3B30);
const QColor kGridThick = QColor::fromRgba(0x55FF3B30);

QFont backdropBoldFont(double size)
{
    return AppTheme::font(AppScale::sp(size), QFont::Bold);
}

bool backdropRowReuseEnabled = true;

struct BackdropGeometry
{
    double x0 = 0;
    double x1 = 0;
    double laneTop = 0;
    double yb = 0; // bottom of the lane, top of the paper
    double y1 = 0; // bottom of the paper
    double step = 0;
};

BackdropGeometry backdropGeometry(QSizeF size, double headerHeight)
{
    BackdropGeometry geometry;
    geometry.x0 = AppScale::w(6);
    geometry.x1 = size.width() - AppScale::w(6);
    geometry.laneTop = AppScale::h(6);
    geometry.yb = geometry.laneTop + headerHeight;
    geometry.y1 = size.height() - AppScale::h(6);
    geometry.step = AppScale::w(7);
    return geometry;
}

QPen thinGridPen()
{
    return QPen(kGridThin, AppScale::w(0.7));
}

QPen thickGridPen()
{
    return QPen(kGridThick, AppScale::w(1.0));
}

// The lane with its title and the paper on a white ground, without the grid.
void paintBackdropGround(QPainter& painter, QSizeF size, const BackdropGeometry& at)
{
    painter.fillRect(QRectF(QPointF(0, 0), size), Qt::white);

    // R-peak lane.
    painter.fillRect(QRectF(QPointF(at.x0, at.laneTop), QPointF(at.x1, at.yb)), kLaneFill);
    painter.setPen(QPen(kLaneLine, AppScale::w(1)));
    painter.drawLine(QPointF(at.x0, at.yb), QPointF(at.x1, at.yb));
    const QFont titleFont = backdropBoldFont(10);
    painter.setFont(titleFont);
    painter.setPen(kBackdropMutedText);
    const QFontMetricsF titleMetrics(titleFont);
    painter.drawText(QPointF(at.x0 + AppScale::w(6), at.laneTop + AppScale::h(4) + titleMetrics.ascent()),
                     QStringLiteral("R"));

    painter.fillRect(QRectF(QPointF(at.x0, at.yb), QPointF(at.x1, at.y1)), kPaper);
}

void paintVerticalGridLines(QPainter& painter, const BackdropGeometry& at)
{
    painter.setPen(thinGridPen());
    for (double x = at.x0; x <= at.x1 + 0.5; x += at.step) {
        painter.drawLine(QPointF(x, at.yb), QPointF(x, at.y1));
    }
    painter.setPen(thickGridPen());
    for (double x = at.x0; x <= at.x1 + 0.5; x += 5 * at.step) {
        painter.drawLine(QPointF(x, at.yb), QPointF(x, at.y1));
    }
}

struct HorizontalGridLine
{
    double y = 0;
    bool thick = false;
};

// In drawing order: the thin lines, then the thick ones.
std::vector<HorizontalGridLine> horizontalGridLines(const BackdropGeometry& at)
{
    std::vector<HorizontalGridLine> lines;
    for (double y = at.yb; y <= at.y1 + 0.5; y += at.step) {
        lines.push_back({y, false});
    }
    for (double y = at.yb; y <= at.y1 + 0.5; y += 5 * at.step) {
        lines.push_back({y, true});
    }
    return lines;
}

void paintHorizontalGridLine(QPainter& painter, const BackdropGeometry& at, const HorizontalGridLine& line)
{
    painter.setPen(line.thick ? thickGridPen() : thinGridPen());
    painter.drawLine(QPointF(at.x0, line.y), QPointF(at.x1, line.y));
}

void paintBackdropDirect(QPainter& painter, QSizeF size, double headerHeight)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const BackdropGeometry at = backdropGeometry(size, headerHeight);
    paintBackdropGround(painter, size, at);
    if (at.step > 0) {
        paintVerticalGridLines(painter, at);
        for (const HorizontalGridLine& line : horizontalGridLines(at)) {
            paintHorizontalGridLine(painter, at, line);
        }
    }
}

// Device rows [from, to) of `image` drawn by `draw` into a copy of them, as drawing into the
// whole image would: the painter's transform is the image's, moved up by whole device rows.
template <typename Draw>
QImage drawOnDeviceRows(const QImage& image, double ratio, int from, int to, const Draw& draw)
{
    QImage rows = image.copy(0, from, image.width(), to - from);
    rows.setDevicePixelRatio(1);
    QPainter painter(&rows);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setTransform(QTransform(ratio, 0, 0, ratio, 0, -from));
    draw(painter);
    return rows;
}

void copyDeviceRows(QImage& image, const QImage& rows, int rowsFrom, int from, int to)
{
    const auto bytes = static_cast<std::size_t>(image.bytesPerLine());
    for (int row = from; row < to; ++row) {
        std::memcpy(image.scanLine(row), rows.constScanLine(row - rowsFrom), bytes);
    }
}

// The grid drawn line by line costs far more than its pixels: Qt's raster engine hands each
// stretch of a tall line's rows to its worker threads, and strokes a thin line pixel by pixel.
// The paper's rows between its ends are all alike under the vertical lines, and the rows of one
// horizontal line are alike to those of another at the same device offset over the same ground.
// So the vertical lines are drawn only around the paper's ends and on one inner row, which is
// copied down the paper, and each kind of horizontal line is drawn once and copied to the others.
// Every copied row is a row the line-by-line drawing gives (the tests compare the two pictures).
void paintGridByRows(QPainter& painter, QImage& image, const BackdropGeometry& at)
{
    const double ratio = image.devicePixelRatio();
    const int rows = image.height();
    const auto clampRow = [rows](double row) { return static_cast<int>(std::clamp(row, 0.0, double(rows))); };
    // Rows kept around a drawn stretch, so that a line cut at the copy's edge ends well away
    // from the rows taken; few enough that the engine blends a line's rows on this thread.
    const int margin = 4 + static_cast<int>(std::ceil(std::max(1.0, AppScale::w(1.0) * ratio)));
    const int topFrom = clampRow(std::floor(at.yb * ratio) - margin);
    const int topTo = clampRow(std::ceil(at.yb * ratio) + margin);
    const int bottomFrom = clampRow(std::floor(at.y1 * ratio) - margin);
    const int bottomTo = clampRow(std::ceil(at.y1 * ratio) + margin);
    const std::vector<HorizontalGridLine> lines = horizontalGridLines(at);
    if (bottomFrom <= topTo) {
        paintVerticalGridLines(painter, at);
        for (const HorizontalGridLine& line : lines) {
            paintHorizontalGridLine(painter, at, line);
        }
        return;
    }

    const auto vertical = [&](QPainter& p) { paintVerticalGridLines(p, at); };
    const int topRowsTo = std::min(topTo + margin, rows);
    copyDeviceRows(image, drawOnDeviceRows(image, ratio, topFrom, topRowsTo, vertical), topFrom, topFrom, topTo);
    const int bottomRowsFrom = std::max(bottomFrom - margin, 0);
    copyDeviceRows(image,
                   drawOnDeviceRows(image, ratio, bottomRowsFrom, bottomTo, vertical),
                   bottomRowsFrom,
                   bottomFrom,
                   bottomTo);
    const int innerFrom = topTo - margin;
    const QImage inner = drawOnDeviceRows(image, ratio, innerFrom, std::min(topTo + margin + 1, rows), vertical);
    for (int row = topTo; row < bottomFrom; ++row) {
        std::memcpy(image.scanLine(row), inner.constScanLine(margin), static_cast<std::size_t>(image.bytesPerLine()));
    }

    // Horizontal lines in runs of the device rows they touch; lines touching the same rows form one run.
    struct Run
    {
        int from = 0;
        int to = 0;
        std::vector<std::size_t> lines;
    };

    const double halfWidth = std::max(0.5, AppScale::w(1.0) * ratio / 2);
    std::vector<std::size_t> order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lines[a].y < lines[b].y; });
    std::vector<Run> runs;
    for (const std::size_t i : order) {
        const int from = clampRow(std::floor(lines[i].y * ratio - halfWidth) - 1);
        const int to = clampRow(std::ceil(lines[i].y * ratio + halfWidth) + 1);
        if (!runs.empty() && from < runs.back().to) {
            runs.back().to = std::max(runs.back().to, to);
            runs.back().lines.push_back(i);
        } else {
            runs.push_back({from, to, {i}});
        }
    }

    // A drawn run: where its lines lie in its rows, the ground it was drawn on and the result.
    struct DrawnRun
    {
        std::vector<double> key;
        QImage ground;
        QImage drawn; // from `margin` rows above the run
    };

    std::vector<DrawnRun> drawnRuns;
    for (Run& run : runs) {
        std::sort(run.lines.begin(), run.lines.end()); // the drawing order
        std::vector<double> key{static_cast<double>(run.to - run.from)};
        for (const std::size_t i : run.lines) {
            key.push_back(lines[i].y * ratio - run.from);
            key.push_back(lines[i].thick ? 1 : 0);
        }
        const QImage ground = image.copy(0, run.from, image.width(), run.to - run.from);
        const auto same = std::find_if(drawnRuns.begin(), drawnRuns.end(), [&](const DrawnRun& drawn) {
            return drawn.key == key && drawn.ground == ground;
        });
        if (same != drawnRuns.end()) {
            copyDeviceRows(image, same->drawn, run.from - margin, run.from, run.to);
            continue;
        }
        const int drawFrom = std::max(run.from - margin, 0);
        QImage drawn = drawOnDeviceRows(image, ratio, drawFrom, std::min(run.to + margin, rows), [&](QPainter& p) {
            for (const std::size_t i : run.lines) {
                paintHorizontalGridLine(p, at, lines[i]);
            }
        });
        copyDeviceRows(image, drawn, drawFrom, run.from, run.to);
        if (drawFrom == run.from - margin) {
            drawnRuns.push_back({std::move(key), ground, std::move(drawn)});
        }
    }
}

} // namespace

namespace ecg_detail {

// The backdrop into the stored picture: by rows when the painter draws straight onto an image
// at its pixel ratio, line by line otherwise. A clipped painter (the layer's last, partly covered
// device row drawn into the frame) is drawn line by line: the rows are copied whole.
void paintBackdropInto(QPainter& painter, QSizeF size, double headerHeight)
{
    QPaintDevice* device = painter.device();
    auto* image = device != nullptr && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    const BackdropGeometry at = backdropGeometry(size, headerHeight);
    if (!backdropRowReuseEnabled || image == nullptr || image->isNull() || !(at.step > 0) || painter.hasClipping()
        || painter.deviceTransform() != QTransform::fromScale(image->devicePixelRatio(), image->devicePixelRatio())) {
        paintBackdropDirect(painter, size, headerHeight);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    paintBackdropGround(painter, size, at);
    paintGridByRows(painter, *image, at);
}

// One detail view shows at a time, so one stored picture serves.
CachedLayer& backdropLayer()
{
    thread_local CachedLayer layer;
    return layer;
}

std::vector<double> backdropKey(double headerHeight)
{
    return {headerHeight, AppScale::widthScale(), AppScale::heightScale(), AppScale::sp(10)};
}

void paintBackdrop(QPainter& painter, QSizeF size, double headerHeight)
{
    backdropLayer().paint(
        painter, size, backdropKey(headerHeight), [&](QPainter& p) { paintBackdropInto(p, size, headerHeight); });
}

int backdropRenderCount()
{
    return backdropLayer().renderCount();
}

void setBackdropRowReuseEnabled(bool enabled)
{
    backdropRowReuseEnabled = enabled;
}

} // namespace ecg_detail

} // namespace qv
