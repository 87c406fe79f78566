#include "common/style/app_theme.h"
#include "common/widgets/cached_layer.h"
#include "scoped_layer_caching.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace qv {
namespace {

using Cover = CachedLayer::Cover;

// A layer with everything that rounds differently when blended twice: antialiased lines at
// fractional positions with translucent pens, caps spilling past the fills, and text.
void drawLayer(QPainter& painter, QSizeF size)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(QPointF(0, 0), size), Qt::white);
    painter.fillRect(QRectF(5.3, 4.6, size.width() - 11.1, size.height() - 9.7), QColor(0xFF, 0xFA, 0xFA));
    painter.setPen(QPen(QColor::fromRgba(0x30FF3B30), 0.7));
    for (double x = 5.3; x < size.width(); x += 6.65) {
        painter.drawLine(QPointF(x, 4.6), QPointF(x, size.height() - 5.1));
    }
    painter.setPen(QPen(QColor::fromRgba(0x55FF3B30), 1.0));
    for (double y = 4.6; y < size.height(); y += 6.65 * 5) {
        painter.drawLine(QPointF(5.3, y), QPointF(size.width() - 5.8, y));
    }
    painter.setFont(AppTheme::font(9.5, QFont::Bold));
    painter.setPen(QColor(0x6B, 0x72, 0x80));
    painter.drawText(QPointF(11.2, 17.4), QStringLiteral("R 评分"));
}

struct Target
{
    const char* name;
    QImage::Format format;
    qreal ratio = 1;
    QPointF offset;     // painter translation
    bool copies = true; // whether the cached image may serve this target
};

QImage render(const Target& target, QSizeF size, CachedLayer& layer, int frames = 1)
{
    QImage image((size * target.ratio).toSize() + QSize(8, 8), target.format);
    image.setDevicePixelRatio(target.ratio);
    image.fill(QColor(0x20, 0x40, 0x60));
    for (int i = 0; i < frames; ++i) {
        QPainter painter(&image);
        painter.translate(target.offset);
        layer.paint(painter, size, {1.0}, [&](QPainter& p) { drawLayer(p, size); });
        // What comes after the layer must see the painter as the caller left it.
        painter.drawLine(QPointF(0, 0), QPointF(size.width(), size.height()));
    }
    return image;
}

TEST(CachedLayer, CopiesExactlyWhatDrawingGivesOnEveryRasterTarget)
{
    const QSizeF size(204, 78);
    const std::vector<Target> targets = {
        {"premultiplied", QImage::Format_ARGB32_Premultiplied},
        {"straight alpha", QImage::Format_ARGB32},
        {"opaque", QImage::Format_RGB32},
        {"whole-pixel offset", QImage::Format_ARGB32_Premultiplied, 1, {3, 2}},
        {"pixel ratio 2", QImage::Format_ARGB32_Premultiplied, 2},
        {"pixel ratio 1.5", QImage::Format_RGB32, 1.5, {2, 0}},
        {"half-pixel offset", QImage::Format_ARGB32_Premultiplied, 1, {0.5, 0}, false},
        // 255 x 97.5 device pixels: the last row is partly covered, and drawn.
        {"pixel ratio 1.25, ending inside a pixel", QImage::Format_ARGB32_Premultiplied, 1.25},
        {"pixel ratio 1.25, ending inside a pixel, moved", QImage::Format_RGB32, 1.25, {4, 4}},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.name);
        QImage drawn;
        {
            const test::ScopedLayerCaching off(false);
            CachedLayer unused;
            drawn = render(target, size, unused, 2);
            EXPECT_EQ(unused.renderCount(), 0);
        }
        CachedLayer layer;
        // The second frame is the copy of the first's image.
        const QImage copied = render(target, size, layer, 2);
        EXPECT_EQ(layer.renderCount(), target.copies ? 1 : 0);
        EXPECT_TRUE(copied == drawn);
    }
}

