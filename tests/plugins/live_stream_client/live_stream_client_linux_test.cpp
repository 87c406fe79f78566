/*
 * Drives HexDataReceiver against a loopback relay while a simulated device publishes into its
 * room, and judges it by what its callbacks leave in m_frames, m_statuses and m_errors. A test
 * gets a token, either from the fake back-end or straight from m_live.tokens, builds a receiver
 * with makeReceiver() and awaits start(). Trouble is then caused on the relay or device side of
 * m_live, and the test waits for its effect on the vectors. The vectors belong to the fixture and
 * not to a receiver, so loops over cases clear them or note a baseline first.
 */
#include "api_test_fixture.h"
#include "common/apis/livekit_api.h"
#include "core/livekit/hex_data_receiver.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "fixtures/live_media_tokens.h"
#include "live_media_rig.h"
#include "test_support.h"
#include "toolkit/exception.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

const QString clientDeviceSn = QStringLiteral("QV-LIVE-01");

// The station's receiver against the loopback relay over TLS, with receiver tokens from the fake
// back-end and a simulated device that streams when told to.
class LiveStreamEndToEnd : public test::WardApiFixture
{
protected:
    LiveStreamEndToEnd()
    {
        // The back-end route issues from the same m_live.tokens the relay checks against, so its
        // tokens are accepted; a token from another LiveMediaTokens is refused as forged.
        installLiveMediaTokenRoute(m_backend, m_live.tokens);
        // Starts from the default device state, so a test has to ask for streaming, with
        // startStreaming() or with a command.
        m_live.device.setState({});
    }

    QString backEndToken()
    {
        const auto reply = await(LivekitAPI::getToken(clientDeviceSn));
        return QString::fromStdString(reply["data"]["token"].get<std::string>());
    }

    std::unique_ptr<HexDataReceiver> makeReceiver(const QString& token)
    {
        // The callbacks capture the fixture, so a receiver must not outlive it. The tests hold
        // theirs in a local unique_ptr, which goes before the fixture does.
        auto receiver = std::make_unique<HexDataReceiver>(
            [this](std::exception_ptr error, const QString&) { m_errors.push_back(errorText(error)); },
            [this](const HexFrame& frame) { m_frames.push_back(frame); },
            [this](const QString& status) { m_statuses.push_back(status); },
            token,
            m_live.relay.url());
        receiver->connectLimit = 5s;
        return receiver;
    }

    void startStreaming()
    {
        // Copies the current state and changes one field, so the rest of the device's state is
        // kept.
        test::SimulatedDeviceState previewing = m_live.device.state();
        previewing.previewing = true;
        m_live.device.setState(previewing);
    }

    bool waitForMoreFrames(std::size_t more)
    {
        return test::waitForMore(m_frames, more);
    }

    test::LiveMediaRig m_live{clientDeviceSn};
    std::vector<HexFrame> m_frames;
    std::vector<QString> m_statuses;
    std::vector<QString> m_errors;
};

TEST_F(LiveStreamEndToEnd, ReceivesTheDevicesFramesInOrderAfterPreviewCommand)
{
    // The device itself is started here because the command has to reach it through the broker;
    // the other tests set its state directly.
    m_live.device.start();
    MqttService station(m_live.broker.stationOptions(QStringLiteral("station-live")));
    const auto command = [](std::uint16_t type) {
        const auto frame = PacketTool::buildFrame(type, clientDeviceSn);
        // QByteArray copies the bytes, so the result stays valid after the local frame is gone.
        return QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
    };

    auto receiver = makeReceiver(backEndToken());
    await(receiver->start());
    // Comparing the whole vector also rules out a reconnect or an error on the way to "connected".
    EXPECT_EQ(m_statuses, (std::vector<QString>{QStringLiteral("connecting"), QStringLiteral("connected")}));
    EXPECT_TRUE(receiver->isConnected());

    await(station.publishBytes(m_live.device.commandTopic(), command(67), 1));
    ASSERT_TRUE(waitForMoreFrames(12));
    // Every frame arrives once, in order, exactly as the device built it.
    std::map<std::uint32_t, QByteArray> sent;
    for (const auto& frame : m_live.stream.sentFrames()) {
        sent[frame.frameId] = frame.bytes;
    }
    for (std::size_t i = 0; i < m_frames.size(); ++i) {
        SCOPED_TRACE(i);
        // The receiver may join at any frame id, so the ids are checked relative to the first: if
        // that is 7, the frame at index 3 must be 10. A lost or repeated frame breaks the
        // sequence.
        EXPECT_EQ(m_frames[i].frameId, m_frames[0].frameId + i);
        EXPECT_EQ(m_frames[i].bytes.size(), 6443);
        // An id the device did not send yields an empty array from the map, which fails the
        // comparison.
        EXPECT_EQ(m_frames[i].bytes, sent[m_frames[i].frameId]);
    }
    EXPECT_EQ(receiver->orderMonitor().outOfOrderChunks.get(), 0);
    EXPECT_EQ(receiver->orderMonitor().duplicateChunks.get(), 0);
    // Five frames a second: ten frame intervals take about two seconds.
    QElapsedTimer interval;
    interval.start();
    ASSERT_TRUE(waitForMoreFrames(10));
    // Ten frames in 2000 ms give 5.0 a second; the tolerance admits 4 to 6, that is 2.5 s down to
    // about 1.7 s.
    EXPECT_NEAR(10.0 / (static_cast<double>(interval.elapsed()) / 1000.0), 5.0, 1.0);

    await(station.publishBytes(m_live.device.commandTopic(), command(68), 1));
    // The device leaves the room some time after the command is published, so the relay is polled
    // before the stream's own flag is read.
    ASSERT_TRUE(waitUntil([&] { return m_live.relay.publisherCount(clientDeviceSn) == 0; }));
    EXPECT_FALSE(m_live.stream.isPublishing());
    await(receiver->dispose());
}

