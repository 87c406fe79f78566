/*
 * Checks how a device's heartbeat age, connection flags, protection state and signal board are
 * reduced to one status for display. Heartbeat tests come first, since the resulting heartbeat
 * status is an input of the display and message tests. Those build a DeviceStatusInput, change a
 * few fields and expect the highest-ranking condition to hide the others. The last test fills the
 * device's raw information instead, so that the conversion into that input is covered too. Times
 * are measured from one fixed instant.
 */
#include "common/entities/device/device_info_mqtt.h"
#include "common/utils/device_connection_status.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

using Kind = DeviceConnectionStatusKind;
using Heartbeat = DeviceHeartbeatStatus;

// Fixed, so the ages below are exact to the microsecond and do not depend on how long a test
// takes.
const DateTime statusNow = DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000);

// A negative argument gives a time in the future. The cast drops fractions of a microsecond, so
// the rows just past a limit call addMicros with whole numbers instead.
std::optional<DateTime> secondsAgo(double seconds)
{
    return statusNow.addMicros(-static_cast<std::int64_t>(seconds * 1'000'000));
}

// Built without device information. The tests expect no status for it, which makes it the neutral
// base on which single fields are changed.
DeviceStatusInput onlineDevice()
{
    return DeviceStatusInput::from(nullptr, Heartbeat::online);
}

// An empty battery or temperature stands for a value not reported. The two flags name a cause
// directly, independent of the measured values.
DeviceStatusInput inProtection(std::optional<std::int64_t> battery,
                               std::optional<std::int64_t> temperature,
                               bool byLowBattery = false,
                               bool byHighTemperature = false)
{
    DeviceStatusInput device = onlineDevice();
    device.isProtectionMode = true;
    device.batteryPercent = battery;
    device.temperatureC = temperature;
    device.isProtectionByLowBattery = byLowBattery;
    device.isProtectionByHighTemperature = byHighTemperature;
    return device;
}

TEST(DeviceHeartbeatStatus, AgeThresholdsAndAliveFlag)
{
    struct Case
    {
        const char* name;
        std::optional<bool> isAlive;
        std::optional<DateTime> lastHeartbeat;
        Heartbeat expected;
    };

    // Both limits belong to the better state: 3,000,000 microseconds is still online and 3,000,001
    // is weak; 10,000,000 is still weak and 10,000,001 is offline. A stamp ahead of the clock
    // counts as fresh. An unknown alive flag has the same effect as false.
    const std::vector<Case> cases = {
        {"one second", true, secondsAgo(1), Heartbeat::online},
        {"exactly 3 s", true, secondsAgo(3), Heartbeat::online},
        {"3 s and 1 us", true, statusNow.addMicros(-3'000'001), Heartbeat::suspectWeakNetwork},
        {"exactly 10 s", true, secondsAgo(10), Heartbeat::suspectWeakNetwork},
        {"10 s and 1 us", true, statusNow.addMicros(-10'000'001), Heartbeat::offline},
        {"stamped 5 s ahead of the clock", true, secondsAgo(-5), Heartbeat::online},
        {"no heartbeat", true, std::nullopt, Heartbeat::offline},
        {"alive flag off", false, secondsAgo(1), Heartbeat::offline},
        {"alive flag unknown", std::nullopt, secondsAgo(1), Heartbeat::offline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveDeviceHeartbeatStatus(c.isAlive, c.lastHeartbeat, statusNow), c.expected);
        // The age function knows nothing of the alive flag, so it can agree only on rows where the
        // flag is true. An empty optional compares unequal to true and is skipped as well.
        if (c.isAlive == true) {
            EXPECT_EQ(resolveDeviceHeartbeatAgeStatus(c.lastHeartbeat, statusNow), c.expected);
        }
    }
}

TEST(DeviceHeartbeatStatus, ReadsTheProcessClockWithoutNow)
{
    // Not const, because the test moves this clock forward.
    FakeClock fake(statusNow);
    const test::ScopedClock clockScope(fake);
    EXPECT_EQ(resolveDeviceHeartbeatAgeStatus(secondsAgo(2)), Heartbeat::online);
    // secondsAgo counts from the fixed instant, not from this clock, so the stamp stands still
    // while its age grows from 2 to 7 and then to 17 seconds.
    fake.advance(std::chrono::seconds(5));
    EXPECT_EQ(resolveDeviceHeartbeatAgeStatus(secondsAgo(2)), Heartbeat::suspectWeakNetwork);
    fake.advance(std::chrono::seconds(10));
    EXPECT_EQ(resolveDeviceHeartbeatStatus(true, secondsAgo(2)), Heartbeat::offline);
}

