/*
 * Checks the alarm sound player through the calls it makes to an audio player, and the burst files
 * through their samples. Most player tests hand it a recording fake and compare the call list,
 * holding or failing calls to reach a stop in mid-preparation and spells of failed playback.
 * Another runs with no sound server to reach. The asset test reads the WAV files beside the test
 * binary, cuts them into pulses by loudness, and measures lengths, gaps, harmonics and rise time
 * against limits per alarm level.
 */
#include "captured_startup_log.h"
#include "common/services/active_device_alarm.h"
#include "common/services/asset_alarm_sound_player.h"
#include "plugins/audio_player/audio_player_linux.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace qv {
namespace {

using namespace std::chrono_literals;

QString playerAssetsRoot()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets");
}

// An audio player that records its calls; a held call answers when release() is called.
class RecordingAudioPlayer : public plugins::AudioPlayer
{
public:
    void setPlayerMode(plugins::AudioPlayerMode mode, plugins::AudioCompletion done) override
    {
        answer(mode == plugins::AudioPlayerMode::lowLatency ? "mode:lowLatency" : "mode:mediaPlayer", done);
    }

    void setVolume(double volume, plugins::AudioCompletion done) override
    {
        // std::to_string gives six decimals and three characters keep one of them: 1.0 becomes
        // 1.000000 and is recorded as volume:1.0.
        answer("volume:" + std::to_string(volume).substr(0, 3), done);
    }

    void setReleaseMode(plugins::AudioReleaseMode mode, plugins::AudioCompletion done) override
    {
        answer(mode == plugins::AudioReleaseMode::stop ? "release:stop" : "release:other", done);
    }

    void stop(plugins::AudioCompletion done) override
    {
        answer("stop", done);
    }

    void play(const std::string& filePath, plugins::AudioCompletion done) override
    {
        if (failPlay) {
            calls.push_back("play:" + filePath);
            done(std::string("no output"));
            return;
        }
        answer("play:" + filePath, done);
    }

    void dispose(plugins::AudioCompletion done) override
    {
        answer("dispose", done);
    }

    void release()
    {
        // The list is emptied before the completions run, so one that leads to another held stop
        // adds to a fresh list, not to the one being walked.
        for (auto& done : std::exchange(held, {})) {
            done(std::nullopt);
        }
    }

    std::vector<std::string> calls;
    // Read at the moment of each call, and only for stop; clearing it lets later stops answer at
    // once but leaves those already held waiting for release().
    bool holdStop = false;
    bool failPlay = false;
    std::vector<plugins::AudioCompletion> held;

private:
    void answer(std::string call, plugins::AudioCompletion done)
    {
        const bool hold = holdStop && call == "stop";
        calls.push_back(std::move(call));
        if (hold) {
            held.push_back(std::move(done));
        } else {
            done(std::nullopt);
        }
    }
};

TEST(AssetAlarmSoundPlayer, ConfiguresOnceThenStopsSetsPlayOnceAndPlaysTheLevelsAsset)
{
    auto audio = std::make_shared<RecordingAudioPlayer>();
    AssetAlarmSoundPlayer player(audio, QStringLiteral("/assets"));
    test::await(player.playBurst(AlarmSoundLevel::high));
    EXPECT_EQ(audio->calls,
              std::vector<std::string>(
                  {"mode:lowLatency", "volume:1.0", "stop", "release:stop", "play:/assets/audio/alarm_hi_burst.wav"}));
    // With the list cleared, the next two bursts show that mode and volume are set only for the
    // first one, while stop and release mode precede each play.
    audio->calls.clear();
    test::await(player.playBurst(AlarmSoundLevel::medium));
    test::await(player.playBurst(AlarmSoundLevel::low));
    EXPECT_EQ(audio->calls,
              std::vector<std::string>({"stop",
                                        "release:stop",
                                        "play:/assets/audio/med_lev.wav",
                                        "stop",
                                        "release:stop",
                                        "play:/assets/audio/alarm_low_burst.wav"}));
}

