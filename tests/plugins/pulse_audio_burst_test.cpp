#include "alarm_recording.h"
#include "alarm_sound_fakes.h"
#include "common/services/asset_alarm_sound_player.h"
#include "plugins/audio_player/audio_player_linux.h"
#include "plugins/audio_player/pcm_clip.h"
#include "private_sound_server.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <functional>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Set in the child process that plays a scenario into the private sound server.
constexpr const char* scenarioVariable = "QV_ALARM_SOUND_SCENARIO";

constexpr std::array<double, 3> toneFrequencies{523.25, 440.0, 392.0};

QString burstAssetsRoot()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets");
}

// The real engine from heartbeat to speaker: service, coordinator, asset player and the Linux
// audio plug-in; only the runner's volume methods are a scripted handler.
class SoundingStation
{
public:
    explicit SoundingStation(AlarmSoundCoordinator::RepeatIntervals intervals)
        : m_volume(m_messenger)
    {
        plugins::AudioPlayerFactoryLinux factory;
        auto player = std::make_shared<AssetAlarmSoundPlayer>(factory.createPlayer(), burstAssetsRoot());
        auto coordinator = std::make_unique<AlarmSoundCoordinator>(
            player, std::make_shared<PlatformAlarmSystemVolumeController>([this] { return &m_messenger; }));
        coordinator->repeatIntervals = intervals;
        m_service = &registry().put(std::make_shared<AlarmSoundService>(std::move(coordinator), [] { return true; }));
        test::await(m_service->replaceAllowedDeviceSns({QStringLiteral("QV-A"), QStringLiteral("QV-B")},
                                                       m_service->sessionGeneration()));
        // Every device reports twice a second, as a live ward's heartbeats keep an alarm fresh.
        m_beats.setInterval(500ms);
        QObject::connect(&m_beats, &QTimer::timeout, [this] { beatAll(); });
        m_beats.start();
    }

    ~SoundingStation()
    {
        registry().remove<AlarmSoundService>({}, true);
    }

    void report(const QString& sn, int alarmStatus)
    {
        m_statuses.insert(sn, alarmStatus);
        beatAll();
    }

    void clearAlarms()
    {
        m_beats.stop();
        test::await(m_service->clearSessionAlarms());
    }

private:
    void beatAll()
    {
        for (auto it = m_statuses.cbegin(); it != m_statuses.cend(); ++it) {
            AppEventBus::deviceHeartbeatStream.add(test::heartbeatOf(it.key(), it.value()));
        }
    }

    engine::BinaryMessenger m_messenger;
    test::ScriptedVolumeChannel m_volume;
    AlarmSoundService* m_service = nullptr;
    QHash<QString, int> m_statuses;
    QTimer m_beats;
};

// Runs timed steps on the event loop, from the moment it is called.
void runTimeline(const std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>>& steps)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (const auto& [at, step] : steps) {
        bool reached = false;
        QTimer::singleShot(std::max<qint64>(0, at.count() - elapsed.elapsed()), [&reached] { reached = true; });
        ASSERT_TRUE(test::waitUntil([&reached] { return reached; }, at + 10s));
        step();
    }
}

// Shorter than the station's grid, for a short test, but a second longer than the 3.47 s burst: a
// burst can start half a second after its grid point (where the high alarm comes in during a
// medium burst, it waits for the medium tone being heard and, when that is nearly over, the next
// one too; on a busy machine a stream can be slow to start). Its repeat must not reach it before
// its last tone, or the repeat cuts it there and the next burst's first tone falls where that last
// tone would have been.
constexpr auto highInterval = 4500ms;
constexpr int highBurstsWanted = 30;
constexpr auto mediumInterval = 1500ms;
constexpr auto lowInterval = 1000ms;
// Each burst opens its own stream, which the sound server starts within a tenth of a second or
// so; a burst missed or played twice is off the grid by a whole interval.
constexpr double gridToleranceMs = 250;
const QString high = QStringLiteral("high");
// A continuous high alarm whose station is stopped for a while in the middle of its first burst.
const QString stalled = QStringLiteral("stalled");
constexpr int stalledBurstsWanted = 3;
const QString medium = QStringLiteral("medium");
const QString low = QStringLiteral("low");

