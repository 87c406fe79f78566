/*
 * Checks the conversion of binary sample frames into rows of scaled channel values plus a trailer
 * holding a timestamp position, a timestamp and a frame counter. Synthetic frames get a chosen raw
 * value at each sample position, are converted with a given header length or in the AFE form, and
 * are read back by row and channel. The last test covers the frame lengths and header lengths that
 * must be refused, and the reuse of an existing result.
 */
#include "byte_helpers.h"
#include "core/display_data/display_data.h"
#include "toolkit/exception.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::Bytes;

// A frame of the given length whose value k (row k / 16, channel k % 16) is raw(k).
Bytes sampleFrame(std::size_t length, std::size_t h, const std::function<float(std::size_t)>& raw)
{
    Bytes frame(length, 0);
    // 1600 values are 100 rows of 16 channels and fill 6400 bytes; bytes outside them stay 0 until
    // a test sets them.
    for (std::size_t k = 0; k < 1600; ++k) {
        test::putF32(frame, h + 4 * k, raw(k));
    }
    return frame;
}

TEST(DisplayData, ScalesEachChannelGroup)
{
    // The raw values show the scale of each channel group: 8388607 becomes 2500 in channels 0 to
    // 7, 1000 becomes 4.375 from channel 8, -1000 becomes -0.061 up to channel 13, and 65536
    // becomes 3.3 in channel 15.
    const Bytes frame = sampleFrame(6443, 20, [](std::size_t k) {
        const std::size_t channel = k % 16;
        if (channel < 8) {
            return 8388607.0f;
        }
        if (channel < 11) {
            return 1000.0f;
        }
        if (channel < 14) {
            return -1000.0f;
        }
        return 65536.0f;
    });
    const DisplayDataBio d = getDisplayData(frame, 20);
    ASSERT_EQ(d.channelCount, 16u);
    ASSERT_EQ(d.values.size(), 1600u);
    for (std::size_t row : {std::size_t{0}, std::size_t{99}}) {
        EXPECT_EQ(d.at(row, 0), 2500.0);
        EXPECT_EQ(d.at(row, 7), 2500.0);
        EXPECT_DOUBLE_EQ(d.at(row, 8), 4.375);
        EXPECT_DOUBLE_EQ(d.at(row, 13), -0.061);
        EXPECT_DOUBLE_EQ(d.at(row, 15), 3.3);
    }

    // The AFE form keeps 8 channels, so 100 rows give 800 values, and the same raw 8388607 comes
    // out as 2400 instead of 2500.
    const DisplayDataBio afe = getDisplayDataAFE(frame);
    ASSERT_EQ(afe.channelCount, 8u);
    ASSERT_EQ(afe.values.size(), 800u);
    EXPECT_DOUBLE_EQ(afe.at(0, 0), 2400.0);
    EXPECT_DOUBLE_EQ(afe.at(99, 7), 2400.0);
}

TEST(DisplayData, CutsValuesIntoRowsAndReadsTheTrailer)
{
    struct Case
    {
        std::size_t length, h;
    };

    for (const auto& c : std::vector<Case>{{6437, 14}, {6439, 16}, {6443, 20}}) {
        SCOPED_TRACE(c.length);
        // The raw value undoes the scale of channels 0 to 7, so value k reads back as about k: row
        // 2, channel 3 is 2 * 16 + 3 = 35.
        Bytes frame =
            sampleFrame(c.length, c.h, [](std::size_t k) { return static_cast<float>(k) * 8388607.0f / 2500.0f; });
        // The trailer follows the 6400 sample bytes directly: one position byte, then two 32-bit
        // numbers that are not aligned.
        frame[c.h + 6400] = 37;
        test::putU32(frame, c.h + 6401, 1'700'000'000);
        test::putU32(frame, c.h + 6405, 0xFFFFFFFFu);
        const DisplayDataBio d = getDisplayData(frame, c.h);
        EXPECT_NEAR(d.at(0, 1), 1.0, 1e-3);
        EXPECT_NEAR(d.at(1, 0), 16.0, 1e-3);
        EXPECT_NEAR(d.at(2, 3), 35.0, 1e-3);
        EXPECT_EQ(d.row(2).size(), 16u);
        EXPECT_EQ(d.timestampPosition, 37u);
        EXPECT_EQ(d.timestamp, 1'700'000'000u);
        EXPECT_EQ(d.frameCounter, 0xFFFFFFFFu); // the frame counter has no "none" value
    }

    Bytes none = sampleFrame(6443, 20, [](std::size_t) { return 0.0f; });
    // With a 20-byte header the trailer begins at 6420. Position 255 and a timestamp of all ones
    // read as 0, while 254 further down is still an ordinary position.
    none[6420] = 255;
    test::putU32(none, 6421, 0xFFFFFFFFu);
    test::putU32(none, 6425, 12);
    for (const DisplayDataBio& d : {getDisplayData(none, 20), getDisplayDataAFE(none)}) {
        EXPECT_EQ(d.timestampPosition, 0u);
        EXPECT_EQ(d.timestamp, 0u);
        EXPECT_EQ(d.frameCounter, 12u);
    }
    none[6420] = 254;
    EXPECT_EQ(getDisplayData(none, 20).timestampPosition, 254u);
}

TEST(DisplayData, RefusesOtherFrameLengthsAndHeaders)
{
    for (const std::size_t length : {0u, 6436u, 6438u, 6440u, 6444u}) {
        SCOPED_TRACE(length);
        const Bytes frame(length, 0);
        try {
            (void)getDisplayData(frame, 20);
            ADD_FAILURE() << "must fail";
        } catch (const StateError& e) {
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("Bad state: ")));
            EXPECT_TRUE(e.message().contains(QString::number(length)));
        }
        EXPECT_THROW((void)getDisplayDataAFE(frame), StateError);
    }
    // The shorter frames keep their samples elsewhere: the ECG cache conversion refuses them.
    for (const std::size_t length : {6437u, 6439u}) {
        EXPECT_THROW((void)getDisplayDataAFE(Bytes(length, 0)), StateError);
    }
    const Bytes frame(6437, 0);
    // A header of 28 is the largest that fits: 28 + 6400 + 9 trailer bytes = 6437. The maximum
    // size_t would wrap to a small number in a plain sum, so the bounds check must not be fooled
    // by overflow.
    EXPECT_THROW((void)getDisplayData(frame, 29), RangeError);
    EXPECT_THROW((void)getDisplayData(frame, std::numeric_limits<std::size_t>::max()), RangeError);
    EXPECT_NO_THROW((void)getDisplayData(frame, 28));

    // Converting into an existing value reuses its storage.
    DisplayDataBio reused = getDisplayData(Bytes(6443, 0), 20);
    const double* storage = reused.values.data();
    getDisplayData(Bytes(6443, 0), 20, reused);
    EXPECT_EQ(reused.values.data(), storage);
}

} // namespace
} // namespace qv
