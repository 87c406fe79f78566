/*
 * Checks PacketTool, which sits on top of FrameCodec: it puts a 32-byte SN field before the body,
 * stamps a running sequence as the frame's idx, and decodes frames out of a longer message from a
 * given position. The sequence and the receive counter are static state shared by the whole
 * process, so the fixture saves and restores the sequence around each test. Payload builders for
 * alarm thresholds, recording start and clock sync are compared byte by byte, and their bad
 * arguments must raise errors that name the parameter. Tests that depend on the time install a
 * fake clock for a limited scope.
 */
#include "byte_helpers.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/packet_error.h"
#include "core/protocol/packet_tool.h"
#include "scoped_clock.h"
#include "toolkit/argument_error.h"
#include "toolkit/clock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::Bytes;

// Keeps tests independent of their order: they set the static sequence freely, and TearDown puts
// back the value found in SetUp, also after a failed assertion.
class PacketToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedSequence = PacketTool::sequence();
    }

    void TearDown() override
    {
        PacketTool::setSequence(m_savedSequence);
    }

private:
    std::uint32_t m_savedSequence = 0;
};

TEST_F(PacketToolTest, StampsTheStationSequenceAndWrapsAfterTheLargestValue)
{
    // Starts two steps before the wrap, so three frames carry 0xFFFFFFFE, 0xFFFFFFFF and 0.
    PacketTool::setSequence(0xFFFFFFFEu);
    std::vector<std::uint32_t> sequences;
    for (int i = 0; i < 3; ++i) {
        const Bytes frame = PacketTool::buildFrame(0x0041, QStringLiteral("SN1"));
        sequences.push_back(FrameCodec::tryParseWholeFrame(frame)->idx);
    }
    EXPECT_EQ(sequences, (std::vector<std::uint32_t>{0xFFFFFFFEu, 0xFFFFFFFFu, 0u}));
    // sequence() is the number the next frame will get, so it reads 1 once 0 has been used.
    EXPECT_EQ(PacketTool::sequence(), 1u);
}

