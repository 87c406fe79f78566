/*
 * Paints ring buffers onto white in-memory images and checks the pixels, with no widget involved.
 * A test writes samples to a ring, hands the ring to a painter with its row height and scale, and
 * paints into a canvas. The partial repaint tests add a SweepTracker, which compares the ring with
 * its state at the previous call and names the strips to redraw; erasing and repainting those
 * strips must give the same image as a full drawing. The remaining tests check computed values:
 * the band painter's value range and margins, and the time axis labels.
 */
#include "pages/ecg_display/dashboard/ring_buffer.h"
#include "pages/ecg_display/widgets/ecg_dashboard/bands_wave_painter.h"
#include "pages/ecg_display/widgets/ecg_dashboard/bands_wave_painter_muti.h"
#include "pages/ecg_display/widgets/ecg_dashboard/time_axis_painter.h"
#include "pages/ecg_display/widgets/ecg_dashboard/wave_trace.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace qv {
namespace {

constexpr QRgb paintersWhite = 0xFFFFFFFF;

// The image is opaque white, so a pixel that differs from paintersWhite counts as ink. Whole
// images can be compared with == because they start out the same.
QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(paintersWhite);
    return image;
}

// Columns whose pixels are not all white, in [from, to).
int inkedRowsInColumn(const QImage& image, int x)
{
    // Counts the rows of column x that hold ink, so a vertical stroke scores its height. Soft edge
    // pixels count too, because the comparison is with pure white.
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixel(x, y) != paintersWhite) {
            ++inked;
        }
    }
    return inked;
}

// Compares channel by channel and ignores alpha, because smoothing blends a thin line with the
// white around it and an exact match could fail. The limit is exclusive: for a red of 229 and the
// default tolerance, 190 still matches and 189 does not.
bool hasColorNear(const QImage& image, QRgb color, int tolerance = 40)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            const QColor t = QColor::fromRgb(color);
            if (std::abs(c.red() - t.red()) < tolerance && std::abs(c.green() - t.green()) < tolerance
                && std::abs(c.blue() - t.blue()) < tolerance) {
                return true;
            }
        }
    }
    return false;
}

// One row with 30 cells in its height, the proportion the dashboard uses: a row of 60 px gets a
// cell of 2 and one of 90 px a cell of 3. At ten cells per millivolt that is 20 and 30 px for 1
// mV.
BandsWavePainter ecgPainter(std::shared_ptr<RingBuffer> ring, double rowHeight)
{
    BandsWavePainter painter;
    painter.buffers = {ring};
    painter.rowHeight = rowHeight;
    painter.cellSize = rowHeight / 30;
    return painter;
}

TEST(BandsWavePainter, NeverWrittenRingIsAFlatCentreLineWithTheCursorAtZero)
{
    auto ring = std::make_shared<RingBuffer>(100);
    auto painter = ecgPainter(ring, 60);
    QImage image = canvas(200, 60);
    QPainter p(&image);
    painter.paint(p, QSizeF(200, 60));
    // Ends the painter before the pixels are read, so the drawing is complete. The tests with
    // inner blocks get the same from the painter's destructor.
    p.end();
    EXPECT_NE(image.pixel(0, 10), paintersWhite) << "cursor at x = 0";
    EXPECT_NE(image.pixel(100, 30), paintersWhite) << "flat line at the row centre";
    EXPECT_EQ(image.pixel(100, 10), paintersWhite);
}

