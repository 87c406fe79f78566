#pragma once

#include "common/entities/ops/exception_log_records.h"
#include "toolkit/date_time.h"
#include "toolkit/observable.h"

#include <QDate>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

// What the exception statistics dialog shows: the day range, the status filter and the records of
// the newest load. The dialog owns it; loads that overlap keep only the newest reply.
class ExceptionDailyStatsState
{
public:
    explicit ExceptionDailyStatsState(std::optional<int> initialHandleStatusFilter);
    ~ExceptionDailyStatsState();
    ExceptionDailyStatsState(const ExceptionDailyStatsState&) = delete;
    ExceptionDailyStatsState& operator=(const ExceptionDailyStatsState&) = delete;

    Observable<bool> loading{false};
    Observable<DateTime> rangeStart;
    Observable<DateTime> rangeEnd;
    Observable<std::optional<int>> statusFilter;
    Observable<std::vector<ExceptionLogDto>> items;

    // The last n days including today, by calendar days; reloads.
    QCoro::Task<> setRangeDays(int days);
    void setRange(const QDate& today, int days);
    QCoro::Task<> setStatusFilter(std::optional<int> status);
    // The range's records for a status (none: all): "handled" false for 0, true for 1, not sent
    // for 2 or none; the status itself is filtered here.
    QCoro::Task<> loadLogsForFilter(std::optional<int> status);

    // Marks one record handled (1) or ignored (2); the error text when the server did not confirm.
    static QCoro::Task<std::optional<QString>> submitHandle(std::int64_t id, int handleStatus, QString note);

    [[nodiscard]] static QString fmtYmd(const DateTime& time);
    [[nodiscard]] static QString fmtMdHms(const DateTime& time);
    [[nodiscard]] static QString safeType(const ExceptionLogDto& record);
    [[nodiscard]] static QString safeValue(const ExceptionLogDto& record);
    [[nodiscard]] static QString statusText(std::int64_t handleStatus);

private:
    // Shared with running loads so that a load outliving the dialog touches nothing.
    std::shared_ptr<bool> m_alive;
    std::uint64_t m_generation = 0;
};

} // namespace qv
