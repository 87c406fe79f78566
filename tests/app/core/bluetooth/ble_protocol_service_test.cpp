/*
 * Tests the protocol session and the manager that shares it, against a helper process that
 * simulates the peripheral. Requests go out through the session's write queue, and the helper's
 * replies, pushed notifications and dropped links come back as results, stream events or published
 * records. Tests count the helper's connects, disconnects and writes to tell a retry from a single
 * attempt. Sessions are disposed while their helper still runs, and several tests start a task
 * without awaiting it so that something else can happen in between.
 */
#include "ble_helper_fixture.h"
#include "common/entities/device/device_heartbeat_mqtt.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "core/bluetooth/ble_device_session_manager.h"
#include "core/bluetooth/ble_errors.h"
#include "core/event_bus/app_event_bus.h"
#include "core/protocol/packet_error.h"
#include "device_frames.h"
#include "test_support.h"
#include "toolkit/argument_error.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qv::test {
namespace {

const BleUuidSet protocolGatt = BleUuidSet::previewStationSet();

// Captures what the sessions publish above their layer.
struct PublishedRecords
{
    std::vector<DeviceInfoMqtt> infos;
    std::vector<StartEndMqtt> startEnds;
    std::vector<DeviceHeartbeatMqtt> heartbeats;
    // Read through the hook whenever the session asks, so a test can flip it in the middle of a
    // run.
    bool isSimpleEdition = false;
    Subscription heartbeatListening;

    PublishedRecords()
    {
        // The hooks are static, shared by all sessions, and capture this object, so one instance
        // at a time should exist. Heartbeats arrive by another route, the event bus, and need
        // their own subscription.
        BleProtocolService::setHooks(BleProtocolHooks{
            .publishDeviceInfo = [this](const DeviceInfoMqtt& info) { infos.push_back(info); },
            .publishStartEnd = [this](const StartEndMqtt& startEnd) { startEnds.push_back(startEnd); },
            .isSimpleEdition = [this] { return isSimpleEdition; },
        });
        heartbeatListening = AppEventBus::deviceHeartbeatStream.listen(
            [this](const DeviceHeartbeatMqtt& heartbeat) { heartbeats.push_back(heartbeat); });
    }

