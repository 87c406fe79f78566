/*
 * Tests a receiver that joins a live-media room, takes chunks from its data messages, puts them
 * together into frames and reports frames, statuses and errors through callbacks and streams. A
 * fake client hands out fake rooms, so each test decides how a join ends and which chunks arrive
 * in which order. The chunk tests compare the delivered frame ids with the order counters and the
 * number of unfinished frames. The others follow the life cycle from start through stop to
 * dispose, and the statistics on a fake clock.
 */
#include "common/utils/performance_log.h"
#include "core/livekit/hex_data_receiver.h"
#include "fixtures/fake_live_stream_client.h"
#include "fixtures/live_stream_frames.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <variant>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::FakeLiveMediaRoom;
using test::FakeLiveStreamClient;
using test::waitUntil;
namespace receiverStream = test::live_stream;

// Performance logging switched for one test.
class ScopedPerformanceLog
{
public:
    explicit ScopedPerformanceLog(bool enabled)
    {
        PerformanceLog::setEnabledQuery([enabled] { return enabled; });
    }

    ~ScopedPerformanceLog()
    {
        // An empty query takes the test's answer away again, so the setting does not leak into
        // later tests.
        PerformanceLog::setEnabledQuery({});
    }
};

// A receiver joined to a fake room, recording what it reports.
struct ReceiverHarness
{
    FakeLiveStreamClient client;
    test::ScopedLiveStreamClient installed{&client};
    std::vector<HexFrame> frames;
    std::vector<QString> statuses;
    std::vector<QString> errors;
    HexDataReceiver receiver{[this](std::exception_ptr error, const QString&) { errors.push_back(errorText(error)); },
                             [this](const HexFrame& frame) { frames.push_back(frame); },
                             [this](const QString& status) { statuses.push_back(status); },
                             QStringLiteral("receiver-token"),
                             QStringLiteral("wss://127.0.0.1:7880")};

    std::vector<std::uint32_t> frameIds() const
    {
        std::vector<std::uint32_t> ids;
        for (const HexFrame& frame : frames) {
            ids.push_back(frame.frameId);
        }
        return ids;
    }

    FakeLiveMediaRoom& room() const
    {
        // The newest room is the current one after a restart. There is none before the first
        // start, so call this after join().
        return *client.made.back();
    }

    void join()
    {
        await(receiver.start());
        // A failed ASSERT leaves only join(), not the test that called it.
        ASSERT_TRUE(receiver.isConnected());
    }
};

QByteArray payload(int size, char seed = 'a')
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        // The bytes run through 23 letters, a to w. That cycle does not match the 20-byte chunks,
        // so data put in the wrong place changes the frame.
        bytes[i] = static_cast<char>(seed + i % 23);
    }
    return bytes;
}

// A 30-byte frame with its 19-byte header cut into three chunks of at most 20 data bytes.
std::vector<QByteArray> threeChunks(std::uint32_t frameId)
{
    // The 49 bytes split into 20, 20 and 9.
    return receiverStream::chunks(frameId, payload(30), 20);
}

QByteArray oneChunkFrame(std::uint32_t frameId)
{
    // The limit of 1000 exceeds the 49 bytes, so the whole frame travels in chunk 0 and a single
    // message completes it.
    return receiverStream::chunks(frameId, payload(30), 1000).front();
}

struct Step
{
    QByteArray chunk;
    std::chrono::milliseconds after{0}; // fake time that passes before the chunk arrives
    QString topic = QStringLiteral("hex-stream");
};

std::vector<Step> steps(const std::vector<QByteArray>& chunks)
{
    std::vector<Step> out;
    for (const QByteArray& chunk : chunks) {
        out.push_back({chunk});
    }
    return out;
}

