/*
 * Checks how the display controller turns commands, replies, device information and vitals into
 * observable state and toasts. Commands leave through the recording port; answers come back
 * through direct handler calls or, in the last test, over the event bus. A record command keeps
 * its type number, 70 for start and 71 for stop, in the waiting state until an answer, a failure
 * or a time-out clears it to 0. Time moves by the harness's fake clock, so time-outs are checked
 * to the millisecond.
 */
#include "core/event_bus/app_event_bus.h"
#include "ecg_display_harness.h"
#include "global/global.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::PreviewHarness;

// The defaults make a successful reply from the harness's own device; code 0 means accepted.
StartEndMqtt reply(int type, int code = 0, const QString& sn = QStringLiteral("SN-1"))
{
    return StartEndMqtt{sn, code, type};
}

// Device information with just the two fields these tests vary: the acquisition status and the
// protection bits.
DeviceInfoMqtt commandsInfo(std::int64_t acq = 0, std::int64_t protection = 0)
{
    DeviceInfoMqtt i;
    i.deviceSn = QStringLiteral("SN-1");
    i.curAcqStatus = acq;
    i.protectionModeStatus = protection;
    return i;
}

TEST(EcgDisplayCommands, StartRecordingWaitsForTheReplyThenConfirmsThroughDeviceInformation)
{
    PreviewHarness h;
    // Held by reference, so each later get reads the current value. It is the type number of the
    // awaited command, or 0 for none.
    auto& waiting = h.controller->state().recordCommandWaiting;
    test::await(h.controller->startRecording());
    EXPECT_EQ(waiting.get(), 70);
    test::await(h.controller->stopRecording());
    EXPECT_EQ(h.port->count(QStringLiteral("stopRecording")), 0) << "one record command at a time";

    // An accepted start does not end the wait. It triggers a device information read, and settling
    // lets that queued command reach the port.
    h.controller->handleStartEnd(reply(70));
    test::settle();
    EXPECT_EQ(h.port->count(QStringLiteral("readDeviceInfo")), 1);
    EXPECT_EQ(waiting.get(), 70);
    // Acquisition status 2 is what confirms the recording: it ends the wait and sets the recording
    // flag.
    h.controller->handleDeviceUpdate128(commandsInfo(2));
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_TRUE(h.controller->state().isRecording.get());

    PreviewHarness silent; // no reply: a read after 8 s, the wait ends silently at 20 s
    test::await(silent.controller->startRecording());
    silent.advance(8s);
    EXPECT_EQ(silent.port->count(QStringLiteral("readDeviceInfo")), 1);
    // 8 s and 11.999 s make 19.999 s, still inside the wait. The next millisecond completes the 20
    // s.
    silent.advance(12s - 1ms);
    EXPECT_EQ(silent.controller->state().recordCommandWaiting.get(), 70);
    silent.advance(1ms);
    EXPECT_EQ(silent.controller->state().recordCommandWaiting.get(), 0);
    EXPECT_TRUE(silent.toasts.empty());
}

