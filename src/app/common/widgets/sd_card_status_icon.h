#pragma once

#include <QColor>
#include <QPixmap>
#include <QSizeF>
#include <QString>
#include <QWidget>

namespace qv {

struct DeviceInfoMqtt;

// The storage-card state of a device: the card drawn as it is while a card is present (or nothing
// is known yet), the crossed-out card in the error colour when the device reports none.
class SdCardStatusIcon : public QWidget
{
    Q_OBJECT

public:
    // The size in logical pixels; callers scale it for the screen.
    explicit SdCardStatusIcon(const DeviceInfoMqtt* info, QSizeF size, QWidget* parent = nullptr);

    // "assets/images/sd.png" or "assets/images/nosd.png".
    [[nodiscard]] static QString assetFor(const DeviceInfoMqtt* info);

    // The colour the missing-card picture is painted in.
    [[nodiscard]] static QColor errorColor();

    // The card picture of the state (present or missing) in one colour, at a size in logical
    // pixels and a device pixel ratio.
    [[nodiscard]] static QPixmap tinted(const DeviceInfoMqtt* info, QSizeF size, const QColor& color, qreal ratio);

    void setDeviceInfo(const DeviceInfoMqtt* info);

    [[nodiscard]] QString asset() const
    {
        return m_asset;
    }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QPixmap renderIcon() const;

    QString m_asset;
    QSizeF m_iconSize;
    QPixmap m_cache; // the rendered icon at the current asset, size and pixel ratio
};

} // namespace qv
