#pragma once

#include "common/entities/device/bluetooth_card_vitals.h"
#include "common/entities/device/device_info_mqtt.h"
#include "core/bluetooth/ble_protocol_types.h"
#include "pages/setting/services/bluetooth_provisioning_service.h"
#include "toolkit/date_time.h"
#include "toolkit/observable.h"

#include <QString>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace qv {

// Everything the Bluetooth preview page shows. Per-device entries are keyed by the Bluetooth address
// exactly as the scan reports it. Maps and sets are replaced whole, never changed in place, so that
// every change reaches the views.
struct BluetoothPreviewState
{
    inline static const QString initialStatusText = QStringLiteral("扫描蓝牙设备后，选择设备读取信息并打开预览");

    Observable<bool> isScanning{false};
    Observable<QString> statusText{initialStatusText};
    Observable<QString> errorText;
    // Sorted: previewable devices first, then by name.
    Observable<std::vector<BluetoothProvisioningDevice>> devices;
    Observable<std::map<QString, DeviceInfoMqtt>> deviceInfos;
    // The recording state is not confirmed (card session starting, or its sync failed).
    Observable<std::set<QString>> stateUnknownAddresses;
    Observable<std::set<QString>> stateSyncFailedAddresses;
    Observable<std::map<QString, BluetoothCardVitals>> cardVitals;
    Observable<std::map<QString, BleLinkHealthSnapshot>> linkHealth;
    Observable<std::map<QString, QString>> deviceStatusTexts;
    Observable<std::map<QString, int>> smoothedRssi; // dBm
    Observable<std::map<QString, int>> pendingRecordAckTypes;
    Observable<std::set<QString>> resolvingContextAddresses;
    Observable<std::map<QString, DateTime>> recordStartedAt;
    Observable<std::map<QString, QString>> recordDurationTexts;
    Observable<bool> isDeviceListVisible{false};
    Observable<std::optional<BluetoothProvisioningDevice>> previewDevice;
    Observable<QString> previewControllerTag;
    Observable<bool> isPreviewPanelMaximized{false};
};

} // namespace qv