// Four slots share a pixel here (2800 over 700 px), so a painter that took one sample per pixel
// could miss the spike. The samples fill the ring exactly, so the sample index is also the slot
// index.
TEST(BandsWavePainter, KeepsAOneSlotSpikeWhenSlotsAreNarrowerThanPixels)
{
    auto ring = std::make_shared<RingBuffer>(2800);
    std::vector<float> samples(2800, 0.0F);
    samples[1401] = 1.4F;
    ring->addSamples(samples);
    auto painter = ecgPainter(ring, 90);
    QImage image = canvas(700, 90);
    QPainter p(&image);
    painter.paint(p, QSizeF(700, 90));
    p.end();
    // The first slot lies at 0 and the last at the full width, hence 2799 steps for 2800 slots.
    // Slot 1401 falls at about 350.4, and two columns on either side allow for rounding and line
    // width.
    const int spikeX = static_cast<int>(std::lround(1401 * 700.0 / 2799));
    int tallest = 0;
    for (int x = spikeX - 2; x <= spikeX + 2; ++x) {
        tallest = std::max(tallest, inkedRowsInColumn(image, x));
    }
    // At 30 px per millivolt the spike is 42 px high; 35 leaves some room but rules out a spike
    // that was thinned away.
    EXPECT_GT(tallest, 35) << "1.4 mV reaches near the top of a 90 px row";
}

// At 20 px per millivolt 3 mV rises 60 px. From the middle row's centre at 90 that reaches 30,
// half a row into its neighbour. From the top row's centre at 30 it would reach -30, so the canvas
// edge holds it at 0. Between the two lines y = 45 must stay blank.
TEST(BandsWavePainter, ClipsToHalfARowIntoNeighboursAndTheCanvasEdge)
{
    auto top = std::make_shared<RingBuffer>(50);
    auto middle = std::make_shared<RingBuffer>(50);
    auto bottom = std::make_shared<RingBuffer>(50);
    top->addSamples(std::vector<float>(50, 3.0F));
    middle->addSamples(std::vector<float>(50, 3.0F));
    bottom->addSamples(std::vector<float>(50, -1.5F));
    BandsWavePainter painter;
    painter.buffers = {top, middle, bottom};
    painter.rowHeight = 60;
    QImage image = canvas(100, 180);
    QPainter p(&image);
    painter.paint(p, QSizeF(100, 180));
    p.end();
    EXPECT_NE(image.pixel(50, 0), paintersWhite) << "3 mV in the top row sits at y = 0";
    EXPECT_NE(image.pixel(50, 30), paintersWhite) << "3 mV in the middle row rises half a row above its top";
    EXPECT_EQ(image.pixel(50, 45), paintersWhite);
}

TEST(BandsWavePainter, DrawsAColouredRunApartFromTheTrace)
{
    auto ring = std::make_shared<RingBuffer>(300);
    ring->addSamples(std::vector<float>(100, -1.0F));
    // The coloured slots 100 to 199 run from about x = 200.7 to 399.3 and lie at y = 10, while the
    // plain trace lies at y = 50. A stroke that joined them would cross y = 30 near the columns
    // checked below.
    ring->addSamples(std::vector<float>(100, 1.0F), 0xFFE53935);
    ring->addSamples(std::vector<float>(100, -1.0F));
    auto painter = ecgPainter(ring, 60);
    QImage image = canvas(600, 60);
    QPainter p(&image);
    painter.paint(p, QSizeF(600, 60));
    p.end();
    EXPECT_TRUE(hasColorNear(image, 0xFFE53935));
    // A joined run would draw a steep line at the borders (x ≈ 200 and 400) across the middle.
    for (const int x : {201, 400}) {
        EXPECT_EQ(image.pixel(x, 30), paintersWhite) << "at x = " << x;
    }
}

TEST(BandsWavePainter, DrawsANonFiniteSampleAsAGap)
{
    auto ring = std::make_shared<RingBuffer>(300);
    std::vector<float> samples(300, 0.0F);
    for (int i = 140; i < 160; ++i) {
        // Slots 140 to 159 cover about x = 281 to 319, so column 300 lies well inside the gap and
        // column 200 well inside the trace.
        samples[i] = std::numeric_limits<float>::quiet_NaN();
    }
    ring->addSamples(samples);
    auto painter = ecgPainter(ring, 60);
    QImage image = canvas(600, 60);
    QPainter p(&image);
    painter.paint(p, QSizeF(600, 60));
    p.end();
    EXPECT_EQ(inkedRowsInColumn(image, 300), 0);
    EXPECT_GT(inkedRowsInColumn(image, 200), 0);
}

