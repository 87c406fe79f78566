/*
 * Paints a bordered panel with a picture, a title and a hint stacked in its middle. The picture is
 * loaded once in the constructor, while the layout is worked out again in each paint from the
 * current size. The text heights are measured first, and the picture gets what remains.
 */
#include "frame_placeholder.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace qv {

namespace {

// The upload page draws the same picture; both load it from the one compiled-in copy.
const QString kIllustration = QStringLiteral(":/assets/images/nopaient.png");
const QColor kBorder{0xE5, 0xE8, 0xEF};
const QColor kTitle{0x1F, 0x25, 0x33};
const QColor kHint{0x8A, 0x90, 0x9C};
constexpr double kIllustrationOpacity = 0.55;

} // namespace

FramePlaceholder::FramePlaceholder(QString title, QString hint, QWidget* parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_hint(std::move(hint))
    , m_illustration(kIllustration)
{
    // The tiny explicit minimum lets a layout shrink the panel freely; the picture's side is then
    // clamped to 0 when painting.
    setMinimumSize(1, 1);
}

void FramePlaceholder::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double radius = AppScale::r(16);
    QPainterPath box;
    // Half a pixel of inset puts the 1 wide border on pixel centres, so its straight edges stay
    // sharp and inside the widget.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(box, Qt::white);
    painter.setPen(QPen(kBorder, 1));
    painter.drawPath(box);

    const QFont titleFont = AppTheme::font(AppScale::sp(30), QFont::Bold);
    const QFont hintFont = AppTheme::font(AppScale::sp(22));
    const double titleHeight = QFontMetricsF(titleFont).height();
    const double hintHeight = QFontMetricsF(hintFont).height();
    const double titleGap = AppScale::h(16);
    const double hintGap = AppScale::h(10);
    const double textHeight = titleGap + titleHeight + hintGap + hintHeight;

    // The picture keeps its proportions inside 360 × 360 and gives way first when space is short.
    const double side =
        std::max(0.0, std::min({AppScale::r(360), width() - AppScale::w(48), height() - textHeight - 16}));
    // Picture and text are centred together. In a wide panel 300 high with 100 of text, the side
    // is 300 - 100 - 16 = 184 and top is 8, so the reserved 16 is split above and below.
    const double top = (height() - side - textHeight) / 2;
    // A picture that failed to load still keeps its space, because side counts in both top and
    // titleTop.
    if (!m_illustration.isNull() && side > 0) {
        // An 800 × 600 picture in a side of 360 becomes 360 × 270 and is moved down by 45 to sit
        // in the middle of its square.
        const QSizeF fitted = QSizeF(m_illustration.size()).scaled(QSizeF(side, side), Qt::KeepAspectRatio);
        const QRectF target(
            (width() - fitted.width()) / 2, top + (side - fitted.height()) / 2, fitted.width(), fitted.height());
        painter.setOpacity(kIllustrationOpacity);
        painter.drawPixmap(target, m_illustration, QRectF(m_illustration.rect()));
        painter.setOpacity(1);
    }
    const double titleTop = top + side + titleGap;
    painter.setFont(titleFont);
    painter.setPen(kTitle);
    painter.drawText(QRectF(0, titleTop, width(), titleHeight), Qt::AlignCenter, m_title);
    painter.setFont(hintFont);
    painter.setPen(kHint);
    painter.drawText(QRectF(0, titleTop + titleHeight + hintGap, width(), hintHeight), Qt::AlignCenter, m_hint);
}

} // namespace qv
