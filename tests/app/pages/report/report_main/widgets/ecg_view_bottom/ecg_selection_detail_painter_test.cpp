#include "common/utils/app_scale.h"
#include "pages/report/report_main/widgets/ecg_view_bottom/ecg_selection_detail_painter.h"
#include "pages/report/report_main/widgets/ecg_view_bottom/ecg_selection_detail_view.h"
#include "save_picture.h"
#include "scoped_layer_caching.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace qv {
namespace {

constexpr double kPainterNaN = std::numeric_limits<double>::quiet_NaN();

// Unscaled drawing: design units are logical pixels at 2560 × 1600.
class PainterDetailScale
{
public:
    PainterDetailScale()
    {
        AppScale::setScreenSize(QSizeF(AppScale::kDesignWidth, AppScale::kDesignHeight));
    }

    ~PainterDetailScale()
    {
        AppScale::setScreenSize(std::nullopt);
    }
};

TEST(EcgSelectionDetailPainter, VisibleSampleRangesClipToTheLoadedData)
{
    struct Case
    {
        const char* name;
        double vs, ve;
        std::pair<std::int64_t, std::int64_t> range;
    };

    const std::vector<Case> cases = {
        {"inside", 110, 120, {5000, 10000}},
        {"over the start", 95, 105, {0, 2500}},
        {"after the end", 130, 140, {0, 0}},
        {"reversed window", 120, 110, {0, 0}},
        {"NaN window", kPainterNaN, 120, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveEcgVisibleSampleRange(15000, 100, 130, c.vs, c.ve), c.range);
    }
    EXPECT_EQ(resolveEcgVisibleSampleRange(0, 100, 130, 110, 120), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    // Fewer samples than the span claims: clamped to the list.
    EXPECT_EQ(resolveEcgVisibleSampleRange(6000, 100, 130, 110, 120),
              (std::pair<std::int64_t, std::int64_t>{5000, 6000}));
}

TEST(EcgSelectionDetailPainter, BoundsTreatNaNAsPastTheValue)
{
    const std::vector<double> list{1, 2, 2, 3};
    EXPECT_EQ(ecg_detail::lowerBound(list, 2), 1u);
    EXPECT_EQ(ecg_detail::upperBound(list, 2), 3u);
    EXPECT_EQ(ecg_detail::lowerBound(list, 9), 4u);
    EXPECT_EQ(ecg_detail::upperBound(list, 0), 0u);
    const std::vector<double> withNaN{1, kPainterNaN};
    EXPECT_EQ(ecg_detail::lowerBound(withNaN, 5), 1u);
    EXPECT_EQ(ecg_detail::upperBound(withNaN, 5), 1u);
}

TEST(EcgSelectionDetailPainter, TickIntervalsFollowTheBudgetAndTheHalfIntervalRule)
{
    EXPECT_EQ(ecg_detail::chooseTickInterval(13, 10), 1);
    EXPECT_EQ(ecg_detail::chooseTickInterval(3, 10), 5);
    EXPECT_EQ(ecg_detail::chooseTickInterval(13, 7200), 600);
    EXPECT_EQ(ecg_detail::chooseTickInterval(13, 18000), 1800);
    EXPECT_EQ(ecg_detail::chooseTickInterval(3, 7201), 3600);

    const PainterDetailScale scale;
    // 10 s at a budget of 3 (a narrow axis): ticks every 5 s; 1000.5 is half an interval from
    // 1003 only when the window ends there.
    EXPECT_EQ(ecg_detail::buildTicks(1000, 1010, 200), (std::vector<double>{1000, 1005, 1010}));
    EXPECT_EQ(ecg_detail::buildTicks(1002.5, 1010, 200), (std::vector<double>{1002.5, 1005, 1010}));
    EXPECT_EQ(ecg_detail::buildTicks(1003, 1010, 200), (std::vector<double>{1003, 1010}));
}

EcgSelectionDetailInputs detailInputs()
{
    EcgSelectionDetailInputs in;
    in.selection = std::make_shared<const EcgTimeSelection>(1005, 1000, 1010);
    in.headerHeight = 40;
    in.rowHeight = 100;
    in.dataStartTs = 1000;
    in.dataEndTs = 1010;
    return in;
}

QImage paintDetail(const EcgSelectionDetailInputs& in, QSize size = {1012, 252})
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintEcgSelectionDetail(painter, size, in);
    return image;
}

TEST(EcgSelectionDetailPainter, TracesStayOneHeightUnitInsideTheirRow)
{
    const PainterDetailScale scale;
    // One channel: 1.5 then 3 (both at the top), -1.5 then -3 (both at the bottom), 0 (middle).
    std::vector<float> samples(5000, 0.0f);
    for (int i = 0; i < 1000; ++i) {
        samples[static_cast<std::size_t>(i)] = i < 500 ? 1.5f : 3.0f;
        samples[static_cast<std::size_t>(1000 + i)] = i < 500 ? -1.5f : -3.0f;
    }
    EcgSelectionDetailInputs in = detailInputs();
    in.samples8ch = std::make_shared<const std::vector<std::vector<float>>>(std::vector<std::vector<float>>{samples});
    const QImage image = paintDetail(in);
    EXPECT_TRUE(image.save(test::pictureFolder() + QStringLiteral("/ecg_detail_trace_rows.png")));
    // Row 0: top = 6 + 40 = 46, bottom 146, middle 96; the plot runs from x 6 to 1006, 100 px a second.
    const auto dark = [&](int x, int y) { return image.pixelColor(x, y).blue() > image.pixelColor(x, y).red() + 60; };
    EXPECT_TRUE(dark(56, 47));   // 1.5 at 0.5 s
    EXPECT_TRUE(dark(156, 47));  // 3 at 1.5 s
    EXPECT_TRUE(dark(256, 145)); // -1.5 at 2.5 s
    EXPECT_TRUE(dark(366, 145)); // -3 at 3.6 s
    EXPECT_TRUE(dark(556, 96));  // 0 at 5.5 s, on the middle line
    EXPECT_FALSE(dark(556, 60));
}

TEST(EcgSelectionDetailPainter, MarkersSkipCloseRPeaksAndRingTheCursorsPeak)
{
    const PainterDetailScale scale;
    EcgSelectionDetailInputs in = detailInputs();
    in.rPeaks =
        std::make_shared<const std::vector<double>>(std::vector<double>{1000.0, 1000.2, 1000.4, 1005.02, 1008.04});
    in.cursor = 1005.0;
    const QImage near = paintDetail(in);
    const int laneY = 6 + 20;
    const auto at = [&](const QImage& image, double t) {
        return image.pixelColor(static_cast<int>(6 + (t - 1000) * 100), laneY);
    };
    // 1000.2 is within 0.25 s of the marker at 1000.0: no ring around its centre.
    EXPECT_EQ(at(near, 1000.2).rgb(), QColor(0xF3, 0xF4, 0xF6).rgb());
    // The cursor's R-peak is a filled blue disc; another R-peak a ring with a light centre.
    EXPECT_EQ(at(near, 1005.02).rgb(), QColor(0x25, 0x63, 0xEB).rgb());
    EXPECT_EQ(at(near, 1008.04).rgb(), QColor(0xF3, 0xF4, 0xF6).rgb());
    in.cursor = 1008.0; // 0.04 s away: an ordinary ring
    const QImage far = paintDetail(in);
    EXPECT_EQ(at(far, 1008.04).rgb(), QColor(0xF3, 0xF4, 0xF6).rgb());
}

TEST(EcgSelectionDetailPainter, RepaintsOnlyForChangedInputs)
{
    const EcgSelectionDetailInputs a = detailInputs();
    EcgSelectionDetailInputs b = a;
    EXPECT_FALSE(ecgSelectionDetailShouldRepaint(a, b));
    b.sampleRate = 250;
    EXPECT_FALSE(ecgSelectionDetailShouldRepaint(a, b));
    b.selection = a.selection->copyWith();
    EXPECT_TRUE(ecgSelectionDetailShouldRepaint(a, b));
    EcgSelectionDetailInputs c = a;
    c.rowHeight = kPainterNaN;
    EXPECT_TRUE(ecgSelectionDetailShouldRepaint(c, c));
    EXPECT_TRUE(ecgSelectionTimeAxisShouldRepaint(kPainterNaN, 1, kPainterNaN, 1));
    EXPECT_FALSE(ecgSelectionTimeAxisShouldRepaint(0, 1, 0, 1));
}

// Which of the colours the most inked pixel of an area was drawn in. Anti-aliasing blends ink with
// the paper, which keeps the direction from the paper's colour; the grid never takes red away, so
// pixels at full red are left out.
QColor inkOf(const QImage& image, QRect area, const std::vector<QColor>& candidates)
{
    const QColor paper(0xFF, 0xFA, 0xFA);
    std::optional<QColor> inked;
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 240 && (!inked || c.red() < inked->red())) {
                inked = c;
            }
        }
    }
    if (!inked) {
        return paper;
    }
    const auto direction = [&](const QColor& c) {
        const double r = c.red() - paper.red();
        const double g = c.green() - paper.green();
        const double b = c.blue() - paper.blue();
        const double length = std::sqrt(r * r + g * g + b * b);
        return std::array<double, 3>{r / length, g / length, b / length};
    };
    const auto seen = direction(*inked);
    QColor best = paper;
    double bestCosine = -2;
    for (const QColor& candidate : candidates) {
        const auto d = direction(candidate);
        const double cosine = seen[0] * d[0] + seen[1] * d[1] + seen[2] * d[2];
        if (cosine > bestCosine) {
            bestCosine = cosine;
            best = candidate;
        }
    }
    return best;
}

