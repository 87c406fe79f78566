/*
 * Tests the preview panel from its status texts up to whole pictures. The first tests call the
 * private rules through a friend-like peer; the others build a real panel over an EcgDisplayState
 * and drive it only by setting that state, sending input or changing the settings store. They
 * check which overlay is visible, whether a press gets through, and how often parts are rebuilt or
 * repainted. A panel has to be made with makePanel before the overlay helpers are used, since they
 * search its children.
 */
#include "common/entities/device/device_info_mqtt.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/store/config_store.h"
#include "pages/ecg_display/controller/ecg_display_state.h"
#include "pages/ecg_display/widgets/ecg_dashboard/ecg_dashboard.h"
#include "pages/ecg_display/widgets/ecg_dashboard/wave_views.h"
#include "pages/ecg_display/widgets/ecg_preview_panel/ecg_preview_panel.h"
#include "pages/ecg_display/widgets/ecg_preview_panel/preview_overlays.h"
#include "pages/ecg_display/widgets/info_widget/big_action_button.h"
#include "pages/ecg_display/widgets/info_widget/blinking_text.h"
#include "pages/ecg_display/widgets/info_widget/metric_card.h"
#include "registered_storage.h"
#include "save_picture.h"
#include "scoped_clock.h"
#include "synthetic_ecg.h"
#include "test_support.h"
#include "toolkit/clock.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace qv {

// Reaches the panel's private status rules.
struct EcgPreviewPanelTestPeer
{
    static std::optional<QString> loadingMessage(const QString& key)
    {
        return EcgPreviewPanel::previewLoadingMessage(key);
    }

    // The current time is handed in, so the age of a heartbeat is exact and does not depend on how
    // fast the test runs.
    static DeviceHeartbeatStatus heartbeat(const DeviceModel& device, bool alive, DateTime now)
    {
        return EcgPreviewPanel::resolveHeartbeatStatus(device, alive, now);
    }

    static std::optional<QString> deviceMessage(const DeviceModel& device, bool alive)
    {
        return EcgPreviewPanel::deviceStatusMessage(device, alive);
    }
};

namespace {

using namespace std::chrono_literals;
using PanelPeer = EcgPreviewPanelTestPeer;

// Shared by the device and the alarm limits in the picture test, so that the limits belong to the
// ward of the device shown.
constexpr std::int64_t panelWardId = 3;

// Has neither a heartbeat time nor device information; tests that need them add them to their
// copy.
DeviceModel onlineDevice()
{
    DeviceModel device;
    device.deviceNumber = QStringLiteral("QV2401000101");
    device.wardId = panelWardId;
    device.alive = true;
    return device;
}

// A panel over a bare preview state, with the settings store on a temporary folder.
class EcgPreviewPanelTest : public ::testing::Test
{
protected:
    EcgPreviewPanelTest()
    {
        registry().put(std::make_shared<ConfigStore>(), {}, true);
    }

    // The panel was given m_state and a callback that captures this fixture, so it goes first,
    // while the other members still exist.
    ~EcgPreviewPanelTest() override
    {
        m_panel.reset();
    }

    // Fills the state before the panel is built, so a test starts with a connected, living device
    // and no overlay. The flag picks the host: true for the home with device status, false for
    // Bluetooth.
    EcgPreviewPanel& makePanel(bool showDeviceStatus, QSize size = {1600, 1000})
    {
        m_state.device.update([](DeviceModel& shown) { shown = onlineDevice(); });
        m_state.alive.set(true);
        m_state.connectionStatus.set(QStringLiteral("connected"));
        m_panel = std::make_unique<EcgPreviewPanel>(
            m_state,
            [this]() -> QCoro::Task<> {
                // Counts the start requests. The coroutine has no suspension point, so m_starts
                // can be read right after a click.
                ++m_starts;
                co_return;
            },
            []() -> QCoro::Task<> { co_return; },
            []() -> QCoro::Task<> { co_return; },
            showDeviceStatus);
        m_panel->resize(size);
        m_panel->show();
        // Lets the layout and the first paint happen before a test looks at sizes or counts.
        QApplication::processEvents();
        return *m_panel;
    }

