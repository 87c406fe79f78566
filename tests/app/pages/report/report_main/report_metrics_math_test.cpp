/*
 * Checks the report's pure calculations: statistics, duration text, movement sampling, bed time,
 * and the parsing of respiration and heart-rate files. Small builders write binary records with
 * known values at fixed offsets, and two wrappers pass the bytes to the parsers as spans. Expected
 * results are numbers worked out by hand, so a changed offset, range or sampling step shows up as
 * a wrong count or value.
 */
#include "pages/report/report_main/controller/report_metrics_math.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace qv {
namespace {

// One "resplist.bin" frame: head magic, payload length 56, resp at payload offset 48, tail magic.
QByteArray respFrame(std::uint32_t resp, bool goodTail = true)
{
    // The 90 bytes are a 10-byte head, the length at 18, the payload from 20 to 75 and the tail
    // from 80 to 89. The respiration value therefore starts at 20 + 48 = 68, low byte first.
    QByteArray frame(90, '\0');
    const char head[] = "\xAA\x99\x88\x77\x66\x55\x44\x33\x22\x11";
    const char tail[] = "\xA1\x92\x83\x74\x65\x56\x47\x38\x29\x1A";
    // The explicit length of 10 leaves out the string literal's closing zero byte.
    frame.replace(0, 10, QByteArray(head, 10));
    frame[18] = 56;
    for (int i = 0; i < 4; ++i) {
        frame[20 + 48 + i] = static_cast<char>((resp >> (8 * i)) & 0xFF);
    }
    frame.replace(80, 10, QByteArray(tail, 10));
    if (!goodTail) {
        // One changed byte inside the tail is enough to spoil the signature while the value stays
        // readable.
        frame[85] = 0;
    }
    return frame;
}

// Writes the low byte first whatever the host's byte order: 300 becomes 2C 01 00 00. The array
// must already reach offset + 4.
void mathPutU32(QByteArray& bytes, int offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

void mathPutF32(QByteArray& bytes, int offset, float value)
{
    std::uint32_t raw = 0;
    // Copies the bit pattern; a cast to an integer would turn 72.5 into 72.
    std::memcpy(&raw, &value, sizeof raw);
    mathPutU32(bytes, offset, raw);
}

// A fixed-layout heart-rate record: the rate, movement and bed words at the layout's offsets.
QByteArray hrRecord(int size, float rate, std::uint32_t motion, bool intact = true)
{
    QByteArray record(size, '\0');
    switch (size) {
    case 154:
        record.replace(0, 10, QByteArray("\xAA\x99\x88\x77\x66\x55\x44\x33\x22\x11", 10));
        record.replace(144, 10, QByteArray("\xA1\x92\x83\x74\x65\x56\x47\x38\x29\x1A", 10));
        if (!intact) {
            record[150] = 0;
        }
        mathPutF32(record, 108, rate);
        mathPutU32(record, 120, motion);
        mathPutU32(record, 124, 1);             // X: on the bed
        mathPutU32(record, 128, 1'741'200'000); // Y: its time
        break;
    case 150:
        mathPutF32(record, 104, rate);
        mathPutU32(record, 116, motion);
        break;
    case 120:
        // This layout holds sixteen rates, at 40, 44 and so on up to 100, and gets no movement
        // value.
        for (int at = 40; at <= 100; at += 4) {
            mathPutF32(record, at, rate);
        }
        break;
    default:
        mathPutF32(record, 72, rate);
        mathPutU32(record, 76, motion);
    }
    return record;
}

// The span looks into the array without copying it, so a temporary argument works: it lives until
// the full call expression ends.
HrParseResult hr(const QByteArray& bytes)
{
    return parseHrValues(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size()));
}

std::vector<double> resp(const QByteArray& bytes)
{
    return parseRespValues(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size()));
}

TEST(ReportMetricsMath, StatisticsAreOverTheFiniteValues)
{
    EXPECT_EQ(buildIndicatorStat({}), IndicatorStat{});
    EXPECT_EQ(buildIndicatorStat({std::nan("")}), IndicatorStat{});
    EXPECT_EQ(buildIndicatorStat({72.5}), (IndicatorStat{72.5, 72.5, 72.5, 0.0}));
    // The eight finite values sum to 40, so the mean is 5; their squared deviations sum to 32, and
    // the root of 32 / 8 is 2. Infinity must not become the maximum.
    const IndicatorStat stat = buildIndicatorStat({2, 4, 4, 4, 5, 5, 7, 9, std::numeric_limits<double>::infinity()});
    EXPECT_DOUBLE_EQ(*stat.avg, 5.0);
    EXPECT_DOUBLE_EQ(*stat.min, 2.0);
    EXPECT_DOUBLE_EQ(*stat.max, 9.0);
    EXPECT_DOUBLE_EQ(*stat.variability, 2.0); // divided by the count, not one less
}

TEST(ReportMetricsMath, DurationsReadAsHoursMinutesSeconds)
{
    struct Case
    {
        std::optional<std::int64_t> seconds;
        const char* text;
    };

    for (const Case& c : {Case{3661, "01:01:01"},
                          Case{0, "00:00:00"},
                          Case{-1, "--"},
                          Case{std::nullopt, "--"},
                          Case{100 * 3600 + 5, "100:00:05"}}) {
        EXPECT_EQ(formatReportDurationSec(c.seconds), QString::fromUtf8(c.text));
    }
}

TEST(ReportMetricsMath, MovementSamplesEveryFifthValue)
{
    // Four values never reach a fifth, so the count is absent, which is not the same as zero
    // movement.
    EXPECT_EQ(extractMotionMetricsFromSeries({1, 2, 3, 4}).motionCount, std::nullopt);
    const MotionAggregate nine = extractMotionMetricsFromSeries({1, 1, 1, 1, 7, 1, 1, 1, 1});
    EXPECT_EQ(nine.motionCount, 7);
    EXPECT_EQ(nine.motionSeconds, 10);
    // 360 values give 72 samples of 10 seconds. Ones sit at indexes 4, 9 and so on to 149, which
    // makes 30.
    std::vector<std::int64_t> series(360, 0);
    for (std::size_t i = 4; i < series.size(); i += 5) {
        series[i] = i < 150 ? 1 : 0;
    }
    const MotionAggregate hour = extractMotionMetricsFromSeries(series);
    EXPECT_EQ(hour.motionSeconds, 720);
    EXPECT_EQ(hour.motionCount, 30); // 30 over 12 minutes: 2.5 a minute
}

TEST(ReportMetricsMath, BedTimeIsCountedInsideTheWindow)
{
    const std::int64_t t0 = 1'741'200'000;
    // The window's end is passed before its start. The result holds seconds on the bed first, then
    // seconds off it.
    const auto bed = calcOnOffBedSeconds({{t0, 1}, {t0 + 60, 0}}, t0 + 90, t0 - 30);
    ASSERT_TRUE(bed);
    EXPECT_EQ(bed->first, 60);
    EXPECT_EQ(bed->second, 30); // the 30 s before t0 count as neither

    EXPECT_EQ(calcOnOffBedSeconds({}, t0, t0 - 10), std::nullopt);
    EXPECT_EQ(calcOnOffBedSeconds({{t0, 1}}, std::nullopt, std::nullopt), std::nullopt); // no window
    // Equal times: the last point given stands.
    const auto equal = calcOnOffBedSeconds({{t0, 1}, {t0, 0}}, t0 + 10, std::nullopt);
    ASSERT_TRUE(equal);
    EXPECT_EQ(equal->second, 10);
    // A record of unknown time reads as a point at time 1: without a start time the window still
    // opens at the session's own points, not in 1970.
    const auto early = calcOnOffBedSeconds({{1, 1}, {t0, 1}, {t0 + 100, 0}}, t0 + 160, std::nullopt);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->first, 100);
    EXPECT_EQ(early->second, 60);
}

