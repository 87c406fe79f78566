/*
 * Drives an ECG review controller end to end: a recorder writes encrypted sessions, the controller
 * builds caches from them, and the tests check its state, the files in its working folder and the
 * performance lines it emits. The fixture keeps those lines by stage, so a test can tell which
 * steps ran and in what order. setSession returns an epoch, and waitBuildDone on that epoch
 * answers when the foreground build ends. Channels 1 to 7 and the R peaks can arrive later, so
 * tests poll for them. Several tests swap the worker entry to delay a build or change its outcome.
 */
#include "common/services/encrypted_file_cache_service.h"
#include "common/utils/storage_paths.h"
#include "file_bytes.h"
#include "fixtures/session_recorder.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_review_controller.h"
#include "pages/report/report_main/widgets/util/afe8_build_worker.h"
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "registered_storage.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace qv {
namespace {

using test::SessionRecorder;

// Copies with memcpy because a byte buffer need not be aligned for float access. The integer
// division drops a trailing partial value, so 10 bytes give 2 floats.
std::vector<float> floatsOf(const QByteArray& bytes)
{
    std::vector<float> out(static_cast<std::size_t>(bytes.size()) / 4);
    std::memcpy(out.data(), bytes.constData(), out.size() * 4);
    return out;
}

// Lays the values out as raw 8-byte doubles in the machine's own byte order, with no header or
// count; this is the plain content of poslist.bin.
QByteArray doubles(const std::vector<double>& values)
{
    QByteArray bytes(static_cast<qsizetype>(values.size() * 8), '\0');
    std::memcpy(bytes.data(), values.data(), values.size() * 8);
    return bytes;
}

// Members are destroyed in reverse order, so the two line lists go before the controller whose
// observer appends to them. The destructor body therefore has to dispose the controller while the
// lists still exist.
class EcgReviewControllerTest : public ::testing::Test
{
protected:
    EcgReviewControllerTest()
    {
        // The root must be redirected before a test writes or opens a session, so that everything
        // lands in the temporary folder.
        StoragePaths::setDataRootForTesting(m_root.path());
        // Stage and text are pushed together, which keeps both lists the same length and lets
        // linesOf pair them by index.
        m_controller.setPerfLineObserver([this](const QString& stage, const QString& line) {
            m_stages.push_back(stage);
            m_lines.push_back(line);
        });
    }

    ~EcgReviewControllerTest() override
    {
        // Test workers may capture locals of the test body by reference, and those locals are gone
        // by now, so the entry is put back before anything else happens.
        setAfe8WorkerEntryForTesting({});
        m_controller.dispose();
        // The condition is never true, so this spends the whole 50 ms, leaving time for work that
        // dispose has cut short before the data root is taken back.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
        StoragePaths::setDataRootForTesting(std::nullopt);
    }

    // An encrypted session folder "downloads/<folder>" and the record that names it.
    StorageSessionModel makeSession(const QString& id,
                                    const QString& folder,
                                    const SessionRecorder& recorder,
                                    std::optional<std::vector<double>> posList = std::nullopt)
    {
        // The folder name ties three things together: this download path, the session name and the
        // last folder of the prefix key. A test that needs two separate sessions must give two
        // folder names.
        const QString dir = QDir(m_root.path()).filePath(QStringLiteral("downloads/") + folder);
        test::await(recorder.writeEncrypted(dir), std::chrono::seconds(60));
        // The peak list goes through a plain file in the root, outside the session folder, and
        // only its encrypted form is placed beside the recording. It replaces whatever the
        // recorder may have written under that name.
        if (posList) {
            const QString plain = m_root.filePath(QStringLiteral("poslist.bin"));
            QFile file(plain);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(doubles(*posList));
            file.close();
            test::await(EncryptedFileCacheService::encryptFile(dir + QStringLiteral("/poslist.bin.qvc"), plain));
        }
        StorageSessionModel session;
        session.sessionId = id;
        session.sessionName = folder;
        session.prefixKey = QStringLiteral("rec/ward3/") + folder + QStringLiteral("/manifest.json");
        // The cast cuts the start to whole seconds. A test that needs a record start different
        // from the recording's own start overwrites this field afterwards.
        session.startTime = static_cast<std::int64_t>(recorder.startTs());
        return session;
    }

    // Derives the working folder from the download path alone, so a test can look at the folder
    // without asking the controller for it.
    QString workDir(const QString& folder) const
    {
        return EncryptedFileCacheService::workDirForCanonicalDir(
            QDir(m_root.path()).filePath(QStringLiteral("downloads/") + folder));
    }

    // True means that the wait was answered within its limit, not that the build succeeded: the
    // worker failure test gets true here and then finds an error. Background channel work may
    // still be running on return.
    bool buildAndWait(const StorageSessionModel& session)
    {
        const std::int64_t epoch = m_controller.setSession(session);
        return test::await(m_controller.waitBuildDone(epoch), std::chrono::seconds(60));
    }