// The order expected is firmware update, message service, device connection, weak network,
// protection mode and signal board. Rows combine a condition with lower-ranking ones to prove
// which one wins.
TEST(DeviceConnectionStatusDisplay, FirstMatchWins)
{
    struct Case
    {
        const char* name;
        DeviceStatusInput device;
        StationLinkInput link;
        std::optional<DeviceConnectionStatusDisplay> expected;
    };

    DeviceStatusInput offline = DeviceStatusInput::from(nullptr, Heartbeat::offline);
    // This input and heartbeatOffline separate the two ways of being disconnected: either one is
    // enough, even if the other says the device is there.
    DeviceStatusInput notConnected = onlineDevice();
    notConnected.isDeviceConnected = false;
    DeviceStatusInput heartbeatOffline = onlineDevice();
    heartbeatOffline.heartbeatStatus = Heartbeat::offline;
    // Weak network, protection and a detached board hold at once, so the row fails if either lower
    // condition is tested first.
    DeviceStatusInput weakInProtection = inProtection(80, 40);
    weakInProtection.heartbeatStatus = Heartbeat::suspectWeakNetwork;
    weakInProtection.isBoxAttached = false;
    DeviceStatusInput protectionWithoutBoard = inProtection(24, 30);
    protectionWithoutBoard.isBoxAttached = false;
    DeviceStatusInput boardDetached = onlineDevice();
    boardDetached.isBoxAttached = false;
    DeviceStatusInput boardAttached = onlineDevice();
    boardAttached.isBoxAttached = true;

    const DeviceConnectionStatusDisplay disconnected{Kind::deviceDisconnected, "设备未连接...", "等待设备重新上线"};
    // The link values are, in order, firmware updating, its progress text, connecting and
    // reconnecting. Progress is trimmed, and a blank one gives no detail rather than an empty
    // text. The link rows with an offline device show that link conditions rank above the
    // heartbeat. An empty pair of braces leaves the link without influence.
    const std::vector<Case> cases = {
        {"firmware over everything, blank progress",
         offline,
         {true, QStringLiteral("  \t"), true, true},
         DeviceConnectionStatusDisplay{Kind::firmwareUpdating, "固件更新中...", std::nullopt}},
        {"firmware progress trimmed",
         onlineDevice(),
         {true, QStringLiteral(" 升级进度 45% "), false, false},
         DeviceConnectionStatusDisplay{Kind::firmwareUpdating, "固件更新中...", "升级进度 45%"}},
        {"reconnecting wins over connecting",
         offline,
         {false, {}, true, true},
         DeviceConnectionStatusDisplay{Kind::mqttUnavailable, "MQTT 连接异常...", "正在重新连接消息服务"}},
        {"connecting",
         offline,
         {false, {}, true, false},
         DeviceConnectionStatusDisplay{Kind::mqttUnavailable, "MQTT 连接中...", "正在建立消息服务连接"}},
        {"not connected though the heartbeat is fresh", notConnected, {}, disconnected},
        {"heartbeat offline though connected", heartbeatOffline, {}, disconnected},
        {"weak network over protection and board",
         weakInProtection,
         {},
         DeviceConnectionStatusDisplay{Kind::networkUnstable, "网络不稳定...", "心跳延迟，正在等待恢复"}},
        {"protection over a detached board",
         protectionWithoutBoard,
         {},
         DeviceConnectionStatusDisplay{Kind::protectionMode, "保护模式中...", "低电保护：电量 24%"}},
        {"board reported detached",
         boardDetached,
         {},
         DeviceConnectionStatusDisplay{Kind::boxDisconnected, "信号板未接入...", "请检查信号板连接状态"}},
        {"online without device information", onlineDevice(), {}, std::nullopt},
        {"online with the board attached", boardAttached, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Kind, title and detail are compared together; an empty optional means that nothing is to
        // be shown.
        EXPECT_EQ(resolveDeviceConnectionStatusDisplay(c.device, c.link), c.expected);
    }
}

// The message is built from the device alone, without link state. A weak network and protection
// mode add their detail on a second line, while a disconnected device and a detached board give
// just the title.
TEST(DeviceConnectionStatusMessage, FirstMatchWins)
{
    struct Case
    {
        const char* name;
        DeviceStatusInput device;
        std::optional<QString> expected;
    };

    DeviceStatusInput notConnected = onlineDevice();
    notConnected.isDeviceConnected = false;
    // Protection is switched on as well, so this input shows the rank of the weak network in the
    // message too.
    DeviceStatusInput weak = DeviceStatusInput::from(nullptr, Heartbeat::suspectWeakNetwork);
    weak.isProtectionMode = true;
    DeviceStatusInput protectionWithoutBoard = inProtection(std::nullopt, std::nullopt);
    protectionWithoutBoard.isBoxAttached = false;
    DeviceStatusInput boardDetached = onlineDevice();
    boardDetached.isBoxAttached = false;

    const std::vector<Case> cases = {
        {"offline", DeviceStatusInput::from(nullptr, Heartbeat::offline), QStringLiteral("设备未连接...")},
        {"not connected", notConnected, QStringLiteral("设备未连接...")},
        {"weak network over protection", weak, QStringLiteral("网络不稳定...\n心跳延迟，正在等待恢复")},
        {"protection over the board", protectionWithoutBoard, QStringLiteral("保护模式中...\n保护原因待上报")},
        {"board detached", boardDetached, QStringLiteral("信号板未接入...")},
        {"online without device information", onlineDevice(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveDeviceConnectionStatusMessage(c.device), c.expected);
    }
}

TEST(DeviceConnectionStatusDisplay, ProtectionDetailNamesCausesOrMeasurements)
{
    struct Case
    {
        const char* name;
        DeviceStatusInput device;
        QString detail;
    };

    // A cause holds if its flag is set or its value is past the limit: battery below 25 or
    // temperature above 75, so exactly 25 and 75 are no causes. A flagged cause without a reading
    // shows dashes. With both causes, battery comes first. With none, the text says the reason is
    // pending and lists whatever values are known.
    const std::vector<Case> cases = {
        {"battery below 25 without a flag", inProtection(24, 30), "低电保护：电量 24%"},
        {"temperature above 75 without a flag", inProtection(80, 76), "高温保护：温度 76℃"},
        {"high-temperature flag, temperature unknown",
         inProtection(80, std::nullopt, false, true),
         "高温保护：温度 --"},
        {"low-battery flag, battery unknown", inProtection(std::nullopt, 30, true, false), "低电保护：电量 --"},
        {"both causes, low battery first", inProtection(10, 80), "低电保护：电量 10%；高温保护：温度 80℃"},
        {"thresholds are not causes", inProtection(25, 75), "保护原因待上报：电量 25%；温度 75℃"},
        {"no cause, both values", inProtection(80, 40), "保护原因待上报：电量 80%；温度 40℃"},
        {"no cause, temperature only", inProtection(std::nullopt, 40), "保护原因待上报：温度 40℃"},
        {"no cause, no values", inProtection(std::nullopt, std::nullopt), "保护原因待上报"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto display = resolveDeviceConnectionStatusDisplay(c.device);
        // Stops here without a display, since the lines below dereference it.
        ASSERT_TRUE(display.has_value());
        EXPECT_EQ(display->kind, Kind::protectionMode);
        EXPECT_EQ(display->detail, c.detail);
        EXPECT_EQ(resolveDeviceConnectionStatusMessage(c.device), QStringLiteral("保护模式中...\n") + c.detail);
    }
}

TEST(DeviceConnectionStatusDisplay, ReadsDeviceInformationBits)
{
    struct Case
    {
        const char* name;
        std::int64_t protectionModeStatus;
        std::int64_t boxAttached;
        std::optional<DeviceConnectionStatusDisplay> expected;
    };

    // Bit 0 (value 1) switches protection on; 4 and 8 name low battery and high temperature but
    // mean nothing alone. So 1 | 4 = 5 is low-battery protection, while 4 | 8 = 12 is none. For
    // the board, 1 alone means attached, and 2 is read as detached.
    const std::vector<Case> cases = {
        {"bit 0 with low battery bit",
         1 | 4,
         1,
         DeviceConnectionStatusDisplay{Kind::protectionMode, "保护模式中...", "低电保护：电量 50%"}},
        {"bit 0 with high temperature bit",
         1 | 8,
         1,
         DeviceConnectionStatusDisplay{Kind::protectionMode, "保护模式中...", "高温保护：温度 40℃"}},
        {"cause bits without bit 0 are not protection", 4 | 8, 1, std::nullopt},
        {"board value other than 1 is detached",
         0,
         2,
         DeviceConnectionStatusDisplay{Kind::boxDisconnected, "信号板未接入...", "请检查信号板连接状态"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceInfoMqtt info;
        // 50 percent and 40 degrees lie within the limits, so a cause in the result can come only
        // from the bits.
        info.batteryPercent = 50;
        info.temperatureC = 40;
        info.protectionModeStatus = c.protectionModeStatus;
        info.boxAttached = c.boxAttached;
        const DeviceStatusInput device = DeviceStatusInput::from(&info, Heartbeat::online);
        EXPECT_EQ(resolveDeviceConnectionStatusDisplay(device), c.expected);
    }
}

} // namespace
} // namespace qv
