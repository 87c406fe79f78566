/*
 * Starts the real runner as a child process with a temporary home whose preferences file is
 * broken, then judges it from outside by exit code, console output and the error log below that
 * home. The file has to be written and closed before the start, since the child reads it while
 * starting up.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TavrinRun
{
    // Stays at -1 when the run times out, so a hanging process cannot pass for an exit code of 0.
    int exitCode = -1;
    QString output;
};

TavrinRun runTavrin(const QTemporaryDir& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    // Set along with HOME, because XDG variables inherited from the developer's session would take
    // precedence over it and lead to real settings.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QV_RUNNER_CLOSE_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    QProcess tavrin;
    tavrin.setProcessEnvironment(env);
    // Both streams end up in one text, so the message is found whichever of them it was written
    // to.
    tavrin.setProcessChannelMode(QProcess::MergedChannels);
    tavrin.start(QStringLiteral(QV_TAVRIN_PATH), {});
    if (!tavrin.waitForFinished(30000)) {
        tavrin.kill();
        tavrin.waitForFinished(5000);
        return {};
    }
    return {tavrin.exitCode(), QString::fromUtf8(tavrin.readAll())};
}

// Joins the contents of all matching files, since the exact log name is not known beforehand. A
// missing folder or unreadable file adds nothing, so the caller's search fails instead of the
// helper.
QString filesBelow(const QString& folder, const QString& pattern)
{
    QString text;
    QDirIterator files(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(file.readAll());
        }
    }
    return text;
}

// A start-up step that fails (here the preferences file is not JSON) still shows the window,
// with the error view, instead of leaving a process without a window; the error is recorded.
TEST(TavrinFailedStart, AFailedStartUpStepShowsTheErrorViewInTheWindow)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".local/share/Tavrin"))));
    QFile preferences(home.filePath(QStringLiteral(".local/share/Tavrin/preferences.json")));
    ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
    preferences.write("{ not json");
    preferences.close();

    const TavrinRun broken = runTavrin(home);
    EXPECT_EQ(broken.exitCode, 0) << broken.output.toStdString();
    EXPECT_TRUE(broken.output.contains(QStringLiteral("window shown after the first frame")))
        << broken.output.toStdString();
    // The log is looked up under the temporary home, which works because HOME was redirected for
    // the child.
    EXPECT_TRUE(filesBelow(home.filePath(QStringLiteral("Documents/logs/error")), QStringLiteral("global_error_*"))
                    .contains(QStringLiteral("[GLOBAL_ERROR]")));
}

} // namespace
