/*
 * Opens the display page over a controller whose data source and command port are test doubles,
 * and follows the page from opening to release. The page and the controller meet in the service
 * registry under the device's serial number. Statuses go from the source through the controller's
 * state to the overlays, and button presses go the other way, through the controller to the port.
 * Source and port calls are coroutines, so their effects are awaited with waitUntil, while overlay
 * changes are checked right after the state is set. Destroying the page takes the controller out
 * of the registry, which closes it and disposes of the source.
 */
#include "common/store/config_store.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "pages/ecg_display/ecg_display_page.h"
#include "pages/ecg_display/widgets/ecg_preview_panel/ecg_preview_panel.h"
#include "pages/ecg_display/widgets/ecg_preview_panel/preview_overlays.h"
#include "pages/ecg_display/widgets/info_widget/big_action_button.h"
#include "registered_storage.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Serves both as the device number and as the registry tag. The page finds a prepared controller
// only if the two are the same string.
constexpr const char* displayDeviceSn = "QV2401000101";

// A data source whose statuses the test sends; it counts what the controller asks of it.
class ScriptedSource : public EcgPreviewDataSource
{
public:
    // The flag is set before the status goes out, so a listener that reacts to "connected" already
    // finds isConnected() true. No frame follows, which is what keeps the controller waiting for
    // its first one.
    QCoro::Task<> start() override
    {
        ++starts;
        m_connected = true;
        m_statuses.add(QStringLiteral("connected"));
        co_return;
    }

    // Leaves no count and sends no status, so a stop cannot be mistaken for a disposal in the
    // checks.
    QCoro::Task<> stop() override
    {
        m_connected = false;
        co_return;
    }

    QCoro::Task<> dispose() override
    {
        // Counted rather than flagged, so that the test can ask for exactly one release.
        ++disposals;
        m_connected = false;
        co_return;
    }

    // The streams are handed out by reference and live as long as the source, which the fixture
    // holds through a shared pointer beyond the life of the page.
    BroadcastStream<EcgPreviewRawFrame>& frames() override
    {
        return m_frames;
    }

    BroadcastStream<QString>& statuses() override
    {
        return m_statuses;
    }

    BroadcastStream<EcgPreviewSourceError>& errors() override
    {
        return m_errors;
    }

    [[nodiscard]] bool isConnected() const override
    {
        return m_connected;
    }

    int starts = 0;
    int disposals = 0;

private:
    BroadcastStream<EcgPreviewRawFrame> m_frames;
    BroadcastStream<QString> m_statuses;
    BroadcastStream<EcgPreviewSourceError> m_errors;
    bool m_connected = false;
};

// Records the commands the page's buttons reach.
class RecordingPort : public EcgPreviewCommandPort
{
public:
    // Completes at once, as the other commands do, so a controller that awaits it carries on
    // without a device. Commands that leave no count have no visible effect here.
    QCoro::Task<> startPreview(EcgPreviewContext) override
    {
        co_return;
    }

    QCoro::Task<> stopPreview(EcgPreviewContext) override
    {
        co_return;
    }

    QCoro::Task<> startRecording(EcgPreviewContext) override
    {
        ++recordStarts;
        co_return;
    }

    QCoro::Task<> stopRecording(EcgPreviewContext) override
    {
        co_return;
    }

    QCoro::Task<> startImpedanceTest(EcgPreviewContext) override
    {
        // The proof that a press got through: it stays 0 while an overlay covers the page and
        // becomes 1 with the first press that passes.
        ++impedanceTests;
        co_return;
    }

    QCoro::Task<> readDeviceInfo(EcgPreviewContext) override
    {
        co_return;
    }

    QCoro::Task<> syncRtc(EcgPreviewContext) override
    {
        co_return;
    }

    int recordStarts = 0;
    int impedanceTests = 0;
};

// Holds the device, the room and the doubles that the page and the controller are built from. A
// test that needs a different device state must change m_device before it calls
// registerController() or makes the page.
class EcgDisplayPageTest : public ::testing::Test
{
protected:
    EcgDisplayPageTest()
    {
        // The members are built before this body runs, so m_storage is in place by the time the
        // ConfigStore is created.
        registry().put(std::make_shared<ConfigStore>(), {}, true);
        m_device.deviceNumber = QString::fromLatin1(displayDeviceSn);
        m_device.id = 7;
        m_device.wardId = 3;
        m_device.alive = true;
        m_room.id = 12;
        m_room.roomNumber = QStringLiteral("A101");
    }

