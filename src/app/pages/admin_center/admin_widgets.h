#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"
#include "common/widgets/buttons/tap_action.h"
#include "common/widgets/table/table_columns.h"
#include "pages/admin_center/admin_list_support.h"
#include "toolkit/detach.h"
#include "toolkit/observable.h"
#include "toolkit/subscription.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

class QHBoxLayout;
class QLayout;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace qv {

class AppCheckbox;
class AppDropdown;
class DeviceButton;
class EditFrame;
class InputSearchField;
class LitePager;
class TableActionIconButton;
class TableCard;

// Widgets the administration tabs share.
namespace admin {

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
// Design pixels a "yyyy-MM-dd HH:mm:ss" cell needs to show whole; a narrow window squeezes the
// time column no further.
inline constexpr double kDateTimeColumnMinWidth = 230;

struct AdminTableOptions
{
    TapAction onNext;
    TapAction onPrevious;
    // Absent: chips and the jump section do nothing.
    std::function<void(std::int64_t)> onJump;
    // False: a table without footer (a dialog's list).
    bool showPager = true;
    // Design units; a row is never lower than 42.
    double rowHeight = 60;
    QString emptyText = QStringLiteral("暂无数据");
};

// The table of a tab: header, rows (or the empty view), the loading view while a search runs, and
// the pager below, hidden while loading.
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
    double m_rowHeight;
    int m_rowCount = 0;
    bool m_loading = false;
};

// The light-grey rounded bar behind a tab's search fields and buttons. The filters, fields and the
// search buttons run left to right and wrap onto a further line where the tab is too narrow for
// them; "删除" and "添加" stay at the right end.
class SearchBar : public QWidget
{
    Q_OBJECT

public:
    explicit SearchBar(QWidget* parent = nullptr);

    // Where the filters and fields go.
    [[nodiscard]] QLayout* row() const
    {
        return m_row;
    }

    // Where the buttons at the right end go.
    [[nodiscard]] QHBoxLayout* endActions() const
    {
        return m_end;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLayout* m_row;
    QHBoxLayout* m_end;
};

// The buttons of a tab's search bar, each taking the keyboard focus first: "查询" and "重置" after
// the filters, "删除" and "添加" at the right end. An absent action leaves its button out.
struct SearchBarActions
{
    TapAction search;
    TapAction reset;
    TapAction remove;
    TapAction add;
};

void addSearchBarButtons(SearchBar* bar, const QString& namePrefix, SearchBarActions actions);

// A labelled choice of the search bar (a ward, a room): the search label and a drop-down whose
// items stand for ids; hidden while it has no items. Choosing an item reports its id.
class FilterDropdown : public QWidget
{
    Q_OBJECT

public:
    FilterDropdown(const QString& label,
                   const QString& dropdownName,
                   double width,
                   std::function<void(std::int64_t)> onChosen,
                   QWidget* parent = nullptr);

    // (shown name, id) pairs, the chosen id and whether the user may choose.
    void setOptions(const std::vector<std::pair<QString, std::int64_t>>& options, std::int64_t value, bool enabled);

