/*
 * Runs the replay file operations on real files in a temporary folder: finding raw recordings,
 * reading their time bounds, validating and recovering AFE caches, splitting and merging channels,
 * reading windows, and caching R peaks. It also covers the sync log and the score and respiration
 * readers. SessionRecorder supplies raw recordings with known contents, while small helpers write
 * caches whose sample values reveal their own position. Asynchronous operations go through
 * test::await, which hands back the result or rethrows the failure. The fixture points the global
 * data root at the temporary folder for the length of each test.
 */
#include "common/utils/storage_paths.h"
#include "fixtures/session_recorder.h"
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "pages/report/report_main/widgets/util/replay_file_formats.h"
#include "pages/report/report_main/widgets/util/replay_perf_log.h"
#include "pages/report/report_main/widgets/util/replay_score_series.h"
#include "pages/report/report_main/widgets/util/replay_series_readers.h"
#include "pages/report/report_main/widgets/util/rpeak_cache.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/argument_error.h"
#include "toolkit/exception.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

namespace qv {
namespace {

using FileOpsOps = EcgReviewFileOps;
using test::SessionRecorder;

// Creates missing parent folders and replaces an existing file, so tests can rewrite one path to
// change its state. The ASSERT macros need a void function, and a failure returns from this helper
// only, not from the calling test.
void fileOpsWriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, so comparing sizes or contents also catches a
// missing output.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Consecutive values as 4-byte floats in native byte order. Because each value names its position,
// a lost or shifted sample shows at once: floats(200, 100) holds 100 to 299.
QByteArray floats(std::int64_t count, float first = 0)
{
    QByteArray bytes(static_cast<qsizetype>(count * 4), '\0');
    for (std::int64_t i = 0; i < count; ++i) {
        const float v = first + static_cast<float>(i);
        std::memcpy(bytes.data() + 4 * i, &v, 4);
    }
    return bytes;
}

class ReplayFilesTest : public ::testing::Test
{
protected:
    ReplayFilesTest()
    {
        // The data root is process-wide state. The destructor has to reset it, or later tests
        // would keep pointing at a folder that m_dir has already deleted.
        StoragePaths::setDataRootForTesting(m_dir.path());
    }

    ~ReplayFilesTest() override
    {
        StoragePaths::setDataRootForTesting(std::nullopt);
    }

    [[nodiscard]] QString path(const QString& relative) const
    {
        return m_dir.filePath(relative);
    }

    QTemporaryDir m_dir;
};

TEST_F(ReplayFilesTest, ScanFindsRawFilesBelowTheFolderAndRefusesASecondFileOfOneIndex)
{
    // Only the first two names count: matching ignores case and descends into subfolders. The
    // others lack digits, carry a further suffix, mix in a letter, or have an index too large for
    // 64 bits.
    for (const char* name : {"S1/ECGDATA_2.BIN",
                             "S1/sub/ecgdata_10.bin",
                             "S1/ecgdata_.bin",
                             "S1/ecgdata_1.bin.tmp",
                             "S1/ecgdata_1a.bin",
                             "S1/ecgdata_99999999999999999999.bin"}) {
        fileOpsWriteFile(path(QString::fromUtf8(name)), "x");
    }
    auto files = test::await(FileOpsOps::scanEcgFiles(path("S1")));
    ASSERT_EQ(files.size(), 2u);
    // Ordered by numeric index, so 2 comes before 10, which a plain text sort would reverse.
    EXPECT_EQ(files[0].name, QStringLiteral("ECGDATA_2.BIN"));
    EXPECT_EQ(files[0].fileIndex, 2);
    EXPECT_EQ(files[1].fileIndex, 10);
    EXPECT_EQ(files[1].path, path("S1/sub/ecgdata_10.bin"));

    // Both would become "AFE8_ECGData_2.bin": only one of them is used.
    fileOpsWriteFile(path("S1/ecgdata_02.bin"), "yy");
    // The name with 02 parses to index 2 as well. The count stays at two, and the test leaves open
    // which of the two files is kept.
    files = test::await(FileOpsOps::scanEcgFiles(path("S1")));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].fileIndex, 2);
    EXPECT_EQ(files[1].fileIndex, 10);