    // A controller over the scripted source and port, registered under the SN as the home would.
    std::shared_ptr<EcgDisplayController> registerController()
    {
        EcgDisplayControllerOptions options;
        options.room = m_room;
        options.dataSource = m_source;
        options.commandPort = m_port;
        auto controller = std::make_shared<EcgDisplayController>(m_device, std::move(options));
        // Answers the token request locally with a success code. The expiry, read as Unix seconds,
        // lies in 2096, so the token cannot run out during a test. The lambda captures nothing, so
        // its coroutine depends on no object that could be gone when it runs.
        controller->setTokenRequest([](QString) -> QCoro::Task<nlohmann::ordered_json> {
            nlohmann::ordered_json reply;
            reply["code"] = 0;
            reply["data"] = {{"token", "receiver-token"}, {"expireAtUnix", 4'000'000'000LL}};
            co_return reply;
        });
        registry().put(controller, QString::fromLatin1(displayDeviceSn));
        // The caller's shared pointer keeps the controller alive after the page has removed it
        // from the registry, so that isClosed() can still be asked.
        return controller;
    }

    // Declared first and therefore destroyed last, after the source and the port.
    test::RegisteredStorage m_storage;
    DeviceModel m_device;
    RoomModel m_room;
    std::shared_ptr<ScriptedSource> m_source = std::make_shared<ScriptedSource>();
    std::shared_ptr<RecordingPort> m_port = std::make_shared<RecordingPort>();
};

TEST_F(EcgDisplayPageTest, ThePageShowsTheRegisteredPreviewAndReleasesItWhenClosed)
{
    // Must come before registerController(), so that controller and page both start with an
    // offline device.
    m_device.alive = false;
    const auto controller = registerController();
    auto page = std::make_unique<EcgDisplayPage>(m_room, m_device);
    page->resize(2560, 1600);
    page->show();
    EXPECT_EQ(page->controllerTag(), QString::fromLatin1(displayDeviceSn));
    ASSERT_TRUE(test::waitUntil([&] { return m_source->starts == 1; }));
    auto& state = controller->state();
    // The source reports "connected", but the controller's state holds "waiting_first_frame"
    // because no frame has arrived.
    ASSERT_TRUE(test::waitUntil([&] { return state.connectionStatus.get() == QStringLiteral("waiting_first_frame"); }));
    auto* loading = page->findChild<PreviewLoadingOverlay*>(QStringLiteral("ecg-preview-loading-overlay"));
    auto* status = page->findChild<DeviceStatusOverlay*>();
    auto* impedance = page->findChild<BigActionButton*>(QStringLiteral("impedanceTestButton"));
    ASSERT_NE(loading, nullptr);
    ASSERT_NE(status, nullptr);
    ASSERT_NE(impedance, nullptr);
    EXPECT_TRUE(status->isVisible()) << "the device counts as offline until the home says it is alive";
    EXPECT_FALSE(loading->isVisible()) << "one overlay at a time on the home";
    // This press meets the status overlay and the one after setAlive() meets the loading overlay.
    // The count is checked after both, so either one getting through fails the test.
    QTest::mouseClick(impedance, Qt::LeftButton);

    controller->setAlive(true);
    EXPECT_FALSE(status->isVisible());
    ASSERT_TRUE(loading->isVisible());
    EXPECT_EQ(loading->message(), QStringLiteral("实时预览已连接，正在等待设备数据..."));
    QTest::mouseClick(impedance, Qt::LeftButton);
    EXPECT_EQ(m_port->impedanceTests, 0) << "no press passes either overlay";

    // Set by hand, because the scripted source sends no frame that would end the waiting state.
    state.connectionStatus.set(QStringLiteral("connected"));
    EXPECT_FALSE(loading->isVisible());
    QTest::mouseClick(impedance, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return m_port->impedanceTests == 1; })) << "the controller's own action";

    controller->state().connectionStatus.set(QStringLiteral("reconnecting_disconnected"));
    EXPECT_TRUE(loading->isVisible());
    EXPECT_EQ(loading->message(), QStringLiteral("正在重连实时预览..."));

    page.reset();
    EXPECT_FALSE(registry().isRegistered<EcgDisplayController>(QString::fromLatin1(displayDeviceSn)));
    EXPECT_TRUE(controller->isClosed()) << "removal from the registry closes it";
    ASSERT_TRUE(test::waitUntil([&] { return m_source->disposals == 1; })) << "the source is released once";
}

// No controller is registered beforehand, so the fixture's source and port play no part. The page
// has to create and register one in its constructor, since the checks follow without show() or
// event processing.
TEST_F(EcgDisplayPageTest, WithoutARegisteredControllerThePageMakesOneUnderTheSn)
{
    auto page = std::make_unique<EcgDisplayPage>(m_room, m_device);
    ASSERT_TRUE(registry().isRegistered<EcgDisplayController>(QString::fromLatin1(displayDeviceSn)));
    // A reference into the registry's object, not a share in it, so it must not be used once
    // page.reset() has removed the controller.
    auto& controller = registry().find<EcgDisplayController>(QString::fromLatin1(displayDeviceSn));
    EXPECT_EQ(controller.state().device.get().deviceNumber, QString::fromLatin1(displayDeviceSn));
    EXPECT_EQ(controller.state().room.get().id, 12);
    page.reset();
    EXPECT_FALSE(registry().isRegistered<EcgDisplayController>(QString::fromLatin1(displayDeviceSn)));
}

} // namespace
} // namespace qv
