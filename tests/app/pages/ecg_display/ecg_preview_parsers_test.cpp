/*
 * Feeds hand-built frames to the two preview parsers and checks the decoded rows, scaling and
 * package counter, as well as the refusals. The helpers write known raw values at fixed offsets,
 * so each expected number can be worked out from the bytes. The default parser finds the samples
 * by the frame's total length; the Bluetooth parser checks the frame first, then decodes type 10
 * or reduces type 2 from 100 rows to 40.
 */
#include "device_frames.h"
#include "pages/ecg_display/preview/bluetooth_ecg_preview_frame_parser.h"
#include "pages/ecg_display/preview/default_ecg_preview_frame_parser.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace qv {
namespace {

using test::Bytes;

// Writes the float's bits lowest byte first, whatever the byte order of the machine. Four bytes
// must exist from the given position on.
void parserPutF32(Bytes& bytes, std::size_t at, float value)
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

// A sample block of 100 rows whose first ECG value of row r is r (raw) and whose trailer names
// package index 77.
Bytes sampleBlock()
{
    // 100 rows of 16 four-byte values make 6400 bytes, and a trailer of 9 follows. In the trailer,
    // the counter's lowest byte is at 6405.
    Bytes block(6409, 0);
    for (std::size_t row = 0; row < 100; ++row) {
        parserPutF32(block, row * 64, static_cast<float>(row));
    }
    block[6400] = 3;
    block[6405] = 77;
    return block;
}

EcgPreviewRawFrame rawOf(QByteArray bytes)
{
    return EcgPreviewRawFrame{1, std::move(bytes), std::nullopt};
}

// 8388607 is the largest signed 24-bit number and maps to 2500, so a raw 99 becomes about 0.0295.
constexpr double ecgScale = 2.5 * 1000 / 8388607;

TEST(DefaultEcgPreviewFrameParser, ReadsTheSamplesAtTheOffsetOfTheFrameLength)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };

    const Bytes block = sampleBlock();
    // The filler is not zero, so reading at a wrong offset would spoil the first sample. The
    // lengths add up as 14 + 6409 + 14 = 6437 and 16 + 6409 + 14 = 6439.
    QByteArray live14(14, '\x07');
    live14.append(test::toByteArray(block));
    live14.append(QByteArray(14, '\x07'));
    QByteArray live16(16, '\x07');
    live16.append(test::toByteArray(block));
    live16.append(QByteArray(14, '\x07'));
    const std::vector<Case> cases = {
        {"6437 bytes at 14", live14},
        {"6439 bytes at 16", live16},
        {"device frame of 6443 bytes at 20", test::deviceFrame(2, block)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayDataBio data = DefaultEcgPreviewFrameParser::instance().parse(rawOf(c.bytes));
        ASSERT_EQ(displayRows(data), 100U);
        EXPECT_DOUBLE_EQ(data.at(0, 0), 0.0);
        EXPECT_DOUBLE_EQ(data.at(99, 0), 99 * ecgScale);
        EXPECT_EQ(data.frameCounter, 77U);
    }
}

TEST(DefaultEcgPreviewFrameParser, RefusesUnknownLengthsAndDeviceFramesOfAnotherPayload)
{
    try {
        (void)DefaultEcgPreviewFrameParser::instance().parse(rawOf(QByteArray(6500, '\0')));
        FAIL() << "6500 bytes must be refused";
    } catch (const StateError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("6500"))) << e.text().toStdString();
    }
    // A checked type-2 device frame of 6437 bytes (payload 6403) would be read at offset 14,
    // drawing its header as samples.
    try {
        (void)DefaultEcgPreviewFrameParser::instance().parse(rawOf(test::deviceFrame(2, Bytes(6403, 0))));
        FAIL() << "a device frame with a 6403-byte payload must be refused";
    } catch (const StateError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("6403"))) << e.text().toStdString();
    }
}

Bytes type10Payload()
{
    // 8 header bytes, 40 rows of 40 bytes and a trailer of 9 make 1617. A row holds eight 24-bit
    // values, then six signed and two unsigned 16-bit ones: 24 + 12 + 4 = 40.
    Bytes payload(1617, 0);
    const std::uint8_t header[8] = {1, 100, 5, 20, 40, 16, 1, 0};
    std::memcpy(payload.data(), header, 8);
    // Row 0: channel 0 = -1 (24-bit), channel 8 = -2 (16-bit), channel 14 = 65535 (unsigned).
    payload[8] = 0xFF;
    payload[9] = 0xFF;
    payload[10] = 0xFF;
    // Low byte first: FE FF is 0xFFFE, which is -2 as a signed 16-bit number.
    payload[8 + 24] = 0xFE;
    payload[8 + 25] = 0xFF;
    payload[8 + 36] = 0xFF;
    payload[8 + 37] = 0xFF;
    // This byte and the four after it are filled so that the test can show they do not end up in
    // the timestamp fields, which must stay 0.
    payload[1608] = 255;
    for (int i = 0; i < 4; ++i) {
        payload[1609 + i] = 0xFF;
    }
    payload[1613] = 42;
    return payload;
}