TEST_F(PacketToolTest, WritesTheSnFieldAsUtf8CutTo32Bytes)
{
    struct Case
    {
        const char* name;
        QString sn;
        Bytes field;
    };

    Bytes padded = test::ascii(" DEV01 ");
    // The blanks at both ends count as content: 7 bytes of text and 25 zeros.
    padded.resize(32, 0);
    const Bytes exact = test::ascii("0123456789ABCDEF0123456789ABCDEF");
    // 11 three-byte characters: the cut falls inside the eleventh.
    const QString chinese = QString(11, QChar(0x4E2D));
    // 11 characters of 3 bytes make 33, so the cut to 32 leaves two of the last character's three
    // bytes. The field is cut by bytes and may end in incomplete UTF-8.
    Bytes chineseField = test::utf8(chinese);
    chineseField.resize(32);
    const std::vector<Case> cases = {
        {"short SN padded, not trimmed", QStringLiteral(" DEV01 "), padded},
        {"32 bytes fill the field", QString::fromLatin1("0123456789ABCDEF0123456789ABCDEF"), exact},
        {"longer SN cut", QString::fromLatin1("0123456789ABCDEF0123456789ABCDEFXYZ"), exact},
        {"multi-byte character cut", chinese, chineseField},
        {"empty", QString(), Bytes(32, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two body bytes show where the SN field ends: the payload is 32 + 2 = 34 bytes long
        // whatever the SN's length.
        const Bytes frame = PacketTool::buildFrame(0x0082, c.sn, test::bytesOf({0x01, 0x00}));
        const auto view = FrameCodec::tryParseWholeFrame(frame);
        ASSERT_TRUE(view);
        ASSERT_EQ(view->payloadLen, 34);
        EXPECT_EQ(test::hex(view->payload().first(32)), test::hex(c.field));
        EXPECT_EQ(test::hex(view->payload().last(2)), "01 00");
    }
}

TEST_F(PacketToolTest, RefusesAnOverlongPayloadAfterTakingASequence)
{
    PacketTool::setSequence(10);
    // 32 SN bytes + 65503 = 65535, the largest payload; one byte more is refused.
    EXPECT_EQ(PacketTool::buildFrame(1, QStringLiteral("SN"), Bytes(65503, 0)).size(), 65569u);
    EXPECT_THROW((void)PacketTool::buildFrame(1, QStringLiteral("SN"), Bytes(65504, 0)), ArgumentError);
    // The refused frame also used up a number: 10 went to the good frame and 11 to the failed one,
    // so a gap in the sequence is possible.
    EXPECT_EQ(PacketTool::sequence(), 12u);
}

TEST_F(PacketToolTest, DecodesFramesOneAfterAnother)
{
    const Bytes first = FrameCodec::buildFrame(7, test::ascii("first"), 0x8084);
    const Bytes second = FrameCodec::buildFrame(8, {}, 0x0006);
    // The noise holds a broken head, AA 99 13, which the search has to skip before it finds the
    // first frame at offset 4.
    const Bytes message = test::concat({test::bytesOf({0x00, 0xAA, 0x99, 0x13}), first, second});

    const auto a = PacketTool::decodeFrame(message, 0);
    EXPECT_EQ(a.packet.idx, 7u);
    EXPECT_EQ(a.packet.type, 0x8084);
    // baseType is the type without its top bit, 0x8084 becoming 0x0084; a type without that bit,
    // such as 0x0006 below, stays the same.
    EXPECT_EQ(a.packet.baseType, 0x0084);
    EXPECT_EQ(a.packet.ver, 1);
    EXPECT_EQ(a.packet.payload.data(), message.data() + 4 + 20); // a view into the message
    // end is the position just behind the frame, here 4 + 39 = 43, counted from the start of the
    // message. It can be passed on unchanged as the next start.
    EXPECT_EQ(a.end, 4 + first.size());
    EXPECT_EQ(a.packet.toString(),
              QStringLiteral("PacketModel(idx=7, type=0x8084, baseType=0x0084, ver=1, payloadLen=5)"));

    const auto b = PacketTool::decodeFrame(message, a.end);
    EXPECT_EQ(b.packet.idx, 8u);
    EXPECT_EQ(b.packet.baseType, 6);
    EXPECT_TRUE(b.packet.payload.empty());
    EXPECT_EQ(b.end, message.size());
}

TEST_F(PacketToolTest, ReportsEveryDecodeFailureWithItsText)
{
    const Bytes frame = FrameCodec::buildFrame(1, Bytes(10, 0x11), 0x0004); // 44 bytes
    Bytes badCrc = frame;
    // Offset 25 lies in the payload (20 to 29), so head, tail and length still match and the CRC
    // alone fails.
    badCrc[25] ^= 0xFF;
    // A real head followed by 23 zeros: 33 bytes, one short of the smallest frame, so the length
    // field must not be considered yet.
    Bytes headOnly33(33, 0);
    std::copy(frame.begin(), frame.begin() + 10, headOnly33.begin());

    struct Case
    {
        const char* name;
        Bytes bytes;
        std::size_t start;
        QString message;
    };

    // The failures are told apart in the order head, smallest size, claimed size, full check. In
    // the cut frame the remaining bytes count from the head at 2 and not from start 1, so 40 are
    // left where 10 + 34 = 44 are needed.
    const std::vector<Case> cases = {
        {"empty", {}, 0, QStringLiteral("未找到有效 HEAD")},
        {"no head", Bytes(100, 0xAA), 0, QStringLiteral("未找到有效 HEAD")},
        {"start behind the only head", frame, 1, QStringLiteral("未找到有效 HEAD")},
        {"start past the end", frame, 500, QStringLiteral("未找到有效 HEAD")},
        {"33 bytes from the head",
         test::concat({Bytes(3, 0), headOnly33}),
         0,
         QStringLiteral("剩余数据不足以构成最小帧")},
        {"frame cut short",
         test::concat({Bytes(2, 0), std::span(frame).first(40)}),
         1,
         QStringLiteral("帧长度不足：payloadLen=10 期望帧长=44 实际剩余=40 headPos=2 start=1")},
        {"wrong CRC",
         test::concat({Bytes(5, 0), badCrc}),
         0,
         QStringLiteral("帧校验失败（HEAD/TAIL/CRC/长度不匹配），headPos=5")},
    };
    // With the clock standing still, passing time cannot be what changes the counter between the
    // two readings.
    FakeClock fakeClock(DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000));
    const test::ScopedClock clockScope(fakeClock);
    const std::int64_t counter = PacketTool::advanceReceiveCounter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)PacketTool::decodeFrame(c.bytes, c.start);
            ADD_FAILURE() << "decoding must fail";
        } catch (const PacketError& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.text(), QStringLiteral("PacketError: ") + c.message);
        }
    }
    EXPECT_EQ(PacketTool::receiveCounter(), counter) << "only the receive dispatch advances the counter";
}

