#pragma once

#include "toolkit/subscription.h"

#include <QWidget>

#include <vector>

namespace qv {

class InputSearchField;
class RoomListController;

namespace admin {
class AdminTable;
}

// The room tab: the search bar with the ward filter and the room-number field, the table and the
// pager. It looks its controller up in the service registry.
class RoomListPage : public QWidget
{
    Q_OBJECT

public:
    explicit RoomListPage(QWidget* parent = nullptr);
    ~RoomListPage() override;

    [[nodiscard]] admin::AdminTable* table() const
    {
        return m_table;
    }

private:
    void syncRows();

    RoomListController& m_controller;
    InputSearchField* m_searchField;
    admin::AdminTable* m_table;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