TEST(HexDataReceiver, ReassemblesAndCountsChunkSequences)
{
    const auto f7 = threeChunks(7);
    QByteArray flipped = f7[2];
    // Inverting the last byte leaves all lengths right, so just a check of the content can reject
    // the frame.
    flipped[flipped.size() - 1] = static_cast<char>(~flipped.back());
    // Chunk 0 of frame 7 whose frame header names frame 8.
    const QByteArray wrongHeader = receiverStream::chunk(7, 0, 3, threeChunks(8)[0].mid(10));
    const QByteArray data20 = payload(20);

    std::vector<Step> oversized;
    for (std::uint16_t i = 1; i <= 66; ++i) { // 66 000 bytes without chunk 0: beyond any frame length
        oversized.push_back({receiverStream::chunk(9, i, 4096, payload(1000))});
    }
    // Chunk 0 declares a frame of 49 bytes with its header, but three chunks of 20 bring 60. The
    // frame must be dropped at that point, not held until all five announced chunks are in.
    std::vector<Step> longerThanDeclared = {{receiverStream::chunk(7, 0, 5, f7[0].mid(10))},
                                            {receiverStream::chunk(7, 1, 5, payload(20))},
                                            {receiverStream::chunk(7, 2, 5, payload(20))}};
    std::vector<Step> manyFrames;
    for (std::uint32_t id = 1; id <= 1000; ++id) {
        // With just chunk 0 of each frame, none can complete, so they pile up in assembly.
        manyFrames.push_back({threeChunks(id)[0]});
    }

    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::uint32_t> frames;
        // Rows leave out trailing counts that stay 0.
        qint64 outOfOrder = 0;
        qint64 duplicates = 0;
        qint64 invalid = 0;
        std::size_t errors = 0;
        std::size_t inAssembly = 0;
    };

    const std::vector<Case> cases = {
        {"in order", steps(f7), {7}},
        {"2, 0, 1", steps({f7[2], f7[0], f7[1]}), {7}, 3},
        {"repeated chunk", steps({f7[0], f7[1], f7[1], f7[2]}), {7}, 0, 1},
        {"last chunk at 1.2 s, late chunks expire too",
         {{f7[0]}, {f7[1]}, {f7[2], 1200ms}, {f7[0], 1200ms}, {f7[1]}},
         {},
         2,
         0,
         0,
         0,
         1},
        {"chunk 0 naming another frame id", steps({f7[1], f7[2], wrongHeader}), {}, 2},
        {"one wrong byte", steps({f7[0], f7[1], flipped}), {}},
        {"count 0", steps({receiverStream::chunk(7, 0, 0, data20)}), {}, 0, 0, 1},
        {"count 4097", steps({receiverStream::chunk(7, 0, 4097, f7[0].mid(10))}), {}},
        {"index not below the count", steps({receiverStream::chunk(7, 3, 3, data20)}), {}, 0, 0, 1},
        {"data length beyond the chunk", steps({f7[0].left(f7[0].size() - 1), f7[1], f7[2]}), {}, 0, 0, 0, 0, 1},
        {"103 while 100 is expected: reset", steps({oneChunkFrame(99), oneChunkFrame(103)}), {99, 103}},
        {"102 while 100 is expected: out of order", steps({oneChunkFrame(99), oneChunkFrame(102)}), {99, 102}, 1},
        {"3000 while 5000 is expected: reset", steps({oneChunkFrame(4999), oneChunkFrame(3000)}), {4999, 3000}},
        {"ids wrap to 0", steps({oneChunkFrame(0xFFFFFFFF), oneChunkFrame(0)}), {0xFFFFFFFF, 0}},
        {"9-byte message", steps({QByteArray(9, '\0')}), {}, 0, 0, 1, 1},
        {"another topic", {{f7[0], 0ms, QStringLiteral("chat")}}, {}},
        {"repeated one-chunk frame", steps({oneChunkFrame(5), oneChunkFrame(5)}), {5}, 1},
        {"full retransmission", steps({f7[0], f7[1], f7[2], f7[0], f7[1], f7[2]}), {7}, 3},
        {"frame bytes beyond the declared length", longerThanDeclared, {}},
        {"66 000 bytes before chunk 0", oversized, {}, 1},
        {"1000 frame ids at once", manyFrames, {}, 999, 0, 0, 0, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        test::ScopedClock scoped(clock);
        // A new harness for each row starts the counters at zero. It is made after the fake clock
        // and so destroyed before it.
        ReceiverHarness h;
        h.join();
        for (const Step& step : c.steps) {
            // The time has to pass before the chunk is sent, since a frame's age is judged with
            // this clock.
            clock.advance(step.after);
            h.room().sendData(step.chunk, step.topic);
        }
        EXPECT_EQ(h.frameIds(), c.frames);
        const ChunkOrderMonitor& monitor = h.receiver.orderMonitor();
        EXPECT_EQ(monitor.outOfOrderChunks.get(), c.outOfOrder);
        EXPECT_EQ(monitor.duplicateChunks.get(), c.duplicates);
        EXPECT_EQ(monitor.invalidChunks.get(), c.invalid);
        EXPECT_EQ(h.errors.size(), c.errors);
        EXPECT_EQ(h.receiver.reassembler().framesInAssembly(), c.inAssembly);
        EXPECT_LE(monitor.trackedFrames(), 16u) << "per-frame order state is bounded with the frames";
    }
}

