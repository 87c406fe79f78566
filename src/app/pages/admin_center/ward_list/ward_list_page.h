#pragma once

#include "toolkit/subscription.h"

#include <QWidget>

#include <vector>

namespace qv {

class WardListController;

namespace admin {
class AdminTable;
}

// The ward tab: "删除" and "添加", the table of every ward, and the pager (the list is one page).
class WardListPage : public QWidget
{
    Q_OBJECT

public:
    explicit WardListPage(QWidget* parent = nullptr);
    ~WardListPage() override;

    [[nodiscard]] admin::AdminTable* table() const
    {
        return m_table;
    }

private:
    void syncRows();

    WardListController& m_controller;
    admin::AdminTable* m_table;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
