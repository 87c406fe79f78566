/*
 * Feeds hand-built packets, link-health snapshots and session statuses straight into the Bluetooth
 * preview source and checks what it publishes. Each payload is built into a whole frame and
 * decoded again, so the source receives a packet that has gone through the real codec. Replies and
 * impedances are observed on the application-wide bus, frames, errors and statuses on the source's
 * own streams. No test starts the source.
 */
#include "common/entities/device/impedance_reply_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "core/event_bus/app_event_bus.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/packet_tool.h"
#include "device_frames.h"
#include "pages/ecg_display/sources/bluetooth_ecg_preview_data_source.h"
#include "toolkit/error_sink.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::Bytes;

BleProtocolPacket bluetoothPacketOf(std::uint16_t type, const Bytes& payload, std::uint32_t sequence = 3)
{
    // The frame is shared because the packet hands it on: the bytes must outlive this function.
    auto frame = std::make_shared<const std::vector<std::uint8_t>>(FrameCodec::buildFrame(sequence, payload, type));
    return BleProtocolPacket{PacketTool::decodeFrame(*frame, 0).packet, frame};
}

// Puts the SN at the start of a payload whose other bytes hold the fill value. At most 32
// characters are copied, and length must cover them, since the loop does not check it.
Bytes withSn(const char* sn, std::size_t length, std::uint8_t fill = 0)
{
    Bytes bytes(length, fill);
    for (std::size_t i = 0; sn[i] != '\0' && i < 32; ++i) {
        bytes[i] = static_cast<std::uint8_t>(sn[i]);
    }
    return bytes;
}

struct BluetoothHarness
{
    std::shared_ptr<BleProtocolService> service =
        std::make_shared<BleProtocolService>(QStringLiteral("AA:BB"), BleUuidSet{});
    // The SN is padded on purpose: the tests expect SN-1, so the source has to trim it before it
    // compares or publishes.
    BluetoothEcgPreviewDataSource source{service, QStringLiteral(" SN-1 "), true};
    std::vector<EcgPreviewRawFrame> frames;
    std::vector<QString> errors;
    std::vector<StartEndMqtt> replies;
    std::vector<ImpedanceReplyMqtt> impedances;
    // The subscriptions are declared after the vectors they fill, so they end first when the
    // harness is destroyed.
    Subscription frameSub = source.frames().listen([this](const auto& f) { frames.push_back(f); });
    Subscription errorSub = source.errors().listen([this](const auto& e) { errors.push_back(errorText(e.error)); });
    Subscription replySub = AppEventBus::startEndStream.listen([this](const auto& r) { replies.push_back(r); });
    Subscription impedanceSub = AppEventBus::impedanceStream.listen([this](const auto& r) { impedances.push_back(r); });
};

TEST(BluetoothEcgPreviewDataSource, PublishesRepliesAndImpedanceOfItsOwnDeviceOnly)
{
    BluetoothHarness h;
    // A one-byte payload is a code alone, so the SN must come from the source. The expected type
    // 70 is 0x46, the packet type 0x8046 without its top bit.
    h.source.handlePacket(bluetoothPacketOf(0x8046, Bytes{0}));
    ASSERT_EQ(h.replies.size(), 1U);
    EXPECT_EQ(h.replies[0].sn, QStringLiteral("SN-1"));
    EXPECT_EQ(h.replies[0].code, 0);
    EXPECT_EQ(h.replies[0].type, 70);

    // Two bytes fit neither reply form. The packet becomes an error whose text gives the actual
    // length, and no reply is published.
    h.source.handlePacket(bluetoothPacketOf(0x8046, Bytes{0, 1}));
    ASSERT_EQ(h.errors.size(), 1U);
    EXPECT_TRUE(h.errors[0].contains(QStringLiteral("实际 2"))) << h.errors[0].toStdString();

    // In 33 bytes the SN takes the first 32 and the code is the last one, here 0.
    h.source.handlePacket(bluetoothPacketOf(0x8045, withSn("SN-1", 33)));
    EXPECT_EQ(h.replies.size(), 2U);
    h.source.handlePacket(bluetoothPacketOf(0x8045, withSn("SN-OTHER", 33)));
    EXPECT_EQ(h.replies.size(), 2U) << "a reply naming another device is dropped";
    EXPECT_EQ(h.errors.size(), 2U);

    h.source.handlePacket(bluetoothPacketOf(7, Bytes(32, 0)));
    ASSERT_EQ(h.impedances.size(), 1U);
    EXPECT_EQ(h.impedances[0].sn, QStringLiteral("SN-1")) << "32 values-only bytes get the source's SN";
    h.source.handlePacket(bluetoothPacketOf(129, withSn("SN-1", 64)));
    EXPECT_EQ(h.impedances.size(), 2U);
    h.source.handlePacket(bluetoothPacketOf(129, withSn("SN-9", 64)));
    EXPECT_EQ(h.impedances.size(), 2U);
    // One error for the wrong length, one for the foreign reply and one for the foreign impedance.
    EXPECT_EQ(h.errors.size(), 3U);
}

