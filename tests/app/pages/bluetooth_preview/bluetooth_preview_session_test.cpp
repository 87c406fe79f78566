// The preview of one device on the Bluetooth preview page, against the simulated Bluetooth LE
// helper process: opening, switching, the first frame, the cleanup chain, link health and the
// recovery after a reconnect. The page's own waits run on fake timers; the helper runs for real.

#include "app/core/bluetooth/ble_helper_fixture.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "common/store/config_store.h"
#include "common/utils/record_command_status.h"
#include "core/bluetooth/ble_device_session_manager.h"
#include "core/bluetooth/ble_errors.h"
#include "core/event_bus/app_event_bus.h"
#include "fake_idle_timers.h"
#include "global/global.h"
#include "pages/bluetooth_preview/bluetooth_preview_controller.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "pages/ecg_display/widgets/ecg_preview_panel/ecg_preview_panel.h"
#include "registered_storage.h"
#include "save_picture.h"
#include "test_support.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QImage>

#include <gtest/gtest.h>

#include <ostream>

using namespace std::chrono_literals;

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload must sit in the namespace
// of QString. These macros open that namespace when Qt is built with one and expand to nothing
// otherwise.
QT_BEGIN_NAMESPACE

// Status lines in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

QT_END_NAMESPACE

namespace qv::test {
namespace {

// Two simulated devices. The expected status lines below spell out names such as bio_QV30000001,
// so a changed serial number has to be changed in those texts too.
constexpr char addressA[] = "C0:FF:EE:00:00:01";
constexpr char snA[] = "QV30000001";
constexpr char addressB[] = "C0:FF:EE:00:00:02";
constexpr char snB[] = "QV30000002";

// Builds one entry of the helper's peripheral list: a device that can be previewed, with its
// defaults first and the keys of extra laid over them. Each test states only what is unusual about
// its device.
Json bedside(const char* address, const char* sn, Json extra = Json::object())
{
    Json entry = Json{{"address", address},
                      {"sn", sn},
                      {"name", std::string("bio_") + sn},
                      {"gatt", "previewStation"},
                      {"previewable", true},
                      {"sampleIntervalMs", 40},
                      {"sampleTypes", Json::array({10})}};
    // Runs after the defaults are set, so a key in extra replaces a default of the same name or
    // adds a new one. {"boxAttached", false} is added, while a "sampleIntervalMs" would replace
    // the 40. The default empty object changes nothing.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        entry[it.key()] = it.value();
    }
    return entry;
}

// The scan result that goes with an entry of bedside(). Address and name must agree with that
// entry, and the name must begin with bio, because the page refuses other names before it opens
// anything.
BluetoothProvisioningDevice deviceOf(const char* address, const char* sn)
{
    return BluetoothProvisioningDevice{
        .address = QString::fromLatin1(address),
        .name = QStringLiteral("bio_") + QString::fromLatin1(sn),
        .rssi = QStringLiteral("-55"),
        .serviceUuids = {BleUuidSet::previewStationSet().service},
    };
}

// Lets the event loop run for a while: replies and timers of the helper land meanwhile.
void settle(std::chrono::milliseconds duration)
{
    (void)waitUntil([] { return false; }, duration);
}

// The tag under which the page is expected to register the display controller of a preview. It is
// built from the address alone, and the tests use it to look into the service registry directly.
QString tagOf(const char* address)
{
    return QStringLiteral("bluetooth-preview-") + QString::fromLatin1(address);
}

// Writes of one frame type to one address (the type sits at byte 12 of a frame, little-endian).
int writesOfType(const char* address, int type)
{
    // Each recorded write is judged by itself, so this counts writes that begin a frame of the
    // given type. Tests that expect one send and no resend depend on the exact number.
    int count = 0;
    // Low byte first, as on the wire: 0x8003 becomes "0380" and 67 (0x43) becomes "4300".
    const QString typeHex = QString::asprintf("%02x%02x", type & 0xFF, (type >> 8) & 0xFF);
    for (const Json& write : ScopedBleHelper::writes()) {
        const QString hex = QString::fromStdString(write["hex"].get<std::string>());
        // Two hex digits stand for one byte, so byte 12 starts at digit 24 and the type takes four
        // digits. The size check passes over writes that end with the type or before it.
        if (write["address"] == address && hex.size() > 28 && hex.mid(24, 4) == typeHex) {
            ++count;
        }
    }
    return count;
}

// One page controller in the full edition with a visible page, its toasts and status lines
// collected, and every one-shot wait of the page on fake timers whose durations are noted.
struct PreviewBench
{
    // The members already exist when this body runs: the helper has been given its peripherals,
    // and the controller is still hidden. The body puts the test doubles in place and shows the
    // page last.
    explicit PreviewBench(Json peripherals)
        : helper(Json{{"radio", "on"}, {"scanIntervalMs", 30}, {"peripherals", std::move(peripherals)}})
    {
        // The latest device states are held globally and would otherwise carry over from a test
        // that ran before in the same process.
        Global::clearLatestDeviceStates();
        Global::overrideEditionForTesting(AppEdition::full);
        // Routes what the protocol service learns over a link to the same global streams the page
        // listens to. The edition hook reads the override set just above, so a test that switches
        // the edition reaches the service as well.
        BleProtocolService::setHooks(BleProtocolHooks{
            .publishDeviceInfo = [](const DeviceInfoMqtt& info) { Global::publishDeviceInfo(info); },
            .publishStartEnd = [](const StartEndMqtt& reply) { Global::publishStartEnd(reply); },
            .isSimpleEdition = [] { return Global::isSimpleEdition(); },
        });
        // Every other wait of the page is a few milliseconds off the whole second, so that the
        // waits of the recovery (whole seconds) can be told apart.
        controller.cardTelemetryDurations = BluetoothCardTelemetrySession::Durations{
            .deviceInfoInterval = 10007ms,
            .deviceInfoTimeout = 35007ms,
            .connectTimeout = 8007ms,
            .syncRtcTimeout = 8007ms,
            .reconnectDelays = {1007ms, 3007ms},
        };
        // 5001, 3001 and 10001 leave a remainder of 1 when divided by 1000, so the timer factory
        // below does not note them. A rounder value here would mix into the recovery waits that
        // tests count.
        controller.durations.previewCleanupWait = 5001ms;
        controller.durations.connectedSignalPoll = 3001ms;
        controller.durations.deviceInfoPoll = 10001ms;
        // Every wait goes to the fake timers, but only whole seconds are noted: 2000 ms is, 5001
        // ms is not. Zero also divides evenly by 1000, hence the extra check that keeps immediate
        // steps out of the list.
        controller.setTimerFactory([this](std::chrono::milliseconds duration, std::function<void()> callback) {
            if (duration.count() > 0 && duration.count() % 1000 == 0) {
                waits.push_back(duration);
            }
            return timers.factory()(duration, std::move(callback));
        });
        controller.setErrorToast([this](const QString& text) { errors.append(text); });
        controller.setWarningToast([this](const QString& text) { warnings.append(text); });
        controller.setSuccessToast([this](const QString& text) { successes.append(text); });
        // These waits pass in real time, since the tests that let them expire do not advance the
        // fake timers for it. They are kept short, and the settle() times in the tests are chosen
        // to outlast them.
        controller.previewServiceTimings =
            BleProtocolService::Timings{.deviceInfo = 500ms, .startPreview = 500ms, .previewFrameWait = 400ms};
        // The display controller restarts its source by itself after a failure. A 20 ms back-off
        // at every step keeps that quick, and dropping its toasts leaves only the page's own texts
        // in errors.
        controller.previewControllerSetup = [](EcgDisplayController& display) {
            display.durations().reconnectBackoff.fill(20ms);
            display.setErrorToast([](const QString&) {});
        };
        // Must come last: whatever the page starts once it is visible has to find the fake timers,
        // the toasts and the shortened durations already in place.
        controller.setPreviewPageVisible(true);
    }

