/*
 * Checks AlarmVolumeGuard on top of PulseAudioSystem against a private PulseAudio server, with
 * pactl playing the user's hand on the mixer. A test sets levels, runs acquire, enforce and
 * release, and reads the result back from the server instead of from the guard. Acquire fixes the
 * levels to restore, enforce raises the volume again, and release puts the saved levels back. The
 * fixture's tests are skipped when the private server cannot start; the last test needs no server
 * and points at a socket that does not exist.
 */
#include "core/alarm_volume_guard.h"
#include "private_pulse_server.h"
#include "pulse_audio_system.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <memory>

namespace qv {
namespace {

using namespace std::chrono_literals;
using runner::AlarmVolumeGuard;
using runner::PulseAudioSystem;
using Levels = test::PrivatePulseServer::Levels;

class PulseAlarmVolumeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!m_pulse.isRunning()) {
            // A skip in SetUp also keeps the test body from running, so the null m_audio and
            // m_guard are never used.
            GTEST_SKIP() << m_pulse.failure().toStdString();
        }
        PulseAudioSystem::Options options;
        options.server = m_pulse.address().toStdString();
        options.timeout = 5s;
        // The callback writes to m_changes, which is declared before m_audio and therefore still
        // exists while the audio system is destroyed.
        options.trace = [this](const std::string& change) { m_changes.push_back(change); };
        m_audio = std::make_unique<PulseAudioSystem>(std::move(options));
        m_guard = std::make_unique<AlarmVolumeGuard>(*m_audio);
    }

    void setSink(const QString& volume, bool muted)
    {
        // pactl takes one volume for all channels or one per channel: "20% 40%" is split into two
        // arguments, "30%" stays one.
        ASSERT_TRUE(m_pulse.pactl(QStringList{"set-sink-volume", "@DEFAULT_SINK@"} + volume.split(' ')));
        ASSERT_TRUE(m_pulse.pactl({"set-sink-mute", "@DEFAULT_SINK@", muted ? "1" : "0"}));
    }

    void setStream(const QString& index, const QString& volume, bool muted)
    {
        ASSERT_TRUE(m_pulse.pactl({"set-sink-input-volume", index, volume}));
        ASSERT_TRUE(m_pulse.pactl({"set-sink-input-mute", index, muted ? "1" : "0"}));
    }

    test::PrivatePulseServer m_pulse;
    std::vector<std::string> m_changes;
    std::unique_ptr<PulseAudioSystem> m_audio;
    std::unique_ptr<AlarmVolumeGuard> m_guard;
};

TEST_F(PulseAlarmVolumeTest, AnAlarmUnmutesAndRaisesTheOutputAndTheUsersLevelsComeBack)
{
    setSink("30%", true);
    EXPECT_EQ(m_pulse.sinkLevels(), (Levels{{30, 30}, true}));

    EXPECT_EQ(m_guard->acquire(), runner::hresultOk);
    EXPECT_EQ(m_pulse.sinkLevels(), (Levels{{100, 100}, false}));

    // The user turns it down while the alarm sounds; the next enforce wins.
    setSink("10%", true);
    EXPECT_EQ(m_guard->enforce(), runner::hresultOk);
    EXPECT_EQ(m_pulse.sinkLevels(), (Levels{{100, 100}, false}));

    // A second acquire keeps the first one's levels as the ones to restore.
    EXPECT_EQ(m_guard->acquire(), runner::hresultOk);
    // Negative results mean failure, so this accepts every success code.
    EXPECT_GE(m_guard->release(), 0);
    EXPECT_EQ(m_pulse.sinkLevels(), (Levels{{30, 30}, true}));
    EXPECT_FALSE(m_guard->isAcquired());

    EXPECT_EQ(m_guard->release(), runner::hresultOk) << "a second release changes nothing";
    EXPECT_EQ(m_guard->enforce(), runner::hresultFalse);
    EXPECT_EQ(m_pulse.sinkLevels(), (Levels{{30, 30}, true}));
    // The mute is lifted first, while the level is still at the user's 30%; raising it is a
    // separate change.
    EXPECT_EQ(m_changes.front(), "endpoint 30% unmuted");
    EXPECT_EQ(m_changes.back(), "endpoint 30% muted");
}

