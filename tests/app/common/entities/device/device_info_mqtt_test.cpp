/*
 * Checks the decoding of device information payloads, their map and JSON form, and the byte
 * helpers beneath. `infoPayload` builds a complete payload, and most tests overwrite a few bytes
 * of it and decode again. The layout has two lengths: 344 bytes carry one more byte at offset 141,
 * which moves the configuration behind it by one. Decoding rejects other lengths, while reading a
 * map fills in what is missing and rejects wrong types.
 */
#include "byte_helpers.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/util.h"
#include "core/protocol/packet_error.h"
#include "toolkit/json.h"
#include "toolkit/utf8.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::Bytes;
using Json = nlohmann::ordered_json;

// A device-information payload with every field set to a recognisable value.
Bytes infoPayload(std::size_t length = 343)
{
    // Bytes that are not set below stay zero, which ends the texts inside their fixed fields. The
    // length must be 343 or 344.
    Bytes p(length, 0);
    // The leading blanks have to be trimmed away by the decoder.
    test::putText(p, 0, test::ascii("  DEV-001"));
    p[32] = 3;
    p[33] = 1;
    test::putText(p, 34, test::ascii("MAIN-SER"));
    test::putText(p, 66, test::ascii("SIG-SER"));
    // A decoy: if these bytes were read as the main firmware, the version would come out as 9.9.9
    // instead of 2.5.10.
    test::putText(p, 98, test::bytesOf({9, 9, 9, 9}));
    // Three of the four bytes make up the version 1.2.3. The trailing 9 must not show up.
    test::putText(p, 102, test::bytesOf({1, 2, 3, 9}));
    test::putText(p, 106, test::bytesOf({0x00, 0x1A, 0xFF, 0x10, 0xAB, 0x05}));
    test::putU32(p, 112, 29);
    test::putU32(p, 116, 100);
    // The largest 16-bit value shows whether the voltage is read as unsigned: 65535, not -1.
    test::putU16(p, 120, 0xFFFF);
    // Low byte first, this is 0xFFF6. The current is signed, so it must read as -10 and not as
    // 65526.
    test::putText(p, 122, test::bytesOf({0xF6, 0xFF}));
    test::putText(p, 124, test::bytesOf({0x25, 0x00}));
    p[126] = 87;
    p[127] = 4;
    p[128] = 5;
    p[129] = 1;
    p[130] = 0;
    p[131] = 1;
    // Gives 2.5.10 for both updateVersion and mainFw. The fourth byte is ignored here too.
    test::putText(p, 132, test::bytesOf({0x02, 0x05, 0x0A, 0x63}));
    p[136] = 0x05;
    // The largest 32-bit value must come out as 4294967295, which a signed 32-bit field could not
    // hold.
    test::putU32(p, 137, 0xFFFFFFFFu);
    // The configuration starts at 141 for 343 bytes and at 142 for 344. Its last field, the port,
    // takes the two bytes at c + 200, so with c = 141 it ends exactly at 343.
    const std::size_t c = 141 + (length - 343);
    test::putText(p, c, test::ascii("CFG-SN"));
    p[c + 32] = 2;
    p[c + 33] = 0xFF;
    p[c + 34] = 1;
    p[c + 35] = 7;
    test::putText(p, c + 36, test::ascii("EXP"));
    // The control byte 9 becomes a blank and the leading blank is trimmed, so the remark reads "AB
    // C".
    test::putText(p, c + 68, test::bytesOf({' ', 'A', 'B', 9, 'C'}));
    test::putText(p, c + 100, test::ascii("WIFI-SN"));
    test::putText(p, c + 132, test::ascii("ward-net"));
    test::putText(p, c + 164, test::ascii("secret"));
    test::putText(p, c + 196, test::bytesOf({0xC0, 0xA8, 0x01, 0x0A}));
    // Low byte first, this is 0x075B = 1883.
    test::putText(p, c + 200, test::bytesOf({0x5B, 0x07}));
    return p;
}

// Gives the text of the PacketError, or a marker if decoding succeeded, so an unexpected success
// shows up as a plain mismatch. Other exceptions pass through.
QString infoPacketErrorOf(std::span<const std::uint8_t> payload)
{
    try {
        (void)DeviceInfoMqtt::fromPayload(payload);
    } catch (const PacketError& e) {
        return e.text();
    }
    return QStringLiteral("<no error>");
}

