/*
 * Runs MqttService against a real Mosquitto broker over TLS, with simulated devices as the other
 * party. A Station wraps one service and records its statuses, messages and reconnect waits as
 * they arrive, so a test starts an action, waits for the recorded effect and then compares whole
 * lists. Most tests share one broker and therefore use their own client ids and serials; tests
 * that stop the broker start a private one. A station has to subscribe before a device publishes,
 * or the message passes it by.
 */
#include "byte_helpers.h"
#include "common/entities/device/alarm_threshold_command_ack_mqtt.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/packet_tool.h"
#include "fixtures/device_simulator.h"
#include "fixtures/mosquitto_broker.h"
#include "test_support.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::DeviceSimulator;
using test::MosquittoBroker;
using test::waitUntil;
using Status = MqttConnectionStatus;

// Simulated devices publish on this topic unless their configuration names another, as one device
// in the two-topic test does.
const QString broadcast = QStringLiteral("client/broadcast");

// Copies the bytes, so the result outlives the frame, which is often a temporary.
QByteArray bytesOf(const std::vector<std::uint8_t>& frame)
{
    return QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
}

// A station client as the tests drive it: what it reported and received is recorded.
struct Station
{
    // Members are destroyed from last to first: the subscriptions, then the service, then these
    // lists. The lists that the listeners write to must therefore stay declared above the service.
    std::vector<Status> statuses;
    std::vector<MqttMessage> messages;
    std::vector<std::chrono::milliseconds> reconnectWaits;
    std::unique_ptr<MqttService> service;
    Subscription statusSub;
    Subscription messageSub;

    // Without files the station gets a fresh client certificate named after its client id.
    // The station trusts the broker's CA unless told another.
    Station(MosquittoBroker& broker,
            const QString& clientId,
            std::optional<test::ClientCertificateFiles> files = {},
            const QString& caPath = {})
    {
        if (!files) {
            files = broker.issueClientCertificate(clientId);
        }
        service = std::make_unique<MqttService>(MqttServiceOptions{
            .host = broker.host(),
            .port = broker.port(),
            .clientId = clientId,
            .caPath = caPath.isEmpty() ? broker.caPath() : caPath,
            .certificatePath = files->certificatePath,
            .privateKeyPath = files->privateKeyPath,
        });
        // The listeners are attached before any connect, so that the lists hold the first status
        // change as well. The expected lists begin with connecting, not with the idle state before
        // it.
        statusSub = service->status().listen([this](Status status) { statuses.push_back(status); });
        messageSub = service->messages().listen([this](const MqttMessage& m) { messages.push_back(m); });
        service->setConnectTimeout(3s);
        service->setAckTimeout(3s);
        // The wait starts at 20 ms and doubles up to 80 ms. The back-off test expects exactly this
        // sequence, so changing the values here means changing it there.
        service->setReconnectDelays(20ms, 80ms);
        QObject::connect(service.get(), &MqttService::reconnectWaitStarted, [this](std::chrono::milliseconds delay) {
            reconnectWaits.push_back(delay);
        });
    }

    // The listeners capture this, so a moved station would leave them writing to the old object.
    // Declaring the move deleted also removes the implicit copy.
    Station(Station&&) = delete;

    // Compares the whole payload and ignores the topic; true as soon as one recorded message
    // matches.
    bool received(const QByteArray& bytes) const
    {
        return std::any_of(
            messages.begin(), messages.end(), [&bytes](const MqttMessage& m) { return m.bytes == bytes; });
    }
};

// The caller must hold the returned pointer for as long as the device is to stay on the broker, as
// the simulator is destroyed with it.
std::unique_ptr<DeviceSimulator> startDevice(MosquittoBroker& broker, const QString& sn)
{
    auto device = std::make_unique<DeviceSimulator>(broker.deviceConfig(sn));
    device->start();
    return device;
}

// Starts one broker for the whole suite instead of one per test. Tests must leave it running;
// those that need to stop a broker are plain tests with their own.
class MqttServiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_broker = std::make_unique<MosquittoBroker>();
    }

    // Ends the broker with the suite; a static pointer would otherwise keep it until the program
    // exits.
    static void TearDownTestSuite()
    {
        s_broker.reset();
    }

    // Valid only between the setup and the teardown of the suite, since it dereferences the
    // pointer unchecked.
    static MosquittoBroker& broker()
    {
        return *s_broker;
    }

    static inline std::unique_ptr<MosquittoBroker> s_broker;
};