    ~PublishedRecords()
    {
        // Replaces the lambdas that point at this object, so a session outliving it cannot call
        // into freed memory through them.
        BleProtocolService::setHooks({});
    }
};

// Built directly rather than through the manager, so the test owns the session and has to dispose
// it itself.
std::shared_ptr<BleProtocolService> previewSession()
{
    return std::make_shared<BleProtocolService>(QString::fromLatin1(previewAddress), protocolGatt);
}

std::string hexOf(const QByteArray& bytes)
{
    return bytes.toHex().toStdString();
}

// Makes the peripheral send these bytes as one notification, which may hold several frames or part
// of one. Tests check the effects right after it returns, so they rely on the notification being
// handled before the helper's reply to this call.
void notify(const QByteArray& bytes)
{
    ScopedBleHelper::sim("sim.notify", Json{{"address", previewAddress}, {"hex", hexOf(bytes)}});
}

// Awaits the task and returns the message of the expected error type. An exception of another type
// passes through and fails the test, and a task that succeeds gives a marker text that matches no
// real message.
template <typename Error>
QString failureOf(QCoro::Task<> task)
{
    try {
        await(std::move(task));
    } catch (const Error& error) {
        return error.message();
    }
    return QStringLiteral("<no failure>");
}

// Drops the result and reuses the overload above. The inner task is a by-value parameter, so it
// lives in the wrapper's coroutine frame until it finishes.
template <typename Error, typename T>
QString failureOf(QCoro::Task<T> task)
{
    auto asVoid = [](QCoro::Task<T> inner) -> QCoro::Task<> { co_await std::move(inner); };
    return failureOf<Error>(asVoid(std::move(task)));
}

TEST(BleDeviceSessionManager, SharesOneSessionPerAddressAndUuidSet)
{
    auto& manager = BleDeviceSessionManager::instance();
    // The same UUIDs in upper case, to show that sessions are shared whatever the letter case; the
    // padded address below does the same for blanks.
    const BleUuidSet upper{protocolGatt.service.toUpper(),
                           protocolGatt.writeCharacteristic.toUpper(),
                           protocolGatt.notifyCharacteristic.toUpper()};
    BleProtocolLease preview = manager.acquire(QStringLiteral(" AA:30:01 "), BleSessionOwner::preview, upper);
    BleProtocolLease telemetry =
        manager.acquire(QStringLiteral("AA:30:01"), BleSessionOwner::cardTelemetry, protocolGatt);
    EXPECT_EQ(preview.service(), telemetry.service());
    EXPECT_EQ(preview.service()->address(), QStringLiteral("AA:30:01"));
    EXPECT_TRUE(manager.hasOwner(QStringLiteral("AA:30:01 ")));

    // Tries to take the address for provisioning and returns the error text, or an empty string if
    // the lease was granted. It is called again after one of the two leases is released, as the
    // remaining one must still block it.
    const auto refused = [&] {
        try {
            static_cast<void>(manager.acquire(QStringLiteral("AA:30:01"), BleSessionOwner::provisioning));
        } catch (const StateError& error) {
            return error.message();
        }
        return QString();
    };
    EXPECT_EQ(refused(), QStringLiteral("同一蓝牙设备正在被其他协议会话使用"));

    await(preview.release());
    await(preview.release()); // once only: the telemetry lease still holds the session
    EXPECT_FALSE(preview.service()->isDisposed());
    // Telemetry still holds a lease, but that owner alone does not make hasOwner() true.
    EXPECT_FALSE(manager.hasOwner(QStringLiteral("AA:30:01")));
    EXPECT_EQ(refused(), QStringLiteral("同一蓝牙设备正在被其他协议会话使用"));

    await(telemetry.release());
    EXPECT_TRUE(telemetry.service()->isDisposed());
    EXPECT_EQ(failureOf<StateError>(telemetry.service()->ensureConnected()), QStringLiteral("蓝牙协议服务已释放"));
    // With the last lease gone the address is free again, and the manager builds a new session
    // instead of handing out the disposed one.
    BleProtocolLease provisioning = manager.acquire(QStringLiteral("AA:30:01"), BleSessionOwner::provisioning);
    EXPECT_NE(provisioning.service(), telemetry.service());
    await(provisioning.release());

    try {
        static_cast<void>(manager.acquire(QStringLiteral("  "), BleSessionOwner::preview));
        FAIL() << "a blank address is refused";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.name(), QStringLiteral("deviceId"));
        EXPECT_EQ(error.message(), QStringLiteral("蓝牙设备地址为空"));
    }
}

TEST(BleProtocolService, ConnectsOnceForConcurrentCallersAndReassemblesNotifications)
{
    ScopedBleHelper helper(scenarioWith(peripheral()));
    auto session = previewSession();
    QStringList statuses;
    auto statusListening = session->statuses().listen([&](const QString& status) { statuses.append(status); });
    // QCoro tasks start running when called, so both connects are under way before either is
    // awaited. The second must join the first, which shows as one helper connect and one pair of
    // statuses.
    auto first = session->ensureConnected();
    auto second = session->ensureConnected();
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(ScopedBleHelper::calls("connect"), 1);
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("connecting"), QStringLiteral("connected")}));

    std::vector<std::uint16_t> types;
    auto packetListening =
        session->packets().listen([&](const BleProtocolPacket& packet) { types.push_back(packet.packet.type); });
    const QByteArray a = deviceFrame(4, snPayload("QV1", 40), 1);
    const QByteArray b = deviceFrame(5, snPayload("QV1", 48), 2);
    const QByteArray c = deviceFrame(2, snPayload("QV1", 60), 3);
    // Two whole frames and the first 30 bytes of a third arrive together. Types 4 and 5 come out
    // at once, while the third waits in the buffer until its remaining bytes arrive below.
    notify(a + b + c.left(30));
    EXPECT_EQ(types, (std::vector<std::uint16_t>{4, 5}));
    notify(c.mid(30));
    EXPECT_EQ(types, (std::vector<std::uint16_t>{4, 5, 2}));
    await(session->dispose());
}

