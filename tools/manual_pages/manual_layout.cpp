/*
 * Draws one manual page into an image. drawPage makes the white page, counts the captioned
 * pictures on the pages before it and hands over to PagePainter, which sets the blocks from top to
 * bottom. Each block is drawn at a given y and returns the y where the next one starts, so there
 * is no separate measuring pass: a block is already painted when it turns out not to fit, and the
 * image is usable only when the result is true. Figure numbers are counted afresh from the
 * document on each call, so no page depends on another having been drawn first.
 */
#include "manual_layout.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace manual {

namespace {

// With a page of 1240 by 1754 the content runs from x 120 to 1120, 1000 pixels wide, and from y
// 150 to 1614. The running head (y 70 to 112) and the page number (from y 1654) lie outside it.
constexpr int kLeft = 120;
constexpr int kRight = kPageWidth - 120;
constexpr int kTop = 150;
constexpr int kBottom = kPageHeight - 140;
constexpr int kContentWidth = kRight - kLeft;
constexpr int kPictureMaxHeight = 760;

const QColor kInk(0x1F, 0x29, 0x37);
const QColor kGrey(0x6B, 0x72, 0x80);
const QColor kRule(0xCB, 0xD5, 0xE1);
const QColor kPrimary(0x00, 0x7B, 0xC7);
const QColor kNoteFill(0xEA, 0xF4, 0xFB);

QFont pageFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    // Sizes are in pixels, not points, so the reported resolution cannot move the line breaks. If
    // this font is not installed Qt substitutes another, whose metrics can change what fits on a
    // page.
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// Wraps the text into the width; Chinese text breaks between any two characters.
class WrappedText
{
public:
    // The text is laid out here, so height() is known before anything is drawn; the note box needs
    // that.
    WrappedText(const QString& text,
                const QFont& font,
                int width,
                double leading = 1.5,
                Qt::Alignment alignment = Qt::AlignLeft)
        : m_layout(text, font)
    {
        QTextOption option(alignment);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_layout.setTextOption(option);
        const QFontMetricsF metrics(font);
        const double lineHeight = metrics.height() * leading;
        m_layout.beginLayout();
        // Half of the extra leading goes above the first line. With metrics of 30 and a leading of
        // 1.5, lines start at 7.5 and 52.5, y ends at 97.5, and the height is 90: two full lines
        // of 45.
        double y = (lineHeight - metrics.height()) / 2;
        for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
            // The width decides where this line ends, so it must be set before createLine is asked
            // for the next one.
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += lineHeight;
        }
        m_layout.endLayout();
        m_height = static_cast<int>(std::ceil(y - (lineHeight - metrics.height()) / 2));
    }

    [[nodiscard]] int height() const
    {
        return m_height;
    }

    void draw(QPainter& painter, QPointF at, const QColor& colour)
    {
        painter.setPen(colour);
        m_layout.draw(&painter, at);
    }

private:
    QTextLayout m_layout;
    int m_height = 0;
};

class PagePainter
{
public:
    // The document, title and pictures are kept by reference and the image is painted on until
    // this object goes, so all four must outlive it.
    PagePainter(const Document& document,
                const QString& title,
                const QMap<QString, QImage>& pictures,
                int figuresBefore,
                QImage& image)
        : m_document(document)
        , m_title(title)
        , m_pictures(pictures)
        , m_painter(&image)
        , m_figure(figuresBefore)
    {
        m_painter.setRenderHint(QPainter::Antialiasing);
        m_painter.setRenderHint(QPainter::TextAntialiasing);
        // Screenshots far wider than the content are shrunk to fit; without smoothing their text
        // would turn ragged.
        m_painter.setRenderHint(QPainter::SmoothPixmapTransform);
    }

    bool drawBody(const Page& page, int pageNumber, QString& error)
    {
        int y = kTop;
        for (const Block& block : page.blocks) {
            const int bottom = drawBlock(block, y, pageNumber);
            // This test comes first because −1 would pass the check against kBottom and become the
            // next y.
            if (bottom < 0) {
                error = QStringLiteral("line %1: no picture named %2").arg(block.line).arg(block.picture);
                return false;
            }
            // The gap below a block counts too: a paragraph whose text ends at 1600 returns 1618
            // and fails by 4 pixels, while exactly 1614 still fits.
            if (bottom > kBottom) {
                error = QStringLiteral("line %1: page %2 runs %3 pixels past its bottom")
                            .arg(block.line)
                            .arg(pageNumber)
                            .arg(bottom - kBottom);
                return false;
            }
            y = bottom;
        }
        return true;
    }

