/*
 * Runs the real runner from a temporary install folder in which a test app takes the application's
 * place and writes what it sees to a record file. run() starts the process, waits for its end and
 * returns the record lines, leaving the exit code and standard error in exitCode and output. A
 * test chooses its conditions beforehand through pulseServer and playSound. Where a private sound
 * server is used, it outlives the run, so the levels can be read after the station has gone.
 */
#include "private_pulse_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An install folder with the real runner and engine and the recording test app as data/app.so,
// started on the offscreen platform.
class TavrinWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install.isValid());
        ASSERT_TRUE(QDir(install.path()).mkpath("data"));
        // A failed assertion inside copy leaves only copy, but GoogleTest does not run the test
        // body after a fatal failure during SetUp.
        copy(QV_TAVRIN_PATH, install.filePath("Tavrin"));
        copy(QV_ENGINE_PATH, install.filePath(QFileInfo(QV_ENGINE_PATH).fileName()));
        copy(QV_RUNNER_TEST_APP_PATH, install.filePath("data/app.so"));
    }

    static void copy(const QString& from, const QString& to)
    {
        ASSERT_TRUE(QFile::copy(from, to)) << to.toStdString();
        // The execute bit is needed to start the runner; the owner's write bit lets the copy be
        // changed or removed later.
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Runs the runner to its end; the record lines of the test app.
    QStringList run(const QStringList& arguments, const QString& workingFolder, bool closeAfterFrame = true)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QV_TEST_APP_RECORD", recordPath());
        if (closeAfterFrame) {
            env.insert("QV_TEST_APP_CLOSE", "1");
        }
        if (!playSound.isEmpty()) {
            env.insert("QV_TEST_APP_PLAY", playSound);
        }
        // An inherited value would let the runner close the window itself; here closing is left to
        // the test app.
        env.remove("QV_RUNNER_CLOSE_AFTER_FIRST_FRAME");
        // Never the desktop's own sound server: the alarm volume acts on a private one or none.
        env.insert("PULSE_SERVER", pulseServer);
        QProcess tavrin;
        tavrin.setProcessEnvironment(env);
        tavrin.setWorkingDirectory(workingFolder);
        tavrin.start(install.filePath("Tavrin"), arguments);
        const bool exited = tavrin.waitForFinished(30000);
        EXPECT_TRUE(exited) << "Tavrin did not exit";
        if (!exited) {
            tavrin.kill();
            tavrin.waitForFinished(5000);
        }
        // A crash or a kill becomes -1, which matches neither of the exit codes 0 and 1 that the
        // tests expect.
        exitCode = tavrin.exitStatus() == QProcess::NormalExit ? tavrin.exitCode() : -1;
        // Only standard error is kept, so the output checks below see nothing that was written to
        // standard output.
        output = QString::fromUtf8(tavrin.readAllStandardError());
        QFile file(recordPath());
        // An app that was never loaded writes no record; the empty list is a result that tests
        // rely on, not a failure of this helper.
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QString recordPath() const
    {
        return records.filePath("record.txt");
    }

    QTemporaryDir install;
    QTemporaryDir records;
    int exitCode = -1;
    QString output;
    // The default names a socket that does not exist, so a test has no sound server unless it
    // assigns the address of one.
    QString pulseServer = "unix:/nonexistent/quorvin/pulse.sock";
    // A sound file the test app plays in a loop through the audio plug-in, closing while it sounds.
    QString playSound;
};

TEST_F(TavrinWindowTest, HandsOverItsArgumentsShowsTheWindowAtTheFirstFrameAndExitsCleanly)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
    };

    const std::vector<Case> cases = {
        {"none", {}},
        {"the update handshake", {"--update-session-id=s-42", "--update-ready-path=/tmp/病区 ready"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a case could read the record of the one before it.
        QFile::remove(recordPath());
        const QStringList lines = run(c.arguments, install.path());
        EXPECT_EQ(exitCode, 0) << output.toStdString();
        // For the handshake case this gives three lines: argc=2 and one arg= line for each
        // argument.
        QStringList expected{QString("argc=%1").arg(c.arguments.size())};
        for (const QString& argument : c.arguments) {
            expected << "arg=" + argument;
        }
        // The first record line names the loaded library, so the comparison starts at index 1.
        EXPECT_EQ(lines.mid(1, expected.size()), expected) << lines.join('\n').toStdString();
        // The window must still be hidden when the application starts and become visible only with
        // the first frame.
        EXPECT_TRUE(lines.contains("visible at start=0")) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains("title=VelbrookQuorvin"));
        EXPECT_TRUE(lines.contains("visible after frame=1")) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains("geometry=10,10 1440x900")) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains("caps=success")) << "the channel is there before the application starts";
    }
}

