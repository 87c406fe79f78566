/*
 * Drives the platform Bluetooth transport against a simulated helper program and checks what the
 * helper was asked to do as well as what the caller got back. A test builds a scenario, opens a
 * ScopedBleHelper on it, sets time limits, then awaits transport or connection calls and steers
 * the simulator with sim commands in between. The helper's record of writes and calls is what
 * proves a retry, a cached answer or a missing resend. Further tests cover value conversion, scan
 * error texts and finding the helper program on disk.
 */
#include "ble_helper_fixture.h"
#include "core/bluetooth/ble_errors.h"
#include "core/bluetooth/ble_helper_locator.h"
#include "core/bluetooth/ble_protocol_types.h"
#include "core/bluetooth/ble_scan_error_message.h"
#include "core/protocol/frame_codec.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qv::test {
namespace {

// Service and characteristics come from one set, which the simulated peripheral also offers: the
// scan test expects this same service in its report.
const BleUuidSet transportGatt = BleUuidSet::previewStationSet();

// A ScopedBleHelper must already be in scope, because the connect talks to its helper. The
// transport handle is released on return, so the callers also depend on a connection that goes on
// working without it.
std::shared_ptr<BleConnection> connectPreview()
{
    auto transport = createPlatformBleTransport();
    return await(transport->connect(QString::fromLatin1(previewAddress)));
}

// The length is that of the payload alone; the frame is longer by FrameCodec::overhead. An 11-byte
// payload gives a 45-byte frame, so a caller who wants a total length subtracts the overhead
// first.
QByteArray frameOfLength(int payloadLength)
{
    // The length must not be negative: the cast would turn -1 into an enormous element count.
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(payloadLength), 0x5A);
    const auto frame = FrameCodec::buildFrame(1, payload, 0x42);
    // QByteArray copies the bytes here, which it must, as the frame's own storage ends with this
    // function.
    return QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
}

// Two hex digits make one byte, so "00ff10" counts as 3. The order of the record is kept, which
// lets callers compare sequences of writes.
std::vector<int> writeLengths(const Json& writes)
{
    std::vector<int> lengths;
    for (const Json& write : writes) {
        lengths.push_back(static_cast<int>(write["hex"].get<std::string>().size() / 2));
    }
    return lengths;
}

