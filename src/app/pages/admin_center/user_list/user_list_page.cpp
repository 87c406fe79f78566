/*
 * Builds the staff tab as a search bar above a table that mirrors the controller's state. The
 * search inputs are bound to that state, and whenever `state.list` changes a listener calls
 * syncRows, which rebuilds the rows from scratch. Row buttons reach the controller through a
 * QPointer, so a button left behind by a vanished controller does nothing. The column definitions
 * and the cells made in syncRows share one order and have to change together.
 */
#include "user_list_page.h"

#include "common/utils/app_scale.h"
#include "common/utils/date_util.h"
#include "common/utils/role_display.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/input_look.h"
#include "common/widgets/inputs/input_search_field.h"
#include "common/widgets/table/table_shell.h"
#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/admin_widgets.h"
#include "pages/admin_center/user_role_policy.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"
#include "user_list_controller.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

// Created on first use and kept for the life of the program. syncRows addresses these entries by
// index, 0 to 8, so inserting a column means renumbering the cells there too.
const std::vector<TableColumns>& userColumns()
{
    static const std::vector<TableColumns> columns = {
        {QStringLiteral("选择"), 1, 100},
        {QStringLiteral("序号"), 1, 200},
        {QStringLiteral("科室名"), 2, 0},
        {QStringLiteral("用户名"), 2, 0},
        {QStringLiteral("昵称"), 2, 0},
        {QStringLiteral("状态"), 1, 100},
        {QStringLiteral("角色"), 3, 0},
        {QStringLiteral("创建时间"), 1, 300, admin::kDateTimeColumnMinWidth},
        // Up to three row actions side by side.
        {QStringLiteral("操作"), 1, 360, 180},
    };
    return columns;
}

// Both keyword fields are made here and differ only in label and bound text. The subscriptions go
// into the caller's list, so their lifetime follows the widget that owns that list.
InputSearchField* boundSearchField(const QString& label,
                                   Observable<QString>& text,
                                   QPointer<UserListController> controller,
                                   QWidget* owner,
                                   std::vector<Subscription>& subscriptions)
{
    auto* field = buildInputSearchField(admin::searchOnEnter(controller), label, 340);
    admin::bindSearchField(field, text, owner, subscriptions);
    return field;
}

} // namespace

// Passes the raw names on in the order the account holds them and leaves wording and joining to
// getDisplayRoleNames. An account without roles yields an empty list there.
QString UserListWidget::getRoleNames(const std::vector<UserRoleModel>& roles)
{
    QStringList names;
    for (const UserRoleModel& role : roles) {
        names << role.roleName;
    }
    return getDisplayRoleNames(names);
}

UserListWidget::UserListWidget(UserListController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("userListWidget"));
    m_controller.setContext(this);
    // The callbacks below are coroutines that may run when the controller or this widget is
    // already gone. They capture these guarded pointers because the plain reference m_controller
    // cannot tell.
    const QPointer<UserListController> ctl(&m_controller);
    const QPointer<UserListWidget> self(this);

    QVBoxLayout* layout = admin::tabColumn(this);

    auto* bar = new admin::SearchBar;
    QLayout* barLayout = bar->row();
    barLayout->addWidget(
        admin::controllerWardFilter(QStringLiteral("userWardFilterDropdown"), m_controller, m_subscriptions));

    auto* userName = boundSearchField(
        QStringLiteral("用户名"), m_controller.state.userNameSearchController, ctl, this, m_subscriptions);
    userName->setObjectName(QStringLiteral("userNameSearchField"));
    barLayout->addWidget(userName);
    auto* nickName = boundSearchField(
        QStringLiteral("昵称"), m_controller.state.nickNameSearchController, ctl, this, m_subscriptions);
    nickName->setObjectName(QStringLiteral("nickNameSearchField"));
    barLayout->addWidget(nickName);
    admin::addSearchBarButtons(bar, QStringLiteral("user"), admin::listTabActions(ctl, self));
    layout->addWidget(bar);

    m_table = new admin::AdminTable(userColumns(), QStringLiteral("user"), admin::pagedTableOptions(ctl));
    layout->addWidget(m_table, 1);

    UserListState& state = m_controller.state;
    // This listener captures `this` unguarded, so it relies on the subscription being held in a
    // member and ending with the widget.
    m_subscriptions.push_back(state.list.listen([this](const auto&) { syncRows(); }));
    admin::followTableState(m_table, state, m_subscriptions);
    // The controller is a registered one that may already hold rows, so the table is filled once
    // without waiting for the next change.
    syncRows();
}