TEST(BleProtocolService, PublishesOnlyItsOwnDevicesUnaskedRecords)
{
    PublishedRecords published;
    Json device = peripheral();
    device["silent"] = true;
    ScopedBleHelper helper(scenarioWith(device));
    auto session = previewSession();
    // The peripheral is silent, so the request below is bound to time out; 50 ms keeps that short.
    session->timings.deviceInfo = 50ms;
    await(session->ensureConnected());

    // Reply types are the request type plus 0x8000: 0x8084 answers the heartbeat request 0x84,
    // which is 132.
    const QByteArray ownInfo = deviceFrame(0x8080, deviceInfoPayload(previewSn), 7);
    const QByteArray ownHeartbeat = deviceFrame(0x8084, heartbeatPayload(previewSn), 8);
    // Before the session knows its device, nothing unasked is published.
    notify(ownInfo + ownHeartbeat);
    EXPECT_TRUE(published.infos.empty());
    EXPECT_TRUE(published.heartbeats.empty());

    // A reply after its request timed out still reaches the caches; another device's never does.
    EXPECT_FALSE(failureOf<BleTimeoutError>(session->requestDeviceInfo(QString::fromLatin1(previewSn))).isEmpty());
    notify(deviceFrame(0x8080, deviceInfoPayload("QV99999999"), 9)
           + deviceFrame(0x8084, heartbeatPayload("QV99999999"), 10));
    EXPECT_TRUE(published.infos.empty());
    EXPECT_TRUE(published.heartbeats.empty());
    // The same bytes that were ignored earlier are published now, because the timed-out request
    // has told the session which SN is its own.
    notify(ownInfo + ownHeartbeat);
    ASSERT_EQ(published.infos.size(), 1u);
    EXPECT_EQ(published.infos[0].deviceSn, QString::fromLatin1(previewSn));
    ASSERT_EQ(published.heartbeats.size(), 1u);
    EXPECT_EQ(published.heartbeats[0].sn, QString::fromLatin1(previewSn));

    // The device answers now: the reply is the record and is published once more.
    ScopedBleHelper::sim("sim.set", Json{{"address", previewAddress}, {"silent", false}});
    session->timings.deviceInfo = 5s;
    const DeviceInfoMqtt info = await(session->requestDeviceInfo(QStringLiteral(" QV30000001 ")));
    EXPECT_EQ(info.deviceSn, QString::fromLatin1(previewSn));
    // One record came from the unasked frame and one from this reply, so returning the reply to
    // the caller does not publish it twice.
    EXPECT_EQ(published.infos.size(), 2u);
    await(session->dispose());
}