void playScenario(const QString& scenario)
{
    AlarmSoundCoordinator::RepeatIntervals intervals;
    intervals.high = highInterval;
    intervals.medium = mediumInterval;
    intervals.low = lowInterval;
    SoundingStation station(intervals);
    const QString a = QStringLiteral("QV-A");
    const QString b = QStringLiteral("QV-B");
    if (scenario == high || scenario == stalled) {
        // The wanted bursts whole; the one after them is cut when the alarm is cleared.
        const int wanted = scenario == high ? highBurstsWanted : stalledBurstsWanted;
        runTimeline({{0ms, [&] { station.report(a, 1); }},
                     {highInterval * wanted + 500ms, [&] { station.clearAlarms(); }},
                     {highInterval * wanted + 1500ms, [] {}}});
    } else {
        // Medium bursts; a high alarm early in a medium burst; the high alarm ends early in its
        // third burst; back to medium on a fresh grid; then low.
        constexpr auto highIn = 6200ms;
        constexpr auto highOut = highIn + highInterval * 2 + 800ms;
        runTimeline({{0ms, [&] { station.report(a, 2); }},
                     {highIn, [&] { station.report(b, 1); }},
                     {highOut, [&] { station.report(b, 0); }},
                     {highOut + 2800ms, [&] { station.report(a, 3); }},
                     {highOut + 8300ms, [&] { station.clearAlarms(); }},
                     {highOut + 9300ms, [] {}}});
    }
}

std::vector<test::BurstShape> packagedBurstShapes()
{
    std::vector<test::BurstShape> shapes;
    const std::array<std::pair<AlarmSoundLevel, QString>, 3> levels{
        {{AlarmSoundLevel::high, high}, {AlarmSoundLevel::medium, medium}, {AlarmSoundLevel::low, low}}};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        QFile file(burstAssetsRoot() + QLatin1Char('/') + alarmSoundLevelAsset(levels[i].first));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        auto decoded = plugins::decodePcmWav(file.readAll());
        const auto* clip = std::get_if<plugins::PcmClip>(&decoded);
        if (!clip) {
            ADD_FAILURE() << "the packaged burst cannot be decoded";
            continue;
        }
        const auto samples = test::samplesOf(clip->samples);
        shapes.push_back(
            test::burstShapeOf(levels[i].second, toneFrequencies[i], samples, clip->sampleRate, toneFrequencies));
    }
    return shapes;
}

// Done to the child while it plays, with the server it plays into.
using WhilePlaying = std::function<void(QProcess& child, const test::PrivateSoundServer& server)>;

