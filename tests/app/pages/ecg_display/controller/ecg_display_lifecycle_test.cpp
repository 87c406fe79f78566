/*
 * Drives an EcgDisplayController through construction, init, close, dispose and a swap of
 * Bluetooth sources, with scripted sources and fake timers in place of real ones. Time moves only
 * when a fake timer is advanced, and test::settle() lets pending coroutines run before the
 * expectations read their effects. Several cases hold the source's disposal open with a gate, so
 * that overlapping calls can be seen waiting for the same cleanup. The session service registry
 * and the cached device states in Global outlive a single test, so the cases that fill them also
 * empty them.
 */
#include "ecg_display_harness.h"
#include "global/global.h"
#include "test_support.h"
#include "toolkit/argument_error.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::PreviewHarness;

TEST(EcgDisplayLifecycle, NonPositiveSizesAreRefused)
{
    for (int field = 0; field < 4; ++field) {
        SCOPED_TRACE(field);
        // The conditional chain yields an lvalue, so each pass zeroes exactly one member while the
        // other three keep their defaults. That shows each size is checked by itself.
        EcgDisplayControllerOptions options;
        (field == 0   ? options.previewSps
         : field == 1 ? options.pointsPerFrame
         : field == 2 ? options.dashboardTotalPoints
                      : options.dashboardChunkSize) = 0;
        // A plain try block is used instead of EXPECT_THROW because the message text is compared
        // as well as the type.
        try {
            EcgDisplayController controller(test::previewDevice(), options);
            FAIL() << "a zero size must be refused";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("Invalid argument(s): 预览 SPS、每帧点数、缓存点数和显示块大小必须大于 0"));
        }
    }
}

TEST(EcgDisplayLifecycle, DisposeRunsOnceAndTheIdleLogoutAppliesAgainAfterwards)
{
    // These timers belong to the idle service alone. Advancing them by 31 minutes leaves the
    // preview's own timers in h.timers where they were.
    test::FakeTimers idleTimers;
    auto service = std::make_shared<SessionIdleTimeoutService>();
    service->setTimerFactory(idleTimers.factory());
    service->setIsLoggedIn([] { return true; });
    int logouts = 0;
    service->setLogout([&]() -> QCoro::Task<> {
        ++logouts;
        co_return;
    });
    registry().put(service, {}, true);
    service->start();

    PreviewHarness h;
    // The unfinished gate keeps the source's disposal pending, so the second disposeRx() call is
    // made while the first is still running.
    h.source->disposeGate = Completion<void>();
    h.controller->onInit();
    idleTimers.advance(31min);
    test::settle();
    EXPECT_EQ(logouts, 0) << "an open preview suppresses the idle logout";

    auto first = h.controller->disposeRx();
    auto second = h.controller->disposeRx();
    int done = 0;
    // The tasks are passed as parameters because a coroutine keeps its parameters in its own
    // frame. Captures would dangle once this temporary lambda is destroyed.
    detach([](QCoro::Task<> a, QCoro::Task<> b, int* count) -> QCoro::Task<> {
        co_await std::move(a);
        ++*count;
        co_await std::move(b);
        ++*count;
    }(std::move(first), std::move(second), &done));
    test::settle();
    EXPECT_EQ(h.source->disposals, 1);
    EXPECT_EQ(done, 0) << "both wait for the one disposal";
    h.source->disposeGate.complete();
    test::settle();
    EXPECT_EQ(done, 2);
    // A third call after the disposal has ended must still complete, without disposing the source
    // again.
    test::await(h.controller->disposeRx());
    EXPECT_EQ(h.source->disposals, 1);
    EXPECT_EQ(h.timers.pending(), 0u) << "every timer stopped";

    // The same 31 minutes that did nothing during the preview now cause one logout, so disposal
    // has lifted the suppression.
    idleTimers.advance(31min);
    test::settle();
    EXPECT_EQ(logouts, 1);
    registry().remove<SessionIdleTimeoutService>({}, true);
}

TEST(EcgDisplayLifecycle, CloseDropsLaterSourceEventsAndStopsTheDashboard)
{
    PreviewHarness h;
    h.controller->onInit();
    h.controller->onReady();
    EXPECT_TRUE(h.controller->state().dashboardController.isStreaming());
    h.controller->onClose();
    test::settle();
    EXPECT_TRUE(h.controller->state().closing.get());
    EXPECT_FALSE(h.controller->state().dashboardController.isStreaming());
    // The source is still able to emit after the close. The empty queue shows that the controller
    // no longer takes its frames.
    h.source->frame(1);
    EXPECT_TRUE(h.controller->state().rawFrameQueue.empty());
    EXPECT_EQ(h.source->disposals, 1);
}

