/*
 * Checks how a performance line is formatted from an event name, optional fields and two time
 * stamps, and that logging is off by default.
 */
#include "common/utils/performance_log.h"

#include <gtest/gtest.h>

namespace {

TEST(PerformanceLog, LineHasThreeDecimalsClampsNegativeDurationsAndSkipsAbsentFields)
{
    struct Case
    {
        const char* name;
        // Both stamps are in microseconds while the line shows milliseconds: 13345 - 1000 = 12345
        // gives 12.345. An end before the start gives 0.000, not a negative duration.
        qint64 start;
        qint64 end;
        const char* duration;
    };

    const Case cases[] = {
        {"plain", 1000, 13'345, "12.345"},
        {"end before start", 5000, 1000, "0.000"},
        {"sub-millisecond", 0, 7, "0.007"},
    };
    // A field without a value disappears together with its name, and the remaining fields keep the
    // order in which they were passed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString line =
            qv::PerformanceLog::formatLine(QStringLiteral("report_pdf_generate"),
                                           {{QStringLiteral("result"), QVariant(QStringLiteral("success"))},
                                            {QStringLiteral("missing"), std::nullopt},
                                            {QStringLiteral("bytes"), QVariant(qint64{2048})}},
                                           c.start,
                                           c.end);
        EXPECT_EQ(line,
                  QStringLiteral("[PERFORMANCE] event=report_pdf_generate durationMs=%1 result=success bytes=2048")
                      .arg(QString::fromLatin1(c.duration)));
    }
}

TEST(PerformanceLog, CredentialFieldValuesAreMaskedAndNothingIsWrittenWhileDisabled)
{
    const QString line = qv::PerformanceLog::formatLine(
        QStringLiteral("x"), {{QStringLiteral("token"), QVariant(QStringLiteral("eyJhbGciOi.secret.value"))}}, 0, 0);
    // Looks only for the middle part of the token, so the form of the mask itself is left open.
    EXPECT_FALSE(line.contains(QStringLiteral("secret"))) << line.toStdString();
    // Without a registered storage service the log is off.
    EXPECT_FALSE(qv::PerformanceLog::enabled());
}

} // namespace