TEST_F(MqttServiceTest, ReceivesDeviceFramesByteExactAndReportsEachStatusOnce)
{
    Station station(broker(), QStringLiteral("station-receive"));
    await(station.service->connect());
    // The subscription is confirmed before the device starts, so the heartbeat cannot be published
    // too early to be seen.
    await(station.service->subscribeMany({broadcast}));
    const auto device = startDevice(broker(), QStringLiteral("SIM-RX-01"));

    const QByteArray heartbeat = device->publishHeartbeat();
    ASSERT_TRUE(waitUntil([&] { return !station.messages.empty(); }));
    EXPECT_EQ(station.messages.front().topic, broadcast);
    EXPECT_EQ(station.messages.front().bytes, heartbeat);
    EXPECT_EQ(station.messages.front().qos, 1);

    await(station.service->connect()); // already connected: nothing new is reported
    await(station.service->disconnect());
    // Lets events still pending run first, so that a surplus status or a reconnect wait would show
    // up in the checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(station.statuses, (std::vector<Status>{Status::connecting, Status::connected, Status::idle}));
    EXPECT_FALSE(station.service->isConnected());
    EXPECT_TRUE(station.reconnectWaits.empty()) << "a wanted disconnect must not reconnect";
}

// Each message keeps its own topic when messages of two topics come in turn.
TEST_F(MqttServiceTest, MessagesOfTwoTopicsInTurnEachKeepTheirTopic)
{
    const QString other = QStringLiteral("client/other-topic");
    Station station(broker(), QStringLiteral("station-two-topics"));
    await(station.service->connect());
    await(station.service->subscribeMany({broadcast, other}));
    const auto onBroadcast = startDevice(broker(), QStringLiteral("SIM-TOPIC-01"));
    test::DeviceSimulatorConfig otherConfig = broker().deviceConfig(QStringLiteral("SIM-TOPIC-02"));
    otherConfig.publishTopic = other;
    DeviceSimulator onOther(otherConfig);
    onOther.start();

    // The topics alternate, so a service that carried the topic of the previous message over to
    // the next would fail from the second message on.
    const std::vector<std::pair<DeviceSimulator*, QString>> sends = {
        {onBroadcast.get(), broadcast}, {&onOther, other}, {onBroadcast.get(), broadcast}, {&onOther, other}};
    for (std::size_t i = 0; i < sends.size(); ++i) {
        sends[i].first->publishRaw(QByteArray("topic-") + QByteArray::number(static_cast<int>(i)));
        // Each message must arrive before the next is sent. The two devices have separate
        // connections, and MQTT promises no order between different publishers.
        ASSERT_TRUE(waitUntil([&] { return station.messages.size() > i; })) << i;
    }
    for (std::size_t i = 0; i < sends.size(); ++i) {
        EXPECT_EQ(station.messages[i].topic, sends[i].second) << i;
        EXPECT_EQ(station.messages[i].bytes, QByteArray("topic-") + QByteArray::number(static_cast<int>(i))) << i;
    }
    await(station.service->disconnect());
}

