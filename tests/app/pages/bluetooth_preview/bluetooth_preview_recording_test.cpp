// Recording state of the Bluetooth preview page's cards: start times, elapsed texts, the record
// button and the reading of recording replies.

#include "common/entities/device/start_end_mqtt.h"
#include "core/protocol/packet_tool.h"
#include "fake_idle_timers.h"
#include "pages/bluetooth_preview/bluetooth_preview_controller.h"
#include "scoped_clock.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qv::test {
namespace {

// Its address is the key under which the tests look up start times and elapsed texts.
const BluetoothProvisioningDevice recordingCard{.address = QStringLiteral("C0:FF:EE:00:00:01"),
                                                .name = QStringLiteral("bio_QV30000001")};

// Builds a reply as the protocol layer would deliver it. The type carries the top bit and the base
// type does not: 70 becomes 0x8046.
BleProtocolPacket recordingPacketOf(std::uint16_t baseType, std::vector<std::uint8_t> payload)
{
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(payload));
    BleProtocolPacket packet;
    packet.packet.type = static_cast<std::uint16_t>(baseType | 0x8000);
    packet.packet.baseType = baseType;
    packet.packet.payload = std::span<const std::uint8_t>(*bytes);
    // The payload is a view that owns nothing. Sharing the bytes here keeps them alive after this
    // function returns.
    packet.frame = bytes;
    return packet;
}

TEST(BluetoothRecordingReply, ReadsBothFormsAndRefusesOtherLengths)
{
    const auto field = PacketTool::snField(QStringLiteral("QV30000009"));
    std::vector<std::uint8_t> withSn(field.begin(), field.end());
    // The serial number field followed by one code byte makes the 33-byte form.
    withSn.push_back(2);
    const StartEndMqtt named =
        BluetoothPreviewController::startEndFromPacket(recordingPacketOf(70, withSn), "QV30000001");
    EXPECT_EQ(named.sn, QStringLiteral("QV30000009")) << "the reply's own SN wins";
    EXPECT_EQ(named.code, 2);
    EXPECT_EQ(named.type, 70);

    // A single byte is the code alone, so the serial number comes from the second argument.
    const StartEndMqtt bare = BluetoothPreviewController::startEndFromPacket(recordingPacketOf(71, {0}), "QV30000001");
    EXPECT_EQ(bare.sn, QStringLiteral("QV30000001"));
    EXPECT_EQ(bare.code, 0);
    EXPECT_EQ(bare.type, 71);

    // Caught by hand because the message, with the actual length in it, is checked as well as the
    // type.
    try {
        (void)BluetoothPreviewController::startEndFromPacket(recordingPacketOf(70, {0, 1}), "QV30000001");
        FAIL() << "a two-byte reply must not pass";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("蓝牙命令回复 payload 长度应为 1 或 33 字节，实际 2"));
    }
}

