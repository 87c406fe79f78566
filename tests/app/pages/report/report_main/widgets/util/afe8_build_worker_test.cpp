/*
 * Checks how raw ECG frames are turned into the AFE8 cache file, its per-channel fragments and its
 * meta file. The first tests run the cache builder on readers and writers in memory, which makes
 * damaged input, gaps and short reads easy to produce. The later ones run the worker on files in a
 * temporary directory, first directly with a collecting port and then through the asynchronous
 * driver, which turns worker messages into a result or an exception. Frames come from helpers that
 * set the package index, the time anchor and the checksum state.
 */
#include "common/utils/storage_paths.h"
#include "fixtures/session_recorder.h"
#include "pages/report/report_main/widgets/util/afe8_build_worker.h"
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "pages/report/report_main/widgets/util/replay_raw_frame.h"
#include "test_support.h"
#include "toolkit/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace qv {
namespace {

using test::SessionRecorder;

// The 1600 values rise in steps of 1000 and start again after 97 of them. As 97 shares no factor
// with 8, the pattern does not line up with the eight channels, so a mixed-up channel shows in a
// comparison.
std::vector<float> rampValues(float base)
{
    std::vector<float> values(1600);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = base + static_cast<float>(i % 97) * 1000.0f;
    }
    return values;
}

// The package index is also the base of the values, so frames with different indexes differ in
// content. A timestampIndex above 0 makes the frame a time anchor; the default of 0 leaves it
// without one.
QByteArray
afe8Frame(std::uint32_t packageIndex, int timestampIndex = 0, std::int32_t timestamp = 0, bool goodCrc = true)
{
    return SessionRecorder::uploadFrame(
        packageIndex, timestampIndex, timestamp, rampValues(static_cast<float>(packageIndex)), goodCrc);
}

// Overwrites bytes 12 and 13, low byte first, in a finished frame; nothing else in it is
// recomputed.
QByteArray withType(QByteArray bytes, std::uint16_t type)
{
    bytes[12] = static_cast<char>(type & 0xFF);
    bytes[13] = static_cast<char>(type >> 8);
    return bytes;
}

// Serves a byte array and hands out at most m_cut bytes per call, which imitates a file that
// returns short reads. The cut must be at least 1, since a read of 0 bytes is also what the end of
// the data looks like.
class MemoryReader final : public Afe8ByteReader
{
public:
    MemoryReader(QByteArray bytes, std::size_t cut)
        : m_bytes(std::move(bytes))
        , m_cut(cut)
    {
    }

    std::int64_t length() override
    {
        return m_bytes.size();
    }

    std::size_t read(std::uint8_t* data, std::size_t maxBytes) override
    {
        const std::size_t left = static_cast<std::size_t>(m_bytes.size()) - m_pos;
        // The smallest of request, remainder and cut. With 10 bytes left, a request for 64 and a
        // cut of 7, the reads give 7, then 3, then 0.
        const std::size_t n = std::min({maxBytes, left, m_cut});
        std::memcpy(data, m_bytes.constData() + m_pos, n);
        m_pos += n;
        return n;
    }

    // The offset must lie between 0 and length(), because read() subtracts the position from the
    // size in unsigned arithmetic.
    void seek(std::int64_t offset) override
    {
        m_pos = static_cast<std::size_t>(offset);
    }

private:
    QByteArray m_bytes;
    std::size_t m_cut;
    std::size_t m_pos = 0;
};

// Counts the bytes written and keeps them only on request, so the gap test can check a size of
// about 96 MB without holding it.
class MemoryWriter final : public Afe8ByteWriter
{
public:
    explicit MemoryWriter(bool keep = true)
        : m_keep(keep)
    {
    }

    void write(const std::uint8_t* data, std::size_t size) override
    {
        written += static_cast<std::int64_t>(size);
        if (m_keep) {
            bytes.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        }
    }

    QByteArray bytes;
    std::int64_t written = 0;

private:
    bool m_keep;
};

