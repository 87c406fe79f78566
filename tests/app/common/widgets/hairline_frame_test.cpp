/*
 * Checks that strokeHairlineFrame and strokeHairlineDashes leave the same pixels as plain QPainter
 * calls. Each test walks a table of cases: grounds() gives two backgrounds for a case, and two
 * copies of each background get the same painter state from prepare(), one then drawn by the
 * reference and one by the helper. The copies must match exactly, and the helper's painter must
 * still have its pen and clip. One random generator with a fixed seed runs through a whole test,
 * so the noise changes from case to case yet repeats from run to run.
 */
#include "common/widgets/hairline_frame.h"

#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegion>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv {
namespace {

// What an outline is drawn over: a plain ground and one of random pixels, where any difference in
// how a pixel is blended shows.
std::vector<QImage> grounds(QSize pixels, QImage::Format format, QRandomGenerator& random)
{
    // A QImage built from a size and a format starts with undefined pixels, so the loops have to
    // write every one of them.
    QImage noise(pixels, format);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            // bounded(0x1000000) gives 0 to 0xFFFFFF, which fills the three colour bytes, while
            // the alpha byte stays 0xFF. An opaque pixel has the same value premultiplied or not,
            // so the noise suits both formats the cases use.
            noise.setPixel(x, y, 0xFF000000u | random.bounded(0x1000000u));
        }
    }
    QImage plain(pixels, format);
    plain.fill(QColor(0xF3, 0xF4, 0xF6));
    return {plain, noise};
}

