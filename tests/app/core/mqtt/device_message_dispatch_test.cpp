#include "common/store/user_store.h"
#include "common/utils/logger_file.h"
#include "common/utils/storage_paths.h"
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/device_message_dispatch.h"
#include "core/mqtt/latest_device_cache.h"
#include "core/mqtt/mqtt_log.h"
#include "core/protocol/packet_tool.h"
#include "device_frames.h"
#include "global/global.h"
#include "registered_storage.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace qv {
namespace {

using namespace test;

// Records everything the dispatch posts, in order: "notice" for every receive notice (success and
// failure alike), otherwise the stream's name and the record's SN.
class BusRecorder
{
public:
    BusRecorder()
    {
        m_subs.push_back(AppEventBus::mqttMsgStream.listen([this](const MqttMsg&) { m_events << "notice"; }));
        m_subs.push_back(AppEventBus::hrStream.listen([this](const auto& r) { note("hr", r.sn); }));
        m_subs.push_back(AppEventBus::respStream.listen([this](const auto& r) { note("resp", r.sn); }));
        m_subs.push_back(AppEventBus::impedanceStream.listen([this](const auto& r) { note("impedance", r.sn); }));
        m_subs.push_back(AppEventBus::progressStream.listen([this](const auto& r) { note("progress", r.sn); }));
        m_subs.push_back(AppEventBus::deviceDicStream.listen([this](const auto& r) { note("dic", r.sn); }));
        m_subs.push_back(AppEventBus::ota8Stream.listen([this](const auto& r) { note("ota8", r.sn); }));
        m_subs.push_back(AppEventBus::ota74Stream.listen([this](const auto& r) { note("ota74", r.sn); }));
        m_subs.push_back(AppEventBus::alarmThreshold75Stream.listen([this](const auto& r) { note("ack75", r.sn); }));
        m_subs.push_back(AppEventBus::startEndStream.listen(
            [this](const auto& r) { note("startEnd" + QString::number(r.type), r.sn); }));
        m_subs.push_back(AppEventBus::upload72Stream.listen(
            [this](const PacketModel& p) { note("upload72", QString::number(p.type, 16)); }));
        m_subs.push_back(AppEventBus::deviceInfoStream.listen([this](const auto& r) { note("info", r.deviceSn); }));
        m_subs.push_back(AppEventBus::deviceHeartbeatStream.listen(
            [this](const DeviceHeartbeatMqtt& r) { note("heartbeat", r.sn + "/" + QString::number(r.alarmStatus)); }));
        m_subs.push_back(AppEventBus::clientBroadcastStream.listen(
            [this](const QVariantMap& m) { note("broadcast", m.value("deviceSn").toString()); }));
    }

    [[nodiscard]] const QStringList& events() const
    {
        return m_events;
    }

    // The records only, without the notices.
    [[nodiscard]] QStringList records() const
    {
        QStringList out = m_events;
        out.removeAll(QStringLiteral("notice"));
        return out;
    }

    void clear()
    {
        m_events.clear();
    }

private:
    void note(const QString& stream, const QString& sn)
    {
        m_events << stream + ":" + sn;
    }

    QStringList m_events;
    std::vector<Subscription> m_subs;
};

class DeviceMessageDispatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_clock.setNow(DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000));
    }

    void receive(const QByteArray& message)
    {
        m_dispatch.onMessage(QStringLiteral("client/broadcast"), message);
    }

    FakeClock m_clock;
    test::ScopedClock m_clockScope{m_clock};
    bool m_signedIn = true;
    LatestDeviceCache m_cache;
    DeviceMessageDispatch m_dispatch{m_cache, [this] { return m_signedIn; }, false};
    BusRecorder m_bus;
};

