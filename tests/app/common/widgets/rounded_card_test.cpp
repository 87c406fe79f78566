/*
 * Compares paintRoundedCard with one antialiased drawRoundedRect call, which serves as the
 * reference. Each case paints both versions onto equal images, under the same translation and
 * clip, and then requires the images to match exactly. The cases vary size, radius, colours, pixel
 * ratio and clip, and the painter's state is checked after the call.
 */
#include "common/widgets/rounded_card.h"

#include <QImage>
#include <QPainter>
#include <QRegion>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(RoundedCard, IsPixelForPixelWhatThePainterDrawsWhole)
{
    struct Case
    {
        const char* name;
        QRect rect;
        int radius;
        QColor border;
        QColor fill;
        qreal ratio = 1;
        QPoint offset;
        QRegion clip; // none when empty
    };

    const QColor grey(0xE5, 0xE7, 0xEB);
    const std::vector<Case> cases = {
        {"a wide card", QRect(0, 0, 900, 300), 10, grey, Qt::white},
        {"moved by whole pixels", QRect(3, 2, 640, 120), 10, grey, Qt::white, 1, {7, 5}},
        {"other corners and colours", QRect(1, 1, 300, 90), 4, QColor(0x25, 0x63, 0xEB), QColor(0xF5, 0xF8, 0xFC)},
        {"square corners", QRect(0, 0, 200, 60), 0, grey, Qt::white},
        {"as small as drawn whole", QRect(0, 0, 27, 27), 10, grey, Qt::white},
        {"a translucent border", QRect(0, 0, 400, 100), 10, QColor(0, 0, 0, 60), Qt::white},
        {"pixel ratio 2", QRect(0, 0, 400, 100), 10, grey, Qt::white, 2},
        {"pixel ratio 1.5", QRect(0, 0, 400, 100), 10, grey, Qt::white, 1.5},
        {"clipped to what children leave",
         QRect(0, 0, 600, 200),
         10,
         grey,
         Qt::white,
         1,
         {},
         QRegion(0, 0, 600, 40) + QRegion(0, 190, 600, 10) + QRegion(0, 40, 6, 150) + QRegion(590, 40, 10, 150)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 20 spare units leave room for the offset: the moved card ends at 3 + 640 + 7 = 650
        // of 660.
        const QSize pixels = ((c.rect.size() + QSize(20, 20)) * c.ratio);
        // Antialiased corners and a translucent border blend with what lies beneath, so a result
        // that matches on one ground could still differ on the other.
        for (const QColor ground : {QColor(0xF3, 0xF4, 0xF6), QColor(0x20, 0x40, 0x60)}) {
            QImage drawn(pixels, QImage::Format_ARGB32_Premultiplied);
            drawn.setDevicePixelRatio(c.ratio);
            drawn.fill(ground);
            QImage card = drawn.copy();
            {
                QPainter painter(&drawn);
                painter.translate(c.offset);
                // Setting an empty region would clip everything away, so that case skips the call.
                // The clip is set after the translation and therefore moves with the card.
                if (!c.clip.isEmpty()) {
                    painter.setClipRegion(c.clip);
                }
                // The card as the painter draws it whole.
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(QPen(c.border, 1));
                painter.setBrush(c.fill);
                // The half unit inset puts the 1 wide pen on whole pixels at ratio 1: an edge at
                // 0.5 is stroked from 0 to 1.
                painter.drawRoundedRect(QRectF(c.rect).adjusted(0.5, 0.5, -0.5, -0.5), c.radius, c.radius);
            }
            {
                QPainter painter(&card);
                painter.translate(c.offset);
                if (!c.clip.isEmpty()) {
                    painter.setClipRegion(c.clip);
                }
                paintRoundedCard(painter, c.rect, c.radius, c.border, c.fill);
                // The painter is handed back as it came.
                EXPECT_EQ(painter.pen().style(), Qt::SolidLine);
                EXPECT_EQ(painter.brush().style(), Qt::NoBrush);
                EXPECT_FALSE(painter.testRenderHint(QPainter::Antialiasing));
            }
            EXPECT_TRUE(card == drawn);
        }
    }
}

} // namespace
} // namespace qv
