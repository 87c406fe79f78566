#pragma once

#include "common/entities/user/user_model.h"
#include "toolkit/subscription.h"

#include <QStringList>
#include <QWidget>

#include <vector>

namespace qv {

class AppDropdown;
class UserListController;

namespace admin {
class AdminTable;
}

// The staff tab's body: the search bar (ward, user name, nickname), the table and the pager.
class UserListWidget : public QWidget
{
    Q_OBJECT

public:
    explicit UserListWidget(UserListController& controller, QWidget* parent = nullptr);

    // The accounts' role names as display names, joined by ", ".
    [[nodiscard]] static QString getRoleNames(const std::vector<UserRoleModel>& roles);

    [[nodiscard]] admin::AdminTable* table() const
    {
        return m_table;
    }

private:
    void syncRows();

    UserListController& m_controller;
    admin::AdminTable* m_table;
    std::vector<Subscription> m_subscriptions;
};

// The staff tab, bound to the registered UserListController.
class UserListPage : public QWidget
{
    Q_OBJECT

public:
    explicit UserListPage(QWidget* parent = nullptr);

    [[nodiscard]] UserListWidget* body() const
    {
        return m_body;
    }

private:
    UserListWidget* m_body;
};

} // namespace qv
