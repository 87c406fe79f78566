/*
 * Feeds hand-built and recorder-made byte buffers to the replay readers and pins what comes back:
 * folder and file names, thinned curves, cache metadata, R-peak lists, raw ECG frames with their
 * time bounds, and the heart-rate, score, respiration and bed records. Small helpers write
 * little-endian numbers at fixed offsets, a reader takes the bytes as a span, and the test
 * compares values, a reason text or an empty result. Many tests start from a valid buffer and then
 * alter one field or cut the length, so the offsets written here must move together with the
 * layouts they point into.
 */
#include "common/entities/device/hr_reply_mqtt.h"
#include "core/protocol/frame_codec.h"
#include "device_frames.h"
#include "fixtures/session_recorder.h"
#include "pages/report/report_main/widgets/util/replay_file_formats.h"
#include "pages/report/report_main/widgets/util/replay_hr_records.h"
#include "pages/report/report_main/widgets/util/replay_on_bed_fields.h"
#include "pages/report/report_main/widgets/util/replay_raw_frame.h"
#include "pages/report/report_main/widgets/util/replay_resp_series.h"
#include "pages/report/report_main/widgets/util/replay_score_series.h"
#include "toolkit/exception.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace qv {
namespace {

using test::SessionRecorder;

// The span borrows the array's storage. A temporary such as cache.left(50) may be passed because
// it lives until the end of the full expression; storing the span in a variable would leave it
// dangling.
std::span<const std::uint8_t> bytesOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// Shifts the bits out lowest byte first, so the buffer is little-endian on every host. 1.0 has the
// bits 0x3FF0000000000000 and becomes six zero bytes followed by F0 and 3F.
QByteArray f64s(std::initializer_list<double> values)
{
    QByteArray out;
    for (const double v : values) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i) {
            out.append(static_cast<char>((bits >> (8 * i)) & 0xFF));
        }
    }
    return out;
}

