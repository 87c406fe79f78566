#include "user_setting_firmware.h"

#include "user_setting_controller.h"

namespace qv {

UserSettingFirmware::UserSettingFirmware(UserSettingController& controller)
    : m_controller(controller)
{
}

void UserSettingFirmware::onReady() {}

void UserSettingFirmware::onClose() {}

QCoro::Task<> UserSettingFirmware::loadFirmwareDevices()
{
    co_return;
}

} // namespace qv
