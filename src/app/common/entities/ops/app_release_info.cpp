#include "app_release_info.h"

#include "ops_readers.h"
#include "toolkit/json.h"

#include <cctype>

namespace qv {

namespace {

using json::Json;

QString replyMessage(const Json& reply)
{
    for (const char* key : {"message", "Message", "msg", "error", "detail"}) {
        const QString text = json::textForm(json::member(reply, key)).trimmed();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return {};
}

constexpr auto appReleaseFields()
{
    using ops::releaseMember, ops::releaseVersion, records::field;
    using A = AppReleaseInfo;
    return std::tuple{
        field<&A::version>("version", releaseVersion),
        field<&A::productCode>("productCode", releaseMember),
        field<&A::downloadUrl>("downloadUrl", releaseMember),
        field<&A::objectKey>("objectKey", releaseMember),
        field<&A::checksum>("checksum", releaseMember),
        field<&A::fileSize>("fileSize", releaseMember),
        field<&A::releaseNotes>("releaseNotes", releaseMember),
        field<&A::isMandatory>("isMandatory", releaseMember),
        field<&A::minSupportedVersion>("minSupportedVersion", releaseMember),
        field<&A::manifestJson>("manifestJson", releaseMember),
        field<&A::manifestSignature>("manifestSignature", releaseMember),
        field<&A::signingKeyId>("signingKeyId", releaseMember),
        field<&A::signatureAlg>("signatureAlg", releaseMember),
        field<&A::rollbackIndex>("rollbackIndex", releaseMember),
    };
}

} // namespace

std::optional<AppReleaseInfo> AppReleaseInfo::fromMap(const Json& data)
{
    if (!data.is_object()) {
        return std::nullopt;
    }
    AppReleaseInfo info = records::fromFields<AppReleaseInfo>(data, appReleaseFields());
    if (info.version.isEmpty()) {
        return std::nullopt;
    }
    return info;
}

namespace appreleaseinfo {

QString normalizeVersion(const Json* value)
{
    if (!value || value->is_null() || value->is_object()) {
        return {};
    }
    return normalizeVersion(json::textForm(value));
}

QString normalizeVersion(const QString& text)
{
    QString version = text.trimmed();
    if (version.startsWith(u'v') || version.startsWith(u'V')) {
        version.remove(0, 1);
    }
    return version;
}

bool isNoPublishedReleaseError(std::int64_t code, const QString& message)
{
    const QString text = message.trimmed();
    if (code != 400 || text.isEmpty()) {
        return false;
    }
    if (text.contains(QStringLiteral("未找到已发布版本")) || text.contains(QStringLiteral("未找到可用版本"))
        || text.contains(QStringLiteral("没有已发布版本"))) {
        return true;
    }
    if (text.contains(QStringLiteral("未找到")) && text.contains(QStringLiteral("版本"))) {
        return true;
    }
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("no published release"))
           || lower.contains(QLatin1String("published release not found"));
}

AppReleaseInfo fromReply(const Json& reply, const QString& failurePrefix)
{
    const Json* code = json::member(reply, "code");
    if (code && code->is_number() && code->get<double>() == 0.0) {
        const Json* data = json::member(reply, "data");
        if (const auto info = data ? AppReleaseInfo::fromMap(*data) : std::nullopt) {
            return *info;
        }
        // The caller sees the inner failure's text form after the prefix.
        throw Exception(failurePrefix + Exception(QStringLiteral("接口返回中缺少必要的版本信息")).text());
    }
    const std::int64_t codeValue = reply.is_object() ? json::wholeNumber(code).value_or(-1) : -1;
    const QString message = reply.is_object() ? replyMessage(reply) : QString();
    if (isNoPublishedReleaseError(codeValue, message)) {
        throw NoPublishedAppReleaseException(message);
    }
    throw Exception(failurePrefix + Exception(message.isEmpty() ? QStringLiteral("接口返回失败") : message).text());
}

void throwRequestFailure(std::int64_t code, const QString& message, const QString& failurePrefix)
{
    if (isNoPublishedReleaseError(code, message)) {
        throw NoPublishedAppReleaseException(message);
    }
    throw Exception(failurePrefix + message);
}

} // namespace appreleaseinfo

} // namespace qv