// A frame is tried whole first and cut up only after the helper finds it too long. The chunk size
// is the MTU less 3 bytes, held to 180 at most: 517 gives 514, is capped, and 400 bytes go out as
// 180, 180 and 40. Without a usable MTU the size is 20.
TEST(BleTransport, WritesTooLongForTheLinkAreSplitByTheMtu)
{
    struct Case
    {
        const char* name;
        // Held as Json rather than int so that a case can give null, a device with no MTU reading
        // at all.
        Json mtu;
        int frameLength;
        std::vector<int> chunks;
    };

    const std::vector<Case> cases = {
        {"no MTU reading gives 20-byte chunks", nullptr, 45, {20, 20, 5}},
        {"MTU 0 counts as none", 0, 45, {20, 20, 5}},
        {"MTU 100 gives 97", 100, 200, {97, 97, 6}},
        {"MTU 517 is capped at 180", 517, 400, {180, 180, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json device = peripheral();
        device["mtu"] = c.mtu;
        ScopedBleHelper helper(scenarioWith(device));
        // Sets the pause between chunks to a known length, which the timing check below uses as
        // its lower bound.
        ScopedBleHelper::limits().afterChunk = 25ms;
        auto connection = connectPreview();
        const QByteArray frame = frameOfLength(c.frameLength - static_cast<int>(FrameCodec::overhead));
        // Stops here on a wrong length, since both the link limit and the expected record are
        // worked out from it.
        ASSERT_EQ(frame.size(), c.frameLength);

        // The whole frame is one byte too long for the link; its chunks fit.
        ScopedBleHelper::sim("sim.set", Json{{"address", previewAddress}, {"maxWriteLength", c.frameLength - 1}});
        await(connection->writeCharacteristic(transportGatt.service, transportGatt.writeCharacteristic, frame));

        const Json writes = ScopedBleHelper::writes();
        // The refused whole frame is on the helper's record too, so the first case expects 45, 20,
        // 20, 5.
        std::vector<int> expected{c.frameLength};
        expected.insert(expected.end(), c.chunks.begin(), c.chunks.end());
        EXPECT_EQ(writeLengths(writes), expected);
        QByteArray joined;
        // Starts at 1 to leave out the refused whole frame. The chunks joined in order must equal
        // that frame, which shows that no byte was lost, repeated or moved.
        for (std::size_t i = 1; i < writes.size(); ++i) {
            joined += QByteArray::fromHex(QByteArray::fromStdString(writes[i]["hex"].get<std::string>()));
            // The pause follows a chunk, so the gap between the refused attempt and the first
            // chunk is left unchecked.
            if (i > 1) {
                EXPECT_GE(writes[i]["atMs"].get<qint64>() - writes[i - 1]["atMs"].get<qint64>(), 25);
            }
        }
        EXPECT_EQ(joined, frame);
    }
}

// Resending is right only when the helper says that nothing was sent for being too long. Other
// failures must reach the caller after a single attempt, because a second write could make the
// device act twice.
TEST(BleTransport, OnlyAWriteTooLongFallsBackToChunks)
{
    ScopedBleHelper helper(scenarioWith(peripheral()));
    ScopedBleHelper::limits().write = 100ms;
    auto connection = connectPreview();
    // Comes to 45 bytes in all, the length looked for in the record at the end.
    const QByteArray frame = frameOfLength(11);

    // A GATT failure goes to the caller as it is.
    ScopedBleHelper::sim("sim.set",
                         Json{{"address", previewAddress},
                              {"failWrites", Json::array({Json{{"code", "write_failed"}, {"message", "GATT 133"}}})}});
    // Written as try and catch rather than EXPECT_THROW because the error's code matters as well
    // as its type.
    try {
        await(connection->writeCharacteristic(transportGatt.service, transportGatt.writeCharacteristic, frame));
        FAIL() << "the write should fail";
    } catch (const BleHelperError& error) {
        EXPECT_EQ(error.code(), QStringLiteral("write_failed"));
    }

    // A write that times out may still reach the device: it is not written again.
    ScopedBleHelper::sim("sim.set", Json{{"address", previewAddress}, {"writeDelayMs", 400}});
    try {
        await(connection->writeCharacteristic(transportGatt.service, transportGatt.writeCharacteristic, frame));
        FAIL() << "the write should time out";
    } catch (const BleTimeoutError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("写入蓝牙指令超时"));
        // The error carries the limit that was in force, 100 ms here against a simulated delay of
        // 400 ms.
        EXPECT_EQ(error.limit(), 100ms);
    }
    // With the delay gone and the limit raised, the last write shows that the same connection is
    // still usable after a failure and a timeout.
    ScopedBleHelper::sim("sim.set", Json{{"address", previewAddress}, {"writeDelayMs", 0}});
    ScopedBleHelper::limits().write = 2000ms;
    await(connection->writeCharacteristic(transportGatt.service, transportGatt.writeCharacteristic, frame));
    // One entry each for the failed, the timed-out and the successful write. A retry would add a
    // fourth entry, and chunks would show up as other lengths.
    EXPECT_EQ(writeLengths(ScopedBleHelper::writes()), (std::vector<int>{45, 45, 45}));
}

// The pause is measured from the last recorded stop, whether the caller asked for that stop or the
// connect made it. Both ways are timed here, after the case where no stop was recorded.
TEST(BleTransport, ConnectWaitsOutThePauseAfterAScanStop)
{
    ScopedBleHelper helper(scenarioWith(peripheral()));
    ScopedBleHelper::limits().scanStopToConnect = 300ms;
    auto transport = createPlatformBleTransport();

    // Never stopped (a stop before initialisation records nothing): no pause at all, even a long one.
    await(transport->stopScanning());
    // A 60 s pause against a 5 s bound on the await: a pause applied by mistake fails the test
    // instead of merely slowing it.
    ScopedBleHelper::limits().scanStopToConnect = 60s;
    await(transport->connect(QString::fromLatin1(previewAddress)), 5s);
    ScopedBleHelper::limits().scanStopToConnect = 300ms;

    // A scan still running is stopped by the connect, which then waits.
    await(transport->startScanning());
    QElapsedTimer sinceStop;
    // Started before the connect because the stop happens inside it, so the measured time is sure
    // to contain the whole pause.
    sinceStop.start();
    await(transport->connect(QString::fromLatin1(previewAddress)));
    EXPECT_GE(sinceStop.elapsed(), 300);
    EXPECT_FALSE(BleHelperRuntime::instance().isScanning);

    // An explicit stop shortly before counts as well.
    await(transport->startScanning());
    await(transport->stopScanning());
    // Restarted only after the stop has returned, when a little of the 300 ms may already be
    // spent. The check below therefore accepts 290.
    sinceStop.restart();
    await(transport->connect(QString::fromLatin1(previewAddress)));
    EXPECT_GE(sinceStop.elapsed(), 290);
}

// Callers may spell UUIDs in upper case, but the helper must be given the spelling it reported
// itself. The same test follows the discovery result: a timeout leaves nothing cached, a success
// is reused by later calls, including those that find nothing.
TEST(BleTransport, ResolvesUuidsToTheHelpersSpellingAndRetriesAFailedDiscovery)
{
    Json device = peripheral();
    // The simulator leaves the first discovery unanswered, so the first subscribe runs into the
    // 100 ms limit set below.
    device["unansweredDiscoveries"] = 1;
    ScopedBleHelper helper(scenarioWith(device));
    ScopedBleHelper::limits().discover = 100ms;
    auto connection = connectPreview();

    try {
        await(connection->subscribeCharacteristic(transportGatt.notifyCharacteristic.toUpper(),
                                                  transportGatt.service.toUpper()));
        FAIL() << "the discovery should time out";
    } catch (const BleTimeoutError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("发现蓝牙特征超时"));
    }
    ScopedBleHelper::limits().discover = 2000ms;
    // The same connection asks the helper again, this time with room for the answer. The write
    // after it needs no discovery of its own.
    auto stream = await(connection->subscribeCharacteristic(transportGatt.notifyCharacteristic.toUpper(),
                                                            transportGatt.service.toUpper()));
    await(connection->writeCharacteristic(
        transportGatt.service.toUpper(), transportGatt.writeCharacteristic.toUpper(), "x"));
    // The failed subscribe wrote nothing, so entry 0 is the write just made, with the
    // characteristic in the set's own spelling although upper case was passed in.
    EXPECT_EQ(ScopedBleHelper::writes()[0]["characteristic"], transportGatt.writeCharacteristic.toStdString());
    EXPECT_EQ(ScopedBleHelper::calls("discover"), 2); // the successful one was cached

    const int before = ScopedBleHelper::calls("discover");
    // Takes the task by value because awaiting consumes it. A lookup that finds nothing must fail
    // with a StateError whose text names what is missing, the service or the characteristic.
    const auto expectState = [](QCoro::Task<> task, const QString& text) {
        try {
            await(std::move(task));
            ADD_FAILURE() << "expected " << text.toStdString();
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), text);
        }
    };
    // Matching forgives letter case and no more than that here: another service, the right service
    // in braces and a shortened characteristic are all refused.
    expectState(
        connection->writeCharacteristic(BleUuidSet::defaultSet().service, transportGatt.writeCharacteristic, "x"),
        QStringLiteral("未找到蓝牙服务"));
    expectState(connection->writeCharacteristic(QStringLiteral("{") + transportGatt.service + QStringLiteral("}"),
                                                transportGatt.writeCharacteristic,
                                                "x"),
                QStringLiteral("未找到蓝牙服务"));
    expectState(connection->writeCharacteristic(transportGatt.service, QStringLiteral("8f080009"), "x"),
                QStringLiteral("未找到蓝牙特征"));
    // The misses were decided from the cached discovery, so a wrong UUID costs no further request
    // to the helper.
    EXPECT_EQ(ScopedBleHelper::calls("discover"), before);
}

