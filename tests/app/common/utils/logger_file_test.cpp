/*
 * Drives the queued file logger and the login trace built on it against a temporary data root and
 * a fake clock. Log calls only queue a line; flush() writes the queue to files under logs/, which
 * the tests then read back. The fixture installs root and clock before each test and drains the
 * queue on both sides of it, because root and queue are process-wide state.
 */
#include "common/utils/logger_file.h"
#include "common/utils/login_performance_trace.h"
#include "common/utils/storage_paths.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds the instant from local wall time, because the expected file names and line stamps are
// local too. The milliseconds are scaled by 1000 to the microseconds that DateTime takes.
qv::DateTime localTime(int y, int mo, int d, int h, int mi, int s, int ms)
{
    const QDateTime local(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
    return qv::DateTime::fromMicrosSinceEpoch(local.toMSecsSinceEpoch() * 1000);
}

class LoggerFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        qv::StoragePaths::setDataRootForTesting(m_root.path());
        // Starts each test with an empty queue, which the exact queuedCount() checks rely on.
        qv::LoggerFile::flush();
    }

    void TearDown() override
    {
        // Flushes while the temporary root is still set, so lines a test left queued cannot end up
        // under the root used afterwards.
        qv::LoggerFile::flush();
        qv::StoragePaths::setDataRootForTesting(std::nullopt);
    }

    QString read(const QString& relative) const
    {
        QFile file(QDir(m_root.path()).filePath(relative));
        if (!file.open(QIODevice::ReadOnly)) {
            // A marker instead of empty text lets a failed comparison show that the file was never
            // created.
            return QStringLiteral("<missing>");
        }
        return QString::fromUtf8(file.readAll());
    }

    QTemporaryDir m_root;
    // Starts 50 ms before 11:00, so a small step crosses into the next hourly file. The clock is
    // declared before clockScope, which refers to it, and so outlives it.
    qv::FakeClock clock{localTime(2026, 3, 5, 10, 59, 59, 950)};
    qv::test::ScopedClock clockScope{clock};
};

TEST_F(LoggerFileTest, EntryKeepsTheHourItWasQueuedIn)
{
    qv::LoggerFile::startup(QStringLiteral("[WELCOME] before the hour"));
    // Moves 100 ms on while the first line is still queued. Both lines are flushed after 11:00, so
    // the first reaches the -10 file only if its time was taken when it was queued.
    clock.setNow(localTime(2026, 3, 5, 11, 0, 0, 50));
    qv::LoggerFile::startup(QStringLiteral("[WELCOME] after the hour"));
    qv::LoggerFile::flush();
    EXPECT_EQ(read(QStringLiteral("logs/startup/startup_20260305-10.txt")),
              QStringLiteral("2026-03-05 10:59:59:950 [WELCOME] before the hour \n"));
    EXPECT_EQ(read(QStringLiteral("logs/startup/startup_20260305-11.txt")),
              QStringLiteral("2026-03-05 11:00:00:050 [WELCOME] after the hour \n"));
}

TEST_F(LoggerFileTest, OneFlushWritesEveryQueuedLineInOrder)
{
    for (int i = 0; i < 50; ++i) {
        qv::LoggerFile::writeFile(
            QStringLiteral("line %1").arg(i), QStringLiteral("replay_"), QStringLiteral("replay"));
    }
    EXPECT_EQ(qv::LoggerFile::queuedCount(), 50u);
    qv::LoggerFile::flush();
    EXPECT_EQ(qv::LoggerFile::queuedCount(), 0u);
    const QStringList lines = read(QStringLiteral("logs/replay/replay_20260305-10.txt")).split(QLatin1Char('\n'));
    // Fifty lines that each end in a newline split into 51 parts, the last one empty.
    ASSERT_EQ(lines.size(), 51);
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral("line %1 ").arg(i))) << lines[i].toStdString();
    }
}

TEST_F(LoggerFileTest, WithoutADataRootEverythingIsDroppedSilently)
{
    // Replaces the root set by the fixture, so the check at the end proves that nothing went to
    // the earlier directory either.
    qv::StoragePaths::setDataRootForTesting(QString());
    qv::LoggerFile::startup(QStringLiteral("lost"));
    qv::LoggerFile::dowriteFile(QStringLiteral("lost"), QStringLiteral("global_error_"), QStringLiteral("error"));
    qv::LoggerFile::flush();
    EXPECT_TRUE(QDir(m_root.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(LoggerFileTest, LoginTraceLinesFollowTheTraceLifecycle)
{
    // Restarts the numbering, since the expected lines name traces 1 and 2.
    qv::LoginPerformanceTrace::resetForTesting();
    const int first = qv::LoginPerformanceTrace::begin();
    const int second = qv::LoginPerformanceTrace::begin();      // supersedes the first
    qv::LoginPerformanceTrace::markNavigationDispatched(first); // stale id: nothing
    qv::LoginPerformanceTrace::markAuthApiCompleted(second, 12, true);
    qv::LoginPerformanceTrace::markRuntimeInitializationDispatched(second);
    qv::LoginPerformanceTrace::markRuntimeInitializationCompleted(second, QStringLiteral("ready"));
    // The repeated completion must add no line: the expected list holds a single
    // runtime_init_complete.
    qv::LoginPerformanceTrace::markRuntimeInitializationCompleted(second, QStringLiteral("ready"));
    qv::LoginPerformanceTrace::markApplicationFirstFrame(); // both seen: the trace ends
    qv::LoginPerformanceTrace::markApplicationFirstFrame();
    qv::LoggerFile::flush();

    QStringList events;
    for (const QString& line : read(QStringLiteral("logs/startup/startup_20260305-10.txt")).split(QLatin1Char('\n'))) {
        if (line.isEmpty()) {
            continue;
        }
        const qsizetype at = line.indexOf(QStringLiteral("[LOGIN_PERF]"));
        ASSERT_GE(at, 0);
        QString event = line.mid(at);
        // Timings vary, so the total is cut off and the stage time is replaced by a fixed word. If
        // the total were absent, indexOf would give -1, truncate would empty the text and the
        // comparison would fail.
        event.truncate(event.indexOf(QStringLiteral(" totalElapsedMs=")));
        events << event.replace(QRegularExpression(QStringLiteral("stageElapsedMs=\\d+")), QStringLiteral("stage"));
    }
    EXPECT_EQ(events,
              (QStringList{
                  "[LOGIN_PERF] trace=1 platform=windows event=submit",
                  "[LOGIN_PERF] trace=1 platform=windows event=superseded",
                  "[LOGIN_PERF] trace=2 platform=windows event=submit",
                  "[LOGIN_PERF] trace=2 platform=windows event=auth_api_complete result=success stage",
                  "[LOGIN_PERF] trace=2 platform=windows event=runtime_init_dispatched",
                  "[LOGIN_PERF] trace=2 platform=windows event=runtime_init_complete status=ready stage",
                  "[LOGIN_PERF] trace=2 platform=windows event=application_first_frame",
              }));
}

} // namespace