TEST_F(DeviceMessageDispatchTest, RoutesEachPacketTypeToItsStream)
{
    const Bytes singleListing = concat({snField("D1"), Bytes(10, 0)}); // seq 0, total 0, no folders

    struct Case
    {
        const char* name;
        std::uint16_t type;
        Bytes payload;
        QStringList records;
    };

    const std::vector<Case> cases = {
        {"heart rate", 4, snPayload("D1", 162), {"hr:D1"}},
        {"respiration", 5, snPayload("D1", 48), {"resp:D1"}},
        {"upload progress", 6, singleListing, {"progress:D1"}},
        {"impedance", 7, snPayload("D1", 64), {"impedance:D1"}},
        {"impedance as 129", 129, snPayload("D1", 64), {"impedance:D1"}},
        {"firmware progress", 8, snPayload("D1", 34), {"ota8:D1"}},
        {"ignored type 20", 20, snPayload("D1", 33), {}},
        {"preview reply keeps its base type", 0x8043, snAndCodePayload("D1"), {"startEnd67:D1"}},
        {"stop recording reply", 0x8047, snAndCodePayload("D1"), {"startEnd71:D1"}},
        {"upload control, raw", 0x8048, snPayload("D1", 40), {"upload72:8048"}},
        {"upload control without reply bit", 72, snPayload("D1", 40), {"upload72:48"}},
        {"firmware ack", 0x804A, snAndCodePayload("D1"), {"ota74:D1"}},
        {"firmware command without reply bit", 74, snAndCodePayload("D1"), {}},
        {"threshold ack", 0x804B, snAndCodePayload("D1"), {"ack75:D1"}},
        {"threshold without reply bit", 75, snAndCodePayload("D1"), {}},
        {"device information", 0x8080, deviceInfoPayload("D1"), {"info:D1"}},
        {"directory listing", 0x8082, singleListing, {"dic:D1"}},
        {"heartbeat", 0x0084, heartbeatPayload("D1", 0, 1), {"heartbeat:D1/1"}},
        {"unknown type", 0x1234, snPayload("D1", 33), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_bus.clear();
        const std::int64_t before = PacketTool::receiveCounter();
        receive(deviceFrame(c.type, c.payload));
        EXPECT_EQ(m_bus.events().value(0), "notice") << "every frame is noticed first, whatever its type";
        EXPECT_EQ(m_bus.events().count("notice"), 1);
        EXPECT_EQ(m_bus.records(), c.records);
        EXPECT_EQ(PacketTool::receiveCounter(), before + 1);
    }
}

// A message holds any number of frames; a frame that cannot be decoded, or whose record cannot be
// parsed, costs only itself, so an alarming heartbeat behind it still arrives.
TEST_F(DeviceMessageDispatchTest, HandlesEveryGoodFrameOfAMessageAndSkipsOnlyTheBadOnes)
{
    const QByteArray first = deviceFrame(0x0084, heartbeatPayload("A", 0, 0));
    const QByteArray alarming = deviceFrame(0x0084, heartbeatPayload("B", 0, 1));
    const QByteArray badCrc = withBadCrc(deviceFrame(0x8080, deviceInfoPayload("X")));
    const QByteArray badRecord = deviceFrame(0x8047, snPayload("X", 20)); // reply of the wrong length
    const QByteArray garbage("\x01\x02\xAA\x99garbage", 11);
    QByteArray truncated = deviceFrame(0x0084, heartbeatPayload("C"));
    truncated.chop(5);

    struct Case
    {
        const char* name;
        QByteArray message;
        QStringList records;
        int notices;
    };

    const std::vector<Case> cases = {
        {"glued frames", first + alarming, {"heartbeat:A/0", "heartbeat:B/1"}, 2},
        {"bad CRC between good frames", first + badCrc + alarming, {"heartbeat:A/0", "heartbeat:B/1"}, 3},
        {"bad CRC first", badCrc + alarming, {"heartbeat:B/1"}, 2},
        {"record that fails to parse", badRecord + alarming, {"heartbeat:B/1"}, 2},
        {"garbage before and between", garbage + first + garbage + alarming, {"heartbeat:A/0", "heartbeat:B/1"}, 2},
        {"garbage behind the last frame", alarming + garbage, {"heartbeat:B/1"}, 2},
        {"truncated last frame", alarming + truncated, {"heartbeat:B/1"}, 3},
        {"no head at all", garbage, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_bus.clear();
        receive(c.message);
        EXPECT_EQ(m_bus.records(), c.records);
        EXPECT_EQ(m_bus.events().count("notice"), c.notices);
    }
}

// Each decode attempt advances the receive counter once; its notice, for a broken frame as for a
// good one, carries the counter and the time of posting.
TEST_F(DeviceMessageDispatchTest, NoticesCarryTheReceiveCounterAlsoForBrokenFrames)
{
    std::vector<MqttMsg> notices;
    const Subscription sub = AppEventBus::mqttMsgStream.listen([&](const MqttMsg& m) { notices.push_back(m); });
    const std::int64_t before = PacketTool::receiveCounter();

    receive(withBadCrc(deviceFrame(0x0084, heartbeatPayload("A"))) + deviceFrame(0x0084, heartbeatPayload("B")));

    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].msgIndex, before + 1) << "the broken frame";
    EXPECT_EQ(notices[1].msgIndex, before + 2) << "the frame found behind it";
    for (const MqttMsg& notice : notices) {
        EXPECT_EQ(notice.time, m_clock.now());
    }
    EXPECT_EQ(m_bus.events(), (QStringList{"notice", "notice", "heartbeat:B/0"}));
}