TEST(EcgSelectionDetailPainter, ScoresColourTheLabelsAndTraces)
{
    const PainterDetailScale scale;
    const QColor grey(0xD0, 0xD0, 0xD0);
    const QColor greyTrace(0x74, 0x78, 0x8D);
    const QColor green(0x2E, 0x7D, 0x32);
    const QColor cyan(0x00, 0xAC, 0xC1);
    const QColor noScoreLabel(0x16, 0xA3, 0x4A);
    const QColor noScoreTrace(0x25, 0x63, 0xEB);

    struct Case
    {
        const char* name;
        QColor label;
        QColor trace;
    };

    const std::vector<Case> cases = {
        {"below 3", grey, greyTrace},
        {"3 to below 7", green, green},
        {"7 and more", cyan, cyan},
        {"not a number", noScoreLabel, noScoreTrace},
    };
    EcgSelectionDetailInputs in = detailInputs();
    in.rowHeight = 50;
    in.channels = std::make_shared<const std::vector<int>>(std::vector<int>{0, 1, 2, 3});
    in.samples8ch = std::make_shared<const std::vector<std::vector<float>>>(4, std::vector<float>(5000, 0.0f));
    in.scores = std::make_shared<const std::vector<double>>(std::vector<double>{2, 3, 7, kPainterNaN, 0, 0, 0, 0});
    const QImage image = paintDetail(in);
    EXPECT_TRUE(image.save(test::pictureFolder() + QStringLiteral("/ecg_detail_score_colours.png")));
    for (std::size_t r = 0; r < cases.size(); ++r) {
        SCOPED_TRACE(cases[r].name);
        const int top = 46 + static_cast<int>(r) * 50;
        EXPECT_EQ(inkOf(image, QRect(9, top + 1, 26, 12), {grey, green, cyan, noScoreLabel}).rgb(),
                  cases[r].label.rgb());
        EXPECT_EQ(inkOf(image, QRect(500, top + 22, 1, 6), {greyTrace, green, cyan, noScoreTrace}).rgb(),
                  cases[r].trace.rgb());
    }
    // Without scores every label is green and every trace blue.
    in.scores = nullptr;
    const QImage plain = paintDetail(in);
    EXPECT_EQ(inkOf(plain, QRect(9, 47, 26, 12), {grey, green, cyan, noScoreLabel}).rgb(), noScoreLabel.rgb());
    EXPECT_EQ(inkOf(plain, QRect(500, 68, 1, 6), {greyTrace, green, cyan, noScoreTrace}).rgb(), noScoreTrace.rgb());
}

