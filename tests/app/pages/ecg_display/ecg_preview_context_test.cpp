/*
 * Pins how a preview context is filled from a room device or a Bluetooth device, and how copyWith
 * changes single fields. Names and SNs are trimmed first, and a display name that is then empty is
 * replaced.
 */
#include "pages/ecg_display/preview/ecg_preview_types.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(EcgPreviewContext, FactoriesTrimAndFallBackToTheSnOrAddress)
{
    DeviceModel device;
    device.deviceNumber = QStringLiteral("  SN-1 ");
    device.displayName = QStringLiteral("   ");
    RoomModel room;
    room.id = 3;
    // The three-blank name trims to nothing, so the SN, itself trimmed to "SN-1", takes its place.
    const auto roomContext = EcgPreviewContext::roomDevice(device, room);
    EXPECT_EQ(roomContext.deviceSn, QStringLiteral("SN-1"));
    EXPECT_EQ(roomContext.sourceId, QStringLiteral("SN-1"));
    EXPECT_EQ(roomContext.displayName, QStringLiteral("SN-1"));
    EXPECT_FALSE(roomContext.bluetoothAddress.has_value());

    // Here the address stands in for the blank name, even though an SN is known.
    const auto bt =
        EcgPreviewContext::bluetooth(QStringLiteral("AA:BB"), QStringLiteral(" SN-2 "), QStringLiteral(" "), -60);
    EXPECT_EQ(bt.sourceId, QStringLiteral("AA:BB"));
    EXPECT_EQ(bt.displayName, QStringLiteral("AA:BB"));
    EXPECT_EQ(bt.deviceSn, QStringLiteral("SN-2"));
    EXPECT_EQ(bt.rssi, -60);
    EXPECT_FALSE(bt.room.has_value());
}

TEST(EcgPreviewContext, CopyWithNeverClearsAField)
{
    DeviceModel device;
    device.deviceNumber = QStringLiteral("SN-1");
    RoomModel room;
    room.id = 3;
    const auto context = EcgPreviewContext::roomDevice(device, room);
    // An empty optional means "keep the old value"; to drop the room, a caller has to reset the
    // field itself.
    const auto same = context.copyWith({.room = std::nullopt});
    ASSERT_TRUE(same.room.has_value());
    EXPECT_EQ(same.room->id, 3);
    const auto renamed = context.copyWith({.displayName = QStringLiteral("Bed 4")});
    EXPECT_EQ(renamed.displayName, QStringLiteral("Bed 4"));
    EXPECT_EQ(renamed.deviceSn, QStringLiteral("SN-1"));
}

} // namespace
} // namespace qv