// Overwrites four bytes in place, lowest first, and does not grow the array: at least at + 4 bytes
// must already exist. 250 is stored as FA 00 00 00.
void formatsPutU32(QByteArray& b, qsizetype at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

TEST(SessionFolderNames, ObjectKeysGiveTheSecondToLastComponentAndNeverLeaveTheDownloadsRoot)
{
    // Both slash kinds separate components and empty components are dropped, so "a//b/" has just a
    // and b and yields a. A blank component is not dropped: "a/ /c" fails on the blank name
    // instead of yielding a.
    const struct
    {
        const char* key;
        std::optional<QString> name;
    } cases[] = {
        {"", std::nullopt},
        {"  a\\b\\c.bin  ", QStringLiteral("b")},
        {"a//b/", QStringLiteral("a")},
        {"x", std::nullopt},
        {"a/ /c", std::nullopt},
        {"p/Se:ss?1/f", QStringLiteral("Se_ss_1")},
        {"rec/ward3/S0001/ecgdata_1.bin", QStringLiteral("S0001")},
        // Names that would point at the downloads root or the working-copy tree are refused.
        {"a/./f.bin", std::nullopt},
        {"a/../f.bin", std::nullopt},
        {"a/.plain/f.bin", std::nullopt},
        {"a/ .. /f.bin", std::nullopt},
        {"a/..x/f.bin", QStringLiteral("..x")},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(sessionFolderNameFromObjectKey(QString::fromUtf8(c.key)), c.name);
    }
    // Each forbidden character becomes its own underscore and runs are not merged, so the three
    // characters between c and d give three underscores. The outer spaces are trimmed.
    EXPECT_EQ(sanitizeSessionFolderName(QStringLiteral(" a*b<c>|\"d ")), QStringLiteral("a_b_c___d"));
    EXPECT_EQ(sanitizeSessionFolderName(QStringLiteral("   ")), QString());
}

TEST(SessionFolderNames, LinkFileNamesAreReplacedNotTrimmedAndUnusableOnesSkipped)
{
    // The leading space survives here, unlike in a folder name; only the colon is replaced.
    EXPECT_EQ(sessionFileNameForLink(QStringLiteral(" hr:1.bin"), {}), QStringLiteral(" hr_1.bin"));
    // With no file name in the link, the last component of the object key is used, and backslashes
    // separate components there too.
    EXPECT_EQ(sessionFileNameForLink({}, QStringLiteral("p\\S1\\ecgdata_2.bin")), QStringLiteral("ecgdata_2.bin"));
    for (const char* bad : {"", ".", "..", ".plain"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(sessionFileNameForLink(QString::fromUtf8(bad), {}), std::nullopt);
        // The same names arrive as the last part of a key, so the fallback must refuse them just
        // as the direct file name does.
        EXPECT_EQ(sessionFileNameForLink({}, QStringLiteral("p/S1/") + QString::fromUtf8(bad)), std::nullopt);
    }
}

TEST(ReplayLttb, FollowsTheExactBucketRules)
{
    const std::vector<float> six{0, 5, 1, 1, 9, 0};
    // The result is a flat list of index, value pairs. The first and last points are kept, and the
    // four inner points form two buckets, {1, 2} and {3, 4}. From (0, 0), index 1 with value 5
    // spans the larger triangle towards the next bucket's mean (3.5, 5), and from there index 4
    // with value 9 beats index 3.
    EXPECT_EQ(lttbDownsampleXY(six, 4), (std::vector<float>{0, 0, 1, 5, 4, 9, 5, 0}));
    const std::vector<float> three{3, 7, 2};
    // A budget equal to the number of points returns them all unchanged.
    EXPECT_EQ(lttbDownsampleXY(three, 3), (std::vector<float>{0, 3, 1, 7, 2, 2}));
    EXPECT_EQ(lttbDownsampleXY(three, 2), (std::vector<float>{0, 3, 2, 2}));
    EXPECT_EQ(lttbDownsampleXY(three, 1), (std::vector<float>{0, 3, 2, 2})); // no bucket to divide by
    // A budget of 0 gives nothing, whereas a budget of 1 still gives both end points.
    EXPECT_TRUE(lttbDownsampleXY(three, 0).empty());
    EXPECT_EQ(lttbDownsampleXY(std::vector<float>{4}, 5), (std::vector<float>{0, 4}));
    // A NaN never wins a bucket, even over a smaller area; a bucket of NaN alone takes its first index.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> withNan = lttbDownsampleXY(std::vector<float>{0, nan, 0.5f, 0}, 3);
    ASSERT_EQ(withNan.size(), 6u);
    // Every point takes two slots, so slot 2 is the index of the middle point. Six slots mean
    // three points: the first, the bucket's winner and the last.
    EXPECT_EQ(withNan[2], 2.0f);
    const std::vector<float> allNan = lttbDownsampleXY(std::vector<float>{0, nan, nan, 0}, 3);
    ASSERT_EQ(allNan.size(), 6u);
    EXPECT_EQ(allNan[2], 1.0f);
}

TEST(ReplayLttb, PointBudgetKeepsBetweenOneAndTwoPointsPerPixel)
{
    // Two points for each of the 1200 pixels.
    EXPECT_EQ(lttbPointBudget(45000, 1200), 2400);
    // 4500 points over 3000 pixels are 1.5 per pixel, below the 6000 that two per pixel would
    // allow.
    EXPECT_EQ(lttbPointBudget(45000, 3000), 4500);
    // Even a width of zero leaves the two end points.
    EXPECT_EQ(lttbPointBudget(45000, 0), 2);
    EXPECT_EQ(lttbPointBudget(1, 800), 1); // a tile that starts on the last sample
    EXPECT_EQ(lttbPointBudget(2, 800), 2);
}

TEST(AfeCacheMeta, WritesInKeyOrderAndReadsBackEqualDoubles)
{
    // The inner braces fill the issue counters with 1 to 5, all different, so two swapped counters
    // would show up in the text checked below.
    AfeCacheInfo info{3, "raw", "out", 1700000000.123456789, 1700000060.1, 300, {1, 2, 3, 4, 5, true}};
    const QByteArray text = encodeAfeCacheMeta(info);
    // Comparing the raw text pins the key order, which comparing parsed objects would miss.
    EXPECT_TRUE(text.startsWith(
        R"({"cacheVersion":5,"timeAxisMode":"raw_frame_timestamp_bounds_packet_index_padded","fileIndex":3,"fs":500,)"
        R"("filterKind":"dc_baseline","startTs":)"));
    EXPECT_TRUE(text.endsWith(
        R"("packets":300,"droppedFrames":1,"validPackets":2,"paddedPackets":3,"skippedBytes":4,"resyncCount":5,"usedResyncScanner":true})"));
    const auto meta = decodeAfeCacheMeta(text);
    ASSERT_TRUE(meta);
    // Compared without tolerance: the nearest double to the literal must survive the trip through
    // text. Near 1.7e9 neighbouring doubles lie about 2.4e-7 apart, so rounding to fewer decimals
    // would break equality.
    EXPECT_EQ(meta->startTs, info.startTs);
    EXPECT_EQ(meta->endTs, info.endTs);
    EXPECT_EQ(meta->stats, info.frameIssueStats);
    EXPECT_EQ(validateAfeCacheMeta(*meta, 300), QStringLiteral("ok"));
    // The second argument is the packet count the metadata is held against; being off by one is
    // already a mismatch.
    EXPECT_EQ(validateAfeCacheMeta(*meta, 299), QStringLiteral("packet-count-mismatch"));
}

TEST(AfeCacheMeta, ValidationGivesTheFirstBrokenRule)
{
    // A fragment without braces that satisfies the first four rules, so the later cases can add
    // only the time bounds and packet count they want to break.
    const QString good = QStringLiteral(R"("cacheVersion":5,"fs":500,"filterKind":"dc_baseline",)"
                                        R"("timeAxisMode":"raw_frame_timestamp_bounds_packet_index_padded")");

    // The rules are tried in the order version, sample rate, filter, time axis, time bounds,
    // packets, and the first failure names the reason. The version 4 case lacks every other field
    // and still reports the version. Numbers are read as integers where one is expected, so 5.0
    // passes as 5 and 500.9 as 500.
    const struct
    {
        const char* name;
        QString json;
        QString reason;
    } cases[] = {
        {"real version",
         QStringLiteral(R"({"cacheVersion":5.0,"fs":500.9,"filterKind":"dc_baseline",)"
                        R"("timeAxisMode":"raw_frame_timestamp_bounds_packet_index_padded",)"
                        R"("startTs":1.5,"endTs":2,"packets":1})"),
         QStringLiteral("ok")},
        {"version 4", QStringLiteral(R"({"cacheVersion":4})"), QStringLiteral("meta-version-mismatch")},
        {"null version", QStringLiteral(R"({"cacheVersion":null})"), QStringLiteral("meta-version-mismatch")},
        {"fs", QStringLiteral(R"({"cacheVersion":5,"fs":250})"), QStringLiteral("fs-mismatch")},
        {"filter",
         QStringLiteral(R"({"cacheVersion":5,"fs":500,"filterKind":1})"),
         QStringLiteral("filter-kind-mismatch")},
        {"axis",
         QStringLiteral(R"({"cacheVersion":5,"fs":500,"filterKind":"dc_baseline"})"),
         QStringLiteral("time-axis-mode-mismatch")},
        {"equal times",
         QStringLiteral("{") + good + QStringLiteral(R"(,"startTs":5,"endTs":5,"packets":1})"),
         QStringLiteral("invalid-time-bounds")},
        {"no end",
         QStringLiteral("{") + good + QStringLiteral(R"(,"startTs":5,"packets":1})"),
         QStringLiteral("invalid-time-bounds")},
        {"no packets",
         QStringLiteral("{") + good + QStringLiteral(R"(,"startTs":5,"endTs":6})"),
         QStringLiteral("invalid-packets")},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto meta = decodeAfeCacheMeta(c.json.toUtf8());
        // Missing and null fields do not make decoding fail; they are left for validation to
        // judge, so every case must decode.
        ASSERT_TRUE(meta);
        EXPECT_EQ(validateAfeCacheMeta(*meta, 1), c.reason);
    }
    // Valid JSON that is not an object gives an empty result, while a version of the wrong type or
    // text that does not parse throws. A caller has to handle both outcomes.
    EXPECT_EQ(decodeAfeCacheMeta("[1,2]"), std::nullopt);
    EXPECT_THROW((void)decodeAfeCacheMeta(R"({"cacheVersion":"5"})"), Exception);
    EXPECT_THROW((void)decodeAfeCacheMeta("{not json"), Exception);
}

TEST(AfeFrameIssueStats, SumsFieldWiseAndOrsTheFlag)
{
    // The counters use different digits, so a sum taken from the wrong field cannot match. One
    // flag is false and the other true, which tells "or" from "and".
    const AfeFrameIssueStats sum =
        AfeFrameIssueStats{1, 2, 3, 4, 5, false} + AfeFrameIssueStats{10, 20, 30, 40, 50, true};
    EXPECT_EQ(sum, (AfeFrameIssueStats{11, 22, 33, 44, 55, true}));
}

TEST(RPeakPosList, ChecksEveryValueThenSortsAndThins)
{
    const double t = 1700000000.0;

    // One value outside 1e9 to 5e9, or one NaN, rejects the whole list even though t itself is
    // valid; both limits are accepted. The length must be a multiple of 8 and hold at least two
    // values. In the thinned case the input is sorted first, then t + 0.005 is dropped as too
    // close to t while t + 1.5 stays.
    const struct
    {
        const char* name;
        QByteArray bytes;
        std::vector<double> peaks;
        const char* reason;
    } cases[] = {
        {"thinned", f64s({t + 1.5, t, t + 0.005}), {t, t + 1.5}, "float64-unix-seconds"},
        {"one out of range", f64s({999999999.0, t}), {}, "invalid-float64-unix-seconds"},
        {"nan", f64s({std::nan(""), t}), {}, "invalid-float64-unix-seconds"},
        {"17 bytes", f64s({t, t}) + QByteArray(1, '\0'), {}, "pos-size-not-float64"},
        {"8 bytes", f64s({t}), {}, "pos-too-small"},
        {"edges", f64s({5e9, 1e9}), {1e9, 5e9}, "float64-unix-seconds"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RPeakPosListResult result = buildRPeaksFromPosBytes(bytesOf(c.bytes));
        EXPECT_EQ(result.peaks, c.peaks);
        EXPECT_EQ(result.reason, QString::fromLatin1(c.reason));
    }
}

TEST(RPeakCacheFile, RoundTripsAndRefusesWhatItCannotHold)
{
    const std::vector<double> peaks{1.0, 2.0, 3.0, 4.0, 5.0};
    const QByteArray cache = encodeRPeakCache(peaks);
    // A 16-byte header plus five doubles of 8 bytes.
    ASSERT_EQ(cache.size(), 56);
    EXPECT_EQ(parseRPeakCache(bytesOf(cache)).peaks, peaks);
    // 50 bytes leave 34 after the header, room for four doubles where the header announces five.
    // The 15 bytes below do not even hold the header.
    EXPECT_EQ(parseRPeakCache(bytesOf(cache.left(50))).reason, QStringLiteral("payload-too-short"));
    EXPECT_EQ(parseRPeakCache(bytesOf(cache.left(15))).reason, QStringLiteral("file-too-small"));
    // A cache without peaks is well formed, yet its reason asks for a rebuild instead of reporting
    // ok.
    EXPECT_EQ(parseRPeakCache(bytesOf(encodeRPeakCache({}))).reason, QStringLiteral("empty-cache-rebuild"));

    QByteArray other = cache;
    formatsPutU32(other, 8, 250); // another sample rate is not compared
    EXPECT_EQ(parseRPeakCache(bytesOf(other)).reason, QStringLiteral("ok"));
    // The edit at offset 8 is still in place, but it was accepted just above, so the refusal comes
    // from offset 4 alone.
    formatsPutU32(other, 4, 2);
    EXPECT_EQ(parseRPeakCache(bytesOf(other)).reason, QStringLiteral("invalid-header"));
    // A count no file can hold is refused before anything is allocated.
    QByteArray huge = cache;
    // Offset 12 holds the count. The largest 32-bit value would announce about 34 GB of doubles in
    // a 56-byte file.
    formatsPutU32(huge, 12, 0xFFFFFFFFu);
    EXPECT_EQ(parseRPeakCache(bytesOf(huge)).reason, QStringLiteral("payload-too-short"));
}

// 1600 floats are the 6400 sample bytes of a 6443-byte upload frame.
std::vector<float> flatValues(float v = 0)
{
    return std::vector<float>(1600, v);
}

TEST(RawEcgFrame, AcceptsByLayoutAndIndexNotByCrc)
{
    const std::vector<float> values = flatValues(1000);
    const QByteArray good = SessionRecorder::uploadFrame(7, 51, 1000, values);
    const auto parsed = tryParseRawFrame(bytesOf(good));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->frameCounter, 7u);
    // The anchor gives the time of one sample, counted from 1. Sample 51 lies 50 samples after the
    // first, 0.1 s at 500 per second, so the packet starts at 1000 - 0.1 = 999.9. With the anchor
    // on sample 1 nothing is subtracted.
    EXPECT_DOUBLE_EQ(readRawFrameAnchor(bytesOf(good)).packetStartTs(), 999.9);
    EXPECT_DOUBLE_EQ(readRawFrameAnchor(bytesOf(SessionRecorder::uploadFrame(7, 1, 1000, values))).packetStartTs(),
                     1000.0);
    // The last argument spoils the CRC, and the frame is accepted all the same.
    EXPECT_TRUE(tryParseRawFrame(bytesOf(SessionRecorder::uploadFrame(7, 1, 1000, values, false))));

    QByteArray otherSequence = good;
    // The sequence number at offset 14 now says 8 while the frame counter still says 7; the two
    // must agree.
    formatsPutU32(otherSequence, 14, 8);
    EXPECT_FALSE(tryParseRawFrame(bytesOf(otherSequence)));
    // The length must be exactly 6443 bytes, so one byte less and one byte more are both refused.
    EXPECT_FALSE(tryParseRawFrame(bytesOf(good.left(6442))));
    EXPECT_FALSE(tryParseRawFrame(bytesOf(good + QByteArray(1, '\0'))));
    QByteArray otherType = good;
    otherType[12] = 3;
    EXPECT_FALSE(tryParseRawFrame(bytesOf(otherType)));

    // A negative or past-the-end position is a plain mismatch, not an out-of-range read. The last
    // valid position, 6442, holds the closing byte 0x1A.
    EXPECT_FALSE(matchAt(bytesOf(good), -1, std::vector<std::uint8_t>{0xAA}));
    EXPECT_FALSE(matchAt(bytesOf(good), 6443, std::vector<std::uint8_t>{0x1A}));
    EXPECT_TRUE(matchAt(bytesOf(good), 6442, std::vector<std::uint8_t>{0x1A}));
}

// Builds one frame per index and CRC flag. Only the frame at position anchorAt, counted from 0,
// carries an anchor, on its first sample at t = 1002; -1 leaves the file without one.
QByteArray framesWithIndexes(std::initializer_list<std::pair<std::uint32_t, bool>> frames, int anchorAt)
{
    QByteArray file;
    int i = 0;
    for (const auto& [index, goodCrc] : frames) {
        const bool anchored = i == anchorAt;
        file += SessionRecorder::uploadFrame(index, anchored ? 1 : 0, anchored ? 1002 : -1, flatValues(), goodCrc);
        ++i;
    }
    return file;
}

TEST(RawEcgTimeBounds, CountsPacketsAsTheCacheBuilderWritesThem)
{
    SessionRecorder recorder({.startTs = 1000, .fileCount = 1, .framesPerFile = 3000, .anchorEvery = 0});
    // One anchor, t = 1002.0 in frame 10 of 3000: the start is extrapolated back to frame 0.
    QByteArray file;
    const std::vector<float> values = flatValues();
    for (std::uint32_t i = 0; i < 3000; ++i) {
        file += SessionRecorder::uploadFrame(i + 1, i == 10 ? 1 : 0, i == 10 ? 1002 : 0, values);
    }
    auto bounds = scanRawEcgTimeBounds(bytesOf(file));
    ASSERT_TRUE(bounds);
    EXPECT_DOUBLE_EQ(bounds->startTs, 1000.0);
    // Each packet covers 0.2 s: the start is 1002 - 10 * 0.2 = 1000 and the end 1000 + 3000 * 0.2
    // = 1600.
    EXPECT_DOUBLE_EQ(bounds->endTs, 1600.0);
    EXPECT_EQ(bounds->processedPackets, 3000);
    EXPECT_EQ(bounds->firstAnchorFrameIndex, 10);

    // The anchored frame starts at 1002, and each packet counted before it moves the start back by
    // 0.2 s. In the gap with a good CRC, indexes 8 and 9 are padded, so 10 is the fourth packet
    // and the start is 1002 - 3 * 0.2. With a bad CRC the jump to 10 brings no padding, and the
    // total stays at 2.
    const struct
    {
        const char* name;
        QByteArray file;
        std::optional<double> startTs;
        std::int64_t packets;
    } cases[] = {
        // A repeated index before the anchor is refused, as the builder refuses it: the start stays.
        {"repeated", framesWithIndexes({{7, true}, {7, true}, {8, true}}, 2), 1002.0 - 0.2, 2},
        {"backward", framesWithIndexes({{7, true}, {6, true}, {8, true}}, 2), 1002.0 - 0.2, 2},
        // The two packets padded ahead of the anchor count: the start is the cache's first sample.
        {"gap good crc", framesWithIndexes({{7, true}, {10, true}}, 1), 1002.0 - 0.6, 4},
        {"gap bad crc", framesWithIndexes({{7, true}, {10, false}, {8, false}}, 0), 1002.0, 2},
        {"no anchor", framesWithIndexes({{7, true}, {8, true}}, -1), std::nullopt, 0},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bounds = scanRawEcgTimeBounds(bytesOf(c.file));
        EXPECT_EQ(bounds.has_value(), c.startTs.has_value());
        // The check above does not stop the test when it fails, so both sides are tested before
        // they are dereferenced.
        if (bounds && c.startTs) {
            EXPECT_DOUBLE_EQ(bounds->startTs, *c.startTs);
            EXPECT_EQ(bounds->processedPackets, c.packets);
        }
    }
    for (const int length : {0, 6442, 6444}) {
        EXPECT_FALSE(scanRawEcgTimeBounds(bytesOf(file.left(length))));
    }
}

// Lays out a heart-rate payload: time at offset 32, a duration of 10 s at 36 and the scores as
// floats from 40 on. Scores not given stay zero, and length must leave room for those that are.
QByteArray hrPayload(std::uint32_t ts, std::initializer_list<float> scores, qsizetype length = 162)
{
    QByteArray p(length, '\0');
    formatsPutU32(p, 32, ts);
    formatsPutU32(p, 36, 10);
    int c = 0;
    for (const float s : scores) {
        formatsPutU32(p, 40 + 4 * c++, std::bit_cast<std::uint32_t>(s));
    }
    return p;
}

TEST(ReplayHrRecords, ReadsFramedAndRawForms)
{
    const QByteArray a = hrPayload(1700000000, {1});
    const QByteArray b = hrPayload(1700000010, {2});
    // Without framing, 324 bytes are cut into two records of 162.
    EXPECT_EQ(parseReplayHrRecords(bytesOf(a + b)).size(), 2u);
    EXPECT_EQ(parseReplayHrRecords(bytesOf(a + b))[1].recordBytes, 162);

    // Framing adds 34 bytes, so this payload is one byte short of a 162-byte record. Although 195
    // bytes would be enough for a raw record, data that opens like a frame must not be read as
    // one.
    QByteArray framedShort = test::toByteArray(FrameCodec::buildFrame(1, std::vector<std::uint8_t>(161, 0), 4));
    EXPECT_TRUE(parseReplayHrRecords(bytesOf(framedShort)).empty()); // 195 bytes starting with the head magic
    EXPECT_TRUE(parseReplayHrRecords(bytesOf(QByteArray(300, '\x01'))).empty());
    // A single raw record may be longer than 162 bytes and then reports the length of the whole
    // buffer.
    const auto single = parseReplayHrRecords(bytesOf(hrPayload(1700000000, {}, 170)));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].recordBytes, 170);

    SessionRecorder recorder({.fileCount = 1, .framesPerFile = 250});
    const auto framed = parseReplayHrRecords(bytesOf(recorder.hrList()));
    ASSERT_EQ(static_cast<int>(framed.size()), recorder.hrRecordCount()); // type-5 frames stepped over
    // 162 payload bytes plus 34 of framing.
    EXPECT_EQ(framed[0].recordBytes, 196);
}