TEST(EcgDisplayCommands, RecordRepliesAndTimeOutsEndTheWaitAsTheTableSays)
{
    PreviewHarness h;
    auto& waiting = h.controller->state().recordCommandWaiting;
    test::await(h.controller->stopRecording());
    // A stop gives up after 8 s and tells the user, whereas an unanswered start ends silently at
    // 20 s.
    h.advance(8s);
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(h.toasts, std::vector<QString>{QStringLiteral("结束记录等待超时，请稍后重试")});

    h.toasts.clear();
    test::await(h.controller->startRecording());
    // A refusal ends the wait at once, without a device read. Code 7 has a text of its own, while
    // 0x1A below falls back to the general failure text with the code in hexadecimal.
    h.controller->handleStartEnd(reply(70, 7));
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(h.toasts, std::vector<QString>{QStringLiteral("处于保护模式，无法开始记录（0x07）")});

    h.toasts.clear();
    // The wait is entered from outside and nothing is sent from here, yet the reply is still
    // handled by this controller.
    h.controller->syncExternalRecordCommandWaiting(71);
    h.controller->handleStartEnd(reply(71, 0x1A));
    EXPECT_EQ(h.toasts, std::vector<QString>{QStringLiteral("结束记录失败，错误码：0x1A")});

    h.controller->state().isRecording.set(true);
    h.controller->syncExternalRecordCommandWaiting(71);
    // Unlike a start, an accepted stop is final: the flag and the duration are reset without
    // waiting for device information.
    h.controller->handleStartEnd(reply(71));
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_FALSE(h.controller->state().isRecording.get());
    EXPECT_EQ(h.controller->state().recordDurationText.get(), QStringLiteral("00:00:00"));

    h.controller->syncExternalRecordCommandWaiting(70); // the home's own start runs no timer here
    h.advance(30s);
    EXPECT_EQ(waiting.get(), 70);
    EXPECT_EQ(h.port->count(QStringLiteral("readDeviceInfo")), 0);
    // Clearing names the command it belongs to, so a late clear for 71 must leave a wait for 70
    // alone.
    h.controller->clearExternalRecordCommandWaiting(71);
    EXPECT_EQ(waiting.get(), 70);
    h.controller->clearExternalRecordCommandWaiting(70);
    EXPECT_EQ(waiting.get(), 0);

    h.controller->handleStartEnd(reply(71, 3, QStringLiteral("OTHER")));
    EXPECT_EQ(h.toasts.size(), 1u) << "replies of other devices are not ours";
}

TEST(EcgDisplayCommands, SendFailuresShowTheRefusalOrAPrefixedText)
{
    PreviewHarness h;
    // A command exception carries text meant for the user and is shown unchanged. Other errors get
    // a prefix naming the command, and a blank message leaves that prefix alone, without a colon.
    h.port->failures[QStringLiteral("startRecording")] =
        std::make_exception_ptr(EcgPreviewCommandException(QStringLiteral("请先绑定有效病人后再开始记录")));
    h.port->failures[QStringLiteral("stopRecording")] =
        std::make_exception_ptr(StateError(QStringLiteral("MQTT 服务正在连接或暂不可用")));
    h.port->failures[QStringLiteral("startImpedanceTest")] = std::make_exception_ptr(StateError(QStringLiteral("  ")));
    test::await(h.controller->startRecording());
    // The stop gets as far as the port because the failed start has already released the wait.
    test::await(h.controller->stopRecording());
    test::await(h.controller->impedanceTest());
    EXPECT_EQ(h.toasts,
              (std::vector<QString>{QStringLiteral("请先绑定有效病人后再开始记录"),
                                    QStringLiteral("结束记录下发失败: MQTT 服务正在连接或暂不可用"),
                                    QStringLiteral("阻抗测试下发失败")}));
    EXPECT_EQ(h.controller->state().recordCommandWaiting.get(), 0);
    EXPECT_FALSE(h.controller->state().impedanceTestWaiting.get());
}

TEST(EcgDisplayCommands, ImpedancesAreKiloOhmsRoundedHalfAwayFromZero)
{
    PreviewHarness h;
    test::await(h.controller->impedanceTest());
    EXPECT_TRUE(h.controller->state().impedanceTestWaiting.get());
    // Values arrive in ohms: 1499.6 gives 1, 1500 gives 2 and -1500 gives -2. NaN, infinity and
    // 1e300 have no usable integer form and show 0.
    ImpedanceReplyMqtt r{QStringLiteral("SN-1"),
                         {1499.6,
                          1500.0,
                          -1500.0,
                          0.0,
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          1e300,
                          2499.9}};
    h.controller->handleImpedanceTest129(r);
    std::vector<int> shown;
    for (const auto& value : h.controller->state().impedances) {
        shown.push_back(value.get());
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 2, -2, 0, 0, 0, 0, 2}));
    EXPECT_FALSE(h.controller->state().impedanceTestWaiting.get());
    // The dashboard receives the same rounded numbers, here the second value.
    EXPECT_EQ(h.controller->state().dashboardController.imped(1).get(), 2);

    test::await(h.controller->impedanceTest());
    h.advance(3s);
    EXPECT_FALSE(h.controller->state().impedanceTestWaiting.get()) << "no reply: the wait ends after 3 s";
    EXPECT_TRUE(h.toasts.empty());
}

