#pragma once

#include "common/entities/org/org_records.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace qv::test {

// A room of the ward with its devices, as the home's lists hold it.
inline RoomModel
room(std::int64_t id, const QString& number, std::int64_t wardId, std::vector<DeviceModel> devices = {})
{
    RoomModel r;
    r.id = id;
    r.roomNumber = number;
    r.wardId = wardId;
    r.devices = std::move(devices);
    return r;
}

} // namespace qv::test