    // A missing folder is an error here, not an empty list.
    EXPECT_THROW(test::await(FileOpsOps::scanEcgFiles(path("missing"))), Exception);
}

TEST_F(ReplayFilesTest, TimeBoundsAndMetaRecoveryAgreeWithTheRecording)
{
    // 300 frames cover 60 s, or 0.2 s a frame, hence the end at 1060. With an anchor every 50
    // frames from frame 0, the last one is at frame 250.
    SessionRecorder recorder({.startTs = 1000, .fileCount = 1, .framesPerFile = 300, .anchorEvery = 50});
    recorder.writeTo(path("S1"));
    const QString raw = path("S1/ecgdata_1.bin");
    const auto bounds = test::await(FileOpsOps::peekRawEcgTimeBounds(raw));
    ASSERT_TRUE(bounds);
    EXPECT_DOUBLE_EQ(bounds->startTs, 1000.0);
    EXPECT_DOUBLE_EQ(bounds->endTs, 1060.0);
    EXPECT_EQ(bounds->processedPackets, 300);
    EXPECT_EQ(bounds->lastAnchorFrameIndex, 250);

    // A cache of 300 packets for 300 frames is recovered; one packet short is refused.
    const QString cache = path("S1/AFE8_ECGData_1.bin");
    // A packet takes 3200 bytes: 100 samples of eight 4-byte channels.
    fileOpsWriteFile(cache, QByteArray(300 * 3200, '\0'));
    // No meta file exists yet, so this call has to recover the info from the raw file and the
    // cache. It also saves it: the load from meta below finds an equal record.
    const auto recovered = test::await(FileOpsOps::tryLoadOrRecoverAfeCacheInfo(1, raw, cache));
    ASSERT_TRUE(recovered);
    EXPECT_DOUBLE_EQ(recovered->endTs, 1060.0);
    EXPECT_EQ(recovered->frameIssueStats, (AfeFrameIssueStats{0, 300, 0, 0, 0, false}));
    const auto loaded = test::await(FileOpsOps::tryLoadAfeCacheInfoFromMeta(1, raw, cache));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, *recovered);

    // The meta file still describes 300 packets, so shrinking only the cache makes the two
    // disagree.
    fileOpsWriteFile(cache, QByteArray(299 * 3200, '\0'));
    EXPECT_FALSE(test::await(FileOpsOps::tryLoadAfeCacheInfoFromMeta(1, raw, cache)));      // packet-count-mismatch
    EXPECT_FALSE(test::await(FileOpsOps::tryRecoverAfeCacheInfoFromOutput(1, raw, cache))); // shorter than raw

    // 3201 bytes pass the validation (rounded down) but not the recovery.
    AfeCacheInfo one{1, raw, cache, 1000, 1000.2, 1, {}};
    // Replaces the meta with one that claims a single packet, and 3201 / 3200 rounds down to 1, so
    // the load accepts the cache.
    test::await(FileOpsOps::writeAfeCacheMeta(one));
    fileOpsWriteFile(cache, QByteArray(3201, '\0'));
    EXPECT_TRUE(test::await(FileOpsOps::tryLoadAfeCacheInfoFromMeta(1, raw, cache)));
    EXPECT_FALSE(test::await(FileOpsOps::tryRecoverAfeCacheInfoFromOutput(1, raw, cache)));
    // The version is a string and the other fields are absent. Such a file must give an empty
    // result instead of an exception.
    fileOpsWriteFile(FileOpsOps::afeCacheMetaPathOf(cache), R"({"cacheVersion":"5"})");
    EXPECT_FALSE(test::await(FileOpsOps::tryLoadAfeCacheInfoFromMeta(1, raw, cache))); // never throws

    // Faults the builder refuses do not move the bounds.
    SessionRecorder faulty({.startTs = 1000, .fileCount = 1, .framesPerFile = 300, .anchorEvery = 50});
    // Takes the file index, the frame and the kind of fault. Both faults lie inside the file, so
    // the first anchor and the start of 1000 stay valid.
    faulty.addFault(1, 3, test::RawFrameFault::RepeatedIndex);
    faulty.addFault(1, 7, test::RawFrameFault::GapBadCrc);
    fileOpsWriteFile(raw, faulty.rawFile(1));
    const auto withFaults = test::await(FileOpsOps::peekRawEcgTimeBounds(raw));
    ASSERT_TRUE(withFaults);
    EXPECT_DOUBLE_EQ(withFaults->startTs, 1000.0);
    for (const auto fault :
         {test::RawFrameFault::LeadingGarbage, test::RawFrameFault::TruncatedTail, test::RawFrameFault::NoAnchor}) {
        // A fresh recorder for each round keeps the faults apart, so each one alone must be enough
        // to leave the file without bounds.
        SessionRecorder broken({.fileCount = 1, .framesPerFile = 10});
        broken.addFault(1, 0, fault);
        fileOpsWriteFile(raw, broken.rawFile(1));
        EXPECT_FALSE(test::await(FileOpsOps::peekRawEcgTimeBounds(raw)));
    }
}