TEST(ReplayScoreFrames, ReadsEveryLayoutOfTheRecorder)
{
    for (const auto form : {test::HrListForm::Framed,
                            test::HrListForm::Raw162,
                            test::HrListForm::Score154,
                            test::HrListForm::Score150,
                            test::HrListForm::Score152}) {
        SCOPED_TRACE(static_cast<int>(form));
        SessionRecorder recorder({.fileCount = 1, .framesPerFile = 250, .hrForm = form});
        const auto frames = parseReplayScoreFrames(bytesOf(recorder.hrList()));
        ASSERT_EQ(static_cast<int>(frames.size()), recorder.hrRecordCount());
        // Records follow each other every 10 s, so the fourth one starts 30 s after the recording.
        EXPECT_EQ(frames[3].ts, recorder.startTs() + 30);
        EXPECT_EQ(frames[3].duration, 10);
        EXPECT_EQ(frames[3].scores, recorder.scoresOfRecord(3));
    }
    // A 154 record whose time lies outside the range is skipped; duration 0 reads as 10.
    SessionRecorder recorder({.fileCount = 1, .framesPerFile = 100, .hrForm = test::HrListForm::Score154});
    QByteArray bytes = recorder.hrList();
    // In this layout the time sits at offset 60 and the duration at 56. The first edit hits the
    // second record, the next one the first record; 100 frames make only two records, so one is
    // left.
    formatsPutU32(bytes, 154 + 60, 999999999);
    formatsPutU32(bytes, 56, 0);
    const auto frames = parseReplayScoreFrames(bytesOf(bytes));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].duration, 10);
}

