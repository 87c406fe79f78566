#include "common/services/asset_alarm_sound_player.h"
#include "plugins/audio_player/audio_player_linux.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

constexpr const char* probeVariable = "QV_PULSE_BURST_PROBE";

// In the child process: plays the low burst through the sound-effect plug-in and lets it sound.
void playOneBurst()
{
    plugins::AudioPlayerFactoryLinux factory;
    AssetAlarmSoundPlayer player(factory.createPlayer(),
                                 QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets"));
    ASSERT_NO_THROW(test::await(player.playBurst(AlarmSoundLevel::low), 5s));
    bool played = false;
    QTimer::singleShot(1500ms, [&] { played = true; }); // the burst is 0.67 s long
    ASSERT_TRUE(test::waitUntil([&] { return played; }, 5s));
}

// A private sound server whose only output is a pipe written on a real-time clock, read by `cat`
// into a file: what the station played, sample by sample.
TEST(AlarmBurstThroughPulseAudio, ARealBurstReachesTheSoundServerAndIsNotSilence)
{
    if (qEnvironmentVariableIsSet(probeVariable)) {
        playOneBurst();
        return;
    }
    const QString server = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (server.isEmpty()) {
        GTEST_SKIP() << "pulseaudio is not installed";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("out.fifo"));
    const QString socket = dir.filePath(QStringLiteral("pulse.sock"));
    const QString recording = dir.filePath(QStringLiteral("out.raw"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    QProcess recorder;
    recorder.setStandardOutputFile(recording);
    recorder.start(QStringLiteral("cat"), {fifo});

    QProcess sound;
    QProcessEnvironment soundEnvironment = QProcessEnvironment::systemEnvironment();
    soundEnvironment.insert(QStringLiteral("HOME"), dir.path());
    soundEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    sound.setProcessEnvironment(soundEnvironment);
    sound.setProcessChannelMode(QProcess::MergedChannels);
    sound.start(server,
                {QStringLiteral("-n"),
                 QStringLiteral("--daemonize=no"),
                 QStringLiteral("--exit-idle-time=-1"),
                 QStringLiteral("--disable-shm=yes"),
                 QStringLiteral("-L"),
                 QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
                 QStringLiteral("-L"),
                 QStringLiteral("module-pipe-sink sink_name=out file=%1 format=s16le rate=44100 channels=1 "
                                "use_system_clock_for_timing=yes")
                     .arg(fifo)});
    if (!test::waitUntil([&] { return QFileInfo::exists(socket) || sound.state() == QProcess::NotRunning; }, 10s)
        || !QFileInfo::exists(socket)) {
        sound.kill();
        recorder.kill();
        recorder.waitForFinished(2000);
        GTEST_SKIP() << "the private sound server did not start: " << sound.readAll().toStdString();
    }

    QProcess probe;
    QProcessEnvironment probeEnvironment = QProcessEnvironment::systemEnvironment();
    probeEnvironment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket);
    probeEnvironment.insert(QString::fromLatin1(probeVariable), QStringLiteral("1"));
    probeEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(probeEnvironment);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AlarmBurstThroughPulseAudio.*")});
    ASSERT_TRUE(test::waitUntil([&] { return probe.state() == QProcess::NotRunning; }, 30s));
    const QByteArray probeOutput = probe.readAll();
    EXPECT_EQ(probe.exitCode(), 0) << probeOutput.toStdString();

    sound.terminate();
    ASSERT_TRUE(test::waitUntil([&] { return sound.state() == QProcess::NotRunning; }, 10s));
    ASSERT_TRUE(test::waitUntil([&] { return recorder.state() == QProcess::NotRunning; }, 10s));

    QFile raw(recording);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    int loud = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto sample = static_cast<qint16>(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8));
        if (std::abs(sample) > 3000) {
            ++loud;
        }
    }
    EXPECT_GT(loud, 44100 / 10) << "at least 0.1 s of the burst was heard; " << bytes.size() << " bytes recorded";
}

} // namespace
} // namespace qv