TEST(ReportMetricsMath, RespirationFramesKeepPlausibleValues)
{
    QByteArray file;
    // The limits are exclusive, so 119 stays while 120 and 0 go; 99 is dropped on its own account.
    for (const std::uint32_t value : {99u, 120u, 119u, 0u, 16u}) {
        file += respFrame(value);
    }
    file += respFrame(18, false); // damaged tail: skipped
    EXPECT_EQ(resp(file), (std::vector<double>{119, 16}));
    EXPECT_TRUE(resp(file + QByteArray(1, '\0')).empty()); // 91 bytes too many: not a frame file
    // 91 bytes are no whole number of 90-byte frames, so even the intact frame is not read.
    EXPECT_TRUE(resp(respFrame(16) + QByteArray(1, '\0')).empty());
    EXPECT_TRUE(resp({}).empty());
}

TEST(ReportMetricsMath, HeartRateLayoutsAreChosenByLengthAndSignature)
{
    QByteArray framed;
    for (int i = 0; i < 10; ++i) {
        // The third frame is damaged and skipped, so sampling counts the frames read: 0, 1, 3, 4,
        // 5. The fifth has i = 5 and movement 6.
        framed += hrRecord(154, 60.0f + float(i), std::uint32_t(i + 1), i != 2);
    }
    const HrParseResult nine = hr(framed);
    EXPECT_EQ(nine.hrValues.size(), 9u);
    EXPECT_EQ(nine.motionSeconds, 10);
    EXPECT_EQ(nine.motionCount, 6); // the fifth frame read is the sixth written
    EXPECT_EQ(nine.onBedPoints.size(), 9u);

    // 77 records of 150 bytes have the length of 75 frames of 154 bytes, none of them intact.
    QByteArray plain;
    // 77 × 150 and 75 × 154 are both 11,550, so length alone cannot decide and the signatures have
    // to. Of 77 records, 15 are sampled.
    for (int i = 0; i < 77; ++i) {
        plain += hrRecord(150, 70.0f, 2);
    }
    const HrParseResult seventySeven = hr(plain);
    EXPECT_EQ(seventySeven.hrValues.size(), 77u);
    EXPECT_EQ(seventySeven.motionCount, 15 * 2);
    QByteArray frames;
    for (int i = 0; i < 75; ++i) {
        frames += hrRecord(154, 70.0f, 2);
    }
    EXPECT_EQ(hr(frames).hrValues.size(), 75u);
    EXPECT_EQ(hr(frames).onBedPoints.size(), 75u);

    // Two records of sixteen rates each give 32 values; movement is absent, not zero.
    const HrParseResult sixteenEach = hr(hrRecord(120, 80.0f, 0) + hrRecord(120, 81.0f, 0));
    EXPECT_EQ(sixteenEach.hrValues.size(), 32u);
    EXPECT_EQ(sixteenEach.motionCount, std::nullopt);

    QByteArray edges;
    for (const float rate : {0.0f, 300.0f, std::nanf(""), 299.9f}) {
        edges += hrRecord(152, rate, 0);
    }
    const HrParseResult valid = hr(edges);
    ASSERT_EQ(valid.hrValues.size(), 1u);
    // Compared as float, because 299.9f widened to double is not the double 299.9.
    EXPECT_FLOAT_EQ(float(valid.hrValues[0]), 299.9f);
    EXPECT_TRUE(hr(QByteArray(7, 'x')).hrValues.empty());
    EXPECT_TRUE(hr({}).hrValues.empty());
}

} // namespace
} // namespace qv
