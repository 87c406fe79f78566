#include "common/widgets/hairline_frame.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegion>

#include <gtest/gtest.h>

namespace qv {
namespace {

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
        const QSize pixels = c.rect.size().toSize() + QSize(24, 24);
        QImage noise(pixels, c.format);
        for (int y = 0; y < noise.height(); ++y) {
            for (int x = 0; x < noise.width(); ++x) {
                noise.setPixel(x, y, 0xFF000000u | random.bounded(0x1000000u));
            }
        }
        QImage plain(pixels, c.format);
        plain.fill(QColor(0xF3, 0xF4, 0xF6));
        for (const QImage& ground : {plain, noise}) {
            QImage drawn = ground.copy();
            QImage framed = ground.copy();
            for (QImage* image : {&drawn, &framed}) {
                QPainter painter(image);
                painter.translate(c.offset);
                if (!c.clip.isEmpty()) {
                    painter.setClipRegion(c.clip);
                }
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(c.pen);
                painter.setBrush(Qt::NoBrush);
                if (image == &drawn) {
                    painter.drawRect(c.rect);
                } else {
                    strokeHairlineFrame(painter, c.rect);
                    EXPECT_EQ(painter.pen(), c.pen) << "the painter is handed back as it came";
                    EXPECT_EQ(painter.clipRegion(), c.clip);
                }
            }
            EXPECT_TRUE(framed == drawn);
        }
    }
}

} // namespace
} // namespace qv
