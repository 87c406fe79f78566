#include "pages/report/report_main/widgets/ecg_view_top/ecg_channel_view.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_trace_stroke.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPen>
#include <QPolygonF>
#include <QRegion>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv {
namespace {

const QColor kTraceBlue{0x25, 0x63, 0xEB};

// A trace with what makes strokes differ: a slow wave, one-sample spikes up and down, a step
// straight up and down, a stretch held flat and values past the picture's top and bottom.
std::vector<QPointF> hardTrace(double width, double height)
{
    std::vector<QPointF> points;
    const double mid = height / 2;
    const int n = static_cast<int>(width * 3);
    for (int i = 0; i < n; ++i) {
        const double x = 4 + (width - 8) * i / (n - 1);
        double y = mid - 0.3 * height * std::sin(i / 40.0);
        if (i % 250 == 100) {
            y = 2; // a one-sample spike to the top
        }
        if (i % 250 == 180) {
            y = height - 2;
        }
        if (i % 400 > 300 && i % 400 < 330) {
            y = mid; // held
        }
        if (i > n - 60) {
            y = i % 2 == 0 ? -40 : height + 40; // past both edges
        }
        points.emplace_back(x, y);
        if (i % 300 == 150) {
            points.emplace_back(x, 0.15 * height); // a step straight up and back down
            points.emplace_back(x, y);
        }
    }
    return points;
}

QImage ground(QSize size, qreal ratio, QImage::Format format, const QColor& fill)
{
    QImage image(size * ratio, format);
    image.setDevicePixelRatio(ratio);
    image.fill(fill);
    return image;
}

// How much of the trace's colour a pixel holds, from how far its red went from the ground's.
double coverageOf(QRgb pixel, QRgb groundPixel)
{
    return std::clamp((qRed(groundPixel) - qRed(pixel)) / double(qRed(groundPixel) - kTraceBlue.red()), 0.0, 1.0);
}

struct Comparison
{
    double inkRatio = 0;
    int columnsOff = 0;  // columns where one covers strongly more than a device pixel past what the other covers weakly
    int pixelsFar = 0;   // pixels whose coverage differs by more than half
    int pixelsInked = 0; // pixels Qt's stroke covers at all
};

struct Reach
{
    int top = -1;
    int bottom = -1;

