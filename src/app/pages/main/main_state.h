#pragma once

#include "common/entities/org/org_records.h"
#include "toolkit/observable.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

// The home's observable state. Lists are changed in place through update() and refresh(), which
// always notify, so views repaint even when a record changed inside the list.
struct MainState
{
    Observable<std::vector<RoomModel>> rooms;
    Observable<std::vector<DeviceModel>> emptyDevices;

    Observable<QString> previewRoomNumber;
    Observable<QString> previewSn;
    // An empty record until the first preview; none once a preview was closed.
    Observable<std::optional<DeviceModel>> previewDevice{DeviceModel{}};
    Observable<std::optional<RoomModel>> previewRoom{RoomModel{}};
    Observable<QString> previewStartingSn;
    Observable<QString> previewCheckingSn;
    Observable<QSet<QString>> previewUnconfirmedSns;
    Observable<bool> previewPanelMaximized{false};

    Observable<QString> draggingDeviceSn;
    Observable<std::optional<std::int64_t>> dragFromRoomId;
    Observable<bool> dragFromEmptyList{false};
};

} // namespace qv
