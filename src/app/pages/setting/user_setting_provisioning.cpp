#include "user_setting_provisioning.h"

#include "user_setting_controller.h"

namespace qv {

UserSettingProvisioning::UserSettingProvisioning(UserSettingController& controller)
    : m_controller(controller)
{
}

void UserSettingProvisioning::onReady() {}

void UserSettingProvisioning::onClose() {}

QCoro::Task<> UserSettingProvisioning::refreshBluetoothProvisioning()
{
    co_return;
}

} // namespace qv