TEST(BleProtocolService, RecoversOnceFromAGattConnectionErrorOnly)
{
    struct Case
    {
        const char* name;
        const char* message;
        bool isRecovered;
    };

    // The status must match as a whole number: 1330 begins with 133 but is a different status, so
    // it must not trigger a reconnect.
    const std::vector<Case> cases = {
        {"status 133 on its own", "GATT status 133", true},
        {"status 8", "status=8, link supervision", true},
        {"only 1330", "GATT status 1330", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json device = peripheral();
        // The list holds one failure, so only the first write fails and a retry gets through.
        device["failWrites"] = Json::array({Json{{"code", "write_failed"}, {"message", c.message}}});
        ScopedBleHelper helper(scenarioWith(device));
        auto session = previewSession();
        // There is no ensureConnected() before this: the write opens the connection itself, which
        // is the first connect counted below.
        auto write = session->writeFrame(deviceFrame(68, snPayload(previewSn, 32)));
        if (c.isRecovered) {
            await(std::move(write));
        } else {
            EXPECT_THROW(await(std::move(write)), BleHelperError);
        }
        // A recovered write costs a second connect and a second logged write, since the helper
        // logs the failed attempt as well. Without recovery both counts stay at one.
        EXPECT_EQ(ScopedBleHelper::calls("connect"), c.isRecovered ? 2 : 1);
        EXPECT_EQ(ScopedBleHelper::writes().size(), c.isRecovered ? 2u : 1u);
        await(session->dispose());
    }
}

TEST(BleProtocolService, DisposeFailsWaitingRequestsAndEndsTheStreamsAfterIdle)
{
    Json device = peripheral();
    device["silent"] = true;
    ScopedBleHelper helper(scenarioWith(device));
    auto session = previewSession();
    QStringList statuses;
    auto statusListening = session->statuses().listen([&](const QString& status) { statuses.append(status); });
    await(session->ensureConnected());

    auto request = session->requestHeartbeat(QString::fromLatin1(previewSn), 10s);
    // Disposing only after the request has reached the helper makes sure it is waiting for a
    // reply, not for its turn to be written. The 10 s limit keeps a timeout from ending it first.
    ASSERT_TRUE(waitUntil([&] { return ScopedBleHelper::writes().size() == 1; }));
    // Not awaited yet, so that the failure of the pending request can be checked while the dispose
    // is still in progress or just done.
    auto disposing = session->dispose();
    EXPECT_EQ(failureOf<StateError>(std::move(request)), QStringLiteral("蓝牙连接已断开"));
    await(std::move(disposing));
    // The listener got idle as its last status, so it was sent before the streams closed.
    EXPECT_EQ(statuses.last(), QStringLiteral("idle"));
    EXPECT_TRUE(session->statuses().isClosed());
    EXPECT_TRUE(session->packets().isClosed());
    EXPECT_EQ(failureOf<StateError>(session->writeFrame("x")), QStringLiteral("蓝牙协议服务已释放"));
    await(session->dispose()); // a second dispose returns at once
}

TEST(BleProtocolService, SignalStrengthWaitsItsTurnInTheWriteQueue)
{
    Json device = peripheral();
    // Keeps the write busy for 150 ms, long enough for the signal strength request to be made
    // behind it.
    device["writeDelayMs"] = 150;
    ScopedBleHelper helper(scenarioWith(device));
    auto session = previewSession();
    await(session->ensureConnected());
    QStringList order;
    // A coroutine lambda reaches its captures through the closure object, so both lambdas are kept
    // in locals that outlive their tasks. The name is passed by value for the same reason.
    auto track = [&order](QCoro::Task<> task, QString name) -> QCoro::Task<> {
        co_await std::move(task);
        order.append(name);
    };
    auto rssiTask = [&order](std::shared_ptr<BleProtocolService> s) -> QCoro::Task<> {
        const auto rssi = co_await s->readRemoteRssi();
        order.append(rssi ? QStringLiteral("rssi value") : QStringLiteral("rssi none"));
    };
    auto write = track(session->writeFrame(deviceFrame(68, snPayload(previewSn, 32))), QStringLiteral("write"));
    auto rssi = rssiTask(session);
    // Awaited in the opposite order to the calls, so the recorded order can only come from the
    // session's queue. The reading itself is empty here; only its place matters.
    await(std::move(rssi));
    await(std::move(write));
    EXPECT_EQ(order, (QStringList{QStringLiteral("write"), QStringLiteral("rssi none")}));
    await(session->dispose());
}

TEST(BleProtocolService, StartPreviewAnswersFailsAndFeedsThePreviewWaiter)
{
    PublishedRecords published;
    ScopedBleHelper helper(scenarioWith(peripheral()));
    auto session = previewSession();

    published.isSimpleEdition = true;
    EXPECT_EQ(failureOf<StateError>(session->requestStartPreview(QString::fromLatin1(previewSn))),
              QStringLiteral("当前版本不支持信号预览"));
    EXPECT_FALSE(BleHelperRuntime::instance().client().isRunning()); // refused without a connect
    published.isSimpleEdition = false;

    auto waiter = session->createPreviewFrameWaiter();
    await(session->ensureConnected());
    waiter->cancel(); // made before the connect: it belongs to no connection
    EXPECT_EQ(await(waiter->result()), std::nullopt);

    // Created after the connect, so it belongs to this connection, and before the start command,
    // so that the first frame cannot pass before anyone waits for it.
    waiter = session->createPreviewFrameWaiter();
    const StartEndMqtt started = await(session->requestStartPreview(QString::fromLatin1(previewSn)));
    // The record carries the plain command type 67, although the reply frame's type is 0x8043,
    // which is 0x8000 plus 67.
    EXPECT_EQ(started.type, 67);
    EXPECT_EQ(started.code, 0);
    ASSERT_EQ(published.startEnds.size(), 1u);
    const auto first = await(waiter->result());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->packet.baseType, 2);
    EXPECT_EQ(first->frame->size(), 6443u);

    // A refusal is published too, then raised.
    ScopedBleHelper::sim("sim.set", Json{{"address", previewAddress}, {"commandReplyCode", 3}});
    EXPECT_EQ(failureOf<BleRequestException>(session->requestStartPreview(QString::fromLatin1(previewSn))),
              QStringLiteral("蓝牙命令 Type 67 返回错误码 3"));
    EXPECT_EQ(published.startEnds.size(), 2u);

    // A reply of another length is the reply whatever it holds; its parser rejects it.
    ScopedBleHelper::sim("sim.set", Json{{"address", previewAddress}, {"ignoreTypes", Json::array({67})}});
    auto odd = session->requestStartPreview(QString::fromLatin1(previewSn));
    // Third write of this test: the accepted start, the refused start and this one. The start
    // turned down for the simple edition never reached the helper.
    ASSERT_TRUE(waitUntil([] { return ScopedBleHelper::writes().size() == 3; }));
    // The SN in this frame is not the session's, yet the frame still ends the request. The caller
    // gets the parser's error at once instead of waiting for a timeout.
    notify(deviceFrame(0x8043, snPayload("someone else", 40)));
    EXPECT_THROW(await(std::move(odd)), PacketError);

    session->timings.previewFrameWait = 30ms;
    ScopedBleHelper::sim("sim.set", Json{{"address", previewAddress}, {"silent", true}});
    await(session->sendDeviceCommand(68, QString::fromLatin1(previewSn)));
    ScopedBleHelper::sim("sim.drop", Json{{"address", previewAddress}}); // stops the stream
    // A waiter made while the link is down does not fail at once; it runs into its own 30 ms
    // limit.
    EXPECT_EQ(failureOf<BleTimeoutError>(session->createPreviewFrameWaiter()->result()),
              QStringLiteral("等待蓝牙预览首帧超时"));
    await(session->dispose());
}

