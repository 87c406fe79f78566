/*
 * Shows one of two card pictures, chosen from a single bit of the device info, and renders it at
 * the screen's pixel ratio. The constructor and setDeviceInfo() reduce the info to an asset path
 * and do not keep the pointer, so a later change in the struct shows only after another
 * setDeviceInfo() call. paintEvent() draws from a cached pixmap, which it renders again when the
 * asset or the pixel ratio has changed. tinted() gives the same pictures in a single colour
 * without needing a widget.
 */
#include "sd_card_status_icon.h"

#include "common/entities/device/device_info_mqtt.h"
#include "common/style/app_theme.h"

#include <QImage>
#include <QPainter>

#include <cmath>

// The pictures are compiled into the static app library; without a reference the linker would
// drop their registration from programs that link that library.
static void initSdCardStatusIconResources()
{
    // The static makes the registration run once, however many icons are built. The function
    // stands outside the namespace because Q_INIT_RESOURCE declares an external function and does
    // not work inside one.
    static const bool initialised = [] {
        Q_INIT_RESOURCE(sd_card_status_icon);
        return true;
    }();
    Q_UNUSED(initialised);
}

namespace qv {

namespace {

const QString cardPresentAsset = QStringLiteral("assets/images/sd.png");
const QString cardMissingAsset = QStringLiteral("assets/images/nosd.png");

} // namespace

SdCardStatusIcon::SdCardStatusIcon(const DeviceInfoMqtt* info, QSizeF size, QWidget* parent)
    : QWidget(parent)
    , m_asset(assetFor(info))
    , m_iconSize(size)
{
    initSdCardStatusIconResources();
    setFixedSize(sizeHint());
}

QString SdCardStatusIcon::assetFor(const DeviceInfoMqtt* info)
{
    // Only bit 0 counts: a status of 3 gives the present picture, 2 the missing one. Null counts
    // as present, so no error shows before data arrives.
    if (info == nullptr || (info->sdCardStatus & 1) != 0) {
        return cardPresentAsset;
    }
    return cardMissingAsset;
}

QColor SdCardStatusIcon::errorColor()
{
    return AppTheme::current().colors.error;
}

void SdCardStatusIcon::setDeviceInfo(const DeviceInfoMqtt* info)
{
    const QString asset = assetFor(info);
    if (asset == m_asset) {
        return;
    }
    m_asset = asset;
    // An empty cache is what tells paintEvent() to render again.
    m_cache = QPixmap();
    update();
}

QSize SdCardStatusIcon::sizeHint() const
{
    return {static_cast<int>(std::ceil(m_iconSize.width())), static_cast<int>(std::ceil(m_iconSize.height()))};
}

void SdCardStatusIcon::paintEvent(QPaintEvent*)
{
    // The ratio changes when the window moves to a screen with another scale; the old pixmap would
    // look blurred there.
    if (m_cache.isNull() || !qFuzzyCompare(m_cache.devicePixelRatio(), devicePixelRatioF())) {
        m_cache = renderIcon();
    }
    if (m_cache.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawPixmap(QPointF(0, 0), m_cache);
}

QPixmap SdCardStatusIcon::tinted(const DeviceInfoMqtt* info, QSizeF size, const QColor& color, qreal ratio)
{
    initSdCardStatusIconResources();
    // Rounded up so that no fraction is cut off: 17.5 logical pixels at a ratio of 1.25 are
    // 21.875, giving 22.
    const QSize pixels(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio)));
    if (pixels.isEmpty()) {
        return {};
    }
    const QImage source(QStringLiteral(":/") + assetFor(info));
    QImage icon(pixels, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is moved into the pixmap.
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(QPointF(0, 0), size * ratio), source);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(icon.rect(), color);
    }
    // Set only after painting, since the drawing above is measured in device pixels.
    icon.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(std::move(icon));
}

QPixmap SdCardStatusIcon::renderIcon() const
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(static_cast<int>(std::ceil(m_iconSize.width() * ratio)),
                       static_cast<int>(std::ceil(m_iconSize.height() * ratio)));
    if (pixels.isEmpty()) {
        return {};
    }
    const QImage source(QStringLiteral(":/") + m_asset);
    QImage icon(pixels, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    {
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(QPointF(0, 0), m_iconSize * ratio), source);
        if (m_asset == cardMissingAsset) {
            // Keeps the picture's shape and coverage, replaces its colour.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(icon.rect(), errorColor());
        }
    }
    icon.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(std::move(icon));
}

} // namespace qv
