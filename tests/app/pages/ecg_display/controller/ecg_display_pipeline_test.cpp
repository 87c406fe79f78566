/*
 * Follows ECG frames from the source to the dashboard's ring buffers. An arriving frame updates
 * the last sequence number, may reset the DC filters and joins rawFrameQueue; a 50 ms tick then
 * parses a limited number of queued frames. Parsed blocks go through parseAndDisplayData, which
 * puts blank frames in front of a block when ids are missing and queues everything as chunks. Some
 * cases call that method directly with a test parser, and must flush the chunks before they can
 * read the rings.
 */
#include "ecg_display_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::PreviewHarness;

// A reset is due when an id does not rise, or when it is above 2^30 = 1073741824. For 5,
// 1073741825, 1073741826 the ids do rise, yet both large ones reset, which gives 2.
TEST(EcgDisplayPipeline, SequenceRestartsResetTheFiltersExceptForTheFirstFrame)
{
    struct Case
    {
        const char* name;
        std::vector<std::int64_t> ids;
        int resets;
    };

    const std::vector<Case> cases = {
        {"first frame", {5}, 0},
        {"rising ids", {5, 6, 9}, 0},
        {"equal id", {5, 5}, 1},
        {"lower id", {5, 4}, 1},
        {"above 2^30 every time", {5, 1073741825, 1073741826}, 2},
        {"2^30 itself continues", {5, 1073741824}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewHarness h;
        // The counter is read after construction, so only resets caused by the frames below are
        // counted.
        const int before = h.controller->dcFilterResets();
        for (const auto id : c.ids) {
            h.source->frame(id);
        }
        EXPECT_EQ(h.controller->dcFilterResets() - before, c.resets);
        EXPECT_EQ(h.controller->lastSeq(), c.ids.back());
        // Repeated and lower ids are still queued: a restart resets the filters but drops no
        // frame.
        EXPECT_EQ(h.controller->state().rawFrameQueue.size(), c.ids.size());
    }
}

TEST(EcgDisplayPipeline, TicksDrawAtMostEightFramesAndAnOfflineDeviceDropsThem)
{
    PreviewHarness h;
    h.controller->onInit();
    for (int id = 1; id <= 20; ++id) {
        h.source->frame(id);
    }
    std::vector<int> perTick;
    for (int tick = 0; tick < 3; ++tick) {
        const int before = h.parser->parsed;
        h.timers.advance(50ms);
        perTick.push_back(h.parser->parsed - before);
    }
    // Twenty waiting frames are worked off as 8 + 8 + 4.
    EXPECT_EQ(perTick, (std::vector<int>{8, 8, 4}));

    h.source->frame(21);
    h.source->frame(22);
    // Going offline discards frames 21 and 22, and frame 23 is refused because it arrives while
    // the device is offline.
    h.controller->setAlive(false);
    h.source->frame(23);
    EXPECT_TRUE(h.controller->state().rawFrameQueue.empty()) << "going offline clears the queue";
    h.controller->setAlive(true);
    // Frame 24 is put straight into the queue, then the device goes offline and back. Nothing may
    // survive that round trip, so the parsed count stays at 20 after the next tick.
    h.controller->state().rawFrameQueue.push_back({24, {}, std::nullopt});
    h.controller->setAlive(false);
    h.controller->setAlive(true);
    h.timers.advance(50ms);
    EXPECT_EQ(h.parser->parsed, 20);
}

// Chunks queued on the dashboard for one frame of `points` with chunks of `chunk`.
int chunksPerFrame(int points, int chunk)
{
    // Integer division rounded up: 100 points in chunks of 20 give 119 / 20 = 5.
    return (points + chunk - 1) / chunk;
}

TEST(EcgDisplayPipeline, GapsAreFilledWithRedBlankFramesUpToOneSweep)
{
    struct Case
    {
        const char* name;
        std::int64_t first;
        std::int64_t second;
        int blanks;
        int resets;
    };

    // The blanks are the ids strictly between the two, so 10 then 13 gives 2. From 10 to 81
    // exactly 70 are missing, which fits the limit without a reset; a larger jump is cut to 70
    // blanks and resets the filters once.
    const std::vector<Case> cases = {
        {"10 then 13", 10, 13, 2, 0},
        {"13 then 10", 13, 10, 0, 1},
        {"10 then 11", 10, 11, 0, 0},
        {"a jump of 10^9 fills one sweep", 10, 1'000'000'010, 70, 1},
        {"a jump of exactly one sweep", 10, 81, 70, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewHarness h;
        auto& dashboard = h.controller->state().dashboardController;
        test::IdParser parser;
        h.controller->parseAndDisplayData(parser.parse({c.first, {}, std::nullopt}), std::nullopt, c.first);
        const auto before = dashboard.queuedChunks();
        const int resets = h.controller->dcFilterResets();
        h.controller->parseAndDisplayData(parser.parse({c.second, {}, std::nullopt}), std::nullopt, c.second);
        // The second block is queued behind its blanks, hence the + 1: two blanks give 3 * 5 = 15
        // chunks.
        EXPECT_EQ(static_cast<int>(dashboard.queuedChunks() - before), (c.blanks + 1) * chunksPerFrame(100, 20));
        EXPECT_EQ(h.controller->dcFilterResets() - resets, c.resets);
    }

    PreviewHarness h; // the blank frames are drawn red, the block itself without a colour
    auto& dashboard = h.controller->state().dashboardController;
    // Frame 10, the blank for 11 and frame 12 take 300 slots. With 400 available nothing wraps, so
    // the blank sits exactly in slots 100 to 199.
    dashboard.resizeTotalPoints(400);
    test::IdParser parser;
    h.controller->parseAndDisplayData(parser.parse({10, {}, std::nullopt}), std::nullopt, 10);
    h.controller->parseAndDisplayData(parser.parse({12, {}, std::nullopt}), std::nullopt, 12);
    while (dashboard.queuedChunks() > 0) {
        dashboard.flushAdaptiveChunks();
    }
    const auto& ring = *dashboard.ecg(0);
    for (int slot = 0; slot < 300; ++slot) {
        // The flag must be checked along with the colour, because an uncoloured write leaves the
        // old colour value in its slot.
        const bool red = ring.colored()[static_cast<std::size_t>(slot)] == 1
                         && ring.colors()[static_cast<std::size_t>(slot)] == EcgDisplayController::gapFrameColor;
        EXPECT_EQ(red, slot >= 100 && slot < 200) << slot;
    }
}

TEST(EcgDisplayPipeline, BluetoothBlocksOfFortyRowsGiveFortyPointArraysAndBlanks)
{
    auto options = EcgDisplayControllerOptions::bluetoothDefaults();
    options.previewContext = EcgPreviewContext::bluetooth(QStringLiteral("AA:BB"), QStringLiteral("SN-1"), {}, {});
    options.frameParser = std::make_shared<test::IdParser>(40);
    PreviewHarness h(options);
    auto& dashboard = h.controller->state().dashboardController;
    test::IdParser parser(40);
    h.controller->parseAndDisplayData(parser.parse({3, {}, std::nullopt}), std::nullopt, 3);
    EXPECT_EQ(dashboard.queuedChunks(), 5u) << "40 points in chunks of 8";
    h.controller->parseAndDisplayData(parser.parse({5, {}, std::nullopt}), std::nullopt, 5);
    EXPECT_EQ(dashboard.queuedChunks(), 15u) << "one 40-point blank and the block";

    // One row of 15 channels is too narrow to display and must throw, as must a block with no
    // values at all.
    DisplayDataBio narrow;
    narrow.channelCount = 15;
    narrow.values.assign(15, 0.0);
    EXPECT_THROW(h.controller->parseAndDisplayData(narrow, std::nullopt, 1), StateError);
    DisplayDataBio empty;
    EXPECT_THROW(h.controller->parseAndDisplayData(empty, std::nullopt, 1), StateError);
}

TEST(EcgDisplayPipeline, TheEcgIsFilteredAndTheSensorsKeepTheirOrder)
{
    PreviewHarness h;
    auto& dashboard = h.controller->state().dashboardController;
    // The ring is cut to the length of one frame, so slot 0 holds the first row and slot 99 the
    // last.
    dashboard.resizeTotalPoints(100);
    test::IdParser parser;
    h.controller->parseAndDisplayData(parser.parse({1, {}, std::nullopt}), std::nullopt, 1);
    while (dashboard.queuedChunks() > 0) {
        dashboard.flushAdaptiveChunks();
    }
    // Entry i is the parsed channel expected in dashboard sensor i: sensor 0 shows channel 14,
    // sensor 2 shows channel 11 and sensor 5 shows channel 8.
    const std::array<int, 8> order{14, 15, 11, 12, 13, 8, 9, 10};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_FLOAT_EQ(dashboard.sensor(static_cast<int>(i))->values()[0], static_cast<float>(order[i])) << i;
    }
    EXPECT_NE(dashboard.ecg(3)->values()[99], 3.099F) << "ECG channels go through the DC filter";
}

} // namespace
} // namespace qv
