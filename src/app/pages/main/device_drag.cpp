/*
 * Writes a device's id as decimal text into drag data and, on a drop, looks that id up again among
 * the rooms' devices, then among the empty ones; the first match is returned as a copy.
 */
#include "device_drag.h"

#include "main_state.h"

#include <QDropEvent>
#include <QMimeData>

namespace qv {

// The caller owns the result until it passes it on, for instance to QDrag::setMimeData.
QMimeData* DeviceDrag::makeMimeData(const DeviceModel& device)
{
    auto* data = new QMimeData();
    data->setData(kMimeType, QByteArray::number(static_cast<qlonglong>(device.id)));
    return data;
}

std::optional<DeviceModel> DeviceDrag::resolveDrop(const QDropEvent& event, const MainState& state)
{
    return resolveDrop(event.mimeData(), event.source() != nullptr, state);
}

std::optional<DeviceModel>
DeviceDrag::resolveDrop(const QMimeData* data, bool startedInThisProcess, const MainState& state)
{
    if (!startedInThisProcess || !data || !data->hasFormat(kMimeType)) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong id = data->data(kMimeType).toLongLong(&ok);
    // Text such as "12x" or an empty payload leaves ok false; "0" parses but is refused as an id.
    if (!ok || id <= 0) {
        return std::nullopt;
    }
    for (const RoomModel& room : state.rooms.get()) {
        for (const DeviceModel& device : room.devices) {
            if (device.id == id) {
                return device;
            }
        }
    }
    for (const DeviceModel& device : state.emptyDevices.get()) {
        if (device.id == id) {
            return device;
        }
    }
    return std::nullopt;
}

} // namespace qv
