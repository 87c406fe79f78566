/*
 * Checks how the LiveKit preview source manages its receiver across start, stop, failure and
 * disposal, and that it passes on events of the current receiver alone. The harness hands the
 * source a factory of fake receivers whose connect is held at a gate, so a test can stop or
 * restart in the middle of a start. Callbacks are then fired by hand and the forwarded frames and
 * statuses compared. The last test uses the source's default receiver over a fake live stream
 * client instead.
 */
#include "fixtures/fake_live_stream_client.h"
#include "fixtures/live_stream_frames.h"
#include "pages/ecg_display/preview/default_ecg_preview_frame_parser.h"
#include "pages/ecg_display/sources/livekit_ecg_preview_data_source.h"
#include "test_support.h"
#include "toolkit/error_sink.h"

#include <QCoroTimer>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::await;

// A receiver whose start waits until the test lets it finish (or fail).
class FakeReceiver : public LivekitPreviewReceiver
{
public:
    explicit FakeReceiver(LivekitEcgPreviewDataSource::ReceiverCallbacks given)
        : callbacks(std::move(given))
    {
    }

    // Suspends at the gate after "connecting". The flag is set before "connected" is reported, so
    // a listener that asks isConnected() at that moment gets true.
    QCoro::Task<> start() override
    {
        callbacks.onStatus(QStringLiteral("connecting"));
        co_await startGate.wait();
        connected = true;
        callbacks.onStatus(QStringLiteral("connected"));
    }

    // Leaves the gate alone: a start still waiting there goes on when the test completes it, and
    // then reports a late connect as a real receiver might.
    QCoro::Task<> dispose() override
    {
        ++disposals;
        connected = false;
        co_return;
    }

    [[nodiscard]] bool isConnected() const override
    {
        return connected;
    }

    LivekitEcgPreviewDataSource::ReceiverCallbacks callbacks;
    Completion<void> startGate;
    bool connected = false;
    int disposals = 0;
};

// Member order matters. The lambdas capture this and write to the members above the source, and
// the subscriptions come last so that they end before the source and the vectors they fill. For
// the same reason a harness must not be copied or moved.
struct LivekitHarness
{
    // Shared ownership keeps a receiver alive after the source drops it, so tests can still count
    // its disposals and fire its callbacks.
    std::vector<std::shared_ptr<FakeReceiver>> made;
    std::vector<QString> tokens;
    int tokenReads = 0;
    LivekitEcgPreviewDataSource source{[this] { return QStringLiteral("token-%1").arg(++tokenReads); },
                                       [this](const QString&, const QString& token, auto callbacks) {
                                           tokens.push_back(token);
                                           made.push_back(std::make_shared<FakeReceiver>(std::move(callbacks)));
                                           return made.back();
                                       },
                                       QStringLiteral("wss://relay.test")};
    std::vector<QString> statuses;
    std::vector<std::int64_t> frameIds;
    std::vector<QString> errors;
    Subscription statusSub = source.statuses().listen([this](const QString& s) { statuses.push_back(s); });
    Subscription frameSub = source.frames().listen([this](const auto& f) { frameIds.push_back(f.frameId); });
    Subscription errorSub = source.errors().listen([this](const auto& e) { errors.push_back(errorText(e.error)); });
};

TEST(LivekitEcgPreviewDataSource, ForwardsTheCurrentReceiverOnlyAndStopsIt)
{
    LivekitHarness h;
    EXPECT_FALSE(h.source.isConnected());
    auto starting = h.source.start();
    // The receiver exists before anything is awaited, because the start runs at once up to the
    // gate.
    ASSERT_EQ(h.made.size(), 1U);
    h.made[0]->startGate.complete();
    await(std::move(starting));
    EXPECT_TRUE(h.source.isConnected());
    EXPECT_EQ(h.tokens, std::vector<QString>{QStringLiteral("token-1")});
    h.made[0]->callbacks.onFrame(HexFrame{5, QByteArray("abc"), 77});
    EXPECT_EQ(h.frameIds, std::vector<std::int64_t>{5});

    await(h.source.stop());
    await(h.source.stop());
    EXPECT_EQ(h.made[0]->disposals, 1) << "stopping twice disposes nothing the second time";
    EXPECT_FALSE(h.source.isConnected());
    // Fired straight at the stopped receiver's callbacks, which stay callable; the source has to
    // drop them.
    h.made[0]->callbacks.onFrame(HexFrame{6, QByteArray("abc"), std::nullopt});
    h.made[0]->callbacks.onStatus(QStringLiteral("reconnecting"));
    EXPECT_EQ(h.frameIds.size(), 1U) << "a stopped receiver reaches nothing";
    EXPECT_EQ(h.statuses, (std::vector<QString>{QStringLiteral("connecting"), QStringLiteral("connected")}));
}