// A detail of `size` on a screen of `screen`, painted into an image of that format and ratio.
struct DetailScreenCase
{
    const char* name;
    QSizeF screen;
    QSize size;
    QImage::Format format;
    qreal ratio;
    double rowHeight;
    double headerHeight;
};

// The case's screen as a blank white window of the detail's size.
QImage whiteDetailCanvas(const DetailScreenCase& c)
{
    QImage image(c.size * c.ratio, c.format);
    image.setDevicePixelRatio(c.ratio);
    image.fill(Qt::white);
    return image;
}

// A full frame: 60 s loaded, a 20 s window, R-peaks, scores and a cursor on an R-peak.
EcgSelectionDetailInputs fullInputs(double rowHeight, double headerHeight)
{
    auto samples = std::make_shared<std::vector<std::vector<float>>>(8);
    for (int c = 0; c < 8; ++c) {
        for (int j = 0; j < 30'000; ++j) {
            const double t = j / 500.0;
            const double phase = t - std::floor(t) - 0.3;
            (*samples)[static_cast<std::size_t>(c)].push_back(
                static_cast<float>((1.0 + 0.3 * c) * std::exp(-(phase * phase) / 0.0003) + 0.1 * std::sin(t)));
        }
    }
    auto peaks = std::make_shared<std::vector<double>>();
    for (double t = 1000.3; t < 1060; t += 0.8) {
        peaks->push_back(t);
    }
    EcgSelectionDetailInputs in;
    in.selection = std::make_shared<const EcgTimeSelection>(1030, 1020, 1040);
    in.cursor = (*peaks)[38];
    in.samples8ch = samples;
    in.dataStartTs = 1000;
    in.dataEndTs = 1060;
    in.rowHeight = rowHeight;
    in.headerHeight = headerHeight;
    in.rPeaks = peaks;
    in.channels = std::make_shared<const std::vector<int>>(std::vector<int>{0, 2, 3, 5, 6, 7});
    in.scores = std::make_shared<const std::vector<double>>(std::vector<double>{2, 4, 6, 8, 3.5, 7.5, 9, kPainterNaN});
    return in;
}

TEST(EcgSelectionDetailPainter, TheStoredPaperGivesThePictureDrawingGavePixelForPixel)
{
    const std::vector<DetailScreenCase> cases = {
        {"design scale", {2560, 1600}, {2400, 518}, QImage::Format_ARGB32, 1, 80, 26},
        {"fractional scale", {1920, 1080}, {1711, 377}, QImage::Format_ARGB32_Premultiplied, 1, 54, 17.55},
        {"window surface", {1366, 768}, {1203, 290}, QImage::Format_RGB32, 1, 38.4, 12.48},
        {"pixel ratio 2", {2560, 1440}, {1200, 300}, QImage::Format_ARGB32_Premultiplied, 2, 40, 23.4},
    };
    for (const DetailScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppScale::setScreenSize(c.screen);
        const EcgSelectionDetailInputs in = fullInputs(c.rowHeight, c.headerHeight);
        const auto paint = [&] {
            QImage image = whiteDetailCanvas(c);
            QPainter painter(&image);
            paintEcgSelectionDetail(painter, c.size, in);
            return image;
        };
        QImage drawn;
        {
            const test::ScopedLayerCaching off(false);
            drawn = paint();
        }
        const int rendersBefore = ecg_detail::backdropRenderCount();
        const QImage first = paint();
        const QImage copied = paint();
        EXPECT_EQ(ecg_detail::backdropRenderCount(), rendersBefore + 1);
        EXPECT_TRUE(first == drawn);
        EXPECT_TRUE(copied == drawn);
        if (c.ratio == 1 && c.format == QImage::Format_ARGB32) {
            EXPECT_TRUE(copied.save(test::pictureFolder() + QStringLiteral("/ecg_detail_full_frame.png")));
        }
    }
    AppScale::setScreenSize(std::nullopt);
}

