// The home page's live-media preview source through the loopback relay, with receiver tokens from
// the fake back-end and a simulated device streaming into its room.

#include "api_test_fixture.h"
#include "common/apis/livekit_api.h"
#include "fixtures/live_media_tokens.h"
#include "live_media_rig.h"
#include "pages/ecg_display/preview/default_ecg_preview_frame_parser.h"
#include "pages/ecg_display/sources/livekit_ecg_preview_data_source.h"
#include "test_support.h"
#include "toolkit/error_sink.h"

#include <gtest/gtest.h>

#include <map>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

const QString relayDeviceSn = QStringLiteral("QV-PREVIEW-01");

class LivekitPreviewThroughRelay : public test::WardApiFixture
{
protected:
    LivekitPreviewThroughRelay()
    {
        // The route has to be in place before getToken() below asks the fake back-end for a token.
        installLiveMediaTokenRoute(m_backend, m_live.tokens);
        test::SimulatedDeviceState previewing;
        previewing.previewing = true;
        // The device is streaming before a receiver joins, so the tests need no preview command.
        m_live.device.setState(previewing);
        m_token =
            QString::fromStdString(await(LivekitAPI::getToken(relayDeviceSn))["data"]["token"].get<std::string>());
    }

    // Every start reads the receiver token the back-end issued for the device.
    QString token()
    {
        // Counted so that the tests can tell how many starts got as far as asking for a token.
        ++m_tokenReads;
        return m_token;
    }

    bool waitForMoreFrames(std::size_t more)
    {
        return test::waitForMore(m_frames, more);
    }

    // Each frame id once, rising, and each frame exactly as the device streamed it.
    void expectFramesAsStreamed()
    {
        std::map<std::uint32_t, QByteArray> sent;
        for (const auto& frame : m_live.stream.sentFrames()) {
            sent[frame.frameId] = frame.bytes;
        }
        // Gaps are allowed here, because a receiver can join late or be replaced: ids 4, 5, 9
        // pass, while 4, 4 or 5, 4 fail.
        for (std::size_t i = 1; i < m_frames.size(); ++i) {
            EXPECT_GT(m_frames[i].frameId, m_frames[i - 1].frameId) << "at " << i;
        }
        for (const auto& frame : m_frames) {
            const auto found = sent.find(static_cast<std::uint32_t>(frame.frameId));
            if (found != sent.end()) {
                EXPECT_EQ(frame.bytes, found->second) << "frame " << frame.frameId;
            }
        }
    }

    test::LiveMediaRig m_live{relayDeviceSn};
    QString m_token;
    int m_tokenReads = 0;
    // Declared after m_live because it takes the relay's address from it. The token callback runs
    // only when a start asks for a token, by which time the constructor body has filled m_token.
    LivekitEcgPreviewDataSource m_source{[this] { return token(); }, {}, m_live.relay.url()};
    std::vector<EcgPreviewRawFrame> m_frames;
    std::vector<QString> m_statuses;
    std::vector<QString> m_errors;
    // The subscriptions come last so that they are destroyed first, before the vectors their
    // callbacks fill and the source they listen to.
    Subscription m_frameSub = m_source.frames().listen([this](const auto& f) { m_frames.push_back(f); });
    Subscription m_statusSub = m_source.statuses().listen([this](const QString& s) { m_statuses.push_back(s); });
    Subscription m_errorSub =
        m_source.errors().listen([this](const auto& e) { m_errors.push_back(errorText(e.error)); });
};

TEST_F(LivekitPreviewThroughRelay, DeliversTheDevicesFramesAndDisposesOnce)
{
    EXPECT_FALSE(m_source.isConnected());
    await(m_source.start());
    EXPECT_TRUE(m_source.isConnected());
    EXPECT_EQ(m_statuses, (std::vector<QString>{QStringLiteral("connecting"), QStringLiteral("connected")}));
    ASSERT_TRUE(waitForMoreFrames(5));
    expectFramesAsStreamed();
    for (const auto& frame : m_frames) {
        EXPECT_EQ(frame.bytes.size(), 6443);
        const DisplayDataBio data = DefaultEcgPreviewFrameParser::instance().parse(frame);
        // Each 6443-byte frame must parse into 1600 values.
        EXPECT_EQ(data.values.size(), 100U * 16U);
    }

    // The second dispose() is called before the first has been awaited, so the two overlap and
    // both must still finish.
    auto first = m_source.dispose();
    auto second = m_source.dispose();
    await(std::move(first));
    await(std::move(second));
    EXPECT_FALSE(m_source.isConnected());
    EXPECT_TRUE(m_source.frames().isClosed());
    ASSERT_TRUE(waitUntil([&] { return m_live.relay.receiverCount(relayDeviceSn) == 0; }));
    try {
        await(m_source.start());
        FAIL() << "a disposed source starts no more";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("LiveKit 预览数据源已释放"));
    }
    // Still one read: the start after dispose() was refused before it asked for a token.
    EXPECT_EQ(m_tokenReads, 1);
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(LivekitPreviewThroughRelay, StopDuringStartAndTwoStartsLeaveOneReceiverAtTheRelay)
{
    // Not awaited yet, so that the stop() below falls in the middle of the start.
    auto starting = m_source.start();
    await(m_source.stop());
    try {
        await(std::move(starting));
    } catch (const Exception&) {
        // A receiver stopped while it joins may end either way; only what follows matters.
    }
    EXPECT_FALSE(m_source.isConnected());
    ASSERT_TRUE(waitUntil([&] { return m_live.relay.receiverCount(relayDeviceSn) == 0; }));
    // Without this wait an empty m_frames could simply mean that the device had not sent anything
    // yet.
    ASSERT_TRUE(waitUntil([&] { return m_live.stream.framesSent() >= 3; }));
    EXPECT_TRUE(m_frames.empty()) << "the stopped receiver's frames reach nothing";

    auto first = m_source.start();
    auto second = m_source.start();
    await(std::move(first));
    await(std::move(second));
    EXPECT_TRUE(m_source.isConnected());
    // One read for the start that was stopped and one for each of the two overlapping starts: both
    // of those ask for a token, though only one receiver may remain.
    EXPECT_EQ(m_tokenReads, 3);
    ASSERT_TRUE(waitForMoreFrames(5));
    // Polled, since the relay may take a moment to see the surplus receiver go.
    ASSERT_TRUE(waitUntil([&] { return m_live.relay.receiverCount(relayDeviceSn) == 1; }));
    // Two receivers feeding the source would deliver the same ids twice, and the check for rising
    // ids would fail.
    expectFramesAsStreamed();
    await(m_source.stop());
    EXPECT_FALSE(m_source.isConnected());
    ASSERT_TRUE(waitUntil([&] { return m_live.relay.receiverCount(relayDeviceSn) == 0; }));
}

} // namespace
} // namespace qv
