#pragma once

#include "common/entities/ops/exception_log_records.h"
#include "toolkit/date_time.h"

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <optional>

namespace qv {

// The server's log of device exceptions. Every operation gives its empty result (or false) on any
// failure; only the Wi-Fi provisioning report is silent.
class ExceptionAPI
{
public:
    ExceptionAPI() = delete;

    // At most 500 entries between start and end.
    static QCoro::Task<ExceptionLogListResult>
    listExceptionLogs(DateTime start, DateTime end, std::optional<bool> handled = std::nullopt);
    // Nothing when the counts did not arrive (failure, refusal, no data map): zero is a count.
    static QCoro::Task<std::optional<ExceptionLogStatsModel>> stats();
    static QCoro::Task<bool> handleExceptionLog(std::int64_t handleStatus, std::int64_t id, QString note);
    // A Wi-Fi provisioning failure; the serial is masked and the texts redacted before they leave.
    static QCoro::Task<bool>
    submitExceptionLog(QString content, QString deviceSn, QString exceptionValue, DateTime occurredAt);
};

} // namespace qv