// A widget repainting part of itself: the copy goes only where the window paints, as drawing
// would, also for a layer whose picture is copied row by row.
TEST(CachedLayer, TheCopyStaysInsideTheAreaBeingPainted)
{
    const QSizeF size(204, 78);
    const QRegion exposed = QRegion(10, 5, 60, 30) + QRegion(120, 40, 50, 30);
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        CachedLayer layer;
        const auto frame = [&](bool cached) {
            const test::ScopedLayerCaching caching(cached);
            QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(QColor(0x20, 0x40, 0x60));
            // The window's system clip is in device pixels.
            image.paintEngine()->setSystemClip(QTransform::fromScale(ratio, ratio).map(exposed));
            QPainter painter(&image);
            layer.paint(painter, size, {1.0}, [&](QPainter& p) { drawLayer(p, size); });
            painter.end();
            image.paintEngine()->setSystemClip(QRegion());
            return image;
        };
        const QImage drawn = frame(false);
        frame(true); // draws the picture
        EXPECT_TRUE(frame(true) == drawn);
        EXPECT_EQ(drawn.pixel(0, 0), QColor(0x20, 0x40, 0x60).rgb());
    }
}

TEST(CachedLayer, DrawsAgainOnlyWhenSizeRatioFormatOrKeyChange)
{
    CachedLayer layer;
    int drawn = 0;
    const auto paint = [&](QImage& image, QSizeF size, double key) {
        QPainter painter(&image);
        layer.paint(painter, size, {key}, [&](QPainter& p) {
            ++drawn;
            drawLayer(p, size);
        });
    };
    QImage image(QSize(120, 60), QImage::Format_ARGB32_Premultiplied);
    paint(image, {100, 50}, 1);
    paint(image, {100, 50}, 1);
    EXPECT_EQ(drawn, 1);
    paint(image, {100, 40}, 1); // resized
    EXPECT_EQ(drawn, 2);
    paint(image, {100, 40}, 2); // the caller's inputs (a scale, a lane height) changed
    EXPECT_EQ(drawn, 3);
    QImage sharp(QSize(240, 120), QImage::Format_ARGB32_Premultiplied);
    sharp.setDevicePixelRatio(2);
    paint(sharp, {100, 40}, 2);
    EXPECT_EQ(drawn, 4);
    QImage opaque(QSize(120, 60), QImage::Format_RGB32);
    paint(opaque, {100, 40}, 2);
    EXPECT_EQ(drawn, 5);
    layer.clear();
    paint(opaque, {100, 40}, 2);
    EXPECT_EQ(drawn, 6);
    EXPECT_EQ(layer.renderCount(), 6);
}

TEST(CachedLayer, ATranslucentLayerIsBlendedOverWhatLiesBelow)
{
    const QSizeF size(120, 60);
    const QColor ground(0x20, 0x40, 0x60);
    const auto grid = [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(0x80FF3B30), 1.3));
        for (double x = 4.5; x < size.width(); x += 10) {
            p.drawLine(QPointF(x, 0), QPointF(x, size.height()));
        }
    };
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        SCOPED_TRACE(format);
        QImage drawn(size.toSize(), format);
        drawn.fill(ground);
        {
            QPainter painter(&drawn);
            grid(painter);
        }
        CachedLayer layer(CachedLayer::Cover::translucent);
        QImage copied(size.toSize(), format);
        for (int frame = 0; frame < 2; ++frame) {
            copied.fill(ground);
            QPainter painter(&copied);
            layer.paint(painter, size, {}, grid);
        }
        EXPECT_EQ(layer.renderCount(), 1);
        EXPECT_EQ(copied.pixelColor(0, 30), ground) << "the clear ground lets what is below show";
        int worst = 0;
        for (int y = 0; y < copied.height(); ++y) {
            for (int x = 0; x < copied.width(); ++x) {
                const QColor a = drawn.pixelColor(x, y);
                const QColor b = copied.pixelColor(x, y);
                worst = std::max({worst,
                                  std::abs(a.red() - b.red()),
                                  std::abs(a.green() - b.green()),
                                  std::abs(a.blue() - b.blue())});
            }
        }
        EXPECT_LE(worst, 2) << "the blended copy is the drawing within rounding";

        // Drawn again (another key, the same size) into the memory it had, nothing of the grid is left.
        copied.fill(ground);
        {
            QPainter painter(&copied);
            layer.paint(painter, size, {1.0}, [](QPainter&) {});
        }
        EXPECT_EQ(layer.renderCount(), 2);
        QImage bare(size.toSize(), format);
        bare.fill(ground);
        EXPECT_TRUE(copied == bare);
    }
}

int worstChannelDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            worst = std::max({worst,
                              std::abs(p.red() - q.red()),
                              std::abs(p.green() - q.green()),
                              std::abs(p.blue() - q.blue()),
                              std::abs(p.alpha() - q.alpha())});
        }
    }
    return worst;
}

// A page shown shrunk in a floating window paints through a scaled painter at fractional device
// positions: a layer that allows it keeps one image for that scale and blends it where the
// drawing would land.
TEST(CachedLayer, AScaledPainterGetsABlendedCopyWithinRounding)
{
    const QSizeF size(204, 78);

    struct Scaled
    {
        const char* name;
        QImage::Format format;
        double scale;
        QPointF offset; // in device pixels
    };

    const std::vector<Scaled> cases = {
        {"shrunk, fractional origin", QImage::Format_ARGB32_Premultiplied, 0.2793, {13.37, 5.81}},
        {"half size, opaque target", QImage::Format_RGB32, 0.5, {2.5, 0.25}},
        {"half-pixel offset, no scale", QImage::Format_ARGB32_Premultiplied, 1.0, {0.5, 0}},
        {"enlarged", QImage::Format_ARGB32_Premultiplied, 1.75, {1.2, 3.9}},
    };
    for (const Cover cover : {Cover::opaque, Cover::translucent}) {
        for (const Scaled& scaled : cases) {
            SCOPED_TRACE(testing::Message() << scaled.name << (cover == Cover::opaque ? " opaque" : " translucent"));
            const auto render = [&](CachedLayer& layer, QPointF offset, int frames) {
                QImage image(QSize(420, 160), scaled.format);
                image.fill(QColor(0x20, 0x40, 0x60));
                for (int i = 0; i < frames; ++i) {
                    QPainter painter(&image);
                    painter.translate(offset);
                    painter.scale(scaled.scale, scaled.scale);
                    layer.paint(painter, size, {1.0}, [&](QPainter& p) { drawLayer(p, size); });
                    // What comes after the layer must see the painter as the caller left it.
                    painter.drawLine(QPointF(0, 0), QPointF(size.width(), size.height()));
                }
                return image;
            };
            QImage drawn;
            {
                const test::ScopedLayerCaching off(false);
                CachedLayer unused(cover, CachedLayer::Scaling::withinRounding);
                drawn = render(unused, scaled.offset, 2);
            }
            CachedLayer layer(cover, CachedLayer::Scaling::withinRounding);
            const QImage copied = render(layer, scaled.offset, 2);
            EXPECT_EQ(layer.renderCount(), 1);
            EXPECT_LE(worstChannelDifference(copied, drawn), 2) << "the blended copy is the drawing within rounding";

            // Moved by whole device pixels (the floating window dragged): the same image serves.
            (void)render(layer, scaled.offset + QPointF(7, 3), 1);
            EXPECT_EQ(layer.renderCount(), 1);
            // Another fraction of a pixel lands differently: drawn again.
            (void)render(layer, scaled.offset + QPointF(0.25, 0), 1);
            EXPECT_EQ(layer.renderCount(), 2);

            CachedLayer exact(cover);
            (void)render(exact, scaled.offset, 2);
            EXPECT_EQ(exact.renderCount(), 0) << "a layer that asks for exact copies is drawn every time";
        }
    }
}

// A widget painting on screen and in grab() gets the copy, not the drawing.
class LayerWidget : public QWidget
{
public:
    CachedLayer layer;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        layer.paint(painter, size(), {}, [this](QPainter& p) { drawLayer(p, size()); });
    }
};