TEST(EcgDisplayCommands, ElapsedRecordingTimeCountsFromTheWholeSecondOfTheStart)
{
    PreviewHarness h;
    // The clock stands on a whole second, so the start lies at a fraction of .6. Cutting that off
    // moves it back to 3726 s ago, which is 1 h, 2 min and 6 s.
    const DateTime start = h.timers.clock.now().addMicros(-3725'400'000);
    h.controller->state().isRecording.set(true);
    h.controller->syncExternalRecordStartedAt(start);
    EXPECT_EQ(h.controller->state().recordDurationText.get(), QStringLiteral("01:02:06"))
        << "the start is cut to its whole second";
    h.controller->syncExternalRecordStartedAt(h.timers.clock.now().addMicros(-3725'000'000));
    EXPECT_EQ(h.controller->state().recordDurationText.get(), QStringLiteral("01:02:05"));
    // Without a start time the text returns to zero even though the recording flag is still set.
    h.controller->syncExternalRecordStartedAt(std::nullopt);
    EXPECT_EQ(h.controller->state().recordDurationText.get(), QStringLiteral("00:00:00"));
}

TEST(EcgDisplayCommands, HeartRateRepliesUpdateVitalsAndKeepAnUnknownBedState)
{
    PreviewHarness h;
    auto& s = h.controller->state();
    HrReplyMqtt hr;
    hr.sn = QStringLiteral("SN-1");
    // The fraction is cut, not rounded: 72.9 shows as 72.
    hr.hr = 72.9;
    hr.motion = 3;
    hr.onbed = 1;
    hr.bedStatusTimestamp = 1'700'000'000;
    hr.bedExitCount = 4;
    hr.scores = {6.2, -1.0, 8.0, 0, 0, 0, 0, std::numeric_limits<double>::quiet_NaN()};
    h.controller->handleReceiveHR(hr);
    EXPECT_EQ(s.heartRate.get(), 72);
    EXPECT_TRUE(s.isInBed.get());
    EXPECT_TRUE(s.hasBedStatus.get());
    EXPECT_FALSE(s.bedStatusTimeText.get().isEmpty());
    EXPECT_EQ(s.channelScores[1].get(), 0.0) << "negative scores show 0.0";
    EXPECT_TRUE(std::isnan(s.channelScores[7].get()));

    // Neither in nor out of bed: the previous state stays, while the other fields of the same
    // message are still applied.
    hr.onbed = 2;
    hr.hr = std::numeric_limits<double>::quiet_NaN();
    hr.motion = 5;
    hr.bedExitCount = 6;
    hr.scores[0] = 7.5;
    h.controller->handleReceiveHR(hr);
    EXPECT_EQ(s.heartRate.get(), 0) << "a heart rate without a number shows as none";
    EXPECT_TRUE(s.isInBed.get());
    EXPECT_EQ(s.bodyMovement.get(), 5);
    EXPECT_EQ(s.outOfBedCount.get(), 6);
    EXPECT_EQ(s.channelScores[0].get(), 7.5);

    // Too large for an int, so it is treated like a missing number instead of being converted.
    hr.hr = 1e12;
    h.controller->handleReceiveHR(hr);
    EXPECT_EQ(s.heartRate.get(), 0);

    h.controller->handleReceiveResp(RespReplyMqtt{QStringLiteral("OTHER"), 18});
    EXPECT_EQ(s.respirationRate.get(), 0);
    h.controller->handleReceiveResp(RespReplyMqtt{QStringLiteral("SN-1"), 18});
    EXPECT_EQ(s.respirationRate.get(), 18);
    // Going offline resets the rate from 18 to 0, and the 20 that follows is ignored even though
    // the SN matches.
    h.controller->setAlive(false);
    h.controller->handleReceiveResp(RespReplyMqtt{QStringLiteral("SN-1"), 20});
    EXPECT_EQ(s.respirationRate.get(), 0) << "offline: cleared, and replies change nothing";
}