TEST(ReplayScoreFrames, CursorTakesTheLatestFrameEndedAtIt)
{
    // The fields are start, duration and scores, so the frames end at 110, 115 and 110. At 109
    // none has ended yet, and at exactly 115 the second one counts as ended.
    const std::vector<ReplayScoreFrame> frames{{100, 10, {1}}, {105, 10, {2}}, {95, 15, {3}}};
    EXPECT_EQ(computeReplayCursorScores(frames, 109), std::nullopt);
    EXPECT_EQ((*computeReplayCursorScores(frames, 112))[0], 3); // equal ends at 110: the later frame
    EXPECT_EQ((*computeReplayCursorScores(frames, 115))[0], 2);
    EXPECT_EQ(computeReplayCursorScores(frames, std::nan("")), std::nullopt);
    // Scores are rounded to one decimal, NaN and negative values become 0, and the seven values
    // are filled up to eight with a 0.
    const std::vector<ReplayScoreFrame> odd{{0, 1, {6.26, std::nan(""), -1, 3, 3, 3, 3}}};
    EXPECT_EQ(computeReplayCursorScores(odd, 5), (std::vector<double>{6.3, 0, 0, 3, 3, 3, 3, 0}));
}

TEST(ReplayRespSeries, KeepsTheLastValuePerTimeInTimeOrder)
{
    QByteArray bytes;
    // Time 0 and value 0 are dropped, and the second record for time 10 replaces the first. The 99
    // stays in the series, although the separate validity check below refuses it.
    const std::pair<std::uint32_t, std::uint32_t> records[] = {{10, 16}, {5, 99}, {10, 18}, {0, 12}, {7, 0}};
    for (const auto& [ts, resp] : records) {
        QByteArray p(56, '\0');
        formatsPutU32(p, 32, ts);
        formatsPutU32(p, 48, resp);
        bytes += test::toByteArray(FrameCodec::buildFrame(1, bytesOf(p), 5));
    }
    EXPECT_EQ(parseReplayRespSeries(bytesOf(bytes)), (std::vector<ReplayRespPoint>{{5, 99}, {10, 18}}));
    // The first frame takes 56 + 34 = 90 bytes, so 89 do not hold even one.
    EXPECT_TRUE(parseReplayRespSeries(bytesOf(bytes.left(89))).empty());
    EXPECT_FALSE(isValidRecordedRespValue(99));
    // Valid values lie strictly between 0 and 120, fractions included, with 99 excepted.
    EXPECT_TRUE(isValidRecordedRespValue(119.5));
    EXPECT_FALSE(isValidRecordedRespValue(120));
    EXPECT_TRUE(isValidRecordedRespValue(0.1));
}

TEST(ReplayOnBedFields, PrefersAUsablePairWithAPlausibleTime)
{
    // The arguments are two pairs of state and time. A time of 1200 is not plausible, so the
    // second pair is taken.
    EXPECT_EQ(resolveReplayOnBedFrameFields(1, 1200, 0, 1700000000), (ReplayOnBedFields{0, 1700000000}));
    // Here the first time is plausible, but 2 is not a usable state, so the second pair wins
    // again.
    EXPECT_EQ(resolveReplayOnBedFrameFields(2, 1700000000, 1, 1700000001), (ReplayOnBedFields{1, 1700000001}));
    // When both pairs qualify, the first one is preferred.
    EXPECT_EQ(resolveReplayOnBedFrameFields(1, 1700000000, 0, 1700000001), (ReplayOnBedFields{1, 1700000000}));
    // With no usable pair, the unusable values are still returned as they came, so a caller cannot
    // take the result as checked.
    EXPECT_EQ(resolveReplayOnBedFrameFields(3, 0, 3, 0), (ReplayOnBedFields{3, 0}));
}

} // namespace
} // namespace qv