TEST(AssetAlarmSoundPlayer, AStopDuringPreparationAbandonsThePlay)
{
    auto audio = std::make_shared<RecordingAudioPlayer>();
    AssetAlarmSoundPlayer player(audio, QStringLiteral("/assets"));
    test::await(player.playBurst(AlarmSoundLevel::low));
    audio->calls.clear();
    audio->holdStop = true;
    auto burst = player.playBurst(AlarmSoundLevel::high);
    auto stopping = player.stop();
    // Holding ends before the release, so a stop issued as the two tasks resume is answered at
    // once and cannot hang the awaits.
    audio->holdStop = false;
    audio->release();
    test::await(std::move(burst));
    test::await(std::move(stopping));
    // One stop belongs to the burst's preparation and one to player.stop(); the absent
    // release:stop and play show that the burst gave up when it resumed.
    EXPECT_EQ(audio->calls, std::vector<std::string>({"stop", "stop"})) << "nothing played after the stop";
}

TEST(AssetAlarmSoundPlayer, LogsWhenBurstsStopPlayingAndWhenTheyPlayAgainOncePerSpell)
{
    test::CapturedStartupLog logs;
    auto audio = std::make_shared<RecordingAudioPlayer>();
    AssetAlarmSoundPlayer player(audio, QStringLiteral("/assets"));
    const auto spell = [&](bool failing, int bursts) {
        audio->failPlay = failing;
        for (int i = 0; i < bursts; ++i) {
            if (failing) {
                EXPECT_ANY_THROW(test::await(player.playBurst(AlarmSoundLevel::high)));
            } else {
                EXPECT_NO_THROW(test::await(player.playBurst(AlarmSoundLevel::high)));
            }
        }
    };
    // One good burst, three failed, two good, two failed: the two failing spells give two failure
    // lines, and the one return from failure gives one recovery line. The opening good burst logs
    // no recovery, as nothing had failed before it. 1 + 3 + 2 + 2 makes the eight plays counted
    // below.
    spell(false, 1);
    spell(true, 3);
    spell(false, 2);
    spell(true, 2);
    const QString text = logs.folderText(QStringLiteral("logs/alarm_sound"));
    EXPECT_EQ(text.count(QStringLiteral("[AlarmSound] burst not played: no output")), 2) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("[AlarmSound] bursts play again")), 1) << text.toStdString();
    EXPECT_EQ(std::count(audio->calls.begin(), audio->calls.end(), "play:/assets/audio/alarm_hi_burst.wav"), 8)
        << "every burst is tried, none given up";
}

TEST(AssetAlarmSoundPlayer, WithoutASoundServerABurstFailsAtOnce)
{
    // Kept so that the environment can be put back for later tests; a null array means the
    // variable was unset, which differs from set but empty.
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/quorvin/pulse.sock");
    for (const bool withPlugin : {false, true}) {
        SCOPED_TRACE(withPlugin ? "audio plug-in, no sound server" : "no audio player at all");
        plugins::AudioPlayerFactoryLinux factory;
        AssetAlarmSoundPlayer player(withPlugin ? factory.createPlayer() : nullptr, playerAssetsRoot());
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_ANY_THROW(test::await(player.playBurst(AlarmSoundLevel::high)));
        EXPECT_LT(elapsed.elapsed(), 500) << "not after the 2 s bound";
    }
    if (server.isNull()) {
        qunsetenv("PULSE_SERVER");
    } else {
        qputenv("PULSE_SERVER", server);
    }
}