class CollectingPort final : public Afe8WorkerPort
{
public:
    void send(Afe8WorkerMessage message) override
    {
        messages.push_back(std::move(message));
    }

    // A negative limit never stops, and the checks are then not counted either. With a limit of 3
    // the first three calls return false and the fourth returns true. The counter is mutable
    // because the interface makes this method const.
    [[nodiscard]] bool stopRequested() const override
    {
        return stopAfterChecks >= 0 && ++checks > stopAfterChecks;
    }

    std::vector<Afe8WorkerMessage> messages;
    std::int64_t stopAfterChecks = -1;
    mutable std::int64_t checks = 0;
};

struct Built
{
    Afe8CacheBuilder::Outcome outcome;
    QByteArray afe;
    QByteArray fragment;
    std::vector<Afe8WorkerMessage> messages;
};

// Runs one build for channel 0 alone, with a single fragment writer to match. The default cut of 1
// << 30 is larger than any input here, so reads are then not shortened. The results are copied out
// because the writers and the port end with this function.
Built buildInMemory(const QByteArray& raw, std::size_t cut = 1 << 30)
{
    MemoryReader reader(raw, cut);
    MemoryWriter afe;
    MemoryWriter fragment;
    CollectingPort port;
    Afe8CacheBuilder builder(1, 500, {0}, reader, afe, {&fragment}, port);
    Built built;
    built.outcome = builder.run();
    built.afe = afe.bytes;
    built.fragment = fragment.bytes;
    built.messages = port.messages;
    return built;
}

