/*
 * Covers the dashboard's path from a pushed frame to the ring buffers that are drawn. pushFrame
 * cuts a block into chunks and queues them, and flushAdaptiveChunks, called here by hand in place
 * of a timer, writes one or more chunks per tick depending on the backlog. The cases use flat
 * sample blocks and compare write positions and queue lengths, mostly with rings large enough not
 * to wrap. Scores, impedances, resizing and the render log are checked on the same controller.
 */
#include "pages/ecg_display/dashboard/ecg_dashboard_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace qv {
namespace {

// Each channel holds the rising values start, start + 1 and so on, and as many sensor blocks as
// ECG blocks are added with the same content.
std::shared_ptr<const EcgFrameBlocks> frameOf(std::size_t samples, std::size_t ecgChannels = 8, float start = 1)
{
    auto blocks = std::make_shared<EcgFrameBlocks>();
    for (std::size_t c = 0; c < ecgChannels; ++c) {
        std::vector<float> block(samples);
        std::iota(block.begin(), block.end(), start);
        blocks->ecg.push_back(block);
        blocks->sensor.push_back(block);
    }
    return blocks;
}

TEST(EcgDashboardController, CutsFramesIntoChunksOfItsSize)
{
    struct Case
    {
        const char* name;
        int chunkSize;
        std::size_t samples;
        std::vector<int> chunkLengths;
    };

    const std::vector<Case> cases = {
        {"live media", 20, 100, {20, 20, 20, 20, 20}},
        {"bluetooth", 8, 40, {8, 8, 8, 8, 8}},
        {"uneven tail", 30, 100, {30, 30, 30, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EcgDashboardController controller(c.chunkSize, 500, 10000);
        controller.pushFrame(frameOf(c.samples));
        ASSERT_EQ(controller.queuedChunks(), c.chunkLengths.size());
        // The counter does not begin at zero on a new ring, so chunk lengths are measured as
        // differences from this reading.
        qint64 counter = controller.ecg(0)->writeCounter();
        for (const int length : c.chunkLengths) {
            // One chunk per tick while the queue is short.
            controller.flushAdaptiveChunks();
            EXPECT_EQ(controller.ecg(0)->writeCounter() - counter, length);
            counter = controller.ecg(0)->writeCounter();
        }
    }
}

TEST(EcgDashboardController, IgnoresFramesWithoutEcgAndUsesAtMostEightChannels)
{
    EcgDashboardController controller(20, 500, 1000);
    controller.pushFrame(std::make_shared<EcgFrameBlocks>());
    EXPECT_EQ(controller.queuedChunks(), 0U);
    // Ten channels are offered and the last of the eight rings is read, which must hold the 20
    // samples of the single chunk.
    controller.pushFrame(frameOf(20, 10));
    controller.flushAdaptiveChunks();
    EXPECT_EQ(controller.ecg(7)->writeIndex(), 20);
}

TEST(EcgDashboardController, ChunkViewsNeverReadPastTheirBlock)
{
    EcgDashboardController controller(20, 500, 1000);
    auto blocks = std::make_shared<EcgFrameBlocks>();
    blocks->ecg.assign(8, std::vector<float>(100, 1.0F));
    // The ECG block sets the number of chunks, here five. The first sensor runs out inside the
    // second chunk and gives 20 + 10 samples, then nothing; the empty one never advances.
    blocks->sensor = {std::vector<float>(30, 2.0F), std::vector<float>{}};
    controller.pushFrame(blocks);
    for (int i = 0; i < 5; ++i) {
        controller.flushAdaptiveChunks();
    }
    EXPECT_EQ(controller.ecg(0)->writeIndex(), 100);
    EXPECT_EQ(controller.sensor(0)->writeIndex(), 30);
    EXPECT_EQ(controller.sensor(1)->writeIndex(), 0);
}

TEST(EcgDashboardController, TimerPeriodFollowsChunkAndRateAndNeverReachesZero)
{
    struct Case
    {
        int chunkSize;
        int sps;
        int periodMs;
    };

    // The period is chunk size * 1000 / rate: 20 * 1000 / 500 = 40 ms. One sample at 5000 per
    // second would be 0.2 ms and is raised to 1.
    for (const auto& c : std::vector<Case>{{20, 500, 40}, {25, 500, 50}, {8, 200, 40}, {1, 5000, 1}}) {
        SCOPED_TRACE(testing::Message() << c.chunkSize << " at " << c.sps);
        EcgDashboardController controller(c.chunkSize, c.sps, 1000);
        EXPECT_EQ(controller.chunkPeriod().count(), c.periodMs);
    }
}

TEST(EcgDashboardController, WorksOffABacklogAndDropsWhatIsOlderThanTwoSeconds)
{
    struct Case
    {
        std::size_t queued;
        std::size_t written;
        std::size_t left;
    };

    // 15 chunks (0.6 s) is the target: one per tick; from 16, ceil(2 * 16/15) + 1 = 4; beyond 2 s
    // the queue is cut back to 15 (85 of 100 dropped) and one is written.
    for (const auto& c : std::vector<Case>{{15, 1, 14}, {16, 4, 12}, {100, 1, 14}}) {
        SCOPED_TRACE(c.queued);
        EcgDashboardController controller(20, 500, 10000);
        // A frame of 20 samples is exactly one chunk, so the loop count is also the queue length.
        for (std::size_t i = 0; i < c.queued; ++i) {
            controller.pushFrame(frameOf(20));
        }
        const quint64 version = controller.version().get();
        controller.flushAdaptiveChunks();
        // The index equals the number of samples written because even four chunks, 80 samples,
        // stay far below the 10000 slots.
        EXPECT_EQ(static_cast<std::size_t>(controller.ecg(0)->writeIndex()), c.written * 20);
        EXPECT_EQ(controller.queuedChunks(), c.left);
        EXPECT_EQ(controller.version().get(), version + 1) << "one version step per tick";
    }
}

TEST(EcgDashboardController, SteadyFramesAdvanceOneChunkPerTickAndABurstIsWorkedBack)
{
    // Bluetooth: 40 samples every 200 ms, a tick every 40 ms writes one chunk of 8.
    EcgDashboardController steady(8, 200, 2800);
    // Each frame brings five chunks and the five ticks write them all, so the queue is empty again
    // before the next frame.
    for (int frame = 0; frame < 10; ++frame) {
        steady.pushFrame(frameOf(40));
        for (int tick = 0; tick < 5; ++tick) {
            const qint64 before = steady.ecg(0)->writeCounter();
            steady.flushAdaptiveChunks();
            ASSERT_EQ(steady.ecg(0)->writeCounter() - before, 8) << "frame " << frame << " tick " << tick;
        }
    }
    // Live media: a 3 s burst (15 frames, 75 chunks) is cut to 15 chunks on the next tick.
    EcgDashboardController burst(20, 500, 10000);
    for (int frame = 0; frame < 15; ++frame) {
        burst.pushFrame(frameOf(100));
    }
    burst.flushAdaptiveChunks();
    // The tick that trimmed the queue also wrote one chunk, so that one is added back to reach the
    // target of 15.
    EXPECT_EQ(burst.queuedChunks() + 1, 15U);
}

TEST(EcgDashboardController, RingBufferWrapsInPlace)
{
    RingBuffer ring(5);
    EXPECT_FALSE(ring.hasData());
    const std::vector<float> samples{1, 2, 3, 4, 5, 6, 7};
    // Samples 1 to 5 fill the ring, then 6 and 7 overwrite slots 0 and 1, which leaves the write
    // index at 2.
    ring.addSamples(samples);
    EXPECT_EQ(ring.writeIndex(), 2);
    // The counter starts at the capacity, so seven samples give 5 + 7 = 12.
    EXPECT_EQ(ring.writeCounter(), 12);
    EXPECT_EQ(ring.filledSlots(), 5);
    EXPECT_EQ(ring.values()[0], 6);
    EXPECT_EQ(ring.values()[1], 7);
    EXPECT_EQ(ring.newestSlot(), 1);
    ring.addSamples(std::vector<float>{8}, 0xFFE53935);
    EXPECT_EQ(ring.colored()[2], 1);
    EXPECT_EQ(ring.colors()[2], 0xFFE53935);
    // Writing goes on at slot 3 and wraps, so 9 to 13 land in slots 3, 4, 0, 1 and 2. The last one
    // replaces the coloured sample and clears its flag.
    ring.addSamples(std::vector<float>{9, 10, 11, 12, 13});
    EXPECT_EQ(ring.colored()[2], 0);
    EXPECT_EQ(ring.colors()[2], 0xFFE53935) << "an uncoloured write keeps the old colour value";
}

TEST(EcgDashboardController, ResizesOnlyWhenThePointCountChanges)
{
    EcgDashboardController controller(20, 500, 10000);
    const auto ring = controller.ecg(0);
    controller.resizeTotalPoints(10);
    EXPECT_EQ(controller.totalPoints(), 100) << "at least one major cell";
    EXPECT_NE(controller.ecg(0), ring);
    const quint64 version = controller.version().get();
    // The request for 10 points is raised to 100 again, which is the present size, so the rings
    // are kept and the version does not move.
    controller.resizeTotalPoints(10);
    EXPECT_EQ(controller.version().get(), version);
}

TEST(EcgDashboardController, ScoresImpedancesAndClearing)
{
    EcgDashboardController controller(20, 500, 1000);
    EXPECT_TRUE(std::isnan(controller.score(0).get()));
    EXPECT_EQ(controller.imped(0).get(), -1);
    // Ten scores are given for eight channels: the NaN is stored as 0, and channel 7 takes the
    // eighth entry, 6.
    controller.refreshScores({std::nan(""), 6.5, 1, 2, 3, 4, 5, 6, 7, 8});
    controller.refreshImpeds({-5, 12});
    EXPECT_EQ(controller.score(0).get(), 0.0);
    EXPECT_EQ(controller.score(7).get(), 6.0);
    EXPECT_EQ(controller.imped(0).get(), 0);
    EXPECT_EQ(controller.imped(1).get(), 12);
    // An impedance list shorter than the channel count leaves the remaining channels at the unset
    // value -1.
    EXPECT_EQ(controller.imped(2).get(), -1);

    controller.pushFrame(frameOf(100));
    controller.flushAdaptiveChunks();
    // Clearing empties the queue and the rings, and returns scores to NaN and impedances to -1,
    // the same values a new controller has.
    controller.clearRealtimeData();
    EXPECT_EQ(controller.queuedChunks(), 0U);
    EXPECT_FALSE(controller.ecg(0)->hasData());
    EXPECT_TRUE(std::isnan(controller.score(1).get()));
    EXPECT_EQ(controller.imped(1).get(), -1);
}

TEST(EcgDashboardController, SchedulesOneRenderLogAfterTheNextFrame)
{
    EcgDashboardController controller(20, 500, 1000);
    std::vector<std::function<void()>> scheduled;
    // The callbacks are collected instead of run, so the test decides when the next frame has been
    // rendered.
    controller.setPostFrameScheduler([&](std::function<void()> callback) { scheduled.push_back(std::move(callback)); });
    controller.pushFrame(frameOf(100), std::nullopt, 7, 1000);
    controller.pushFrame(frameOf(100));
    controller.flushAdaptiveChunks();
    controller.flushAdaptiveChunks();
    ASSERT_EQ(scheduled.size(), 1U) << "one log waits for the next frame";
    // Running the callback ends the wait for a rendered frame, so from here on a pending log can
    // no longer be what holds back another.
    scheduled.front()();
    // Two frames make ten chunks and two are already written. These eight ticks write the rest,
    // including all of the second frame, and none of them schedules a log.
    for (int i = 0; i < 8; ++i) {
        controller.flushAdaptiveChunks();
    }
    EXPECT_EQ(scheduled.size(), 1U) << "a frame is timed from its first drawn chunk only";
}

} // namespace
} // namespace qv
