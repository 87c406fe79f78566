#pragma once

#include "toolkit/subscription.h"

#include <QWidget>

#include <vector>

namespace qv {

class AppDropdown;
class PatientListController;

namespace admin {
class AdminTable;
}

// The patient tab's body: the search bar, the table with its "解绑" buttons and the pager.
class ListWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ListWidget(PatientListController& controller, QWidget* parent = nullptr);

    [[nodiscard]] admin::AdminTable* table() const
    {
        return m_table;
    }

private:
    void syncFilters();
    void syncRows();

    PatientListController& m_controller;
    AppDropdown* m_genderDropdown;
    admin::AdminTable* m_table;
    std::vector<Subscription> m_subscriptions;
};

// The patient tab, bound to the registered PatientListController.
class PatientListPage : public QWidget
{
    Q_OBJECT

public:
    explicit PatientListPage(QWidget* parent = nullptr);

    [[nodiscard]] ListWidget* body() const
    {
        return m_body;
    }

private:
    ListWidget* m_body;
};

} // namespace qv
