/*
 * Tests how a Bluetooth session watches its link: holding a monitor starts a periodic heartbeat,
 * and replies, failures and incoming frames turn into health reports. WatchedSession records those
 * reports while the simulated helper plays a peripheral that answers, ignores heartbeats or stays
 * silent. The tests then compare the recording, the session's state and the helper's log of
 * writes. The helper has to be created before the session and outlive it, because disposing the
 * session may still need it.
 */
#include "ble_helper_fixture.h"
#include "common/entities/device/start_end_mqtt.h"
#include "core/bluetooth/ble_protocol_service.h"
#include "device_frames.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/argument_error.h"
#include "toolkit/clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qv::test {
namespace {

const BleUuidSet heartbeatGatt = BleUuidSet::previewStationSet();

// A connected session whose health reports are recorded.
struct WatchedSession
{
    std::shared_ptr<BleProtocolService> session =
        std::make_shared<BleProtocolService>(QString::fromLatin1(previewAddress), heartbeatGatt);
    std::vector<BleLinkHealthStatus> health;
    QStringList statuses;
    // Members are destroyed in reverse order, so both subscriptions end before the lists their
    // callbacks append to.
    Subscription healthListening;
    Subscription statusListening;

    explicit WatchedSession(std::chrono::milliseconds interval, std::chrono::milliseconds limit)
    {
        // Set before a monitor is acquired, so that the heartbeat starts with the shortened times.
        session->heartbeat().settings.interval = interval;
        session->heartbeat().settings.requestLimit = limit;
        // The callback runs at once with the current snapshot, so health is never empty after
        // construction and its first entry is the state before any connect.
        healthListening =
            session->linkHealthStream([this](const BleLinkHealthSnapshot& s) { health.push_back(s.status); });
        statusListening = session->statuses().listen([this](const QString& s) { statuses.append(s); });
    }

    ~WatchedSession()
    {
        // Awaited here while the listeners and the lists still exist, since disposing can report
        // further changes through callbacks that capture this object.
        await(session->dispose());
    }

    // Searches the whole recording, so a status that has since been replaced still counts. Clear
    // health first to ask about a later stretch only.
    [[nodiscard]] bool saw(BleLinkHealthStatus status) const
    {
        return std::find(health.begin(), health.end(), status) != health.end();
    }
};

std::vector<qint64> heartbeatWriteTimes()
{
    std::vector<qint64> times;
    // The log holds every write, commands included, so heartbeats are picked out by type. Two hex
    // digits stand for one byte, which puts byte 12 at offset 24, and 0x0084 with its low byte
    // first reads "8400".
    for (const Json& write : ScopedBleHelper::writes()) {
        // Heartbeat requests are type 132 (0x0084, little-endian at byte 12).
        if (write["hex"].get<std::string>().substr(24, 4) == "8400") {
            times.push_back(write["atMs"].get<qint64>());
        }
    }
    return times;
}

TEST(BleLinkHeartbeat, FirstRequestComesOneIntervalAfterTheFirstMonitor)
{
    ScopedBleHelper helper(scenarioWith(peripheral()));
    WatchedSession watched(200ms, 2s);
    await(watched.session->ensureConnected());
    EXPECT_EQ(watched.health.front(), BleLinkHealthStatus::idle); // the snapshot comes first

    auto preview = watched.session->acquireLinkMonitor(QStringLiteral(" QV30000001 "), BleLinkMonitorOwner::preview);
    auto telemetry =
        watched.session->acquireLinkMonitor(QString::fromLatin1(previewSn), BleLinkMonitorOwner::cardTelemetry);
    // A write at the moment of the first monitor marks the start on the helper's clock.
    await(watched.session->sendDeviceCommand(68, QString::fromLatin1(previewSn)));
    // Entry 0 is the command just sent: the first heartbeat is not due until 200 ms after the
    // monitor was acquired.
    const qint64 start = ScopedBleHelper::writes()[0]["atMs"].get<qint64>();
    ASSERT_TRUE(waitUntil([] { return heartbeatWriteTimes().size() >= 2; }));
    const auto times = heartbeatWriteTimes();
    // The bounds lie 20 and 10 ms under the 200 ms interval to allow for timer jitter. A restart
    // or a second timer caused by the telemetry monitor would shorten the gaps well below that.
    EXPECT_GE(times[0] - start, 180);
    EXPECT_GE(times[1] - times[0], 190); // the second monitor neither restarted nor sped it up
    const auto snapshot = watched.session->linkHealthSnapshot();
    EXPECT_EQ(snapshot.status, BleLinkHealthStatus::online);
    EXPECT_EQ(snapshot.owners, (std::set{BleLinkMonitorOwner::preview, BleLinkMonitorOwner::cardTelemetry}));
    EXPECT_TRUE(snapshot.lastHeartbeatSuccessAt.has_value());
    EXPECT_TRUE(watched.session->hasLinkMonitorOwner());

    // The repeated release must change nothing. With only the telemetry monitor left,
    // hasLinkMonitorOwner() is already false, yet the heartbeat runs on until that one is released
    // too.
    preview.release();
    preview.release();
    EXPECT_FALSE(watched.session->hasLinkMonitorOwner());
    EXPECT_TRUE(watched.session->heartbeat().isRunning());
    telemetry.release();
    EXPECT_FALSE(watched.session->heartbeat().isRunning());
    EXPECT_EQ(watched.session->linkHealthSnapshot().status, BleLinkHealthStatus::online); // still connected
}

TEST(BleLinkHeartbeat, FramesKeepALinkWithFailingHeartbeatsOnline)
{
    Json device = peripheral();
    // Type 132 gets no answer, so each heartbeat fails after 40 ms, while frames arriving about
    // every 20 ms keep proving that the link is alive.
    device["ignoreTypes"] = Json::array({132});
    device["sampleIntervalMs"] = 20;
    ScopedBleHelper helper(scenarioWith(device));
    WatchedSession watched(30ms, 40ms);
    await(watched.session->requestStartPreview(QString::fromLatin1(previewSn)));
    auto monitor = watched.session->acquireLinkMonitor(QString::fromLatin1(previewSn), BleLinkMonitorOwner::preview);
    // Four failures go one past the third, at which a link that was never seen is given up in the
    // next test.
    ASSERT_TRUE(waitUntil([&] { return watched.session->heartbeat().consecutiveFailures() >= 4; }));
    EXPECT_TRUE(watched.saw(BleLinkHealthStatus::degraded));
    EXPECT_FALSE(watched.saw(BleLinkHealthStatus::offline));
    // Searching for online from the first degraded entry onwards proves a recovery; the online
    // reported on connecting comes earlier and does not count.
    const auto degraded = std::find(watched.health.begin(), watched.health.end(), BleLinkHealthStatus::degraded);
    EXPECT_NE(std::find(degraded, watched.health.end(), BleLinkHealthStatus::online), watched.health.end());
    EXPECT_TRUE(watched.session->isConnected());
}

TEST(BleLinkHeartbeat, GivesUpALinkUnseenForTheGraceAndWatchesItAgainAfterAReconnect)
{
    // Only the grace is measured on this clock. Heartbeats keep their real 20 ms pace, as the
    // failures below pile up without the clock being advanced.
    FakeClock fakeClock;
    ScopedClock scopedClock(fakeClock);
    Json device = peripheral();
    device["silent"] = true;
    ScopedBleHelper helper(scenarioWith(device));
    WatchedSession watched(20ms, 30ms);
    await(watched.session->ensureConnected());
    auto monitor = watched.session->acquireLinkMonitor(QString::fromLatin1(previewSn), BleLinkMonitorOwner::preview);

    // Never seen: offline at the third failure, and the connection is dropped.
    ASSERT_TRUE(waitUntil([&] { return watched.saw(BleLinkHealthStatus::offline); }));
    EXPECT_EQ(heartbeatWriteTimes().size(), 3u);
    ASSERT_TRUE(waitUntil([&] { return watched.statuses.last() == QStringLiteral("idle"); }));
    EXPECT_FALSE(watched.session->isConnected());
    EXPECT_EQ(watched.session->linkHealthSnapshot().status, BleLinkHealthStatus::offline);

    // Reconnected with the monitor still held: the heartbeat runs again. A frame seen just now
    // keeps the link up past the third failure until the grace has passed.
    watched.health.clear();
    await(watched.session->ensureConnected());
    EXPECT_EQ(watched.health, (std::vector{BleLinkHealthStatus::connecting, BleLinkHealthStatus::online}));
    ScopedBleHelper::sim(
        "sim.notify",
        Json{{"address", previewAddress}, {"hex", deviceFrame(4, snPayload(previewSn, 40)).toHex().toStdString()}});
    ASSERT_TRUE(waitUntil([&] { return watched.session->heartbeat().consecutiveFailures() >= 4; }));
    EXPECT_FALSE(watched.saw(BleLinkHealthStatus::offline));
    EXPECT_TRUE(watched.session->isConnected());
    // Moves the last seen frame out of the grace, so a following failure takes the link offline
    // without a real wait of 30 seconds.
    fakeClock.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return watched.saw(BleLinkHealthStatus::offline); }));
    ASSERT_TRUE(waitUntil([&] { return !watched.session->isConnected(); }));
}