    // Closes the preview and then the card sessions while helper and timers are still alive,
    // because both need them to finish. The hooks and the edition are global, so they are put back
    // only when nothing uses them any more.
    ~PreviewBench()
    {
        await(controller.closePreview());
        await(controller.disposeCardTelemetrySessions());
        BleProtocolService::setHooks({});
        Global::overrideEditionForTesting(std::nullopt);
    }

    // The current line only. Texts that pass by quickly have to be looked up with statusSeen().
    [[nodiscard]] QString status() const
    {
        return controller.state().statusText.get();
    }

    // Looks the controller up by the tag in the page state on every call. After a switch that tag
    // can still carry the address of the first device, so the result belongs to the preview and
    // not to one address.
    [[nodiscard]] EcgDisplayController* display() const
    {
        return controller.previewControllerFor(controller.state().previewControllerTag.get());
    }

    // Searches every line shown since the bench was built. The list is not cleared between
    // openings, so a text from an earlier opening counts as seen too.
    [[nodiscard]] bool statusSeen(const QString& text) const
    {
        return statuses.contains(text);
    }

    // Opens and waits until the status line settles on the given text.
    [[nodiscard]] bool openAndWaitFor(const char* address, const char* sn, const QString& settled)
    {
        // The end of openPreview() does not mean that frames arrive: the wait for the first frame
        // can still be running. That is why the status line is polled afterwards. A line that
        // already shows the settled text passes at once.
        await(controller.openPreview(deviceOf(address, sn)));
        return waitUntil([&] { return status() == settled; });
    }

    // The preview source's own statuses, as the device's session reports them.
    void sessionSays(const QString& status) const
    {
        // Needs an opened preview, as there is no service before the first opening. It feeds the
        // stream the real session would feed, so a test chooses the moment of a failure or a
        // return without touching the link.
        controller.previewService()->statuses().add(status);
    }

