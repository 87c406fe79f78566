/*
 * Runs the ECG preview controller, without its page, against a simulated device, broker, relay and
 * token back-end. The fixture starts the device, feeds incoming messages to the global dispatch
 * and makes its station the global MQTT client; openPreview() then builds the controller and
 * registers it, which starts it. The tests act through controller commands or by changing the
 * device and relay, then wait for the status, rings, toasts and waiting flags to follow. Teardown
 * undoes the global state, as it outlives a fixture.
 */
#include "api_test_fixture.h"
#include "common/store/user_store.h"
#include "core/livekit/hex_data_receiver.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "fixtures/live_media_tokens.h"
#include "global/global.h"
#include "live_media_rig.h"
#include "pages/ecg_display/commands/mqtt_ecg_preview_command_port.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "pages/ecg_display/sources/livekit_ecg_preview_data_source.h"
#include "preview_bed.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

const QString displayDeviceSn = QStringLiteral("QV-PREVIEW-01");

// The MQTT port; in a simple-edition build, whose port refuses to start a preview, start preview
// goes out as the same type-67 frame on the same topic and QoS, so the road stays the real one.
class AnyEditionPort : public MqttEcgPreviewCommandPort
{
public:
    QCoro::Task<> startPreview(EcgPreviewContext context) override
    {
        if (!Global::isSimpleEdition()) {
            co_await MqttEcgPreviewCommandPort::startPreview(std::move(context));
            co_return;
        }
        const auto frame = PacketTool::buildFrame(67, context.deviceSn.trimmed());
        co_await Global::mqtt().publishBytes(
            QStringLiteral("bio/") + context.deviceSn.trimmed(),
            QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size())),
            1);
    }
};

// One home preview against real peers: receiver tokens from the fake back-end over HTTPS, commands
// through a TLS broker to a simulated device whose answers come back through the receive dispatch,
// and the device's ECG through the loopback live-media relay into the dashboard rings.
class EcgDisplayEndToEnd : public test::WardApiFixture
{
protected:
    EcgDisplayEndToEnd()
    {
        m_store->isLogin.set(true);
        Global::latestDeviceCache().clear();
        installLiveMediaTokenRoute(m_backend, m_live.tokens, m_tokenScript);
        m_live.device.start();
        // Listening begins before the subscription is made, so a message that arrives as soon as
        // the broker accepts it already finds the dispatch.
        m_messages = m_station.messages().listen([](const MqttMessage& m) { Global::onMessage(m.topic, m.bytes); });
        await(m_station.subscribeMany({QStringLiteral("client/broadcast")}));
        Global::setMqttClient(&m_station);

        m_bed.alive = true;
    }

    ~EcgDisplayEndToEnd() override
    {
        // Null when a test ended before openPreview(). Disposal is awaited here, in the destructor
        // body, because the relay, broker and station are members and still exist at this point;
        // the global client pointer is likewise cleared before m_station is destroyed.
        if (m_controller) {
            await(m_controller->disposeRx());
            registry().remove<EcgDisplayController>(displayDeviceSn, true);
        }
        Global::setMqttClient(nullptr);
        m_live.device.stop();
        registry().remove<UserStore>({}, true);
    }

    void openPreview()
    {
        EcgDisplayControllerOptions options;
        options.room = m_room;
        options.previewFrameListener = [this] { ++m_frames; };
        options.commandPort = std::make_shared<AnyEditionPort>();
        // The data source is made before the controller it takes its token from, so the lambda
        // looks up m_controller at each call and gives an empty string until there is one.
        options.dataSource = std::make_shared<LivekitEcgPreviewDataSource>(
            [this] { return m_controller ? m_controller->state().livekitToken : QString(); },
            LivekitEcgPreviewDataSource::ReceiverFactory{},
            m_live.relay.url());
        m_controller = std::make_shared<EcgDisplayController>(m_bed, std::move(options));
        m_controller->setApiOnlineProbe([] { return true; });
        m_controller->setErrorToast([this](const QString& text) { m_toasts.push_back(text); });
        // Set before registry().put() starts the controller, so that its first checks already use
        // these intervals; they have to stay well inside the time limits of the waits in the
        // tests.
        auto& d = m_controller->durations();
        d.reconnectBackoff = {200ms, 300ms, 500ms, 1s, 1s};
        d.noFrameCheck = 1s;
        d.startPreviewResendSpacing = 1s;
        d.sdkReconnectFallback = 500ms;
        m_statuses = m_controller->state().connectionStatus.listen([this](const QString& s) { m_seen.push_back(s); });
        registry().put(m_controller, displayDeviceSn); // the registry starts it: onInit, then onReady
    }

    // Counts over the device's whole run, so a test that looks for a new command must compare with
    // a count taken beforehand.
    [[nodiscard]] int commandsOfType(std::uint16_t type) const
    {
        int count = 0;
        for (const auto& command : m_live.device.receivedCommands()) {
            count += command.type == type ? 1 : 0;
        }
        return count;
    }

    [[nodiscard]] QString status() const
    {
        return m_controller->state().connectionStatus.get();
    }

