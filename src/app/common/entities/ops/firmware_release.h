#pragma once

#include "toolkit/exception.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace qv {

// The latest published device firmware release.
struct FirmwareReleaseInfo
{
    QString version; // without a leading "v" or "V"
    QString downloadUrl;
    QString objectKey;
    QString checksum;
    std::int64_t fileSize = 0;
    QString manifestJson;
    QString manifestSignature;
    QString signingKeyId;
    QString signatureAlg;
    std::int64_t rollbackIndex = 0;

    // Never fails on a value. Each key but "version" is also looked up with its first letter in
    // upper case when it gives null; texts trimmed, ints whole numbers (0 when unreadable).
    [[nodiscard]] static FirmwareReleaseInfo fromMap(const nlohmann::ordered_json& data);
};

// The server has no published firmware release; message() is the server's text.
class NoPublishedFirmwareReleaseException : public Exception
{
public:
    using Exception::Exception;
};

namespace firmwarerelease {

// code 400 and a message that contains "未找到已发布版本".
[[nodiscard]] bool isNoPublishedReleaseError(std::int64_t code, const QString& message);

// The release of a reply to the latest-release request. Throws NoPublishedFirmwareReleaseException,
// or Exception "获取最新固件版本失败: Exception: " + the reason for any other refusal.
[[nodiscard]] FirmwareReleaseInfo fromLatestReply(const nlohmann::ordered_json& reply);

// The failure for a request that failed with the HTTP client's code and message.
[[noreturn]] void throwRequestFailure(std::int64_t code, const QString& message);

} // namespace firmwarerelease

} // namespace qv
