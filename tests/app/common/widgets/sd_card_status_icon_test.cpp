/*
 * Checks which picture an SD card icon chooses for a device status and how it draws that picture.
 * The choice is tested through the static assetFor, the drawing by rendering the widget onto a
 * transparent image and reading single pixels. One icon is taken from the missing card to no
 * device information, so the test also covers the tint going away.
 */
#include "common/entities/device/device_info_mqtt.h"
#include "common/widgets/sd_card_status_icon.h"

#include <QImage>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qv {
namespace {

const QString cardPresent = QStringLiteral("assets/images/sd.png");
const QString cardMissing = QStringLiteral("assets/images/nosd.png");

DeviceInfoMqtt withSdStatus(std::int64_t sdCardStatus)
{
    DeviceInfoMqtt info;
    info.sdCardStatus = sdCardStatus;
    return info;
}

TEST(SdCardStatusIcon, AssetFollowsBitZero)
{
    struct Case
    {
        const char* name;
        std::optional<std::int64_t> sdCardStatus; // empty: no device information
        QString expected;
    };

    // Only bit 0 decides: 0b110 is not zero, yet it counts as no card.
    const std::vector<Case> cases = {
        {"no device information", std::nullopt, cardPresent},
        {"card present", 1, cardPresent},
        {"card present with other bits", 0b111, cardPresent},
        {"no card", 0, cardMissing},
        {"other bits without bit 0", 0b110, cardMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The optional is a named local, so the pointer passed below stays valid during the call.
        const auto info = c.sdCardStatus ? std::optional(withSdStatus(*c.sdCardStatus)) : std::nullopt;
        EXPECT_EQ(SdCardStatusIcon::assetFor(info ? &*info : nullptr), c.expected);
    }
}

// Only what the icon paints, on a clear image: no window background behind it.
QImage drawnPixels(SdCardStatusIcon& icon)
{
    QImage image(icon.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the alpha check needs this fill.
    image.fill(Qt::transparent);
    icon.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Both pictures are opaque at (44, 50) of their 64 × 64 source and clear at the top-left corner.
TEST(SdCardStatusIcon, DrawsThePresentCardAsIsAndTintsTheMissingOne)
{
    QWidget host;
    host.resize(100, 100);
    const DeviceInfoMqtt noCard = withSdStatus(0);
    auto* icon = new SdCardStatusIcon(&noCard, QSizeF(32, 32), &host);
    icon->setObjectName(QStringLiteral("sdCardStatusIcon"));
    host.show();
    EXPECT_EQ(icon->size(), QSize(32, 32));

    QImage drawn = drawnPixels(*icon);
    // The 64 wide source is drawn at 32, so (44, 50) lands on (22, 25).
    EXPECT_EQ(drawn.pixelColor(22, 25), SdCardStatusIcon::errorColor());
    EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0) << "the tint stays inside the picture";

    icon->setDeviceInfo(nullptr);
    EXPECT_EQ(icon->asset(), cardPresent);
    // The ":/" prefix reads the picture from the Qt resources.
    const QImage source = QImage(QStringLiteral(":/") + cardPresent).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(source.isNull()) << "the picture is compiled into the library";
    drawn = drawnPixels(*icon);
    EXPECT_EQ(drawn.pixelColor(22, 25), source.pixelColor(44, 50));
    EXPECT_NE(drawn.pixelColor(22, 25), SdCardStatusIcon::errorColor());
}

} // namespace
} // namespace qv