TEST(EcgDisplayCommands, GoingOfflineClearsOnceAndLowBatteryIsToldEveryTime)
{
    int lowBattery = 0;
    PreviewHarness h({.lowBatteryProtectionListener = [&] { ++lowBattery; }});
    const quint64 version = h.controller->state().dashboardController.version().get();
    h.controller->setAlive(false);
    h.controller->setAlive(false);
    // The version counts dashboard changes: two offline calls in a row clear it once.
    EXPECT_EQ(h.controller->state().dashboardController.version().get(), version + 1);
    // A heartbeat brings the device back online without touching the version, so the next offline
    // call clears again and makes two in all.
    h.controller->handleDeviceHeartbeat132(DeviceHeartbeatMqtt{QStringLiteral("SN-1"), 0, 0, 0, DateTime()});
    EXPECT_TRUE(h.controller->state().alive.get());
    h.controller->setAlive(false);
    EXPECT_EQ(h.controller->state().dashboardController.version().get(), version + 2);

    h.controller->handleDeviceUpdate128(commandsInfo(0, 0x05));
    h.controller->handleDeviceUpdate128(commandsInfo(0, 0x05));
    // 0x04 differs from 0x05 in the lowest bit alone and does not call the listener. The two equal
    // messages before it each do.
    h.controller->handleDeviceUpdate128(commandsInfo(0, 0x04));
    EXPECT_EQ(lowBattery, 2);
}

TEST(EcgDisplayCommands, BluetoothPreviewsTakeCardVitalsAndIgnoreTheBus)
{
    auto options = EcgDisplayControllerOptions::bluetoothDefaults();
    options.previewContext = EcgPreviewContext::bluetooth(QStringLiteral("AA:BB"), QStringLiteral("SN-1"), {}, {});
    PreviewHarness h(options);
    auto& s = h.controller->state();
    HrReplyMqtt hr;
    hr.sn = QStringLiteral("SN-1");
    hr.hr = 80;
    // The SN matches, yet a Bluetooth preview drops this reply, so 80 is never shown.
    h.controller->handleReceiveHR(hr);
    EXPECT_EQ(s.heartRate.get(), 0);

    hr.scores[0] = 9.0;
    hr.bedExitCount = 2;
    BluetoothCardVitals vitals;
    vitals.hr = 66;
    vitals.resp = 14;
    vitals.hasBedStatus = true;
    vitals.onbed = 1;
    // The attached reply still says 80, but the card's own 66 is displayed; the reply supplies the
    // channel scores.
    vitals.latestHr = hr;
    h.controller->syncBluetoothVitals(QStringLiteral("SN-1"), vitals);
    EXPECT_EQ(s.heartRate.get(), 66);
    EXPECT_TRUE(s.isInBed.get());
    EXPECT_EQ(s.channelScores[0].get(), 9.0);
    // Changed by hand as a marker: applying the reply a second time would bring back 9.0.
    s.channelScores[0].set(1.0);
    h.controller->syncBluetoothVitals(QStringLiteral("SN-1"), vitals);
    EXPECT_EQ(s.channelScores[0].get(), 1.0) << "the same heart-rate reply is not applied twice";
}

TEST(EcgDisplayCommands, BusMessagesReachTheControllerAfterReady)
{
    PreviewHarness h;
    h.controller->onReady();
    AppEventBus::impedanceStream.add(ImpedanceReplyMqtt{QStringLiteral("SN-1"), {2000, 0, 0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(h.controller->state().impedances[0].get(), 2);
    // Closing ends the bus subscriptions, so the 5000 ohms sent next must not replace the 2
    // already shown.
    h.controller->onClose();
    AppEventBus::impedanceStream.add(ImpedanceReplyMqtt{QStringLiteral("SN-1"), {5000, 0, 0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(h.controller->state().impedances[0].get(), 2);
    test::settle();
}

} // namespace
} // namespace qv