struct RecordingBench
{
    RecordingBench()
    {
        // The clock starts 0.4 s past a whole second, so a start time that was not cut to whole
        // seconds would be noticed.
        timers.clock.setNow(DateTime::fromMicrosSinceEpoch(1'700'000'000'400'000LL));
        controller.setTimerFactory(timers.factory());
    }

    [[nodiscard]] QString text() const
    {
        const auto& texts = controller.state().recordDurationTexts.get();
        const auto found = texts.find(recordingCard.address);
        return found == texts.end() ? QString() : found->second;
    }

    FakeTimers timers;
    // Member order matters: the fake clock is in place before the controller is built and stays
    // until the controller is gone.
    ScopedClock scopedClock{timers.clock};
    BluetoothPreviewController controller{BluetoothPreviewEntryMode::authenticated};
};

TEST(BluetoothRecordingState, StartTimesAreWholeSecondsAndTheTextTicksEverySecond)
{
    struct Case
    {
        const char* name;
        std::int64_t startedSecondsAgo;
        QString text;
    };

    // 3725 s is one hour, two minutes and five seconds. Hours may grow past two digits, and a
    // start later than now gives dashes.
    const std::vector<Case> cases = {
        {"just started", 0, QStringLiteral("00:00:00")},
        {"an hour and a bit", 3725, QStringLiteral("01:02:05")},
        {"a hundred hours", 360000, QStringLiteral("100:00:00")},
        {"start in the future", -5, QStringLiteral("--:--:--")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBench bench;
        // The extra 0.3 s puts the start at 0.7 s past a second. For the first row that is later
        // than now; cut down to the whole second it lies 0.4 s back and reads 00:00:00. Rounding
        // up would put it in the future and give dashes.
        const DateTime start = bench.timers.clock.now().addMicros(-c.startedSecondsAgo * 1'000'000 + 300'000);
        bench.controller.syncRecordStartedAtByStatus(recordingCard.address, true, start);
        EXPECT_EQ(
            bench.controller.state().recordStartedAt.get().at(recordingCard.address).microsSinceEpoch() % 1'000'000, 0);
        EXPECT_EQ(bench.text(), c.text);
    }

    RecordingBench bench;
    bench.controller.syncRecordStartedAtByStatus(recordingCard.address, true, std::nullopt); // no start known: now
    EXPECT_EQ(bench.text(), QStringLiteral("00:00:00"));
    // The start was cut to the whole second, so the elapsed time is now 1.4 s and reads 00:00:01.
    bench.timers.advance(1s);
    EXPECT_EQ(bench.text(), QStringLiteral("00:00:01"));
    bench.timers.advance(2s);
    EXPECT_EQ(bench.text(), QStringLiteral("00:00:03"));
    // A recording seen again keeps its known start.
    bench.controller.syncRecordStartedAtByStatus(recordingCard.address, true, std::nullopt);
    EXPECT_EQ(bench.text(), QStringLiteral("00:00:03"));

    // Stopping removes the elapsed text and also the timer behind it.
    bench.controller.syncRecordStartedAtByStatus(recordingCard.address, false, std::nullopt);
    EXPECT_TRUE(bench.controller.state().recordDurationTexts.get().empty());
    EXPECT_EQ(bench.timers.pending(), 0U) << "no tick without a recording";
}

TEST(BluetoothRecordingState, ButtonTitleFollowsTheFirstMatchingRow)
{
    struct Case
    {
        const char* name;
        int pending;
        bool unknown;
        bool syncFailed;
        bool recordingBit;
        std::optional<QString> durationText;
        QString title;
    };

    // Rows set conflicting inputs to fix the order: failed sync beats syncing, and syncing beats
    // the recording bit. A waiting command beats an unknown state as well as the recording bit.
    // With the bit alone and no known start, the time reads 00:00:00.
    const std::vector<Case> cases = {
        {"sync failed", 0, true, true, true, std::nullopt, QStringLiteral("状态同步失败")},
        {"syncing", 0, true, false, true, std::nullopt, QStringLiteral("状态同步中")},
        {"start waits over an unknown state", 70, true, false, false, std::nullopt, QStringLiteral("开始记录中...")},
        {"stop waits", 71, false, false, true, std::nullopt, QStringLiteral("结束记录中...")},
        {"idle", 0, false, false, false, std::nullopt, QStringLiteral("开始记录")},
        {"recording by the bit", 0, false, false, true, std::nullopt, QStringLiteral("记录中 00:00:00")},
        {"given text", 0, false, false, true, QStringLiteral("00:12:00"), QStringLiteral("记录中 00:12:00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBench bench;
        auto& state = bench.controller.state();
        state.stateUnknownAddresses.set(c.unknown ? std::set<QString>{recordingCard.address} : std::set<QString>{});
        state.stateSyncFailedAddresses.set(c.syncFailed ? std::set<QString>{recordingCard.address}
                                                        : std::set<QString>{});
        DeviceInfoMqtt info;
        // The value 2 marks a recording in the device's status, 0 none.
        info.curAcqStatus = c.recordingBit ? 2 : 0;
        EXPECT_EQ(bench.controller.buildRecordButtonTitle(recordingCard, info, c.pending, c.durationText), c.title);
    }

    // A known start alone counts as recording, with its elapsed text.
    RecordingBench bench;
    // There is no device information here. The start 65 s ago is enough for the title and gives
    // 00:01:05.
    bench.controller.syncRecordStartedAtByStatus(
        recordingCard.address, true, bench.timers.clock.now().addMicros(-65'000'000));
    EXPECT_EQ(bench.controller.buildRecordButtonTitle(recordingCard, std::nullopt, 0),
              QStringLiteral("记录中 00:01:05"));
    // Zero stands for no waiting command.
    EXPECT_EQ(bench.controller.pendingRecordAckType(recordingCard), 0);
}

} // namespace
} // namespace qv::test