TEST(LivekitEcgPreviewDataSource, StopDuringStartAndTwoStartsLeaveAtMostOneReceiver)
{
    LivekitHarness h;
    auto starting = h.source.start();
    await(h.source.stop());
    EXPECT_EQ(h.made[0]->disposals, 1);
    // The fake now sets its own connected flag although it was disposed, so the false below must
    // come from the source having let go of it.
    h.made[0]->startGate.complete();
    await(std::move(starting));
    EXPECT_FALSE(h.source.isConnected());
    EXPECT_EQ(h.statuses, std::vector<QString>{QStringLiteral("connecting")})
        << "the stopped receiver's connect is not reported";

    auto first = h.source.start();
    auto second = h.source.start();
    // Gives the event loop a turn, so that the second start can stop the first receiver and create
    // its own.
    await(QCoro::sleepFor(std::chrono::milliseconds(1)));
    ASSERT_EQ(h.made.size(), 3U);
    EXPECT_EQ(h.made[1]->disposals, 1) << "the second start stops the first receiver";
    // The replaced receiver is completed first. Its late connect must not disturb the third one,
    // and both starts must still finish.
    h.made[1]->startGate.complete();
    h.made[2]->startGate.complete();
    await(std::move(first));
    await(std::move(second));
    EXPECT_TRUE(h.source.isConnected());
    EXPECT_EQ(h.made[2]->disposals, 0);
    EXPECT_EQ(h.tokens.back(), QStringLiteral("token-3")) << "every start reads a fresh token";
}

TEST(LivekitEcgPreviewDataSource, AFailedStartIsDisposedAndRethrown)
{
    LivekitHarness h;
    auto starting = h.source.start();
    // The exception surfaces inside the fake's start() at the gate, before the connected flag is
    // set.
    h.made[0]->startGate.fail(std::make_exception_ptr(Exception(QStringLiteral("room refused"))));
    EXPECT_THROW(await(std::move(starting)), Exception);
    EXPECT_EQ(h.made[0]->disposals, 1);
    EXPECT_FALSE(h.source.isConnected());
}

TEST(LivekitEcgPreviewDataSource, DisposesOnceAndRefusesLaterStarts)
{
    LivekitHarness h;
    auto starting = h.source.start();
    h.made[0]->startGate.complete();
    await(std::move(starting));
    // Both calls are made before either is awaited, so the second meets a disposal that has
    // already been asked for; the receiver is still disposed once.
    auto firstDispose = h.source.dispose();
    auto secondDispose = h.source.dispose();
    await(std::move(firstDispose));
    await(std::move(secondDispose));
    EXPECT_EQ(h.made[0]->disposals, 1);
    EXPECT_TRUE(h.source.frames().isClosed());
    EXPECT_TRUE(h.source.statuses().isClosed());
    EXPECT_TRUE(h.source.errors().isClosed());
    try {
        await(h.source.start());
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("LiveKit 预览数据源已释放"));
    }
}

TEST(LivekitEcgPreviewDataSource, DeliversADeviceFrameThroughTheLiveMediaReceiver)
{
    // Declared before the scope that installs it, so it outlives its installation and the source
    // using it.
    test::FakeLiveStreamClient client;
    test::ScopedLiveStreamClient installed{&client};
    LivekitEcgPreviewDataSource source([] { return QStringLiteral("receiver-token"); });
    EXPECT_EQ(source.serverUrl(), QStringLiteral("wss://127.0.0.1:7880"));
    std::vector<EcgPreviewRawFrame> frames;
    std::vector<QString> statuses;
    auto frameSub = source.frames().listen([&](const EcgPreviewRawFrame& f) { frames.push_back(f); });
    auto statusSub = source.statuses().listen([&](const QString& s) { statuses.push_back(s); });
    await(source.start());
    EXPECT_TRUE(source.isConnected());
    const QByteArray frame = test::live_stream::ecgSampleFrame(9, 72, 0);
    // The frame arrives in pieces under transfer id 31 and must come out as one frame. The id 31
    // belongs to the transfer, while the counter 9 is read from the bytes of the frame itself.
    for (const QByteArray& chunk : test::live_stream::chunks(31, frame)) {
        client.made.back()->sendData(chunk);
    }
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].frameId, 31);
    EXPECT_EQ(DefaultEcgPreviewFrameParser::instance().parse(frames[0]).frameCounter, 9U);
    await(source.dispose());
    EXPECT_FALSE(source.isConnected());
    EXPECT_EQ(statuses.front(), QStringLiteral("connecting"));
    EXPECT_TRUE(std::find(statuses.begin(), statuses.end(), QStringLiteral("connected")) != statuses.end());
}

} // namespace
} // namespace qv
