#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qv {

// Opt-in timing lines ("[PERFORMANCE] event=...") of the performance log family. Hot paths test
// enabled() and take stamps from nowMicroseconds(); the file work happens later on the drain tick.
class PerformanceLog
{
public:
    using Fields = std::vector<std::pair<QString, std::optional<QVariant>>>;

    // True only when the query set at start-up says so (the "performance_log_enabled" preference);
    // false before that.
    [[nodiscard]] static bool enabled();
    // The start-up code sets the query; utilities cannot reach the preferences themselves.
    static void setEnabledQuery(std::function<bool()> query);

    // Microseconds of the process clock's monotonic time; only differences mean anything.
    [[nodiscard]] static qint64 nowMicroseconds();

    static void recordPdfGenerated(qint64 bytes, qint64 startedAt);
    static void recordPdfGenerationFailed(const QString& errorType, qint64 startedAt);
    static void recordPdfExportFinished(const QString& result, qint64 startedAt);
    static void recordMqttType4ReceiveToRender(qint64 receivedAt, qint64 renderStamp, qint64 sampleIndex);

    // Writes one line when enabled; fields in order, absent values skipped, values redacted by key.
    static void recordDuration(const QString& event,
                               const Fields& fields,
                               qint64 startedAtMicroseconds,
                               std::optional<qint64> endedAtMicroseconds = std::nullopt);

    // The line text without redaction of the whole (exposed for tests).
    [[nodiscard]] static QString
    formatLine(const QString& event, const Fields& fields, qint64 startedAtMicroseconds, qint64 endedAtMicroseconds);
};

} // namespace qv
