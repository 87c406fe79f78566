#include "byte_helpers.h"
#include "common/utils/storage_paths.h"
#include "device_frames.h"
#include "fixtures/session_recorder.h"
#include "pages/report/report_main/widgets/ecg_view_header/ecg_overview_series.h"
#include "registered_storage.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::Bytes;
using test::putF32;
using test::putU32;

constexpr double kWideOpen = 1e12;

struct HrFields
{
    std::uint32_t ts = 0;
    float hr = 0;
    std::uint32_t motion = 0;
    std::uint32_t onbed = 0;
    std::uint32_t bedTs = 0;
};

// A framed heart-rate reply (type 4) with a 162-byte payload.
QByteArray framedRecord(const HrFields& f)
{
    Bytes payload(162, 0);
    putU32(payload, 32, f.ts);
    putU32(payload, 36, 10);
    putF32(payload, 72, f.hr);
    putU32(payload, 76, f.motion);
    putU32(payload, 80, f.onbed);
    putU32(payload, 84, f.bedTs);
    return test::deviceFrame(4, payload);
}

QByteArray framed(const std::vector<HrFields>& records)
{
    QByteArray bytes;
    for (const HrFields& r : records) {
        bytes += framedRecord(r);
    }
    return bytes;
}

struct LegacyFields
{
    std::uint32_t hrTs = 0;
    float hr = 0;
    std::uint32_t motionTs = 0;
    std::uint32_t motion = 0;
    std::uint32_t bedAFlag = 0; // also candidate B's time
    std::uint32_t bedATs = 0;
    std::uint32_t bedBFlag = 0;
};

// A legacy record of 154 or 150 bytes: head magic, fields at fixed places, tail magic.
QByteArray legacyRecord(int size, const LegacyFields& f)
{
    Bytes r(static_cast<std::size_t>(size), 0);
    const Bytes head{0xAA, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    const Bytes tail{0xA1, 0x92, 0x83, 0x74, 0x65, 0x56, 0x47, 0x38, 0x29, 0x1A};
    std::copy(head.begin(), head.end(), r.begin());
    std::copy(tail.begin(), tail.end(), r.end() - 10);
    const std::size_t shift = size == 154 ? 0 : 4;
    putU32(r, 100 - shift, f.hrTs);
    putF32(r, 108 - shift, f.hr);
    putU32(r, 112 - shift, f.motionTs);
    putU32(r, 120 - shift, f.motion);
    putU32(r, 124 - shift, f.bedAFlag);
    putU32(r, 128 - shift, f.bedATs);
    putU32(r, 132 - shift, f.bedBFlag);
    return test::toByteArray(r);
}

OverviewSeries fromBytes(const QByteArray& bytes, HrMetric metric, double start = 0, double end = kWideOpen)
{
    return ecg_overview::hrListMetricFromBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())),
        metric,
        start,
        end);
}

TEST(EcgOverviewSeries, FramedRecordsFollowTheMapRuleAndKeepTheFileEnds)
{
    const QByteArray bytes = framed({
        {1000, 70, 3},
        {1010, 0, 4}, // no heart rate: a gap marker
        {1020, 72, 5},
        {1020, 0, 6}, // an invalid rate after a valid one of the same second
        {1030, 74, 7},
        {1030, 75, 8}, // a later valid value wins
        {0, 99, 9},    // no time: skipped entirely
        {1040, 76, 10},
    });
    const OverviewSeries hr = fromBytes(bytes, HrMetric::hr);
    EXPECT_EQ(hr.times, (std::vector<double>{1000, 1010, 1020, 1030, 1040}));
    EXPECT_EQ(hr.values, (std::vector<double>{70, 0, 72, 75, 76}));

    // A window over the middle still keeps the first and the last record.
    const OverviewSeries part = fromBytes(bytes, HrMetric::hr, 1015, 1025);
    EXPECT_EQ(part.times, (std::vector<double>{1000, 1020, 1040}));

    const OverviewSeries motion = fromBytes(bytes, HrMetric::motion);
    EXPECT_EQ(motion.values, (std::vector<double>{3, 4, 6, 8, 10}));
}

