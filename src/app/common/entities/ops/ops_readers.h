#pragma once

// Record rules shared by the audit, exception-log, firmware and release records. Include only from
// .cpp files: it pulls in nlohmann.

#include "common/entities/record_json.h"

#include <QString>

#include <optional>
#include <string_view>

namespace qv::ops {

// Absent, null or blank text: none; otherwise the trimmed text form read as a server time, in
// local time (none when it does not read).
[[nodiscard]] std::optional<DateTime> lenientDateTime(const records::Json* value);

// The member under key as written, else under key with its first letter in upper case
// ("downloadUrl", "DownloadUrl"): the release services answer in either casing.
[[nodiscard]] const records::Json* eitherCase(const records::Json& map, std::string_view key);

// Puts the trimmed text under key, only when it is not blank.
void putTrimmedText(records::Json& body, std::string_view key, const QString& text);

} // namespace qv::ops
