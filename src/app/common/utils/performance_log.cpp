/*
 * Formats timing measurements as single text lines and queues them for the performance log when a
 * preference query allows it. The record functions fix an event name and its fields, then go
 * through recordDuration, which checks the switch, settles the end stamp, formats, redacts and
 * queues. Start stamps must come from nowMicroseconds, since the end defaults to that same clock.
 */
#include "performance_log.h"

#include "log_redaction.h"
#include "logger_file.h"
#include "toolkit/clock.h"

#include <algorithm>

namespace qv {

namespace {

std::function<bool()>& enabledQuery()
{
    // Created at first use, so setting the query does not depend on the order of static
    // initialisation.
    static std::function<bool()> query;
    return query;
}

} // namespace

bool PerformanceLog::enabled()
{
    const auto& query = enabledQuery();
    // An unset query counts as off; a set one is asked again on every call, so a changed
    // preference takes effect at once.
    return query && query();
}

void PerformanceLog::setEnabledQuery(std::function<bool()> query)
{
    enabledQuery() = std::move(query);
}

qint64 PerformanceLog::nowMicroseconds()
{
    return clock().monotonic().count();
}

QString PerformanceLog::formatLine(const QString& event,
                                   const Fields& fields,
                                   qint64 startedAtMicroseconds,
                                   qint64 endedAtMicroseconds)
{
    constexpr qint64 maxDuration = qint64{1} << 62;
    // An end before the start counts as 0, which also keeps the remainder below from going
    // negative.
    const qint64 micros = std::clamp<qint64>(endedAtMicroseconds - startedAtMicroseconds, 0, maxDuration);
    // Three decimals from integer arithmetic: a double would round large durations.
    const QString durationMs = QStringLiteral("%1.%2").arg(micros / 1000).arg(micros % 1000, 3, 10, QLatin1Char('0'));
    QString text = QStringLiteral("[PERFORMANCE] event=") + event + QStringLiteral(" durationMs=") + durationMs;
    for (const auto& [key, value] : fields) {
        if (!value) {
            continue;
        }
        // The key decides the redaction here, while the name and the value are still separate.
        text += QLatin1Char(' ') + key + QLatin1Char('=') + LogRedaction::sanitizeValue(*value, key).toString();
    }
    return text;
}

void PerformanceLog::recordDuration(const QString& event,
                                    const Fields& fields,
                                    qint64 startedAtMicroseconds,
                                    std::optional<qint64> endedAtMicroseconds)
{
    if (!enabled()) {
        return;
    }
    // Without an end stamp the measurement ends here, before the formatting adds its own time.
    const qint64 end = endedAtMicroseconds.value_or(nowMicroseconds());
    // The finished line is redacted once more as free text, which also covers the event name.
    LoggerFile::writeFile(LogRedaction::sanitizeText(formatLine(event, fields, startedAtMicroseconds, end)),
                          QStringLiteral("performance_"),
                          QStringLiteral("performance"));
}

void PerformanceLog::recordPdfGenerated(qint64 bytes, qint64 startedAt)
{
    recordDuration(
        QStringLiteral("report_pdf_generate"),
        {{QStringLiteral("result"), QVariant(QStringLiteral("success"))}, {QStringLiteral("bytes"), QVariant(bytes)}},
        startedAt);
}

void PerformanceLog::recordPdfGenerationFailed(const QString& errorType, qint64 startedAt)
{
    recordDuration(QStringLiteral("report_pdf_generate"),
                   {{QStringLiteral("result"), QVariant(QStringLiteral("failed"))},
                    {QStringLiteral("errorType"), QVariant(errorType)}},
                   startedAt);
}

void PerformanceLog::recordPdfExportFinished(const QString& result, qint64 startedAt)
{
    recordDuration(
        QStringLiteral("report_pdf_export_total"), {{QStringLiteral("result"), QVariant(result)}}, startedAt);
}

void PerformanceLog::recordMqttType4ReceiveToRender(qint64 receivedAt, qint64 renderStamp, qint64 sampleIndex)
{
    // Both stamps come from the caller, so the time until this call is not counted.
    recordDuration(QStringLiteral("mqtt_type4_receive_to_render"),
                   {{QStringLiteral("sampleIndex"), QVariant(sampleIndex)}},
                   receivedAt,
                   renderStamp);
}

} // namespace qv