    // Returns the texts of one stage in the order they were emitted. Counts need only the stage
    // list, but the texts match their stages only while both lists are cleared together.
    [[nodiscard]] std::vector<QString> linesOf(const QString& stage) const
    {
        std::vector<QString> found;
        for (std::size_t i = 0; i < m_stages.size(); ++i) {
            if (m_stages[i] == stage) {
                found.push_back(m_lines[i]);
            }
        }
        return found;
    }

    QTemporaryDir m_root;
    test::RegisteredStorage m_storage;
    EcgReviewController m_controller;
    std::vector<QString> m_stages;
    std::vector<QString> m_lines;
};

TEST_F(EcgReviewControllerTest, FreshBuildOpensOnChannelZeroThenReopensWithoutRebuilding)
{
    // At 100 samples a frame and 500 samples a second a frame lasts 0.2 s, so two files of 300
    // frames make 120 s, or 60000 samples per channel.
    SessionRecorder recorder({.seed = 3, .fileCount = 2, .framesPerFile = 300});
    const StorageSessionModel session = makeSession(QStringLiteral("S1"), QStringLiteral("S1-folder"), recorder);
    EXPECT_FALSE(test::await(m_controller.hasCompleteCacheForSession(session)));

    // The review may open on channel 0 before the foreground build has ended.
    bool previewWhileBuilding = false;
    // The handler runs on every change and remembers whether channel 0 was ever ready while the
    // build was still on. The final state alone could not show that. It writes to a local, so it
    // is disconnected once the build is done.
    const QMetaObject::Connection watch = QObject::connect(&m_controller, &EcgReviewController::changed, [&] {
        previewWhileBuilding = previewWhileBuilding || (m_controller.building() && m_controller.isChannelCacheReady(0));
    });
    ASSERT_TRUE(buildAndWait(session));
    QObject::disconnect(watch);
    EXPECT_TRUE(previewWhileBuilding);
    // The text after the macro is evaluated only when the check fails, so the optional is
    // dereferenced only when it holds an error.
    EXPECT_FALSE(m_controller.error()) << m_controller.error()->toStdString();
    EXPECT_TRUE(m_controller.isChannelCacheReady(0));
    EXPECT_FALSE(m_controller.building());
    EXPECT_EQ(m_controller.progress(), 1.0);
    const auto caches = m_controller.afeCaches();
    // ASSERT rather than EXPECT, because the elements are indexed next and a wrong size has to
    // stop the test first.
    ASSERT_EQ(caches.size(), 2u);
    EXPECT_EQ(caches[0].fileIndex, 1);
    EXPECT_EQ(caches[1].fileIndex, 2);
    EXPECT_DOUBLE_EQ(*m_controller.timelineStart(), recorder.startTs());
    EXPECT_DOUBLE_EQ(*m_controller.timelineEnd(), recorder.endTs());

    // The foreground build promises only channel 0. The other seven channels and the R peaks are
    // finished in the background, so their flags have to be polled before the files are read.
    ASSERT_TRUE(test::waitUntil([&] { return m_controller.allChannelCachesReady() && m_controller.rPeaks(); },
                                std::chrono::seconds(30)));
    EXPECT_FALSE(m_controller.channelBuilding());
    EXPECT_EQ(m_controller.channelCacheProgress(), 1.0);
    EXPECT_EQ(*m_controller.rPeaks(), recorder.rPeakTimes());
    const QString dir = *m_controller.sessionDirPath();
    const QByteArray afe1 = test::readFileBytes(dir + QStringLiteral("/AFE8_ECGData_1.bin"));
    const QByteArray afe2 = test::readFileBytes(dir + QStringLiteral("/AFE8_ECGData_2.bin"));
    // Channel 0 is the fragments joined in file order, and the fragments are gone.
    const QByteArray ch0 = test::readFileBytes(dir + QStringLiteral("/AFE8_CH0.bin"));
    // The AFE cache interleaves eight channels of 4-byte floats, so one channel takes an eighth of
    // the bytes of both files together.
    ASSERT_EQ(ch0.size(), (afe1.size() + afe2.size()) / 8);
    const std::vector<float> all = floatsOf(afe1 + afe2);
    const std::vector<float> channel3 = floatsOf(test::readFileBytes(dir + QStringLiteral("/AFE8_CH3.bin")));
    ASSERT_EQ(channel3.size(), all.size() / 8);
    // Sample s of channel c sits at index 8 * s + c of the interleaved data. The step of 997
    // shares no factor with the 100-sample frame, so the probes fall at shifting places within
    // frames and reach into both files.
    for (std::size_t s = 0; s < channel3.size(); s += 997) {
        ASSERT_EQ(channel3[s], all[8 * s + 3]) << s;
        ASSERT_EQ(floatsOf(ch0)[s], all[8 * s]) << s;
    }
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/AFE8_CH0_1.bin")));
    // Leftover temporary files would mean that a cache was written but never moved to its final
    // name.
    EXPECT_TRUE(QDir(dir).entryList({QStringLiteral("*.tmp")}).isEmpty());

    // Reads by unix time.
    const double start = recorder.startTs();
    // The arguments are channel, length in seconds and start time. At 500 samples a second, 1 s
    // into the recording is sample 500, and 2 s from there covers samples 500 to 1499.
    const auto window = test::await(m_controller.readChannelSamplesByUnixTs(3, 2.0, start + 1.0));
    ASSERT_EQ(window.size(), 1000u);
    EXPECT_EQ(window.front(), channel3[500]);
    EXPECT_EQ(window.back(), channel3[1499]);
    // A negative or NaN length, a NaN start and a start far beyond the recording all give an empty
    // result instead of an error.
    EXPECT_TRUE(test::await(m_controller.readChannelSamplesByUnixTs(3, -1, start)).empty());
    EXPECT_TRUE(test::await(m_controller.readChannelSamplesByUnixTs(3, std::nan(""), start)).empty());
    EXPECT_TRUE(test::await(m_controller.readChannelSamplesByUnixTs(3, 2, std::nan(""))).empty());
    EXPECT_TRUE(test::await(m_controller.readChannelSamplesByUnixTs(3, 2, 1e300)).empty());
    // A channel number above the range is clamped to the last channel, so 9 reads the same samples
    // as 7.
    EXPECT_EQ(test::await(m_controller.readChannelSamplesByUnixTs(9, 1, start)),
              test::await(m_controller.readChannelSamplesByUnixTs(7, 1, start)));
    // The request is for 1200 s, ten times what was recorded. The polyline is thinned for drawing:
    // the channel's 60000 samples come back as 4800 values.
    EXPECT_EQ(test::await(m_controller.readChannelPolylineByUnixTs(0, 1200, start)).size(), 4800u);
    EXPECT_FALSE(m_controller.hasFrameIssues());

    // The same session again: complete, nothing rebuilt, every channel ready at once.
    EXPECT_TRUE(test::await(m_controller.hasCompleteCacheForSession(session)));
    // What follows asks linesOf only for counts, and those depend on the stages alone.
    m_stages.clear();
    ASSERT_TRUE(buildAndWait(session));
    EXPECT_EQ(m_controller.readyChannelCacheCount(), 8);
    EXPECT_EQ(m_controller.afeCaches().size(), 2u);
    // No file-done line means that no raw file went through a worker again; the existing caches
    // were only indexed, once.
    EXPECT_TRUE(linesOf(QStringLiteral("file-done")).empty());
    EXPECT_EQ(linesOf(QStringLiteral("read-existing-cache-index")).size(), 1u);
    EXPECT_EQ(test::readFileBytes(dir + QStringLiteral("/AFE8_ECGData_1.bin")), afe1);
}

TEST_F(EcgReviewControllerTest, AShortChannelFileRebuildsEveryCacheInScanOrder)
{
    SessionRecorder recorder({.seed = 4, .fileCount = 2, .framesPerFile = 100});
    const StorageSessionModel session = makeSession(QStringLiteral("S2"), QStringLiteral("S2-folder"), recorder);
    ASSERT_TRUE(buildAndWait(session));
    // The background task must have finished writing before a file is damaged, or it could still
    // replace the shortened file.
    ASSERT_TRUE(test::waitUntil([&] { return m_controller.allChannelCachesReady(); }, std::chrono::seconds(30)));
    const QString dir = *m_controller.sessionDirPath();
    QFile channel(dir + QStringLiteral("/AFE8_CH5.bin"));
    // Takes away exactly one float, so the file still holds whole samples and only its length
    // against the other caches gives it away.
    ASSERT_TRUE(channel.resize(channel.size() - 4));

    m_stages.clear();
    // The text of a line is read below, so both lists are cleared to keep their indexes in step.
    m_lines.clear();
    ASSERT_TRUE(buildAndWait(session));
    EXPECT_EQ(linesOf(QStringLiteral("build-cache-total")).size(), 1u);
    const auto caches = m_controller.afeCaches();
    ASSERT_EQ(caches.size(), 2u);
    EXPECT_EQ(caches[0].fileIndex, 1);
    EXPECT_EQ(caches[1].fileIndex, 2);
    // The completeness check names the first target it found wanting, which shows that the rebuild
    // came from the shortened channel and not from some other missing file.
    const auto first = linesOf(QStringLiteral("check-cache-complete-1"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].contains(QStringLiteral("missingTarget=channel:AFE8_CH5.bin")));
    ASSERT_TRUE(test::waitUntil([&] { return m_controller.allChannelCachesReady(); }, std::chrono::seconds(30)));
    EXPECT_EQ(QFileInfo(dir + QStringLiteral("/AFE8_CH5.bin")).size(),
              QFileInfo(dir + QStringLiteral("/AFE8_CH0.bin")).size());
}

// Calls the completeness check directly on handmade files, without a session or a build, so that
// the length of the AFE cache is the one thing wrong.
TEST_F(EcgReviewControllerTest, CompletenessRefusesAnAfeCacheOfNoWholeSamples)
{
    QTemporaryDir folder;
    const QString raw = folder.filePath(QStringLiteral("ecgdata_1.bin"));
    const QString afe = folder.filePath(QStringLiteral("AFE8_ECGData_1.bin"));
    SessionRecorder recorder({.fileCount = 1, .framesPerFile = 5, .anchorEvery = 5});
    QFile rawFile(raw);
    ASSERT_TRUE(rawFile.open(QIODevice::WriteOnly));
    rawFile.write(recorder.rawFile(1).left(6443));
    rawFile.close();
    QFile afeFile(afe);
    ASSERT_TRUE(afeFile.open(QIODevice::WriteOnly));
    // One sample of all eight channels takes 32 bytes, so 3200 bytes would be 100 whole samples.
    // The extra byte leaves a remainder of 1, and that must be refused.
    afeFile.write(QByteArray(3201, '\0'));
    afeFile.close();
    // With the metadata in place the check gets as far as the length test; the expected reason is
    // afe-length and not a missing file.
    test::await(
        EcgReviewFileOps::writeAfeCacheMeta({1, raw, afe, recorder.startTs(), recorder.startTs() + 0.2, 1, {}}));
    const std::vector<LocalSessionFileInfo> files{{QStringLiteral("ecgdata_1.bin"), raw, 6443, 1}};
    // The last argument is the stage name under which the check reports, which is why the line is
    // looked up as "t".
    EXPECT_FALSE(test::await(
        m_controller.checkCacheComplete(folder.path(), files, -1, -1, QStringLiteral("x"), QStringLiteral("t"))));
    const auto lines = linesOf(QStringLiteral("t"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("missingTarget=afe-length:AFE8_ECGData_1.bin")))
        << lines[0].toStdString();
}

TEST_F(EcgReviewControllerTest, EpochsWaitersAndTheWaitLimit)
{
    // No waiter: answered at once.
    EXPECT_TRUE(test::await(m_controller.waitBuildDone(0)));
    EXPECT_EQ(linesOf(QStringLiteral("wait-build-no-waiter")).size(), 1u);

    // A session without raw ECG files finishes without an error.
    SessionRecorder recorder({.seed = 5, .fileCount = 1, .framesPerFile = 50});
    StorageSessionModel empty = makeSession(QStringLiteral("S-empty"), QStringLiteral("E-folder"), recorder);
    // This was the only raw file, so the folder stays valid but there is nothing to build.
    QFile::remove(QDir(m_root.path()).filePath(QStringLiteral("downloads/E-folder/ecgdata_1.bin.qvc")));
    const std::int64_t e1 = m_controller.setSession(empty);
    EXPECT_TRUE(test::await(m_controller.waitBuildDone(e1)));
    EXPECT_FALSE(m_controller.error());
    EXPECT_TRUE(m_controller.afeCaches().empty());
    // Once it is done, a wait is answered at once. (The first wait may also have come after the end
    // when the worker was quicker than this thread.)
    const std::size_t answeredAtOnce = linesOf(QStringLiteral("wait-build-no-waiter")).size();
    EXPECT_TRUE(test::await(m_controller.waitBuildDone(e1)));
    EXPECT_EQ(linesOf(QStringLiteral("wait-build-no-waiter")).size(), answeredAtOnce + 1);

    // A slow worker: a wait limit of milliseconds answers false, the build goes on; the next
    // session gets the next epoch; clearing answers a pending wait at once.
    const StorageSessionModel session = makeSession(QStringLiteral("S3"), QStringLiteral("S3-folder"), recorder);
    // The 300 ms delay is far above the 20 ms wait limit set below, so the first wait is sure to
    // run out while the worker is still busy.
    setAfe8WorkerEntryForTesting([](const Afe8BuildRequest& r, Afe8WorkerPort& port) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        buildAfe8Worker(r, port);
    });
    m_controller.setBuildWaitLimit(std::chrono::milliseconds(20));
    const std::int64_t e2 = m_controller.setSession(session);
    EXPECT_EQ(e2, e1 + 1);
    // False reports only that the limit passed. The build is not cancelled, and a second wait on
    // the same epoch under a longer limit gets true.
    EXPECT_FALSE(test::await(m_controller.waitBuildDone(e2)));
    EXPECT_EQ(linesOf(QStringLiteral("wait-build-timeout")).size(), 1u);
    m_controller.setBuildWaitLimit(std::chrono::seconds(60));
    EXPECT_TRUE(test::await(m_controller.waitBuildDone(e2), std::chrono::seconds(30)));
    EXPECT_EQ(m_controller.afeCaches().size(), 1u);

