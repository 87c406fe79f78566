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

int px(double value)
{
    return static_cast<int>(std::lround(value));
}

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
        {QStringLiteral("创建时间"), 1, 300},
        {QStringLiteral("操作"), 1, 360},
    };
    return columns;
}

InputSearchField* boundSearchField(const QString& label,
                                   Observable<QString>& text,
                                   QPointer<UserListController> controller,
                                   QWidget* owner,
                                   std::vector<Subscription>& subscriptions)
{
    auto* field = buildInputSearchField(
        [controller](const QString&) {
            if (controller) {
                detach(controller->onSearch());
            }
        },
        label,
        340);
    QLineEdit* edit = field->lineEdit();
    QObject::connect(edit, &QLineEdit::textChanged, owner, [controller, &text](const QString& typed) {
        if (controller) {
            text.set(typed);
        }
    });
    subscriptions.push_back(text.listen([edit](const QString& value) {
        if (edit->text() != value) {
            edit->setText(value);
        }
    }));
    return field;
}

} // namespace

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
    const QPointer<UserListController> ctl(&m_controller);
    const QPointer<UserListWidget> self(this);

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
    auto* filterLayout = new QHBoxLayout(m_wardFilter);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    filterLayout->setSpacing(px(AppScale::gap(8, 4)));
    filterLayout->addWidget(buildInputSearchLabel(QStringLiteral("所在科室"), 120));
    m_wardDropdown = buildDropdown({},
                                   QStringLiteral("所在科室"),
                                   [ctl](const QVariant& value) {
                                       if (ctl && value.isValid()) {
                                           ctl->onWardChanged(value.toLongLong());
                                       }
                                   },
                                   {});
    m_wardDropdown->setObjectName(QStringLiteral("userWardFilterDropdown"));
    m_wardDropdown->setFixedWidth(px(AppScale::w(240)));
    filterLayout->addWidget(m_wardDropdown);
    barLayout->addWidget(m_wardFilter);

    auto* userName = boundSearchField(
        QStringLiteral("用户名"), m_controller.state.userNameSearchController, ctl, this, m_subscriptions);
    userName->setObjectName(QStringLiteral("userNameSearchField"));
    barLayout->addWidget(userName);
    auto* nickName = boundSearchField(
        QStringLiteral("昵称"), m_controller.state.nickNameSearchController, ctl, this, m_subscriptions);
    nickName->setObjectName(QStringLiteral("nickNameSearchField"));
    barLayout->addWidget(nickName);
    barLayout->addWidget(admin::pageButton(QStringLiteral("查询"), QStringLiteral("userSearchButton"), [ctl] {
        admin::dropKeyboardFocus();
        if (ctl) {
            detach(ctl->onSearch());
        }
    }));
    barLayout->addWidget(
        admin::pageButton(QStringLiteral("重置"), QStringLiteral("userResetButton"), [ctl]() -> QCoro::Task<> {
            admin::dropKeyboardFocus();
            if (ctl) {
                co_await ctl->onResetSearch();
            }
        }));
    barLayout->addStretch(1);
    barLayout->addWidget(
        admin::pageButton(QStringLiteral("删除"), QStringLiteral("userDeleteButton"), [ctl]() -> QCoro::Task<> {
            admin::dropKeyboardFocus();
            if (ctl) {
                co_await ctl->deleteItem();
            }
        }));
    barLayout->addWidget(
        admin::pageButton(QStringLiteral("添加"), QStringLiteral("userAddButton"), [ctl, self]() -> QCoro::Task<> {
            admin::dropKeyboardFocus();
            if (ctl) {
                co_await ctl->onAdd(self);
            }
        }));
    layout->addWidget(bar);

    m_table = new admin::AdminTable(userColumns(), QStringLiteral("user"), admin::pagedTableOptions(ctl));
    layout->addWidget(m_table, 1);

    UserListState& state = m_controller.state;
    m_subscriptions.push_back(state.wardOptions.listen([this](const auto&) { syncWards(); }));
    m_subscriptions.push_back(state.selectedWardId.listen([this](const auto&) { syncWards(); }));
    m_subscriptions.push_back(state.list.listen([this](const auto&) { syncRows(); }));
    admin::followTableState(m_table, state, m_subscriptions);
    syncWards();
    syncRows();
}

void UserListWidget::syncWards()
{
    const UserListState& state = m_controller.state;
    std::vector<DropdownItem> items;
    for (const WardModel& ward : state.wardOptions.get()) {
        items.push_back(buildDropdownTextItem(ward.name, QVariant::fromValue<qint64>(ward.id)));
    }
    m_wardFilter->setVisible(!items.empty());
    m_wardDropdown->setItems(std::move(items));
    m_wardDropdown->setValue(QVariant::fromValue<qint64>(state.selectedWardId.get()));
    m_wardDropdown->setEnable(admin::isSuperAdmin());
}

void UserListWidget::syncRows()
{
    const std::vector<TableColumns>& columns = userColumns();
    const QPointer<UserListController> ctl(&m_controller);
    const QPointer<UserListWidget> self(this);
    const bool superAdmin = admin::isSuperAdmin();
    std::vector<std::vector<QWidget*>> rows;
    int position = 0;
    for (const UserModel& user : m_controller.state.list.get()) {
        const std::int64_t id = user.id;
        const bool isSuper = UserListController::isSuperAdminUser(user);
        std::vector<QWidget*> cells;
        QWidget* check = isSuper ? new QWidget : admin::rowCheckbox(user.isChecked, [ctl, id](bool checked) {
            if (ctl) {
                ctl->setChecked(id, checked);
            }
        });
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
        if (user.deleteTime == 0 && !isSuper) {
            const bool editable = user_role_policy::canEditUser(superAdmin, user);
            if (editable) {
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
    m_body = new UserListWidget(admin::findOrRegisterController<UserListController>());
    layout->addWidget(m_body);
}

} // namespace qv
