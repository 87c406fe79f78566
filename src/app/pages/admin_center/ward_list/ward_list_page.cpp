/*
 * Shows the ward table with its add and delete buttons and connects them to the shared
 * WardListController. Button presses go to the controller; its changes to the list come back
 * through a subscription that makes syncRows rebuild the rows. Callbacks handed to widgets hold
 * QPointers, since a press or a coroutine may outlive the page or the controller.
 */
#include "ward_list_page.h"

#include "common/utils/app_scale.h"
#include "common/utils/date_util.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/inputs/filter_bar.h"
#include "common/widgets/table/table_shell.h"
#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/admin_widgets.h"
#include "toolkit/service_registry.h"
#include "ward_list_controller.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

// The order is fixed by syncRows, which picks the columns by index 0 to 4; moving an entry here
// means moving its cell there too. The static vector is built on the first call and shared
// afterwards.
const std::vector<TableColumns>& wardColumns()
{
    static const std::vector<TableColumns> columns = {
        {QStringLiteral("选择"), 1, 100},
        {QStringLiteral("序号"), 1, 200},
        {QStringLiteral("科室名"), 1, 0},
        {QStringLiteral("创建时间"), 1, 0, admin::kDateTimeColumnMinWidth},
        // "报警阈值" and "编辑" side by side.
        {QStringLiteral("操作"), 1, 200, 130},
    };
    return columns;
}

} // namespace

WardListPage::WardListPage(QWidget* parent)
    : QWidget(parent)
    , m_controller(admin::findOrRegisterController<WardListController>())
{
    setObjectName(QStringLiteral("wardListPage"));
    // Gives the controller this page as the fallback place for its toasts and dialogs, before an
    // action can need one.
    m_controller.setContext(this);
    const QPointer<WardListController> controller(&m_controller);
    const QPointer<WardListPage> self(this);

    QVBoxLayout* layout = admin::tabColumn(this);

    // The ward tab has no filters: its bar holds only "删除" and "添加" at the right end.
    auto* bar = new admin::SearchBar;
    admin::SearchBarActions actions;
    actions.remove = [controller]() -> QCoro::Task<> {
        if (controller) {
            co_await controller->deleteItem();
        }
    };
    actions.add = [controller, self] {
        if (controller) {
            controller->onAdd(self);
        }
    };
    admin::addSearchBarButtons(bar, QStringLiteral("ward"), std::move(actions));
    layout->addWidget(bar);

    m_table = new admin::AdminTable(wardColumns(), QStringLiteral("ward"), admin::pagedTableOptions(controller));
    layout->addWidget(m_table, 1);

    WardListState& state = m_controller.state;
    // The callback uses the page itself, so the subscription is kept in a member and must not
    // outlive the page.
    m_subscriptions.push_back(state.list.listen([this](const auto&) { syncRows(); }));
    admin::followTableState(m_table, state, m_subscriptions);
    // The controller may have been registered earlier and already hold wards, so the rows are
    // filled once without waiting for a change.
    syncRows();
}

WardListPage::~WardListPage() = default;

// Builds new widgets for the whole table from the current list; nothing is carried over from the
// previous rows, so what a row shows, its tick included, has to be in the state.
void WardListPage::syncRows()
{
    const std::vector<TableColumns>& columns = wardColumns();
    const QPointer<WardListController> controller(&m_controller);
    const QPointer<WardListPage> self(this);
    std::vector<std::vector<QWidget*>> rows;
    int position = 0;
    for (const WardModel& ward : m_controller.state.list.get()) {
        std::vector<QWidget*> cells;
        cells.push_back(buildTableWidget(admin::rowCheckboxFor(controller, ward.id, ward.isChecked), columns[0]));
        // The number is the row's position and not the ward's id: the counter is raised first, so
        // the first row shows 1.
        cells.push_back(admin::textCell(QString::number(++position), columns[1]));
        cells.push_back(admin::textCell(ward.name, columns[2]));
        cells.push_back(admin::textCell(dateutil::formatTimeIso(ward.createTime), columns[3]));
        auto* actions = new QWidget;
        actions->setObjectName(QStringLiteral("wardRowActions"));
        auto* actionLayout = new QHBoxLayout(actions);
        actionLayout->setContentsMargins(0, 0, 0, 0);
        actionLayout->setSpacing(px(AppScale::gap(8, 4)));
        // A ward with a delete time keeps its row but gets an empty action cell, so that the row
        // still has five cells.
        if (ward.deleteTime == 0) {
            // The button keeps its own copy of the ward, because the list it was read from can be
            // replaced while the row is on screen.
            actionLayout->addWidget(admin::alarmThresholdButton([controller, self, ward] {
                if (controller) {
                    controller->onAlarmThresholds(ward, self);
                }
            }));
            actionLayout->addWidget(admin::editRowButton([controller, self, ward] {
                if (controller) {
                    controller->onEdit(ward, self);
                }
            }));
        }
        cells.push_back(buildTableWidget(actions, columns[4]));
        rows.push_back(std::move(cells));
    }
    m_table->setRows(std::move(rows));
}

} // namespace qv