TEST_F(ReplayFilesTest, SplitMergeAndWindowsKeepEverySampleInPlace)
{
    // Two AFE files of 100 and 200 samples; sample s holds 8 channel values s * 10 + c.
    auto afe = [](int samples, int first) {
        // Samples are interleaved: 32 bytes hold channels 0 to 7 of one moment. The parameter
        // first continues the numbering across files, so the second file starts at sample 100.
        QByteArray bytes(samples * 32, '\0');
        for (int s = 0; s < samples; ++s) {
            for (int c = 0; c < 8; ++c) {
                const float v = static_cast<float>((first + s) * 10 + c);
                std::memcpy(bytes.data() + s * 32 + c * 4, &v, 4);
            }
        }
        return bytes;
    };
    fileOpsWriteFile(path("S1/AFE8_ECGData_1.bin"), afe(100, 0));
    fileOpsWriteFile(path("S1/AFE8_ECGData_2.bin"), afe(200, 100));
    // The missing file in the middle must be skipped without leaving a gap in the output.
    const QStringList afeFiles{path("S1/AFE8_ECGData_1.bin"), path("S1/missing.bin"), path("S1/AFE8_ECGData_2.bin")};
    QStringList outputs;
    for (int c = 0; c < 8; ++c) {
        outputs << path(QStringLiteral("S1/AFE8_CH%1.bin").arg(c));
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    // Outputs pair with channels by position. A single pass over the AFE files fills all eight.
    test::await(FileOpsOps::buildChannelCachesFromAfeFiles(
        afeFiles,
        {0, 1, 2, 3, 4, 5, 6, 7},
        [] { return false; },
        [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); },
        outputs));
    for (int c = 0; c < 8; ++c) {
        const QByteArray channel = readFile(outputs[c]);
        // 300 samples of 4 bytes. Sample 150 is the 51st of the second file, so its value also
        // proves that the files were joined in order.
        ASSERT_EQ(channel.size(), 1200);
        float v = 0;
        std::memcpy(&v, channel.constData() + 4 * 150, 4);
        EXPECT_EQ(v, 150 * 10 + c);
    }
    ASSERT_FALSE(progress.empty());
    // Progress counts input bytes: 300 samples of 32 bytes are 9600, and the missing file adds
    // nothing to the total.
    EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{9600, 9600}));

    // Cancelled at once: outputs exist and are empty, no progress.
    progress.clear();
    test::await(FileOpsOps::buildChannelCachesFromAfeFiles(
        afeFiles,
        {3},
        [] { return true; },
        [&](auto done, auto total) { progress.emplace_back(done, total); },
        {path("S1/AFE8_CH3.bin.tmp")}));
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(QFileInfo(path("S1/AFE8_CH3.bin.tmp")).size(), 0);
    // Two channels with one output path are refused, since each channel needs its own file.
    EXPECT_THROW(test::await(FileOpsOps::buildChannelCachesFromAfeFiles(afeFiles, {0, 1}, {}, {}, {outputs[0]})),
                 ArgumentError);

    // Merge: every check before the output is touched.
    fileOpsWriteFile(path("S1/AFE8_CH0_1.bin"), floats(100));
    // One sample too many: 201 floats are 804 bytes, while the second AFE file of 6400 bytes
    // allows 6400 / 8 = 800 for one channel.
    fileOpsWriteFile(path("S1/AFE8_CH0_2.bin"), floats(201));
    const QString merged = path("S1/AFE8_CH0.bin.tmp");
    try {
        // Fragment i is checked against AFE file i, so both lists must have the same order.
        test::await(FileOpsOps::mergeChannelCacheFragments(
            {afeFiles[0], afeFiles[2]}, {path("S1/AFE8_CH0_1.bin"), path("S1/AFE8_CH0_2.bin")}, {}, {}, merged));
        ADD_FAILURE() << "must fail";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Channel cache fragment length mismatch: AFE8_CH0_2.bin=804 expected=800"));
    }
    // Shows that the lengths were compared before the output was opened, so a failed merge leaves
    // no partial file behind.
    EXPECT_FALSE(QFileInfo::exists(merged));
    fileOpsWriteFile(path("S1/AFE8_CH0_2.bin"), floats(200, 100));
    // Both callbacks are left empty, which the merge must accept.
    test::await(FileOpsOps::mergeChannelCacheFragments(
        {afeFiles[0], afeFiles[2]}, {path("S1/AFE8_CH0_1.bin"), path("S1/AFE8_CH0_2.bin")}, {}, {}, merged));
    EXPECT_EQ(readFile(merged), floats(300));

    // With 300 samples in the file, a window from 250 is cut to the 50 that remain and one from
    // 300 is empty. A start of -5 is moved to 0 but keeps its full count of 100.
    const struct
    {
        std::int64_t start, count, size;
        float first;
    } windows[] = {{250, 100, 50, 250}, {300, 100, 0, 0}, {-5, 100, 100, 0}, {0, 0, 0, 0}};

    for (const auto& w : windows) {
        SCOPED_TRACE(w.start);
        const std::vector<float> values = test::await(FileOpsOps::readAfeChWindowSamples(merged, w.start, w.count));
        ASSERT_EQ(static_cast<std::int64_t>(values.size()), w.size);
        // Calling front or back on an empty vector is undefined, and two of the windows are empty.
        if (!values.empty()) {
            EXPECT_EQ(values.front(), w.first);
            EXPECT_EQ(values.back(), w.first + static_cast<float>(w.size - 1));
        }
    }
    EXPECT_TRUE(test::await(FileOpsOps::readAfeChWindowSamples(path("S1/none.bin"), 0, 10)).empty());
    // The result is a flat list of x and value pairs. A limit of 0 points still yields the first
    // and last sample.
    EXPECT_EQ(test::await(FileOpsOps::readAfeChWindowLttbPolyline(merged, 0, 300, 0)),
              (std::vector<float>{0, 0, 299, 299}));
    // Only one sample is left from 299 on. Its x is 0 because x counts from the start of the
    // window, not of the file.
    EXPECT_EQ(test::await(FileOpsOps::readAfeChWindowLttbPolyline(merged, 299, 100, 800)),
              (std::vector<float>{0, 299}));
}