TEST(DeviceInfoMqtt, ReadsEveryFieldOfA343BytePayload)
{
    const auto d = DeviceInfoMqtt::fromPayload(infoPayload());
    EXPECT_EQ(d.deviceSn, QStringLiteral("DEV-001"));
    EXPECT_EQ(d.curAcqStatus, 3);
    EXPECT_EQ(d.boxAttached, 1);
    EXPECT_EQ(d.mainSerial, QStringLiteral("MAIN-SER"));
    EXPECT_EQ(d.sigSerial, QStringLiteral("SIG-SER"));
    EXPECT_EQ(d.sigFw, QStringLiteral("1.2.3"));
    EXPECT_EQ(d.updateVersion, QStringLiteral("2.5.10"));
    EXPECT_EQ(d.mainFw, QStringLiteral("2.5.10")); // not bytes 98 to 101
    EXPECT_EQ(d.serialNumberHex, QStringLiteral("001AFF10AB05"));
    EXPECT_EQ(d.sdRemainMB, 29);
    EXPECT_EQ(d.sdTotalMB, 100);
    EXPECT_EQ(d.sdPercent, 29);
    EXPECT_EQ(d.voltageMv, 65535);
    EXPECT_EQ(d.currentMa, -10);
    EXPECT_EQ(d.temperatureC, 37);
    EXPECT_EQ(d.batteryPercent, 87);
    EXPECT_EQ(d.sigAcqStatus, 4);
    EXPECT_EQ(d.impStatus, 5);
    EXPECT_EQ(d.mainRtcSynced, 1);
    EXPECT_EQ(d.sigRtcSynced, 0);
    EXPECT_EQ(d.sdCardStatus, 1);
    EXPECT_EQ(d.protectionModeStatus, 5);
    EXPECT_EQ(d.recordStartTimestamp, 4294967295);
    // At 343 bytes there is no byte for the signal, so reserved6 is empty and the level is absent,
    // not 0.
    EXPECT_TRUE(d.reserved6.isEmpty());
    EXPECT_EQ(d.wifiSignal(), std::nullopt);
    EXPECT_EQ(d.cfgDeviceSn, QStringLiteral("CFG-SN"));
    EXPECT_EQ(d.cfgSampleRate, 2);
    EXPECT_EQ(d.cfgChannelMask, 255);
    EXPECT_EQ(d.cfgWorkMode, 1);
    EXPECT_EQ(d.cfgReserved, 7);
    EXPECT_EQ(d.cfgExperimentId, QStringLiteral("EXP"));
    EXPECT_EQ(d.cfgRemark, QStringLiteral("AB C"));
    EXPECT_EQ(d.wifiDeviceSn, QStringLiteral("WIFI-SN"));
    EXPECT_EQ(d.wifiSsid, QStringLiteral("ward-net"));
    EXPECT_EQ(d.wifiPassword, QStringLiteral("secret"));
    EXPECT_EQ(d.wifiServerIp, QStringLiteral("192.168.1.10"));
    EXPECT_EQ(d.wifiServerPort, 1883);
    EXPECT_TRUE(d.protectionTriggeredByLowBattery());
    EXPECT_FALSE(d.protectionTriggeredByHighTemperature());
    // The decoded object holds the Wi-Fi password, but its printable form must not contain it.
    EXPECT_FALSE(d.toString().contains(QStringLiteral("secret")));
}