    test::RegisteredStorage m_storage;
    UserStore* m_store = &registry().put(std::make_shared<UserStore>(), {}, true);
    std::shared_ptr<test::LiveMediaTokenRouteScript> m_tokenScript =
        std::make_shared<test::LiveMediaTokenRouteScript>();
    // Comes before m_station, whose initialiser takes its options from this rig's broker; members
    // are built in declaration order and destroyed in reverse, so the station also goes first.
    test::LiveMediaRig m_live{displayDeviceSn};
    MqttService m_station{m_live.broker.stationOptions(QStringLiteral("station-preview"))};
    Subscription m_messages;
    Subscription m_statuses;
    RoomModel m_room = test::previewRoom();
    DeviceModel m_bed = test::previewBed(displayDeviceSn);
    std::shared_ptr<EcgDisplayController> m_controller;
    std::vector<QString> m_seen;
    std::vector<QString> m_toasts;
    int m_frames = 0;
};

TEST_F(EcgDisplayEndToEnd, FramesReachTheRingsAndTheLinkRecoversByItself)
{
    openPreview();
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("waiting_first_frame"); }));
    EXPECT_EQ(m_tokenScript->requests.load(), 1);
    // Sent only once the controller waits for its first frame; the connected status below then
    // shows that the device's stream has arrived.
    await(m_controller->startPreviewCommand());
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("connected"); }));

    // Five frames a second reach the rings.
    ASSERT_TRUE(waitUntil([&] { return m_frames >= 3; }));
    const int before = m_frames;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] { return m_frames >= before + 10; }));
    // Ten frames in 2.0 s give exactly 5 a second; the tolerance of 1 accepts from about 1.67 s to
    // 2.5 s. The three frames awaited earlier keep the start-up out of the measurement.
    EXPECT_NEAR(10.0 / (static_cast<double>(clock.elapsed()) / 1000.0), 5.0, 1.0);
    const auto& ring = *m_controller->state().dashboardController.ecg(1);
    // More writes than the ring has places means that its starting contents have been overwritten,
    // so the peak found below comes from streamed samples.
    ASSERT_TRUE(waitUntil([&] { return ring.writeCounter() > ring.capacity() + 1000; }));
    float peak = 0;
    for (const float v : ring.values()) {
        peak = std::max(peak, std::abs(v));
    }
    EXPECT_GT(peak, 0.5F) << "the synthetic R waves are drawn";

    // The relay goes away and comes back: reconnect statuses, then frames again.
    m_seen.clear();
    m_live.relay.stop();
    ASSERT_TRUE(waitUntil([&] { return status().startsWith(QStringLiteral("reconnecting")); }));
    m_live.relay.start();
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("connected"); }, 20s));
    EXPECT_TRUE(std::any_of(
        m_seen.begin(), m_seen.end(), [](const QString& s) { return s.startsWith(QStringLiteral("reconnecting")); }));
    for (const QString& s : m_seen) {
        EXPECT_FALSE(s.contains(m_controller->state().livekitToken)) << "the token never shows in a status";
    }

    // Only the sample stream stalls: one more start-preview command, then a reconnect.
    const int startsBefore = commandsOfType(67);
    test::SimulatedDeviceState state = m_live.device.state();
    // The relay stays up and just the samples stop, so the controller has to notice the missing
    // frames itself instead of being told of a lost connection.
    state.samplesSilenced = true;
    m_live.device.setState(state);
    ASSERT_TRUE(
        waitUntil([&] { return status() == QStringLiteral("reconnecting_no_frames_after_start_command"); }, 15s));
    // Exactly one more: a second resend before the reconnect status would fail here, as would
    // going to that status without trying the command.
    EXPECT_EQ(commandsOfType(67), startsBefore + 1);
}

TEST_F(EcgDisplayEndToEnd, RecordingAndImpedanceFollowTheDevicesAnswers)
{
    openPreview();
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("waiting_first_frame"); }));
    auto& waiting = m_controller->state().recordCommandWaiting;
    await(m_controller->startRecording());
    // Holds the type of the command still waiting for its answer, and 0 when there is none.
    EXPECT_EQ(waiting.get(), 70);
    ASSERT_TRUE(waitUntil([&] { return waiting.get() == 0; }));
    EXPECT_EQ(commandsOfType(128), 1) << "the start is confirmed by a device-information read";
    EXPECT_TRUE(m_controller->state().isRecording.get());
    EXPECT_TRUE(m_toasts.empty());

    await(m_controller->impedanceTest());
    ASSERT_TRUE(waitUntil([&] { return !m_controller->state().impedanceTestWaiting.get(); }));
    std::vector<int> shown;
    for (const auto& value : m_controller->state().impedances) {
        shown.push_back(value.get());
    }
    // Compares the length as well as the order, so a missing or extra electrode value fails too.
    EXPECT_EQ(shown, (std::vector<int>{1, 1, 2, 3, 3, 1, 4, 5}));

    test::SimulatedDeviceState state = m_live.device.state();
    // Makes the device refuse command 71 with code 26, which the toast must show in hexadecimal as
    // 0x1A; the waiting flag has to clear on a refusal just as it does on success.
    state.commandReplyCodes[71] = 0x1A;
    m_live.device.setState(state);
    await(m_controller->stopRecording());
    ASSERT_TRUE(waitUntil([&] { return !m_toasts.empty(); }));
    EXPECT_EQ(m_toasts.front(), QStringLiteral("结束记录失败，错误码：0x1A"));
    EXPECT_EQ(waiting.get(), 0);
}

} // namespace
} // namespace qv