// A listener gets values through one handler and the end of the link through the other. The value
// is sent before the drop, so it must be delivered and not be lost to the failure.
TEST(BleTransport, NotificationsArriveAsBytesAndALostLinkFailsTheStream)
{
    ScopedBleHelper helper(scenarioWith(peripheral()));
    auto connection = connectPreview();
    auto stream = await(connection->subscribeCharacteristic(transportGatt.notifyCharacteristic, transportGatt.service));
    // Declared before the listener, whose handlers hold references to both locals, so that they
    // outlive it.
    std::vector<QByteArray> values;
    QString failureCode;
    auto listening = stream->listen([&](const QByteArray& value) { values.push_back(value); },
                                    [&](std::exception_ptr error) {
                                        try {
                                            std::rethrow_exception(error);
                                        } catch (const BleHelperError& helperError) {
                                            failureCode = helperError.code();
                                        }
                                    });
    // The value holds a zero byte and one above 0x7F, which handling as text would cut short or
    // alter.
    ScopedBleHelper::sim("sim.notify", Json{{"address", previewAddress}, {"hex", "00ff10"}});
    ScopedBleHelper::sim("sim.drop", Json{{"address", previewAddress}});
    ASSERT_TRUE(waitUntil([&] { return !failureCode.isEmpty(); }));
    EXPECT_EQ(failureCode, QStringLiteral("not_connected"));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], QByteArray::fromHex("00ff10"));
}