    void drawFrame(int pageNumber, const QString& chapter)
    {
        m_painter.setFont(pageFont(22));
        m_painter.setPen(kGrey);
        m_painter.drawText(QRect(kLeft, 70, kContentWidth, 34), Qt::AlignLeft | Qt::AlignVCenter, m_title);
        // Title and chapter share one rectangle from opposite ends, so together they must stay
        // under 1000 pixels or they overlap.
        m_painter.drawText(QRect(kLeft, 70, kContentWidth, 34), Qt::AlignRight | Qt::AlignVCenter, chapter);
        m_painter.setPen(QPen(kRule, 2));
        m_painter.drawLine(kLeft, 112, kRight, 112);
        m_painter.setFont(pageFont(24));
        m_painter.setPen(kGrey);
        m_painter.drawText(
            QRect(0, kPageHeight - 100, kPageWidth, 40), Qt::AlignCenter, QStringLiteral("— %1 —").arg(pageNumber));
    }

    bool drawCover(const Page& page, QString& error)
    {
        m_painter.fillRect(QRect(0, 0, kPageWidth, 560), kPrimary);
        m_painter.setFont(pageFont(84, QFont::Bold));
        m_painter.setPen(Qt::white);
        m_painter.drawText(QRect(0, 250, kPageWidth, 130), Qt::AlignCenter, m_title);
        m_painter.setFont(pageFont(34));
        m_painter.drawText(
            QRect(0, 390, kPageWidth, 60), Qt::AlignCenter, QStringLiteral("病区中央监护工作站 · 用户手册"));
        int y = 640;
        for (const Block& block : page.blocks) {
            if (block.kind == Block::Kind::Chapter) {
                continue; // the cover is its own heading
            }
            const int bottom = drawBlock(block, y, 1);
            if (bottom < 0 || bottom > kBottom) {
                error = QStringLiteral("line %1: the cover does not hold this block").arg(block.line);
                return false;
            }
            y = bottom;
        }
        return true;
    }

private:
    // Draws a block from y; returns where the next one starts, or −1 for a missing picture.
    int drawBlock(const Block& block, int y, int pageNumber)
    {
        switch (block.kind) {
        case Block::Kind::Chapter: {
            WrappedText text(block.text, pageFont(52, QFont::Bold), kContentWidth, 1.2);
            // A chapter that opens a page sits close to the top; further down it gets more room
            // above.
            const int top = y == kTop ? y + 10 : y + 40;
            text.draw(m_painter, QPointF(kLeft, top), kPrimary);
            const int rule = top + text.height() + 14;
            m_painter.fillRect(QRect(kLeft, rule, 120, 6), kPrimary);
            return rule + 46;
        }
        case Block::Kind::Section:
            // Gaps add up rather than merge: 18 below a paragraph and 18 above this make 36
            // pixels.
            return drawText(block.text, pageFont(36, QFont::Bold), y + 18, kLeft, kInk, 1.3) + 16;
        case Block::Kind::Heading:
            return drawText(block.text, pageFont(30, QFont::DemiBold), y + 8, kLeft, kInk, 1.3) + 10;
        case Block::Kind::Paragraph:
            return drawText(block.text, pageFont(27), y, kLeft, kInk) + 18;
        case Block::Kind::Bullet: {
            m_painter.setBrush(kPrimary);
            m_painter.setPen(Qt::NoPen);
            m_painter.drawEllipse(QPointF(kLeft + 14, y + 22), 6, 6);
            return drawText(block.text, pageFont(27), y, kLeft + 40, kInk) + 10;
        }
        case Block::Kind::Step: {
            m_painter.setBrush(kPrimary);
            m_painter.setPen(Qt::NoPen);
            m_painter.drawEllipse(QPointF(kLeft + 18, y + 22), 17, 17);
            m_painter.setFont(pageFont(22, QFont::Bold));
            // The circle was drawn with no pen, which would leave the number invisible. The
            // number's square has the same centre as the circle, 18 across and 22 down.
            m_painter.setPen(Qt::white);
            m_painter.drawText(QRectF(kLeft + 1, y + 5, 34, 34), Qt::AlignCenter, QString::number(block.number));
            return drawText(block.text, pageFont(27), y, kLeft + 52, kInk) + 12;
        }
        case Block::Kind::Note: {
            // Wrapped first, since the box takes its height from the text but must be painted
            // beneath it. The text is 936 wide and starts 36 in, which leaves 28 at the right.
            WrappedText text(block.text, pageFont(25), kContentWidth - 64);
            const QRect box(kLeft, y + 4, kContentWidth, text.height() + 40);
            m_painter.fillRect(box, kNoteFill);
            m_painter.fillRect(QRect(box.left(), box.top(), 8, box.height()), kPrimary);
            text.draw(m_painter, QPointF(kLeft + 36, box.top() + 20), kInk);
            return box.bottom() + 26;
        }
        case Block::Kind::Picture:
            return drawPicture(block, y);
        case Block::Kind::Contents:
            return drawContents(y, pageNumber);
        }
        // A kind without a case of its own ends here: it draws nothing and takes no room.
        return y;
    }

