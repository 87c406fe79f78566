#include "firmware_release.h"

#include "ops_readers.h"

#include <cctype>

namespace qv {

using namespace records;

namespace {

const QString failurePrefix = QStringLiteral("获取最新固件版本失败: ");

QString versionOf(const Json& data)
{
    const Json* value = json::member(data, "version");
    if (!value || value->is_object()) {
        return {};
    }
    QString version = json::textForm(value).trimmed();
    if (version.startsWith(u'v') || version.startsWith(u'V')) {
        version.remove(0, 1);
    }
    return version;
}

[[noreturn]] void fail(const QString& reason)
{
    // The caller sees the inner failure's text form after the prefix.
    throw Exception(failurePrefix + Exception(reason).text());
}

} // namespace

FirmwareReleaseInfo FirmwareReleaseInfo::fromMap(const Json& data)
{
    const auto text = [&](std::string_view key) { return json::textForm(ops::eitherCase(data, key)).trimmed(); };
    const auto number = [&](std::string_view key) { return json::wholeNumber(ops::eitherCase(data, key)).value_or(0); };
    FirmwareReleaseInfo info;
    info.version = versionOf(data);
    info.downloadUrl = text("downloadUrl");
    info.objectKey = text("objectKey");
    info.checksum = text("checksum");
    info.fileSize = number("fileSize");
    info.manifestJson = text("manifestJson");
    info.manifestSignature = text("manifestSignature");
    info.signingKeyId = text("signingKeyId");
    info.signatureAlg = text("signatureAlg");
    info.rollbackIndex = number("rollbackIndex");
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
    if (code && code->is_number() && code->get<double>() == 0.0) {
        const Json* data = json::member(reply, "data");
        if (data && data->is_object()) {
            FirmwareReleaseInfo info = FirmwareReleaseInfo::fromMap(*data);
            if (!info.version.isEmpty()) {
                return info;
            }
        }
        fail(QStringLiteral("接口返回中缺少必要的版本信息"));
    }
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
    throw Exception(failurePrefix + message);
}

} // namespace firmwarerelease

} // namespace qv