// QCoro tasks start running when they are called, so the first part has two init requests open
// before it awaits either. The second part shows that a failure is not remembered: each attempt
// sends init again and leaves the runtime uninitialised.
TEST(BleTransport, InitialisationCountsAnAlreadyInitialisedHelperAndRetriesAFailure)
{
    {
        ScopedBleHelper helper(scenarioWith(peripheral()));
        auto first = createPlatformBleTransport();
        auto second = createPlatformBleTransport();
        // Both start before either has finished: the later one hears "already initialized".
        auto a = first->initialize();
        auto b = second->initialize();
        await(std::move(a));
        await(std::move(b));
        EXPECT_TRUE(BleHelperRuntime::instance().isInitialized);
        EXPECT_EQ(ScopedBleHelper::calls("init"), 2);
    }
    {
        ScopedBleHelper helper(scenarioWith(peripheral(), Json{{"failInit", "unsupported"}}));
        auto transport = createPlatformBleTransport();
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_THROW(await(transport->initialize()), BleHelperError);
            EXPECT_FALSE(BleHelperRuntime::instance().isInitialized);
        }
        EXPECT_EQ(ScopedBleHelper::calls("init"), 2);
    }
}

// A radio that is off gets one request to switch on. If it stays off, the caller gets an error
// after that one request, with no loop of further attempts.
TEST(BleTransport, EnsureReadySwitchesTheRadioOnOnce)
{
    {
        ScopedBleHelper helper(scenarioWith(peripheral(), Json{{"radio", "off"}}));
        await(createPlatformBleTransport()->ensureReady());
        EXPECT_EQ(ScopedBleHelper::calls("radioOn"), 1);
    }
    {
        ScopedBleHelper helper(scenarioWith(peripheral(), Json{{"radio", "stuckOff"}}));
        try {
            await(createPlatformBleTransport()->ensureReady());
            FAIL() << "the radio stays off";
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("蓝牙未开启"));
        }
        EXPECT_EQ(ScopedBleHelper::calls("radioOn"), 1);
    }
}

// Reports are passed on as they come, without merging: the same line sent twice gives two entries,
// and the peripheral found by the scan is the third.
TEST(BleTransport, ScanResultsAreMappedOneForEachReport)
{
    // The long interval keeps the simulated peripheral from reporting again while the test runs.
    ScopedBleHelper helper(scenarioWith(peripheral(), Json{{"scanIntervalMs", 60000}}));
    auto transport = createPlatformBleTransport();
    std::vector<BlePeripheral> seen;
    auto listening = transport->scanStream([&](const BlePeripheral& found) { seen.push_back(found); });
    await(transport->initialize());
    // Every field needs care: a blank name falls back to the address, the odd rssi text is kept as
    // it is, and of the service list only "abc" is left after trimming and dropping blanks.
    const Json unnamed = {{"event", "scanResult"},
                          {"address", "C0:FF:EE:00:00:09"},
                          {"name", "   "},
                          {"rssi", "-7x"},
                          {"serviceUuids", Json::array({" abc ", "", "  "})}};
    ScopedBleHelper::sim("sim.say", Json{{"line", unnamed.dump()}});
    ScopedBleHelper::sim("sim.say", Json{{"line", unnamed.dump()}});
    await(transport->startScanning());
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 3; }));
    EXPECT_EQ(seen[0].name, QStringLiteral("C0:FF:EE:00:00:09"));
    EXPECT_EQ(seen[0].rssi, QStringLiteral("-7x"));
    EXPECT_EQ(seen[0].serviceUuids, QStringList{QStringLiteral("abc")});
    EXPECT_EQ(seen[2].name, QStringLiteral("bio-QV30000001"));
    EXPECT_EQ(seen[2].serviceUuids, QStringList{transportGatt.service});
}