TEST(EcgOverviewSeries, BedStateStepsAcrossTheWindow)
{
    const QByteArray bytes = framed({
        {1000, 70, 0, 1, 990},
        {1010, 70, 0, 2, 1010}, // flag 2: no bed state
        {1020, 70, 0, 0, 0},    // bed time 0: the record time counts
        {1100, 70, 0, 1, 1100},
    });
    const OverviewSeries series = fromBytes(bytes, HrMetric::onbed, 1005, 1200);
    EXPECT_EQ(series.times, (std::vector<double>{1005, 1020, 1100, 1200}));
    EXPECT_EQ(series.values, (std::vector<double>{1, 0, 1, 1}));

    // No record inside, one before: the two end points.
    const OverviewSeries quiet = fromBytes(bytes, HrMetric::onbed, 1030, 1090);
    EXPECT_EQ(quiet.times, (std::vector<double>{1030, 1090}));
    EXPECT_EQ(quiet.values, (std::vector<double>{0, 0}));

    // Nothing before the window and nothing inside: empty.
    EXPECT_EQ(fromBytes(bytes, HrMetric::onbed, 100, 900), OverviewSeries{});
}

TEST(EcgOverviewSeries, BedSeriesPointsMergeWithinAMicrosecond)
{
    const std::map<std::int64_t, double> map{{100, 1}, {200, 0}};
    EXPECT_EQ(ecgBuildReplayOnBedOverviewSeries(map, 100, 200),
              (OverviewSeries{{100, 200}, {1, 0}})); // the start and end points merge with the records
    EXPECT_EQ(ecgBuildReplayOnBedOverviewSeries({}, 0, 10), OverviewSeries{});
    EXPECT_EQ(ecgBuildReplayOnBedOverviewSeries(map, 10, 10), OverviewSeries{});
}

TEST(EcgOverviewSeries, LegacyRecordsAreReadAtFixedPlacesWithoutResynchronising)
{
    QByteArray seven;
    for (std::uint32_t i = 0; i < 7; ++i) {
        seven += legacyRecord(154, {2000 + i * 10, 60.0f + static_cast<float>(i), 2000 + i * 10, i, 1, 1990 + i, 0});
    }
    seven[2 * 154] = 0; // record 3's head magic is damaged
    const OverviewSeries hr = fromBytes(seven, HrMetric::hr);
    EXPECT_EQ(hr.times, (std::vector<double>{2000, 2010, 2030, 2040, 2050, 2060}));
    EXPECT_EQ(hr.values, (std::vector<double>{60, 61, 63, 64, 65, 66}));

    // Bed candidates: A (flag 1 at 1990 + i) is usable, so it stands.
    const OverviewSeries bed = fromBytes(seven, HrMetric::onbed, 1990, 2100);
    EXPECT_EQ(bed.times.front(), 1990);
    EXPECT_EQ(bed.values.front(), 1);

    EXPECT_EQ(fromBytes(QByteArray(149, '\x01'), HrMetric::hr), OverviewSeries{});
    EXPECT_EQ(fromBytes(legacyRecord(154, {2000, 60}) + QByteArray(3, '\0'), HrMetric::hr), OverviewSeries{});
}

TEST(EcgOverviewSeries, ALengthFittingBothSizesReadsAs154UnlessOnly150ByteRecordsAreIntact)
{
    // 11550 bytes: 75 records of 154 or 77 of 150.
    QByteArray as154;
    for (std::uint32_t i = 0; i < 75; ++i) {
        as154 += legacyRecord(154, {3000 + i, 70, 3000 + i, 1});
    }
    QByteArray as150;
    for (std::uint32_t i = 0; i < 77; ++i) {
        as150 += legacyRecord(150, {3000 + i, 80, 3000 + i, 1});
    }
    ASSERT_EQ(as154.size(), as150.size());
    const OverviewSeries read154 = fromBytes(as154, HrMetric::hr);
    EXPECT_EQ(read154.times.size(), 75u);
    EXPECT_EQ(read154.values.front(), 70);
    const OverviewSeries read150 = fromBytes(as150, HrMetric::hr);
    EXPECT_EQ(read150.times.size(), 77u);
    EXPECT_EQ(read150.values.back(), 80);
}