TEST_F(LiveStreamEndToEnd, RefusedTokensFailTheStartThreeWays)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString receiverRole = QString::fromLatin1(test::LiveMediaGrant::receiverRole);

    struct Case
    {
        const char* name;
        QString token;
        QString reason;
    };

    // Each token has a single fault. The last field is the expiry in seconds: now - 1 has just
    // passed, while now + 60 keeps the other three from failing for their age.
    const std::vector<Case> cases = {
        {"expired", m_live.tokens->issue({clientDeviceSn, receiverRole, now - 1}), QStringLiteral("token expired")},
        {"another room",
         m_live.tokens->issue({QStringLiteral("QV-OTHER"), receiverRole, now + 60}),
         QStringLiteral("no such room")},
        {"forged",
         test::LiveMediaTokens().issue({clientDeviceSn, receiverRole, now + 60}),
         QStringLiteral("bad signature")},
        {"publisher token",
         m_live.tokens->issue({clientDeviceSn, QStringLiteral("publisher"), now + 60}),
         QStringLiteral("wrong role")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_statuses.clear();
        m_errors.clear();
        auto receiver = makeReceiver(c.token);
        EXPECT_THROW(await(receiver->start()), Exception);
        const QString status = QStringLiteral("error: Exception: join refused: ") + c.reason;
        EXPECT_EQ(m_statuses, (std::vector<QString>{QStringLiteral("connecting"), status}));
        // mid(7) drops the seven characters of "error: ", so the error callback must have got the
        // same text as the status, such as "Exception: join refused: token expired".
        EXPECT_EQ(m_errors, (std::vector<QString>{status.mid(7)}));
        EXPECT_FALSE(receiver->isConnected());
        EXPECT_EQ(m_live.relay.receiverCount(clientDeviceSn), 0);
    }
}