TEST(BandsWavePainter, APartialRepaintGivesTheSamePixelsAsAFullOne)
{
    // 400 slots over 1000 px are about 2.5 px each, while with 10000 about ten share a pixel. The
    // two cases cover slots wider and narrower than a pixel.
    for (const int capacity : {400, 10000}) {
        SCOPED_TRACE(capacity);
        auto ring = std::make_shared<RingBuffer>(capacity);
        const auto wave = [](int k) { return static_cast<float>(1.2 * std::sin(k * 0.05) * std::sin(k * 0.0031)); };
        std::vector<float> samples;
        // Writing a third more than the ring holds makes the sweep wrap and leaves the write
        // position about a third of the way across, with older samples to its right.
        for (int k = 0; k < capacity + capacity / 3; ++k) {
            samples.push_back(wave(k));
        }
        ring->addSamples(samples);
        auto painter = ecgPainter(ring, 90);
        const QSizeF size(1000, 90);
        QImage partial = canvas(1000, 90);
        {
            QPainter p(&partial);
            painter.paint(p, size);
        }
        // The first call gives the tracker its starting point and its result is dropped. Without
        // it the next call would have no earlier state to compare the tick with.
        SweepTracker tracker;
        (void)tracker.changedStrips(ring, size.width(), size.height(), 0);
        std::vector<float> tick;
        for (int k = 0; k < 20; ++k) {
            // Full swings up and down in another colour change the pixels over nearly the whole
            // row height, so a strip that is too narrow leaves a visible difference.
            tick.push_back(k % 2 == 0 ? 1.4F : -1.4F);
        }
        ring->addSamples(tick, 0xFFE53935);
        const auto strips = tracker.changedStrips(ring, size.width(), size.height(), 0);
        ASSERT_TRUE(strips.has_value());
        ASSERT_FALSE(strips->empty());
        double dirtyWidth = 0;
        {
            QPainter p(&partial);
            for (const QRectF& strip : *strips) {
                // Widened to whole pixels: the clip, the erasing and the repaint then cover the
                // same columns, and no border pixel is blended twice.
                const QRect rect = strip.toAlignedRect();
                dirtyWidth += rect.width();
                p.save();
                // The clip keeps both the white fill and the new drawing off the neighbouring
                // columns, which must keep their old pixels.
                p.setClipRect(rect);
                p.fillRect(rect, Qt::white);
                painter.paint(p, size, QRectF(rect));
                p.restore();
            }
        }
        QImage full = canvas(1000, 90);
        {
            QPainter p(&full);
            painter.paint(p, size);
        }
        // The 20 new slots take about 50 px at 400 slots and 2 px at 10000. The 12 px on top allow
        // for the cursor, line width and rounding, so a tracker that asks for the whole canvas
        // fails.
        EXPECT_LT(dirtyWidth, 20 * size.width() / (capacity - 1) + 12) << "a tick repaints the columns it wrote";
        EXPECT_TRUE(partial == full);
    }
}

