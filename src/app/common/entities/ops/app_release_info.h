#pragma once

#include "toolkit/exception.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace qv {

// One published release of the station application.
struct AppReleaseInfo
{
    QString version; // without a leading "v" or "V"
    QString productCode;
    QString downloadUrl;
    QString objectKey;
    QString checksum;
    std::int64_t fileSize = 0;
    QString releaseNotes;
    bool isMandatory = false;
    QString minSupportedVersion;
    QString manifestJson;
    QString manifestSignature;
    QString signingKeyId;
    QString signatureAlg;
    std::int64_t rollbackIndex = 0;

    // No record for a value that is not an object or has no version. Every key but "version" is
    // also looked up with its first letter in upper case when it is null or missing.
    [[nodiscard]] static std::optional<AppReleaseInfo> fromMap(const nlohmann::ordered_json& data);

    [[nodiscard]] bool hasDownload() const
    {
        return !downloadUrl.trimmed().isEmpty();
    }
};

// The server has no published release for this product, or no longer the one at hand.
class NoPublishedAppReleaseException : public Exception
{
public:
    using Exception::Exception;
};

namespace appreleaseinfo {

// The version rule: trimmed text form with one leading "v" or "V" removed; null, absent or an
// object gives the empty text.
[[nodiscard]] QString normalizeVersion(const nlohmann::ordered_json* value);
[[nodiscard]] QString normalizeVersion(const QString& text);

// code 400 with a message that says no release is published, in any of the server's wordings.
[[nodiscard]] bool isNoPublishedReleaseError(std::int64_t code, const QString& message);

// The release of a reply to a release query. Throws NoPublishedAppReleaseException, or Exception
// prefix + the reason's text form for any other refusal.
[[nodiscard]] AppReleaseInfo fromReply(const nlohmann::ordered_json& reply, const QString& failurePrefix);

// The failure for a request that failed with the HTTP client's code and message.
[[noreturn]] void throwRequestFailure(std::int64_t code, const QString& message, const QString& failurePrefix);

} // namespace appreleaseinfo

} // namespace qv