// A full ward's burst: the TLS layer takes many records off the socket in one read, more than one
// read step hands on, and the listeners receive them in batches. None may be lost or reordered.
// The broker keeps at most 1,000 messages queued for a station and drops the rest, and while the
// station's socket rests between reads that queue grows at the full rate:
// - a device on this machine floods the broker at tens of thousands of messages a second, faster
//   than any ward; its broker holds any number, so the flood tests the batches and their order,
//   not the machine's speed;
// - on a broker as shipped, a burst paced at 5,000 messages a second (a 64-bed ward sends about
//   260) must arrive whole.
TEST_F(MqttServiceTest, ABurstOfMessagesArrivesCompleteAndInOrder)
{
    struct Case
    {
        const char* name;
        bool unlimitedQueue;
        int perTick; // messages published every 2 ms; 0: all at once
    };

    for (const Case& c : {Case{"flood", true, 0}, Case{"paced", false, 10}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<MosquittoBroker> ownBroker;
        if (c.unlimitedQueue) {
            ownBroker = std::make_unique<MosquittoBroker>(test::MosquittoBrokerSettings{.maxQueuedMessages = 0});
        }
        // The private broker is declared before the station and so outlives it; the paced case
        // runs on the shared broker with its default queue limit.
        MosquittoBroker& burstBroker = ownBroker ? *ownBroker : broker();
        Station station(burstBroker, QStringLiteral("station-burst-%1").arg(QLatin1String(c.name)));
        await(station.service->connect());
        await(station.service->subscribeMany({broadcast}));
        const auto device = startDevice(burstBroker, QStringLiteral("SIM-BURST-%1").arg(QLatin1String(c.name)));

        // More than the 1,000 messages the broker queues, so in the paced case a station that
        // stops reading would lose some.
        constexpr int count = 1500;
        std::vector<QByteArray> sent;
        // Continues from the number already sent up to end, but never past count. With 20 sent, a
        // tick of 10 sends burst-20 to burst-29, and once 1500 are out further ticks do nothing.
        const auto publishUpTo = [&](int end) {
            for (int i = static_cast<int>(sent.size()); i < std::min(end, count); ++i) {
                sent.push_back(QByteArray("burst-") + QByteArray::number(i));
                device->publishRaw(sent.back());
            }
        };
        // Declared after everything its callback uses, so the timer is gone before those locals
        // are.
        QTimer pacer;
        if (c.perTick == 0) {
            publishUpTo(count);
        } else {
            // Ten messages every 2 ms make 5,000 a second, so the 1500 take 150 ticks, about 0.3
            // s. The precise timer type keeps that pace.
            pacer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&pacer, &QTimer::timeout, [&] { publishUpTo(static_cast<int>(sent.size()) + c.perTick); });
            pacer.start(2ms);
        }
        ASSERT_TRUE(waitUntil([&] { return station.messages.size() >= count; }, 20s))
            << station.messages.size() << " of " << count;
        std::vector<QByteArray> received;
        for (const MqttMessage& message : station.messages) {
            received.push_back(message.bytes);
        }
        // Comparing the full lists catches a lost, a repeated and a swapped message alike, which a
        // count would not.
        EXPECT_EQ(received, sent);
        await(station.service->disconnect());
    }
}

// The station answers the broker's messages of one read together and writes its own commands in
// between: both must reach the broker whole and in order, or the connection dies.
TEST_F(MqttServiceTest, CommandsSentDuringABurstReachTheDeviceInOrder)
{
    Station station(broker(), QStringLiteral("station-burst-commands"));
    await(station.service->connect());
    await(station.service->subscribeMany({broadcast}));
    const auto device = startDevice(broker(), QStringLiteral("SIM-BURST-02"));

    constexpr int count = 800;
    // Messages 0, 100, up to 700 each trigger a command, which gives 800 / 100 = 8 commands.
    constexpr int commandEvery = 100;
    std::vector<QByteArray> sent;
    for (int i = 0; i < count; ++i) {
        sent.push_back(QByteArray("burst-") + QByteArray::number(i));
    }
    // Rises by one with each command, so the limits found at the device reveal the order in which
    // the commands arrived.
    int upperLimit = 100;
    const Subscription commanding = station.service->messages().listen([&](const MqttMessage& message) {
        // The prefix has 6 characters: for burst-300 the rest is 300, and 300 % 100 is 0, so a
        // command goes out. The prefix check keeps the device's own answers from triggering
        // commands.
        if (message.bytes.startsWith("burst-") && message.bytes.mid(6).toInt() % commandEvery == 0) {
            const auto command = PacketTool::buildAlarmThreshold75Frame(device->sn(), 60, upperLimit++, 12, 20);
            // The listener cannot wait for the broker's confirmation without holding up the burst,
            // so the publish is left to finish by itself.
            detach(station.service->publishBytes(device->commandTopic(), bytesOf(command), 1));
        }
    });
    for (const QByteArray& message : sent) {
        device->publishRaw(message);
    }
    // The device's answers to the commands arrive among the burst.
    std::vector<QByteArray> received;
    // Rebuilds the list on each poll from the recorded messages, leaving out the answers of the
    // device, so the final comparison sees burst messages alone.
    const auto burstReceived = [&] {
        received.clear();
        for (const MqttMessage& message : station.messages) {
            if (message.bytes.startsWith("burst-")) {
                received.push_back(message.bytes);
            }
        }
        return received.size() >= sent.size();
    };
    ASSERT_TRUE(waitUntil(burstReceived, 20s)) << received.size() << " of " << count;
    ASSERT_TRUE(waitUntil([&] { return device->receivedCommands().size() >= count / commandEvery; }));
    EXPECT_EQ(received, sent);
    std::vector<int> limits;
    for (const auto& command : device->receivedCommands()) {
        // The last four payload bytes are the limits, with the upper one first. The cast reads the
        // byte as unsigned.
        limits.push_back(static_cast<std::uint8_t>(command.payload.at(command.payload.size() - 4)));
    }
    EXPECT_EQ(limits, (std::vector<int>{100, 101, 102, 103, 104, 105, 106, 107}));
    EXPECT_TRUE(station.service->isConnected());
    await(station.service->disconnect());
}

