#pragma once

#include "common/entities/org/pager.h"
#include "common/widgets/buttons/tap_action.h"
#include "common/widgets/table/table_columns.h"
#include "toolkit/detach.h"
#include "toolkit/subscription.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <vector>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace qv {

class AppCheckbox;
class DeviceButton;
class LitePager;
class TableActionIconButton;
class TableCard;

// Widgets the administration tabs share.
namespace admin {

// A page button of the search bar: 600 ms lock, busy while its action runs.
[[nodiscard]] DeviceButton* pageButton(const QString& text, const QString& objectName, TapAction action);
// The row's "编辑" action with the edit picture.
[[nodiscard]] TableActionIconButton* editRowButton(TapAction action);
// The row's "报警阈值" action: a heart-monitor outline.
[[nodiscard]] TableActionIconButton* alarmThresholdButton(TapAction action);
// The staff rows' "重置密码" (a key picture) and "解锁" (an open lock).
[[nodiscard]] TableActionIconButton* resetPasswordButton(TapAction action);
[[nodiscard]] TableActionIconButton* unlockButton(TapAction action);
[[nodiscard]] QIcon editRowIcon();
[[nodiscard]] QIcon heartMonitorIcon();
// The "选择" cell's check box.
[[nodiscard]] AppCheckbox* rowCheckbox(bool checked, std::function<void(bool)> onChanged);
// A centred plain-text cell.
[[nodiscard]] QWidget* textCell(const QString& text, const TableColumns& column);

struct AdminTableOptions
{
    TapAction onNext;
    TapAction onPrevious;
    // Absent: chips and the jump section do nothing.
    std::function<void(std::int64_t)> onJump;
};

// The table of a tab: header, rows (or "暂无数据"), the loading view while a search runs, and the
// pager below, hidden while loading.
class AdminTable : public QWidget
{
    Q_OBJECT

public:
    AdminTable(std::vector<TableColumns> columns,
               const QString& namePrefix,
               AdminTableOptions options,
               QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<TableColumns>& columns() const
    {
        return m_columns;
    }

    // One list of cells per row, one cell per column.
    void setRows(std::vector<std::vector<QWidget*>> rows);
    void setLoading(bool loading);
    void setPager(const PagerModel& pager);

    [[nodiscard]] LitePager* pager() const
    {
        return m_pager;
    }

    [[nodiscard]] int rowCount() const
    {
        return m_rowCount;
    }

private:
    void sync();

    std::vector<TableColumns> m_columns;
    TableCard* m_card;
    QStackedWidget* m_bodyStack;
    QScrollArea* m_scroll;
    QWidget* m_rowsHost;
    QVBoxLayout* m_rowsLayout;
    QWidget* m_empty;
    QWidget* m_pagerRow;
    LitePager* m_pager;
    int m_rowCount = 0;
    bool m_loading = false;
};

// The light-grey rounded bar behind a tab's search fields and buttons.
class SearchBar : public QWidget
{
    Q_OBJECT

public:
    explicit SearchBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The pager actions of a list tab: the arrows run the controller's page change (2 next,
// 1 previous), the chips and jump its page jump when it has one; nothing once the controller is gone.
template <typename Controller>
AdminTableOptions pagedTableOptions(QPointer<Controller> controller)
{
    AdminTableOptions options;
    options.onNext = [controller]() -> QCoro::Task<> {
        if (controller) {
            co_await controller->handlePageChange(2);
        }
    };
    options.onPrevious = [controller]() -> QCoro::Task<> {
        if (controller) {
            co_await controller->handlePageChange(1);
        }
    };
    if constexpr (requires(Controller & c) { c.onPageJump(std::int64_t{}); }) {
        options.onJump = [controller](std::int64_t index) {
            if (controller) {
                detach(controller->onPageJump(index));
            }
        };
    }
    return options;
}

// Keeps the table's loading view and pager in step with a list tab's state.
template <typename State>
void followTableState(AdminTable* table, State& state, std::vector<Subscription>& subscriptions)
{
    subscriptions.push_back(state.isLoading.listen([table](bool loading) { table->setLoading(loading); }));
    subscriptions.push_back(state.pager.listen([table](const PagerModel& pager) { table->setPager(pager); }));
    table->setPager(state.pager.get());
    table->setLoading(state.isLoading.get());
}

} // namespace admin

} // namespace qv
