/*
 * Reads the reply to the latest-firmware request and sorts refusals into two kinds: nothing
 * published, which has its own exception type, and every other failure, which carries a fixed
 * prefix for display. Failed requests go through the same test, so callers handle both paths
 * alike.
 */
#include "firmware_release.h"

#include "app_release_info.h"
#include "ops_readers.h"

namespace qv {

namespace {

using records::Json;

const QString failurePrefix = QStringLiteral("获取最新固件版本失败: ");

[[noreturn]] void fail(const QString& reason)
{
    // The caller sees the inner failure's text form after the prefix.
    throw Exception(failurePrefix + Exception(reason).text());
}

} // namespace

FirmwareReleaseInfo FirmwareReleaseInfo::fromMap(const Json& data)
{
    FirmwareReleaseInfo info;
    info.version = appreleaseinfo::normalizeVersion(json::member(data, "version"));
    ops::readReleaseDownload(data, info);
    return info;
}

namespace firmwarerelease {

bool isNoPublishedReleaseError(std::int64_t code, const QString& message)
{
    return code == 400 && message.trimmed().contains(QStringLiteral("未找到已发布版本"));
}

FirmwareReleaseInfo fromLatestReply(const Json& reply)
{
    const Json* code = json::member(reply, "code");
    // Only a numeric 0 counts as success; the text "0" goes on to the failure path below.
    if (code && code->is_number() && code->get<double>() == 0.0) {
        const Json* data = json::member(reply, "data");
        if (data && data->is_object()) {
            FirmwareReleaseInfo info = FirmwareReleaseInfo::fromMap(*data);
            // fromMap accepts a record without a version, so the check is made here. A version of
            // just "v" is normalized to an empty text and refused too.
            if (!info.version.isEmpty()) {
                return info;
            }
        }
        fail(QStringLiteral("接口返回中缺少必要的版本信息"));
    }
    // A reply that is no object gets -1 and an empty message, so it cannot pass for "nothing
    // published".
    const std::int64_t codeValue = reply.is_object() ? json::wholeNumber(code).value_or(0) : -1;
    const QString message = reply.is_object() ? json::textForm(json::member(reply, "message")).trimmed() : QString();
    if (isNoPublishedReleaseError(codeValue, message)) {
        throw NoPublishedFirmwareReleaseException(message);
    }
    fail(message.isEmpty() ? QStringLiteral("接口返回失败") : message);
}

void throwRequestFailure(std::int64_t code, const QString& message)
{
    if (isNoPublishedReleaseError(code, message)) {
        throw NoPublishedFirmwareReleaseException(message);
    }
    // The message follows the prefix directly, without the inner exception's text form that fail()
    // puts between them.
    throw Exception(failurePrefix + message);
}

} // namespace firmwarerelease

} // namespace qv
