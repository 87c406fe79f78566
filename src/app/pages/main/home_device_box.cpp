/*
 * Draws one device card and zooms it about its centre while the pointer is over it. The
 * constructor and setContent store the record with its optional status text and colour, and
 * paintEvent reads them through snText, dotColor and pillText. The geometry has a single path:
 * setBaseGeometry sets the resting rectangle, the hover animation changes m_scale, and both end in
 * applyScale. The painting is laid out at the base size and stretched to the current one, so the
 * zoom never reflows the text.
 */
#include "home_device_box.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/device_alarm_lamp.h"
#include "common/widgets/device_card_images.h"
#include "common/widgets/device_sn_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

HomeDeviceBox::HomeDeviceBox(const DeviceModel& device,
                             bool alive,
                             double width,
                             double height,
                             std::optional<QString> statusText,
                             std::optional<QColor> statusColor,
                             QWidget* parent)
    : QWidget(parent)
    , m_device(device)
    , m_alive(alive)
    , m_baseSize(width, height)
    , m_statusText(std::move(statusText))
    , m_statusColor(statusColor)
{
    setObjectName(QStringLiteral("homeDeviceBox-") + device.deviceNumber);
    setAttribute(Qt::WA_Hover);
    // The animation and the lamp must exist before setBaseGeometry below, because applyScale
    // places the lamp.
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(200);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toDouble();
        applyScale();
    });
    const double kk = k();
    const int lampSize = static_cast<int>(std::lround(AppScale::w(30 * kk)));
    m_alarm = new DeviceAlarmIndicator(device.deviceNumber, lampSize, this);
    setBaseGeometry(QRect(0, 0, static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))));
}

// Reads what the card shows before the fields are overwritten, to compare afterwards. The object
// name and the lamp keep the serial given at construction, so a card should only be reused for the
// same serial, as rebuildList does.
void HomeDeviceBox::setContent(const DeviceModel& device,
                               bool alive,
                               std::optional<QString> statusText,
                               std::optional<QColor> statusColor)
{
    const QString shownSn = snText();
    const QColor shownDot = dotColor();
    const QString shownPill = pillText();
    m_device = device;
    m_alive = alive;
    m_statusText = std::move(statusText);
    m_statusColor = statusColor;
    // The strip hands every card a new record at each heartbeat of any of its devices; a card
    // whose serial, dot and pill stay as they are is not drawn again.
    if (snText() != shownSn || dotColor() != shownDot || pillText() != shownPill) {
        update();
    }
}

// Factor for fonts, dot and paddings, taken from the base size so that it holds still during the
// zoom. If AppScale::w(191) is 191, a width of 143.25 gives 0.75, which is raised to 0.8.
double HomeDeviceBox::k() const
{
    return std::clamp(m_baseSize.width() / AppScale::w(191), 0.8, 1.45);
}

void HomeDeviceBox::setBaseGeometry(const QRect& rect)
{
    m_baseRect = rect;
    applyScale();
}

void HomeDeviceBox::setHoverAnimationDuration(std::chrono::milliseconds duration)
{
    m_animation->setDuration(static_cast<int>(duration.count()));
}

// Derives the real geometry from m_baseRect each time, so rounding does not add up over the
// animation. A base of 120 x 80 at (16, 16) with scale 1.25 becomes 150 x 100 at (1, 6), with the
// centre still at (76, 56). The lamp is a child widget that the painter's scaling does not reach:
// it keeps its size and only its margin grows.
void HomeDeviceBox::applyScale()
{
    const QPointF centre = QRectF(m_baseRect).center();
    const QSizeF size = QSizeF(m_baseRect.size()) * m_scale;
    setGeometry(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size).toAlignedRect());
    const double kk = k();
    const double scaleX = width() / m_baseSize.width();
    const int lamp = m_alarm->width();
    const double margin = 12 * kk * scaleX;
    m_alarm->move(static_cast<int>(std::lround(width() - margin - lamp)),
                  static_cast<int>(std::lround(height() - margin - lamp)));
    // The drawing follows the size alone, and a resize draws the card anew by itself.
}