// A painter moved by `offset`, clipped to `clip` (none when empty), antialiased, with `pen`.
void prepare(QPainter& painter, QPoint offset, const QRegion& clip, const QPen& pen)
{
    // The move comes before the clip because QPainter reads a clip region in the coordinates in
    // force when it is set; a clip therefore moves along with the outline.
    painter.translate(offset);
    // Setting an empty region as the clip would hide all drawing, so an empty one is skipped and
    // means no clip.
    if (!clip.isEmpty()) {
        painter.setClipRegion(clip);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
}

// The reference is drawRect with the same pen. The result must match in every case, whether or not
// strokeHairlineFrame has a quicker way for that pen, size or position.
TEST(HairlineFrame, IsPixelForPixelWhatThePainterDraws)
{
    struct Case
    {
        const char* name;
        QRectF rect;
        QPen pen;
        QPoint offset;
        QRegion clip; // none when empty
        QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    };

    const QColor grey(0xE5, 0xE7, 0xEB);
    const QPen hairline(grey, 1);
    // The clips cut the outline in several places. With the frame at 5.5, 5.25 and 300 by 80.375
    // in size, the right edge lies at 305.5 and the bottom at 85.625, so the region starting at
    // 290, 80 keeps the lower right corner, while the one from 0, 0 down to y 7 keeps the upper
    // left.
    const std::vector<Case> cases = {
        {"a frame a screen wide", QRectF(6, 4, 2180, 90), hairline},
        {"moved by whole pixels", QRectF(3, 2, 300, 60), hairline, {7, 5}},
        {"another colour", QRectF(2, 2, 120, 40), QPen(QColor(0x25, 0x63, 0xEB), 1)},
        {"on an opaque screen", QRectF(4, 4, 200, 50), hairline, {}, {}, QImage::Format_RGB32},
        {"just past the smallest copied", QRectF(3, 3, 9, 9), hairline},
        {"too small to copy", QRectF(3, 3, 8, 8), hairline},
        {"on half pixels", QRectF(3.5, 3.5, 200, 50), hairline},
        {"its height scaled off whole pixels", QRectF(40, 2, 2144, 95.40625), hairline},
        {"every edge part of the way into its pixels", QRectF(6.25, 4.75, 300.125, 61.5625), hairline},
        {"off whole pixels, moved by whole pixels", QRectF(3.375, 2.5, 200.25, 40.125), hairline, {9, 6}},
        {"off whole pixels, clipped through its edges and corners",
         QRectF(5.5, 5.25, 300, 80.375),
         hairline,
         {},
         QRegion(0, 0, 150, 7) + QRegion(200, 3, 120, 60) + QRegion(0, 40, 7, 30) + QRegion(290, 80, 30, 20)},
        {"off whole pixels at the image's edge", QRectF(1.5, 1.25, 200, 50), hairline},
        {"off whole pixels, moved past the image's edge", QRectF(4.5, 4.5, 200, 50), hairline, {-3, -3}},
        {"a third of a pixel off", QRectF(4 + 1.0 / 3, 4, 200, 50 + 2.0 / 3), hairline},
        {"a wider pen", QRectF(4, 4, 200, 50), QPen(grey, 2)},
        {"a cosmetic pen", QRectF(4, 4, 200, 50), QPen(grey, 0)},
        {"a translucent pen", QRectF(4, 4, 200, 50), QPen(QColor(0, 0, 0, 60), 1)},
        {"a dashed pen", QRectF(4, 4, 200, 50), QPen(grey, 1, Qt::DashLine)},
        {"clipped through its edges and corners",
         QRectF(5, 5, 300, 80),
         hairline,
         {},
         QRegion(0, 0, 150, 7) + QRegion(200, 3, 120, 60) + QRegion(0, 40, 6, 30) + QRegion(290, 80, 30, 20)},
    };
    QRandomGenerator random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // toSize rounds to the nearest whole pixel: a 9 by 9 frame gets a 33 by 33 image, and a
        // height of 95.40625 counts as 95 and gives 119.
        const QSize pixels = c.rect.size().toSize() + QSize(24, 24);
        for (const QImage& ground : grounds(pixels, c.format, random)) {
            QImage drawn = ground.copy();
            QImage framed = ground.copy();
            for (QImage* image : {&drawn, &framed}) {
                // The painter is destroyed at the end of each pass, which ends painting on that
                // image before the two are compared.
                QPainter painter(image);
                prepare(painter, c.offset, c.clip, c.pen);
                // drawRect would also fill the inside with a brush; without one only the outline
                // is left to compare.
                painter.setBrush(Qt::NoBrush);
                if (image == &drawn) {
                    painter.drawRect(c.rect);
                } else {
                    strokeHairlineFrame(painter, c.rect);
                    EXPECT_EQ(painter.pen(), c.pen) << "the painter is handed back as it came";
                    // clipRegion() gives an empty region on a painter without clipping, so this
                    // check also holds for the cases without a clip.
                    EXPECT_EQ(painter.clipRegion(), c.clip);
                }
            }
            EXPECT_TRUE(framed == drawn);
        }
    }
}

// The dashes as drawing each with drawLine gives them, `dash` long and `gap` apart.
void drawDashesOneByOne(QPainter& painter, QPointF from, QPointF to, double dash, double gap)
{
    // Steps along a unit vector, so level, upright and slanted lines share the same code. The two
    // ends must differ, and dash + gap must be above zero or the loop would never advance.
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    const QPointF unit = d / length;
    // Dashes start every dash + gap, and the last is cut at the line's end. From x 10 to 300 with
    // 4 and 3 the length is 290: dashes start at 0, 7, 14 and on to 287, and the last runs from
    // 287 to 290.
    for (double at = 0; at < length; at += dash + gap) {
        painter.drawLine(QLineF(from + unit * at, from + unit * std::min(at + dash, length)));
    }
}

