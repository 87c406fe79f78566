#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Plain working copies left by an earlier run are decrypted patient data: the real runner removes
// the ".plain" tree of the downloads a few seconds after its first frame and keeps the encrypted
// session folders.
TEST(TavrinStartup, RemovesLeftOverPlainWorkCopiesSoonAfterTheFirstFrame)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString downloads = home.filePath(QStringLiteral("Documents/downloads"));
    ASSERT_TRUE(QDir().mkpath(downloads + QStringLiteral("/.plain/S1")));
    ASSERT_TRUE(QDir().mkpath(downloads + QStringLiteral("/S1")));
    QFile leftOver(downloads + QStringLiteral("/.plain/S1/ecgdata_1.bin"));
    ASSERT_TRUE(leftOver.open(QIODevice::WriteOnly));
    leftOver.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess tavrin;
    tavrin.setProcessEnvironment(env);
    tavrin.start(QStringLiteral(QV_TAVRIN_PATH));
    ASSERT_TRUE(tavrin.waitForStarted(10000));

    const QDeadlineTimer deadline(20000);
    while (QFileInfo::exists(downloads + QStringLiteral("/.plain")) && !deadline.hasExpired()
           && tavrin.state() == QProcess::Running) {
        tavrin.waitForFinished(100);
    }
    const bool removed = !QFileInfo::exists(downloads + QStringLiteral("/.plain"));
    tavrin.terminate();
    if (!tavrin.waitForFinished(10000)) {
        tavrin.kill();
        tavrin.waitForFinished(5000);
    }
    EXPECT_TRUE(removed);
    EXPECT_TRUE(QFileInfo::exists(downloads + QStringLiteral("/S1")));
}

} // namespace