TEST(BleProtocolService, ALostLinkFailsWaitingRequestsAndTheNextWriteReconnects)
{
    Json device = peripheral();
    device["silent"] = true;
    ScopedBleHelper helper(scenarioWith(device));
    auto session = previewSession();
    QStringList statuses;
    auto statusListening = session->statuses().listen([&](const QString& status) { statuses.append(status); });
    std::vector<QString> errors;
    auto errorListening =
        session->errors().listen([&](const BleProtocolServiceError& error) { errors.push_back(error.text); });
    await(session->ensureConnected());
    auto request = session->requestHeartbeat(QString::fromLatin1(previewSn), 10s);
    ASSERT_TRUE(waitUntil([] { return ScopedBleHelper::writes().size() == 1; }));
    ScopedBleHelper::sim("sim.drop", Json{{"address", previewAddress}});
    // The wording differs from the dispose case: a lost link says 链路 (link), a dispose says 连接
    // (connection). Keep the two apart when changing either text.
    EXPECT_EQ(failureOf<StateError>(std::move(request)), QStringLiteral("蓝牙链路已断开"));
    // A lost link ends in disconnected, whereas a dispose or a failed connect ends in idle.
    EXPECT_EQ(statuses.last(), QStringLiteral("disconnected"));
    EXPECT_TRUE(statuses.contains(QStringLiteral("error: PlatformException(not_connected, link lost)")));
    EXPECT_FALSE(errors.empty());
    EXPECT_FALSE(session->isConnected());
    EXPECT_EQ(ScopedBleHelper::calls("disconnect"), 0); // the link is gone: nothing to tell the helper

    // The session stays usable after a loss: this write reconnects without being asked, giving the
    // second connect.
    await(session->writeFrame(deviceFrame(68, snPayload(previewSn, 32))));
    EXPECT_EQ(ScopedBleHelper::calls("connect"), 2);
    await(session->dispose());
}