// Besides the pixels, this fixes which lines strokeHairlineDashes takes on. When it returns false
// the caller has to draw the dashes, so it must have left the image untouched.
TEST(HairlineFrame, DashesArePixelForPixelWhatThePainterDraws)
{
    struct Case
    {
        const char* name;
        QPointF from;
        QPointF to;
        bool copied; // whether the pixels are copied, or left to the painter
        double dash = 4;
        double gap = 3;
        QPen pen = QPen(QColor(0xCB, 0xD5, 0xE1), 1);
        QPoint offset;
        QRegion clip; // none when empty
        QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    };

    const std::vector<Case> cases = {
        {"level, part of the way into its pixel rows", {40, 37.40625}, {2184, 37.40625}, true},
        {"level, as a scale puts it", {40, 17.901041666666657}, {2184, 17.901041666666657}, true},
        {"level, on whole pixels", {10, 20}, {300, 20}, true},
        {"level, on half pixels", {10.5, 20.5}, {300, 20.5}, true},
        {"upright, part of the way into its pixel columns", {123.71875, 2}, {123.71875, 97.40625}, true},
        {"starting off whole pixels, the last dash cut short", {12.25, 9.75}, {213.5, 9.75}, true},
        {"moved by whole pixels", {6.125, 8.375}, {250, 8.375}, true, 4, 3, QPen(QColor(0xCB, 0xD5, 0xE1), 1), {5, 7}},
        {"longer dashes", {4, 30.25}, {400, 30.25}, true, 9, 5},
        {"on an opaque screen",
         {8, 14.6875},
         {300, 14.6875},
         true,
         4,
         3,
         QPen(QColor(0xCB, 0xD5, 0xE1), 1),
         {},
         {},
         QImage::Format_RGB32},
        {"clipped through its dashes",
         {8, 14.6875},
         {300, 14.6875},
         true,
         4,
         3,
         QPen(QColor(0xCB, 0xD5, 0xE1), 1),
         {},
         QRegion(0, 0, 31, 40) + QRegion(100, 14, 50, 1) + QRegion(200, 15, 90, 20)},
        {"shorter than one dash", {10, 20.5}, {13, 20.5}, false},
        {"gaps too narrow for Qt's pixels of a dash", {10, 20.5}, {300, 20.5}, false, 4, 1},
        {"dashes off whole pixels", {10, 20.5}, {300, 20.5}, false, 4.5, 3},
        {"a third of a pixel across", {10, 20 + 1.0 / 3}, {300, 20 + 1.0 / 3}, true},
        {"a scale's share of a pixel across, upright", {40 + 173.0 / 192, 2}, {40 + 173.0 / 192, 97.40625}, true},
        {"its dashes starting a third of a pixel in", {10 + 1.0 / 3, 20.5}, {300, 20.5}, false},
        {"at the image's edge", {10, 1.5}, {300, 1.5}, false},
        {"aslant", {10, 20}, {300, 40}, false},
        {"a wider pen", {10, 20.5}, {300, 20.5}, false, 4, 3, QPen(QColor(0xCB, 0xD5, 0xE1), 2)},
        {"a translucent pen", {10, 20.5}, {300, 20.5}, false, 4, 3, QPen(QColor(0, 0, 0, 60), 1)},
    };
    QRandomGenerator random(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The larger coordinate is cut to a whole number before the margin is added: a line to
        // 300, 20.5 gets an image of 324 by 44.
        const QSize pixels(static_cast<int>(std::max(c.from.x(), c.to.x())) + 24,
                           static_cast<int>(std::max(c.from.y(), c.to.y())) + 24);
        for (const QImage& ground : grounds(pixels, c.format, random)) {
            QImage drawn = ground.copy();
            QImage dashed = ground.copy();
            for (QImage* image : {&drawn, &dashed}) {
                QPainter painter(image);
                prepare(painter, c.offset, c.clip, c.pen);
                if (image == &drawn) {
                    drawDashesOneByOne(painter, c.from, c.to, c.dash, c.gap);
                } else {
                    const bool copied = strokeHairlineDashes(painter, c.from, c.to, c.dash, c.gap);
                    EXPECT_EQ(copied, c.copied);
                    if (!copied) {
                        // This has to come before the fallback draws, since the dashes put on top
                        // could hide a line that was half drawn.
                        EXPECT_TRUE(*image == ground) << "nothing is drawn where the pixels are not copied";
                        drawDashesOneByOne(painter, c.from, c.to, c.dash, c.gap);
                    }
                    EXPECT_EQ(painter.pen(), c.pen);
                    EXPECT_EQ(painter.clipRegion(), c.clip);
                }
            }
            EXPECT_TRUE(dashed == drawn);
        }
    }
}

} // namespace
} // namespace qv