TEST(Afe8CacheBuilder, CountsFramesGapsAndResyncsAlikeForEveryCutOfTheReads)
{
    // The usual first frame: package 7, carrying the anchor that puts its start at 1000 s.
    const QByteArray f7 = afe8Frame(7, 1, 1000);

    struct Case
    {
        const char* name;
        QByteArray raw;
        std::int64_t packets;
        // In the order of the initialisers: frames dropped, frames taken, packets padded, bytes
        // skipped, frames of a wrong type, and whether any bytes had to be skipped.
        AfeFrameIssueStats stats;
        std::optional<double> startTs;
        std::optional<double> endTs;
    };

    // A packet lasts 100 samples / 500 per second = 0.2 s, so three frames from 1000.0 end at
    // 1000.6. A jump from 7 to 10 pads 8 and 9, giving 4 packets, yet those two do not move the
    // end time. The frame of type 3 costs 6443 skipped bytes, one less than its length of 6444.
    const std::vector<Case> cases = {
        {"three frames in a row", f7 + afe8Frame(8) + afe8Frame(9), 3, {0, 3, 0, 0, 0, false}, 1000.0, 1000.6},
        {"jump with a good CRC pads", f7 + afe8Frame(10), 4, {0, 2, 2, 0, 0, false}, 1000.0, 1000.4},
        {"jump with a bad CRC drops", f7 + afe8Frame(10, 0, 0, false), 1, {1, 1, 0, 0, 0, false}, 1000.0, 1000.2},
        {"repeated and backward indexes drop",
         f7 + afe8Frame(8) + afe8Frame(8) + afe8Frame(6) + afe8Frame(9),
         3,
         {2, 3, 0, 0, 0, false},
         1000.0,
         1000.6},
        {"five trailing bytes are skipped",
         f7 + afe8Frame(8) + QByteArray(5, '\x01'),
         2,
         {0, 2, 0, 5, 0, true},
         1000.0,
         1000.4},
        {"a cut third frame is skipped and dropped",
         f7 + afe8Frame(8) + afe8Frame(9).left(100),
         2,
         {1, 2, 0, 100, 0, true},
         1000.0,
         1000.4},
        {"leading garbage", QByteArray(3, '\x05') + f7 + afe8Frame(8), 2, {0, 2, 0, 3, 0, true}, 1000.0, 1000.4},
        {"type 3 after a head magic",
         f7 + withType(afe8Frame(8), 3) + afe8Frame(8),
         2,
         {1, 2, 0, 6443, 1, true},
         1000.0,
         1000.4},
        // Packets padded before the first anchor count: the cache starts 5 packets before it.
        {"lost frames before the first anchor",
         afe8Frame(0) + afe8Frame(5, 1, 1000),
         6,
         {0, 2, 4, 0, 0, false},
         999.0,
         1000.2},
        {"no anchor", afe8Frame(1) + afe8Frame(2), 2, {0, 2, 0, 0, 0, false}, std::nullopt, std::nullopt},
        {"empty file", QByteArray(), 0, {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built whole = buildInMemory(c.raw);
        EXPECT_EQ(whole.outcome.processedPackets, c.packets);
        EXPECT_EQ(whole.outcome.stats, c.stats);
        EXPECT_EQ(whole.outcome.startTs, c.startTs);
        if (c.endTs) {
            ASSERT_TRUE(whole.outcome.endTs);
            // The end is reached by adding steps of 0.2 s, which has no exact binary form, so it
            // is compared with a tolerance.
            EXPECT_NEAR(*whole.outcome.endTs, *c.endTs, 1e-9);
        }
        // 100 samples of 8 channels at 4 bytes each make 3200 bytes per packet; a fragment holds
        // one channel and so 400. Padded packets count like received ones.
        EXPECT_EQ(whole.afe.size(), c.packets * 3200);
        EXPECT_EQ(whole.fragment.size(), c.packets * 400);
        ASSERT_FALSE(whole.messages.empty());
        EXPECT_EQ(whole.messages.back().p01, 1.0); // the final progress always goes out
        // The cuts are a single byte, a few bytes, one byte short of a frame and exactly one
        // frame. Whatever the split, the output and the counts must match those of the uncut read.
        for (const std::size_t cut : {1u, 7u, 6443u, 6444u}) {
            SCOPED_TRACE(cut);
            const Built cutUp = buildInMemory(c.raw, cut);
            EXPECT_EQ(cutUp.afe, whole.afe);
            EXPECT_EQ(cutUp.fragment, whole.fragment);
            EXPECT_EQ(cutUp.outcome.stats, whole.outcome.stats);
        }
    }
}

TEST(Afe8CacheBuilder, PaddedPacketsAreZeroAndFragmentsHoldTheirChannel)
{
    const Built built = buildInMemory(afe8Frame(7, 1, 1000) + afe8Frame(10));
    ASSERT_EQ(built.afe.size(), 4 * 3200);
    // Packet 0 is frame 7 and packet 3 is frame 10, so the two missing ones fill bytes 3200 to
    // 9599.
    EXPECT_EQ(built.afe.mid(3200, 6400), QByteArray(6400, '\0'));
    // Rules out a cache that is zero throughout, which would pass the check above as well.
    EXPECT_NE(built.afe.left(3200), QByteArray(3200, '\0'));
    // Samples are interleaved: channel 0 is the first 4 bytes of each 32-byte row, while its
    // fragment holds the same values back to back. 400 samples cover all 4 packets, the padded
    // ones included.
    for (int s = 0; s < 400; ++s) {
        ASSERT_EQ(std::memcmp(built.afe.constData() + 32 * s, built.fragment.constData() + 4 * s, 4), 0) << s;
    }
}

TEST(Afe8CacheBuilder, AGapAbove30000FailsAndOneOf30000IsPadded)
{
    {
        // From 100 to 30101 the packages 101 to 30100 are missing, which is exactly 30000. With
        // the two real frames that makes 30002 packets.
        MemoryReader reader(afe8Frame(100, 1, 1000) + afe8Frame(30101), 1 << 30);
        MemoryWriter afe(false);
        CollectingPort port;
        Afe8CacheBuilder builder(4, 500, {}, reader, afe, {}, port);
        const auto outcome = builder.run();
        EXPECT_EQ(outcome.stats.paddedPackets, 30000);
        EXPECT_EQ(afe.written, 30002 * 3200);
    }
    // One package further the gap is 30102 - 100 - 1 = 30001 and the build throws. The frameIndex
    // in the text counts from 0, so 1 is the second frame.
    MemoryReader reader(afe8Frame(100, 1, 1000) + afe8Frame(30102), 1 << 30);
    MemoryWriter afe(false);
    CollectingPort port;
    Afe8CacheBuilder builder(4, 500, {}, reader, afe, {}, port);
    try {
        (void)builder.run();
        FAIL() << "the gap must fail the build";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(),
                     "Bad state: Abnormal ECG packageIndex gap: previous=100 current=30102 gap=30001 max=30000 "
                     "fileIndex=4 frameIndex=1");
    }
}

TEST(Afe8CacheBuilder, ChannelListKeepsZeroToSevenInOrder)
{
    const std::vector<int> all{0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(afe8ChannelList(std::nullopt), all);
    EXPECT_EQ(afe8ChannelList(std::vector<std::int64_t>{}), all);
    // Unlike an absent or empty list, a list with nothing but invalid channels selects none, not
    // all eight.
    EXPECT_EQ(afe8ChannelList(std::vector<std::int64_t>{9, -1}), std::vector<int>{});
    EXPECT_EQ(afe8ChannelList(std::vector<std::int64_t>{3, 8, 0}), (std::vector<int>{3, 0}));
}

// ---- the worker over files ----

class Afe8WorkerTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const
    {
        return m_dir.filePath(name);
    }

    // Replaces whatever an earlier call wrote, so a test can call it once per case. The file is
    // flushed and closed when it goes out of scope, before a worker opens it.
    void writeRaw(const QByteArray& bytes) const
    {
        QFile file(path(QStringLiteral("ecgdata_1.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    Afe8BuildRequest request() const
    {
        Afe8BuildRequest r;
        r.fileIndex = 1;
        r.inputPath = path(QStringLiteral("ecgdata_1.bin"));
        r.outputPath = path(QStringLiteral("AFE8_ECGData_1.bin"));
        return r;
    }

    // Whether this process still holds the file open.
    static bool isOpenHere(const QString& file)
    {
        // Resolves links in the path of the temporary directory, because the entries under /proc
        // hold resolved paths. The weak form also accepts a file that does not exist.
        const std::filesystem::path target = std::filesystem::weakly_canonical(file.toStdString());
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            // A descriptor may be closed between listing and reading; the error code turns that
            // into a mismatch instead of an exception.
            std::error_code ignored;
            if (std::filesystem::read_symlink(entry.path(), ignored) == target) {
                return true;
            }
        }
        return false;
    }

    QTemporaryDir m_dir;
};

TEST_F(Afe8WorkerTest, ReportsTheFixedErrorTexts)
{
    struct Case
    {
        const char* name;
        QByteArray raw;
        bool generate;
        std::optional<QStringList> paths;
        std::optional<std::vector<std::int64_t>> channels;
        QString error;
    };

    const QByteArray good = afe8Frame(1, 1, 1000) + afe8Frame(2);
    // The number of paths has to equal the number of selected channels: {9, -1} selects none, so
    // one path is too many, while an absent list selects all eight and needs eight paths.
    const std::vector<Case> cases = {
        {"no anchor",
         afe8Frame(1) + afe8Frame(2),
         false,
         {},
         {},
         "No timestamp anchor found (timestampIndex never > 0)."},
        {"empty file", QByteArray(), false, {}, {}, "No timestamp anchor found (timestampIndex never > 0)."},
        {"no channels but one path",
         good,
         true,
         QStringList{QStringLiteral("f.bin")},
         std::vector<std::int64_t>{9, -1},
         "perChannelOutputPaths must have length 0 when generatePerChannelCache=true"},
        {"paths absent", good, true, std::nullopt, std::nullopt, "perChannelOutputPaths must have length 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(c.raw);
        Afe8BuildRequest r = request();
        r.generatePerChannelCache = c.generate;
        r.perChannelOutputPaths = c.paths;
        r.channelIndicesToWrite = c.channels;
        CollectingPort port;
        buildAfe8Worker(r, port);
        ASSERT_FALSE(port.messages.empty());
        // The error is the last message, so nothing follows it, and the output file must already
        // be closed by then.
        EXPECT_EQ(port.messages.back().type, Afe8WorkerMessage::Type::Error);
        EXPECT_TRUE(port.messages.back().error.contains(c.error)) << port.messages.back().error.toStdString();
        EXPECT_FALSE(isOpenHere(r.outputPath));
    }
}

TEST_F(Afe8WorkerTest, WritesNoFragmentWithoutChannelsAndClosesEverythingOnAStop)
{
    writeRaw(afe8Frame(1, 1, 1000) + afe8Frame(2) + afe8Frame(3));
    Afe8BuildRequest r = request();
    // No channel is left after filtering, yet the main cache is still written in full.
    r.channelIndicesToWrite = std::vector<std::int64_t>{9, -1};
    CollectingPort port;
    buildAfe8Worker(r, port);
    ASSERT_EQ(port.messages.back().type, Afe8WorkerMessage::Type::Done);
    EXPECT_EQ(port.messages.back().processedPackets, 3);
    EXPECT_EQ(QFileInfo(r.outputPath).size(), 3 * 3200);

    // A stop request in the middle of the file: nothing more is sent and no file stays open.
    r.generatePerChannelCache = true;
    r.channelIndicesToWrite = std::vector<std::int64_t>{0};
    r.perChannelOutputPaths = QStringList{path(QStringLiteral("AFE8_CH0_1.bin"))};
    CollectingPort stopping;
    // The first three checks let the build go on and the fourth one stops it.
    stopping.stopAfterChecks = 3;
    buildAfe8Worker(r, stopping);
    for (const auto& m : stopping.messages) {
        // A stopped worker sends neither done nor error; the caller must not wait for a closing
        // message.
        EXPECT_EQ(m.type, Afe8WorkerMessage::Type::Progress);
    }
    EXPECT_FALSE(isOpenHere(r.outputPath));
    EXPECT_FALSE(isOpenHere(r.perChannelOutputPaths->front()));
    EXPECT_FALSE(isOpenHere(r.inputPath));
    // Both runs used the same output path, so neither of them has left a meta file: the worker
    // called on its own does not write one.
    EXPECT_FALSE(QFileInfo::exists(EcgReviewFileOps::afeCacheMetaPathOf(r.outputPath)));
}

TEST_F(Afe8WorkerTest, DriverBuildsARecordedFileAndWritesItsMeta)
{
    SessionRecorder recorder({.fileCount = 1, .framesPerFile = 60});
    writeRaw(recorder.rawFile(1));
    const Afe8BuildRequest r = request();
    std::vector<AfeBuildProgress> progress;
    // The driver runs the worker and then adds the meta file, which the direct calls above do not
    // do.
    const AfeCacheInfo info = test::await(EcgReviewFileOps::buildAfe8CacheForOneFile(
        std::vector<std::int64_t>{0},
        1,
        true,
        r.inputPath,
        [&](AfeBuildProgress p) { progress.push_back(p); },
        r.outputPath,
        QStringList{path(QStringLiteral("AFE8_CH0_1.bin"))}));
    EXPECT_EQ(info.packets, 60);
    EXPECT_DOUBLE_EQ(info.startTs, recorder.startTs());
    EXPECT_DOUBLE_EQ(info.endTs, recorder.endTs());
    EXPECT_EQ(QFileInfo(r.outputPath).size(), 60 * 3200);
    EXPECT_EQ(QFileInfo(path(QStringLiteral("AFE8_CH0_1.bin"))).size(), 60 * 400);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().p01, 1.0);
    // Possible only after the build, as it reads the meta written there; it must give back the
    // same info without building again.
    const auto loaded = test::await(EcgReviewFileOps::tryLoadAfeCacheInfoFromMeta(1, r.inputPath, r.outputPath));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, info);
    // The time-bounds scan agrees with the cache on where the file starts.
    const auto bounds = test::await(EcgReviewFileOps::peekRawEcgTimeBounds(r.inputPath));
    ASSERT_TRUE(bounds);
    EXPECT_DOUBLE_EQ(bounds->startTs, info.startTs);
}

TEST_F(Afe8WorkerTest, AMetaThatCannotBeWrittenFailsTheBuildWithTheWritersOwnError)
{
    SessionRecorder recorder({.fileCount = 1, .framesPerFile = 20});
    writeRaw(recorder.rawFile(1));
    const Afe8BuildRequest r = request();
    // A folder where the meta file belongs: the writer cannot open it.
    ASSERT_TRUE(QDir().mkpath(EcgReviewFileOps::afeCacheMetaPathOf(r.outputPath)));
    // The cache itself can be built here, so the error has to come from the last step. Its text
    // starts with "Exception:", where the worker faults tested below give "Bad state:".
    try {
        (void)test::await(EcgReviewFileOps::buildAfe8CacheForOneFile(
            std::nullopt, 1, false, r.inputPath, {}, r.outputPath, std::nullopt));
        ADD_FAILURE() << "the build must fail";
    } catch (const std::exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Exception: Cannot write AFE8_ECGData_1.bin.meta.json"));
    }
}

TEST_F(Afe8WorkerTest, DriverFailsForEveryKindOfWorkerFault)
{
    // The raw file is a valid one with an anchor, so the failures below come only from the
    // replaced worker entry.
    writeRaw(afe8Frame(1, 1, 1000));

    struct Case
    {
        const char* name;
        Afe8WorkerEntry entry;
        QString text;
    };

    // Three ways for a worker to end without success: it reports an error, it throws, or it
    // returns without a closing message. The driver has to turn each of them into a StateError,
    // since a caller would otherwise wait for a result that never comes.
    const std::vector<Case> cases = {
        {"error message",
         [](const Afe8BuildRequest& r, Afe8WorkerPort& port) {
             Afe8WorkerMessage m;
             m.type = Afe8WorkerMessage::Type::Error;
             m.fileIndex = r.fileIndex;
             m.error = QStringLiteral("disk on fire");
             port.send(m);
         },
         "Bad state: disk on fire"},
        {"throw",
         [](const Afe8BuildRequest&, Afe8WorkerPort&) { throw std::runtime_error("wild pointer"); },
         "Bad state: AFE cache worker failed fileIndex=1 input="},
        {"silent end",
         [](const Afe8BuildRequest&, Afe8WorkerPort&) {},
         "Bad state: AFE cache worker exited before sending done or error fileIndex=1 input="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setAfe8WorkerEntryForTesting(c.entry);
        const Afe8BuildRequest r = request();
        try {
            (void)test::await(EcgReviewFileOps::buildAfe8CacheForOneFile(
                std::nullopt, 1, false, r.inputPath, {}, r.outputPath, std::nullopt));
            // Records the failure and goes on, so the remaining cases still run and the entry is
            // restored after the loop.
            ADD_FAILURE() << "the build must fail";
        } catch (const StateError& e) {
            // Only the beginning is compared, because the input path that follows lies in a
            // temporary directory and differs from run to run.
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(c.text)) << e.what();
        }
        EXPECT_FALSE(QFileInfo::exists(EcgReviewFileOps::afeCacheMetaPathOf(r.outputPath)));
    }
    // The entry outlives the test, so an empty one is set to bring back the real worker for later
    // builds.
    setAfe8WorkerEntryForTesting({});
}

} // namespace
} // namespace qv