// A line the client cannot use is reported on protocolErrors and then skipped, leaving the helper
// running. Only the exit of the helper ends the client, and a request still open at that moment
// fails instead of waiting for ever.
TEST(BleHelperClient, RefusesBadLinesAndFailsOpenRequestsWhenTheHelperExits)
{
    ScopedBleHelper helper(scenarioWith(peripheral()));
    await(createPlatformBleTransport()->initialize());
    auto& client = BleHelperRuntime::instance().client();
    // Low enough for the 500-character line below to be refused for its length alone.
    client.setMaxLineLength(200);
    QStringList refused;
    auto listening = client.protocolErrors().listen([&](const QString& reason) { refused.append(reason); });

    ScopedBleHelper::sim("sim.say", Json{{"line", "{not json"}});
    ScopedBleHelper::sim("sim.say", Json{{"line", std::string(500, 'x')}});
    // Well-formed JSON, but its id belongs to no open request, so it counts as a protocol error
    // too.
    ScopedBleHelper::sim("sim.say", Json{{"line", R"({"id": 999999, "ok": true})"}});
    EXPECT_EQ(refused.size(), 3);
    EXPECT_EQ(ScopedBleHelper::calls("init"), 1); // the client still works

    // The request is kept as a task and awaited afterwards: it is the open request that the exit
    // has to fail.
    auto exiting = client.call(QStringLiteral("sim.exit"));
    try {
        await(std::move(exiting));
        FAIL() << "the helper exited";
    } catch (const BleHelperError& error) {
        EXPECT_EQ(error.code(), QStringLiteral("helper_exited"));
    }
    EXPECT_FALSE(client.isRunning());
}

// The first write is given up after 50 ms and answered after 200 ms. Its answer must not be taken
// for that of the second write, which is open by then.
TEST(BleHelperClient, LateAnswersAreDropped)
{
    Json device = peripheral();
    ScopedBleHelper helper(scenarioWith(device));
    ScopedBleHelper::limits().write = 50ms;
    auto connection = connectPreview();
    ScopedBleHelper::sim("sim.set", Json{{"address", previewAddress}, {"writeDelayMs", 200}});
    EXPECT_THROW(
        await(connection->writeCharacteristic(transportGatt.service, transportGatt.writeCharacteristic, "late")),
        BleTimeoutError);
    ScopedBleHelper::sim("sim.set", Json{{"address", previewAddress}, {"writeDelayMs", 0}});
    ScopedBleHelper::limits().write = 2000ms;
    // The late answer arrives while this write waits; it answers nothing.
    await(connection->writeCharacteristic(transportGatt.service, transportGatt.writeCharacteristic, "next"));
    EXPECT_EQ(ScopedBleHelper::writes().size(), 2u);
}

// Numbers are first cut to integers and then to their low byte: 300.2 becomes 300, less 256 is 44,
// or 0x2c. Forms that hold no bytes give an empty array rather than an error.
TEST(BleValueToBytes, ConvertsEachValueForm)
{
    struct Case
    {
        const char* name;
        Json value;
        QByteArray bytes;
    };

    const std::vector<Case> cases = {
        {"hex text", "00ff7f", QByteArray::fromHex("00ff7f")},
        {"list of integers", Json::array({1, 2, 255}), QByteArray::fromHex("0102ff")},
        {"integers beyond a byte are masked", Json::array({256, -1, 0x1234}), QByteArray::fromHex("00ff34")},
        {"other numbers are made integers", Json::array({1.9, 300.2}), QByteArray::fromHex("012c")},
        {"an object", Json{{"a", 1}}, QByteArray()},
        {"null", nullptr, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bleValueToBytes(c.value), c.bytes);
    }
}