// A listener may run an event loop of its own (a dialog, a wait): the messages behind the one it
// handles still reach the listeners inside that loop, in order.
TEST_F(MqttServiceTest, MessagesBehindAListenerRunningItsOwnLoopReachItThere)
{
    Station station(broker(), QStringLiteral("station-nested"));
    await(station.service->connect());
    await(station.service->subscribeMany({broadcast}));
    const auto device = startDevice(broker(), QStringLiteral("SIM-NESTED-01"));

    std::vector<QByteArray> seenInside;
    // Non-null exactly while the first call sits in its inner loop, which is how a nested call of
    // the same listener recognises itself.
    QEventLoop* inner = nullptr;
    const Subscription waiting = station.service->messages().listen([&](const MqttMessage& message) {
        if (inner) {
            seenInside.push_back(message.bytes);
            if (message.bytes == "nested-9") {
                inner->quit();
            }
            return;
        }
        if (message.bytes == "nested-0") {
            QEventLoop loop;
            inner = &loop;
            // Ends the inner loop if the messages never get there, so the test fails on the
            // comparison instead of hanging. As the loop is the timer's context object, the timer
            // cannot fire after the loop is gone.
            QTimer::singleShot(10s, &loop, &QEventLoop::quit);
            loop.exec();
            inner = nullptr;
        }
    });
    std::vector<QByteArray> behind;
    for (int i = 0; i < 10; ++i) {
        device->publishRaw(QByteArray("nested-") + QByteArray::number(i));
        if (i > 0) {
            behind.push_back(QByteArray("nested-") + QByteArray::number(i));
        }
    }
    // The 15 s allowed here exceed the 10 s bail-out, so messages delivered only after the inner
    // loop still arrive in time and show as missing from seenInside.
    ASSERT_TRUE(waitUntil([&] { return station.received("nested-9"); }, 15s));
    EXPECT_EQ(seenInside, behind);
    await(station.service->disconnect());
}

// A connection on which messages flowed and then stopped for longer than the silence limit while
// the broker still answered is made again: the station does not stay blind on a stuck connection.
// A connection that never carried a message is left alone.
TEST_F(MqttServiceTest, AConnectionThatFallsSilentAfterMessagesIsMadeAgain)
{
    Station station(broker(), QStringLiteral("station-silent"));
    station.service->setSilenceLimit(300ms);
    await(station.service->connect());
    await(station.service->subscribeMany({broadcast}));
    const auto device = startDevice(broker(), QStringLiteral("SIM-SILENT-01"));
    QCoreApplication::processEvents();
    // Waits for a change that must not come: 700 ms is more than twice the silence limit of 300
    // ms, so a wrongly armed check would have fired by then.
    EXPECT_FALSE(waitUntil([&] { return station.statuses.back() != Status::connected; }, 700ms))
        << "no message yet: nothing to miss";

    device->publishRaw("before");
    ASSERT_TRUE(waitUntil([&] { return station.received("before"); }));
    ASSERT_TRUE(waitUntil([&] { return station.statuses.back() == Status::reconnecting; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return station.statuses.back() == Status::connected; }, 5s));
    // The test does not subscribe a second time, so this message arrives only if the service
    // restored the topic on the new connection.
    device->publishRaw("after");
    EXPECT_TRUE(waitUntil([&] { return station.received("after"); }));
    await(station.service->disconnect());
}