// Every message is decoded on its own: halves of one frame in two messages give no record, and they
// leave nothing behind that would spoil the next message.
TEST_F(DeviceMessageDispatchTest, AFrameSplitOverTwoMessagesIsDroppedWithoutHarm)
{
    const QByteArray frame = deviceFrame(0x0084, heartbeatPayload("A"));
    receive(frame.left(30));
    receive(frame.mid(30));
    EXPECT_TRUE(m_bus.records().isEmpty());
    EXPECT_FALSE(m_cache.heartbeatAt("A"));

    receive(frame);
    EXPECT_EQ(m_bus.records(), QStringList{"heartbeat:A/0"});
}

TEST_F(DeviceMessageDispatchTest, IgnoresMessagesWhileNobodyIsSignedIn)
{
    const std::int64_t before = PacketTool::receiveCounter();
    m_signedIn = false;
    receive(deviceFrame(0x0084, heartbeatPayload("A")) + QByteArray("junk"));
    EXPECT_TRUE(m_bus.events().isEmpty());
    EXPECT_EQ(PacketTool::receiveCounter(), before);
    EXPECT_FALSE(m_cache.heartbeatAt("A"));
}

TEST_F(DeviceMessageDispatchTest, HeartbeatsFillTheTimeAndCodeCacheAndTheOnlineListing)
{
    const DateTime first = m_clock.now();
    receive(deviceFrame(0x0084, heartbeatPayload(" B ", 3)) + deviceFrame(0x0084, heartbeatPayload("A")));
    m_clock.advance(std::chrono::seconds(4));
    receive(deviceFrame(0x0084, heartbeatPayload("", 0)));

    EXPECT_EQ(m_cache.heartbeatAt("B"), first);
    EXPECT_EQ(m_cache.heartbeatCode(" B"), 3);
    EXPECT_EQ(m_cache.onlineSns(m_clock.now()), (QStringList{"A", "B"}));
    EXPECT_EQ(m_bus.records().last(), "heartbeat:/0") << "a heartbeat without SN is posted, not cached";
    EXPECT_FALSE(m_cache.heartbeatAt(""));

    m_cache.clearHeartbeats();
    EXPECT_TRUE(m_cache.onlineSns(m_clock.now()).isEmpty());
    EXPECT_FALSE(m_cache.heartbeatCode("B"));
}

TEST_F(DeviceMessageDispatchTest, DeviceInformationAndStopRepliesKeepTheRecordingState)
{
    const DateTime firstSeen = m_clock.now();
    receive(deviceFrame(0x8080, deviceInfoPayload("D1", 2)));
    ASSERT_TRUE(m_cache.recording("D1"));
    EXPECT_EQ(m_cache.recording("D1")->startedAt, firstSeen);

    m_clock.advance(std::chrono::seconds(30));
    receive(deviceFrame(0x8080, deviceInfoPayload("D1", 3)));
    EXPECT_EQ(m_cache.recording("D1")->startedAt, firstSeen) << "no start time: the earlier one stays";

    receive(deviceFrame(0x8047, snAndCodePayload("D1", 1)));
    EXPECT_TRUE(m_cache.recording("D1")) << "a refused stop changes nothing";
    receive(deviceFrame(0x8046, snAndCodePayload("D1", 0)));
    EXPECT_TRUE(m_cache.recording("D1")) << "only a stop reply ends the recording";

    receive(deviceFrame(0x8047, snAndCodePayload("D1", 0)));
    EXPECT_FALSE(m_cache.recording("D1"));
    ASSERT_TRUE(m_cache.deviceInfo("D1"));
    EXPECT_EQ(m_cache.deviceInfo("D1")->curAcqStatus, 1) << "the recording bit is cleared";

    // Readers and the publisher's caller get copies.
    m_cache.deviceInfo("D1")->batteryPercent = 5;
    DeviceInfoMqtt returned =
        DeviceMessageDispatch::publishDeviceInfo(m_cache, DeviceInfoMqtt::fromPayload(deviceInfoPayload("D2")));
    returned.batteryPercent = 7;
    EXPECT_EQ(m_cache.deviceInfo("D1")->batteryPercent, 0);
    EXPECT_EQ(m_cache.deviceInfo("D2")->batteryPercent, 0);

    m_cache.clearDeviceStates();
    EXPECT_FALSE(m_cache.deviceInfo("D1"));
}