    int drawText(const QString& text, const QFont& font, int y, int left, const QColor& colour, double leading = 1.5)
    {
        WrappedText wrapped(text, font, kRight - left, leading);
        wrapped.draw(m_painter, QPointF(left, y), colour);
        return y + wrapped.height();
    }

    int drawPicture(const Block& block, int y)
    {
        const auto found = m_pictures.constFind(block.picture);
        // A PNG that could not be loaded is in the map as a null image, so it is treated like an
        // absent name.
        if (found == m_pictures.constEnd() || found->isNull()) {
            return -1;
        }
        const QSizeF fitted =
            QSizeF(found->size()).scaled(QSizeF(kContentWidth, kPictureMaxHeight), Qt::KeepAspectRatio);
        // A picture of 2560 by 1600 is shown at 1000 by 625; one of 440 by 256 would grow to fill
        // the width and keeps its own size instead.
        const QSizeF shown = fitted.width() > found->width() ? QSizeF(found->size()) : fitted; // never enlarged
        const QRectF target(kLeft + (kContentWidth - shown.width()) / 2, y + 10, shown.width(), shown.height());
        m_painter.drawImage(target, *found);
        m_painter.setPen(QPen(kRule, 2));
        m_painter.setBrush(Qt::NoBrush);
        // The outline is moved out by half the pen's width, so it does not cover the picture's
        // edge.
        m_painter.drawRect(target.adjusted(-1, -1, 1, 1));
        int bottom = static_cast<int>(std::ceil(target.bottom())) + 12;
        // Only captioned pictures take a number. drawPage counts by the same condition; if the two
        // differ, numbers jump or repeat between pages.
        if (!block.text.isEmpty()) {
            ++m_figure;
            WrappedText caption(QStringLiteral("图 %1  %2").arg(m_figure).arg(block.text),
                                pageFont(23),
                                kContentWidth,
                                1.5,
                                Qt::AlignHCenter);
            caption.draw(m_painter, QPointF(kLeft, bottom), kGrey);
            bottom += caption.height();
        }
        return bottom + 24;
    }

    int drawContents(int y, int pageNumber)
    {
        const QFont font = pageFont(28);
        const QFontMetrics metrics(font);
        m_painter.setFont(font);
        for (const Chapter& chapter : m_document.chapters) {
            if (chapter.startPage == pageNumber) {
                continue; // the contents page does not list itself
            }
            const QString number = QString::number(chapter.startPage);
            m_painter.setPen(kInk);
            // drawText at a point takes the baseline, so the ascent is added to keep y the top of
            // the line. Titles are not wrapped here.
            m_painter.drawText(QPoint(kLeft, y + metrics.ascent()), chapter.title);
            m_painter.drawText(QPoint(kRight - metrics.horizontalAdvance(number), y + metrics.ascent()), number);
            const int dotsFrom = kLeft + metrics.horizontalAdvance(chapter.title) + 16;
            const int dotsTo = kRight - metrics.horizontalAdvance(number) - 16;
            m_painter.setPen(QPen(kRule, 3, Qt::DotLine));
            m_painter.drawLine(dotsFrom, y + metrics.ascent() - 4, dotsTo, y + metrics.ascent() - 4);
            y += static_cast<int>(metrics.height() * 1.55);
        }
        return y + 10;
    }

    const Document& m_document;
    const QString& m_title;
    const QMap<QString, QImage>& m_pictures;
    QPainter m_painter;
    int m_figure;
};

// Relies on chapters sorted by start page. With starts at 2, 5 and 9, page 6 gets the second
// title, and page 1 gets an empty one.
QString chapterOf(const Document& document, int pageNumber)
{
    QString title;
    for (const Chapter& chapter : document.chapters) {
        if (chapter.startPage > pageNumber) {
            break;
        }
        title = chapter.title;
    }
    return title;
}

} // namespace

bool drawPage(const Document& document,
              int pageIndex,
              const QString& manualTitle,
              const QMap<QString, QImage>& pictures,
              QImage& image,
              QString& error)
{
    image = QImage(kPageWidth, kPageHeight, QImage::Format_RGB32);
    // A new QImage holds arbitrary memory; unfilled, it would show through and change the page's
    // digest from run to run.
    image.fill(Qt::white);
    // Figures are numbered through the whole manual.
    int figuresBefore = 0;
    for (int i = 0; i < pageIndex; ++i) {
        for (const Block& block : document.pages[i].blocks) {
            figuresBefore += block.kind == Block::Kind::Picture && !block.text.isEmpty() ? 1 : 0;
        }
    }
    PagePainter painter(document, manualTitle, pictures, figuresBefore, image);
    const Page& page = document.pages[pageIndex];
    if (page.cover) {
        return painter.drawCover(page, error);
    }
    painter.drawFrame(pageIndex + 1, chapterOf(document, pageIndex + 1));
    return painter.drawBody(page, pageIndex + 1, error);
}

} // namespace manual