    // Setting the same session again still takes a new epoch, so a wait always refers to one
    // particular build.
    const std::int64_t e3 = m_controller.setSession(session);
    EXPECT_EQ(e3, e2 + 1);
    // A QCoro task starts running when it is called, so the waiter is already registered when
    // clearSession comes. Awaiting it only afterwards shows that clearing is what answers it.
    QCoro::Task<bool> pending = m_controller.waitBuildDone(e3);
    m_controller.clearSession();
    EXPECT_TRUE(test::await(std::move(pending), std::chrono::milliseconds(500)));
    EXPECT_FALSE(m_controller.error());
    EXPECT_TRUE(m_controller.afeCaches().empty());
    EXPECT_FALSE(m_controller.session());
    // There were three setSession calls, and each build writes a closing line even when it has
    // been cleared. Waiting for the third keeps the last build from running on into the teardown.
    EXPECT_TRUE(test::waitUntil([&] { return linesOf(QStringLiteral("build-init-total")).size() >= 3; },
                                std::chrono::seconds(30)));
}

TEST_F(EcgReviewControllerTest, ANewSessionDuringAFileBuildLeavesTheNewFieldsAlone)
{
    SessionRecorder first({.seed = 6, .fileCount = 1, .framesPerFile = 100});
    SessionRecorder second({.seed = 7, .startTs = 1'700'100'000, .fileCount = 2, .framesPerFile = 50});
    const StorageSessionModel a = makeSession(QStringLiteral("SA"), QStringLiteral("A-folder"), first);
    const StorageSessionModel b = makeSession(QStringLiteral("SB"), QStringLiteral("B-folder"), second);
    // Atomic because the worker entry runs on another thread while the test thread polls the
    // counter.
    std::atomic<int> started = 0;
    setAfe8WorkerEntryForTesting([&started](const Afe8BuildRequest& r, Afe8WorkerPort& port) {
        // Only the first worker is held back, so session B is set while A's file is still being
        // built.
        if (started++ == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        buildAfe8Worker(r, port);
    });
    const std::int64_t ea = m_controller.setSession(a);
    ASSERT_TRUE(test::waitUntil([&] { return started.load() == 1; }));
    const std::int64_t eb = m_controller.setSession(b);
    // A replaced build still answers its waiters with true; nobody is left waiting for an epoch
    // that can no longer succeed.
    EXPECT_TRUE(test::await(m_controller.waitBuildDone(ea), std::chrono::seconds(30)));
    EXPECT_TRUE(test::await(m_controller.waitBuildDone(eb), std::chrono::seconds(30)));
    const auto caches = m_controller.afeCaches();
    ASSERT_EQ(caches.size(), 2u);
    // A late result from A would show up here as an extra entry or as a path in A's folder.
    for (const auto& info : caches) {
        EXPECT_TRUE(info.outputPath.contains(QStringLiteral("B-folder")));
    }
    EXPECT_DOUBLE_EQ(*m_controller.cacheStartTs(), second.startTs());
    EXPECT_FALSE(m_controller.error());
    const auto totals = linesOf(QStringLiteral("build-init-total"));
    // The space after the id keeps the match from accepting a longer id that begins the same way.
    const auto old = std::find_if(
        totals.begin(), totals.end(), [](const QString& line) { return line.contains(QStringLiteral("sid=SA ")); });
    ASSERT_NE(old, totals.end());
    // The old build still logs its end but marks itself stale, which is how it knows to leave B's
    // fields alone.
    EXPECT_TRUE(old->contains(QStringLiteral("stale=true")));
}

TEST_F(EcgReviewControllerTest, ASecondBuildOfTheSameSessionWaitsForTheFirstOnesWorker)
{
    SessionRecorder recorder({.seed = 17, .fileCount = 2, .framesPerFile = 60});
    const StorageSessionModel session = makeSession(QStringLiteral("SW"), QStringLiteral("W-folder"), recorder);
    std::atomic<int> started = 0;
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    setAfe8WorkerEntryForTesting([&](const Afe8BuildRequest& r, Afe8WorkerPort& port) {
        // The counter is raised on entry and lowered on exit, so a value above zero on entry means
        // that another worker is still inside.
        if (running++ > 0) {
            overlapped = true;
        }
        // The first build's worker is still writing when the second build begins.
        if (started++ == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        }
        buildAfe8Worker(r, port);
        --running;
    });
    const std::int64_t first = m_controller.setSession(session);
    ASSERT_TRUE(test::waitUntil([&] { return started.load() == 1; }));
    const std::int64_t second = m_controller.setSession(session);
    EXPECT_TRUE(test::await(m_controller.waitBuildDone(first), std::chrono::seconds(30)));
    EXPECT_TRUE(test::await(m_controller.waitBuildDone(second), std::chrono::seconds(60)));
    EXPECT_FALSE(overlapped) << "two workers wrote the session's files at once";
    EXPECT_FALSE(m_controller.error()) << m_controller.error()->toStdString();
    ASSERT_EQ(m_controller.afeCaches().size(), 2u);
    const auto waits = linesOf(QStringLiteral("wait-older-session-work"));
    ASSERT_EQ(waits.size(), 1u);
    // The wait is logged by the newer build, hence the second epoch, and olderWork=1 counts the
    // one earlier build it had to wait for.
    EXPECT_TRUE(waits[0].contains(QStringLiteral("sid=SW epoch=%1 ").arg(second))) << waits[0].toStdString();
    EXPECT_TRUE(waits[0].contains(QStringLiteral(" olderWork=1"))) << waits[0].toStdString();
    // The old build had ended before the new one touched a file.
    const auto totals = linesOf(QStringLiteral("build-init-total"));
    ASSERT_FALSE(totals.empty());
    EXPECT_TRUE(totals[0].contains(QStringLiteral("stale=true")));
    // All lines share one list in the order they were emitted, so comparing iterators compares
    // time: the old build closes, the new one finishes waiting, and only then does it check the
    // cache.
    const auto firstTotal = std::find(m_lines.begin(), m_lines.end(), totals[0]);
    const auto wait = std::find(m_lines.begin(), m_lines.end(), waits[0]);
    const auto check = std::find_if(m_lines.begin(), m_lines.end(), [&](const QString& line) {
        return line.contains(QStringLiteral(" stage=check-cache-complete-1-start"))
               && line.contains(QStringLiteral(" epoch=%1 ").arg(second));
    });
    EXPECT_LT(firstTotal, wait);
    EXPECT_LT(wait, check);

    ASSERT_TRUE(test::waitUntil([&] { return m_controller.allChannelCachesReady(); }, std::chrono::seconds(30)));
    // A second controller has no memory of the builds, so its answer rests on the files alone and
    // shows that the two builds left a complete cache on disk.
    EcgReviewController fresh;
    EXPECT_TRUE(test::await(fresh.hasCompleteCacheForSession(session)));
    fresh.dispose();

    // Another session's build never waits for this one.
    SessionRecorder other({.seed = 18, .fileCount = 1, .framesPerFile = 40});
    const StorageSessionModel elsewhere = makeSession(QStringLiteral("SX"), QStringLiteral("X-folder"), other);
    m_stages.clear();
    ASSERT_TRUE(buildAndWait(elsewhere));
    EXPECT_TRUE(linesOf(QStringLiteral("wait-older-session-work")).empty());
}

// Chained QString::arg calls would replace a %1 that came in with an earlier argument. An id, a
// name and a key that contain such markers must therefore come out unchanged, apart from the outer
// spaces of the id, which are trimmed.
TEST_F(EcgReviewControllerTest, PerfLinesWritePlaceholderLikeTextsAsTheyStand)
{
    StorageSessionModel session;
    session.sessionId = QStringLiteral(" S%1%2 ");
    session.sessionName = QStringLiteral("%3 病区");
    session.prefixKey = QStringLiteral("rec/%1/");
    const std::int64_t epoch = m_controller.setSession(session);
    // The answer is ignored on purpose: no folder was written for this session, and the test is
    // about the lines, not about the outcome.
    test::await(m_controller.waitBuildDone(epoch), std::chrono::seconds(30));
    const auto start = linesOf(QStringLiteral("set-session-start"));
    ASSERT_EQ(start.size(), 1u);
    // The epoch is 1 because this is the first session set on a new controller. The anchors at
    // both ends rule out any extra text around the line.
    const QRegularExpression line(
        QStringLiteral(R"(^\[ReplayPerf\]\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3,6}\] sid=S%1%2 epoch=1 buildEpoch=1 )"
                       R"(stage=set-session-start costMs=0 sessionName=%3 病区 prefixKey=rec/%1/$)"));
    EXPECT_TRUE(line.match(start[0]).hasMatch()) << start[0].toStdString();
    // The closing line keeps the build's own failure text whole, too.
    const auto totals = linesOf(QStringLiteral("build-init-total"));
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_TRUE(totals[0].contains(QStringLiteral("sid=S%1%2 epoch=1 buildEpoch=1 stage=build-init-total costMs=")))
        << totals[0].toStdString();
    // Holds with or without a failure: if there is no error, the line has to end right after
    // "error=".
    EXPECT_TRUE(totals[0].endsWith(QStringLiteral(" error=") + m_controller.error().value_or(QString())))
        << totals[0].toStdString();
}

TEST_F(EcgReviewControllerTest, AWorkerFailureEndsTheBuildWithItsText)
{
    SessionRecorder recorder({.seed = 8, .fileCount = 1, .framesPerFile = 50});
    const StorageSessionModel session = makeSession(QStringLiteral("SF"), QStringLiteral("F-folder"), recorder);
    // The worker returns without sending anything, so the controller has to notice the silent exit
    // itself instead of waiting for a message.
    setAfe8WorkerEntryForTesting([](const Afe8BuildRequest&, Afe8WorkerPort&) {});
    ASSERT_TRUE(buildAndWait(session));
    ASSERT_TRUE(m_controller.error());
    EXPECT_TRUE(m_controller.error()->contains(QStringLiteral("exited before sending done or error")));
    EXPECT_FALSE(m_controller.building());
    EXPECT_EQ(m_controller.readyChannelCacheCount(), 0);
    // One raw file is both the first and the last: its time span is read twice.
    const auto first = linesOf(QStringLiteral("read-session-start-first-done"));
    const auto last = linesOf(QStringLiteral("read-session-end-last-done"));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_TRUE(first[0].contains(QStringLiteral("fileIndex=1 hasBounds=true")));
    EXPECT_TRUE(last[0].contains(QStringLiteral("fileIndex=1 hasBounds=true")));
}

TEST_F(EcgReviewControllerTest, AMissingFragmentSplitsChannelZeroAndKeepsTheOthers)
{
    SessionRecorder recorder({.seed = 9, .fileCount = 2, .framesPerFile = 50});
    const StorageSessionModel session = makeSession(QStringLiteral("SG"), QStringLiteral("G-folder"), recorder);
    setAfe8WorkerEntryForTesting([](const Afe8BuildRequest& r, Afe8WorkerPort& port) {
        Afe8BuildRequest changed = r;
        if (r.fileIndex == 2) {
            // The second file yields its AFE cache but no channel 0 fragment. Joining is then
            // impossible, and channel 0 has to be split out of the AFE caches instead.
            changed.generatePerChannelCache = false;
            changed.perChannelOutputPaths.reset();
        }
        buildAfe8Worker(changed, port);
    });
    ASSERT_TRUE(buildAndWait(session));
    EXPECT_FALSE(m_controller.error());
    EXPECT_TRUE(m_controller.isChannelCacheReady(0));
    EXPECT_EQ(linesOf(QStringLiteral("preview-channel-cache-rebuild-total")).size(), 1u);
    const QString dir = *m_controller.sessionDirPath();
    // The fragment of file 1 was never joined, so unlike after a normal build it is still there.
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/AFE8_CH0_1.bin")));
    // Two files of 50 frames make 100 frames, each with 100 floats, or 400 bytes, for channel 0.
    EXPECT_EQ(QFileInfo(dir + QStringLiteral("/AFE8_CH0.bin")).size(), 100 * 400);
}

TEST_F(EcgReviewControllerTest, ASwitchDuringTheBackgroundChannelsStopsThemWithoutFlags)
{
    // 3000 frames give the background split enough work to be still running when the foreground
    // build has ended.
    SessionRecorder big({.seed = 10, .fileCount = 2, .framesPerFile = 1500});
    SessionRecorder small({.seed = 11, .fileCount = 1, .framesPerFile = 50});
    const StorageSessionModel a = makeSession(QStringLiteral("SH"), QStringLiteral("H-folder"), big);
    const StorageSessionModel b = makeSession(QStringLiteral("SI"), QStringLiteral("I-folder"), small);
    ASSERT_TRUE(buildAndWait(a));
    ASSERT_EQ(m_controller.readyChannelCacheCount(), 1);
    // Channel numbers are clamped: -1 asks about channel 0, which is ready, and 8 asks about
    // channel 7, which is not yet.
    EXPECT_TRUE(m_controller.isChannelCacheReady(-1));
    EXPECT_FALSE(m_controller.isChannelCacheReady(8));
    // The path must be taken before the switch, since afterwards the controller names B's folder.
    const QString dirA = *m_controller.sessionDirPath();
    const std::int64_t eb = m_controller.setSession(b);
    // The flags are reset inside setSession itself, before anything is awaited, so no caller sees
    // A's channels under B.
    EXPECT_EQ(m_controller.readyChannelCacheCount(), 0);
    EXPECT_TRUE(test::await(m_controller.waitBuildDone(eb), std::chrono::seconds(30)));
    // The old task is gone with its temporary files (and its folder, once its lease went).
    ASSERT_TRUE(test::waitUntil(
        [&] { return !QDir(dirA).exists() || QDir(dirA).entryList({QStringLiteral("*.tmp")}).isEmpty(); }));
    // A stopped background task must not log a total, since that line stands for a split that ran
    // to its end.
    for (const QString& line : linesOf(QStringLiteral("channel-cache-total"))) {
        EXPECT_FALSE(line.contains(QStringLiteral("sid=SH")));
    }
    ASSERT_TRUE(test::waitUntil([&] { return m_controller.allChannelCachesReady(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(m_controller.sessionDirPath()->contains(QStringLiteral("I-folder")));
}

TEST_F(EcgReviewControllerTest, AnAfeCacheRemovedDuringTheSplitLeavesItsChannelsUnready)
{
    SessionRecorder recorder({.seed = 12, .fileCount = 2, .framesPerFile = 300});
    const StorageSessionModel session = makeSession(QStringLiteral("SJ"), QStringLiteral("J-folder"), recorder);
    bool removed = false;
    const QMetaObject::Connection connection = QObject::connect(&m_controller, &EcgReviewController::changed, [&] {
        // Channel 0 alone accounts for 1/8, or 0.125, of the progress. Anything above that with
        // one channel ready means that the split of the other seven is under way, which is the
        // moment to remove the file.
        if (!removed && m_controller.readyChannelCacheCount() == 1 && m_controller.channelCacheProgress() > 0.125) {
            removed = QFile::remove(*m_controller.sessionDirPath() + QStringLiteral("/AFE8_ECGData_2.bin"));
        }
    });
    ASSERT_TRUE(buildAndWait(session));
    ASSERT_TRUE(test::waitUntil([&] { return removed && !m_controller.channelBuilding(); }, std::chrono::seconds(30)));
    QObject::disconnect(connection);
    // The seven channels are not flagged one by one, so a failure midway leaves just channel 0
    // ready.
    EXPECT_EQ(m_controller.readyChannelCacheCount(), 1);
    EXPECT_FALSE(m_controller.allChannelCachesReady());
    const auto totals = linesOf(QStringLiteral("channel-cache-total"));
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_TRUE(totals[0].contains(QStringLiteral("error="))) << totals[0].toStdString();
}

TEST_F(EcgReviewControllerTest, RPeaksMoveOntoTheTimeline)
{
    const double s = 1'700'000'000;
    {
        // A relative timeline (the device clock started at 300 s) and unix-time peaks.
        SessionRecorder relative({.seed = 13, .startTs = 300, .fileCount = 1, .framesPerFile = 50});
        StorageSessionModel session = makeSession(
            QStringLiteral("SK"), QStringLiteral("K-folder"), relative, std::vector<double>{s + 0.4, s + 300.5});
        // The record start becomes a unix time while the recording starts at 300 s on the device
        // clock. Peaks are shifted by this value.
        session.startTime = static_cast<std::int64_t>(s);
        ASSERT_TRUE(buildAndWait(session));
        ASSERT_TRUE(test::waitUntil([&] { return m_controller.rPeaks().has_value(); }));
        // The timeline runs from 300 to 310 s. The first peak becomes 0.4 and falls outside, so it
        // is dropped; the second becomes 300.5 and stays.
        EXPECT_EQ(*m_controller.rPeaks(), std::vector<double>{300.5});
    }
    SessionRecorder unix({.seed = 14, .fileCount = 1, .framesPerFile = 50});
    const StorageSessionModel session =
        makeSession(QStringLiteral("SL"), QStringLiteral("L-folder"), unix, std::vector<double>{s + 0.8, s + 1.6});
    ASSERT_TRUE(buildAndWait(session));
    ASSERT_TRUE(test::waitUntil([&] { return m_controller.rPeaks().has_value(); }));
    // This recording already runs on unix time, so the peaks need no shift and come back as
    // written.
    EXPECT_EQ(*m_controller.rPeaks(), (std::vector<double>{s + 0.8, s + 1.6}));
}

TEST_F(EcgReviewControllerTest, FrameIssuesOfAGappedFileAreSummed)
{
    SessionRecorder recorder({.seed = 15, .fileCount = 2, .framesPerFile = 100});
    recorder.addFault(2, 40, test::RawFrameFault::GapGoodCrc);
    const StorageSessionModel session = makeSession(QStringLiteral("SM"), QStringLiteral("M-folder"), recorder);
    ASSERT_TRUE(buildAndWait(session));
    EXPECT_TRUE(m_controller.hasFrameIssues());
    EXPECT_EQ(m_controller.frameIssueFileCount(), 1);
    // The gap is filled with two packets of 0.2 s each, which gives the 0.4 s below. Only file 2
    // carries the fault, so it alone is listed.
    EXPECT_EQ(m_controller.frameIssueStats().paddedPackets, 2);
    EXPECT_DOUBLE_EQ(m_controller.frameIssuePaddedDurationSec(), 0.4);
    ASSERT_EQ(m_controller.frameIssueCaches().size(), 1u);
    EXPECT_EQ(m_controller.frameIssueCaches()[0].fileIndex, 2);
}

TEST_F(EcgReviewControllerTest, ChannelClampAndProgressThrottle)
{
    EXPECT_FALSE(m_controller.isChannelCacheReady(-1));
    EXPECT_FALSE(m_controller.allChannelCachesReady());
    // A line is written for the first value, after a large enough step from the last one written,
    // and at the end. 0.03 and 0.04 are too close to 0.0, 0.06 is far enough, 0.07 is only 0.01
    // further, and 1.0 is the end.
    for (const double p : {0.0, 0.03, 0.04, 0.06, 0.07, 1.0}) {
        m_controller.debugBuildProgress(0, 1, QStringLiteral("s"), QStringLiteral("x"), 1, p);
    }
    const auto lines = linesOf(QStringLiteral("build-progress"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("progress=0.0000")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("progress=0.0600")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("progress=1.0000")));
}

TEST_F(EcgReviewControllerTest, DisposeDuringABuildDeletesTheFolderWhenTheLastLeaseGoes)
{
    SessionRecorder recorder({.seed = 16, .fileCount = 1, .framesPerFile = 100});
    const StorageSessionModel session = makeSession(QStringLiteral("SN"), QStringLiteral("N-folder"), recorder);
    std::atomic<bool> started = false;
    setAfe8WorkerEntryForTesting([&started](const Afe8BuildRequest& r, Afe8WorkerPort& port) {
        // Set before the sleep, so the test thread has about 200 ms to dispose the controller
        // while the worker is inside the build.
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        buildAfe8Worker(r, port);
    });
    const std::int64_t epoch = m_controller.setSession(session);
    ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
    const QString dir = workDir(QStringLiteral("N-folder"));
    ASSERT_TRUE(QDir(dir).exists());
    m_controller.dispose();
    EXPECT_TRUE(QDir(dir).exists()); // the build still holds its lease
    // A wait on the running build is still answered after dispose. The folder goes only once that
    // build has let go of its lease, hence the polling that follows.
    EXPECT_TRUE(test::await(m_controller.waitBuildDone(epoch), std::chrono::seconds(30)));
    EXPECT_TRUE(test::waitUntil([&] { return !QDir(dir).exists(); }));
}

} // namespace
} // namespace qv
