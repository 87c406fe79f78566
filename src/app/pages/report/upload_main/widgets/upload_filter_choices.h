#pragma once

#include "common/entities/org/org_records.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace qv::upload {

// The ward and room filters of both upload tabs offer these (shown name, id) choices: a ward by its
// name, a room by its number, or its name when it has no number.
[[nodiscard]] std::vector<std::pair<QString, std::int64_t>> wardFilterChoices(const std::vector<WardModel>& wards);
[[nodiscard]] std::vector<std::pair<QString, std::int64_t>> roomFilterChoices(const std::vector<RoomModel>& rooms);

} // namespace qv::upload
