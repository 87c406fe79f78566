/*
 * Runs the real runner as a child process, once as built and once from a folder that lacks the
 * application library. The first test follows the command line into the start-up log written below
 * a temporary home; the second expects exit code 1 and a message on standard error. Both judge the
 * process only after it has ended.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Starts the real runner, which loads data/app.so through the engine, on the offscreen platform
// with a throw-away home folder, and closes its window right after the first frame.
TEST(TavrinStartup, LoadsTheAppWithItsArgumentsShowsTheWindowAndExitsCleanly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    // The XDG folders are redirected too, because inherited values would take precedence over
    // HOME.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QV_RUNNER_CLOSE_AFTER_FIRST_FRAME"), QStringLiteral("1"));

    QProcess tavrin;
    tavrin.setProcessEnvironment(env);
    // The second argument has a space and non-ASCII characters, so it shows both wrong splitting
    // and wrong decoding.
    tavrin.start(QStringLiteral(QV_TAVRIN_PATH),
                 {QStringLiteral("--update-session-id=s-42"), QStringLiteral("病区 two")});
    ASSERT_TRUE(tavrin.waitForFinished(30000)) << "Tavrin did not exit";
    const QString output = QString::fromUtf8(tavrin.readAllStandardOutput() + tavrin.readAllStandardError());
    EXPECT_EQ(tavrin.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(tavrin.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("window shown after the first frame"))) << output.toStdString();

    QString startupLog;
    // The log's name is matched by pattern. With no match startupLog stays empty and the checks
    // below fail.
    QDirIterator files(home.filePath(QStringLiteral("Documents/logs/startup")), {QStringLiteral("startup_*.txt")});
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        startupLog += QString::fromUtf8(file.readAll());
    }
    EXPECT_TRUE(startupLog.contains(QStringLiteral("[APP_START]"))) << startupLog.toStdString();
    // argc leaves out the program name: two arguments give argc=2, and they appear as a JSON array
    // in their original order.
    EXPECT_TRUE(startupLog.contains(QStringLiteral("argc=2 args=[\"--update-session-id=s-42\",\"病区 two\"]")))
        << startupLog.toStdString();
}

TEST(TavrinStartup, FailsWithExitCodeOneWhenTheAppLibraryIsMissing)
{
    QTemporaryDir install;
    ASSERT_TRUE(install.isValid());
    const QString runner = install.filePath(QStringLiteral("Tavrin"));
    // A copy in an empty folder, so that no data/app.so lies beside the runner.
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_TAVRIN_PATH), runner));
    // Sets the owner's execute bit, without which the copy could not be started.
    QFile::setPermissions(runner, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString engine = QFileInfo(QStringLiteral(QV_ENGINE_PATH)).fileName();
    // The engine is copied along under its own file name, so that the application library is the
    // one thing left out.
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_ENGINE_PATH), install.filePath(engine)));

    QProcess tavrin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tavrin.setProcessEnvironment(env);
    tavrin.start(runner, {});
    ASSERT_TRUE(tavrin.waitForFinished(30000));
    EXPECT_EQ(tavrin.exitCode(), 1);
    EXPECT_TRUE(tavrin.readAllStandardError().contains("cannot create the engine"));
}

} // namespace