TEST_F(ReplayFilesTest, ASplitSeesItsCancelBetweenChunksOnTheWorker)
{
    // Eight chunks of AFE samples. The cancel test answers false twice (the file's start and the
    // first trip to the worker) and true from then on: the worker stops after the chunk it is on
    // instead of splitting the rest of its slice.
    const std::int64_t chunkSamples = FileOpsOps::channelChunkBytes / 32;
    fileOpsWriteFile(path("S1/AFE8_ECGData_1.bin"),
                     QByteArray(static_cast<qsizetype>(8 * FileOpsOps::channelChunkBytes), '\x11'));
    // Atomic because the cancel test runs on the worker as well as on the calling thread, and
    // shared so that every copy of the callback counts in the same place.
    auto asked = std::make_shared<std::atomic<int>>(0);
    test::await(FileOpsOps::buildChannelCachesFromAfeFiles({path("S1/AFE8_ECGData_1.bin")},
                                                           {2},
                                                           [asked] { return asked->fetch_add(1) >= 2; },
                                                           {},
                                                           {path("S1/AFE8_CH2.bin.tmp")}));
    // Exactly one chunk was split: its samples at 4 bytes each for the single channel. A larger
    // file would mean the worker went on after the cancel.
    EXPECT_EQ(QFileInfo(path("S1/AFE8_CH2.bin.tmp")).size(), chunkSamples * 4);
}

