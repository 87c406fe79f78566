/*
 * Checks the text built for an unhandled error and the log file it ends up in. The first test
 * calls the builder directly with blank and with filled optional inputs. The second throws inside
 * the error-handling wrapper and reads the file back from a temporary data root. Time is fixed in
 * both, because it appears in the record and also forms part of the file name.
 */
#include "common/utils/storage_paths.h"
#include "global/global_error_log.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"
#include "toolkit/exception.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// QTime ends at milliseconds, so the microseconds are added after the conversion to a time since
// the epoch.
qv::DateTime localTime(int y, int mo, int d, int h, int mi, int s, int ms, int us = 0)
{
    const QDateTime local(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
    return qv::DateTime::fromMicrosSinceEpoch(local.toMSecsSinceEpoch() * 1000 + us);
}

TEST(GlobalErrorRecord, HasTheFixedLinesAndOnlyTheOptionalBlocksThatHaveContent)
{
    qv::GlobalErrorRecordInput input;
    input.occurredAt = localTime(2026, 3, 5, 8, 30, 0, 123);
    input.appVersion = QStringLiteral("1.0.0+1");
    // Blank text counts as missing: the route falls back to "/" and the blank framework details
    // leave no block behind.
    input.route = QStringLiteral("  ");
    input.type = QStringLiteral("qv::StateError");
    input.value = QStringLiteral("Bad state: boom");
    input.frameworkDetails = QStringLiteral(" \n ");
    const QString record = qv::buildGlobalErrorRecord(input);
    const QStringList lines = record.split(QLatin1Char('\n'));
    // Stops here if lines are missing, so the indexing below stays in range.
    ASSERT_GE(lines.size(), 7);
    EXPECT_TRUE(lines[0].startsWith(QLatin1Char('[')) && lines[0].endsWith(QLatin1Char(']')));
    EXPECT_EQ(lines[1], QStringLiteral("occurredAt=2026-03-05T08:30:00.123"));
    EXPECT_EQ(lines[2], QStringLiteral("platform=windows"));
    EXPECT_EQ(lines[3], QStringLiteral("appVersion=1.0.0+1"));
    EXPECT_EQ(lines[4], QStringLiteral("route=/"));
    EXPECT_EQ(lines[5], QStringLiteral("type=qv::StateError"));
    EXPECT_EQ(lines[6], QStringLiteral("value=Bad state: boom"));
    EXPECT_FALSE(record.contains(QStringLiteral("stack:")));
    EXPECT_EQ(lines.size(), 8); // seven lines and the final line feed
    EXPECT_TRUE(record.endsWith(QLatin1Char('\n')));

    // The fraction grows to six digits when there are microseconds: 123 ms and 456 us print as
    // .123456, where the record above had .123.
    input.occurredAt = localTime(2026, 3, 5, 8, 30, 0, 123, 456);
    input.route = QStringLiteral(" /application ");
    input.frameworkDetails = QStringLiteral("  building WelcomePage  ");
    input.stack = QStringLiteral("#0 main");
    const QStringList full = qv::buildGlobalErrorRecord(input).split(QLatin1Char('\n'));
    EXPECT_EQ(full[1], QStringLiteral("occurredAt=2026-03-05T08:30:00.123456"));
    EXPECT_EQ(full[4], QStringLiteral("route=/application"));
    // The fixed lines end at index 6. The details are trimmed, and the stack block follows
    // directly behind them.
    EXPECT_EQ(full[8], QStringLiteral("building WelcomePage"));
    EXPECT_EQ(full[9], QStringLiteral("stack:"));
    EXPECT_EQ(full[10], QStringLiteral("#0 main"));
}

TEST(GlobalErrorRecord, AnErrorInTheZoneIsWrittenToTheErrorFamily)
{
    QTemporaryDir root;
    qv::StoragePaths::setDataRootForTesting(root.path());
    {
        // The hour of this time picks the file: 08:30 on 5 March goes into
        // global_error_20260305-08.txt.
        const qv::FakeClock clock(localTime(2026, 3, 5, 8, 30, 0, 0));
        const qv::test::ScopedClock clockScope(clock);
        // The wrapper must keep the exception to itself; if it got out, the test would end here.
        qv::runWithGlobalErrorHandling([] { throw qv::StateError(QStringLiteral("start-up failed")); });
    }
    // The override ends before the checks, but the temporary directory still exists, so the file
    // can be read through root.
    qv::StoragePaths::setDataRootForTesting(std::nullopt);

    QFile file(QDir(root.path()).filePath(QStringLiteral("logs/error/global_error_20260305-08.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("2026-03-05 08:30:00:000 [")));
    EXPECT_TRUE(text.contains(QStringLiteral("type=qv::StateError\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("value=Bad state: start-up failed\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral(" \n")));
}

} // namespace