TEST(EcgOverviewSeries, FramedRecordsAreNeverReadAsLegacy)
{
    // Eleven 196-byte frames fill 14 legacy slots of 154 bytes, each opening with the head magic.
    std::vector<HrFields> records;
    for (std::uint32_t i = 0; i < 11; ++i) {
        records.push_back({1000 + 10 * i, 70});
    }
    const QByteArray bytes = framed(records);
    ASSERT_EQ(bytes.size() % 154, 0);
    const OverviewSeries series = fromBytes(bytes, HrMetric::hr);
    EXPECT_EQ(series.times.size(), 11u);
    EXPECT_EQ(series.values.back(), 70);
}

class EcgOverviewSeriesFiles : public ::testing::Test
{
protected:
    EcgOverviewSeriesFiles()
    {
        StoragePaths::setDataRootForTesting(m_root.path());
    }

    ~EcgOverviewSeriesFiles() override
    {
        StoragePaths::setDataRootForTesting(std::nullopt);
    }

    QTemporaryDir m_root;
    test::RegisteredStorage m_storage;
};

TEST_F(EcgOverviewSeriesFiles, ReadsTheFolderOrMaterialisesTheSessionsWorkingCopy)
{
    test::SessionRecorder recorder({.seed = 5, .fileCount = 1, .framesPerFile = 300});
    const double start = recorder.startTs();
    const double end = recorder.endTs();

    // Nothing to read from.
    EXPECT_EQ(test::await(ecg_overview::readHrListMetric({}, HrMetric::hr, start, end)), OverviewSeries{});
    EXPECT_EQ(test::await(ecg_overview::readRespListSeries({}, start, end)), OverviewSeries{});

    // A plain folder.
    const QString plain = m_root.filePath(QStringLiteral("plain"));
    recorder.writeTo(plain);
    const OverviewSeriesSource folder{plain, QStringLiteral("S1")};
    const OverviewSeries hr = test::await(ecg_overview::readHrListMetric(folder, HrMetric::hr, start, end));
    ASSERT_EQ(hr.times.size(), static_cast<std::size_t>(recorder.hrRecordCount()));
    EXPECT_EQ(hr.values.front(), recorder.recipe().heartRate);
    const OverviewSeries resp = test::await(ecg_overview::readRespListSeries(folder, start, start + 20));
    const auto points = recorder.respPoints();
    ASSERT_FALSE(resp.times.empty());
    EXPECT_EQ(resp.times.front(), points.front().first);
    EXPECT_LE(resp.times.back(), start + 20);

    // No folder, but a session whose encrypted download is on disk.
    const QString downloads = QDir(m_root.path()).filePath(QStringLiteral("downloads/S7"));
    test::await(recorder.writeEncrypted(downloads), std::chrono::seconds(60));
    const OverviewSeriesSource session{std::nullopt, QStringLiteral("S7")};
    const std::optional<QString> dir = test::await(ecg_overview::resolveSessionDir(session));
    ASSERT_TRUE(dir);
    EXPECT_TRUE(QFile::exists(QDir(*dir).filePath(QStringLiteral("hrlist.bin"))));
    EXPECT_EQ(test::await(ecg_overview::readHrListMetric(session, HrMetric::hr, start, end)), hr);
}

TEST_F(EcgOverviewSeriesFiles, AnUnreadableHeartRateFileFailsTheRead)
{
    const QString folder = m_root.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A folder where the file should be: it exists but cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(QDir(folder).filePath(QStringLiteral("hrlist.bin"))));
    EXPECT_ANY_THROW(test::await(ecg_overview::readHrListMetric({folder, {}}, HrMetric::hr, 0, 1)));
}

} // namespace
} // namespace qv