// A helper error is judged by its code, trimmed and without regard to case, and then by its
// message. Other exceptions have only their text. Chinese text may be shown to the user after the
// general message, while English text is left out of it.
TEST(BluetoothScanErrorMessage, MapsCodesMessagesAndPlainErrors)
{
    const QString permission = QStringLiteral("未开启蓝牙权限，请在系统设置中允许蓝牙权限后重试");

    struct Case
    {
        const char* name;
        std::exception_ptr error;
        QString text;
    };

    // Wrapped in an exception_ptr so that the mapper still sees the concrete error type and can
    // tell a helper error from a plain one.
    const auto helper = [](const char* code, const QString& message) {
        return std::make_exception_ptr(BleHelperError(QString::fromUtf8(code), message));
    };
    const std::vector<Case> cases = {
        {"permission in capitals", helper(" PERMISSION ", {}), permission},
        {"unauthorized", helper("unauthorized", {}), permission},
        {"message names a permission", helper("x", QStringLiteral("missing BLUETOOTH_SCAN")), permission},
        {"message in Chinese", helper("x", QStringLiteral("缺少蓝牙权限")), permission},
        {"powered off", helper("powered_off", {}), QStringLiteral("蓝牙未开启，请开启蓝牙后重试")},
        {"not ready", helper("not_ready", {}), QStringLiteral("蓝牙未就绪，请确认已开启蓝牙并授予蓝牙权限后重试")},
        {"unsupported", helper("Unsupported", {}), QStringLiteral("当前设备不支持蓝牙扫描")},
        {"busy", helper("busy", {}), QStringLiteral("正在请求蓝牙权限，请稍后重试")},
        {"other code", helper("write_failed", QStringLiteral("GATT 133")), QStringLiteral("蓝牙扫描失败，请稍后重试")},
        {"plain permission text",
         std::make_exception_ptr(Exception(QStringLiteral("Unauthorized adapter"))),
         permission},
        {"plain powered off",
         std::make_exception_ptr(StateError(QStringLiteral("蓝牙未开启"))),
         QStringLiteral("蓝牙未开启，请开启蓝牙后重试")},
        {"plain Chinese text",
         std::make_exception_ptr(Exception(QStringLiteral("蓝牙适配器被占用"))),
         QStringLiteral("蓝牙扫描失败：蓝牙适配器被占用")},
        {"a library's English stays in the log",
         std::make_exception_ptr(Exception(QStringLiteral("radio jammed by adapter"))),
         QStringLiteral("蓝牙扫描失败")},
        {"empty text", std::make_exception_ptr(Exception(QString())), QStringLiteral("蓝牙扫描失败")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bluetoothScanErrorMessage(c.error), c.text);
    }
}

// Covers the three outcomes of locating: the shipped program used where it lies, a private copy
// when that one cannot be executed, and an exception when there is no file.
TEST(BleHelperLocator, RunsTheShippedProgramInPlaceAndCopiesOnlyToAPrivateVerifiedName)
{
    const QString shipped = BleHelperLocator::shippedProgramPath();
    ASSERT_TRUE(QFileInfo(shipped).isExecutable()) << "build ble_helper_sim first";
    EXPECT_EQ(BleHelperLocator::locate(), QFileInfo(shipped).absoluteFilePath());

    QTemporaryDir root;
    const QString first = BleHelperLocator::copyToPrivateFolder(shipped, root.path());
    // The second copy from the same source must get a path of its own, so a copy never lands on an
    // earlier one.
    const QString second = BleHelperLocator::copyToPrivateFolder(shipped, root.path());
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);
    const QFileInfo copy(first);
    EXPECT_TRUE(copy.isExecutable());
    // The folder, not the file, is checked: neither group nor others may read or write it, so they
    // cannot put another program in its place.
    EXPECT_EQ(
        QFile::permissions(copy.absolutePath())
            & (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::WriteOther | QFileDevice::WriteGroup),
        QFileDevice::Permissions());
    EXPECT_EQ(copy.size(), QFileInfo(shipped).size());

    const QString notThere = root.filePath(QStringLiteral("missing"));
    EXPECT_TRUE(BleHelperLocator::copyToPrivateFolder(notThere, root.path()).isEmpty());
    // The copy reports a missing source by an empty path, whereas locate throws. The cast only
    // discards the result.
    EXPECT_THROW(static_cast<void>(BleHelperLocator::locate(notThere)), Exception);

    // A helper that cannot run in place is run from a private copy.
    const QString plain = root.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(QFile::copy(shipped, plain));
    // Read and write without execute is what makes locate turn to the copy.
    QFile::setPermissions(plain, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString located = BleHelperLocator::locate(plain);
    EXPECT_NE(located, plain);
    EXPECT_TRUE(QFileInfo(located).isExecutable());
    // This copy was made without naming a root folder, so the temporary directory cannot be relied
    // on to remove it.
    QDir(QFileInfo(located).absolutePath()).removeRecursively();
}

} // namespace
} // namespace qv::test