TEST(BleLinkHeartbeat, OneDeviceSnPerSession)
{
    // No helper is needed, because monitors can be acquired and released on a session that never
    // connects.
    auto session = std::make_shared<BleProtocolService>(QStringLiteral("AA:30:02"), heartbeatGatt);
    std::vector<BleLinkHealthSnapshot> snapshots;
    auto listening = session->linkHealthStream([&](const BleLinkHealthSnapshot& s) { snapshots.push_back(s); });
    ASSERT_EQ(snapshots.size(), 1u); // the current snapshot, although nothing changed

    auto first = session->acquireLinkMonitor(QStringLiteral("QV1"), BleLinkMonitorOwner::preview);
    EXPECT_THROW(
        static_cast<void>(session->acquireLinkMonitor(QStringLiteral("QV2"), BleLinkMonitorOwner::cardTelemetry)),
        StateError);
    try {
        static_cast<void>(session->acquireLinkMonitor(QStringLiteral(" "), BleLinkMonitorOwner::preview));
        FAIL() << "a blank SN is refused";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.name(), QStringLiteral("deviceSn"));
        EXPECT_EQ(error.message(), QStringLiteral("设备 SN 为空"));
    }
    first.release();
    EXPECT_EQ(snapshots.back().status, BleLinkHealthStatus::idle);
    EXPECT_TRUE(snapshots.back().owners.empty());
    // Releasing the last monitor also frees the session from QV1, so the SN refused above is now
    // accepted.
    auto second = session->acquireLinkMonitor(QStringLiteral("QV2"), BleLinkMonitorOwner::cardTelemetry);
    EXPECT_EQ(snapshots.back().owners, std::set{BleLinkMonitorOwner::cardTelemetry});

    // The second monitor is still held: disposing stops the heartbeat whoever owns it.
    await(session->dispose());
    EXPECT_FALSE(session->heartbeat().isRunning());
    try {
        static_cast<void>(session->acquireLinkMonitor(QStringLiteral("QV2"), BleLinkMonitorOwner::preview));
        FAIL() << "a disposed session is refused";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("蓝牙协议服务已释放"));
    }
}

} // namespace
} // namespace qv::test
