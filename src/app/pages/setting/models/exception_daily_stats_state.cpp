/*
 * Loads exception records for a day range and a status filter and publishes them through
 * observables. A change of days or filter stores the new value first and then awaits
 * loadLogsForFilter, which queries, filters and replaces the list. Construction sets only the
 * filter and a 30-day range, so the first load has to be requested. The static helpers submit or
 * format and touch no instance state.
 */
#include "exception_daily_stats_state.h"

#include "common/apis/exception_log_api.h"
#include "common/utils/date_util.h"
#include "toolkit/clock.h"

#include <algorithm>

namespace qv {

ExceptionDailyStatsState::ExceptionDailyStatsState(std::optional<int> initialHandleStatusFilter)
    : m_alive(std::make_shared<bool>(true))
{
    statusFilter.set(initialHandleStatusFilter);
    setRange(dateutil::localToday(), 30);
}

ExceptionDailyStatsState::~ExceptionDailyStatsState()
{
    *m_alive = false;
}

// Both ends are local midnights, the end being the one after the given day. For 10 March and 3
// days the range runs from 8 March 00:00 to 11 March 00:00. Does not reload.
void ExceptionDailyStatsState::setRange(const QDate& day, int days)
{
    rangeStart.set(dateutil::localMidnightOf(day.addDays(-(days - 1))));
    rangeEnd.set(dateutil::localMidnightOf(day.addDays(1)));
}

QCoro::Task<> ExceptionDailyStatsState::setRangeDays(int days)
{
    setRange(dateutil::localToday(), days);
    co_await loadLogsForFilter(statusFilter.get());
}

QCoro::Task<> ExceptionDailyStatsState::setStatusFilter(std::optional<int> status)
{
    statusFilter.set(status);
    co_await loadLogsForFilter(status);
}

QCoro::Task<> ExceptionDailyStatsState::loadLogsForFilter(std::optional<int> status)
{
    // The copy lives in the coroutine and stays readable after the object is destroyed.
    const std::shared_ptr<bool> alive = m_alive;
    const std::uint64_t generation = ++m_generation;
    loading.set(true);
    std::optional<bool> handled;
    // An empty optional equals neither 0 nor 1, so without a filter the flag stays unset.
    if (status == 0) {
        handled = false;
    } else if (status == 1) {
        handled = true;
    }
    std::vector<ExceptionLogDto> records;
    try {
        ExceptionLogListResult result =
            co_await ExceptionAPI::listExceptionLogs(rangeStart.get(), rangeEnd.get(), handled);
        records = std::move(result.items);
    } catch (const std::exception&) {
        // A failed load goes on as an empty list, so the steps below still switch the indicator
        // off.
        records.clear();
    }
    // Has to precede the generation test, which reads a member and would touch a destroyed object.
    if (!*alive) {
        co_return;
    }
    if (generation != m_generation) {
        co_return; // a newer load owns the list and the indicator now
    }
    if (status) {
        std::erase_if(records, [&](const ExceptionLogDto& record) { return record.handleStatus != *status; });
    }
    items.update([&](std::vector<ExceptionLogDto>& list) { list = std::move(records); });
    loading.set(false);
}

// An empty result means success. The record list is not changed here, so showing the new status
// takes another load.
QCoro::Task<std::optional<QString>>
ExceptionDailyStatsState::submitHandle(std::int64_t id, int handleStatus, QString note)
{
    try {
        const bool done = co_await ExceptionAPI::handleExceptionLog(handleStatus, id, note.trimmed());
        if (done) {
            co_return std::nullopt;
        }
        co_return QStringLiteral("服务器未确认");
    } catch (const std::exception& error) {
        co_return QString::fromUtf8(error.what());
    }
}

QString ExceptionDailyStatsState::fmtYmd(const DateTime& time)
{
    const QDate date = time.toLocal().toQDateTime().date();
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString ExceptionDailyStatsState::fmtMdHms(const DateTime& time)
{
    return time.toLocal().toQDateTime().toString(QStringLiteral("MM-dd HH:mm:ss"));
}

QString ExceptionDailyStatsState::safeType(const ExceptionLogDto& record)
{
    const QString type = record.exceptionType.trimmed();
    return type.isEmpty() ? QStringLiteral("UnknownException") : type;
}

QString ExceptionDailyStatsState::safeValue(const ExceptionLogDto& record)
{
    const QString value = record.exceptionValue.trimmed();
    if (!value.isEmpty()) {
        return value;
    }
    const qsizetype lineBreak = record.content.indexOf(QLatin1Char('\n'));
    // Covers both no line break (-1) and a break at the very start (0), where the first line would
    // be empty. "A\nB" gives "A".
    if (lineBreak <= 0) {
        return record.content.trimmed();
    }
    return record.content.left(lineBreak).trimmed();
}

QString ExceptionDailyStatsState::statusText(std::int64_t handleStatus)
{
    // Any value other than 1 or 2 reads as not handled.
    switch (handleStatus) {
    case 1:
        return QStringLiteral("已处理");
    case 2:
        return QStringLiteral("忽略");
    default:
        return QStringLiteral("未处理");
    }
}

} // namespace qv
