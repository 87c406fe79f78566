#include "byte_helpers.h"
#include "core/mqtt/client_broadcast_codec.h"
#include "toolkit/argument_error.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace test;

Bytes toBytes(const QByteArray& bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

// The frame payload a receiver sees: 32-byte SN field (the sender's key), then the body.
Bytes framePayload(const Bytes& body)
{
    return concat({snField("windows-WARD-PC"), body});
}

TEST(ClientBroadcastCodec, EncodesTheLittleEndianLayoutAndDecodesItBack)
{
    ClientMainDelta delta;
    delta.opCode = 3;
    delta.fromRoomId = 0x01020304;
    delta.toRoomId = -1;
    delta.deviceId = 77;
    delta.patientId = -2;
    delta.deviceSn = QStringLiteral("SN01");
    delta.bedNumber = QStringLiteral("3床");
    delta.remark = QString();
    const Bytes body =
        toBytes(ClientBroadcastCodec::encode(delta, QStringLiteral("windows-WARD-PC"), 0x0102030405060708));

    const Bytes expectedFixed =
        bytesOf({1,    1,    3,    0,    0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 77, 0, 0, 0, 0xFE, 0xFF,
                 0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 15,   0,    4,  0, 4, 0, 0,    0});
    ASSERT_EQ(body.size(), 36u + 15 + 4 + 4);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 36), expectedFixed);
    EXPECT_EQ(Bytes(body.begin() + 36, body.end()), utf8(QStringLiteral("windows-WARD-PCSN013床")));

    const auto map = ClientBroadcastCodec::decode(framePayload(body));
    ASSERT_TRUE(map);
    EXPECT_EQ(*map,
              (QVariantMap{{"actionCode", 1},
                           {"opCode", 3},
                           {"fromRoomId", 0x01020304},
                           {"toRoomId", -1},
                           {"deviceId", 77},
                           {"deviceSn", "SN01"},
                           {"patientId", -2},
                           {"bedNumber", QStringLiteral("3床")},
                           {"remark", ""},
                           {"source", "windows-WARD-PC"},
                           {"timestampMs", qint64(0x0102030405060708)}}));
}

TEST(ClientBroadcastCodec, DecodesOnlyWellFormedBodies)
{
    ClientMainDelta delta;
    delta.deviceSn = QStringLiteral("SN01");
    delta.remark = QStringLiteral("备注");
    const Bytes good = toBytes(ClientBroadcastCodec::encode(delta, QStringLiteral("K"), 1));

    Bytes version2 = good;
    version2[0] = 2;
    Bytes textPastEnd = good;
    putU16(textPastEnd, 34, 7); // remark claims one byte more than there is
    Bytes trailing = good;
    trailing.push_back(0xEE);
    delta.remark = QStringLiteral("ab");
    Bytes malformed = toBytes(ClientBroadcastCodec::encode(delta, QStringLiteral("K"), 1));
    malformed[malformed.size() - 2] = 0xFF;

    struct Case
    {
        const char* name;
        Bytes payload;
        std::optional<QString> remark; // empty: rejected
    };

    const std::vector<Case> cases = {
        {"SN field only", snField("K"), std::nullopt},
        {"body shorter than its fixed part", framePayload(Bytes(good.begin(), good.begin() + 35)), std::nullopt},
        {"version 2", framePayload(version2), std::nullopt},
        {"text lengths past the end", framePayload(textPastEnd), std::nullopt},
        {"extra bytes behind the texts", framePayload(trailing), QStringLiteral("备注")},
        {"malformed UTF-8", framePayload(malformed), QStringLiteral("\uFFFDb")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = ClientBroadcastCodec::decode(c.payload);
        ASSERT_EQ(map.has_value(), c.remark.has_value());
        if (map) {
            EXPECT_EQ(map->value("remark").toString(), *c.remark);
            EXPECT_EQ(map->value("deviceSn").toString(), "SN01");
        }
    }
}

TEST(ClientBroadcastCodec, RefusesTextsLongerThanTheirLengthField)
{
    ClientMainDelta delta;
    delta.remark = QString(65535, QLatin1Char('r'));
    EXPECT_EQ(ClientBroadcastCodec::encode(delta, {}, 0).size(), 36 + 65535);
    delta.remark = QString(32768, QChar(0x00E9)); // two UTF-8 bytes each
    EXPECT_THROW((void)ClientBroadcastCodec::encode(delta, {}, 0), ArgumentError);
    delta.remark.clear();
    delta.opCode = 256;
    EXPECT_THROW((void)ClientBroadcastCodec::encode(delta, {}, 0), ArgumentError);
}

} // namespace
} // namespace qv