TEST_F(DeviceMessageDispatchTest, StationBroadcastsArriveDecodedAndBrokenOnesAreDropped)
{
    ClientMainDelta delta;
    delta.opCode = 1;
    delta.deviceSn = QStringLiteral("D9");
    delta.bedNumber = QStringLiteral("床3");
    // Built as this station sends it: its client key as the source, stamped with the current time.
    const QByteArray body = Global::buildClientMainDeltaPayload(delta);
    const auto frame = [](const QByteArray& extra) {
        const auto span =
            std::span(reinterpret_cast<const std::uint8_t*>(extra.constData()), std::size_t(extra.size()));
        return toByteArray(PacketTool::buildFrame(1001, Global::clientKey(), span));
    };
    QByteArray wrongVersion = body;
    wrongVersion[0] = 2;

    std::optional<QVariantMap> received;
    const Subscription sub = AppEventBus::clientBroadcastStream.listen([&](const QVariantMap& m) { received = m; });
    receive(frame(wrongVersion) + frame(body));
    ASSERT_TRUE(received);
    EXPECT_EQ(m_bus.records(), QStringList{"broadcast:D9"});
    EXPECT_EQ(received->value("bedNumber").toString(), QStringLiteral("床3"));
    EXPECT_EQ(received->value("timestampMs").toLongLong(), m_clock.now().msecsSinceEpoch());
    EXPECT_EQ(received->value("source").toString(), Global::clientKey());
}

// The refusals written to the MQTT log below a temporary data root, counted from a clean slate.
class RefusalLog
{
public:
    RefusalLog()
    {
        LoggerFile::flush(); // what earlier tests queued belongs to their folders
        StoragePaths::setDataRootForTesting(m_root.path());
        MqttLog::resetRefusals();
    }

    ~RefusalLog()
    {
        LoggerFile::flush();
        MqttLog::resetRefusals();
        StoragePaths::setDataRootForTesting(std::nullopt);
    }

    RefusalLog(const RefusalLog&) = delete;
    RefusalLog& operator=(const RefusalLog&) = delete;

    [[nodiscard]] QStringList lines()
    {
        LoggerFile::flush();
        QStringList out;
        const QDir folder(QDir(m_root.path()).filePath(QStringLiteral("logs/mqtt")));
        for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                out << QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            }
        }
        return out.filter(QStringLiteral("Refused"));
    }

private:
    QTemporaryDir m_root;
};

Bytes deviceInfoWith(std::string_view sn, const std::function<void(Bytes&)>& change)
{
    Bytes payload = deviceInfoPayload(sn);
    payload[126] = 80;        // battery, percent
    putU16(payload, 124, 36); // temperature, degrees Celsius
    change(payload);
    return payload;
}