// The samples of a 16-bit mono PCM WAV file.
std::vector<double> readWav(const QString& path, int* sampleRate)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    // WAV numbers are little-endian: the bytes 44 AC read as 0xAC44, or 44100. The cast to quint8
    // keeps a byte of 0x80 or more from being sign-extended into the high bits.
    const auto u16 = [&](int at) { return quint16(quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8)); };
    const auto u32 = [&](int at) { return quint32(u16(at)) | (quint32(u16(at + 2)) << 16); };
    EXPECT_EQ(bytes.left(4), QByteArray("RIFF"));
    // The reads use fixed offsets, which hold only for a 44-byte header with the fmt chunk first
    // and the data chunk right after it. An asset saved with an extra chunk in between fails the
    // data tag check.
    EXPECT_EQ(bytes.mid(8, 8), QByteArray("WAVEfmt "));
    EXPECT_EQ(u16(20), 1) << "PCM";
    EXPECT_EQ(u16(22), 1) << "mono";
    EXPECT_EQ(u16(34), 16) << "16-bit";
    *sampleRate = static_cast<int>(u32(24));
    EXPECT_EQ(bytes.mid(36, 4), QByteArray("data"));
    const int count = static_cast<int>(u32(40)) / 2;
    std::vector<double> samples(count);
    for (int i = 0; i < count; ++i) {
        samples[i] = static_cast<qint16>(u16(44 + 2 * i)) / 32768.0;
    }
    return samples;
}

struct Segment
{
    double start; // seconds
    double end;
};

// Sound segments from the 2 ms envelope, at a tenth of the peak.
std::vector<Segment> pulsesOf(const std::vector<double>& samples, int rate)
{
    // Integer division gives whole samples, 88 at 44100 Hz, slightly under 2 ms; the times below
    // are worked out from the window itself and so do not drift.
    const int window = rate / 500;
    std::vector<double> envelope;
    double peak = 0;
    for (std::size_t i = 0; i + window <= samples.size(); i += window) {
        double level = 0;
        for (int j = 0; j < window; ++j) {
            level = std::max(level, std::abs(samples[i + j]));
        }
        envelope.push_back(level);
        peak = std::max(peak, level);
    }
    std::vector<Segment> segments;
    bool inside = false;
    for (std::size_t i = 0; i < envelope.size(); ++i) {
        const double t = double(i) * window / rate;
        // The comparison is strict, so a silent file with a peak of 0 yields no segment.
        if (!inside && envelope[i] > 0.1 * peak) {
            // The end is filled in when the level falls again; a sound that runs up to the end of
            // the file keeps a length of zero and fails the shortest-pulse limit.
            segments.push_back({t, t});
            inside = true;
        } else if (inside && envelope[i] <= 0.1 * peak) {
            segments.back().end = t;
            inside = false;
        }
    }
    return segments;
}

// Correlates the samples with one complex sinusoid at hz, which need not fit the stretch in whole
// cycles. The sum is not normalised, so results compare only with others from the same count. The
// caller must keep from + count within the samples, and count above 1 for the window's divisor.
double magnitudeAt(const std::vector<double>& samples, std::size_t from, std::size_t count, double hz, int rate)
{
    std::complex<double> sum;
    for (std::size_t i = 0; i < count; ++i) {
        // Hann window against leakage between the harmonics.
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(count - 1));
        sum += w * samples[from + i] * std::polar(1.0, -2 * std::numbers::pi * hz * double(i) / rate);
    }
    return std::abs(sum);
}

