#pragma once

#include "common/entities/ops/exception_log_records.h"
#include "pages/setting/models/exception_daily_stats_state.h"
#include "setting_card.h"

#include <QWidget>

#include <QCoroTask>

#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace qv {

class AppDropdown;

// "异常统计": the exception records of the last 7 or 30 days, filtered by handling status, with a
// detail dialog per record and the handling of a record.
class ExceptionDailyStatsDialog : public QWidget
{
    Q_OBJECT

public:
    explicit ExceptionDailyStatsDialog(std::optional<int> initialHandleStatusFilter, QWidget* parent = nullptr);
    ~ExceptionDailyStatsDialog() override;

    [[nodiscard]] std::optional<int> initialHandleStatusFilter() const
    {
        return m_initialHandleStatusFilter;
    }

    [[nodiscard]] ExceptionDailyStatsState& state() const
    {
        return *m_state;
    }

    // The sizes of the three dialogs for a window of this logical size.
    [[nodiscard]] static QSize statsDialogSize(const QSize& window);
    [[nodiscard]] static QSize detailDialogSize(const QSize& window);
    [[nodiscard]] static QSize opinionDialogSize(const QSize& window);

    void openDetail(const ExceptionLogDto& record);
    QCoro::Task<> showHandleOpinionDialog(ExceptionLogDto record, bool closeDetailOnDone);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildBar();
    void rebuildList();

    std::optional<int> m_initialHandleStatusFilter;
    std::unique_ptr<ExceptionDailyStatsState> m_state;
    AppDropdown* m_statusDropdown = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_range = nullptr;
    QVBoxLayout* m_list = nullptr;
    QPointer<QWidget> m_detail;
    SubscriptionBag m_subscriptions;
};

} // namespace qv
