/*
 * Turns an uncaught exception into a labelled multi-line text record and writes it to the log.
 * writeGlobalErrorLog asks globalErrorRecordFor to gather the time, version, route and exception
 * details, and buildGlobalErrorRecord formats them. The route lives in one function-local static
 * that setCurrentRouteNameForErrors replaces and each gathered record reads.
 * runWithGlobalErrorHandling points the error sink, the event handler hook and std::terminate at
 * that same write.
 */
#include "global_error_log.h"

#include "build_settings.h"
#include "common/utils/common_util.h"
#include "common/utils/date_util.h"
#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "engine/app_host.h"
#include "toolkit/clock.h"
#include "toolkit/error_sink.h"

#include <cstdio>
#include <cstdlib>

namespace qv {

namespace {

QString& currentRoute()
{
    static QString route;
    return route;
}

// Microseconds are appended as three zero-padded digits only when non-zero: 12:00:00.123 with 45
// microseconds becomes 12:00:00.123045.
QString occurredAtText(const DateTime& time)
{
    QString text = dateutil::formatTime(time, QStringLiteral("yyyy-MM-ddTHH:mm:ss.SSS"));
    if (time.microsecond() != 0) {
        text += QStringLiteral("%1").arg(time.microsecond(), 3, 10, QLatin1Char('0'));
    }
    return text;
}

// Both parts must be non-blank: "2.1" and "7" give "2.1+7", while a blank build number gives
// "unknown".
QString installedVersion()
{
    const QString version = QString::fromUtf8(build::appVersion).trimmed();
    const QString number = QString::fromUtf8(build::appBuildNumber).trimmed();
    if (version.isEmpty() || number.isEmpty()) {
        return QStringLiteral("unknown");
    }
    return version + QLatin1Char('+') + number;
}

void onTerminate()
{
    // Last chance for an exception that escaped everything else: record it, then end as C++ must.
    if (const auto error = std::current_exception()) {
        // The marker is passed as the stack, so it appears under "stack:" in the record.
        writeGlobalErrorLog(error, QStringLiteral("(terminate)"));
    }
    std::abort();
}

} // namespace

QString buildGlobalErrorRecord(const GlobalErrorRecordInput& input)
{
    const QString route = input.route.trimmed();
    QString record;
    record += QStringLiteral("[GLOBAL_ERROR]\n");
    record += QStringLiteral("occurredAt=") + occurredAtText(input.occurredAt) + QLatin1Char('\n');
    record += QStringLiteral("platform=") + getPlatformName() + QLatin1Char('\n');
    record += QStringLiteral("appVersion=") + input.appVersion + QLatin1Char('\n');
    record += QStringLiteral("route=") + (route.isEmpty() ? QStringLiteral("/") : route) + QLatin1Char('\n');
    record += QStringLiteral("type=") + input.type + QLatin1Char('\n');
    record += QStringLiteral("value=") + LogRedaction::sanitizeText(input.value) + QLatin1Char('\n');
    // Trimming first lets details made only of whitespace drop their whole section.
    const QString details = LogRedaction::sanitizeText(input.frameworkDetails.trimmed());
    if (!details.isEmpty()) {
        record += QStringLiteral("frameworkDetails:\n") + details + QLatin1Char('\n');
    }
    if (!input.stack.isEmpty()) {
        record += QStringLiteral("stack:\n") + LogRedaction::sanitizeText(input.stack) + QLatin1Char('\n');
    }
    return record;
}

QString globalErrorRecordFor(std::exception_ptr error, const QString& stack, const QString& frameworkDetails)
{
    GlobalErrorRecordInput input;
    input.occurredAt = clock().now();
    input.appVersion = installedVersion();
    input.route = currentRoute();
    input.type = errorTypeName(error);
    input.value = errorText(error);
    input.frameworkDetails = frameworkDetails;
    input.stack = stack;
    return buildGlobalErrorRecord(input);
}

void writeGlobalErrorLog(std::exception_ptr error, const QString& stack, const QString& frameworkDetails)
{
    // The try also covers building the record, so a failure there cannot escape into a hook or the
    // terminate handler.
    try {
        LoggerFile::dowriteFile(globalErrorRecordFor(error, stack, frameworkDetails),
                                QStringLiteral("global_error_"),
                                QStringLiteral("error"));
    } catch (...) {
        std::fputs("global error record could not be written\n", stderr);
    }
}

void runWithGlobalErrorHandling(const std::function<void()>& body)
{
    // The hooks stay installed after the body returns, which matters when the body only starts
    // detached work.
    setErrorSink([](std::exception_ptr error, const QString& stack) { writeGlobalErrorLog(error, stack); });
    engine::setEventErrorHandler([](std::exception_ptr error) {
        writeGlobalErrorLog(error, {}, QStringLiteral("thrown while handling an event"));
    });
    std::set_terminate(onTerminate);
    try {
        body();
    } catch (...) {
        writeGlobalErrorLog(std::current_exception());
    }
}

void setCurrentRouteNameForErrors(const QString& route)
{
    currentRoute() = route;
}

} // namespace qv
