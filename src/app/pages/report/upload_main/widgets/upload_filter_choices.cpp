/*
 * Turns ward and room records into (shown text, id) pairs, one per record in the given order;
 * nothing is sorted, merged or dropped, and no records give no choices.
 */
#include "upload_filter_choices.h"

namespace qv::upload {

std::vector<std::pair<QString, std::int64_t>> wardFilterChoices(const std::vector<WardModel>& wards)
{
    std::vector<std::pair<QString, std::int64_t>> choices;
    for (const WardModel& ward : wards) {
        choices.emplace_back(ward.name, ward.id);
    }
    return choices;
}

std::vector<std::pair<QString, std::int64_t>> roomFilterChoices(const std::vector<RoomModel>& rooms)
{
    std::vector<std::pair<QString, std::int64_t>> choices;
    for (const RoomModel& room : rooms) {
        // isEmpty() holds for a null QString too, so both fall back to the name.
        choices.emplace_back(room.roomNumber.isEmpty() ? room.roomName : room.roomNumber, room.id);
    }
    return choices;
}

} // namespace qv::upload