    void note(int y)
    {
        top = top < 0 ? y : top;
        bottom = y;
    }
};

// Whether what `outer` covers weakly reaches, within a device pixel, as far as `inner` covers strongly.
bool reachesAsFar(const Reach& outer, const Reach& inner)
{
    return inner.top < 0 || (outer.top >= 0 && outer.top <= inner.top + 1 && outer.bottom >= inner.bottom - 1);
}

Comparison compare(const QImage& drawn, const QImage& stroked, QRgb groundPixel)
{
    Comparison c;
    double drawnInk = 0;
    double strokedInk = 0;
    for (int x = 0; x < drawn.width(); ++x) {
        Reach drawnStrong;
        Reach drawnWeak;
        Reach strokedStrong;
        Reach strokedWeak;
        for (int y = 0; y < drawn.height(); ++y) {
            const double a = coverageOf(drawn.pixel(x, y), groundPixel);
            const double b = coverageOf(stroked.pixel(x, y), groundPixel);
            drawnInk += a;
            strokedInk += b;
            c.pixelsInked += b > 0 ? 1 : 0;
            c.pixelsFar += std::abs(a - b) > 0.5 ? 1 : 0;
            if (a > 0.5) {
                drawnStrong.note(y);
            }
            if (a > 0.25) {
                drawnWeak.note(y);
            }
            if (b > 0.5) {
                strokedStrong.note(y);
            }
            if (b > 0.25) {
                strokedWeak.note(y);
            }
        }
        const bool same = reachesAsFar(drawnWeak, strokedStrong) && reachesAsFar(strokedWeak, drawnStrong);
        c.columnsOff += same ? 0 : 1;
    }
    c.inkRatio = drawnInk / strokedInk;
    return c;
}

// Qt's own stroke of the polyline with a round pen of the width. A pen of at most one device pixel
// Qt draws as a hairline, not in the pen's shape: there the outline Qt's stroker gives the pen is
// filled instead, as Qt strokes every wider pen.
QImage qtStroke(QImage image, const std::vector<QPointF>& points, double width)
{
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (width * image.devicePixelRatio() <= 1) {
        QPainterPath path;
        path.addPolygon(QPolygonF(QList<QPointF>(points.begin(), points.end())));
        QPainterPathStroker outline;
        outline.setWidth(width);
        outline.setCapStyle(Qt::RoundCap);
        outline.setJoinStyle(Qt::RoundJoin);
        painter.fillPath(outline.createStroke(path), kTraceBlue);
        painter.end();
        return image;
    }
    QPen pen(kTraceBlue, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawPolyline(points.data(), static_cast<int>(points.size()));
    painter.end();
    return image;
}

// The trace is stroked column by column: it must cover what Qt's stroke of the same round pen
// covers, on every kind of ground the station paints on.
TEST(EcgTraceColumnStroke, CoversWhatQtsStrokeOfTheSamePenCovers)
{
    struct Case
    {
        const char* name;
        qreal ratio;
        double width; // logical pixels
        QImage::Format format;
        QColor fill;
    };

    const std::vector<Case> cases = {
        {"125 %", 1.25, 1, QImage::Format_ARGB32_Premultiplied, Qt::white},
        {"150 % on a window surface", 1.5, 1, QImage::Format_RGB32, Qt::white},
        {"200 %", 2, 1, QImage::Format_ARGB32_Premultiplied, Qt::white},
        {"300 %, a pen of 1.3", 3, 1.3, QImage::Format_ARGB32_Premultiplied, QColor(0xFF, 0xFA, 0xFA)},
        {"100 %, a pen of 2.5", 1, 2.5, QImage::Format_RGB32, Qt::white},
        {"100 %", 1, 1, QImage::Format_ARGB32_Premultiplied, Qt::white},
        {"100 % on a window surface", 1, 1, QImage::Format_RGB32, QColor(0xFF, 0xFA, 0xFA)},
    };
    const QSize size(601, 80);
    const std::vector<QPointF> points = hardTrace(size.width(), size.height());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage columns = ground(size, c.ratio, c.format, c.fill);
        {
            QPainter painter(&columns);
            painter.setRenderHint(QPainter::Antialiasing);
            EXPECT_TRUE(
                strokeTraceByColumns(painter, points.data(), static_cast<int>(points.size()), kTraceBlue, c.width));
        }
        const QImage stroked = qtStroke(ground(size, c.ratio, c.format, c.fill), points, c.width);
        const Comparison d = compare(columns, stroked, c.fill.rgb());

        EXPECT_NEAR(d.inkRatio, 1.0, 0.06);
        EXPECT_EQ(d.columnsOff, 0);
        EXPECT_LT(d.pixelsFar, d.pixelsInked / 100);
        // Every pixel lies between the ground and the trace's colour, in all channels alike.
        int offColour = 0;
        for (int y = 0; y < columns.height(); ++y) {
            for (int x = 0; x < columns.width(); ++x) {
                const QRgb pixel = columns.pixel(x, y);
                const double a = coverageOf(pixel, c.fill.rgb());
                const auto expected = [&](int groundValue, int traceValue) {
                    return groundValue + a * (traceValue - groundValue);
                };
                offColour += std::abs(qGreen(pixel) - expected(c.fill.green(), kTraceBlue.green())) > 3
                                     || std::abs(qBlue(pixel) - expected(c.fill.blue(), kTraceBlue.blue())) > 3
                                     || qAlpha(pixel) != 255
                                 ? 1
                                 : 0;
            }
        }
        EXPECT_EQ(offColour, 0);
    }
}

// Where the column stroke cannot give what the painter would draw it draws nothing and leaves the
// trace to the painter: thinner than a device pixel, a clip on the painter, a turned painter, a
// half-transparent colour, points that go back, a format it does not blend.
TEST(EcgTraceColumnStroke, LeavesToThePainterWhatItCannotDrawAlike)
{
    struct Case
    {
        const char* name;
        qreal ratio;
        QImage::Format format;
        std::function<void(QPainter&)> setUp;
        QColor colour;
        bool backwards;
    };

    const auto none = [](QPainter&) {};
    const std::vector<Case> cases = {
        {"thinner than a device pixel",
         1,
         QImage::Format_ARGB32_Premultiplied,
         [](QPainter& p) { p.scale(0.9, 0.9); },
         kTraceBlue,
         false},
        {"a clip",
         2,
         QImage::Format_ARGB32_Premultiplied,
         [](QPainter& p) { p.setClipRect(QRectF(10, 0, 50, 80)); },
         kTraceBlue,
         false},
        {"turned", 2, QImage::Format_ARGB32_Premultiplied, [](QPainter& p) { p.rotate(1); }, kTraceBlue, false},
        {"half transparent", 2, QImage::Format_ARGB32_Premultiplied, none, QColor(0x25, 0x63, 0xEB, 0x80), false},
        {"going back", 2, QImage::Format_ARGB32_Premultiplied, none, kTraceBlue, true},
        {"straight alpha", 2, QImage::Format_ARGB32, none, kTraceBlue, false},
        {"half opacity",
         2,
         QImage::Format_ARGB32_Premultiplied,
         [](QPainter& p) { p.setOpacity(0.5); },
         kTraceBlue,
         false},
    };
    const QSize size(201, 80);
    std::vector<QPointF> points = hardTrace(size.width(), size.height());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QPointF> line = points;
        if (c.backwards) {
            line.insert(line.begin() + 50, QPointF(line[40].x() - 1, 40));
        }
        QImage image = ground(size, c.ratio, c.format, Qt::white);
        const QImage before = image;
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            c.setUp(painter);
            EXPECT_FALSE(strokeTraceByColumns(painter, line.data(), static_cast<int>(line.size()), c.colour, 1));
        }
        EXPECT_TRUE(image == before);
    }
}