    // Null for a panel built without device status, which is why statusShown() tests the pointer
    // first.
    [[nodiscard]] DeviceStatusOverlay* statusOverlay() const
    {
        return m_panel->findChild<DeviceStatusOverlay*>();
    }

    [[nodiscard]] PreviewLoadingOverlay* loadingOverlay() const
    {
        return m_panel->findChild<PreviewLoadingOverlay*>(QStringLiteral("ecg-preview-loading-overlay"));
    }

    [[nodiscard]] bool statusShown() const
    {
        return statusOverlay() != nullptr && statusOverlay()->isVisible();
    }

    // Qt calls a child visible only while its parents are shown too, so this relies on makePanel
    // having shown the panel.
    [[nodiscard]] bool loadingShown() const
    {
        return loadingOverlay()->isVisible();
    }

    // Liveness is kept twice, in the device model and in its own value, and both have to change
    // together to give a consistent state.
    void goOffline()
    {
        m_state.device.update([](DeviceModel& device) { device.alive = false; });
        m_state.alive.set(false);
    }

    test::RegisteredStorage m_storage;
    EcgDisplayState m_state{20, 7000, 500};
    std::unique_ptr<EcgPreviewPanel> m_panel;
    int m_starts = 0;
};

TEST(EcgPreviewStatusText, StatusKeysMapToTheirTextsFirstMatchWinning)
{
    const QString failure = QStringLiteral("实时预览连接失败，正在重试...");
    const QString reconnecting = QStringLiteral("正在重连实时预览...");
    // Keys are trimmed before they are matched, and near twins must stay apart:
    // "api_offline_using_cached_token" has its own text although it begins with "api_offline", and
    // "reconnecting_api_recovery" must not fall into the general reconnecting text. "error:" needs
    // its colon, so a bare "error" shows nothing. Keys without a text keep the overlay hidden.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"未连接", std::nullopt},
        {"connected", std::nullopt},
        {" connected ", std::nullopt},
        {"reconnected", std::nullopt},
        {"connecting", QStringLiteral("正在连接实时预览...")},
        {"  connecting\t", QStringLiteral("正在连接实时预览...")},
        {"waiting_first_frame", QStringLiteral("实时预览已连接，正在等待设备数据...")},
        {"api_offline_using_cached_token", QStringLiteral("服务离线，正在使用缓存凭证连接...")},
        {"api_offline", QStringLiteral("服务连接失败，正在等待重试...")},
        {"token_error", QStringLiteral("预览凭证异常，正在等待重试...")},
        {"livekit_error", failure},
        {"error: x", failure},
        {"error:", failure},
        {"error", std::nullopt},
        {"recovery_timeout", QStringLiteral("预览恢复超时，请停止后重新开始预览")},
        {"reconnecting_api_recovery", QStringLiteral("正在等待服务恢复...")},
        {"reconnecting_disconnected", reconnecting},
        {"reconnecting_no_frames_after_start_command", reconnecting},
        {"reconnecting", reconnecting},
        {"idle", QStringLiteral("实时预览已断开，正在重连...")},
        {"heartbeat_ok", std::nullopt},
        {"initial_connected", std::nullopt},
        {"renewing_token", std::nullopt},
        {"reconnect_paused", std::nullopt},
        {"disconnected", std::nullopt},
    };
    for (const auto& [key, text] : cases) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(PanelPeer::loadingMessage(key), text);
    }
}