TEST_F(PacketToolTest, BuildsAlarmThresholdsInDeviceOrder)
{
    // The arguments go lower before upper, the bytes upper before lower: HR 100 and 60, then RR 20
    // and 12, give 64 3C 14 0C.
    EXPECT_EQ(test::hex(PacketTool::buildAlarmThreshold75Payload(60, 100, 12, 20)), "64 3C 14 0C");
    // These are the outermost accepted values: 30 and 200 for heart rate, 8 and 30 for
    // respiration. The cases below go one step beyond each.
    EXPECT_EQ(test::hex(PacketTool::buildAlarmThreshold75Payload(30, 200, 8, 30)), "C8 1E 1E 08");

    const Bytes frame = PacketTool::buildAlarmThreshold75Frame(QStringLiteral("DEV"), 60, 100, 12, 20);
    const auto view = FrameCodec::tryParseWholeFrame(frame);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->type, 75);
    EXPECT_EQ(test::hex(view->payload().last(4)), "64 3C 14 0C");

    struct Case
    {
        const char* name;
        int hrLower, hrUpper, rrLower, rrUpper;
        const char* parameter;
    };

    // The limits are fixed ranges and don't depend on the partner value: a lower HR of 101 is
    // refused although the upper one is 120, and a lower RR of 13 although the upper one is 20.
    // When several values are wrong, the upper heart rate is reported.
    const std::vector<Case> cases = {
        {"upper HR first even when all are wrong", 0, 99, 0, 0, "heartRateUpper"},
        {"upper HR above", 60, 201, 12, 20, "heartRateUpper"},
        {"lower HR", 29, 100, 12, 20, "heartRateLower"},
        {"lower HR above", 101, 120, 12, 20, "heartRateLower"},
        {"upper RR", 60, 100, 12, 31, "respirationRateUpper"},
        {"lower RR", 60, 100, 7, 20, "respirationRateLower"},
        {"lower RR above", 60, 100, 13, 20, "respirationRateLower"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)PacketTool::buildAlarmThreshold75Payload(c.hrLower, c.hrUpper, c.rrLower, c.rrUpper);
            ADD_FAILURE() << "must fail";
        } catch (const ArgumentRangeError& e) {
            EXPECT_EQ(e.name(), QString::fromLatin1(c.parameter));
            EXPECT_TRUE(e.text().contains(QString::fromLatin1(c.parameter)));
        }
    }
    try {
        (void)PacketTool::buildAlarmThreshold75Payload(60, 99, 12, 20);
    } catch (const ArgumentRangeError& e) {
        EXPECT_EQ(e.text(),
                  QStringLiteral("RangeError: Invalid value for heartRateUpper: Not in inclusive range 100..200: 99"));
    }
}