// The paper's rows are copied where they come out alike; at every pixel ratio, screen scale and
// odd size the picture must be the one drawing each line gives.
TEST(EcgSelectionDetailPainter, ThePaperCopiedByRowsIsThePaperDrawnLineByLine)
{
    struct Case
    {
        const char* name;
        QSizeF screen;
        QSize pixels;
        qreal ratio;
        QImage::Format format;
        double headerHeight;
    };

    const std::vector<Case> cases = {
        {"design scale", {2560, 1600}, {2188, 678}, 1, QImage::Format_ARGB32_Premultiplied, 26},
        {"design scale, ratio 1.25", {2560, 1600}, {1237, 677}, 1.25, QImage::Format_ARGB32_Premultiplied, 26},
        {"station screen", {1440, 900}, {1207, 389}, 1, QImage::Format_ARGB32_Premultiplied, 14.625},
        {"station screen, ratio 1.5", {1440, 900}, {1013, 421}, 1.5, QImage::Format_RGB32, 14.625},
        {"station screen, ratio 2", {1440, 900}, {1231, 381}, 2, QImage::Format_ARGB32_Premultiplied, 14.625},
        {"uneven scale, ratio 1.25", {1366, 768}, {1167, 361}, 1.25, QImage::Format_ARGB32, 12.48},
        {"uneven scale, ratio 1.75", {1366, 768}, {541, 225}, 1.75, QImage::Format_ARGB32_Premultiplied, 12.48},
        {"shorter than the lane", {1920, 1080}, {301, 30}, 1, QImage::Format_ARGB32_Premultiplied, 17.55},
    };
    const test::ScopedLayerCaching drawnIntoTheFrame(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppScale::setScreenSize(c.screen);
        EcgSelectionDetailInputs in;
        in.selection = std::make_shared<const EcgTimeSelection>(1030, 1020, 1040);
        in.rowHeight = AppScale::h(80);
        in.headerHeight = c.headerHeight;
        const auto paint = [&](bool byRows) {
            ecg_detail::setBackdropRowReuseEnabled(byRows);
            QImage image(c.pixels, c.format);
            image.setDevicePixelRatio(c.ratio);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            paintEcgSelectionDetail(painter, QSizeF(c.pixels) / c.ratio, in);
            painter.end();
            ecg_detail::setBackdropRowReuseEnabled(true);
            return image;
        };
        EXPECT_TRUE(paint(true) == paint(false));
    }
    AppScale::setScreenSize(std::nullopt);
}