TEST_F(PulseAlarmVolumeTest, TheUsersBalanceSurvivesTheAlarm)
{
    setSink("20% 40%", false);
    EXPECT_EQ(m_guard->acquire(), runner::hresultOk);
    // The louder channel sets the factor: 100 / 40 = 2.5, so 20 becomes 50 and 40 becomes 100, and
    // the ratio 1:2 is kept.
    EXPECT_EQ(m_pulse.sinkLevels(), (Levels{{50, 100}, false})) << "raised as a whole, loudest channel at full";
    EXPECT_GE(m_guard->release(), 0);
    EXPECT_EQ(m_pulse.sinkLevels(), (Levels{{20, 40}, false}));
}

TEST_F(PulseAlarmVolumeTest, TheStationsOwnStreamIsRaisedOnceItPlaysAndNoOtherProgramsStream)
{
    setSink("80%", false);
    ASSERT_EQ(m_guard->acquire(), runner::hresultOk) << "no stream of ours yet: the output alone";

    // Another program plays on the same output.
    QProcess other;
    // pacat plays from its standard input, a pipe that QProcess keeps open, so its stream stays
    // without any data being sent.
    other.start("pacat", {"--server=" + m_pulse.address(), "--playback", "--raw"});
    // The stream appears some time after the process starts. Waiting for exactly one makes front()
    // below unambiguous.
    ASSERT_TRUE(test::waitUntil([&] { return m_pulse.streams().size() == 1; }));
    const QString otherStream = m_pulse.streams().front();
    setStream(otherStream, "40%", false);

    // Now the station plays a sound of its own.
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 1};
    int error = 0;
    const std::string server = m_pulse.address().toStdString();
    // Opened inside the test process, where the guard runs too, while pacat is a separate process;
    // that is what sets the two streams apart.
    std::unique_ptr<pa_simple, decltype(&pa_simple_free)> own(
        pa_simple_new(server.c_str(), "station", PA_STREAM_PLAYBACK, nullptr, "alarm", &spec, nullptr, nullptr, &error),
        &pa_simple_free);
    ASSERT_TRUE(own) << pa_strerror(error);
    const QStringList streams = m_pulse.streams();
    ASSERT_EQ(streams.size(), 2);
    // Relies on the newer stream being listed last; the first is pacat's.
    const QString ownStream = streams.back();
    setStream(ownStream, "50%", true);

    // This stream did not exist at acquire, so enforce has to find it and note its 50% and mute
    // before raising it, or release could not bring them back.
    EXPECT_EQ(m_guard->enforce(), runner::hresultOk);
    EXPECT_EQ(m_pulse.streamLevels(ownStream), (Levels{{100}, false}));
    EXPECT_EQ(m_pulse.streamLevels(otherStream), (Levels{{40, 40}, false})) << "another program's stream is not ours";

    EXPECT_GE(m_guard->release(), 0);
    EXPECT_EQ(m_pulse.streamLevels(ownStream), (Levels{{50}, true}));
    EXPECT_EQ(m_pulse.sinkLevels(), (Levels{{80, 80}, false}));
    // pacat would not end by itself, and it has to be gone before its QProcess is destroyed.
    other.kill();
    other.waitForFinished(5000);
}

TEST(PulseAlarmVolume, WithoutASoundServerAcquireFailsSaysSoOnceAndHoldsNothing)
{
    int told = 0;
    std::string reason;
    PulseAudioSystem::Options options;
    options.server = "unix:/nonexistent/quorvin/pulse.sock";
    options.unavailable = [&](const std::string& text) {
        ++told;
        reason = text;
    };
    PulseAudioSystem audio(std::move(options));
    AlarmVolumeGuard guard(audio);
    EXPECT_LT(guard.acquire(), 0);
    // A second failing attempt must not repeat the message: told stays at 1.
    EXPECT_LT(guard.acquire(), 0);
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(guard.isAcquired());
    // After a failed acquire nothing is held, so enforce declines and release succeeds even
    // without a server.
    EXPECT_EQ(guard.enforce(), runner::hresultFalse);
    EXPECT_EQ(guard.release(), runner::hresultOk);
}

} // namespace
} // namespace qv
