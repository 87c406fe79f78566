#include "common/style/app_theme.h"
#include "common/widgets/device_sn_label.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qv {
namespace {

// The rows of the image that hold any ink.
std::vector<int> snInkRows(const QImage& image)
{
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

// The label painted into a box of the given width on a canvas of one size, through a painter
// scaled as a zoomed card is.
QImage paintSnInBox(const QString& text, const DeviceSnLabelStyle& style, double boxWidth, double scale)
{
    const double lineHeight = QFontMetricsF(style.font).height() * style.lineHeight;
    QImage image(QSize(static_cast<int>(std::ceil(400 * scale)),
                       static_cast<int>(std::ceil(lineHeight * style.maxLines * scale)) + 2),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(scale, scale);
    DeviceSnLabel::paintText(painter, QRectF(0, 0, boxWidth, lineHeight * style.maxLines), text, style);
    painter.end();
    return image;
}

TEST(DeviceSnLabel, ASerialTooLongForALineWrapsAndOneThatFitsIsNeverClipped)
{
    DeviceSnLabelStyle style;
    style.font = AppTheme::font(13);
    style.color = Qt::black;
    style.textAlignment = Qt::AlignLeft;
    style.maxLines = 2;
    const QString sn = QStringLiteral("QV2401000105");
    const double natural = QFontMetricsF(style.font).horizontalAdvance(sn);
    for (const double scale : {1.0, 1.25, 1.5, 0.8}) {
        SCOPED_TRACE(scale);
        // Fits by the font's measure: drawn exactly as in a box with room to spare.
        EXPECT_EQ(paintSnInBox(sn, style, std::ceil(natural), scale), paintSnInBox(sn, style, natural + 30, scale));
        // Too long for one line of a two-line label: the rest goes on to the second line.
        const std::vector<int> rows = snInkRows(paintSnInBox(sn, style, natural * 0.75, scale));
        ASSERT_FALSE(rows.empty());
        EXPECT_GT(rows.back() - rows.front(), QFontMetricsF(style.font).height() * scale) << "ink on two lines";
    }
}

} // namespace
} // namespace qv
