#pragma once

#include <QString>

// Writes the simulated Bluetooth LE helper's scenario for the local ward into the folder: two
// nearby devices, one that streams a preview and one for Wi-Fi provisioning. Returns its path; the
// station's helper finds it through QV_BLE_HELPER_SCENARIO.
QString writeBleHelperScenario(const QString& folder);