// Neither call is preceded by a connect: subscribing brings the connection up by itself. The
// command then goes to the device's own topic, and its answer comes back on the broadcast topic.
TEST_F(MqttServiceTest, PublishedCommandReachesTheDeviceAndItsReplyComesBack)
{
    Station station(broker(), QStringLiteral("station-command"));
    await(station.service->subscribeMany({broadcast}));
    const auto device = startDevice(broker(), QStringLiteral("SIM-CMD-01"));

    const auto command = PacketTool::buildAlarmThreshold75Frame(device->sn(), 60, 100, 12, 20);
    await(station.service->publishBytes(device->commandTopic(), bytesOf(command), 1));

    std::optional<AlarmThresholdCommandAckMqtt> ack;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& message : station.messages) {
            const auto frame = FrameCodec::tryParseWholeFrame(test::spanOf(message.bytes));
            // The reply type is the command type with the top bit set: 75 is 0x4B, and 0x8000 +
            // 0x4B is 0x804B.
            if (frame && frame->type == 0x804B) {
                ack = AlarmThresholdCommandAckMqtt::fromPayload(frame->payload());
            }
        }
        return ack.has_value();
    }));
    EXPECT_EQ(ack->sn, device->sn());
    EXPECT_EQ(ack->status, 0);
    const auto received = device->receivedCommands();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].type, 75);
    // In bytes the limits are 100, 60, 20, 12, so each pair travels upper limit first, although
    // the builder was given 60, 100, 12, 20.
    EXPECT_EQ(bytesOf(received[0].payload).right(4), QByteArray::fromHex("643C140C"));
}

// A publish made while a connect is under way must join that attempt. A second attempt would show
// as a further connecting in the status list.
TEST_F(MqttServiceTest, PublishDuringAConnectAttemptWaitsForIt)
{
    // The device comes first because the command is sent once, as soon as the station is
    // connected.
    const auto device = startDevice(broker(), QStringLiteral("SIM-WAIT-01"));
    Station station(broker(), QStringLiteral("station-wait"));

    // Started without waiting; the two checks that follow prove that the attempt is still open
    // when the publish is called.
    detach(station.service->connect());
    ASSERT_EQ(station.service->status().get(), Status::connecting);
    ASSERT_FALSE(station.service->isConnected());
    await(
        station.service->publishBytes(device->commandTopic(), bytesOf(PacketTool::buildRtcSyncFrame(device->sn())), 1));

    EXPECT_TRUE(waitUntil([&] { return device->receivedCommands().size() == 1; }));
    EXPECT_EQ(station.statuses, (std::vector<Status>{Status::connecting, Status::connected}));
}

// Half a certificate pair fails with a message about the TLS context, while a missing pair gets as
// far as the broker and fails as a connect. In no case may connected be reported, not even
// briefly.
TEST_F(MqttServiceTest, ClientCertificateAndKeyMustComeTogether)
{
    const auto files = broker().issueClientCertificate(QStringLiteral("station-pairs"));

    struct Case
    {
        const char* name;
        QString certificate;
        QString key;
        QString error;
    };

    const std::vector<Case> cases = {
        {"certificate without key",
         files.certificatePath,
         QString(),
         QStringLiteral("TLS context: client certificate given without its private key")},
        {"key without certificate",
         QString(),
         files.privateKeyPath,
         QStringLiteral("TLS context: private key given without its client certificate")},
        // The broker insists on a client certificate: plain server authentication is refused.
        {"neither", QString(), QString(), QStringLiteral("Connect failed: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Handing over the pair explicitly keeps the constructor from issuing a fresh certificate,
        // which would defeat the case.
        Station station(broker(), QStringLiteral("station-pairs"), test::ClientCertificateFiles{c.certificate, c.key});
        try {
            await(station.service->connect());
            ADD_FAILURE() << "the connect must fail";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.message().startsWith(c.error)) << e.what();
        }
        EXPECT_FALSE(station.service->isConnected());
        EXPECT_EQ(std::count(station.statuses.begin(), station.statuses.end(), Status::connected), 0);
    }
}

// A clean disconnect makes the broker discard the will, so the watcher must see nothing on the
// will topic but its own marker.
TEST_F(MqttServiceTest, DisposeDisconnectsCleanlySoTheBrokerDropsTheWill)
{
    Station watcher(broker(), QStringLiteral("station-watcher"));
    Station subject(broker(), QStringLiteral("station-disposed"));
    await(watcher.service->subscribeMany({subject.service->willTopic()}));
    await(subject.service->connect());

    subject.service->dispose();
    EXPECT_EQ(subject.service->status().get(), Status::idle);
    // The dispose call is not awaited, so the broker's log is what tells that the disconnect has
    // arrived. Without this wait the marker could overtake it.
    ASSERT_TRUE(broker().waitForLog(QStringLiteral("Client station-disposed disconnected.")));
    // Messages of one topic arrive in order: a will published at the disconnect would precede this.
    await(watcher.service->publishBytes(subject.service->willTopic(), "marker", 1));
    ASSERT_TRUE(waitUntil([&] { return watcher.received("marker"); }));
    EXPECT_EQ(watcher.messages.size(), 1u) << watcher.messages.front().bytes.toStdString();

    // Disposal is final: a later connect fails with its own error type instead of opening a new
    // connection.
    try {
        await(subject.service->connect());
        ADD_FAILURE() << "a disposed service must not connect again";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("MQTT service has been disposed"));
    }
}