    // Declared first, so the helper is there before the controller is built and goes away after
    // it.
    ScopedBleHelper helper;
    // Declared before the controller, because the factory handed to the controller calls into
    // these timers for as long as the controller lives.
    FakeTimers timers;
    // Only waits of whole seconds, in the order they were requested. Tests clear it before a
    // failure and then count from zero.
    std::vector<std::chrono::milliseconds> waits;
    BluetoothPreviewController controller{BluetoothPreviewEntryMode::authenticated};
    QStringList errors;
    QStringList warnings;
    QStringList successes;
    QStringList statuses;
    // Declared last so that it ends first, before the list it appends to and the controller it
    // listens to. It is still active while the destructor body closes the preview.
    Subscription statusListening =
        controller.state().statusText.listen([this](const QString& text) { statuses.append(text); });
};

// The line a successful opening settles on. Tests wait for it as proof that the stream runs, and
// check that it never appeared for an opening that was overtaken.
const QString streamingA = QStringLiteral("正在预览 bio_QV30000001");
const QString streamingB = QStringLiteral("正在预览 bio_QV30000002");

// Checks the two static translations of a start error, the toast and the status line, without a
// device or a bench.
TEST(BluetoothPreviewStartup, FailureTextsFollowTheErrorKind)
{
    struct Case
    {
        const char* name;
        std::exception_ptr error;
        QString toast;
        QString status;
    };

    const QString failed = QStringLiteral("蓝牙预览启动失败，请稍后重试");
    // 67 is the type of the start-preview command; the code is what the device answered.
    const auto refusal = [](int code) { return std::make_exception_ptr(BleRequestException(67, code)); };
    // A refusal shows one text in both places. Other errors get a prefix in the toast, and in the
    // status line either the bare reason or a general text. A closed object and a missing device
    // are recognised by their message, so each is tried in English and in Chinese. An empty
    // message must leave the prefix without a trailing colon.
    const std::vector<Case> cases = {
        {"code 1", refusal(1), QStringLiteral("设备未能连接实时预览服务，请检查网络后重试"), {}},
        {"code 2", refusal(2), QStringLiteral("设备正在上传文件，暂时无法预览"), {}},
        {"code 7", refusal(7), QStringLiteral("设备处于保护模式，无法开始预览"), {}},
        {"code 9", refusal(9), QStringLiteral("设备运行异常，无法开始预览"), {}},
        {"other code", refusal(4), QStringLiteral("设备暂时无法开始预览，请稍后重试"), {}},
        {"time-out",
         std::make_exception_ptr(BleTimeoutError(QStringLiteral("等待蓝牙预览首帧超时"), 8s)),
         QStringLiteral("蓝牙预览启动失败：蓝牙连接或设备响应超时，请确认蓝牙状态正常、设备在附近后重新扫描并重试"),
         failed},
        {"closed object, English",
         std::make_exception_ptr(BleHelperError(QStringLiteral("x"), QStringLiteral("The object has been closed."))),
         QStringLiteral("蓝牙预览启动失败：蓝牙连接已失效，请确认设备在线，重新扫描后重试"),
         QStringLiteral("蓝牙连接已失效，请确认设备在线，重新扫描后重试")},
        {"closed object, Chinese",
         std::make_exception_ptr(StateError(QStringLiteral("对象已关闭。"))),
         QStringLiteral("蓝牙预览启动失败：蓝牙连接已失效，请确认设备在线，重新扫描后重试"),
         QStringLiteral("蓝牙连接已失效，请确认设备在线，重新扫描后重试")},
        {"not found, English",
         std::make_exception_ptr(BleHelperError(QStringLiteral("not_found"), QStringLiteral("Device not found"))),
         QStringLiteral("蓝牙预览启动失败：未找到该蓝牙设备，请重新扫描后再打开预览"),
         QStringLiteral("未找到该蓝牙设备，请重新扫描后再打开预览")},
        {"not found, Chinese",
         std::make_exception_ptr(Exception(QStringLiteral("找不到设备"))),
         QStringLiteral("蓝牙预览启动失败：未找到该蓝牙设备，请重新扫描后再打开预览"),
         QStringLiteral("未找到该蓝牙设备，请重新扫描后再打开预览")},
        {"own failure",
         std::make_exception_ptr(Exception(QStringLiteral("已有预览启动命令正在等待回复"))),
         QStringLiteral("蓝牙预览启动失败：已有预览启动命令正在等待回复"),
         failed},
        {"empty text", std::make_exception_ptr(Exception(QString())), QStringLiteral("蓝牙预览启动失败"), failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BluetoothPreviewController::previewStartupErrorMessage(c.error), c.toast);
        // An empty status in the table means that the status line repeats the toast, as it does
        // for all refusal codes.
        EXPECT_EQ(BluetoothPreviewController::previewStartupFailureStatusText(c.error),
                  c.status.isEmpty() ? c.toast : c.status);
    }
}

// Follows one device through opening, streaming, closing and a second opening, after showing that
// the same call leaves no trace in the simple edition.
TEST(BluetoothPreviewSession, OpensStreamsAndClosesAndTheSimpleEditionDoesNothing)
{
    PreviewBench bench(Json::array({bedside(addressA, snA)}));
    auto& controller = bench.controller;

    // The bench starts in the full edition. It is switched only for this one call and put back
    // before the real opening.
    Global::overrideEditionForTesting(AppEdition::simple);
    await(controller.openPreview(deviceOf(addressA, snA)));
    EXPECT_TRUE(bench.statuses.isEmpty());
    EXPECT_FALSE(controller.isPreviewSessionActive());
    EXPECT_EQ(controller.previewService(), nullptr);
    Global::overrideEditionForTesting(AppEdition::full);

    ASSERT_TRUE(bench.openAndWaitFor(addressA, snA, streamingA));
    EXPECT_TRUE(bench.statusSeen(QStringLiteral("正在连接 bio_QV30000001，并读取设备信息")));
    EXPECT_TRUE(bench.statusSeen(QStringLiteral("已发送设备信息查询，正在打开实时预览")));
    EXPECT_EQ(controller.state().previewControllerTag.get(), tagOf(addressA));
    ASSERT_NE(bench.display(), nullptr);
    EXPECT_EQ(controller.previewControllerForDevice(deviceOf(addressA, snA)), bench.display());
    EXPECT_EQ(controller.previewControllerForDevice(deviceOf(addressB, snB)), nullptr);
    EXPECT_TRUE(controller.isPreviewStreaming());
    EXPECT_TRUE(BleDeviceSessionManager::instance().hasOwner(QString::fromLatin1(addressA)));
    // Kept for the second opening further down, which must leave the number of clock settings as
    // it is.
    const int clockSettings = writesOfType(addressA, 0x8003);
    EXPECT_GE(clockSettings, 1);
    // The status line can change before the first data reaches the dashboard, so this waits for
    // the data instead of checking once.
    ASSERT_TRUE(waitUntil([&] { return bench.display()->state().dashboardController.version().get() > 0; }));

    // With the card session of the device running, the preview forwards no vitals of its own.
    int heartRates = 0;
    // The subscription has to stay in a variable, since it ends when the object goes out of scope.
    const Subscription hr = AppEventBus::hrStream.listen([&](const HrReplyMqtt&) { ++heartRates; });
    ScopedBleHelper::sim("sim.vitals", Json{{"address", addressA}});
    ASSERT_TRUE(waitUntil([&] { return heartRates >= 1; }));
    // Waiting for one heart rate would also pass if a second followed. The pause gives a
    // duplicate, forwarded by both the card session and the preview, time to arrive before the
    // exact count.
    settle(100ms);
    EXPECT_EQ(heartRates, 1);

    await(controller.closePreview());
    EXPECT_EQ(bench.status(), QStringLiteral("扫描蓝牙设备后，等待设备信息并打开预览"));
    // Closing has to undo everything the opening set up: the registered controller, the hold on
    // the device session and, by a write of type 68, the stream on the device.
    EXPECT_FALSE(registry().isRegistered<EcgDisplayController>(tagOf(addressA)));
    EXPECT_FALSE(BleDeviceSessionManager::instance().hasOwner(QString::fromLatin1(addressA)));
    EXPECT_GE(writesOfType(addressA, 68), 1);
    EXPECT_TRUE(bench.errors.isEmpty());

    // With devices listed the line asks for a choice; a second opening sets no clock again.
    controller.handleScannedDevice(deviceOf(addressA, snA));
    ASSERT_TRUE(bench.openAndWaitFor(addressA, snA, streamingA));
    EXPECT_EQ(writesOfType(addressA, 0x8003), clockSettings);
    await(controller.closePreview());
    EXPECT_EQ(bench.status(), QStringLiteral("选择设备后打开预览"));
}

// Each case runs a whole opening on its own bench, so the helper's record of writes and the toasts
// start empty and can be compared exactly.
TEST(BluetoothPreviewSession, RefusalsAndFailedStartsShowTheirTexts)
{
    struct Case
    {
        const char* name;
        Json device;
        QString status;  // the line it settles on
        QString toast;   // error toast, empty: none
        int startWrites; // start-preview commands sent
    };

    const QString timeoutToast =
        QStringLiteral("蓝牙预览启动失败：蓝牙连接或设备响应超时，请确认蓝牙状态正常、设备在附近后重新扫描并重试");
    // replyCodes maps a command type to its answer, so {"67", 2} refuses the start with code 2.
    // silentStarts is the number of starts that bring no frames: with 1 the resend after 400 ms
    // succeeds, with 2 the resend fails as well, and both give two writes. A start that gets no
    // reply at all is not resent, so it stays at one write.
    const std::vector<Case> cases = {
        {"protection alone pauses",
         bedside(addressA, snA, Json{{"protectionModeStatus", 1}}),
         QStringLiteral("设备处于保护模式，已暂停实时预览"),
         {},
         0},
        {"no signal board",
         bedside(addressA, snA, Json{{"boxAttached", false}}),
         QStringLiteral("蓝牙预览启动失败，请稍后重试"),
         QStringLiteral("蓝牙预览启动失败：信号板未接入，无法打开实时预览"),
         0},
        {"uploading",
         bedside(addressA, snA, Json{{"replyCodes", Json{{"67", 2}}}}),
         QStringLiteral("设备正在上传文件，暂时无法预览"),
         QStringLiteral("设备正在上传文件，暂时无法预览"),
         1},
        {"unknown code",
         bedside(addressA, snA, Json{{"replyCodes", Json{{"67", 5}}}}),
         QStringLiteral("设备暂时无法开始预览，请稍后重试"),
         QStringLiteral("设备暂时无法开始预览，请稍后重试"),
         1},
        {"first frame late once: one resend", bedside(addressA, snA, Json{{"silentStarts", 1}}), streamingA, {}, 2},
        {"no first frame",
         bedside(addressA, snA, Json{{"silentStarts", 2}}),
         QStringLiteral("蓝牙预览启动失败，请稍后重试"),
         timeoutToast,
         2},
        {"no reply to start preview",
         bedside(addressA, snA, Json{{"ignoreTypes", Json::array({67})}}),
         QStringLiteral("蓝牙预览启动失败，请稍后重试"),
         timeoutToast,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewBench bench(Json::array({c.device}));
        // The status line is printed on failure because a time-out alone would not tell which
        // other text the opening ended on.
        ASSERT_TRUE(bench.openAndWaitFor(addressA, snA, c.status)) << bench.status().toStdString();
        if (!c.toast.isEmpty()) {
            // The toast is not bound to arrive together with the status line, so it is waited for
            // separately.
            ASSERT_TRUE(waitUntil([&] { return !bench.errors.isEmpty(); }));
            EXPECT_EQ(bench.controller.state().errorText.get(), c.toast);
            EXPECT_EQ(bench.errors, QStringList{c.toast});
            // The failed start keeps its device and its detached controller until the next opening.
            EXPECT_TRUE(bench.controller.isPreviewSessionActive());
            ASSERT_NE(bench.display(), nullptr);
            EXPECT_TRUE(bench.display()->state().closing.get());
        } else {
            // No toast is expected here, so there is nothing to wait for. The short pause gives a
            // late one the chance to show up.
            settle(50ms);
            EXPECT_TRUE(bench.errors.isEmpty());
        }
        EXPECT_EQ(writesOfType(addressA, 67), c.startWrites);
        EXPECT_TRUE(bench.warnings.isEmpty());
    }
}

// Three reasons to refuse a device before any session is made: a foreign name, a link known to be
// offline, and low-battery protection. Each gives a warning and no error.
TEST(BluetoothPreviewSession, RefusedDevicesOnlyShowAWarning)
{
    PreviewBench bench(Json::array({bedside(addressA, snA)}));
    auto& controller = bench.controller;

    await(controller.openPreview(BluetoothProvisioningDevice{.address = QStringLiteral("D4:3B:04:7A:10:22"),
                                                             .name = QStringLiteral("Mi Smart Band 7")}));
    EXPECT_EQ(bench.status(), QStringLiteral("请选择 bio 开头的设备打开预览"));
    // takeFirst() also removes the warning, so the next check sees only its own and the last one
    // can compare the whole list.
    EXPECT_EQ(bench.warnings.takeFirst(), QStringLiteral("此设备不是 bio 预览设备"));

    controller.handleCardLinkHealth(QString::fromLatin1(addressA),
                                    BleLinkHealthSnapshot{.status = BleLinkHealthStatus::offline});
    await(controller.openPreview(deviceOf(addressA, snA)));
    EXPECT_EQ(bench.status(), QStringLiteral("蓝牙未连接，请重新扫描或检查设备"));
    EXPECT_EQ(bench.warnings.takeFirst(), QStringLiteral("蓝牙未连接"));
    // Without this the offline mark would still be there, and the next refusal would come from the
    // link and not from the protection.
    controller.handleCardLinkHealth(QString::fromLatin1(addressA),
                                    BleLinkHealthSnapshot{.status = BleLinkHealthStatus::online});

    DeviceInfoMqtt lowBattery;
    lowBattery.deviceSn = QString::fromLatin1(snA);
    // 0x05 leads to the low-battery text, which asks the user to reopen by hand. The plain value 1
    // in the test before it only pauses the preview.
    lowBattery.protectionModeStatus = 0x05;
    lowBattery.boxAttached = 1;
    Global::publishDeviceInfo(lowBattery);
    // This refusal must leave the status line alone, unlike the two before it, so the old text is
    // kept for comparison.
    const QString before = bench.status();
    await(controller.openPreview(deviceOf(addressA, snA)));
    EXPECT_EQ(bench.status(), before);
    EXPECT_EQ(bench.warnings, QStringList{QStringLiteral("设备处于低电量保护模式，请解除保护后手动重新打开预览")});
    EXPECT_FALSE(controller.isPreviewSessionActive());
    EXPECT_EQ(controller.previewService(), nullptr);
}

// Covers two ways of replacing a preview: overtaking an opening that has not finished, and
// switching away from one that streams.
TEST(BluetoothPreviewSession, AQuickSecondOpenWinsAndASwitchReattachesTheFirstController)
{
    PreviewBench bench(Json::array({bedside(addressA, snA), bedside(addressB, snB)}));
    auto& controller = bench.controller;

    // Two openings in a row: the first stops at its next step without a word.
    detach(controller.openPreview(deviceOf(addressA, snA)));
    ASSERT_TRUE(bench.openAndWaitFor(addressB, snB, streamingB));
    settle(600ms); // longer than every wait of the first opening
    EXPECT_EQ(bench.status(), streamingB);
    EXPECT_EQ(controller.state().previewControllerTag.get(), tagOf(addressB));
    // The overtaken opening must leave nothing behind: no hold on the session, no registered
    // controller, no streaming line and no start command sent to the first device.
    EXPECT_FALSE(BleDeviceSessionManager::instance().hasOwner(QString::fromLatin1(addressA)));
    EXPECT_FALSE(registry().isRegistered<EcgDisplayController>(tagOf(addressA)));
    EXPECT_FALSE(bench.statusSeen(streamingA));
    EXPECT_EQ(writesOfType(addressA, 67), 0);
    await(controller.closePreview());

    ASSERT_TRUE(bench.openAndWaitFor(addressA, snA, streamingA));
    // Kept only to compare identity: the switch must go on with this same object and not build a
    // second controller.
    EcgDisplayController* first = bench.display();
    ASSERT_TRUE(bench.openAndWaitFor(addressB, snB, streamingB));
    EXPECT_TRUE(bench.statusSeen(QStringLiteral("正在切换到 bio_QV30000002，等待上次预览结束")));
    EXPECT_EQ(controller.state().previewControllerTag.get(), tagOf(addressA)) << "the first tag stays";
    EXPECT_EQ(bench.display(), first);
    // The tag still names the first address after a switch, so code that needs the current device
    // has to read previewDevice or the preview context and not take the tag apart.
    EXPECT_EQ(controller.state().previewDevice.get()->address, QString::fromLatin1(addressB));
    EXPECT_EQ(bench.display()->previewContext().bluetoothAddress, QString::fromLatin1(addressB));
    EXPECT_GE(writesOfType(addressA, 68), 1);
    EXPECT_FALSE(BleDeviceSessionManager::instance().hasOwner(QString::fromLatin1(addressA)));
    EXPECT_TRUE(bench.errors.isEmpty());
}

// A stop command that takes longer than the page is willing to wait must make the switch give up,
// and the old session must still end cleanly afterwards.
TEST(BluetoothPreviewSession, ACleanupSlowerThanItsWaitRefusesTheSwitch)
{
    // The delay of 1500 ms on writes of type 68 passes in real time, while the page's wait of 5001
    // ms runs on the fake timers. The test can therefore let the longer wait expire first.
    PreviewBench bench(
        Json::array({bedside(addressA, snA, Json{{"writeDelays", Json{{"68", 1500}}}}), bedside(addressB, snB)}));
    auto& controller = bench.controller;
    ASSERT_TRUE(bench.openAndWaitFor(addressA, snA, streamingA));

    // Not awaited, because the opening is held up by a timer that only the lines below advance.
    detach(controller.openPreview(deviceOf(addressB, snB)));
    // The cleanup has to be under way before time is advanced, otherwise the timer might not have
    // been requested yet and the advance would be lost.
    ASSERT_TRUE(waitUntil([&] { return writesOfType(addressA, 68) == 1; }));
    bench.timers.advance(controller.durations.previewCleanupWait);
    ASSERT_TRUE(waitUntil([&] { return bench.status() == QStringLiteral("正在结束上次预览，请稍后重试"); }));
    settle(1600ms); // the stop lands after the opening gave up
    EXPECT_FALSE(controller.isPreviewSessionActive());
    // The one connect belongs to the first device.
    EXPECT_EQ(ScopedBleHelper::calls("connect"), 1) << "the second device is not connected";

    // Once the old session has ended the user opens it again.
    ASSERT_TRUE(bench.openAndWaitFor(addressB, snB, streamingB));
    EXPECT_TRUE(bench.errors.isEmpty());
}

// Closing while the first frame is still awaited is the user's choice, so the expiring wait must
// neither show an error nor send the start again.
TEST(BluetoothPreviewSession, ClosingDuringTheFrameWaitShowsNoError)
{
    PreviewBench bench(Json::array({bedside(addressA, snA, Json{{"silentStarts", 2}})}));
    auto& controller = bench.controller;
    await(controller.openPreview(deviceOf(addressA, snA)));
    // With silentStarts at 2 no frame can end the wait, so once the start has been written the
    // opening is certain to be waiting when closePreview() is called.
    ASSERT_TRUE(waitUntil([] { return writesOfType(addressA, 67) == 1; }));
    await(controller.closePreview());
    settle(1000ms); // both frame waits would have run out
    EXPECT_TRUE(bench.errors.isEmpty());
    EXPECT_TRUE(controller.state().errorText.get().isEmpty());
    EXPECT_EQ(bench.status(), QStringLiteral("扫描蓝牙设备后，等待设备信息并打开预览"));
    EXPECT_EQ(writesOfType(addressA, 67), 1);
}

// Link reports change the mark of the device they name, but only those of the previewed device
// close the preview. The second half goes through a real drop at the helper and checks that the
// reason stays visible.
TEST(BluetoothPreviewLink, OfflineMarksAndClosesOnlyThePreviewedDevice)
{
    PreviewBench bench(Json::array({bedside(addressA, snA), bedside(addressB, snB)}));
    auto& controller = bench.controller;
    // A device without an entry counts as not lost. This also holds after the link is back,
    // whether the entry was removed or replaced by another text.
    const auto linkLost = [&](const char* address) {
        const auto& texts = controller.state().deviceStatusTexts.get();
        const auto found = texts.find(QString::fromLatin1(address));
        return found != texts.end() && found->second == QStringLiteral("蓝牙未连接");
    };
    ASSERT_TRUE(bench.openAndWaitFor(addressA, snA, streamingA));

    controller.handleCardLinkHealth(QString::fromLatin1(addressB),
                                    BleLinkHealthSnapshot{.status = BleLinkHealthStatus::offline});
    EXPECT_TRUE(linkLost(addressB));
    EXPECT_TRUE(controller.isPreviewStreaming()) << "another device's link leaves the preview alone";
    controller.handleCardLinkHealth(QString::fromLatin1(addressB),
                                    BleLinkHealthSnapshot{.status = BleLinkHealthStatus::online});
    EXPECT_FALSE(linkLost(addressB));

    const QString closed = QStringLiteral("设备蓝牙连接已断开，预览已关闭");
    // Drops the link at the helper instead of calling the handler, so the whole way from the
    // helper to the page is covered.
    ScopedBleHelper::sim("sim.drop", Json{{"address", addressA}});
    ASSERT_TRUE(waitUntil([&] { return bench.status() == closed; }));
    EXPECT_TRUE(linkLost(addressA));
    EXPECT_FALSE(controller.isPreviewSessionActive());
    EXPECT_TRUE(controller.state().previewControllerTag.get().isEmpty());
    EXPECT_TRUE(bench.errors.isEmpty());
    EXPECT_EQ(bench.warnings, QStringList{closed}) << "said also where the header has no status line";

    // The card's own later reports recount the list; the reason stays until the user acts.
    controller.handleCardLinkHealth(QString::fromLatin1(addressA),
                                    BleLinkHealthSnapshot{.status = BleLinkHealthStatus::offline});
    controller.handleCardLinkHealth(QString::fromLatin1(addressA),
                                    BleLinkHealthSnapshot{.status = BleLinkHealthStatus::online});
    EXPECT_EQ(bench.status(), closed);
    await(controller.closePreview());
    EXPECT_EQ(bench.status(), QStringLiteral("扫描蓝牙设备后，等待设备信息并打开预览"));
}

// Low-battery protection that begins while the preview streams has to close it, and the line must
// say why and that reopening is up to the user.
TEST(BluetoothPreviewLink, LowBatteryProtectionClosesThePreview)
{
    PreviewBench bench(Json::array({bedside(addressA, snA)}));
    ASSERT_TRUE(bench.openAndWaitFor(addressA, snA, streamingA));
    // The device itself reports it over its link.
    ScopedBleHelper::sim("sim.set", Json{{"address", addressA}, {"protectionModeStatus", 0x05}});
    // Asks the device at once. The page's own poll of 10001 ms runs on fake timers that this test
    // does not advance.
    await(bench.display()->readDeviceInfo());
    ASSERT_TRUE(waitUntil([&] {
        return bench.status() == QStringLiteral("设备进入低电量保护模式，预览已关闭，请解除保护后手动重新打开");
    }));
    EXPECT_FALSE(bench.controller.isPreviewSessionActive());
    // The controller may be unregistered only after the status line has changed, so this is waited
    // for and not checked once.
    ASSERT_TRUE(waitUntil([] { return !registry().isRegistered<EcgDisplayController>(tagOf(addressA)); }));
}

// The same device can be reported by its Bluetooth link and by the ward's broker. While it is
// previewed, only what the link says may decide the recording state on display.
TEST(BluetoothPreviewLink, ThePreviewFollowsItsLinkNotTheWardsCopyOfTheDevice)
{
    PreviewBench bench(Json::array({bedside(addressA, snA)}));
    ASSERT_TRUE(bench.openAndWaitFor(addressA, snA, streamingA));
    const auto& state = bench.display()->state();
    ASSERT_FALSE(state.isRecording.get());
    // value() throws if no device information has arrived yet, so the test stops here and does not
    // compare empty copies.
    const DeviceInfoMqtt fromLink = state.device.get().deviceInfoMqtt.value();

    // The ward's broker says the same device records; its link says it does not.
    DeviceInfoMqtt fromWard = fromLink;
    // Sets one bit and keeps the others, so the copy differs from the link's only in what concerns
    // recording.
    fromWard.curAcqStatus |= 2;
    fromWard.recordStartTimestamp = 1'700'000'000;
    Global::publishDeviceInfo(fromWard);
    EXPECT_FALSE(state.isRecording.get()) << "one source decides: no flip to the other copy";
    await(bench.display()->readDeviceInfo());
    EXPECT_FALSE(state.isRecording.get());
    ASSERT_TRUE(state.device.get().deviceInfoMqtt.has_value());
    // Confirms that the information held by the display is the last one read over the link, and
    // that the ward's copy has not taken its place.
    EXPECT_TRUE(bench.controller.previewService()->isLastDeviceInfo(*state.device.get().deviceInfoMqtt));
}

// A pass of the recovery after the preview source said its link failed and came back.
struct RecoveryBench : PreviewBench
{
    explicit RecoveryBench(Json device)
        : PreviewBench(Json::array({std::move(device)}))
    {
    }

    // The link fails and returns as the device's session reports it; the preview controller first
    // restarts its source after the failure.
    void linkFailsAndReturns()
    {
        // Text that starts with "error:" is how the source reports a failed link; the page must
        // mark the recovery as pending at once.
        sessionSays(QStringLiteral("error: 蓝牙链路已断开"));
        // An ASSERT needs a function that returns void and ends only this helper when it fails;
        // the calling test goes on to its next line.
        ASSERT_TRUE(controller.isPreviewRecoveryPending());
        linkReturns();
    }

    // Separate from the failure because a pass that has failed leaves the recovery pending: the
    // next pass needs only another return.
    void linkReturns()
    {
        // The display controller first brings its source back up after its 20 ms back-off.
        // Reporting the return before that would get ahead of the restart.
        ASSERT_TRUE(
            waitUntil([&] { return display()->state().connectionStatus.get() == EcgPreviewStatus::connected; }));
        sessionSays(QStringLiteral("connected"));
    }
};

// Takes one preview through four returns of the link: a good one, one without the signal board,
// one with the board back, and one under protection. The running count of start commands shows
// which of them restarted the stream.
TEST(BluetoothPreviewRecovery, AReturningLinkResumesAndTheBoardIsReadTwiceBeforeThePassFails)
{
    RecoveryBench bench(bedside(addressA, snA));
    auto& controller = bench.controller;
    ASSERT_TRUE(bench.openAndWaitFor(addressA, snA, streamingA));

    const int clockSettings = writesOfType(addressA, 0x8003);
    bench.linkFailsAndReturns();
    ASSERT_TRUE(waitUntil([&] { return bench.status() == QStringLiteral("预览已恢复"); }));
    EXPECT_TRUE(bench.statusSeen(QStringLiteral("蓝牙已重连，正在恢复预览")));
    EXPECT_EQ(writesOfType(addressA, 0x8003), clockSettings + 1) << "every pass sets the clock";
    // One start from the opening and one from the recovery.
    EXPECT_EQ(writesOfType(addressA, 67), 2);
    EXPECT_FALSE(controller.isPreviewRecoveryPending());
    EXPECT_TRUE(controller.isPreviewStreaming());

    // The board is gone after the next return: two re-checks 2 s apart, then the back-off.
    ScopedBleHelper::sim("sim.set", Json{{"address", addressA}, {"boxAttached", false}});
    // From here on the position in the list tells the step: two re-checks, then the back-off.
    bench.waits.clear();
    const int infoReads = writesOfType(addressA, 128);
    bench.linkFailsAndReturns();
    // Each round waits until the next re-check has been requested before it advances, since
    // advancing too early would not reach a timer that does not exist yet.
    for (int recheck = 0; recheck < 2; ++recheck) {
        ASSERT_TRUE(waitUntil([&] { return bench.waits.size() == static_cast<std::size_t>(recheck + 1); }));
        EXPECT_EQ(bench.waits.back(), 2s);
        bench.timers.advance(2s);
    }
    ASSERT_TRUE(waitUntil([&] { return bench.status() == QStringLiteral("预览恢复失败，正在重新连接"); }));
    ASSERT_TRUE(waitUntil([&] { return bench.waits.size() == 3; }));
    EXPECT_EQ(bench.waits.back(), 1s);
    // One read by the pass itself and one for each of the two re-checks. More are allowed, because
    // other parts of the page may ask the device as well.
    EXPECT_GE(writesOfType(addressA, 128) - infoReads, 3);
    // Without a signal board no start may be sent, so the count stays where the first recovery
    // left it.
    EXPECT_EQ(writesOfType(addressA, 67), 2);

    // The board is back for the next pass; protection after a later return stops the recovery.
    ScopedBleHelper::sim("sim.set", Json{{"address", addressA}, {"boxAttached", true}});
    // The recovery is still pending after the failed pass, so no new failure is reported: the
    // back-off runs out and the link simply returns.
    bench.timers.advance(1s);
    bench.linkReturns();
    ASSERT_TRUE(waitUntil([&] { return bench.status() == QStringLiteral("预览已恢复"); }));
    ScopedBleHelper::sim("sim.set", Json{{"address", addressA}, {"protectionModeStatus", 1}});
    bench.linkFailsAndReturns();
    ASSERT_TRUE(waitUntil([&] { return bench.status() == QStringLiteral("设备处于保护模式，已停止恢复预览"); }));
    EXPECT_FALSE(controller.isPreviewRecoveryPending());
    // The opening and the two successful recoveries. The pass that met protection stopped before
    // sending a start.
    EXPECT_EQ(writesOfType(addressA, 67), 3);
    EXPECT_TRUE(bench.errors.isEmpty());
}

// The address stays the same but the device now answers with another serial number. The stream
// must not be restarted on it, however often the link returns.
TEST(BluetoothPreviewRecovery, AnotherDeviceAfterTheReconnectFailsEveryPassWithBackOff)
{
    RecoveryBench bench(bedside(addressA, snA));
    ASSERT_TRUE(bench.openAndWaitFor(addressA, snA, streamingA));
    ScopedBleHelper::sim("sim.set", Json{{"address", addressA}, {"deviceInfoSn", "QV39999999"}});
    bench.waits.clear();
    bench.linkFailsAndReturns();
    std::vector<std::chrono::milliseconds> backoff;
    // Seven passes for six different waits: the last one shows that the back-off stays at 30 s and
    // neither grows nor starts again.
    for (int pass = 0; pass < 7; ++pass) {
        ASSERT_TRUE(waitUntil([&] { return bench.waits.size() == static_cast<std::size_t>(pass + 1); }));
        EXPECT_EQ(bench.status(), QStringLiteral("预览恢复失败，正在重新连接"));
        backoff.push_back(bench.waits.back());
        // Advances by exactly the wait just noted, so the pass becomes due without running past
        // timers that are requested later.
        bench.timers.advance(bench.waits.back());
        bench.linkReturns();
    }
    EXPECT_EQ(backoff, (std::vector<std::chrono::milliseconds>{1s, 3s, 5s, 10s, 15s, 30s, 30s}));
    EXPECT_EQ(writesOfType(addressA, 67), 1) << "no pass restarts the stream of another device";
}

// Hiding the page and sending the app to the background differ: the first keeps the preview and
// the card session of its device, the second ends all of them.
TEST(BluetoothPreviewVisibility, HidingKeepsThePreviewedCardAndTheBackgroundClosesEverything)
{
    PreviewBench bench(Json::array({bedside(addressA, snA), bedside(addressB, snB)}));
    auto& controller = bench.controller;
    controller.handleScannedDevice(deviceOf(addressA, snA));
    controller.handleScannedDevice(deviceOf(addressB, snB));
    ASSERT_TRUE(waitUntil([&] {
        // Steps with no delay are also queued on the fake timers and would not run by themselves.
        // The condition is polled, so steps that queue further steps are carried on as well.
        bench.timers.advance(0ms); // the cards' own immediate steps
        return controller.state().deviceInfos.get().size() == 2;
    }));
    ASSERT_TRUE(bench.openAndWaitFor(addressA, snA, streamingA));
    ASSERT_EQ(controller.cardTelemetrySessions().size(), 2U);

    controller.setPreviewPageVisible(false);
    // Only the card of the previewed device is left, and the preview goes on streaming while the
    // page is hidden.
    ASSERT_EQ(controller.cardTelemetrySessions().size(), 1U);
    EXPECT_EQ(controller.cardTelemetrySessions().begin()->first, QString::fromLatin1(addressA));
    EXPECT_EQ(bench.status(), streamingA);

    controller.setAppForeground(false);
    // The sessions are closed asynchronously, so an immediate check could still find them.
    ASSERT_TRUE(waitUntil([&] { return controller.cardTelemetrySessions().empty(); }));
    EXPECT_FALSE(controller.isPreviewSessionActive());
    ASSERT_TRUE(waitUntil([] { return !registry().isRegistered<EcgDisplayController>(tagOf(addressA)); }));
    controller.setAppForeground(true);
    controller.setPreviewPageVisible(true);
}

// --- record commands from the cards ---

EcgPreviewRecordingMetadata patient()
{
    return EcgPreviewRecordingMetadata{.patientNumber = QStringLiteral("P-0042"),
                                       .patientName = QStringLiteral("王芳")};
}

// A bench with one device whose card has already read it. Record commands are sent from the card,
// so no preview is opened here.
struct RecordingCard : PreviewBench
{
    // extra goes straight to bedside(), so a test can make the device refuse or ignore single
    // commands.
    explicit RecordingCard(Json extra = Json::object())
        : PreviewBench(Json::array({bedside(addressA, snA, std::move(extra))}))
    {
        controller.onReady();
        controller.handleScannedDevice(device);
        // The card has read the device: its recording state is known before a command.
        const bool read = waitUntil([&] {
            timers.advance(0ms);
            // Both are needed: information must have arrived, and the page must no longer count
            // the state of the device as unknown.
            return controller.state().deviceInfos.get().contains(device.address)
                   && !controller.isDeviceStateUnknown(device.address);
        });
        // EXPECT and not ASSERT, because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(read);
    }

    // The type of the command that still awaits its confirmation, 70 for a start and 71 for a
    // stop, or 0 when there is none.
    [[nodiscard]] int pending() const
    {
        return controller.pendingRecordAckType(device);
    }

    // The page keeps a start time only for devices that record, so the presence of an entry is the
    // answer; its value is not looked at.
    [[nodiscard]] bool isRecording() const
    {
        return controller.state().recordStartedAt.get().contains(device.address);
    }

    // Initialised before the constructor body runs, which already hands it to the controller.
    BluetoothProvisioningDevice device = deviceOf(addressA, snA);
};

// Follows a start and a stop that the device accepts. The start is settled by device information
// that is newer than the command, the stop by a success toast.
TEST(BluetoothRecordingCommands, AStartIsConfirmedByNewerInformationAndAStopClearsIt)
{
    RecordingCard card;
    auto& controller = card.controller;
    // The pending type is set and cleared again while startRecording() is awaited, so its passing
    // value can only be seen by listening. An empty map is noted as 0.
    QList<int> pendingSeen;
    const Subscription watching = controller.state().pendingRecordAckTypes.listen(
        [&](const auto& pending) { pendingSeen.append(pending.empty() ? 0 : pending.begin()->second); });
    await(controller.startRecording(card.device, patient()));
    EXPECT_TRUE(pendingSeen.contains(70));
    EXPECT_EQ(card.pending(), 0) << "newer device information settled the start";
    EXPECT_TRUE(card.isRecording());
    EXPECT_TRUE(card.errors.isEmpty());
    EXPECT_GE(writesOfType(addressA, 0x8003), 1);
    // Only the first three characters are compared, because the title goes on after them.
    EXPECT_EQ(controller.buildRecordButtonTitle(card.device, std::nullopt, card.pending()).left(3),
              QStringLiteral("记录中"));

    await(controller.stopRecording(card.device));
    // The list holds this one text, which also shows that the start before it gave no success
    // toast.
    EXPECT_EQ(card.successes, QStringList{QStringLiteral("已结束记录")});
    EXPECT_EQ(card.pending(), 0);
    EXPECT_FALSE(card.isRecording());
    EXPECT_TRUE(card.errors.isEmpty());
}

// A start without a reply is treated more leniently than a stop: the device may be recording
// already, so its information decides, while the unanswered stop is reported as failed.
TEST(BluetoothRecordingCommands, RefusalsAndTimeOutsShowTheirToasts)
{
    {
        SCOPED_TRACE("start refused with code 2");
        RecordingCard card(Json{{"replyCodes", Json{{"70", 2}}}});
        await(card.controller.startRecording(card.device, patient()));
        ASSERT_EQ(card.errors.size(), 1);
        // Compares with the shared function and not with a fixed text, so this checks that the
        // code and the command type arrive there and not how the message is worded.
        EXPECT_EQ(card.errors.front(), recordCommandErrorMessage(2, 70));
        EXPECT_EQ(card.pending(), 0);
        EXPECT_FALSE(card.isRecording());
    }
    {
        SCOPED_TRACE("no start reply in 8 s is no failure");
        RecordingCard card(Json{{"ignoreTypes", Json::array({70})}});
        // Not awaited, because the command finishes only when the loop below moves the fake time
        // on.
        detach(card.controller.startRecording(card.device, patient()));
        ASSERT_TRUE(waitUntil([] { return writesOfType(addressA, 70) == 1; }));
        EXPECT_EQ(card.controller.buildRecordButtonTitle(card.device, std::nullopt, card.pending()),
                  QStringLiteral("开始记录中..."));
        // The reply wait runs out; newer device information (or the 20 s) then ends the wait.
        ASSERT_TRUE(waitUntil([&] {
            // Small steps leave the event loop room for real replies from the helper between them.
            // One large jump could expire the waits before any information had arrived. The 8 s
            // take 80 steps.
            card.timers.advance(100ms);
            return card.pending() == 0;
        }));
        EXPECT_TRUE(card.errors.isEmpty());
    }
    {
        SCOPED_TRACE("a stop without reply fails after 8 s");
        RecordingCard card(Json{{"ignoreTypes", Json::array({71})}});
        detach(card.controller.stopRecording(card.device));
        ASSERT_TRUE(waitUntil([] { return writesOfType(addressA, 71) == 1; }));
        ASSERT_TRUE(waitUntil([&] {
            card.timers.advance(100ms);
            return !card.errors.isEmpty();
        }));
        // Only the prefix is fixed; the detail after it comes from the error.
        EXPECT_TRUE(card.errors.front().startsWith(QStringLiteral("结束记录下发失败: ")))
            << card.errors.front().toStdString();
        EXPECT_EQ(card.pending(), 0);
    }
}

// Replies that reach the page over the global stream are matched by serial number, so a stop sent
// from elsewhere ends the recording on the right card only.
TEST(BluetoothRecordingCommands, RepliesFromTheBusFollowTheirDevice)
{
    RecordingCard card;
    auto& controller = card.controller;
    // Puts the card into the recording state directly, so the replies below are the only thing
    // that can end it.
    controller.syncRecordStartedAtByStatus(card.device.address, true, std::nullopt);
    // Another device's reply changes nothing; a successful stop from anywhere ends the recording.
    Global::publishStartEnd(StartEndMqtt{.sn = QStringLiteral("QV39999999"), .code = 0, .type = 71});
    EXPECT_TRUE(card.isRecording());
    Global::publishStartEnd(StartEndMqtt{.sn = QString::fromLatin1(snA), .code = 0, .type = 71});
    EXPECT_FALSE(card.isRecording());
}

// The preview as the page shows it: the panel on the previewed controller, live frames from the
// helper, a link that fails and returns.
TEST(BluetoothPreviewPanel, TraceMovesThenResumesAfterTheLinkReturns)
{
    // Declared before the bench and the panel, so it is still there while both are taken down.
    const RegisteredStorage storage;
    registry().put(std::make_shared<ConfigStore>(), {}, true);
    RecoveryBench bench(bedside(addressA, snA));
    // As on the page: the card has read the device before the user opens its preview, so the
    // preview counts the device as online and draws its frames.
    bench.controller.handleScannedDevice(deviceOf(addressA, snA));
    ASSERT_TRUE(waitUntil([&] {
        bench.timers.advance(0ms);
        return bench.controller.state().deviceInfos.get().size() == 1;
    }));
    ASSERT_TRUE(bench.openAndWaitFor(addressA, snA, streamingA));
    EcgDisplayController* display = bench.display();
    // The three callbacks are coroutines that finish at once, as the test only watches the
    // picture. The inner lambdas capture nothing, so their coroutines do not depend on the
    // temporary closure. The panel is declared after the bench and is therefore gone before the
    // controller whose state it shows.
    EcgPreviewPanel panel(
        display->state(),
        [] { return []() -> QCoro::Task<> { co_return; }(); },
        [] { return []() -> QCoro::Task<> { co_return; }(); },
        [] { return []() -> QCoro::Task<> { co_return; }(); },
        false);
    panel.resize(1280, 720);
    panel.show();
    // Lets the stream run for a second before each picture, so two shots in a row are at least
    // that far apart and a moving trace has to differ.
    const auto shot = [&](const char* name) {
        settle(1000ms);
        EXPECT_TRUE(savePicture(panel, QString::fromLatin1(name)));
        return panel.grab().toImage();
    };
    const QImage first = shot("bluetooth_preview_streaming_1.png");
    const QImage second = shot("bluetooth_preview_streaming_2.png");
    EXPECT_NE(first, second) << "the trace moved within a second";

    bench.linkFailsAndReturns();
    ASSERT_TRUE(waitUntil([&] { return bench.status() == QStringLiteral("预览已恢复"); }));
    EXPECT_TRUE(bench.statusSeen(QStringLiteral("蓝牙已重连，正在恢复预览")));
    // Taken only after the page has announced the recovery. Comparing it with the next shot, and
    // not with one from before the failure, shows that the trace really moves and is not a frozen
    // picture.
    const QImage resumed = shot("bluetooth_preview_resumed_1.png");
    const QImage later = shot("bluetooth_preview_resumed_2.png");
    EXPECT_NE(resumed, later) << "the trace moves again after the recovery";
}

} // namespace
} // namespace qv::test