TEST_F(TavrinWindowTest, ClosingReleasesTheAlarmVolumeBeforeTheViewGoes)
{
    qv::test::PrivatePulseServer pulse;
    if (!pulse.isRunning()) {
        GTEST_SKIP() << pulse.failure().toStdString();
    }
    // The count of four below depends on this start: muted and under full level, so both values
    // have to change on acquire and again on release.
    ASSERT_TRUE(pulse.pactl({"set-sink-volume", "@DEFAULT_SINK@", "30%"}));
    ASSERT_TRUE(pulse.pactl({"set-sink-mute", "@DEFAULT_SINK@", "1"}));
    pulseServer = pulse.address();

    const QStringList lines = run({}, install.path());
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_TRUE(lines.contains("acquire=success")) << lines.join('\n').toStdString();
    // Acquire sets the output's mute and level, the release sets both back: four changes, all
    // before the application's view is destroyed.
    const qsizetype viewGone = output.indexOf("test app: view destroyed");
    // Has to stop here when the text is missing: with -1, left() would return the whole output and
    // the count would prove nothing about the order.
    ASSERT_GE(viewGone, 0) << output.toStdString();
    EXPECT_EQ(output.left(viewGone).count("sound server: endpoint"), 4) << output.toStdString();
    EXPECT_TRUE(output.contains("sound server: endpoint 100% unmuted")) << output.toStdString();
    // Nothing may touch the sound server any more once the view is being destroyed.
    EXPECT_EQ(output.mid(viewGone).count("sound server:"), 0) << output.toStdString();
    EXPECT_EQ(pulse.sinkLevels(), (qv::test::PrivatePulseServer::Levels{{30, 30}, true}));
}

// The station closed while an alarm sounds through the sound server and holds its output at the
// alarm volume: it exits cleanly each time, puts the user's levels back and leaves no stream.
TEST_F(TavrinWindowTest, ClosingWhileAnAlarmSoundsExitsCleanlyAndRestoresTheOutput)
{
    qv::test::PrivatePulseServer pulse;
    if (!pulse.isRunning()) {
        GTEST_SKIP() << pulse.failure().toStdString();
    }
    pulseServer = pulse.address();
    playSound = QFileInfo(QV_TAVRIN_PATH).dir().filePath("data/assets/audio/alarm_hi_burst.wav");
    ASSERT_TRUE(QFileInfo::exists(playSound)) << playSound.toStdString();
    // Repeated because closing overlaps with playback, and a fault in that timing need not show in
    // a single run.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Set anew in each round, so the restored 30% and mute are checked against a known start
        // and not against the previous round's result.
        ASSERT_TRUE(pulse.pactl({"set-sink-volume", "@DEFAULT_SINK@", "30%"}));
        ASSERT_TRUE(pulse.pactl({"set-sink-mute", "@DEFAULT_SINK@", "1"}));
        QFile::remove(recordPath());
        // With false the app gets no order to close after the first frame; it closes while the
        // sound plays.
        const QStringList lines = run({}, install.path(), false);
        EXPECT_EQ(exitCode, 0) << output.toStdString();
        EXPECT_TRUE(lines.contains("play=success")) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains("enforce=success")) << lines.join('\n').toStdString();
        EXPECT_TRUE(output.contains("sound server: endpoint 100% unmuted")) << output.toStdString();
        EXPECT_EQ(pulse.sinkLevels(), (qv::test::PrivatePulseServer::Levels{{30, 30}, true}));
        // An empty listing means that the server has no playback stream left.
        EXPECT_EQ(pulse.pactl({"list", "short", "sink-inputs"}), QString()) << "a stream outlived the station";
    }
}

TEST_F(TavrinWindowTest, WithoutASoundServerTheAlarmVolumeFailsAndTheRunnerSaysSoOnce)
{
    const QStringList lines = run({}, install.path());
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    // The failure reaches the application as an error reply and does not change the runner's exit
    // code.
    EXPECT_TRUE(lines.contains("acquire=error windows_audio_error")) << lines.join('\n').toStdString();
    EXPECT_EQ(output.count("Tavrin: no sound server ("), 1) << output.toStdString();
}

TEST_F(TavrinWindowTest, LoadsItsOwnApplicationNotOneInTheWorkingFolder)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir(elsewhere.path()).mkpath("data"));
    QFile foreign(elsewhere.filePath("data/app.so"));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    // Not loadable on purpose: a runner that resolved data/app.so against the working folder would
    // fail to start the application.
    foreign.write("not a library");
    foreign.close();

    const QStringList lines = run({}, elsewhere.path());
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    // Fatal, because first() needs at least one line.
    ASSERT_FALSE(lines.isEmpty()) << output.toStdString();
    // Canonical paths are compared, since the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QFileInfo(lines.first().mid(QString("library=").size())).canonicalFilePath(),
              QFileInfo(install.filePath("data/app.so")).canonicalFilePath());
}

TEST_F(TavrinWindowTest, ExitsWithOneWithoutAnApplicationLibrary)
{
    ASSERT_TRUE(QFile::remove(install.filePath("data/app.so")));
    const QStringList lines = run({}, install.path());
    EXPECT_EQ(exitCode, 1);
    // The record is written by the test app, so no lines means that no application ran.
    EXPECT_TRUE(lines.isEmpty());
}

} // namespace
