/*
 * Compares the split drawing of images and pixmaps with QPainter's plain drawing, pixel for pixel.
 * Two widgets that differ only in the drawing call are rendered into equal target images under the
 * same paint region, offset and clip, and the results must be identical. A line drawn after the
 * picture also brings out a painter state that the split drawing failed to restore.
 */
#include "common/widgets/clip_split_blit.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace qv {
namespace {

// A picture tall enough to be split, translucent in places so the blend itself is checked.
QImage tallPicture()
{
    QImage picture(90, 160, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, and the shapes leave the corners and edges
    // uncovered.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x20, 0x80, 0xE0, 0xC0));
    painter.setPen(QPen(QColor(0xFF, 0x3B, 0x30), 2.5));
    painter.drawRoundedRect(QRectF(3.5, 2.5, 80, 150), 14, 14);
    painter.fillRect(QRect(10, 40, 60, 9), QColor(0x10, 0x10, 0x10));
    return picture;
}

enum class Kind
{
    image,
    pixmap,
};

// Draws the picture the way under test (split) or the plain way, then a line over everything: what
// follows must find the painter as it was.
class PictureWidget : public QWidget
{
public:
    PictureWidget(Kind kind, bool split, QPointF at)
        : m_kind(kind)
        , m_split(split)
        , m_at(at)
        , m_image(tallPicture())
        , m_pixmap(QPixmap::fromImage(m_image))
    {
        resize(140, 200);
    }

    std::function<void(QPainter&)> userClip;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0xF5, 0xF6, 0xF8));
        // Set after the background, so the clip limits the picture and the closing line but not
        // the fill.
        if (userClip) {
            userClip(painter);
        }
        if (m_kind == Kind::image) {
            m_split ? drawImageSplitByClip(painter, m_at, m_image) : painter.drawImage(m_at, m_image);
        } else {
            m_split ? drawPixmapSplitByClip(painter, m_at, m_pixmap) : painter.drawPixmap(m_at, m_pixmap);
        }
        painter.setPen(QColor(0x00, 0xA0, 0x40));
        painter.drawLine(QPointF(0, 0), QPointF(width(), height()));
    }

private:
    Kind m_kind;
    bool m_split;
    QPointF m_at;
    // Must stay declared before the pixmap, which is made from it: members are initialised in the
    // order of their declaration.
    QImage m_image;
    QPixmap m_pixmap;
};

QImage renderOf(PictureWidget& widget, const QRegion& region, QPoint offset)
{
    // The 20 spare pixels each way leave room for the shifted rows, whose largest offset is 11.
    // The fill is a colour the widget does not use, so painting outside the region shows up in the
    // comparison.
    QImage target(widget.size() + QSize(20, 20), QImage::Format_RGB32);
    target.fill(QColor(0x20, 0x40, 0x60));
    widget.render(&target, offset, region);
    return target;
}

TEST(ClipSplitBlit, GivesWhatPlainDrawingGivesUnderEveryClip)
{
    // A picture at (20, 20) covers x 20 to 109, so the third rectangle, starting at x 110, holds
    // none of it. At (25, 12) it reaches x 114 and is cut by all three.
    const QRegion bands = QRegion(0, 0, 40, 200) + QRegion(70, 20, 30, 120) + QRegion(110, 150, 30, 50);

    struct Case
    {
        const char* name;
        QRegion region; // the paint's own region (empty: all of it)
        bool userClip;  // whether the widget also clips itself to several rectangles
        QPoint offset;
        QPointF at;
    };

    const Case cases[] = {
        {"whole widget", QRegion(), false, QPoint(0, 0), QPointF(20, 20)},
        {"one rectangle", QRegion(10, 5, 100, 150), false, QPoint(3, 4), QPointF(20, 20)},
        {"several rectangles", bands, false, QPoint(0, 0), QPointF(20, 20)},
        {"several rectangles, shifted target", bands, false, QPoint(7, 11), QPointF(25, 12)},
        {"own clip of several rectangles", QRegion(), true, QPoint(5, 0), QPointF(20, 20)},
        {"own clip inside a paint region", bands, true, QPoint(0, 9), QPointF(20, 20)},
        {"picture between pixels", bands, false, QPoint(0, 0), QPointF(20.5, 19.25)},
    };
    for (const Kind kind : {Kind::image, Kind::pixmap}) {
        for (const Case& c : cases) {
            PictureWidget plain(kind, false, c.at);
            PictureWidget split(kind, true, c.at);
            if (c.userClip) {
                const auto clip = [](QPainter& painter) {
                    // Two separate rectangles that both cross the picture. Where the row also has
                    // a paint region, only the overlap of the two is painted.
                    painter.setClipRegion(QRegion(0, 30, 140, 40) + QRegion(30, 100, 60, 80));
                };
                plain.userClip = clip;
                split.userClip = clip;
            }
            // Exact equality with no tolerance, so translucent pixels blended twice where pieces
            // meet, or left out there, fail the test.
            EXPECT_TRUE(renderOf(split, c.region, c.offset) == renderOf(plain, c.region, c.offset))
                << c.name << (kind == Kind::image ? " (image)" : " (pixmap)");
        }
    }
}

} // namespace
} // namespace qv
