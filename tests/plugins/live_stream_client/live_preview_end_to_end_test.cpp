/*
 * Drives the real preview page, from the first trace to its closing, and checks what it shows.
 * Device messages pass from the station through the fixture's own dispatch and cache, while ECG
 * samples come through the relay into the controller's rings. The controller is registered before
 * the page is built, which lets the test point it at the loopback relay. One long test then
 * publishes vitals, cuts and restores the relay, and puts the device into protection mode, reading
 * the widgets after each step.
 */
#include "api_test_fixture.h"
#include "common/services/storage_service.h"
#include "common/store/config_store.h"
#include "core/mqtt/device_message_dispatch.h"
#include "core/mqtt/latest_device_cache.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "fixtures/in_memory_secure_storage_backend.h"
#include "fixtures/live_media_tokens.h"
#include "live_media_rig.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "pages/ecg_display/ecg_display_page.h"
#include "pages/ecg_display/sources/livekit_ecg_preview_data_source.h"
#include "pages/ecg_display/widgets/ecg_preview_panel/preview_overlays.h"
#include "pages/ecg_display/widgets/info_widget/blinking_text.h"
#include "save_picture.h"
#include "test_support.h"
#include "toolkit/service_registry.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

const QString previewDeviceSn = QStringLiteral("QV-PREVIEW-01");

// The home's preview page against real peers: receiver tokens from the fake back-end over HTTPS, a
// simulated device on a TLS broker with client certificates that streams through the loopback
// relay once told to, and the station's own receive dispatch of the device's reports.
class LivePreviewEndToEnd : public test::WardApiFixture
{
protected:
    LivePreviewEndToEnd()
    {
        installLiveMediaTokenRoute(m_backend, m_live.tokens);
        // Registered only when absent, because the registry outlives the fixture and may already
        // hold these services; the display mode is therefore set afresh below, whichever store is
        // in use.
        if (!registry().isRegistered<StorageService>()) {
            auto storage = std::make_shared<StorageService>(m_folder.path(),
                                                            std::make_unique<test::InMemorySecureStorageBackend>());
            await(storage->init());
            registry().put(storage, {}, true);
        }
        if (!registry().isRegistered<ConfigStore>()) {
            registry().put(std::make_shared<ConfigStore>(), {}, true);
        }
        ConfigStore::to().ecgDisplayMode.set(EcgDisplayMode::normal);
        m_live.device.start();
        m_subscription = m_station.messages().listen(
            [this](const MqttMessage& message) { m_dispatch.onMessage(message.topic, message.bytes); });
        await(m_station.subscribeMany({QStringLiteral("client/broadcast")}));
    }

    ~LivePreviewEndToEnd() override
    {
        // The page goes first, since it works on the controller; destroying it also takes the
        // controller out of the registry. The removal after it covers a test that stopped after
        // registering the controller but before making the page.
        m_page.reset();
        registry().remove<EcgDisplayController>(previewDeviceSn, true);
    }

    QByteArray command(std::uint16_t type) const
    {
        const auto frame = PacketTool::buildFrame(type, previewDeviceSn);
        return QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
    }

    // The preview controller as the page would make it, but pointed at the loopback relay.
    void registerController()
    {
        // The controller needs the data source and the data source needs the controller's token,
        // so the lambda reads through this holder, which is filled in once the controller exists
        // and gives an empty token until then. It holds a raw pointer: a shared one would make the
        // controller own itself through its data source and never be freed.
        auto controllerRef = std::make_shared<EcgDisplayController*>(nullptr);
        EcgDisplayControllerOptions options;
        options.room = m_room;
        options.dataSource = std::make_shared<LivekitEcgPreviewDataSource>(
            [controllerRef] { return *controllerRef ? (*controllerRef)->state().livekitToken : QString(); },
            LivekitEcgPreviewDataSource::ReceiverFactory{},
            m_live.relay.url());
        auto controller = std::make_shared<EcgDisplayController>(m_record, std::move(options));
        *controllerRef = controller.get();
        registry().put(controller, previewDeviceSn);
    }

    EcgDisplayState& state()
    {
        return registry().find<EcgDisplayController>(previewDeviceSn).state();
    }

    // Counts from the version at the moment of the call, so earlier ticks don't help: at version
    // 100, waiting for 60 more ends at 160.
    bool waitForTicks(quint64 more)
    {
        const quint64 target = state().dashboardController.version().get() + more;
        return waitUntil([&] { return state().dashboardController.version().get() >= target; });
    }

