#pragma once

#include "toolkit/date_time.h"

#include <QString>

#include <exception>
#include <functional>

namespace qv {

struct GlobalErrorRecordInput
{
    DateTime occurredAt;
    QString appVersion; // version + "+" + build, or "unknown"
    QString route;
    QString type;
    QString value;
    QString frameworkDetails;
    QString stack;
};

// The multi-line record of one uncaught error. Value, details and stack pass the log redaction.
[[nodiscard]] QString buildGlobalErrorRecord(const GlobalErrorRecordInput& input);

// The record of the error as writeGlobalErrorLog writes it (also what a failed start shows).
[[nodiscard]] QString
globalErrorRecordFor(std::exception_ptr error, const QString& stack = {}, const QString& frameworkDetails = {});

// Builds the record for the error and writes it to the error log family at once, outside the queue.
// Never fails.
void writeGlobalErrorLog(std::exception_ptr error, const QString& stack = {}, const QString& frameworkDetails = {});

// Runs the body with every error hook installed: errors escaping event handlers, detached tasks,
// stream listeners and the body itself each end in one global error record; the application keeps
// running.
void runWithGlobalErrorHandling(const std::function<void()>& body);

// The route shown in the record; the router keeps it current.
void setCurrentRouteNameForErrors(const QString& route);

} // namespace qv
