#pragma once

#include <QWidget>

#include <optional>

namespace qv {

// The exception statistics dialog "异常统计", opened with an optional status filter (0: the
// unhandled records). Its list, filters and handling come with the exception log work; until
// then it says so.
class ExceptionDailyStatsDialog : public QWidget
{
    Q_OBJECT

public:
    explicit ExceptionDailyStatsDialog(std::optional<int> initialHandleStatusFilter, QWidget* parent = nullptr);

    [[nodiscard]] std::optional<int> initialHandleStatusFilter() const
    {
        return m_initialHandleStatusFilter;
    }

private:
    std::optional<int> m_initialHandleStatusFilter;
};

} // namespace qv