    QTemporaryDir m_folder;
    test::LiveMediaRig m_live{previewDeviceSn};
    MqttService m_station{m_live.broker.stationOptions(QStringLiteral("station-pv"))};
    LatestDeviceCache m_cache;
    DeviceMessageDispatch m_dispatch{m_cache, [] { return true; }, false};
    // Declared after the station and the dispatch that its callback uses, so it is destroyed
    // before them at teardown.
    Subscription m_subscription;
    RoomModel m_room = [] {
        RoomModel room;
        room.id = 4;
        room.roomNumber = QStringLiteral("B204");
        return room;
    }();
    DeviceModel m_record = [] {
        DeviceModel device;
        device.id = 41;
        // The same serial number as the controller's registry key and the rig's device, so that
        // page, controller and reports all meet on one device.
        device.deviceNumber = previewDeviceSn;
        device.alive = true;
        return device;
    }();
    std::unique_ptr<EcgDisplayPage> m_page;
};

TEST_F(LivePreviewEndToEnd, TracesVitalsReconnectAndProtectionOnThePage)
{
    // The home starts the preview on the device first, then opens the page.
    await(m_station.publishBytes(m_live.device.commandTopic(), command(67), 1));
    ASSERT_TRUE(waitUntil([&] { return m_live.stream.isPublishing(); }));
    registerController();
    m_page = std::make_unique<EcgDisplayPage>(m_room, m_record);
    m_page->resize(2560, 1600);
    m_page->show();

    ASSERT_TRUE(waitUntil([&] { return state().connectionStatus.get() == QStringLiteral("connected"); }, 15s));
    ASSERT_TRUE(waitForTicks(60)) << "frames reach the rings";
    auto* loading = m_page->findChild<PreviewLoadingOverlay*>(QStringLiteral("ecg-preview-loading-overlay"));
    ASSERT_NE(loading, nullptr);
    EXPECT_FALSE(loading->isVisible());

    m_live.device.publishHeartRate();
    m_live.device.publishRespiration();
    auto* heartRate = m_page->findChild<BlinkingText*>(QStringLiteral("heartRateValueText"));
    auto* respiration = m_page->findChild<BlinkingText*>(QStringLiteral("respirationValueText"));
    ASSERT_TRUE(waitUntil([&] { return heartRate->text() == QString::number(m_live.device.state().heartRate); }));
    ASSERT_TRUE(waitUntil([&] { return respiration->text() == QString::number(m_live.device.state().respiration); }));

    // The two pictures are taken at least a second apart, so that the traces have had time to move
    // and the images must differ.
    const QImage first = m_page->grab().toImage();
    ASSERT_TRUE(test::savePicture(*m_page, QStringLiteral("ecg_preview_live_first.png")));
    QElapsedTimer second;
    second.start();
    ASSERT_TRUE(waitUntil([&] { return second.elapsed() >= 1000; }));
    ASSERT_TRUE(test::savePicture(*m_page, QStringLiteral("ecg_preview_live_second.png")));
    EXPECT_NE(m_page->grab().toImage(), first) << "the sweep moved on";

    m_live.relay.stop();
    // Accepts either reconnect text, as the overlay may already have gone from the first
    // (disconnected, reconnecting) to the second (reconnecting) between two looks.
    const auto reconnectText = [&] {
        return loading->isVisible()
               && (loading->message() == QStringLiteral("实时预览已断开，正在重连...")
                   || loading->message() == QStringLiteral("正在重连实时预览..."));
    };
    ASSERT_TRUE(waitUntil(reconnectText, 15s)) << state().connectionStatus.get().toStdString();
    m_live.relay.start();
    ASSERT_TRUE(waitUntil([&] { return state().connectionStatus.get() == QStringLiteral("connected"); }, 30s));
    EXPECT_FALSE(loading->isVisible());
    // The target is set after the relay has returned, so ticks from before the outage cannot
    // satisfy it; the connected status alone would not prove that frames flow.
    ASSERT_TRUE(waitForTicks(30)) << "the traces come back";

    // The device enters low-battery protection and reports it in its device information.
    test::SimulatedDeviceState protectedState = m_live.device.state();
    protectedState.batteryPercent = 18;
    protectedState.protectionModeStatus = 0x05;
    m_live.device.setState(protectedState);
    // Sent explicitly, so that the changed state reaches the station in a report now; the 18 set
    // above must come back as the percentage in the overlay's second line.
    m_live.device.publishDeviceInfo();
    auto* status = m_page->findChild<DeviceStatusOverlay*>();
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(waitUntil([&] { return status->isVisible(); }));
    EXPECT_EQ(status->message(), QStringLiteral("保护模式中...\n低电保护：电量 18%"));
    EXPECT_FALSE(loading->isVisible());

    // Closing the page must take its controller out of the registry too; state() looks the
    // controller up there and so can't be used from here on.
    m_page.reset();
    EXPECT_FALSE(registry().isRegistered<EcgDisplayController>(previewDeviceSn));
    // Sent last, while the station and the simulated device, both fixture members, are still
    // running.
    await(m_station.publishBytes(m_live.device.commandTopic(), command(68), 1));
}

} // namespace
} // namespace qv
