#pragma once

#include <QCoroTask>

namespace qv {

class UserSettingController;
struct UserSettingState;

// The part of the settings controller for the Wi-Fi provisioning section: its scan and the exchange with a device. It
// shares the controller's state and is made, made ready and closed by the controller.
class UserSettingProvisioning
{
public:
    explicit UserSettingProvisioning(UserSettingController& controller);

    // Privileged users only: the controller's ready hook calls it.
    void onReady();
    void onClose();

    // Starts a provisioning scan; the section is built later.
    QCoro::Task<> refreshBluetoothProvisioning();

private:
    UserSettingController& m_controller;
};

} // namespace qv
