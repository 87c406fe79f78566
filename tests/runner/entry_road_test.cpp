/*
 * Runs the station and the local ward as two real processes and judges the station by the startup
 * log it writes under a temporary home. The ward must be ready first, because its output names the
 * env file that the station's shell sources. The test then polls the log for the sign-in
 * navigation, stops both processes and checks the text it collected.
 */
#include "test_support.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// A folder that does not exist yet yields no files and so an empty string, which lets the caller
// poll before the first log is written.
QString startupLog(const QString& home)
{
    QString text;
    QDirIterator files(home + QStringLiteral("/Documents/logs/startup"), {QStringLiteral("startup_*.txt")});
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(file.readAll());
        }
    }
    return text;
}

// The real station against the local ward on its built-in address: it starts at the welcome
// page, finds the server and no stored login, and opens the sign-in page.
TEST(EntryRoad, TheStationStartsAtWelcomeAndReachesTheSignInPageOfTheLocalWard)
{
    QProcess ward;
    QString wardOutput;
    QObject::connect(&ward, &QProcess::readyReadStandardOutput, [&] {
        wardOutput += QString::fromUtf8(ward.readAllStandardOutput());
    });
    ward.start(QStringLiteral(QV_WARD_SIM_PATH), {QStringLiteral("--lifetime-ms"), QStringLiteral("60000")});
    // A ward that exits early also ends the wait, so the next assertion fails at once with its
    // output instead of after 30 seconds.
    ASSERT_TRUE(qv::test::waitUntil(
        [&] { return wardOutput.contains(QStringLiteral("ward ready")) || ward.state() == QProcess::NotRunning; },
        30s));
    ASSERT_TRUE(wardOutput.contains(QStringLiteral("ward ready"))) << wardOutput.toStdString();
    // The output is searched just once, so the env file line has to arrive no later than the ready
    // line.
    const QString envFile = QRegularExpression(QStringLiteral("env file: (\\S+)")).match(wardOutput).captured(1);

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The shell sources the env file and then replaces itself through exec, so state() and
    // terminate() below act on the station, not on a parent shell.
    QProcess tavrin;
    tavrin.setProcessEnvironment(env);
    tavrin.setProcessChannelMode(QProcess::MergedChannels);
    // The station reads the ward's key and CA from the environment the env file sets.
    tavrin.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"),
                  QStringLiteral("source \"$1\" && exec \"$2\""),
                  QStringLiteral("bash"),
                  envFile,
                  QStringLiteral(QV_TAVRIN_PATH)});
    const QString expected = QStringLiteral("[WELCOME] navigation check target=/sign_in currentRoute=/sign_in");
    const bool reached = qv::test::waitUntil(
        [&] { return startupLog(home.path()).contains(expected) || tavrin.state() == QProcess::NotRunning; }, 40s);
    const QString log = startupLog(home.path());
    tavrin.terminate();
    if (!tavrin.waitForFinished(10000)) {
        tavrin.kill();
        tavrin.waitForFinished(5000);
    }
    ward.terminate();
    ward.waitForFinished(10000);
    // The wait also ends as true when the station exits, so the log itself must hold the expected
    // line too.
    EXPECT_TRUE(reached && log.contains(expected))
        << log.toStdString() << QString::fromUtf8(tavrin.readAll()).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[WELCOME] server ping end availability=online")));
    EXPECT_TRUE(log.contains(QStringLiteral("[WELCOME] local token loaded present=false")));
}

} // namespace