TEST(BluetoothEcgPreviewFrameParser, DecodesType10AndRejectsBadLengthsAndHeaders)
{
    const DisplayDataBio data =
        BluetoothEcgPreviewFrameParser::instance().parse(rawOf(test::deviceFrame(10, type10Payload())));
    ASSERT_EQ(displayRows(data), 40U);
    // Three raw widths, three scales: -1 gives one negative ECG step, -2 gives -0.00875 and 65535
    // gives just under 3.3. Reading channel 14 as signed would turn it negative.
    EXPECT_DOUBLE_EQ(data.at(0, 0), -ecgScale);
    EXPECT_DOUBLE_EQ(data.at(0, 8), -2 * 4.375 / 1000);
    EXPECT_DOUBLE_EQ(data.at(0, 14), 65535 * 3.3 / 65536);
    EXPECT_EQ(data.timestamp, 0U);
    EXPECT_EQ(data.timestampPosition, 0U);
    EXPECT_EQ(data.frameCounter, 42U);

    struct Case
    {
        const char* name;
        Bytes payload;
        QString message;
    };

    Bytes shortPayload = type10Payload();
    // One byte short, 1616 instead of 1617, while the header stays valid, so only the length can
    // be the reason.
    shortPayload.pop_back();
    Bytes badHeader = type10Payload();
    badHeader[2] = 4;
    const std::vector<Case> cases = {
        {"1616 bytes", shortPayload, QStringLiteral("Type 10 payload 长度应为 1617，实际 1616")},
        {"third header byte", badHeader, QStringLiteral("Type 10 codec header[2] 应为 5，实际 4")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            BluetoothEcgPreviewFrameParser::validateType10Payload(c.payload);
            FAIL();
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// The first frame fails the integrity check; the second passes it and is refused only for its
// type.
TEST(BluetoothEcgPreviewFrameParser, RefusesBrokenFramesAndOtherTypes)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString message;
    };

    const std::vector<Case> cases = {
        {"bad crc",
         test::withBadCrc(test::deviceFrame(10, type10Payload())),
         QStringLiteral("蓝牙预览帧头、长度、CRC 或帧尾无效")},
        {"type 4", test::deviceFrame(4, Bytes(10, 0)), QStringLiteral("蓝牙预览不支持帧类型 4")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)BluetoothEcgPreviewFrameParser::instance().parse(rawOf(c.bytes));
            FAIL();
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// 100 rows form 20 groups of five, and each group leaves two rows, its minimum and maximum in the
// order they occurred. In {1, 5, 2, 5, 0} the 5 comes before the 0, so the result is 5, 0. NaN is
// passed over while there is a number to choose.
TEST(BluetoothEcgPreviewFrameParser, ReducesType2GroupsToTheirExtremesInTimeOrder)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const char* name;
        std::array<double, 5> group;
        double first;
        double second;
    };

    const std::vector<Case> cases = {
        {"maximum before minimum", {1, 5, 2, 5, 0}, 5, 0},
        {"all equal", {3, 3, 3, 3, 3}, 3, 3},
        {"NaN first", {nan, 4, 1, 9, 2}, 1, 9},
        {"NaN inside", {2, nan, 7, 1, nan}, 7, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayDataBio input;
        input.values.assign(100 * 16, 0.0);
        input.frameCounter = 9;
        for (std::size_t row = 0; row < 5; ++row) {
            input.values[(10 + row) * 16 + 3] = c.group[row]; // group 2, channel 3
        }
        const DisplayDataBio out = BluetoothEcgPreviewFrameParser::compressType2(input);
        ASSERT_EQ(displayRows(out), 40U);
        // Group 2 covers input rows 10 to 14 and lands in output rows 2 * 2 = 4 and 5.
        EXPECT_EQ(out.at(4, 3), c.first);
        EXPECT_EQ(out.at(5, 3), c.second);
        EXPECT_EQ(out.frameCounter, 9U);
    }
    DisplayDataBio allNan;
    allNan.values.assign(100 * 16, nan);
    const DisplayDataBio out = BluetoothEcgPreviewFrameParser::compressType2(allNan);
    // A group without a single number stays NaN and is not turned into a zero that would look like
    // a sample.
    EXPECT_TRUE(std::isnan(out.at(0, 0)));

    DisplayDataBio wrongShape;
    // Has the shape of an already reduced block, so reducing twice is refused too.
    wrongShape.values.assign(40 * 16, 0.0);
    try {
        (void)BluetoothEcgPreviewFrameParser::compressType2(wrongShape);
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Type 2 蓝牙预览矩阵应为 100×16，实际 40×16"));
    }
}

TEST(BluetoothEcgPreviewFrameParser, ParsesAWholeType2FrameTo40Rows)
{
    const DisplayDataBio data =
        BluetoothEcgPreviewFrameParser::instance().parse(rawOf(test::deviceFrame(2, sampleBlock())));
    ASSERT_EQ(displayRows(data), 40U);
    // Group 0 holds raw 0 .. 4 rising: minimum first, then maximum.
    EXPECT_DOUBLE_EQ(data.at(0, 0), 0.0);
    // The last row of group 0 holds raw 4, its maximum, so the full path of frame check, decoding
    // and reduction keeps the scale.
    EXPECT_DOUBLE_EQ(data.at(1, 0), 4 * ecgScale);
    EXPECT_EQ(data.frameCounter, 77U);
}

} // namespace
} // namespace qv