    [[nodiscard]] AppDropdown* dropdown() const
    {
        return m_dropdown;
    }

private:
    AppDropdown* m_dropdown;
};

// The ward filter of a tab over its ward filter state: only "SuperAdmin" chooses; for everyone
// else it shows the ward the controller holds it on. Follows the state from then on.
[[nodiscard]] FilterDropdown* wardFilter(const QString& dropdownName,
                                         const WardFilterState& state,
                                         std::function<void(std::int64_t)> onChosen,
                                         std::vector<Subscription>& subscriptions);

// A keyword field of the search bar kept in step with the controller's text both ways.
void bindSearchField(InputSearchField* field,
                     Observable<QString>& text,
                     QWidget* owner,
                     std::vector<Subscription>& subscriptions);

// The ward row of an add or edit dialog: the label, then a drop-down over the dialog's ward options
// ("未选择" first) at the chosen id, enabled only when the user may choose; a choice reports the id
// and the name of the first option with it.
[[nodiscard]] QWidget* wardChoiceRow(const QString& label,
                                     const QString& dropdownName,
                                     const std::vector<WardModel>& options,
                                     std::int64_t selectedWardId,
                                     bool enabled,
                                     std::function<void(std::int64_t, QString)> onChosen,
                                     const QString& hint = QStringLiteral("所在科室"));
// The card of an add or edit dialog around `form`, as high as its content up to `height` design
// units; "确认" runs `confirm`.
[[nodiscard]] EditFrame*
editDialogFrame(QWidget* form, const QString& title, double height, double width, TapAction confirm);
// Whether an add or edit dialog may save: every field passes its check and a ward is chosen (else
// "必须选择科室").
[[nodiscard]] bool formReadyWithWard(QWidget* form, std::int64_t wardId);
// A labelled row of a dialog: the input label, then the field filling the rest.
[[nodiscard]] QWidget* labelledRow(const QString& label, QWidget* field);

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

// The column of a list tab: the search bar, any strip below it, then the table, a gap apart and a
// gap from the edges.
[[nodiscard]] QVBoxLayout* tabColumn(QWidget* tab);

// The ward filter of a list tab over its controller's state; a choice goes to the controller.
template <typename Controller>
FilterDropdown*
controllerWardFilter(const QString& dropdownName, Controller& controller, std::vector<Subscription>& subscriptions)
{
    const QPointer<Controller> target(&controller);
    return wardFilter(
        dropdownName,
        controller.state,
        [target](std::int64_t wardId) {
            if (target) {
                target->onWardChanged(wardId);
            }
        },
        subscriptions);
}

// Enter in a search field of a list tab: the controller's search.
template <typename Controller>
std::function<void(const QString&)> searchOnEnter(QPointer<Controller> controller)
{
    return [controller](const QString&) {
        if (controller) {
            detach(controller->onSearch());
        }
    };
}

// The search bar buttons of a list tab over its controller: search, reset, delete the checked rows
// and add one (its dialog shown over `context`); nothing once the controller is gone.
template <typename Controller>
SearchBarActions listTabActions(QPointer<Controller> controller, QWidget* dialogContext)
{
    const QPointer<QWidget> context(dialogContext);
    SearchBarActions actions;
    actions.search = [controller] {
        if (controller) {
            detach(controller->onSearch());
        }
    };
    actions.reset = [controller]() -> QCoro::Task<> {
        if (controller) {
            co_await controller->onResetSearch();
        }
    };
    actions.remove = [controller]() -> QCoro::Task<> {
        if (controller) {
            co_await controller->deleteItem();
        }
    };
    if constexpr (std::is_void_v<decltype(controller->onAdd(context))>) {
        actions.add = [controller, context] {
            if (controller) {
                controller->onAdd(context);
            }
        };
    } else {
        actions.add = [controller, context]() -> QCoro::Task<> {
            if (controller) {
                co_await controller->onAdd(context);
            }
        };
    }
    return actions;
}

// The "选择" check box of a row: checking goes to the controller.
template <typename Controller>
AppCheckbox* rowCheckboxFor(QPointer<Controller> controller, std::int64_t id, bool checked)
{
    return rowCheckbox(checked, [controller, id](bool value) {
        if (controller) {
            controller->setChecked(id, value);
        }
    });
}

// The "操作" cell of a row that can only be edited: "编辑" opens the controller's editor over
// `context`; a deleted record gets an empty cell.
template <typename Controller, typename Record>
QWidget* editOnlyCell(QPointer<Controller> controller, QWidget* dialogContext, const Record& record)
{
    if (record.deleteTime != 0) {
        return new QWidget;
    }
    const QPointer<QWidget> context(dialogContext);
    return editRowButton([controller, context, record] {
        if (controller) {
            controller->startEdit(record, context);
        }
    });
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