TEST(BandsWavePainterMuti, RangeAndMargins)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* name;
        std::vector<float> values;
        double low;
        double high;
    };

    // The automatic range adds a tenth on both sides: of the span for 1 to 3 (0.2), of the value
    // for a constant 2 (0.2). A constant 0 gets a fixed 0.001 so that the range is not empty, and
    // with nothing finite yMin and yMax are used. The ring has ten slots and gets two or three
    // samples, so unwritten slots must not count.
    const std::vector<Case> cases = {
        {"all 2.0", {2, 2, 2}, 1.8, 2.2},
        {"all 0", {0, 0, 0}, -0.001, 0.001},
        {"spread", {1, 3}, 0.8, 3.2},
        {"nothing finite", {nan, nan}, -2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = std::make_shared<RingBuffer>(10);
        ring->addSamples(c.values);
        BandsWavePainterMuti painter;
        painter.buffers = {ring};
        painter.yMin = -2;
        painter.yMax = 2;
        painter.autoScale = true;
        const auto [low, high] = painter.displayYRange();
        EXPECT_NEAR(low, c.low, 1e-9);
        EXPECT_NEAR(high, c.high, 1e-9);
        // With scaling off the samples must have no say: the limits come back exactly as set.
        painter.autoScale = false;
        EXPECT_EQ(painter.displayYRange(), std::make_pair(-2.0, 2.0));
    }

    // The bounds are pixels from the top of the canvas for row 0. Margins of 4 cells at 2 px give
    // 8 and 40 - 8 = 32; margins of 6 cells give 12 and 50 - 12 = 38.
    BandsWavePainterMuti band;
    band.cellSize = 2;
    band.rowHeight = 40; // 20 cells: margin 4 leaves 12
    EXPECT_EQ(band.traceBounds(0), std::make_pair(8.0, 32.0));
    band.rowHeight = 50; // 25 cells: margin 5 leaves 15 (odd), so 6
    EXPECT_EQ(band.traceBounds(0), std::make_pair(12.0, 38.0));
}

TEST(BandsWavePainterMuti, APartialRepaintGivesTheSamePixelsAsAFullOne)
{
    auto a = std::make_shared<RingBuffer>(10000);
    auto b = std::make_shared<RingBuffer>(10000);
    std::vector<float> samples;
    for (int k = 0; k < 13000; ++k) {
        samples.push_back(static_cast<float>(std::sin(k * 0.01)));
    }
    a->addSamples(samples);
    b->addSamples(samples);
    BandsWavePainterMuti painter;
    painter.buffers = {a, b};
    painter.yMin = -2;
    painter.yMax = 2;
    painter.cellSize = 2;
    painter.rowHeight = 40;
    const QSizeF size(1600, 40);
    QImage partial = canvas(1600, 40);
    {
        QPainter p(&partial);
        painter.paint(p, size);
    }
    SweepTracker tracker;
    (void)tracker.changedStrips(a, size.width(), size.height(), 0);
    const std::vector<float> tick(20, 1.8F);
    // Both rings get the same number of samples before the strips are asked for. The tracker
    // watches just the first, so its strips are right for the second only while the two are
    // written in step.
    a->addSamples(tick);
    b->addSamples(tick);
    // The strips are asked for with the margin that strideFor() gives for this ring capacity,
    // whereas the ECG painter's test passes 0. The margin must come from the painter that redraws
    // the strip.
    const int margin = BandsWavePainterMuti::strideFor(a->capacity());
    const auto strips = tracker.changedStrips(a, size.width(), size.height(), margin);
    ASSERT_TRUE(strips.has_value());
    {
        QPainter p(&partial);
        for (const QRectF& strip : *strips) {
            const QRect rect = strip.toAlignedRect();
            p.save();
            p.setClipRect(rect);
            p.fillRect(rect, Qt::white);
            painter.paint(p, size, QRectF(rect));
            p.restore();
        }
    }
    QImage full = canvas(1600, 40);
    {
        QPainter p(&full);
        painter.paint(p, size);
    }
    EXPECT_TRUE(partial == full);
}