TEST(HexDataReceiver, DeliversFramesByteForByteOnBothOutputs)
{
    ReceiverHarness h;
    h.join();
    std::vector<HexFrame> streamed;
    const Subscription subscription = h.receiver.frames().listen([&](const HexFrame& f) { streamed.push_back(f); });
    const QByteArray frame = receiverStream::ecgSampleFrame(3, 72, 0);
    for (const QByteArray& chunk : receiverStream::chunks(41, frame)) {
        h.room().sendData(chunk);
    }
    ASSERT_EQ(h.frames.size(), 1u);
    EXPECT_EQ(h.frames[0].bytes, frame);
    EXPECT_EQ(h.frames[0].firstChunkMicros, std::nullopt) << "performance logging is off";
    ASSERT_EQ(streamed.size(), 1u);
    EXPECT_EQ(streamed[0].bytes, frame);
    // The total counts the frame's own bytes, without chunk or frame headers.
    EXPECT_EQ(h.receiver.totalBytes().get(), frame.size());
}

TEST(HexDataReceiver, KeepsBoundedFirstChunkTimesWhilePerformanceLogging)
{
    const ScopedPerformanceLog logging(true);
    ReceiverHarness h;
    h.join();
    for (std::uint32_t id = 1; id <= 600; ++id) {
        // Frames that never complete leave their first-chunk times behind, so without a limit 600
        // entries would be held.
        h.room().sendData(threeChunks(id)[0]);
    }
    EXPECT_EQ(h.receiver.firstChunkTimesHeld(), HexDataReceiver::maxFirstChunkTimes);
    const auto frame = threeChunks(700);
    for (const QByteArray& chunk : frame) {
        h.room().sendData(chunk);
    }
    ASSERT_EQ(h.frames.size(), 1u);
    EXPECT_TRUE(h.frames[0].firstChunkMicros.has_value());
    // Chunk 0 of frame 700 pushed out an older time, keeping the store full; completing the frame
    // then removed its own entry.
    EXPECT_EQ(h.receiver.firstChunkTimesHeld(), HexDataReceiver::maxFirstChunkTimes - 1) << "700's was taken out";
}

