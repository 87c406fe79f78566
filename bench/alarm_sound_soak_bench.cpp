// A continuous high alarm through the real sound path for a long time: the alarm service, its
// coordinator, the asset player and the Linux audio plug-in play into a private PulseAudio server
// whose pipe sink records on a real-time clock. Prints the bursts heard against the bursts expected
// (goal: all), and the open playback streams and this process's resident memory at the start and
// the end (goal: flat). Run by hand:
//   build/bin/alarm_sound_soak_bench [--minutes 20] [--interval-ms 15000]
#include "alarm_recording.h"
#include "bench_alarm.h"
#include "bench_main.h"
#include "common/services/alarm_sound_coordinator.h"
#include "common/services/alarm_sound_service.h"
#include "common/services/asset_alarm_sound_player.h"
#include "core/event_bus/app_event_bus.h"
#include "plugins/audio_player/audio_player_linux.h"
#include "plugins/audio_player/pcm_clip.h"
#include "private_sound_server.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using qv::bench::runFor;

using qv::bench::awaitTask;

using namespace std::chrono_literals;

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

int openFileCount()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

qv::test::BurstShape highShape(const QString& assetsRoot, const std::array<double, 3>& tones)
{
    QFile file(assetsRoot + QLatin1Char('/') + qv::alarmSoundLevelAsset(qv::AlarmSoundLevel::high));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    auto decoded = qv::plugins::decodePcmWav(file.readAll());
    const auto* clip = std::get_if<qv::plugins::PcmClip>(&decoded);
    if (!clip) {
        return {};
    }
    const auto samples = qv::test::samplesOf(clip->samples);
    return qv::test::burstShapeOf(QStringLiteral("high"), tones[0], samples, clip->sampleRate, tones);
}

} // namespace

int main(int argc, char** argv)
{
    int minutes = 20;
    int intervalMs = 15000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--minutes") == 0) {
            minutes = std::stoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--interval-ms") == 0) {
            intervalMs = std::stoi(argv[i + 1]);
        }
    }

    qv::test::PrivateSoundServer server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // Before the application exists, so the audio stack binds to the private server.
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    QApplication app(argc, argv);
    const QString assetsRoot = QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets");

    qv::plugins::AudioPlayerFactoryLinux factory;
    auto player = std::make_shared<qv::AssetAlarmSoundPlayer>(factory.createPlayer(), assetsRoot);
    auto coordinator =
        std::make_unique<qv::AlarmSoundCoordinator>(player, std::make_shared<qv::bench::SilentAlarmVolume>());
    coordinator->repeatIntervals.high = std::chrono::milliseconds(intervalMs);
    auto* service =
        &qv::registry().put(std::make_shared<qv::AlarmSoundService>(std::move(coordinator), [] { return true; }));
    awaitTask(service->replaceAllowedDeviceSns({QStringLiteral("QV-SOAK")}, service->sessionGeneration()));
    const auto beat = [] {
        qv::DeviceHeartbeatMqtt heartbeat;
        heartbeat.sn = QStringLiteral("QV-SOAK");
        heartbeat.alarmStatus = 1;
        heartbeat.receivedAt = qv::clock().now();
        qv::AppEventBus::deviceHeartbeatStream.add(heartbeat);
    };
    QTimer beats;
    QObject::connect(&beats, &QTimer::timeout, beat);
    beats.start(1000);
    beat();

    // The first burst has gone out when the first reading is taken.
    runFor(std::chrono::milliseconds(intervalMs / 2));
    const int streamsAtStart = server.openStreamCount();
    // The recording grows in this process's memory; it is not the station's.
    const long rssAtStart = residentKilobytes() - static_cast<long>(server.recordedBytes() / 1024);
    const int filesAtStart = openFileCount();

    // The end reading is taken at the same point between two bursts as the first.
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::minutes(minutes));
    runFor(span - std::chrono::milliseconds(intervalMs));
    const int streamsAtEnd = server.openStreamCount();
    const long rssAtEnd = residentKilobytes() - static_cast<long>(server.recordedBytes() / 1024);
    const int filesAtEnd = openFileCount();
    runFor(std::chrono::milliseconds(intervalMs / 2));
    beats.stop();
    awaitTask(service->clearSessionAlarms());
    runFor(1s);

    constexpr std::array<double, 3> tones{523.25, 440.0, 392.0};
    const auto samples = qv::test::samplesOf(server.stopAndTakeRecording());
    const auto heard =
        qv::test::readAlarm(qv::test::findTonePulses(samples, qv::test::PrivateSoundServer::sampleRate, tones),
                            {highShape(assetsRoot, tones)});
    const int expected = static_cast<int>(span.count() / intervalMs);
    std::printf("alarm sound soak: %d min of a high alarm, one burst every %d ms\n", minutes, intervalMs);
    std::printf("bursts heard whole: %d of %d expected; longest run on the grid: %d; cut bursts: %d; "
                "fragments: %zu\n",
                heard.count(QStringLiteral("high"), true),
                expected,
                heard.longestRegularRun(QStringLiteral("high"), intervalMs, 100),
                heard.count(QStringLiteral("high"), false),
                heard.fragments.size());
    std::printf("open playback streams: %d at the start, %d at the end\n", streamsAtStart, streamsAtEnd);
    std::printf("open files: %d at the start, %d at the end\n", filesAtStart, filesAtEnd);
    std::printf(
        "resident memory, less the recording held: %ld kB at the start, %ld kB at the end\n", rssAtStart, rssAtEnd);
    qv::registry().remove<qv::AlarmSoundService>({}, true);
    return 0;
}
