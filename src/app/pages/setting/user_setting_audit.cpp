#include "user_setting_audit.h"

#include "user_setting_controller.h"

namespace qv {

UserSettingAudit::UserSettingAudit(UserSettingController& controller)
    : m_controller(controller)
{
}

void UserSettingAudit::onReady() {}

void UserSettingAudit::onClose() {}

QCoro::Task<> UserSettingAudit::refreshAuditPanel()
{
    co_return;
}

} // namespace qv