TEST(HexDataReceiver, ReportsAFailedJoinThreeWaysAndReleasesTheRoom)
{
    struct Case
    {
        const char* name;
        // For both outcomes an empty string means success, a text means failure with that text,
        // and nullopt means that no answer comes.
        std::optional<QString> prepare;
        std::optional<QString> connect;
        QString status; // empty: the join succeeds
    };

    const std::vector<Case> cases = {
        {"refused",
         QString(),
         QStringLiteral("join refused: token expired"),
         QStringLiteral("error: Exception: join refused: token expired")},
        {"connect never answers",
         QString(),
         std::nullopt,
         QStringLiteral("error: Exception: live-media connection timed out")},
        {"prepare fails",
         QStringLiteral("invalid live-media server address"),
         QString(),
         QStringLiteral("error: Exception: invalid live-media server address")},
        {"prepare never answers, join goes on", std::nullopt, QString(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverHarness h;
        // Short limits let the rows that never answer finish quickly.
        h.receiver.prepareLimit = 20ms;
        h.receiver.connectLimit = 50ms;
        auto room = std::make_shared<FakeLiveMediaRoom>();
        room->prepareOutcome = c.prepare;
        room->connectOutcome = c.connect;
        // The queued room is the one the next start() receives, which lets the test look at it
        // afterwards.
        h.client.queued.push_back(room);
        if (c.status.isEmpty()) {
            EXPECT_NO_THROW(await(h.receiver.start()));
            EXPECT_EQ(h.statuses, (std::vector<QString>{QStringLiteral("connecting"), QStringLiteral("connected")}));
            EXPECT_TRUE(h.receiver.isConnected());
            continue;
        }
        EXPECT_THROW(await(h.receiver.start()), Exception);
        EXPECT_EQ(h.statuses, (std::vector<QString>{QStringLiteral("connecting"), c.status}));
        EXPECT_EQ(h.receiver.status().get(), c.status);
        // mid(7) cuts off the leading "error: ", leaving the text that the error callback gets.
        EXPECT_EQ(h.errors, (std::vector<QString>{c.status.mid(7)}));
        EXPECT_EQ(room->disposeCalls, 1) << "the room made for the join is released";
        EXPECT_FALSE(h.receiver.isConnected());
        room->connectOutcome = QString();
        EXPECT_NO_THROW(await(h.receiver.start())) << "a failed start can be tried again";
    }
}

TEST(HexDataReceiver, ReportsTheRoomsEventsAsStatuses)
{
    ReceiverHarness h;
    h.join();
    // The test fires the room's callbacks by hand; the first two statuses in the list come from
    // the join itself.
    h.room().events.reconnecting();
    h.room().events.reconnected();
    h.room().events.disconnected();
    EXPECT_EQ(h.statuses,
              (std::vector<QString>{QStringLiteral("connecting"),
                                    QStringLiteral("connected"),
                                    QStringLiteral("reconnecting"),
                                    QStringLiteral("connected"),
                                    QStringLiteral("idle")}));
    EXPECT_EQ(h.client.made.size(), 1u) << "a disconnected room is not rejoined by the receiver";
}

TEST(HexDataReceiver, StopsOnceForConcurrentCallersKeepsCountersAndDisposesOnce)
{
    ReceiverHarness h;
    h.join();
    const auto f7 = threeChunks(7);
    // Chunk 1 arrives before chunk 0 and stays in the reassembler, where the frame must still find
    // it after the restart.
    h.room().sendData(f7[1]);
    ASSERT_EQ(h.receiver.orderMonitor().outOfOrderChunks.get(), 1);

    auto first = h.receiver.stop();
    // The second call is made before the first is awaited, so it has to share the stop in progress
    // instead of disconnecting again.
    auto second = h.receiver.stop();
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(h.client.made[0]->disconnectCalls, 1);
    EXPECT_EQ(h.client.made[0]->disposeCalls, 1);
    EXPECT_EQ(h.receiver.status().get(), QStringLiteral("idle"));
    EXPECT_FALSE(h.receiver.isConnected());

    await(h.receiver.start());
    ASSERT_EQ(h.client.made.size(), 2u);
    // These chunks go through the second room and complete frame 7 with the chunk 1 that came
    // through the first.
    h.room().sendData(f7[0]);
    h.room().sendData(f7[2]);
    EXPECT_EQ(h.frameIds(), std::vector<std::uint32_t>{7}) << "the reassembler survives a stop";
    EXPECT_EQ(h.receiver.orderMonitor().outOfOrderChunks.get(), 2) << "so do the counters";

    const std::size_t statusesBefore = h.statuses.size();
    auto disposing = h.receiver.dispose();
    auto again = h.receiver.dispose();
    await(std::move(disposing));
    await(std::move(again));
    EXPECT_EQ(h.client.made[1]->disconnectCalls, 1) << "the second dispose does not stop again";
    EXPECT_EQ(h.statuses.size(), statusesBefore) << "no status reaches onStatus once disposal began";
    // The status value still changes to idle, although the callback stays silent.
    EXPECT_EQ(h.receiver.status().get(), QStringLiteral("idle"));
    EXPECT_EQ(h.receiver.orderMonitor().outOfOrderChunks.get(), 0);
    EXPECT_TRUE(h.receiver.frames().isClosed());
    // Starting after disposal ends quietly: no exception and no new room.
    await(h.receiver.start());
    EXPECT_EQ(h.client.made.size(), 2u) << "a disposed receiver does not join";
}

TEST(HexDataReceiver, ReleasesARoomWhoseJoinEndsAfterDispose)
{
    ReceiverHarness h;
    auto room = std::make_shared<FakeLiveMediaRoom>();
    // The unanswered preparation holds the join open for up to 30 ms, long enough for the disposal
    // to begin in between.
    room->prepareOutcome = std::nullopt;
    h.client.queued.push_back(room);
    h.receiver.prepareLimit = 30ms;
    auto starting = h.receiver.start();
    await(h.receiver.dispose());
    await(std::move(starting));
    // Once its wait is over, the join must notice the disposal: it gives up before connecting and
    // still releases the room it had taken.
    EXPECT_EQ(room->connectCalls, 0);
    EXPECT_EQ(room->disposeCalls, 1);
    EXPECT_FALSE(h.receiver.isConnected());
}

TEST(HexDataReceiver, ComputesStatisticsOverTheWindow)
{
    FakeClock clock;
    test::ScopedClock scoped(clock);
    ReceiverHarness h;
    // Set before the join, so that the statistics run every few milliseconds of real time.
    h.receiver.statisticsPeriod = 5ms;
    // The statistics run on a real timer while the clock stands still, so a busy machine can run two
    // of them between two looks at the value; the first window's figures are caught as they are set.
    std::optional<double> firstRate;
    std::optional<double> firstThroughput;
    const Subscription rateWatch = h.receiver.frameRate().listen([&](const double& rate) {
        // Zero rates are skipped, and only the first positive one is kept, as later windows
        // without frames go back to 0.
        if (rate > 0 && !firstRate) {
            firstRate = rate;
        }
    });
    const Subscription throughputWatch = h.receiver.throughput().listen([&](const double& kbps) {
        if (kbps > 0 && !firstThroughput) {
            firstThroughput = kbps;
        }
    });
    h.join();
    for (std::uint32_t id = 1; id <= 5; ++id) {
        h.room().sendData(oneChunkFrame(id));
    }
    // All five frames of 30 bytes must be counted before the clock moves, or some could fall into
    // a later window.
    ASSERT_TRUE(waitUntil([&] { return h.receiver.totalBytes().get() == 150; }));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return firstRate.has_value() && firstThroughput.has_value(); }));
    // Five frames in one second of fake time give 5 per second, and 5 * 30 * 8 = 1200 bits give
    // 1.2 kilobits per second.
    EXPECT_DOUBLE_EQ(*firstRate, 5.0);
    EXPECT_DOUBLE_EQ(*firstThroughput, 5 * 30 * 8 / 1000.0);
    // Two seconds without a frame bring the rate to 0, but the total is not tied to the window and
    // stays.
    clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return h.receiver.frameRate().get() == 0; }));
    EXPECT_EQ(h.receiver.totalBytes().get(), 150);
}

} // namespace
} // namespace qv