TEST_F(PacketToolTest, LaysOutTheStartRecordingPayload)
{
    StartRecordingFields fields;
    // Unlike the SN field, the room number is trimmed before it is written.
    fields.roomNo = QStringLiteral(" A12 ");
    // A negative id is stored as 32-bit two's complement, little-endian: -2 becomes FE FF FF FF.
    fields.roomId = -2;
    fields.bedNo = QStringLiteral("床3");
    fields.wardId = 5;
    fields.patientId = 0x01020304;
    fields.patientNo = QStringLiteral("P0000000000000001234"); // cut to 16
    fields.patientName = QStringLiteral("张三");
    fields.genderCode = 2;
    fields.birthDate = QStringLiteral("19800102");
    const auto payload = PacketTool::buildStartRecordingPayload(fields);
    const std::span<const std::uint8_t> p(payload);

    // The fields have fixed offsets: room number 0, room id 8, bed 12, ward id 44, patient id 48,
    // patient number 52, name 68, gender 100, birth date 102 and two zero bytes at 110. Changing
    // one width moves everything behind it.
    EXPECT_EQ(test::hex(p.first(8)), "41 31 32 00 00 00 00 00");
    EXPECT_EQ(test::hex(p.subspan(8, 4)), "FE FF FF FF");
    Bytes bed = test::utf8(QStringLiteral("床3"));
    bed.resize(32);
    EXPECT_EQ(test::hex(p.subspan(12, 32)), test::hex(bed));
    EXPECT_EQ(test::hex(p.subspan(44, 8)), "05 00 00 00 04 03 02 01");
    EXPECT_EQ(test::hex(p.subspan(52, 16)), test::hex(test::ascii("P000000000000000")));
    Bytes name = test::utf8(QStringLiteral("张三"));
    name.resize(32);
    EXPECT_EQ(test::hex(p.subspan(68, 32)), test::hex(name));
    EXPECT_EQ(test::hex(p.subspan(100, 2)), "02 00");
    EXPECT_EQ(test::hex(p.subspan(102, 8)), test::hex(test::ascii("19800102")));
    EXPECT_EQ(test::hex(p.subspan(110, 2)), "00 00");

    // An empty room number is allowed and leaves its field zeroed; the letters-and-digits rule
    // applies to text that is present.
    fields.roomNo = QString();
    const auto noRoom = PacketTool::buildStartRecordingPayload(fields);
    EXPECT_EQ(test::hex(std::span(noRoom).first(8)), "00 00 00 00 00 00 00 00");

    // Nine characters, punctuation, a non-Latin letter and an inner blank are refused. Blanks at
    // the ends were accepted above, so the check comes after trimming.
    for (const QString& bad :
         {QStringLiteral("ABCDEFGH1"), QStringLiteral("A-1"), QStringLiteral("房1"), QStringLiteral("A 1")}) {
        SCOPED_TRACE(bad.toStdString());
        fields.roomNo = bad;
        try {
            (void)PacketTool::buildStartRecordingPayload(fields);
            ADD_FAILURE() << "must fail";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), QStringLiteral("roomNo"));
            EXPECT_EQ(e.message(), QStringLiteral("房间号只能输入1-8位英文字母或数字"));
            EXPECT_EQ(e.invalidValue(), bad);
        }
    }
}

TEST_F(PacketToolTest, SyncsTheClockFromLocalTime)
{
    // 2024-03-17 was a Sunday.
    const QDateTime sunday(QDate(2024, 3, 17), QTime(13, 45, 9));
    // The bytes are second, minute, hour, weekday, day, month and year minus 2000: 9, 45, 13, 7,
    // 17, 3, 24. Weekdays run from Monday = 1 to Sunday = 7.
    EXPECT_EQ(test::hex(PacketTool::buildRtcSyncPayload(sunday)), "09 2D 0D 07 11 03 18");
    const QDateTime monday(QDate(2000, 1, 3), QTime(0, 0, 0));
    EXPECT_EQ(test::hex(PacketTool::buildRtcSyncPayload(monday)), "00 00 00 01 03 01 00");

    // The lambda limits the fake clock to the building of the frame. The clock object is declared
    // before the scope that refers to it, so it is destroyed after that scope has ended.
    const Bytes frame = [&] {
        const FakeClock fakeClock(DateTime::fromQDateTime(sunday));
        const test::ScopedClock clockScope(fakeClock);
        return PacketTool::buildRtcSyncFrame(QStringLiteral("DEV"));
    }();
    const auto view = FrameCodec::tryParseWholeFrame(frame);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->type, 0x8003);
    EXPECT_EQ(test::hex(view->payload().last(7)), "09 2D 0D 07 11 03 18");
}

} // namespace
} // namespace qv