// A frame after another of the same window reuses the traces' points; every input that moves a
// trace must still draw it where a first frame would.
TEST(EcgSelectionDetailPainter, AFrameAfterAnotherShowsWhatAFirstFrameWould)
{
    const PainterDetailScale scale;
    const QSize size(1400, 560);
    const auto paint = [&](const EcgSelectionDetailInputs& in, QSize at) {
        QImage image(at, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        paintEcgSelectionDetail(painter, at, in);
        return image;
    };
    const EcgSelectionDetailInputs base = fullInputs(80, 26);
    // Something else entirely, painted before each reference and before `base`, so that both are
    // first frames.
    EcgSelectionDetailInputs other = fullInputs(60, 20);
    other.selection = std::make_shared<const EcgTimeSelection>(1010, 1005, 1015);

    struct Case
    {
        const char* name;
        std::function<void(EcgSelectionDetailInputs&)> change;
        QSize size;
    };

    const std::vector<Case> cases = {
        {"the same inputs", [](EcgSelectionDetailInputs&) {}, size},
        {"the cursor", [](EcgSelectionDetailInputs& in) { in.cursor = 1025.1; }, size},
        {"the scores",
         [](EcgSelectionDetailInputs& in) {
             in.scores = std::make_shared<const std::vector<double>>(std::vector<double>(8, 1.0));
         },
         size},
        {"the window",
         [](EcgSelectionDetailInputs& in) {
             in.selection = std::make_shared<const EcgTimeSelection>(1031, 1021, 1041);
         },
         size},
        {"the channels",
         [](EcgSelectionDetailInputs& in) {
             in.channels = std::make_shared<const std::vector<int>>(std::vector<int>{1, 2, 3});
         },
         size},
        {"the samples",
         [](EcgSelectionDetailInputs& in) {
             auto samples = std::make_shared<std::vector<std::vector<float>>>(*in.samples8ch);
             (*samples)[0].assign((*samples)[0].size(), 0.5f);
             in.samples8ch = samples;
         },
         size},
        {"where the data starts", [](EcgSelectionDetailInputs& in) { in.dataStartTs = 1000.5; }, size},
        {"the row height", [](EcgSelectionDetailInputs& in) { in.rowHeight = 70; }, size},
        {"the lane height", [](EcgSelectionDetailInputs& in) { in.headerHeight = 30; }, size},
        {"the width", [](EcgSelectionDetailInputs&) {}, QSize(1300, 560)},
        {"the height", [](EcgSelectionDetailInputs&) {}, QSize(1400, 400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EcgSelectionDetailInputs changed = base;
        c.change(changed);
        (void)paint(other, c.size);
        const QImage first = paint(changed, c.size);
        (void)paint(other, size);
        (void)paint(base, size);
        const QImage after = paint(changed, c.size);
        EXPECT_TRUE(after == first);
    }
}

// A drag moves the window a little every frame: the points and coverages worked out for one
// window are worked out anew, in the buffers of the last, for the next. Each frame of the drag
// must show what a first frame of its window shows.
TEST(EcgSelectionDetailPainter, EveryFrameOfADragShowsWhatAFirstFrameWould)
{
    const std::vector<DetailScreenCase> cases = {
        {"pixel ratio 1", {2560, 1600}, {1400, 678}, QImage::Format_ARGB32_Premultiplied, 1, 80, 26},
        {"pixel ratio 1.25, fractional scale", {2880, 1800}, {1711, 678}, QImage::Format_RGB32, 1.25, 90, 29.25},
        {"pixel ratio 2", {2560, 1600}, {1400, 678}, QImage::Format_ARGB32_Premultiplied, 2, 80, 26},
    };
    for (const DetailScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppScale::setScreenSize(c.screen);
        const EcgSelectionDetailInputs base = fullInputs(c.rowHeight, c.headerHeight);
        EcgSelectionDetailInputs other = fullInputs(60, 20);
        other.selection = std::make_shared<const EcgTimeSelection>(1010, 1005, 1015);
        const auto paintInto = [&](QImage& image, const EcgSelectionDetailInputs& in) {
            QPainter painter(&image);
            paintEcgSelectionDetail(painter, c.size, in);
        };
        // Moves of a drag, some back, by amounts that land the samples on other sub-pixels.
        const std::array<double, 5> moves{0.0137, 0.31, -0.052, 0.0009, 1.7};
        std::vector<EcgSelectionDetailInputs> frames;
        double centre = 1030;
        for (const double move : moves) {
            centre += move;
            EcgSelectionDetailInputs in = base;
            in.selection = std::make_shared<const EcgTimeSelection>(centre, centre - 10, centre + 10);
            in.cursor = centre; // as while dragging: the window's centre
            frames.push_back(in);
        }
        // One channel row fewer in the middle of the drag: its buffers are left over.
        frames[2].channels = std::make_shared<const std::vector<int>>(std::vector<int>{0, 2, 3, 5, 6});
        QImage dragged = whiteDetailCanvas(c);
        paintInto(dragged, base);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            paintInto(dragged, frames[i]);
            const QImage seen = dragged.copy();
            QImage first = whiteDetailCanvas(c);
            paintInto(first, other);
            paintInto(first, frames[i]);
            EXPECT_TRUE(seen == first);
            paintInto(dragged, frames[i]); // the repaint of the same window keeps the frame
            EXPECT_TRUE(dragged == seen);
        }
    }
    AppScale::setScreenSize(std::nullopt);
}

// Where samples outnumber device columns, the rows share the grouping of samples by column worked
// out for the first of them. A row whose channel holds fewer samples than the row's before it must
// still be the row drawn with no trace before it.
TEST(EcgSelectionDetailPainter, ARowAfterALongerChannelIsTheRowDrawnAlone)
{
    const std::vector<DetailScreenCase> cases = {
        {"pixel ratio 1", {2560, 1600}, {1400, 678}, QImage::Format_ARGB32_Premultiplied, 1, 80, 26},
        {"pixel ratio 1.5", {2560, 1600}, {1400, 678}, QImage::Format_ARGB32_Premultiplied, 1.5, 80, 26},
        {"pixel ratio 2", {2560, 1600}, {1400, 678}, QImage::Format_ARGB32_Premultiplied, 2, 80, 26},
    };
    for (const DetailScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppScale::setScreenSize(c.screen);
        EcgSelectionDetailInputs in = fullInputs(c.rowHeight, c.headerHeight);
        // Channel 3 ends at 1034 s, inside the window from 1020 to 1040 s; channel 5 has no samples.
        auto samples = std::make_shared<std::vector<std::vector<float>>>(*in.samples8ch);
        (*samples)[3].resize(17'000);
        (*samples)[5].clear();
        in.samples8ch = samples;
        const auto paint = [&](std::vector<int> channels) {
            in.channels = std::make_shared<const std::vector<int>>(std::move(channels));
            QImage image = whiteDetailCanvas(c);
            QPainter painter(&image);
            paintEcgSelectionDetail(painter, c.size, in);
            return image;
        };
        const QImage afterLonger = paint({0, 3});
        const QImage alone = paint({5, 3}); // the first row takes its place without a trace
        // The second row's device rows, a pixel inside its edges.
        const double top = AppScale::h(6) + c.headerHeight + c.rowHeight;
        const QRect second(0,
                           static_cast<int>(std::ceil((top + 1) * c.ratio)),
                           afterLonger.width(),
                           static_cast<int>(std::floor((c.rowHeight - 2) * c.ratio)));
        EXPECT_TRUE(afterLonger.copy(second) == alone.copy(second));
        // The row is drawn at all: its trace ends where its samples do.
        EXPECT_FALSE(alone.copy(second) == paint({5, 5}).copy(second));
    }
    AppScale::setScreenSize(std::nullopt);
}

// The rows scroll: a frame that shows a few of them strokes only those, and a later frame that shows
// the others must still draw them as a first frame would.
TEST(EcgSelectionDetailPainter, RowsOutsideThePartShownWaitForAFrameThatShowsThem)
{
    const PainterDetailScale scale;
    const QSize size(1400, 700);
    const EcgSelectionDetailInputs in = fullInputs(80, 26);
    const auto paint = [&](const EcgSelectionDetailInputs& inputs, const QRect& shown) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        paintEcgSelectionDetail(painter, size, inputs, shown);
        return image;
    };
    EcgSelectionDetailInputs other = fullInputs(60, 20);
    other.selection = std::make_shared<const EcgTimeSelection>(1010, 1005, 1015);
    (void)paint(other, {});
    const QImage whole = paint(in, {});

    const QRect top(0, 0, size.width(), 200);
    const QRect rest(0, 200, size.width(), 500);
    (void)paint(other, {});
    EXPECT_TRUE(paint(in, top).copy(top) == whole.copy(top));
    EXPECT_TRUE(paint(in, rest).copy(rest) == whole.copy(rest));
    EXPECT_TRUE(paint(in, {}) == whole);
}

TEST(EcgSelectionDetailPainter, ThePaperIsDrawnAgainOnlyForANewSizeScaleOrLaneHeight)
{
    const PainterDetailScale scale;
    EcgSelectionDetailInputs in = fullInputs(50, 26);
    QSize size(800, 200);
    const int start = ecg_detail::backdropRenderCount();
    const auto paint = [&] {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        paintEcgSelectionDetail(painter, size, in);
    };
    paint();
    // Another window, cursor and samples: the same paper.
    in.selection = std::make_shared<const EcgTimeSelection>(1010, 1005, 1015);
    in.cursor = 1011;
    in.samples8ch = nullptr;
    paint();
    EXPECT_EQ(ecg_detail::backdropRenderCount(), start + 1);
    size = QSize(800, 250); // four channels became eight, or the pane was resized
    paint();
    EXPECT_EQ(ecg_detail::backdropRenderCount(), start + 2);
    in.headerHeight = 30;
    paint();
    EXPECT_EQ(ecg_detail::backdropRenderCount(), start + 3);
    AppScale::setScreenSize(QSizeF(1920, 1080));
    paint();
    EXPECT_EQ(ecg_detail::backdropRenderCount(), start + 4);
}

TEST(EcgSelectionDetailPainter, TheCanvasShowsThePictureDrawingGave)
{
    const PainterDetailScale scale;
    EcgSelectionDetailCanvas canvas;
    canvas.resize(1500, 540);
    canvas.setInputs(fullInputs(60, 26));
    QImage drawn;
    {
        const test::ScopedLayerCaching off(false);
        drawn = canvas.grab().toImage();
    }
    const int rendersBefore = ecg_detail::backdropRenderCount();
    (void)canvas.grab();
    const QImage copied = canvas.grab().toImage();
    EXPECT_EQ(ecg_detail::backdropRenderCount(), rendersBefore + 1);
    EXPECT_TRUE(copied == drawn);
}

TEST(EcgSelectionDetailPainter, RPeaksCloserThanAQuarterSecondDrawOneMarker)
{
    const PainterDetailScale scale;
    EcgSelectionDetailInputs in = detailInputs();
    in.cursor = 1009.0;
    in.rPeaks = std::make_shared<const std::vector<double>>(std::vector<double>{1000.0, 1000.2, 1000.4});
    const QImage image = paintDetail(in);
    // Count dark runs along the lane's middle: two rings, each crossed twice.
    int edges = 0;
    bool inside = false;
    for (int x = 0; x < 120; ++x) {
        const bool dark = image.pixelColor(x, 26).lightness() < 100;
        edges += dark && !inside ? 1 : 0;
        inside = dark;
    }
    EXPECT_EQ(edges, 4);
}

// Draws every sample into the traces, as without the per-column envelope, for a scope.
class AllSamples
{
public:
    AllSamples()
    {
        ecg_detail::setColumnEnvelopeEnabled(false);
    }

    ~AllSamples()
    {
        ecg_detail::setColumnEnvelopeEnabled(true);
    }

    AllSamples(const AllSamples&) = delete;
    AllSamples& operator=(const AllSamples&) = delete;
};

// How two pictures of one size differ in their traces. The paper and its red grid keep the red
// channel full; the traces' colours do not. `inked` counts the pixels of `a` with a red channel
// below 160, `unmatched` those of them with no pixel of `b` below 230 at most one device pixel away,
// and `far` the pixels where a colour channel differs by more than 64 of 255.
struct TraceDifference
{
    int inked = 0;
    int unmatched = 0;
    int far = 0;
};

TraceDifference traceDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    const auto redBelow = [](const QImage& image, int col, int row, int limit) {
        return col >= 0 && row >= 0 && col < image.width() && row < image.height()
               && qRed(image.pixel(col, row)) < limit;
    };
    TraceDifference d;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            const int channel =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            d.far += channel > 64 ? 1 : 0;
            if (!redBelow(x, col, row, 160)) {
                continue;
            }
            ++d.inked;
            bool matched = false;
            for (int dy = -1; dy <= 1 && !matched; ++dy) {
                for (int dx = -1; dx <= 1 && !matched; ++dx) {
                    matched = redBelow(y, col + dx, row + dy, 230);
                }
            }
            d.unmatched += matched ? 0 : 1;
        }
    }
    return d;
}