TEST(AlarmBurstAssets, EachBurstHasItsLevelsPulsePatternAndHarmonicTone)
{
    struct Case
    {
        const char* level;
        AlarmSoundLevel soundLevel;
        int pulses;
        double minPulse, maxPulse, minGap, maxGap;
    };

    const Case cases[] = {
        {"high", AlarmSoundLevel::high, 10, 0.075, 0.200, 0.050, 0.125},
        {"medium", AlarmSoundLevel::medium, 3, 0.125, 0.250, 0.125, 0.250},
        {"low", AlarmSoundLevel::low, 2, 0.125, 0.250, 0.125, 0.250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        int rate = 0;
        const auto samples = readWav(playerAssetsRoot() + QLatin1Char('/') + alarmSoundLevelAsset(c.soundLevel), &rate);
        ASSERT_FALSE(samples.empty());
        EXPECT_LT(double(samples.size()) / rate, 4.0) << "a short burst";
        const auto pulses = pulsesOf(samples, rate);
        ASSERT_EQ(static_cast<int>(pulses.size()), c.pulses);
        for (std::size_t i = 0; i < pulses.size(); ++i) {
            SCOPED_TRACE(i);
            // The envelope cuts a little off the soft edges; allow for it.
            const double length = pulses[i].end - pulses[i].start;
            EXPECT_GE(length, c.minPulse - 0.02);
            EXPECT_LE(length, c.maxPulse + 0.01);
            if (i + 1 == pulses.size()) {
                continue;
            }
            const double gap = pulses[i + 1].start - pulses[i].end;
            // The ten pulses are two groups of five, each three then two: indices 0-2, 3-4, 5-7
            // and 8-9. The gap after index 4 parts the halves and is the longest; those after 2
            // and 7 part a three from its two.
            if (c.pulses == 10 && i == 4) {
                EXPECT_GE(gap, 0.35);
                EXPECT_LE(gap, 1.3);
            } else if (c.pulses == 10 && (i == 2 || i == 7)) {
                EXPECT_GT(gap, c.maxGap) << "three, then two";
                EXPECT_LT(gap, 0.35);
            } else {
                EXPECT_GE(gap, c.minGap - 0.01);
                EXPECT_LE(gap, c.maxGap + 0.03);
            }
        }

        // The tone of the first pulse, from its steady middle.
        const auto from = static_cast<std::size_t>((pulses[0].start + 0.03) * rate);
        const auto count = static_cast<std::size_t>(0.08 * rate);
        double fundamental = 0;
        double strongest = 0;
        for (double hz = 150; hz <= 1000; hz += 1) {
            const double m = magnitudeAt(samples, from, count, hz, rate);
            if (m > strongest) {
                strongest = m;
                fundamental = hz;
            }
        }
        int harmonicsWithin15dB = 0;
        for (int k = 2; k * fundamental <= 4000; ++k) {
            if (k * fundamental < 300) {
                continue;
            }
            const double m = magnitudeAt(samples, from, count, k * fundamental, rate);
            // Amplitudes compare in decibels against the fundamental, so -15 dB lets through a
            // harmonic of about 0.18 times its magnitude or more.
            if (20 * std::log10(m / strongest) >= -15) {
                ++harmonicsWithin15dB;
            }
        }
        EXPECT_GE(harmonicsWithin15dB, 4) << "fundamental " << fundamental << " Hz";

        // Rise: from a tenth to nine tenths of the pulse's level within 10 to 20 % of the pulse.
        const double pulseLength = pulses[0].end - pulses[0].start;
        // Starts 10 ms before the detected pulse, because pulsesOf reports a start only once the
        // level has passed a tenth of the file's peak, and the foot of the rise lies earlier.
        const auto pulseStart = static_cast<std::size_t>(pulses[0].start * rate) - rate / 100;
        const int window = rate / 1000;
        double full = 0;
        std::vector<double> levels;
        for (std::size_t i = pulseStart; i < pulseStart + std::size_t(pulseLength * rate); i += window) {
            double level = 0;
            for (int j = 0; j < window; ++j) {
                level = std::max(level, std::abs(samples[i + j]));
            }
            levels.push_back(level);
            full = std::max(full, level);
        }
        // Finds the first window at a share of the pulse's peak; the peak is itself one of the
        // levels, so a match exists for 0.1 and 0.9.
        const auto firstAbove = [&](double share) {
            return std::find_if(levels.begin(), levels.end(), [&](double l) { return l >= share * full; })
                   - levels.begin();
        };
        // Turns window indices into seconds: 10 windows of 1 ms make a rise of 10 ms. With the 10
        // ms tolerances a pulse of 150 ms may take from 5 to 40 ms.
        const double rise = double(firstAbove(0.9) - firstAbove(0.1)) * window / rate;
        EXPECT_GE(rise, 0.10 * pulseLength - 0.01);
        EXPECT_LE(rise, 0.20 * pulseLength + 0.01);
    }
}

} // namespace
} // namespace qv