// The will needs a connection that breaks without a goodbye, so the station runs as a separate
// process that can be killed.
TEST_F(MqttServiceTest, BrokerAnnouncesTheWillWhenTheStationProcessIsKilled)
{
    Station watcher(broker(), QStringLiteral("station-watcher-kill"));
    const auto files = broker().issueClientCertificate(QStringLiteral("station-killed"));
    QProcess station;
    station.start(QStringLiteral(QV_MQTT_STATION_PROBE_PATH),
                  {broker().host(),
                   QString::number(broker().port()),
                   QStringLiteral("station-killed"),
                   broker().caPath(),
                   files.certificatePath,
                   files.privateKeyPath});
    // Also stops waiting when the process ends early; the line is then empty and the next
    // assertion fails at once instead of after the timeout.
    ASSERT_TRUE(waitUntil([&] { return station.canReadLine() || station.state() == QProcess::NotRunning; }));
    const QString line = QString::fromUtf8(station.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith(QStringLiteral("connected "))) << line.toStdString();
    // The probe prints the word connected followed by its will topic; cutting the prefix leaves
    // the topic.
    const QString willTopic = line.mid(QStringLiteral("connected ").size());
    EXPECT_EQ(willTopic, QStringLiteral("client/station-killed/status")); // the default prefix
    // Has to be in place before the kill, so that the will finds a subscriber.
    await(watcher.service->subscribeMany({willTopic}));

    station.kill(); // SIGKILL: no DISCONNECT reaches the broker
    ASSERT_TRUE(station.waitForFinished(10000));
    ASSERT_TRUE(waitUntil([&] { return !watcher.messages.empty(); }));
    EXPECT_EQ(watcher.messages.front().topic, willTopic);
    EXPECT_EQ(watcher.messages.front().bytes, QByteArray(R"({"type":"offline","client_id":"station-killed"})"));
    EXPECT_EQ(watcher.messages.front().qos, 1);
}

