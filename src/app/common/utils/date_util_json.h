#pragma once

// Reading server times straight from JSON values in record parsers. Kept apart from date_util.h so
// that widely included code does not see nlohmann.

#include "date_util.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace qv::dateutil {

// nullptr and null give nullopt; a string is read as a server time text; an integer through its
// decimal text; reals, truth values, arrays and objects never read as a time.
[[nodiscard]] std::optional<DateTime> parseApiDateTime(const nlohmann::ordered_json* value, bool toLocal = true);
[[nodiscard]] std::optional<DateTime> formatIso2Time(const nlohmann::ordered_json* value, bool toLocal = true);

} // namespace qv::dateutil
