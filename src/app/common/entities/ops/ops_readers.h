#pragma once

// Forgiving readers shared by the audit, exception-log and firmware records. Include only from
// .cpp files: it pulls in nlohmann.

#include "common/entities/record_json.h"

#include <QString>

#include <optional>
#include <string_view>

namespace qv::ops {

// A bool as it is; a number: true unless 0; any other value: its text is "true" or "1" in any
// letter case. Absent and null are false.
[[nodiscard]] bool lenientBool(const records::Json* value);

// Absent, null or blank text: none; otherwise the trimmed text form read as a server time, in
// local time (none when it does not read).
[[nodiscard]] std::optional<DateTime> lenientDateTime(const records::Json* value);

// Puts the trimmed text under key, only when it is not blank.
void putTrimmedText(records::Json& body, std::string_view key, const QString& text);

} // namespace qv::ops
