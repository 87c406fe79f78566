#pragma once

// Record rules shared by the audit, exception-log, firmware and release records. Include only from
// .cpp files: it pulls in nlohmann.

#include "common/entities/record_json.h"

#include <QString>

#include <cstdint>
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

// The members of the release records, looked up with eitherCase: a text trimmed, a count a whole
// number (0 when unreadable), a flag true for true or a text form "true" or "1" in any letter case.
[[nodiscard]] QString releaseText(const records::Json& map, std::string_view key);
[[nodiscard]] std::int64_t releaseNumber(const records::Json& map, std::string_view key);
[[nodiscard]] bool releaseFlag(const records::Json& map, std::string_view key);

// The download and signature members that a firmware release and an application release share.
template <typename Release>
void readReleaseDownload(const records::Json& data, Release& release)
{
    release.downloadUrl = releaseText(data, "downloadUrl");
    release.objectKey = releaseText(data, "objectKey");
    release.checksum = releaseText(data, "checksum");
    release.fileSize = releaseNumber(data, "fileSize");
    release.manifestJson = releaseText(data, "manifestJson");
    release.manifestSignature = releaseText(data, "manifestSignature");
    release.signingKeyId = releaseText(data, "signingKeyId");
    release.signatureAlg = releaseText(data, "signatureAlg");
    release.rollbackIndex = releaseNumber(data, "rollbackIndex");
}

} // namespace qv::ops
