#pragma once

#include <QCoroTask>

namespace qv {

class UserSettingController;
struct UserSettingState;

// The part of the settings controller for the audit log panel: its filters, paging and table. It shares the
// controller's state and is made, made ready and closed by the controller.
class UserSettingAudit
{
public:
    explicit UserSettingAudit(UserSettingController& controller);

    // Privileged users only: the controller's ready hook calls it.
    void onReady();
    void onClose();

    // Loads the action keys and the first page of the audit log; the panel is built later.
    QCoro::Task<> refreshAuditPanel();

private:
    UserSettingController& m_controller;
};

} // namespace qv
