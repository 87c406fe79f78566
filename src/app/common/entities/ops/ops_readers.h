#pragma once

// Record rules shared by the audit, exception-log and firmware records. Include only from
// .cpp files: it pulls in nlohmann.

#include "common/entities/record_json.h"

#include <QString>

#include <optional>
#include <string_view>

namespace qv::ops {

// Absent, null or blank text: none; otherwise the trimmed text form read as a server time, in
// local time (none when it does not read).
[[nodiscard]] std::optional<DateTime> lenientDateTime(const records::Json* value);

// Puts the trimmed text under key, only when it is not blank.
void putTrimmedText(records::Json& body, std::string_view key, const QString& text);

} // namespace qv::ops