TEST(BleProtocolService, WritesQueuedForALostConnectionAreDropped)
{
    Json device = peripheral();
    device["writeDelayMs"] = 150;
    ScopedBleHelper helper(scenarioWith(device));
    auto session = previewSession();
    await(session->ensureConnected());
    auto first = session->writeFrame(deviceFrame(68, snPayload(previewSn, 32)));
    auto second = session->writeFrame(deviceFrame(69, snPayload(previewSn, 32)));
    // The helper logs a write before its 150 ms delay is over, so at this point the first is in
    // progress and the second is still queued.
    ASSERT_TRUE(waitUntil([] { return ScopedBleHelper::writes().size() == 1; }));
    ScopedBleHelper::sim("sim.drop", Json{{"address", previewAddress}});
    // The first write had already reached the helper, so it completes although the link has gone.
    await(std::move(first));
    // A queued command belongs to the connection it was queued for. It is dropped, not sent after
    // a reconnect, unlike a write made after the loss, which opens a new connection.
    EXPECT_EQ(failureOf<StateError>(std::move(second)), QStringLiteral("蓝牙连接已变化，已丢弃旧连接排队命令"));
    EXPECT_EQ(ScopedBleHelper::writes().size(), 1u);
    await(session->dispose());
}

TEST(BleProtocolService, DisposeDuringAConnectDropsTheNewLink)
{
    ScopedBleHelper helper(scenarioWith(peripheral()));
    ScopedBleHelper::limits().scanStopToConnect = 200ms; // holds the connect after the scan stop
    // The pause only applies when a connect has to stop a scan first, so one must be running here.
    await(createPlatformBleTransport()->startScanning());
    auto session = previewSession();
    auto connecting = session->ensureConnected();
    // Falls into the 200 ms pause, before the connect has reached the helper. The one connect and
    // one disconnect counted below show that the link was still opened and then closed again.
    await(session->dispose());
    EXPECT_EQ(failureOf<StateError>(std::move(connecting)), QStringLiteral("蓝牙协议服务已释放"));
    EXPECT_EQ(ScopedBleHelper::calls("connect"), 1);
    EXPECT_EQ(ScopedBleHelper::calls("disconnect"), 1);
    EXPECT_FALSE(session->isConnected());
}

TEST(BleProtocolService, AFailedConnectIsReportedAndEndsIdle)
{
    Json device = peripheral();
    // Only the first connect is refused, so the second attempt below succeeds on the same session.
    device["refuseConnects"] = 1;
    ScopedBleHelper helper(scenarioWith(device));
    auto session = previewSession();
    QStringList statuses;
    auto statusListening = session->statuses().listen([&](const QString& status) { statuses.append(status); });
    EXPECT_THROW(await(session->ensureConnected()), BleHelperError);
    // The single connecting entry shows that a failed connect is not retried, even with status
    // 133, which a write does recover from. The error is reported before the session returns to
    // idle.
    EXPECT_EQ(statuses,
              (QStringList{QStringLiteral("connecting"),
                           QStringLiteral("error: PlatformException(connect_failed, GATT status 133)"),
                           QStringLiteral("idle")}));
    await(session->ensureConnected());
    EXPECT_TRUE(session->isConnected());
    await(session->dispose());
}

} // namespace
} // namespace qv::test
