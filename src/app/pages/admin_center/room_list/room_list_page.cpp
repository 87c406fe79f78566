#include "room_list_page.h"

#include "common/utils/app_scale.h"
#include "common/utils/date_util.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/input_look.h"
#include "common/widgets/inputs/input_search_field.h"
#include "common/widgets/table/table_shell.h"
#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/admin_widgets.h"
#include "room_list_controller.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

int px(double value)
{
    return static_cast<int>(std::lround(value));
}

const std::vector<TableColumns>& roomColumns()
{
    static const std::vector<TableColumns> columns = {
        {QStringLiteral("选择"), 1, 100},
        {QStringLiteral("序号"), 1, 200},
        {QStringLiteral("科室名"), 1, 0},
        {QStringLiteral("房间号"), 1, 0},
        {QStringLiteral("创建时间"), 1, 300},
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
    m_controller.setContext(this);
    const QPointer<RoomListController> controller(&m_controller);

    auto* layout = new QVBoxLayout(this);
    const int gap = px(AppScale::gap(20, 10));
    layout->setContentsMargins(gap, gap, gap, gap);
    layout->setSpacing(gap);

    auto* bar = new admin::SearchBar;
    auto* barLayout = new QHBoxLayout(bar);
    const int padding = px(AppScale::gap(16, 8));
    barLayout->setContentsMargins(padding, padding, padding, padding);
    barLayout->setSpacing(px(AppScale::gap(20, 10)));

    m_wardFilter = new QWidget;
    m_wardFilter->setObjectName(QStringLiteral("roomWardFilter"));
    auto* filterLayout = new QHBoxLayout(m_wardFilter);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    filterLayout->setSpacing(px(AppScale::gap(8, 4)));
    filterLayout->addWidget(buildInputSearchLabel(QStringLiteral("所在科室"), 120));
    m_wardDropdown = buildDropdown({},
                                   QStringLiteral("所在科室"),
                                   [controller](const QVariant& value) {
                                       if (controller && value.isValid()) {
                                           controller->onWardChanged(value.toLongLong());
                                       }
                                   },
                                   {});
    m_wardDropdown->setObjectName(QStringLiteral("roomWardDropdown"));
    m_wardDropdown->setFixedWidth(px(AppScale::w(240)));
    filterLayout->addWidget(m_wardDropdown);
    barLayout->addWidget(m_wardFilter);

    m_searchField = buildInputSearchField(
        [controller](const QString&) {
            if (controller) {
                detach(controller->onSearch());
            }
        },
        QStringLiteral("房间号"),
        340);
    m_searchField->setObjectName(QStringLiteral("roomSearchField"));
    QLineEdit* edit = m_searchField->lineEdit();
    connect(edit, &QLineEdit::textChanged, this, [controller](const QString& text) {
        if (controller) {
            controller->searchController.set(text);
        }
    });
    m_subscriptions.push_back(m_controller.searchController.listen([edit](const QString& text) {
        if (edit->text() != text) {
            edit->setText(text);
        }
    }));
    barLayout->addWidget(m_searchField);
    barLayout->addWidget(admin::pageButton(QStringLiteral("查询"), QStringLiteral("roomSearchButton"), [controller] {
        admin::dropKeyboardFocus();
        if (controller) {
            detach(controller->onSearch());
        }
    }));
    barLayout->addWidget(
        admin::pageButton(QStringLiteral("重置"), QStringLiteral("roomResetButton"), [controller]() -> QCoro::Task<> {
            admin::dropKeyboardFocus();
            if (controller) {
                co_await controller->onResetSearch();
            }
        }));
    barLayout->addStretch(1);
    barLayout->addWidget(
        admin::pageButton(QStringLiteral("删除"), QStringLiteral("roomDeleteButton"), [controller]() -> QCoro::Task<> {
            admin::dropKeyboardFocus();
            if (controller) {
                co_await controller->deleteItem();
            }
        }));
    const QPointer<RoomListPage> self(this);
    barLayout->addWidget(admin::pageButton(QStringLiteral("添加"), QStringLiteral("roomAddButton"), [controller, self] {
        admin::dropKeyboardFocus();
        if (controller) {
            controller->onAdd(self);
        }
    }));
    layout->addWidget(bar);

    m_table = new admin::AdminTable(roomColumns(), QStringLiteral("room"), admin::pagedTableOptions(controller));
    layout->addWidget(m_table, 1);

    RoomListState& state = m_controller.state;
    m_subscriptions.push_back(state.wardOptions.listen([this](const auto&) { syncWards(); }));
    m_subscriptions.push_back(state.selectedWardId.listen([this](const auto&) { syncWards(); }));
    m_subscriptions.push_back(state.list.listen([this](const auto&) { syncRows(); }));
    admin::followTableState(m_table, state, m_subscriptions);
    syncWards();
    syncRows();
}

RoomListPage::~RoomListPage() = default;

void RoomListPage::syncWards()
{
    const RoomListState& state = m_controller.state;
    std::vector<DropdownItem> items;
    for (const WardModel& ward : state.wardOptions.get()) {
        items.push_back(buildDropdownTextItem(ward.name, QVariant::fromValue<qint64>(ward.id)));
    }
    m_wardFilter->setVisible(!items.empty());
    m_wardDropdown->setItems(std::move(items));
    m_wardDropdown->setValue(QVariant::fromValue<qint64>(state.selectedWardId.get()));
    m_wardDropdown->setEnable(admin::isSuperAdmin());
}

void RoomListPage::syncRows()
{
    const std::vector<TableColumns>& columns = roomColumns();
    const QPointer<RoomListController> controller(&m_controller);
    const QPointer<RoomListPage> self(this);
    std::vector<std::vector<QWidget*>> rows;
    int position = 0;
    for (const RoomModel& room : m_controller.state.list.get()) {
        const std::int64_t id = room.id;
        std::vector<QWidget*> cells;
        cells.push_back(buildTableWidget(admin::rowCheckbox(room.isChecked,
                                                            [controller, id](bool checked) {
                                                                if (controller) {
                                                                    controller->setChecked(id, checked);
                                                                }
                                                            }),
                                         columns[0]));
        cells.push_back(admin::textCell(QString::number(++position), columns[1]));
        cells.push_back(admin::textCell(room.wardName, columns[2]));
        cells.push_back(admin::textCell(room.roomNumber, columns[3]));
        cells.push_back(admin::textCell(dateutil::formatTimeIso(room.createTime), columns[4]));
        QWidget* actions = nullptr;
        if (room.deleteTime == 0) {
            actions = admin::editRowButton([controller, self, room] {
                if (controller) {
                    controller->startEdit(room, self);
                }
            });
        } else {
            actions = new QWidget;
        }
        cells.push_back(buildTableWidget(actions, columns[5]));
        rows.push_back(std::move(cells));
    }
    m_table->setRows(std::move(rows));
}

} // namespace qv