// Both ends of the TLS connection check the other against their own CA: a station holding a
// certificate of another authority, or trusting another authority than the broker's, is refused
// and says why.
TEST_F(MqttServiceTest, CertificatesOfAnotherAuthorityAreRefusedWithTheReason)
{
    // A second authority that the broker does not know. Its files live in the temporary folder and
    // vanish with it at the end of the test.
    const test::TestPki otherCa(QStringLiteral("Other Hospital CA"));
    QTemporaryDir folder;
    const QString otherCaPath = folder.filePath(QStringLiteral("other-ca.pem"));
    const QString otherCertificatePath = folder.filePath(QStringLiteral("other-client.crt.pem"));
    const QString otherKeyPath = folder.filePath(QStringLiteral("other-client.key.pem"));
    const test::PemPair otherClient = otherCa.issueClient(QStringLiteral("station-foreign"));
    test::TestPki::writePemFile(otherCaPath, otherCa.caCertificatePem());
    test::TestPki::writePemFile(otherCertificatePath, otherClient.certificatePem);
    test::TestPki::writePemFile(otherKeyPath, otherClient.privateKeyPem);
    // Issued by the broker's own authority for the same client id, so that in the second case the
    // trusted CA is the only thing wrong.
    const auto ownFiles = broker().issueClientCertificate(QStringLiteral("station-foreign"));

    struct Case
    {
        const char* name;
        QString caPath;
        test::ClientCertificateFiles files;
        QString reason;
    };

    // The first station trusts the broker but shows a foreign certificate; the second shows a good
    // certificate but does not trust the broker. Each side thus refuses once.
    const std::vector<Case> cases = {
        {"client certificate of another CA",
         broker().caPath(),
         {otherCertificatePath, otherKeyPath},
         QStringLiteral("it may have refused the client certificate")},
        {"broker certificate not trusted", otherCaPath, ownFiles, QStringLiteral("certificate verify failed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station station(broker(), QStringLiteral("station-foreign"), c.files, c.caPath);
        try {
            await(station.service->connect());
            ADD_FAILURE() << "the connect must fail";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Connect failed: "))) << e.what();
            EXPECT_TRUE(e.message().contains(c.reason, Qt::CaseInsensitive)) << e.what();
        }
        EXPECT_FALSE(station.service->isConnected());
        EXPECT_EQ(std::count(station.statuses.begin(), station.statuses.end(), Status::connected), 0);
    }
}

// What the MQTT log shows for a failed attempt names the step that failed: a stopped broker is
// not mistaken for a refused certificate.
TEST(MqttServiceAttemptFailure, SaysWhetherTcpTlsOrTheCertificateFailed)
{
    MosquittoBroker broker;
    const test::TestPki otherCa(QStringLiteral("Other Hospital CA"));
    QTemporaryDir folder;
    const test::PemPair foreign = otherCa.issueClient(QStringLiteral("station-steps"));
    const QString foreignCertificate = folder.filePath(QStringLiteral("foreign.crt.pem"));
    const QString foreignKey = folder.filePath(QStringLiteral("foreign.key.pem"));
    test::TestPki::writePemFile(foreignCertificate, foreign.certificatePem);
    test::TestPki::writePemFile(foreignKey, foreign.privateKeyPem);
    const auto own = broker.issueClientCertificate(QStringLiteral("station-steps"));

    // A listener that speaks no TLS: it takes the connection and drops it at once.
    QTcpServer dropper;
    ASSERT_TRUE(dropper.listen(QHostAddress::LocalHost));
    // Takes every waiting connection, since one signal may stand for several; a null socket ends
    // the loop. The abort closes without waiting for data, and deletion is left to the event loop.
    QObject::connect(&dropper, &QTcpServer::newConnection, [&dropper] {
        while (QTcpSocket* socket = dropper.nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    // A port where nothing listens any more.
    QTcpServer closed;
    // Lets the system pick a free port. It must be read before the close, because a server that no
    // longer listens reports port 0.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    // Each case also names a word that must not appear, so a message that listed every possible
    // cause would fail.
    struct Case
    {
        const char* name;
        int port;
        test::ClientCertificateFiles files;
        QString expected;
        QString notExpected;
    };

    const std::vector<Case> cases = {
        {"nothing listens",
         closedPort,
         own,
         QStringLiteral("the broker refused the TCP connection to %1:%2").arg(broker.host()).arg(closedPort),
         QStringLiteral("certificate")},
        {"the TLS handshake is dropped",
         dropper.serverPort(),
         own,
         QStringLiteral("during the TLS handshake"),
         QStringLiteral("certificate")},
        {"the client certificate is refused",
         broker.port(),
         {foreignCertificate, foreignKey},
         QStringLiteral("it may have refused the client certificate"),
         QStringLiteral("TCP")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built directly instead of through Station, which takes its port from the broker and
        // could not be pointed at the other two listeners.
        MqttService service(MqttServiceOptions{
            .host = broker.host(),
            .port = c.port,
            .clientId = QStringLiteral("station-steps"),
            .caPath = broker.caPath(),
            .certificatePath = c.files.certificatePath,
            .privateKeyPath = c.files.privateKeyPath,
        });
        service.setConnectTimeout(5s);
        try {
            await(service.connect());
            ADD_FAILURE() << "the connect must fail";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.message().contains(c.expected)) << e.what();
            EXPECT_FALSE(e.message().contains(c.notExpected)) << e.what();
        }
    }
}

// One outage is reported as a single reconnecting, however many attempts it takes. After the
// restart the station must be subscribed again without being asked.
TEST(MqttServiceReconnect, BacksOffWhileTheBrokerIsDownAndSubscribesAgain)
{
    MosquittoBroker broker;
    Station station(broker, QStringLiteral("station-reconnect"));
    await(station.service->subscribeMany({broadcast}));
    const auto device = startDevice(broker, QStringLiteral("SIM-RC-01"));

    broker.stop();
    // Each attempt also resolves the host off the loop: a loaded machine needs more than the default bound.
    ASSERT_TRUE(waitUntil([&] { return station.reconnectWaits.size() >= 5; }, 30s));
    // Further waits may have been recorded by the time the check runs, so only the first five
    // count: 20 doubles to 40 and 80, then stays at the limit.
    EXPECT_EQ(std::vector(station.reconnectWaits.begin(), station.reconnectWaits.begin() + 5),
              (std::vector<std::chrono::milliseconds>{20ms, 40ms, 80ms, 80ms, 80ms}));
    broker.start();
    ASSERT_TRUE(waitUntil([&] { return station.service->status().get() == Status::connected; }));
    EXPECT_EQ(station.statuses,
              (std::vector<Status>{Status::connecting, Status::connected, Status::reconnecting, Status::connected}));

    // The device lost its connection too and returns in its own time; a heartbeat published before
    // that would not reach the broker.
    ASSERT_TRUE(waitUntil([&] { return device->isConnected(); }));
    const QByteArray heartbeat = device->publishHeartbeat();
    EXPECT_TRUE(waitUntil([&] { return station.received(heartbeat); }));
}

// Tells two failures apart: a malformed filter is forgotten, while a valid topic that failed for
// want of a broker is remembered and subscribed at the next connect.
TEST(MqttServiceReconnect, FailedSubscriptionsAreReportedAndWantedTopicsFollowTheNextConnect)
{
    MosquittoBroker broker;
    Station station(broker, QStringLiteral("station-wanted"));
    await(station.service->connect());
    try {
        // In MQTT the # wildcard is allowed only as the last level of a filter, so this one is
        // invalid.
        await(station.service->subscribeMany({QStringLiteral("bad/#/filter")}));
        ADD_FAILURE() << "a malformed filter must fail the call";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Subscribe failed: invalid topic filter bad/#/filter"));
    }
    EXPECT_TRUE(station.service->rememberedTopics().isEmpty());

    await(station.service->disconnect());
    broker.stop();
    try {
        await(station.service->subscribeMany({broadcast}));
        ADD_FAILURE() << "a subscription without a broker must fail the call";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Connect failed: "))) << e.what();
    }
    await(station.service->removeTopic()); // not connected: the topic stays wanted
    EXPECT_EQ(station.service->rememberedTopics(), QStringList{broadcast});

    broker.start();
    // No subscribe call follows, so the heartbeat below can arrive only through the remembered
    // topic.
    await(station.service->connect());
    const auto device = startDevice(broker, QStringLiteral("SIM-WANT-01"));
    const QByteArray heartbeat = device->publishHeartbeat();
    EXPECT_TRUE(waitUntil([&] { return station.received(heartbeat); }));

    // The same call as before, now with a connection, does remove the topic.
    await(station.service->removeTopic());
    EXPECT_TRUE(station.service->rememberedTopics().isEmpty());
}

// Without an argument the function converts its built-in test text, which must form one complete
// frame of type 132.
TEST(MqttServiceHex, ConvertsTheTestTextAndRejectsMalformedHex)
{
    const QByteArray fixed = MqttService::hexToBuffer();
    const auto frame = FrameCodec::tryParseWholeFrame(test::spanOf(fixed));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->type, 132);

    // White space is dropped, including the line break, and both letter cases are accepted: three
    // bytes remain, 0x0a, 0xff and 0x10.
    EXPECT_EQ(MqttService::hexToBuffer(QStringLiteral(" 0a FF\n10 ")), QByteArray::fromHex("0aff10"));

    struct Case
    {
        const char* name;
        QString text;
        QString error;
    };

    // The length is counted after removing white space, so the first text reports 3 and not 5. The
    // sign case has an even length and would pass a number parser that accepts +1, so each
    // character has to be checked as a hex digit.
    const std::vector<Case> cases = {
        {"odd length", QStringLiteral("A B C"), QStringLiteral("Hex 长度必须为偶数：3")},
        {"not hexadecimal", QStringLiteral("0G"), QStringLiteral("Hex 字符无效：0G")},
        {"sign", QStringLiteral("+1"), QStringLiteral("Hex 字符无效：+1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)MqttService::hexToBuffer(c.text);
            ADD_FAILURE() << "must fail";
        } catch (const FormatException& e) {
            EXPECT_EQ(e.message(), c.error);
        }
    }
}

} // namespace
} // namespace qv
