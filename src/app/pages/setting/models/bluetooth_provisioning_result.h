#pragma once

#include <QString>

namespace qv {

// The outcome of one Wi-Fi provisioning attempt: the device's status byte (0 is success), or -1
// when the attempt failed on this side or the reply carried no status.
struct BluetoothProvisioningResult
{
    int statusCode = -1;
    QString message;

    [[nodiscard]] bool isSuccess() const
    {
        return statusCode == 0;
    }

    // What the user reads: a device answer with its code label, or a failure of this side put in
    // the words of its likely cause.
    [[nodiscard]] QString displayMessage() const;

    friend bool operator==(const BluetoothProvisioningResult&, const BluetoothProvisioningResult&) = default;
};

} // namespace qv