// A strip repainted anywhere, at the seam of the sweep, over a coloured run or a gap, and with
// slots wider or narrower than pixels, gives the pixels a whole drawing gives.
TEST(WavePainters, AStripRepaintedAnywhereGivesTheWholeDrawing)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const QSize size(700, 60);
    // Wraps the ring and ends with 13 special samples: six coloured swings, three gaps and four
    // plain values. With one and a half times the capacity written first, they start at the middle
    // slot, so the seam, the coloured run and the gap all lie near x = 350 of 700.
    const auto fill = [](RingBuffer& ring, int written) {
        std::vector<float> samples;
        for (int k = 0; k < written; ++k) {
            samples.push_back(static_cast<float>(std::sin(k * 0.07) * std::cos(k * 0.013)));
        }
        ring.addSamples(samples);
        ring.addSamples(std::vector<float>{1.5F, -1.5F, 1.5F, -1.5F, 1.5F, -1.5F}, 0xFFE53935);
        ring.addSamples(std::vector<float>{nan, nan, nan});
        ring.addSamples(std::vector<float>{0.2F, 0.4F, 0.6F, 0.8F});
    };
    using Paint = std::function<void(QPainter&, const QRectF&)>;

    struct Case
    {
        const char* name;
        int capacity;
    };

    // 300 slots are about 2.3 px wide each, while of 9000 about 13 share a pixel.
    for (const Case& c : {Case{"slots wider than pixels", 300}, Case{"slots narrower than pixels", 9000}}) {
        auto ring = std::make_shared<RingBuffer>(c.capacity);
        fill(*ring, c.capacity + c.capacity / 2);
        BandsWavePainter ecg = ecgPainter(ring, size.height());
        BandsWavePainterMuti band;
        band.buffers = {ring};
        band.yMin = -2;
        band.yMax = 2;
        band.cellSize = 3;
        const std::vector<std::pair<const char*, Paint>> painters{
            {"ecg", [&](QPainter& p, const QRectF& clip) { ecg.paint(p, QSizeF(size), clip); }},
            {"band", [&](QPainter& p, const QRectF& clip) { band.paint(p, QSizeF(size), clip); }},
        };
        for (const auto& [name, paint] : painters) {
            SCOPED_TRACE(std::string(c.name) + ", " + name);
            QImage whole = canvas(size.width(), size.height());
            {
                QPainter p(&whole);
                paint(p, QRectF(QPointF(0, 0), QSizeF(size)));
            }
            // The step of 23 px is less than the widest strip of 40, so the strips together cover
            // the whole width and their edges fall at many offsets to the slots. The last one
            // starts at 690 and reaches past the right edge, which a painter must accept as well.
            for (int x = 0; x < size.width(); x += 23) {
                for (const int width : {2, 9, 40}) {
                    const QRect strip(x, 0, width, size.height());
                    // QImage shares its pixels until one copy is painted on, so whole stays
                    // untouched and every strip starts from a correct picture.
                    QImage repainted = whole;
                    {
                        QPainter p(&repainted);
                        p.setClipRect(strip);
                        p.fillRect(strip, Qt::white);
                        paint(p, QRectF(strip));
                    }
                    // Stops at the first difference and names the strip, as one fault would
                    // otherwise be reported for hundreds of strips.
                    ASSERT_TRUE(repainted == whole) << "strip at " << x << ", " << width << " wide";
                }
            }
        }
    }
}

// 2800 points at 200 per second last 14 s, so the labels run from 0 to 13. Second 14 would need
// point 2800, but the last index is 2799. The unit stands on the last label alone.
TEST(TimeAxisPainter, LabelsEverySecondOfTheSweep)
{
    TimeAxisPainter axis;
    axis.totalPoints = 2800;
    axis.sampleRate = 200;
    axis.cellSize = 2;
    const auto labels = axis.labels(QSizeF(700, 30));
    ASSERT_EQ(labels.size(), 14U);
    EXPECT_EQ(labels.front().text, QStringLiteral("0"));
    EXPECT_EQ(labels[12].text, QStringLiteral("12"));
    EXPECT_EQ(labels.back().text, QStringLiteral("13s"));
    // Ticks use the same spacing as the traces, capacity minus one steps across the width. Second
    // 13 is point 2600 and falls at about 650.2 px, below the sample it names.
    EXPECT_NEAR(labels.back().tickX, 13 * 200 * 700.0 / 2799, 1e-9);
    EXPECT_LE(labels.back().tickX, 700);
    EXPECT_EQ(labels.front().left, 0) << "clamped to the grid's left edge";

    // A grid narrower than a label: the label stands at the left edge, never with low above high.
    axis.cellSize = 5;
    const auto narrow = axis.labels(QSizeF(5, 30));
    ASSERT_FALSE(narrow.empty());
    EXPECT_EQ(narrow.front().left, 0);
}

} // namespace
} // namespace qv
