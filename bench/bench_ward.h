#pragma once

#include "common/entities/org/org_records.h"
#include "toolkit/clock.h"

#include <QString>

#include <vector>

namespace qv::bench {

// A ward as the home loads it: `roomCount` expanded rooms of `bedsPerRoom` connected devices with
// device information and steady vitals. Bed b (counted over the ward from 0) has id b + 1 and the
// serial number `snOf(b)`; room r has id `firstRoomId` + r and number `firstRoomNumber` + r.
template <typename SnOf>
std::vector<RoomModel> liveWard(int roomCount, int bedsPerRoom, int firstRoomId, int firstRoomNumber, SnOf snOf)
{
    std::vector<RoomModel> rooms;
    for (int r = 0; r < roomCount; ++r) {
        RoomModel room;
        room.id = firstRoomId + r;
        room.roomNumber = QString::number(firstRoomNumber + r);
        room.wardId = 3;
        room.isExpanded = true;
        for (int d = 0; d < bedsPerRoom; ++d) {
            const int bed = r * bedsPerRoom + d;
            DeviceModel device;
            device.id = bed + 1;
            device.deviceNumber = snOf(bed);
            device.roomId = room.id;
            device.wardId = 3;
            device.bedNumber = QString::number(d + 1);
            device.alive = true;
            device.lastTickTime = clock().now();
            device.deviceInfoMqtt = DeviceInfoMqtt{};
            device.deviceInfoMqtt->batteryPercent = 80;
            device.deviceInfoMqtt->boxAttached = 1;
            device.hr = 70;
            device.resp = 16;
            room.devices.push_back(device);
        }
        rooms.push_back(room);
    }
    return rooms;
}

} // namespace qv::bench