// Plays the scenario in a child process (the audio stack binds to its sound server once per
// process) and returns what the server played, read as bursts.
test::HeardAlarm recordScenario(const QString& scenario, std::chrono::milliseconds limit, WhilePlaying meanwhile = {})
{
    test::PrivateSoundServer server;
    QString error;
    if (!server.start(&error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    QProcess child;
    QProcessEnvironment environment = server.clientEnvironment(QProcessEnvironment::systemEnvironment());
    environment.insert(QString::fromLatin1(scenarioVariable), scenario);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AlarmSoundThroughPulseAudio.PlaysTheScenarioInTheChild")});
    if (meanwhile) {
        meanwhile(child, server);
    }
    EXPECT_TRUE(test::waitUntil([&] { return child.state() == QProcess::NotRunning; }, limit));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    const auto samples = test::samplesOf(server.stopAndTakeRecording());
    return test::readAlarm(test::findTonePulses(samples, test::PrivateSoundServer::sampleRate, toneFrequencies),
                           packagedBurstShapes());
}

TEST(AlarmSoundThroughPulseAudio, PlaysTheScenarioInTheChild)
{
    const QString scenario = qEnvironmentVariable(scenarioVariable);
    if (scenario.isEmpty()) {
        GTEST_SKIP() << "runs only as the child of the recording tests";
    }
    playScenario(scenario);
}

TEST(AlarmSoundThroughPulseAudio, AContinuousHighAlarmSoundsEveryBurstWhole)
{
    const test::HeardAlarm heard = recordScenario(high, 180s);
    EXPECT_TRUE(heard.fragments.empty()) << heard.describe().toStdString();
    EXPECT_GE(heard.longestRegularRun(high, double(highInterval.count()), gridToleranceMs), highBurstsWanted)
        << heard.describe().toStdString();
    ASSERT_FALSE(heard.bursts.empty());
    EXPECT_EQ(heard.count(high, false), heard.bursts.back().whole ? 0 : 1)
        << "only the burst the clear cut is not whole\n"
        << heard.describe().toStdString();
}

// The station is stopped outright, as a machine too busy to give it the processor would leave it,
// a second into its first burst, for longer than most of that burst lasts; the waits are measured
// on the recording, so the stop falls on the same stretch of sound in every run.
TEST(AlarmSoundThroughPulseAudio, ABurstIsHeardWholeWhileTheStationCannotRun)
{
    constexpr int bytesPerMs = test::PrivateSoundServer::sampleRate * 2 / 1000;
    const test::HeardAlarm heard = recordScenario(stalled, 60s, [](QProcess& child, const auto& server) {
        ASSERT_TRUE(test::waitUntil([&] { return server.firstSoundAt() >= 0; }, 30s));
        const qsizetype soundStart = server.firstSoundAt();
        ASSERT_TRUE(test::waitUntil([&] { return server.recordedBytes() >= soundStart + 1000 * bytesPerMs; }, 10s));
        ::kill(static_cast<pid_t>(child.processId()), SIGSTOP);
        const qsizetype stoppedAt = server.recordedBytes();
        const bool heldLongEnough =
            test::waitUntil([&] { return server.recordedBytes() >= stoppedAt + 1500 * bytesPerMs; }, 10s);
        ::kill(static_cast<pid_t>(child.processId()), SIGCONT);
        EXPECT_TRUE(heldLongEnough);
    });
    const std::string story = heard.describe().toStdString();
    EXPECT_TRUE(heard.fragments.empty()) << story;
    ASSERT_FALSE(heard.bursts.empty()) << story;
    EXPECT_TRUE(heard.bursts.front().whole) << "the burst the stop fell in\n" << story;
    EXPECT_GE(heard.count(high, true), stalledBurstsWanted) << story;
}

TEST(AlarmSoundThroughPulseAudio, LevelsRepeatOnTheirGridsAndAHigherLevelCutsOnlyBetweenTones)
{
    const test::HeardAlarm heard = recordScenario(QStringLiteral("levels"), 60s);
    const std::string story = heard.describe().toStdString();
    EXPECT_TRUE(heard.fragments.empty()) << "every tone heard whole, also where a burst was cut\n" << story;
    const auto firstHigh = std::ranges::find(heard.bursts, high, &test::HeardBurst::name);
    ASSERT_NE(firstHigh, heard.bursts.end()) << story;
    ASSERT_NE(firstHigh, heard.bursts.begin()) << story;
    // Medium on its grid until the high alarm came in the middle of a medium burst, which ended
    // after the tone being played, if not already whole; the high burst followed whole.
    EXPECT_GE(heard.longestRegularRun(medium, double(mediumInterval.count()), gridToleranceMs), 3) << story;
    EXPECT_EQ(std::prev(firstHigh)->name, medium) << story;
    EXPECT_TRUE(firstHigh->whole) << story;
    EXPECT_GE(heard.count(high, true), 2) << story;
    // After the high alarm, medium again, then low on its own grid; a burst is cut only where the
    // level changed.
    const auto lastHigh = std::ranges::find(heard.bursts.rbegin(), heard.bursts.rend(), high, &test::HeardBurst::name);
    EXPECT_GE(
        std::count_if(lastHigh.base(), heard.bursts.end(), [](const auto& b) { return b.name == medium && b.whole; }),
        1)
        << story;
    EXPECT_GE(heard.longestRegularRun(low, double(lowInterval.count()), gridToleranceMs), 4) << story;
    EXPECT_EQ(heard.count(low, false), 0) << story;
    EXPECT_LE(heard.count(medium, false), 2) << story;
    EXPECT_LE(heard.count(high, false), 1) << story;
}

} // namespace
} // namespace qv
