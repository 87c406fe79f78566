#pragma once

#include <QCoroTask>

namespace qv {

class UserSettingController;
struct UserSettingState;

// The part of the settings controller for the firmware update section: its device list, campaign and device answers. It
// shares the controller's state and is made, made ready and closed by the controller.
class UserSettingFirmware
{
public:
    explicit UserSettingFirmware(UserSettingController& controller);

    // Privileged users only: the controller's ready hook calls it.
    void onReady();
    void onClose();

    // Loads the device list of the firmware section; the section is built later.
    QCoro::Task<> loadFirmwareDevices();

private:
    UserSettingController& m_controller;
};

} // namespace qv