TEST(EcgPreviewStatusText, HeartbeatAndDeviceMessages)
{
    const DateTime now = DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000);
    DeviceModel device = onlineDevice();
    EXPECT_EQ(PanelPeer::heartbeat(device, true, now), DeviceHeartbeatStatus::online) << "no heartbeat yet but alive";
    EXPECT_EQ(PanelPeer::heartbeat(device, false, now), DeviceHeartbeatStatus::offline);
    // Five seconds without a heartbeat already counts as a weak network although the device is
    // alive, while one second, below, is still online. The limit lies somewhere between the two.
    device.lastTickTime = now.addMicros(-5'000'000);
    EXPECT_EQ(PanelPeer::heartbeat(device, true, now), DeviceHeartbeatStatus::suspectWeakNetwork);
    device.lastTickTime = now.addMicros(-1'000'000);
    EXPECT_EQ(PanelPeer::heartbeat(device, true, now), DeviceHeartbeatStatus::online);

    DeviceModel fresh = onlineDevice();
    EXPECT_EQ(PanelPeer::deviceMessage(fresh, true), std::nullopt)
        << "without device information nothing but heartbeats";
    EXPECT_EQ(PanelPeer::deviceMessage(fresh, false), QStringLiteral("设备未连接..."));

    DeviceInfoMqtt info;
    info.boxAttached = 1;
    info.batteryPercent = 80;
    info.temperatureC = 80;
    // With this status and 80 degrees the message has two lines, the protection notice and the
    // temperature that goes with it.
    info.protectionModeStatus = 0x09;
    fresh.deviceInfoMqtt = info;
    EXPECT_EQ(PanelPeer::deviceMessage(fresh, true), QStringLiteral("保护模式中...\n高温保护：温度 80℃"));
    info.protectionModeStatus = 0;
    info.boxAttached = 0;
    // The device holds its own copy of the information, so the changed values have to be assigned
    // again. With protection off, the detached box becomes the message.
    fresh.deviceInfoMqtt = info;
    EXPECT_EQ(PanelPeer::deviceMessage(fresh, true), QStringLiteral("信号板未接入..."));
}

// Walks through one outage: connecting, then offline, then alive again. The checks follow each
// set() directly, without running the event loop, so the panel has to switch its overlays while
// the state is being set.
TEST_F(EcgPreviewPanelTest, TheHomeShowsOneOverlayAtATime)
{
    makePanel(true);
    EXPECT_EQ(m_panel->objectName(), QStringLiteral("ecgPreviewPanel"));
    EXPECT_FALSE(statusShown());
    EXPECT_FALSE(loadingShown());

    m_state.connectionStatus.set(QStringLiteral("connecting"));
    ASSERT_TRUE(loadingShown());
    EXPECT_EQ(loadingOverlay()->findChild<QLabel*>(QStringLiteral("ecg-preview-loading-text"))->text(),
              QStringLiteral("正在连接实时预览..."));
    EXPECT_EQ(loadingOverlay()->geometry(), m_panel->rect()) << "covers the dashboard and the column";

    goOffline();
    EXPECT_TRUE(statusShown());
    EXPECT_EQ(statusOverlay()->message(), QStringLiteral("设备未连接..."));
    EXPECT_FALSE(loadingShown()) << "the device status wins over the connection progress";
    EXPECT_EQ(statusOverlay()->geometry(), m_panel->rect());

    // The connection status is still "connecting", so the progress comes back by itself once the
    // device status goes away.
    m_state.device.update([](DeviceModel& device) { device.alive = true; });
    m_state.alive.set(true);
    EXPECT_FALSE(statusShown());
    EXPECT_TRUE(loadingShown());
    m_state.connectionStatus.set(QStringLiteral("connected"));
    EXPECT_FALSE(loadingShown());
}

TEST_F(EcgPreviewPanelTest, TheBluetoothHostNeverShowsDeviceStatus)
{
    makePanel(false);
    EXPECT_EQ(m_panel->objectName(), QStringLiteral("bluetooth-preview-panel"));
    goOffline();
    // The overlay is not merely hidden in this host: no such child exists.
    EXPECT_EQ(statusOverlay(), nullptr);
    EXPECT_FALSE(loadingShown()) << "an offline device that is connected shows nothing";
    m_state.connectionStatus.set(QStringLiteral("connecting"));
    EXPECT_TRUE(loadingShown()) << "an offline device does not hide the progress here";
}

TEST_F(EcgPreviewPanelTest, NoPressReachesTheButtonsWhileAnOverlayShows)
{
    makePanel(true);
    auto* record = m_panel->findChild<BigActionButton*>(QStringLiteral("ecg-preview-record-button"));
    ASSERT_NE(record, nullptr);
    FakeClock clock;
    // Declared after the clock it is given, so it is destroyed first and never outlives it.
    test::ScopedClock scoped(clock);

    m_state.connectionStatus.set(QStringLiteral("connecting"));
    // QTest delivers the click to the button itself, not to whatever lies on top of it, so merely
    // covering the button would not keep m_starts at 0.
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_EQ(m_starts, 0);

    m_state.connectionStatus.set(QStringLiteral("connected"));
    goOffline();
    QTest::mouseClick(record, Qt::LeftButton);
    // The keyboard is a second way to the button, which an overlay lying over it cannot catch by
    // its position.
    record->setFocus();
    QTest::keyClick(record, Qt::Key_Space);
    EXPECT_EQ(m_starts, 0);

    m_state.device.update([](DeviceModel& device) { device.alive = true; });
    m_state.alive.set(true);
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_EQ(m_starts, 1) << "without an overlay the press goes through";
}