TEST(BluetoothEcgPreviewDataSource, EmitsPreviewFramesWithTheirPackageIndex)
{
    BluetoothHarness h;
    Bytes type10(1617, 0);
    const std::uint8_t header[8] = {1, 100, 5, 20, 40, 16, 1, 0};
    std::copy(std::begin(header), std::end(header), type10.begin());
    // Byte 1613 is the first of the last four. Setting it to 11 gives index 11, so it is the
    // low-order byte.
    type10[1613] = 11;
    h.source.handlePacket(bluetoothPacketOf(10, type10));
    h.source.handlePacket(bluetoothPacketOf(2, Bytes(6000, 0), 44));
    Bytes badHeader = type10;
    // The length stays valid, so the rejection can come from the header content alone.
    badHeader[2] = 4;
    h.source.handlePacket(bluetoothPacketOf(10, badHeader));
    ASSERT_EQ(h.frames.size(), 2U);
    EXPECT_EQ(h.frames[0].frameId, 11);
    EXPECT_EQ(h.frames[1].frameId, 44) << "too short for the index: the frame's sequence number";
    EXPECT_EQ(h.errors.size(), 1U);
}

TEST(BluetoothEcgPreviewDataSource, TurnsLinkHealthIntoStatusKeys)
{
    BluetoothHarness h;
    std::vector<QString> statuses;
    int calls = 0;
    BluetoothEcgPreviewDataSource source(h.service, QStringLiteral("SN-1"), false, [&](const auto&) { ++calls; });
    auto sub = source.statuses().listen([&](const QString& s) { statuses.push_back(s); });
    const DateTime first = DateTime::fromMicrosSinceEpoch(1000000);
    const DateTime second = DateTime::fromMicrosSinceEpoch(2000000);
    // Six snapshots give five keys. The second repeats both status and time and is swallowed; the
    // third is online again with a newer time and is reported. Later ones share that time but
    // change the status, which is enough to be reported.
    const std::vector<BleLinkHealthSnapshot> snapshots = {{BleLinkHealthStatus::online, {}, first},
                                                          {BleLinkHealthStatus::online, {}, first},
                                                          {BleLinkHealthStatus::online, {}, second},
                                                          {BleLinkHealthStatus::degraded, {}, second},
                                                          {BleLinkHealthStatus::online, {}, second},
                                                          {BleLinkHealthStatus::offline, {}, second}};
    for (const auto& snapshot : snapshots) {
        source.handleLinkHealth(snapshot);
    }
    // The callback runs for the repeated snapshot too, although that one yields no key.
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(statuses,
              (std::vector<QString>{QStringLiteral("heartbeat_ok"),
                                    QStringLiteral("heartbeat_ok"),
                                    QStringLiteral("heartbeat_degraded"),
                                    QStringLiteral("heartbeat_ok"),
                                    QStringLiteral("heartbeat_timeout")}));
    // Before start only "idle" passes from the session.
    source.handleServiceStatus(QStringLiteral("connected"));
    source.handleServiceStatus(QStringLiteral("idle"));
    EXPECT_EQ(statuses.back(), QStringLiteral("idle"));
    // Five health keys and idle make six, so the earlier connected added nothing.
    EXPECT_EQ(statuses.size(), 6U);
}

} // namespace
} // namespace qv