TEST_F(ReplayFilesTest, WindowReadsSpanManyChunksWithoutShiftingSamples)
{
    // Three full chunks of floats and 7 more, so the last chunk is a partial one.
    const std::int64_t count = FileOpsOps::channelChunkBytes / 4 * 3 + 7;
    fileOpsWriteFile(path("S1/AFE8_CH0.bin"), floats(count));
    const std::vector<float> values =
        test::await(FileOpsOps::readAfeChWindowSamples(path("S1/AFE8_CH0.bin"), 5, count));
    // The window starts at 5 but asks for the full count, so the end of the file cuts it by 5
    // samples. The odd start also keeps the window out of step with chunk boundaries counted from
    // the start of the file.
    ASSERT_EQ(static_cast<std::int64_t>(values.size()), count - 5);
    // Checks samples at an odd stride instead of all of them. ASSERT stops at the first mismatch,
    // since a shift would fail at every later position too.
    for (std::size_t i = 0; i < values.size(); i += 4099) {
        ASSERT_EQ(values[i], static_cast<float>(i + 5));
    }
}

TEST_F(ReplayFilesTest, RPeakCacheIsBuiltFromThePositionListAndReusedUntilRefused)
{
    const QString dir = path("S1");
    const double t = 1700000000.0;
    QByteArray pos;
    // Out of order on purpose, with two peaks 5 ms apart. The result is sorted and the near
    // duplicate at t + 0.005 is dropped, leaving t and t + 1.5.
    for (const double v : {t + 1.5, t, t + 0.005}) {
        pos.append(QByteArray(reinterpret_cast<const char*>(&v), 8));
    }
    fileOpsWriteFile(dir + "/poslist.bin", pos);
    EXPECT_EQ(test::await(FileOpsOps::loadOrBuildRPeakCache(dir)), (std::vector<double>{t, t + 1.5}));
    // 16 bytes of header and two peaks of 8 bytes; the empty cache below is the header alone.
    EXPECT_EQ(QFileInfo(RPeakCache::cachePathOfSessionDir(dir)).size(), 32);
    // The cache is used as it stands, even when the list changes.
    fileOpsWriteFile(dir + "/poslist.bin", pos.left(16));
    EXPECT_EQ(test::await(FileOpsOps::loadOrBuildRPeakCache(dir)), (std::vector<double>{t, t + 1.5}));

    // An empty result is saved and rebuilt on the next opening.
    fileOpsWriteFile(dir + "/poslist.bin", pos.left(8));
    // Without this the earlier cache would be reused and the shortened list never read.
    QFile::remove(RPeakCache::cachePathOfSessionDir(dir));
    EXPECT_TRUE(test::await(FileOpsOps::loadOrBuildRPeakCache(dir)).empty());
    EXPECT_EQ(QFileInfo(RPeakCache::cachePathOfSessionDir(dir)).size(), 16);
    // The cache is not removed this time: being empty, it has to be rebuilt from the full list
    // without help.
    fileOpsWriteFile(dir + "/poslist.bin", pos);
    EXPECT_EQ(test::await(FileOpsOps::loadOrBuildRPeakCache(dir)).size(), 2u);
}