// Counts builds while data flows and again after settings change. A rebuild replaces the
// dashboard, so it is fetched from the panel each time and not kept in a variable.
TEST_F(EcgPreviewPanelTest, TheDashboardIsRebuiltOnlyForTheDisplaySettings)
{
    makePanel(true, {2560, 1600});
    auto& config = ConfigStore::to();
    EXPECT_EQ(m_panel->dashboardBuilds(), 1);
    EXPECT_EQ(m_panel->dashboard()->geometry().rows, 4) << "child mode by default";

    for (int i = 0; i < 10; ++i) {
        // Each round adds 0.2 seconds where the last one ended, 0 to 2 seconds in all. The status
        // alternates between two keys that show no overlay, so only values and statuses change.
        test::feedSyntheticEcg(m_state.dashboardController, 0.2, i * 0.2);
        m_state.heartRate.set(70 + i);
        m_state.connectionStatus.set(i % 2 == 0 ? QStringLiteral("connected") : QStringLiteral("reconnected"));
        QApplication::processEvents();
    }
    EXPECT_EQ(m_panel->dashboardBuilds(), 1) << "values and statuses never rebuild the dashboard";

    ASSERT_TRUE(test::await(config.setEcgDisplayMode(EcgDisplayMode::normal)));
    QApplication::processEvents();
    EXPECT_EQ(m_panel->dashboardBuilds(), 2);
    EXPECT_EQ(m_panel->dashboard()->geometry().rows, 8);
    test::feedSyntheticEcg(m_state.dashboardController, 1, 2);
    QApplication::processEvents();
    // Auto scaling leaves the row count alone but still needs a new dashboard, which makes this
    // the third build.
    ASSERT_TRUE(test::await(config.setPvdfAutoScale(true)));
    EXPECT_EQ(m_panel->dashboardBuilds(), 3);
    ASSERT_TRUE(test::await(config.setEcgDisplayMode(EcgDisplayMode::child)));
    QApplication::processEvents();
    EXPECT_EQ(m_panel->dashboard()->geometry().rows, 4);
}

TEST_F(EcgPreviewPanelTest, OnlyTheWavesRepaintOnTraceTicks)
{
    makePanel(true, {2560, 1600});
    test::feedSyntheticEcg(m_state.dashboardController, 2);
    // The first paints have to be over before the counts below are taken, otherwise they would be
    // charged to the trace ticks.
    QApplication::processEvents();
    auto* wave = m_panel->findChild<BandsWaveView*>(QStringLiteral("ecg-dashboard-ecg-wave"));
    auto* grid = m_panel->findChild<CachedLayerView*>(QStringLiteral("ecg-dashboard-ecg-grid"));
    auto* hrCard = m_panel->findChild<MetricCard*>(QStringLiteral("heartRateCard"));
    auto* hr = m_panel->findChild<BlinkingText*>(QStringLiteral("heartRateValueText"));
    ASSERT_NE(wave, nullptr);
    ASSERT_NE(grid, nullptr);
    const int gridRenders = grid->renderCount();
    const int cardPaints = hrCard->paintCount();
    const int hrPaints = hr->paintCount();
    const int loadingPaints = loadingOverlay()->paintCount();

    int waveStrips = 0;
    // Ten seconds of frames at five per second, each drawn chunk by chunk.
    for (int frame = 0; frame < 50; ++frame) {
        test::feedSyntheticEcg(m_state.dashboardController, 0.2, 2 + frame * 0.2);
        // Adds 1 for a frame that left strips to draw, so the total reaches 50 only if no frame
        // was skipped.
        waveStrips += static_cast<int>(!wave->lastStrips().empty());
        QApplication::processEvents();
    }
    EXPECT_EQ(waveStrips, 50);
    EXPECT_EQ(grid->renderCount(), gridRenders) << "the grid is drawn once per size";
    EXPECT_EQ(hrCard->paintCount(), cardPaints);
    EXPECT_EQ(hr->paintCount(), hrPaints) << "a steady value is not redrawn by trace ticks";
    EXPECT_EQ(loadingOverlay()->paintCount(), loadingPaints);
}