// Replaces all rows at once. The row number is local to the shown page: with ten rows a page, the
// second page starts at 1 again, not at 11.
void UserListWidget::syncRows()
{
    const std::vector<TableColumns>& columns = userColumns();
    const QPointer<UserListController> ctl(&m_controller);
    const QPointer<UserListWidget> self(this);
    // Read once per rebuild, so all rows are judged by the same answer and a changed role shows
    // only after the next rebuild.
    const bool superAdmin = admin::isSuperAdmin();
    std::vector<std::vector<QWidget*>> rows;
    int position = 0;
    for (const UserModel& user : m_controller.state.list.get()) {
        const bool isSuper = UserListController::isSuperAdminUser(user);
        std::vector<QWidget*> cells;
        // A row that may not be ticked still gets an empty widget, which keeps its remaining cells
        // under the right columns.
        QWidget* check = isSuper ? new QWidget : admin::rowCheckboxFor(ctl, user.id, user.isChecked);
        cells.push_back(buildTableWidget(check, columns[0]));
        cells.push_back(admin::textCell(QString::number(++position), columns[1]));
        cells.push_back(admin::textCell(user.wardName, columns[2]));
        cells.push_back(admin::textCell(user.userName, columns[3]));
        cells.push_back(admin::textCell(user.nickName, columns[4]));
        cells.push_back(admin::textCell(UserListController::statusText(user), columns[5]));
        cells.push_back(admin::textCell(getRoleNames(user.roles), columns[6]));
        cells.push_back(admin::textCell(dateutil::formatTimeIso(user.createTime), columns[7]));
        auto* actions = new QWidget;
        actions->setObjectName(QStringLiteral("userRowActions"));
        auto* actionLayout = new QHBoxLayout(actions);
        actionLayout->setContentsMargins(0, 0, 0, 0);
        actionLayout->setSpacing(px(AppScale::gap(8, 4)));
        // Deleted accounts, whose deleteTime is not 0, and superadmins keep an empty action cell.
        // For the others, editing depends on canEditUser.
        if (user.deleteTime == 0 && !isSuper) {
            const bool editable = user_role_policy::canEditUser(superAdmin, user);
            if (editable) {
                // `user` is captured by value: the loop reference points into the list, which a
                // later load replaces while the button may still be running.
                actionLayout->addWidget(admin::editRowButton([ctl, self, user]() -> QCoro::Task<> {
                    if (ctl) {
                        co_await ctl->startEdit(user, self);
                    }
                }));
            }
            actionLayout->addWidget(admin::resetPasswordButton([ctl, user]() -> QCoro::Task<> {
                if (ctl) {
                    co_await ctl->resetPassword(user);
                }
            }));
            // Unlocking needs both the lock and the right to edit the account.
            if (user.isLocked && editable) {
                actionLayout->addWidget(admin::unlockButton([ctl, user]() -> QCoro::Task<> {
                    if (ctl) {
                        co_await ctl->unlockUser(user);
                    }
                }));
            }
        }
        cells.push_back(buildTableWidget(actions, columns[8]));
        rows.push_back(std::move(cells));
    }
    m_table->setRows(std::move(rows));
}

UserListPage::UserListPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("userListPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The widget stores a plain reference to the registered controller, so the controller has to
    // outlive the page.
    m_body = new UserListWidget(admin::findOrRegisterController<UserListController>());
    layout->addWidget(m_body);
}

} // namespace qv