// Starts from the current scale, so a pointer that leaves halfway through the zoom shrinks the
// card from there without a jump.
void HomeDeviceBox::animateTo(double scale)
{
    m_animation->stop();
    m_animation->setStartValue(m_scale);
    m_animation->setEndValue(scale);
    m_animation->start();
}

void HomeDeviceBox::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    raise(); // a zoomed card is drawn over its neighbours
    animateTo(kHoverScale);
}

void HomeDeviceBox::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    animateTo(1.0);
}

// A status colour wins over the alive flag, so a device on a weak network has an amber dot
// although it counts as alive.
QColor HomeDeviceBox::dotColor() const
{
    if (m_statusColor) {
        return *m_statusColor;
    }
    return m_alive ? kOnlineGreen : kOfflineRed;
}

QString HomeDeviceBox::snText() const
{
    return DeviceSnLabel::buildDisplaySn(m_device, false);
}

void HomeDeviceBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Drawn at the base size, then zoomed as a whole.
    p.scale(width() / m_baseSize.width(), height() / m_baseSize.height());
    const double a = m_baseSize.width();
    const double b = m_baseSize.height();
    const double kk = k();
    p.drawPixmap(QRectF(0, 0, a, b), deviceCardImage(QStringLiteral("device_bg.png")), QRectF());

    // The serial sits in the middle band of a 25 : 46 : 40 split.
    const double bandTop = b * 25 / 111;
    // With b = 111 the band runs from 25 to 71; the label is 35.52 high and starts at 25 + (46 -
    // 35.52) / 2 = 30.24, centred in it.
    const double bandHeight = b * 46 / 111;
    const QRectF labelBox(a * 0.175, bandTop + (bandHeight - 0.32 * b) / 2, 0.65 * a, 0.32 * b);
    DeviceSnLabelStyle style;
    style.font = AppTheme::font(std::clamp(AppScale::font(13, 10) * kk, 10.0, 18.0));
    style.color = QColor(0x66, 0x66, 0x66);
    style.lineHeight = 1.05;
    style.maxLines = 2;
    DeviceSnLabel::paintText(p, labelBox, snText(), style);

    const double dot = AppScale::w(16 * kk);
    const QRectF dotRect(a - AppScale::w(10 * kk) - dot, AppScale::w(12 * kk), dot, dot);
    p.setPen(Qt::NoPen);
    p.setBrush(dotColor());
    p.drawRoundedRect(dotRect, AppScale::r(8), AppScale::r(8));

    const QString pill = pillText();
    if (pill.isEmpty()) {
        return;
    }
    const QFont font = AppTheme::font(std::clamp(AppScale::font(12, 10) * kk, 10.0, 16.0), QFont::Bold);
    const QFontMetricsF metrics(font);
    const double padX = AppScale::w(12 * kk);
    const double padY = AppScale::h(4 * kk);
    // The text may take the card's width less both paddings: at a = 140 and padX = 12 that is 116,
    // and longer text ends in an ellipsis. The lower bound of 0 keeps a very narrow card from
    // asking for a negative width.
    const QString shown = metrics.elidedText(pill, Qt::ElideRight, std::max(a - 2 * padX, 0.0));
    const QSizeF pillSize(std::min(metrics.horizontalAdvance(shown) + 2 * padX, a), metrics.height() + 2 * padY);
    const QRectF pillRect(QPointF((a - pillSize.width()) / 2, (b - pillSize.height()) / 2), pillSize);
    // Painted last and nearly opaque, so the pill stays readable over the serial behind it.
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawRoundedRect(pillRect, pillSize.height() / 2, pillSize.height() / 2);
    p.setFont(font);
    p.setPen(AppTheme::current().colors.secondary);
    p.drawText(pillRect, Qt::AlignCenter, shown);
}

} // namespace qv
