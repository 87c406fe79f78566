/*
 * Lays out the room tab and keeps its table in step with the controller's state. The search bar
 * and the table pass user actions to the RoomListController, and a change of state.list comes back
 * through a listener that calls syncRows(). That method rebuilds the rows from the list instead of
 * patching single cells, so the list stays the one source of what is shown.
 */
#include "room_list_page.h"

#include "common/utils/date_util.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/inputs/input_search_field.h"
#include "common/widgets/table/table_shell.h"
#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/admin_widgets.h"
#include "room_list_controller.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QPointer>
#include <QVBoxLayout>

namespace qv {

namespace {

const std::vector<TableColumns>& roomColumns()
{
    // The order is tied to syncRows(), which picks columns by position; moving an entry here means
    // moving its cell there too.
    static const std::vector<TableColumns> columns = {
        {QStringLiteral("选择"), 1, 100},
        {QStringLiteral("序号"), 1, 200},
        {QStringLiteral("科室名"), 1, 0},
        {QStringLiteral("房间号"), 1, 0},
        {QStringLiteral("创建时间"), 1, 300, admin::kDateTimeColumnMinWidth},
        {QStringLiteral("操作"), 1, 200},
    };
    return columns;
}

} // namespace

RoomListPage::RoomListPage(QWidget* parent)
    : QWidget(parent)
    , m_controller(admin::findOrRegisterController<RoomListController>())
{
    setObjectName(QStringLiteral("roomListPage"));
    // Gives the controller a widget for its dialogs and toasts when a call brings none of its own.
    m_controller.setContext(this);
    const QPointer<RoomListController> controller(&m_controller);

    QVBoxLayout* layout = admin::tabColumn(this);

    auto* bar = new admin::SearchBar;
    bar->row()->addWidget(
        admin::controllerWardFilter(QStringLiteral("roomWardDropdown"), m_controller, m_subscriptions));
    m_searchField = buildInputSearchField(admin::searchOnEnter(controller), QStringLiteral("房间号"), 340);
    m_searchField->setObjectName(QStringLiteral("roomSearchField"));
    admin::bindSearchField(m_searchField, m_controller.searchController, this, m_subscriptions);
    bar->row()->addWidget(m_searchField);
    const QPointer<RoomListPage> self(this);
    admin::addSearchBarButtons(bar, QStringLiteral("room"), admin::listTabActions(controller, self));
    layout->addWidget(bar);

    m_table = new admin::AdminTable(roomColumns(), QStringLiteral("room"), admin::pagedTableOptions(controller));
    layout->addWidget(m_table, 1);

    RoomListState& state = m_controller.state;
    // syncRows() writes into m_table, so the table has to exist before this listener is added.
    m_subscriptions.push_back(state.list.listen([this](const auto&) { syncRows(); }));
    admin::followTableState(m_table, state, m_subscriptions);
    // The controller may have been registered earlier and already hold rows; this call shows them
    // without waiting for the next change.
    syncRows();
}

RoomListPage::~RoomListPage() = default;

void RoomListPage::syncRows()
{
    const std::vector<TableColumns>& columns = roomColumns();
    // Cells receive guarded pointers, which read null once the controller or the page is
    // destroyed.
    const QPointer<RoomListController> controller(&m_controller);
    const QPointer<RoomListPage> self(this);
    std::vector<std::vector<QWidget*>> rows;
    int position = 0;
    for (const RoomModel& room : m_controller.state.list.get()) {
        std::vector<QWidget*> cells;
        cells.push_back(buildTableWidget(admin::rowCheckboxFor(controller, room.id, room.isChecked), columns[0]));
        // The number is incremented before use and restarts with each rebuild, so the first row of
        // the current list shows 1.
        cells.push_back(admin::textCell(QString::number(++position), columns[1]));
        cells.push_back(admin::textCell(room.wardName, columns[2]));
        cells.push_back(admin::textCell(room.roomNumber, columns[3]));
        cells.push_back(admin::textCell(dateutil::formatTimeIso(room.createTime), columns[4]));
        cells.push_back(buildTableWidget(admin::editOnlyCell(controller, self, room), columns[5]));
        rows.push_back(std::move(cells));
    }
    m_table->setRows(std::move(rows));
}

} // namespace qv