TEST(EcgSelectionDetailPainter, TheColumnEnvelopeDrawsTheTracesEverySampleDrew)
{
    struct Case
    {
        const char* name;
        QSizeF screen;
        QSize size;
        qreal ratio;
        double rowHeight;
        double headerHeight;
        EcgTimeSelection window;
        bool identical; // fewer samples than device columns: every sample is drawn
    };

    const std::vector<Case> cases = {
        {"20 s at the design scale", {2560, 1600}, {2400, 518}, 1, 80, 26, {1030, 1020, 1040}, false},
        {"60 s at a fractional scale", {1920, 1080}, {1711, 377}, 1, 54, 17.55, {1030, 1000, 1060}, false},
        {"20 s at pixel ratio 2", {2560, 1440}, {1200, 300}, 2, 40, 23.4, {1030, 1020, 1040}, false},
        {"2 s zoomed in", {2560, 1600}, {2400, 518}, 1, 80, 26, {1030, 1029, 1031}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppScale::setScreenSize(c.screen);
        EcgSelectionDetailInputs in = fullInputs(c.rowHeight, c.headerHeight);
        in.selection = std::make_shared<const EcgTimeSelection>(c.window);
        // One-sample spikes, up on the first row's channel and down on the second's, inside every window.
        auto samples = std::make_shared<std::vector<std::vector<float>>>(*in.samples8ch);
        const std::size_t spikeAt = 15'251; // 1030.502 s
        (*samples)[0][spikeAt] = 3.0f;
        (*samples)[2][spikeAt] = -3.0f;
        in.samples8ch = samples;
        const auto paint = [&] {
            QImage image(c.size * c.ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(c.ratio);
            image.fill(Qt::white);
            QPainter painter(&image);
            paintEcgSelectionDetail(painter, c.size, in);
            return image;
        };
        QImage every;
        {
            const AllSamples all;
            every = paint();
        }
        const QImage envelope = paint();
        if (c.identical) {
            EXPECT_TRUE(envelope == every);
            continue;
        }
        // Anti-aliased strokes drawn over each other blend darker than fewer strokes over the same
        // pixels, so single pixels may differ much; but no ink moves by more than a device pixel
        // either way, and the pixels that differ much are a small share of the traces'.
        const TraceDifference lost = traceDifference(every, envelope);
        const TraceDifference added = traceDifference(envelope, every);
        EXPECT_GT(lost.inked, 1000);
        EXPECT_EQ(lost.unmatched, 0);
        EXPECT_EQ(added.unmatched, 0);
        EXPECT_LT(lost.far, lost.inked / 10);
        // Both spikes reach their rows' edges, one height unit inside: top + 1 and bottom - 1.
        const QTransform toDevice = QTransform::fromScale(c.ratio, c.ratio);
        const double x0 = AppScale::w(6);
        const double plot = c.size.width() - 2 * x0;
        const double spikeX = x0 + (1030.502 - c.window.startTs()) / (c.window.endTs() - c.window.startTs()) * plot;
        const double yb = AppScale::h(6) + c.headerHeight;
        const auto inked = [&](double x, double y) {
            const QPoint at = toDevice.map(QPointF(x, y)).toPoint();
            for (int dx = -1; dx <= 1; ++dx) {
                for (int dy = -1; dy <= 1; ++dy) {
                    const QColor pixel = envelope.pixelColor(at + QPoint(dx, dy));
                    if (pixel.lightness() < 200 && pixel.red() < 200) {
                        return true;
                    }
                }
            }
            return false;
        };
        EXPECT_TRUE(inked(spikeX, yb + AppScale::heightScale()));
        EXPECT_TRUE(inked(spikeX, yb + 2 * c.rowHeight - AppScale::heightScale()));
        if (c.ratio == 1 && c.screen.width() == 2560) {
            EXPECT_TRUE(envelope.save(test::pictureFolder() + QStringLiteral("/ecg_detail_envelope.png")));
            EXPECT_TRUE(every.save(test::pictureFolder() + QStringLiteral("/ecg_detail_every_sample.png")));
        }
    }
    AppScale::setScreenSize(std::nullopt);
}

TEST(EcgSelectionDetailPainter, TheBandDrawnInStripsIsTheBandDrawnAtOnce)
{
    struct Case
    {
        const char* name;
        qreal ratio;
        QImage::Format format;
    };

    const std::vector<Case> cases = {
        {"pixel ratio 1", 1, QImage::Format_ARGB32_Premultiplied},
        {"pixel ratio 1.5", 1.5, QImage::Format_ARGB32_Premultiplied},
        {"pixel ratio 2 on a window surface", 2, QImage::Format_RGB32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF band(QPointF(200.3, 31.7), QPointF(210.3, 612.45));
        const auto paint = [&](bool strips) {
            QImage image(QSize(400, 640) * c.ratio, c.format);
            image.setDevicePixelRatio(c.ratio);
            image.fill(QColor(0xFF, 0xFA, 0xFA));
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            const auto draw = [&] {
                painter.setPen(QPen(QColor(255, 255, 255, 230), 1));
                painter.setBrush(QColor(255, 255, 255, 178));
                painter.drawRect(band);
            };
            if (strips) {
                ecg_detail::paintInRowStrips(painter, band.adjusted(-2, -2, 2, 2), draw);
            } else {
                draw();
            }
            return image;
        };
        EXPECT_TRUE(paint(true) == paint(false));
    }
}

// Above 100 % the frame is drawn band by band of device rows, each trace's coverage kept for the
// next frame of the same points. Per pixel it must be the frame drawn part after part over the
// whole of it: no seam at a band's edge, no pixel blended twice or left out, and a kept coverage
// must follow the colour and land where the painter now puts the trace.
TEST(EcgSelectionDetailPainter, TheFrameDrawnBandByBandIsTheFrameDrawnWhole)
{
    const std::vector<DetailScreenCase> cases = {
        {"pixel ratio 2", {2560, 1600}, {1400, 678}, QImage::Format_ARGB32_Premultiplied, 2, 80, 26},
        {"pixel ratio 1.5 on a window surface", {2560, 1600}, {1400, 678}, QImage::Format_RGB32, 1.5, 80, 26},
        // 847.5 device rows: the last one is partly covered.
        {"pixel ratio 1.25, fractional scale",
         {2880, 1800},
         {1711, 678},
         QImage::Format_ARGB32_Premultiplied,
         1.25,
         90,
         29.25},
    };

    struct Frame
    {
        const char* name;
        std::function<void(EcgSelectionDetailInputs&)> change;
        QPointF origin; // where the painter puts the detail, in logical pixels
    };

    const std::vector<Frame> frames = {
        {"the cursor in the middle", [](EcgSelectionDetailInputs&) {}, {}},
        // The band then crosses the labels.
        {"the cursor at the start", [](EcgSelectionDetailInputs& in) { in.cursor = in.selection->startTs(); }, {}},
        {"other scores",
         [](EcgSelectionDetailInputs& in) {
             in.scores = std::make_shared<const std::vector<double>>(std::vector<double>{9, 1, 5, 0.5, 7, 3, 2, 8});
         },
         {}},
        // The same points on other device rows (a scroll of the rows), then on other columns too.
        {"moved down by whole device pixels", [](EcgSelectionDetailInputs&) {}, {0, 8}},
        {"moved by whole device pixels", [](EcgSelectionDetailInputs&) {}, {4, 8}},
    };
    for (const DetailScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppScale::setScreenSize(c.screen);
        const auto paint = [&](const EcgSelectionDetailInputs& in, QPointF origin, bool bands) {
            ecg_detail::setRowBandsEnabled(bands);
            QImage image((c.size + QSize(8, 8)) * c.ratio, c.format);
            image.setDevicePixelRatio(c.ratio);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.translate(origin);
            paintEcgSelectionDetail(painter, c.size, in);
            painter.end();
            ecg_detail::setRowBandsEnabled(true);
            return image;
        };
        const EcgSelectionDetailInputs base = fullInputs(c.rowHeight, c.headerHeight);
        (void)paint(base, {}, true); // the points and coverages of this window, kept for the frames below
        for (const Frame& f : frames) {
            SCOPED_TRACE(f.name);
            EcgSelectionDetailInputs in = base;
            f.change(in);
            const int bandedBefore = ecg_detail::bandedFrameCount();
            const QImage banded = paint(in, f.origin, true);
            EXPECT_EQ(ecg_detail::bandedFrameCount(), bandedBefore + 1);
            EXPECT_TRUE(banded == paint(in, f.origin, false));
        }
    }
    AppScale::setScreenSize(std::nullopt);
}

// Above 100 % the band's outline is filled as the shape Qt's stroker makes of it; at 100 % it is
// stroked as before.
TEST(EcgSelectionDetailPainter, TheCursorBandLooksAsItsRectangleStrokedAtEveryScale)
{
    const QRectF band(QPointF(200.3, 31.7), QPointF(210.3, 612.45));
    const QColor fill(255, 255, 255, 178);
    const QColor line(255, 255, 255, 230);
    for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        const auto paint = [&](bool stroked) {
            QImage image(QSize(400, 640) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(QColor(0xFF, 0x3B, 0x30));
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            if (stroked) {
                painter.setPen(QPen(line, 1));
                painter.setBrush(fill);
                painter.drawRect(band);
            } else {
                ecg_detail::paintCursorBand(painter, band, 1, fill, line);
            }
            return image;
        };
        const QImage stroked = paint(true);
        const QImage filled = paint(false);
        // The stroker rounds the bevel of an outer corner its own way: only those few pixels differ.
        const QRectF outer(band.topLeft() * ratio - QPointF(ratio / 2, ratio / 2),
                           band.bottomRight() * ratio + QPointF(ratio / 2, ratio / 2));
        const auto nearCorner = [&](int x, int y) {
            for (const QPointF corner : {outer.topLeft(), outer.topRight(), outer.bottomLeft(), outer.bottomRight()}) {
                if (std::abs(x + 0.5 - corner.x()) <= 3 && std::abs(y + 0.5 - corner.y()) <= 3) {
                    return true;
                }
            }
            return false;
        };
        int elsewhere = 0;
        for (int y = 0; y < stroked.height(); ++y) {
            for (int x = 0; x < stroked.width(); ++x) {
                if (stroked.pixel(x, y) != filled.pixel(x, y) && (ratio == 1.0 || !nearCorner(x, y))) {
                    ++elsewhere;
                }
            }
        }
        EXPECT_EQ(elsewhere, 0);
    }
}

TEST(EcgSelectionDetailPainter, AnAxisNarrowerThanItsLabelDrawsItFromTheLeft)
{
    const PainterDetailScale scale;
    const auto paintAxis = [](QSize size) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        paintEcgSelectionTimeAxis(painter, size, 1000, 1010);
        return image;
    };
    const auto inked = [](const QImage& image, int x0, int x1) {
        for (int x = x0; x < std::min(x1, image.width()); ++x) {
            for (int y = 10; y < image.height(); ++y) {
                if (image.pixelColor(x, y).lightness() < 200) {
                    return true;
                }
            }
        }
        return false;
    };
    const QImage narrow = paintAxis({30, 30});
    EXPECT_TRUE(inked(narrow, 0, 4));
    const QImage line = paintAxis({1, 30});
    EXPECT_FALSE(inked(line, 0, 1));
}

} // namespace
} // namespace qv