TEST(CachedLayer, WidgetsPaintTheCopyOnScreenAndWhenGrabbed)
{
    LayerWidget widget;
    widget.resize(300, 120);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    widget.repaint();
    EXPECT_EQ(widget.layer.renderCount(), 1);
    QImage drawn;
    {
        const test::ScopedLayerCaching off(false);
        drawn = widget.grab().toImage();
    }
    const QImage copied = widget.grab().toImage();
    EXPECT_TRUE(copied == drawn);
    EXPECT_LE(widget.layer.renderCount(), 2); // a grab may have its own pixel format
    widget.resize(320, 120);
    widget.repaint();
    EXPECT_GE(widget.layer.renderCount(), 2);
}

// Drawing over the layer band by band of device rows: each band is called once its rows hold the
// layer, the bands tile the rows the layer touches where the window paints, top to bottom, and the
// picture is the one paint() gives, whose rows are copied from the rows alike to them.
TEST(CachedLayer, BandsTileTheLayersRowsEachCalledOnceItsRowsAreIn)
{
    const QSizeF size(204, 78);

    struct Case
    {
        const char* name;
        Target target;
        QRegion exposed; // device pixels; empty: the whole image
        int bandRows;
        int firstRow;
        int endRow;
    };

    const std::vector<Case> cases = {
        {"pixel ratio 2", {"", QImage::Format_ARGB32_Premultiplied, 2}, {}, 24, 0, 156},
        // 97.5 device rows: the partly covered last row is drawn, and in the last band.
        {"pixel ratio 1.25, ending inside a pixel", {"", QImage::Format_RGB32, 1.25, {4, 4}}, {}, 7, 5, 103},
        {"exposed part", {"", QImage::Format_ARGB32_Premultiplied, 2}, QRegion(20, 30, 100, 50), 16, 30, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image;
        const auto frame = [&](CachedLayer& layer, const CachedLayer::Band* band) {
            image = QImage((size * c.target.ratio).toSize() + QSize(8, 8), c.target.format);
            image.setDevicePixelRatio(c.target.ratio);
            image.fill(QColor(0x20, 0x40, 0x60));
            if (!c.exposed.isEmpty()) {
                image.paintEngine()->setSystemClip(c.exposed);
            }
            QPainter painter(&image);
            painter.translate(c.target.offset);
            const auto draw = [&](QPainter& p) { drawLayer(p, size); };
            bool banded = false;
            if (band != nullptr) {
                banded = layer.paintInBands(painter, size, {1.0}, draw, c.bandRows, *band);
            } else {
                layer.paint(painter, size, {1.0}, draw);
            }
            painter.end();
            image.paintEngine()->setSystemClip(QRegion());
            return banded;
        };
        CachedLayer whole;
        frame(whole, nullptr);
        const QImage expected = image;

        CachedLayer layer;
        std::vector<std::pair<int, int>> bands;
        int bandsNotIn = 0;
        const CachedLayer::Band band = [&](int from, int to) {
            bands.emplace_back(from, to);
            if (image.copy(0, from, image.width(), to - from) != expected.copy(0, from, image.width(), to - from)) {
                ++bandsNotIn;
            }
        };
        EXPECT_TRUE(frame(layer, &band));
        EXPECT_TRUE(image == expected);
        EXPECT_EQ(bandsNotIn, 0);
        ASSERT_FALSE(bands.empty());
        EXPECT_EQ(bands.front().first, c.firstRow);
        EXPECT_EQ(bands.back().second, c.endRow);
        for (std::size_t i = 0; i < bands.size(); ++i) {
            EXPECT_LT(bands[i].first, bands[i].second);
            EXPECT_LE(bands[i].second - bands[i].first, c.bandRows);
            if (i > 0) {
                EXPECT_EQ(bands[i].first, bands[i - 1].second);
            }
        }

        // A painter with a clip of its own gets the layer as paint() draws it, and no band.
        bands.clear();
        image = expected;
        {
            QPainter painter(&image);
            painter.translate(c.target.offset);
            painter.setClipRect(QRectF(0, 0, size.width() / 2, size.height()));
            EXPECT_FALSE(layer.paintInBands(
                painter, size, {1.0}, [&](QPainter& p) { drawLayer(p, size); }, c.bandRows, band));
        }
        EXPECT_TRUE(bands.empty());
    }
}

} // namespace
} // namespace qv