TEST(DeviceInfoMqtt, ShiftsTheConfigurationBehindTheWifiSignalByte)
{
    struct Case
    {
        const char* name;
        std::size_t length;
        int byte141;
        std::optional<int> signal;
    };

    // Levels 0 to 4 are taken as they are and 5 means no level. Zero is a real level and must not
    // be mixed up with none.
    const std::vector<Case> cases = {
        {"344 bytes, level 3", 344, 3, 3},
        {"344 bytes, level 0", 344, 0, 0},
        {"344 bytes, level 4", 344, 4, 4},
        {"344 bytes, level 5 is none", 344, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes payload = infoPayload(c.length);
        payload[141] = static_cast<std::uint8_t>(c.byte141);
        const auto d = DeviceInfoMqtt::fromPayload(payload);
        EXPECT_EQ(d.reserved6.size(), 1);
        EXPECT_EQ(d.wifiSignal(), c.signal);
        // The first and the last configuration field together show that the whole block was read
        // one byte further on.
        EXPECT_EQ(d.cfgDeviceSn, QStringLiteral("CFG-SN"));
        EXPECT_EQ(d.wifiServerPort, 1883);
    }
    // 342 and 345 are the nearest lengths outside the accepted pair.
    for (const std::size_t length : {0u, 342u, 345u, 400u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(infoPacketErrorOf(Bytes(length, 0)),
                  QStringLiteral("PacketError: 设备信息 payload 长度应为 343/344 字节，实际 %1").arg(length));
    }
}

TEST(DeviceInfoMqtt, ComputesTheFreeSharePercentInIntegers)
{
    struct Case
    {
        std::uint32_t remain, total;
        std::int64_t percent;
    };

    // The share is cut, not rounded: 2 of 3 is 200 / 3 = 66. A total of 0 gives 0 instead of a
    // division by zero. In floating point, 29 / 100 * 100 falls just under 29 and would be cut to
    // 28, and 57 of 100 behaves alike. The largest pair needs more than 32 bits once multiplied by
    // 100.
    const std::vector<Case> cases = {
        {29, 100, 29},
        {0, 0, 0},
        {5, 0, 0},
        {1, 3, 33},
        {2, 3, 66},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 100},
        {57, 100, 57},
        {1, 0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.remain << " of " << c.total);
        Bytes payload = infoPayload();
        test::putU32(payload, 112, c.remain);
        test::putU32(payload, 116, c.total);
        EXPECT_EQ(DeviceInfoMqtt::fromPayload(payload).sdPercent, c.percent);
    }
}

TEST(DeviceInfoMqtt, ChangesAcquisitionStateAndDerivesValues)
{
    auto d = DeviceInfoMqtt::fromPayload(infoPayload());
    d.recordStartTimestamp = 1'700'000'000;
    // The payload starts with status 3, so recording is already on. Switching it on again must
    // keep the start time.
    d.setRecording(true);
    EXPECT_EQ(d.recordStartTimestamp, 1'700'000'000);
    // Seconds become microseconds, hence the six further zeros.
    EXPECT_EQ(d.recordStartedAtUtc(), DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000, true));
    // Bit 0 stands for the preview and bit 1 for the recording, and each setter leaves the other
    // bit alone: 3 without the preview is 2.
    d.setPreview(false);
    EXPECT_EQ(d.curAcqStatus, 2);
    // Ending the recording also clears the start time, and a start time of 0 gives no start at
    // all.
    d.setRecording(false);
    EXPECT_EQ(d.curAcqStatus, 0);
    EXPECT_EQ(d.recordStartTimestamp, 0);
    EXPECT_EQ(d.recordStartedAtUtc(), std::nullopt);
    d.setPreview(true);
    EXPECT_EQ(d.curAcqStatus, 1);
    d.recordStartTimestamp = std::numeric_limits<std::int64_t>::max(); // from a map: no overflow
    EXPECT_EQ(d.recordStartedAtUtc(), std::nullopt);

    struct Case
    {
        int status;
        bool lowBattery, highTemperature;
    };

    // Bit 2 stands for low battery and bit 3 for high temperature, but both count only while bit 0
    // is set. So 0x04 gives neither, 0x05 low battery, and 0x0D, binary 1101, both. Bit 0 alone
    // names no cause.
    for (const auto& c : std::vector<Case>{{0x04, false, false},
                                           {0x05, true, false},
                                           {0x09, false, true},
                                           {0x0D, true, true},
                                           {0x08, false, false},
                                           {0x01, false, false}}) {
        SCOPED_TRACE(c.status);
        d.protectionModeStatus = c.status;
        EXPECT_EQ(d.protectionTriggeredByLowBattery(), c.lowBattery);
        EXPECT_EQ(d.protectionTriggeredByHighTemperature(), c.highTemperature);
    }
}

TEST(DeviceInfoMqtt, RoundTripsThroughItsMapForm)
{
    Bytes payload = infoPayload(344);
    payload[141] = 2;
    const auto d = DeviceInfoMqtt::fromPayload(payload);
    // ordered_json keeps keys in the order of insertion, so the list below fixes their order as
    // well as their names. A field added to toMap needs its place in it.
    const Json map = d.toMap();
    std::vector<std::string> keys;
    for (const auto& item : map.items()) {
        keys.push_back(item.key());
    }
    const std::vector<std::string> expectedKeys = {"deviceSn",
                                                   "curAcqStatus",
                                                   "boxAttached",
                                                   "mainSerial",
                                                   "sigSerial",
                                                   "mainFw",
                                                   "sigFw",
                                                   "serialNumberHex",
                                                   "sdRemainMB",
                                                   "sdPercent",
                                                   "sdTotalMB",
                                                   "voltageMv",
                                                   "currentMa",
                                                   "temperatureC",
                                                   "batteryPercent",
                                                   "sigAcqStatus",
                                                   "impStatus",
                                                   "mainRtcSynced",
                                                   "sigRtcSynced",
                                                   "sdCardStatus",
                                                   "updateVersion",
                                                   "protectionModeStatus",
                                                   "recordStartTimestamp",
                                                   "reserved6",
                                                   "wifiSignal",
                                                   "cfgDeviceSn",
                                                   "cfgSampleRate",
                                                   "cfgChannelMask",
                                                   "cfgWorkMode",
                                                   "cfgReserved",
                                                   "cfgExperimentId",
                                                   "cfgRemark",
                                                   "wifiDeviceSn",
                                                   "wifiSsid",
                                                   "wifiPassword",
                                                   "wifiServerIp",
                                                   "wifiServerPort"};
    EXPECT_EQ(keys, expectedKeys);
    // The raw byte is written as a list of numbers, next to the level derived from it.
    EXPECT_EQ(map["reserved6"], Json::array({2}));
    EXPECT_EQ(map["wifiSignal"], 2);
    EXPECT_EQ(map["currentMa"], -10);
    EXPECT_EQ(map["recordStartTimestamp"], 4294967295LL);
    EXPECT_EQ(DeviceInfoMqtt::fromMap(map), d);
    // The same trip through JSON text shows that nothing is lost in writing and parsing either.
    EXPECT_EQ(DeviceInfoMqtt::fromMap(json::parse(toUtf8(d.toJson()))), d);

    // A missing level keeps its key with the value null, so the set of keys is the same for both
    // payload lengths.
    const auto noSignal = DeviceInfoMqtt::fromPayload(infoPayload());
    EXPECT_TRUE(noSignal.toMap()["wifiSignal"].is_null());
    EXPECT_TRUE(noSignal.toJson().contains(QStringLiteral("\"wifiSignal\":null")));
    EXPECT_EQ(DeviceInfoMqtt::fromMap(noSignal.toMap()), noSignal);

    // mainFw and sdPercent are taken as given, not recomputed.
    Json edited = map;
    edited["mainFw"] = "9.9.9";
    edited["sdPercent"] = 1;
    const auto fromEdited = DeviceInfoMqtt::fromMap(edited);
    EXPECT_EQ(fromEdited.mainFw, QStringLiteral("9.9.9"));
    EXPECT_EQ(fromEdited.sdPercent, 1);
}

TEST(DeviceInfoMqtt, ReadsMapsStrictly)
{
    // Missing keys give empty texts and zeros. reserved6 becomes six zero bytes, and these must
    // not be read as level 0: the level stays absent.
    const auto empty = DeviceInfoMqtt::fromMap(Json::object());
    EXPECT_EQ(empty.deviceSn, QString());
    EXPECT_EQ(empty.wifiServerPort, 0);
    EXPECT_EQ(empty.reserved6, QByteArray(6, '\0'));
    EXPECT_EQ(empty.wifiSignal(), std::nullopt);

    // A null counts as missing. For reserved6 the same goes for a value that is not a list.
    Json nulls = Json::object();
    nulls["deviceSn"] = nullptr;
    nulls["sdTotalMB"] = nullptr;
    nulls["reserved6"] = "not a list";
    const auto fromNulls = DeviceInfoMqtt::fromMap(nulls);
    EXPECT_EQ(fromNulls.deviceSn, QString());
    EXPECT_EQ(fromNulls.reserved6, QByteArray(6, '\0'));

    Json bytes = Json::object();
    // The low eight bits of each number are kept: 257 becomes 0x01 and -1 becomes 0xFF.
    bytes["reserved6"] = Json::array({257, -1});
    EXPECT_EQ(DeviceInfoMqtt::fromMap(bytes).reserved6, QByteArray("\x01\xFF", 2));

    // Values of the wrong type throw instead of being converted: no number from "100", no cutting
    // of 1.5, no 1 from true. In reserved6 a list with a text inside throws, although a value that
    // is no list was ignored above.
    const std::vector<std::pair<const char*, Json>> wrong = {
        {"deviceSn", 5},
        {"sdTotalMB", "100"},
        {"sdPercent", 1.5},
        {"wifiServerPort", true},
        {"reserved6", Json::array({"1"})},
    };
    for (const auto& [key, value] : wrong) {
        SCOPED_TRACE(key);
        Json map = Json::object();
        map[key] = value;
        EXPECT_THROW((void)DeviceInfoMqtt::fromMap(map), json::JsonTypeError);
    }
}

TEST(DeviceUtil, ReadsTextsNumbersAndVersions)
{
    using namespace device_util;

    struct TextCase
    {
        const char* name;
        Bytes bytes;
        QString text;
    };

    // Padded to 32 bytes, like a serial field in the payload.
    Bytes ab = test::ascii("AB");
    ab.resize(32, 0);
    // Each byte outside printable ASCII turns into one blank, and the ends are trimmed after that.
    // So 0xE5 and 0x80 leave two blanks between A and B, while the 0x7F at the end disappears. A
    // zero does not end the text if letters follow it.
    const std::vector<TextCase> texts = {
        {"letters then zeros", ab, QStringLiteral("AB")},
        {"control and space", test::bytesOf({' ', 'A', 'B', 9, 'C', 0, 0}), QStringLiteral("AB C")},
        {"all zeros", Bytes(32, 0), QString()},
        {"high bytes become spaces", test::bytesOf({'A', 0xE5, 0x80, 'B', 0x7F}), QStringLiteral("A  B")},
        {"inner zero kept as space", test::bytesOf({'A', 0, 'B', 0}), QStringLiteral("A B")},
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(asciiTrim(c.bytes), c.text);
    }
    EXPECT_EQ(fwTriplet(test::bytesOf({1, 2, 3, 9})), QStringLiteral("1.2.3"));
    EXPECT_EQ(fwTriplet(test::bytesOf({255, 10, 0, 0})), QStringLiteral("255.10.0"));
    EXPECT_EQ(fwTriplet(test::bytesOf({100, 99, 109, 0})), QStringLiteral("100.99.109"));
    // The triplet wants exactly four bytes. With three or five it gives 0.0.0 and does not throw.
    EXPECT_EQ(fwTriplet(test::bytesOf({1, 2, 3})), QStringLiteral("0.0.0"));
    EXPECT_EQ(fwTriplet(test::bytesOf({1, 2, 3, 4, 5})), QStringLiteral("0.0.0"));
    EXPECT_EQ(hexUpper(test::bytesOf({0x00, 0xab, 0x0F})), QStringLiteral("00AB0F"));
    const Bytes numbers = test::bytesOf({0xF6, 0xFF, 0xFF, 0xFF});
    // The same bytes read in two widths: the first two are 0xFFF6, signed -10, and all four are
    // 0xFFFFFFF6 unsigned.
    EXPECT_EQ(i16le(numbers, 0), -10);
    EXPECT_EQ(u32le(numbers, 0), 0xFFFFFFF6u);
    // Four bytes from offset 1 would end at 5, one past the end. Below, two bytes from offset 3 do
    // the same.
    EXPECT_THROW((void)u32le(numbers, 1), PacketError);
    EXPECT_THROW((void)i16le(numbers, 3), PacketError);
    // An offset behind the end is refused even if no bytes are asked for.
    EXPECT_THROW((void)slice(numbers, 5, 0), PacketError);
    // Adding 2 to the largest size wraps round to 1, so a check that simply adds offset and length
    // would let this through.
    EXPECT_THROW((void)slice(numbers, 2, std::numeric_limits<std::size_t>::max()), PacketError);
}

} // namespace
} // namespace qv