TEST(EcgDisplayLifecycle, ConstructionTakesTheCachedDeviceInformationAndRecordingState)
{
    // Global is shared by the whole process, so states cached by earlier tests are dropped before
    // this one publishes its own.
    Global::clearLatestDeviceStates();
    DeviceInfoMqtt cached;
    cached.deviceSn = QStringLiteral("SN-C");
    cached.curAcqStatus = 2;
    cached.recordStartTimestamp = 1'600'000'000;
    (void)Global::publishDeviceInfo(cached);

    PreviewHarness h({}, test::previewDevice(QStringLiteral("SN-C")));
    const auto& state = h.controller->state();
    ASSERT_TRUE(state.device.get().deviceInfoMqtt.has_value());
    EXPECT_EQ(state.device.get().deviceInfoMqtt->recordStartTimestamp, 1'600'000'000);
    EXPECT_TRUE(state.isRecording.get());
    // The cached start is in seconds and the state holds milliseconds: 1'600'000'000 becomes
    // 1'600'000'000'000. The std::int64_t operand keeps the product from overflowing a 32-bit int.
    EXPECT_EQ(state.recordStartedAtMs.get(), std::int64_t{1'600'000'000} * 1000);
    EXPECT_TRUE(state.deviceRecording());
    Global::clearLatestDeviceStates();

    // With the cache emptied, a new controller starts with no recording and the disconnected
    // status text.
    PreviewHarness plain;
    EXPECT_FALSE(plain.controller->state().isRecording.get());
    EXPECT_FALSE(plain.controller->state().deviceRecording());
    EXPECT_EQ(plain.controller->state().connectionStatus.get(), QStringLiteral("未连接"));
}

TEST(EcgDisplayLifecycle, BluetoothSessionsDetachOnceAndAttachOnlyAfterCleanup)
{
    auto options = EcgDisplayControllerOptions::bluetoothDefaults();
    options.previewContext = EcgPreviewContext::bluetooth(QStringLiteral("AA:BB"), QStringLiteral("SN-1"), {}, {});
    PreviewHarness h(options);
    h.source->disposeGate = Completion<void>();
    h.controller->onInit();
    EXPECT_EQ(h.tokenRequests, 0) << "Bluetooth previews connect on startConnect only";
    h.replyWithToken(); // a scripted source is not the Bluetooth kind, so it still takes a token
    test::await(h.controller->startConnect());
    EXPECT_EQ(h.source->starts, 1);

    auto first = h.controller->detachBluetoothSession();
    auto second = h.controller->detachBluetoothSession();
    int done = 0;
    detach([](QCoro::Task<> a, QCoro::Task<> b, int* count) -> QCoro::Task<> {
        co_await std::move(a);
        // The value 2 is written only after both tasks have ended, so it proves that the second
        // detach call completes too.
        co_await std::move(b);
        *count = 2;
    }(std::move(first), std::move(second), &done));
    test::settle();
    EXPECT_EQ(h.status(), QStringLiteral("switching"));
    h.source->frame(1);
    EXPECT_TRUE(h.controller->state().rawFrameQueue.empty()) << "the old source's frame never reaches the queue";

    auto next = std::make_shared<test::ScriptedSource>();
    EcgDisplayController::BluetoothSession session;
    session.dataSource = next;
    session.previewContext =
        EcgPreviewContext::bluetooth(QStringLiteral("CC:DD"), QStringLiteral("SN-2"), QStringLiteral("Two"), {});
    session.device = test::previewDevice(QStringLiteral("SN-2"));
    // The gate is still closed here, so the detach is unfinished and attaching must throw. The
    // same session object is accepted further down, once the gate opens.
    try {
        h.controller->attachBluetoothSession(session);
        FAIL() << "attach before the detach ends";
    } catch (const StateError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Bad state: The previous Bluetooth session must finish cleanup first"));
    }
    h.source->disposeGate.complete();
    test::settle();
    EXPECT_EQ(done, 2);
    EXPECT_EQ(h.source->disposals, 1);
    // Two overlapping detach calls send a single stopPreview command.
    EXPECT_EQ(h.port->count(QStringLiteral("stopPreview")), 1);

    h.controller->attachBluetoothSession(session);
    EXPECT_EQ(h.status(), QStringLiteral("connecting"));
    EXPECT_EQ(next->starts, 0) << "attach does not connect";
    // The frame is queued although the new source was never started, so attaching alone subscribes
    // to it.
    next->frame(4);
    EXPECT_EQ(h.controller->state().rawFrameQueue.size(), 1u);
    EXPECT_EQ(h.controller->currentPreviewContext().deviceSn, QStringLiteral("SN-2"));

    PreviewHarness live;
    EXPECT_THROW(test::await(live.controller->detachBluetoothSession()), StateError);
}

} // namespace
} // namespace qv