class TraceWidget : public QWidget
{
public:
    std::vector<QPointF> points;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        strokeEcgTrace(painter, points.data(), static_cast<int>(points.size()), kTraceBlue, 1);
    }
};

// A widget repaints only its exposed part: the trace must not reach past it, also where the
// column stroke writes the pixels itself.
TEST(EcgTraceColumnStroke, KeepsToTheExposedPartOfAWidget)
{
    TraceWidget widget;
    widget.resize(201, 80);
    widget.points = hardTrace(201, 80);
    widget.setAttribute(Qt::WA_OpaquePaintEvent);
    const QRegion exposed = QRegion(20, 0, 60, 80) + QRegion(120, 30, 50, 20);
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        QImage image = ground(widget.size(), ratio, QImage::Format_ARGB32_Premultiplied, Qt::white);
        // The part's top left lands at the offset given: the part stays where it is.
        widget.render(&image, exposed.boundingRect().topLeft(), exposed, QWidget::RenderFlags());
        int inkedInside = 0;
        int inkedOutside = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const bool inked = image.pixel(x, y) != QColor(Qt::white).rgb();
                const bool inside = exposed.contains(QPoint(static_cast<int>(x / ratio), static_cast<int>(y / ratio)));
                (inside ? inkedInside : inkedOutside) += inked ? 1 : 0;
            }
        }
        EXPECT_GT(inkedInside, 200);
        EXPECT_EQ(inkedOutside, 0);
    }
}

// The stroke blended band by band of device rows, in any order and of any height, is the stroke
// blended at once: every pixel once, none at a band's edge twice or left out.
TEST(EcgTraceColumnStroke, BlendedBandByBandIsTheStrokeAtOnce)
{
    const QSize size(300, 120);
    const std::vector<QPointF> trace = hardTrace(size.width(), size.height());
    for (const qreal ratio : {1.0, 1.25, 2.0, 3.0}) {
        SCOPED_TRACE(ratio);
        const auto canvas = [&] {
            return ground(size, ratio, QImage::Format_ARGB32_Premultiplied, QColor(0xFF, 0xFA, 0xFA));
        };
        QImage once = canvas();
        {
            QPainter painter(&once);
            painter.setRenderHint(QPainter::Antialiasing);
            ASSERT_TRUE(strokeTraceByColumns(painter, trace.data(), static_cast<int>(trace.size()), kTraceBlue, 1));
        }
        const int rows = once.height();

        struct Bands
        {
            const char* name;
            int height;
            bool bottomUp;
        };

        for (const Bands& b : {Bands{"one row", 1, false},
                               Bands{"seven rows", 7, false},
                               Bands{"24 rows, bottom up", 24, true},
                               Bands{"taller than the image", 1000, false}}) {
            SCOPED_TRACE(b.name);
            QImage banded = canvas();
            QPainter painter(&banded);
            painter.setRenderHint(QPainter::Antialiasing);
            EcgTraceCoverage coverage;
            ASSERT_TRUE(coverage.prepare(painter, trace.data(), static_cast<int>(trace.size()), kTraceBlue, 1));
            EXPECT_LE(coverage.topRow(), coverage.endRow());
            std::vector<int> starts;
            for (int row = -b.height; row < rows + b.height; row += b.height) {
                starts.push_back(row);
            }
            if (b.bottomUp) {
                std::reverse(starts.begin(), starts.end());
            }
            for (const int row : starts) {
                coverage.blendRows(row, row + b.height);
            }
            painter.end();
            EXPECT_TRUE(banded == once);
        }
    }
}

// The pen's widening is unrolled for each pen of a screen scaled up to 400 %, in 256-bit registers
// where the processor has them: every form must give the pixels the loop for any pen gives.
TEST(EcgTraceColumnStroke, EachUnrolledWideningIsTheWideningOfAnyPen)
{
    const QSize size(300, 120);
    const std::vector<QPointF> trace = hardTrace(size.width(), size.height());
    // Device pens reaching 2 to 9 quarter pixels from the centre line: 1.5 reaches exactly 3, where
    // the pen's edge falls on a sub-column's middle; 4.6 is past the unrolled forms.
    for (const double pen : {1.2, 1.5, 2.2, 2.7, 3.1, 3.3, 3.9, 4.3, 4.6}) {
        SCOPED_TRACE(pen);
        const auto stroke = [&](bool unrolled, bool wide) {
            setEcgTraceWideningUnrolled(unrolled);
            setEcgTraceWideRegistersEnabled(wide);
            QImage image = ground(size, 1.5, QImage::Format_ARGB32_Premultiplied, QColor(0xFF, 0xFA, 0xFA));
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            const bool drawn =
                strokeTraceByColumns(painter, trace.data(), static_cast<int>(trace.size()), kTraceBlue, pen / 1.5);
            painter.end();
            setEcgTraceWideningUnrolled(true);
            setEcgTraceWideRegistersEnabled(true);
            EXPECT_TRUE(drawn);
            return image;
        };
        const QImage anyPen = stroke(false, false);
        EXPECT_TRUE(stroke(true, false) == anyPen);
        EXPECT_TRUE(stroke(true, true) == anyPen);
    }
}

} // namespace
} // namespace qv
