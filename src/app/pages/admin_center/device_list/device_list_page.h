#pragma once

#include "toolkit/subscription.h"

#include <QWidget>

#include <vector>

namespace qv {

class DeviceListController;
class ElidedLabel;

namespace admin {
class AdminTable;
class FilterDropdown;
} // namespace admin

// The device tab's body: the search bar with the ward and room filters, the pending-certificate
// bar, the table and the pager.
class DeviceListWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DeviceListWidget(DeviceListController& controller, QWidget* parent = nullptr);

    [[nodiscard]] admin::AdminTable* table() const
    {
        return m_table;
    }

    // Shown while requests wait for approval.
    [[nodiscard]] QWidget* pendingCertificateBar() const
    {
        return m_pendingBar;
    }

private:
    [[nodiscard]] QWidget* buildPendingCertificateApprovalBar();
    void syncRooms();
    void syncPendingCount();
    void syncRows();

    DeviceListController& m_controller;
    admin::FilterDropdown* m_roomFilter = nullptr;
    QWidget* m_pendingBar = nullptr;
    ElidedLabel* m_pendingText = nullptr;
    admin::AdminTable* m_table = nullptr;
    std::vector<Subscription> m_subscriptions;
};

// The device tab, bound to the registered DeviceListController.
class DeviceListPage : public QWidget
{
    Q_OBJECT

public:
    explicit DeviceListPage(QWidget* parent = nullptr);

    [[nodiscard]] DeviceListWidget* body() const
    {
        return m_body;
    }

private:
    DeviceListWidget* m_body;
};

} // namespace qv