TEST_F(ReplayFilesTest, SyncLogLinesAreExactAndWorkerLinesKeepTheirOrder)
{
    // Fixes the time that writeReplaySyncLog stamps on its lines, and with it the hour in the name
    // of the log file read at the end.
    FakeClock fake(DateTime::fromQDateTime(QDateTime(QDate(2026, 3, 4), QTime(9, 5, 6, 7))));
    test::ScopedClock clock(fake);
    // After the stage come buildEpoch, cost and epoch, while the line prints epoch first. A blank
    // session is written as a dash.
    const QString line = formatReplaySyncLine(DateTime::fromQDateTime(QDateTime(QDate(2026, 3, 4), QTime(9, 5, 6, 7))),
                                              QStringLiteral("  "),
                                              QStringLiteral("s"),
                                              -1,
                                              0,
                                              -1,
                                              {});
    EXPECT_EQ(
        line,
        QStringLiteral("[ReplaySync][2026-03-04T09:05:06.007] sid=- epoch=-1 buildEpoch=-1 stage=s costMs=0\r\n"));
    // Microseconds appear only when they are not zero, giving .000123 here against .007 above. The
    // extra without a value is left out, and the line break in the other becomes a space so that a
    // record stays on one line.
    const QString withExtras = formatReplaySyncLine(
        DateTime::fromMicrosSinceEpoch(1'700'000'000'000'123),
        QStringLiteral("S1"),
        QStringLiteral("s"),
        2,
        3,
        4,
        {{QStringLiteral("a"), std::nullopt}, {QStringLiteral("b"), QVariant(QStringLiteral("x\ny"))}});
    EXPECT_TRUE(withExtras.endsWith(QStringLiteral(".000123] sid=S1 epoch=4 buildEpoch=2 stage=s costMs=3 b=x y\r\n")))
        << withExtras.toStdString();
    // A session named like a placeholder is written as it stands, and every value keeps its place.
    const QString placeholders = formatReplaySyncLine(DateTime::fromMicrosSinceEpoch(1'700'000'000'000'123),
                                                      QStringLiteral("S%1%2"),
                                                      QStringLiteral("%3"),
                                                      2,
                                                      3,
                                                      4,
                                                      {});
    // Chained QString::arg calls would replace markers inside text that was already inserted, so
    // %1 in a session name would swallow the next value.
    EXPECT_TRUE(placeholders.endsWith(QStringLiteral("] sid=S%1%2 epoch=4 buildEpoch=2 stage=%3 costMs=3\r\n")))
        << placeholders.toStdString();
    EXPECT_EQ(replayLogHourTag(DateTime::fromQDateTime(QDateTime(QDate(2026, 3, 4), QTime(9, 5)))),
              QStringLiteral("20260304-09"));

    // Lines from a worker thread and from the UI thread land in call order.
    QThread* worker = QThread::create([] {
        for (int i = 0; i < 50; ++i) {
            writeReplaySyncLog(QStringLiteral("S1"), QStringLiteral("w%1").arg(i));
        }
    });
    worker->start();
    // Waiting before the next write makes the call order certain, and a QThread must not be
    // deleted while it is still running.
    worker->wait();
    delete worker;
    writeReplaySyncLog(QStringLiteral("S1"), QStringLiteral("ui"));
    // Lines may still be on their way to the file, so the log has to be drained before it is read.
    waitForReplaySyncLog();
    const QString text =
        QString::fromUtf8(readFile(QDir(replaySyncLogDir()).filePath(QStringLiteral("replay_sync_20260304-09.txt"))));
    // Every line ends in a line break, which would otherwise leave an empty last entry and make
    // the count 52.
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 51);
    for (int i = 0; i < 50; ++i) {
        // The spaces on both sides matter: without them w1 would also match w10 to w19.
        EXPECT_TRUE(lines[i].contains(QStringLiteral(" stage=w%1 ").arg(i)));
    }
    EXPECT_TRUE(lines[50].contains(QStringLiteral(" stage=ui ")));
}

TEST_F(ReplayFilesTest, SeriesFromAFolderFallBackToEmpty)
{
    SessionRecorder recorder({.fileCount = 1, .framesPerFile = 250});
    recorder.writeTo(path("S1"));
    const auto scores = test::await(readReplayScoreFramesFromSessionDir(path("S1")));
    EXPECT_EQ(static_cast<int>(scores.size()), recorder.hrRecordCount());
    const auto resp = test::await(readReplayRespSeriesFromSessionDir(path("S1")));
    // ASSERT rather than EXPECT, because the next line indexes both lists at 2 and relies on their
    // having the same length.
    ASSERT_EQ(resp.size(), recorder.respPoints().size());
    EXPECT_EQ(resp[2].value, recorder.respPoints()[2].second);
    // A folder that does not exist gives an empty series here, whereas scanEcgFiles throws for
    // one.
    EXPECT_TRUE(test::await(readReplayScoreFramesFromSessionDir(path("none"))).empty());
}

} // namespace
} // namespace qv