TEST_F(LiveStreamEndToEnd, FailsAtOnceWhenTheRelayIsUnreachableOrUntrusted)
{
    plugins::LiveStreamClientLinux untrusting;

    struct Case
    {
        const char* name;
        bool isRelayUp;
        plugins::LiveStreamClient* client;
    };

    const std::vector<Case> cases = {
        {"nothing listens", false, &m_live.client},
        {"relay's authority not trusted", true, &untrusting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves the relay stopped, so the second has to start it again to get as
        // far as the trust check.
        c.isRelayUp ? m_live.relay.start() : m_live.relay.stop();
        // Declared before the receiver, so the receiver is destroyed first and the client stays
        // installed for its whole life.
        test::ScopedLiveStreamClient installed(c.client);
        m_statuses.clear();
        auto receiver = makeReceiver(backEndToken());
        // The limit lies well beyond the 10 s that the await allows, so a failure seen here cannot
        // come from connectLimit running out.
        receiver->connectLimit = 30s;
        EXPECT_THROW(await(receiver->start(), 10s), Exception);
        ASSERT_EQ(m_statuses.size(), 2u);
        EXPECT_TRUE(m_statuses[1].startsWith(QStringLiteral("error: "))) << m_statuses[1].toStdString();
        EXPECT_FALSE(m_statuses[1].contains(QStringLiteral("timed out"))) << "no wait for the time-out";
    }
}

TEST_F(LiveStreamEndToEnd, ReconnectsAfterARelayRestartAndGoesIdleWhenTheRelayIsGone)
{
    startStreaming();
    auto receiver = makeReceiver(backEndToken());
    await(receiver->start());
    ASSERT_TRUE(waitForMoreFrames(2));

    m_live.relay.dropReceivers(clientDeviceSn);
    // The last status is still "connected" from the first join, so "reconnecting" has to be seen
    // first; waiting for "connected" alone would pass before the drop was noticed.
    ASSERT_TRUE(waitUntil([&] { return m_statuses.back() == QStringLiteral("reconnecting"); }));
    ASSERT_TRUE(waitUntil([&] { return m_statuses.back() == QStringLiteral("connected"); }));
    ASSERT_TRUE(waitForMoreFrames(2)) << "frames flow again after a dropped connection";

    m_live.relay.stop();
    ASSERT_TRUE(waitUntil([&] { return m_statuses.back() == QStringLiteral("reconnecting"); }));
    m_live.relay.start();
    ASSERT_TRUE(waitUntil([&] { return m_statuses.back() == QStringLiteral("connected"); }));
    ASSERT_TRUE(waitForMoreFrames(2)) << "frames flow again after the relay restarted";

    await(receiver->stop());
    EXPECT_EQ(m_statuses.back(), QStringLiteral("idle"));
    // Waits until the relay has seen the receiver leave, so the next start is a fresh join and not
    // an overlap with the old connection.
    ASSERT_TRUE(waitUntil([&] { return m_live.relay.receiverCount(clientDeviceSn) == 0; }));
    await(receiver->start());
    ASSERT_TRUE(waitForMoreFrames(2)) << "a stopped receiver joins again";

    // This time the relay stays away, so the receiver must give up by itself and end in "idle"
    // without a call to stop().
    m_live.relay.stop();
    ASSERT_TRUE(waitUntil([&] { return m_statuses.back() == QStringLiteral("idle"); }));
    EXPECT_FALSE(receiver->isConnected());
    // One for the dropped connection, one for the restart and one for the final stop: each outage
    // reports "reconnecting" once, however long it lasts, and none of them reaches the error
    // callback.
    EXPECT_EQ(std::count(m_statuses.begin(), m_statuses.end(), QStringLiteral("reconnecting")), 3);
    EXPECT_TRUE(m_errors.empty());
    await(receiver->dispose());
}

TEST_F(LiveStreamEndToEnd, DeviceFaultsShowAsLostFramesAndCounters)
{
    startStreaming();
    // At five frames a second a frame interval is 200 ms, so a delayed chunk comes six intervals
    // late, when newer frames have long begun.
    m_live.stream.chunkDelay = 1200ms;
    auto receiver = makeReceiver(backEndToken());
    await(receiver->start());
    ASSERT_TRUE(waitForMoreFrames(2));
    const ChunkOrderMonitor& order = receiver->orderMonitor();

    struct Case
    {
        const char* name;
        test::LiveStreamFault fault;
        bool isDelivered; // frames still arrive
        bool countsOutOfOrder;
        bool countsDuplicates;
    };

    // A repeated or reordered chunk can still be put together into a frame, while a dropped or
    // late one loses it. A flipped byte leaves the chunk order intact, so neither counter moves
    // and only the missing frames show it.
    const std::vector<Case> cases = {
        {"repeated chunk", test::LiveStreamFault::repeatChunk, true, false, true},
        {"reordered chunks", test::LiveStreamFault::reorderChunks, true, true, false},
        {"dropped chunk", test::LiveStreamFault::dropChunk, false, true, false},
        {"delayed chunk", test::LiveStreamFault::delayChunk, false, true, false},
        {"flipped byte", test::LiveStreamFault::flipByte, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_live.stream.setFault(c.fault);
        // Frames and counters add up over all cases, so each case is measured from its own
        // baseline.
        const std::uint64_t sentBefore = m_live.stream.framesSent();
        const std::size_t framesBefore = m_frames.size();
        const qint64 outOfOrderBefore = order.outOfOrderChunks.get();
        const qint64 duplicatesBefore = order.duplicateChunks.get();
        // Ten faulty frames, and time for the last delayed chunk to come.
        ASSERT_TRUE(waitUntil([&] { return m_live.stream.framesSent() >= sentBefore + 10; }));
        m_live.stream.setFault(test::LiveStreamFault::none);
        // Eight clean frames take about 1.6 s, longer than the 1.2 s chunk delay, so the last late
        // chunk has been counted before the counters are read.
        ASSERT_TRUE(waitForMoreFrames(c.isDelivered ? 1 : 8)) << "clean frames flow again";
        const std::size_t delivered = m_frames.size() - framesBefore;
        if (c.isDelivered) {
            EXPECT_GE(delivered, 10u);
        } else {
            EXPECT_LE(delivered, 8u + 1u) << "at most one frame sent before the fault got through";
        }
        // Checks both directions: the counter must rise in the cases marked for it and stay still
        // in the others.
        EXPECT_EQ(order.outOfOrderChunks.get() > outOfOrderBefore, c.countsOutOfOrder);
        EXPECT_EQ(order.duplicateChunks.get() > duplicatesBefore, c.countsDuplicates);
    }
    // Covers the frames of all cases together; insert() reports false for an id already seen,
    // which is how a frame delivered twice would show.
    std::set<std::uint32_t> ids;
    for (const HexFrame& frame : m_frames) {
        EXPECT_TRUE(ids.insert(frame.frameId).second) << "frame " << frame.frameId << " delivered twice";
    }
    await(receiver->dispose());
}

} // namespace
} // namespace qv
