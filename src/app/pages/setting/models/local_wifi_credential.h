#pragma once

#include <QHashFunctions>
#include <QString>

namespace qv {

// One entry of the provisioning card's Wi-Fi choice: a network saved on this computer, or the
// hand-typed entry (manual, empty SSID; the SSID then lives in the manual field).
struct LocalWifiCredential
{
    QString ssid;
    bool isManual = false;

    [[nodiscard]] static LocalWifiCredential manual()
    {
        return LocalWifiCredential{QString(), true};
    }

    friend bool operator==(const LocalWifiCredential&, const LocalWifiCredential&) = default;
};

inline size_t qHash(const LocalWifiCredential& credential, size_t seed = 0)
{
    return qHashMulti(seed, credential.ssid, credential.isManual);
}

// What the confirm dialog receives and returns: the network, the server address the device is
// told, and whether the password comes from the manual field.
struct BluetoothProvisioningDraft
{
    QString ssid;
    QString serverIp;
    bool isManual = false;

    friend bool operator==(const BluetoothProvisioningDraft&, const BluetoothProvisioningDraft&) = default;
};

} // namespace qv