// Values a device cannot report, and frames that cannot be read, never reach the caches or the
// pages: each is refused and leaves a line in the MQTT log.
TEST_F(DeviceMessageDispatchTest, GarbageIsRefusedAndEachRefusalLeavesALine)
{
    const QByteArray heartbeat = toByteArray(FrameCodec::buildFrame(1, heartbeatPayload("D1"), 132));
    Bytes nanHeartRate = snPayload("D1", 162);
    putF32(nanHeartRate, 72, std::numeric_limits<float>::quiet_NaN());
    Bytes infiniteScore = snPayload("D1", 162);
    putF32(infiniteScore, 40, std::numeric_limits<float>::infinity());

    struct Case
    {
        const char* name;
        QByteArray message;
        QStringList records;
        QString logged; // a part of the one refusal line
    };

    const std::vector<Case> cases = {
        {"battery beyond 100 %",
         deviceFrame(128, deviceInfoWith("D1", [](Bytes& p) { p[126] = 255; })),
         {},
         "Refused device information from DEV-****D1: battery 255%"},
        {"temperature beyond the sensor's range",
         deviceFrame(128, deviceInfoWith("D1", [](Bytes& p) { putU16(p, 124, 0x8000); })),
         {},
         "temperature -32768"},
        {"an SN field that is not text",
         deviceFrame(128, deviceInfoWith("D1", [](Bytes& p) { p[1] = 0xFF; })),
         {},
         "SN field is not text"},
        {"a heartbeat whose SN field is not text",
         deviceFrame(132,
                     concat({snField("D1\x01"
                                     "2"),
                             bytesOf({0, 0})})),
         {},
         "Refused heartbeat"},
        {"a heartbeat without SN",
         deviceFrame(132, heartbeatPayload("")),
         {"heartbeat:/0"},
         "heartbeat from an unnamed device: no SN"},
        {"a heart rate that is no number", deviceFrame(4, nanHeartRate), {}, "Refused vitals from DEV-****D1"},
        {"a score that is no number", deviceFrame(4, infiniteScore), {}, "Refused vitals"},
        {"a payload of the wrong length", deviceFrame(5, snPayload("D1", 47)), {}, "Refused payload from DEV-****D1"},
        {"a truncated frame", heartbeat.left(heartbeat.size() - 3), {}, "Refused frame"},
        {"a bad CRC", withBadCrc(heartbeat), {}, "帧校验失败"},
        {"bytes that hold no frame", QByteArray("hello, station"), {}, "未找到有效 HEAD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefusalLog log;
        m_cache.clear();
        m_bus.clear();
        receive(c.message);
        EXPECT_EQ(m_bus.records(), c.records);
        EXPECT_EQ(m_cache.deviceCount(), 0u);
        const QStringList lines = log.lines();
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.front().contains(c.logged)) << lines.front().toStdString();
    }

    // The same record with plausible values passes; a text field that is no UTF-8 is left empty.
    RefusalLog log;
    receive(deviceFrame(128, deviceInfoWith("D1", [](Bytes& p) {
                            putText(p, 34, ascii("MB\xC3("));
                            putText(p, 66, ascii("SIG-7"));
                        })));
    EXPECT_EQ(m_bus.records(), QStringList{"info:D1"});
    ASSERT_TRUE(m_cache.deviceInfo("D1"));
    EXPECT_EQ(m_cache.deviceInfo("D1")->batteryPercent, 80);
    EXPECT_EQ(m_cache.deviceInfo("D1")->mainSerial, QString());
    EXPECT_EQ(m_cache.deviceInfo("D1")->sigSerial, QStringLiteral("SIG-7"));
    EXPECT_TRUE(log.lines().isEmpty());
}

// A flood of refusals cannot fill the disk: one line per kind and device a minute, the rest
// counted into the next line; a kind writes a bounded number of lines a minute however many
// devices it names.
TEST_F(DeviceMessageDispatchTest, RefusalsAreWrittenOncePerKindAndDeviceAMinuteWithTheirCount)
{
    RefusalLog log;
    const QByteArray broken = withBadCrc(deviceFrame(132, heartbeatPayload("D1")));
    // Each broken message is refused twice: its frame, then the search for another behind it.
    for (int i = 0; i < 500; ++i) {
        receive(broken);
        receive(deviceFrame(132, heartbeatPayload("")));
    }
    EXPECT_EQ(log.lines().size(), 2);
    m_clock.advance(std::chrono::seconds(61));
    receive(broken);
    const QStringList afterAMinute = log.lines();
    ASSERT_EQ(afterAMinute.size(), 3);
    EXPECT_TRUE(afterAMinute.last().contains("(999 more since the last line)")) << afterAMinute.last().toStdString();

    for (int i = 0; i < 2000; ++i) {
        const std::string sn = "GARBLED-" + std::to_string(i);
        receive(deviceFrame(128, deviceInfoWith(sn, [](Bytes& p) { p[126] = 200; })));
    }
    const QStringList garbled = log.lines().filter("device information");
    EXPECT_EQ(garbled.size(), MqttLog::kRefusalLinesPerKind);
    EXPECT_EQ(m_cache.deviceCount(), 0u);
    m_clock.advance(std::chrono::seconds(61));
    receive(deviceFrame(128, deviceInfoWith("GARBLED-X", [](Bytes& p) { p[126] = 200; })));
    const QStringList summed = log.lines().filter("device information");
    ASSERT_EQ(summed.size(), MqttLog::kRefusalLinesPerKind + 2);
    EXPECT_TRUE(summed.at(MqttLog::kRefusalLinesPerKind)
                    .contains(QStringLiteral("%1 more in the last minute").arg(2000 - MqttLog::kRefusalLinesPerKind)));
}

} // namespace
} // namespace qv