// Renders the panel in five states for people to look at. The test itself only requires that the
// pictures can be saved; each state builds on the one before, so the order of the steps matters.
TEST_F(EcgPreviewPanelTest, Pictures)
{
    VitalSignAlarmThresholdSettingModel limits;
    limits.wardId = panelWardId;
    // The range of 55 to 110 decides the heart rate's look below: 72 lies inside it and 128 above
    // it.
    limits.heartRateLower = 55;
    limits.heartRateUpper = 110;
    limits.loadedFromServer = true;
    VitalSignAlarmThresholdService::ensureRegistered().update(limits);

    auto& config = ConfigStore::to();
    // Set before the panel exists, so its first dashboard already has eight rows.
    ASSERT_TRUE(test::await(config.setEcgDisplayMode(EcgDisplayMode::normal)));
    makePanel(true, {2560, 1600});
    m_state.heartRate.set(72);
    m_state.respirationRate.set(16);
    m_state.hasBedStatus.set(true);
    m_state.isInBed.set(true);
    m_state.bedStatusTimeText.set(QStringLiteral("2026-12-17 08:12:40"));
    m_state.outOfBedCount.set(2);
    m_state.bodyMovement.set(3);
    m_state.isRecording.set(true);
    m_state.recordDurationText.set(QStringLiteral("00:12:37"));
    test::feedSyntheticEcg(m_state.dashboardController, 12);
    m_state.dashboardController.refreshScores({8.1, 7.4, 6.2, 5.0, 2.0, 9.0, 7.7, 3.3});
    m_state.dashboardController.refreshImpeds({12, 15, 9, 30, 11, 14, 10, 8});
    QApplication::processEvents();
    ASSERT_TRUE(test::savePicture(*m_panel, QStringLiteral("ecg_preview_panel_8_rows.png")));

    m_state.heartRate.set(128);
    // 71 is the type of the stop-recording command, so this picture shows a running recording
    // whose stop is still awaited.
    m_state.recordCommandWaiting.set(71);
    QApplication::processEvents();
    ASSERT_TRUE(test::savePicture(*m_panel, QStringLiteral("ecg_preview_panel_alerting_hr.png")));

    ASSERT_TRUE(test::await(config.setEcgDisplayMode(EcgDisplayMode::child)));
    m_state.heartRate.set(72);
    // Undoes the waiting command and the alarm value, so the four-row picture shows neither.
    m_state.recordCommandWaiting.set(0);
    m_state.isRecording.set(false);
    m_state.hasBedStatus.set(true);
    m_state.isInBed.set(false);
    // Continues at second 12, where the first feed ended, so the trace has no jump in time.
    test::feedSyntheticEcg(m_state.dashboardController, 6, 12);
    QApplication::processEvents();
    ASSERT_TRUE(test::savePicture(*m_panel, QStringLiteral("ecg_preview_panel_4_rows.png")));

    m_state.connectionStatus.set(QStringLiteral("reconnecting_disconnected"));
    QApplication::processEvents();
    ASSERT_TRUE(test::savePicture(*m_panel, QStringLiteral("ecg_preview_panel_loading_overlay.png")));

    // The status is still "reconnecting_disconnected", yet the non-zero protection status brings
    // up the device message, and that wins over the loading overlay.
    m_state.device.update([](DeviceModel& device) {
        DeviceInfoMqtt info;
        info.boxAttached = 1;
        info.batteryPercent = 18;
        info.temperatureC = 36;
        info.protectionModeStatus = 0x05;
        device.deviceInfoMqtt = info;
    });
    QApplication::processEvents();
    ASSERT_TRUE(test::savePicture(*m_panel, QStringLiteral("ecg_preview_panel_device_status.png")));
}

} // namespace
} // namespace qv
