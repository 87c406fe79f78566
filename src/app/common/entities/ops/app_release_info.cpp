/*
 * Turns a reply about app releases into release data or an exception. fromReply accepts a reply
 * with code 0 whose data passes AppReleaseInfo::fromMap. For other codes, the code and the message
 * decide between NoPublishedAppReleaseException and a general Exception, and throwRequestFailure
 * makes the same choice from a code and message given directly.
 */
#include "app_release_info.h"

#include "ops_readers.h"
#include "toolkit/json.h"

namespace qv {

namespace {

using json::Json;

QString replyMessage(const Json& reply)
{
    // The first key with a non-blank text wins, so an empty "message" does not hide a filled
    // "error".
    for (const char* key : {"message", "Message", "msg", "error", "detail"}) {
        const QString text = json::textForm(json::member(reply, key)).trimmed();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return {};
}

} // namespace

std::optional<AppReleaseInfo> AppReleaseInfo::fromMap(const Json& data)
{
    if (!data.is_object()) {
        return std::nullopt;
    }
    AppReleaseInfo info;
    info.version = appreleaseinfo::normalizeVersion(json::member(data, "version"));
    // A release without a version is refused as a whole; a bare "v" counts as none, since
    // normalizing leaves nothing of it.
    if (info.version.isEmpty()) {
        return std::nullopt;
    }
    info.productCode = ops::releaseText(data, "productCode");
    ops::readReleaseDownload(data, info);
    info.releaseNotes = ops::releaseText(data, "releaseNotes");
    info.isMandatory = ops::releaseFlag(data, "isMandatory");
    info.minSupportedVersion = ops::releaseText(data, "minSupportedVersion");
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
    // One prefix letter goes: " v1.2.0" becomes "1.2.0".
    if (version.startsWith(u'v') || version.startsWith(u'V')) {
        version.remove(0, 1);
    }
    return version;
}

bool isNoPublishedReleaseError(std::int64_t code, const QString& message)
{
    const QString text = message.trimmed();
    // Code 400 alone is not enough; the message has to name the case.
    if (code != 400 || text.isEmpty()) {
        return false;
    }
    if (text.contains(QStringLiteral("未找到已发布版本")) || text.contains(QStringLiteral("未找到可用版本"))
        || text.contains(QStringLiteral("没有已发布版本"))) {
        return true;
    }
    // Catches wordings with something between the two parts, which the fixed phrases above miss.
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
    // Compared as a double, so 0 and 0.0 both count; the text "0" is no number and goes to the
    // failure path below.
    if (code && code->is_number() && code->get<double>() == 0.0) {
        const Json* data = json::member(reply, "data");
        if (const auto info = data ? AppReleaseInfo::fromMap(*data) : std::nullopt) {
            return *info;
        }
        // The caller sees the inner failure's text form after the prefix.
        throw Exception(failurePrefix + Exception(QStringLiteral("接口返回中缺少必要的版本信息")).text());
    }
    // A missing or unreadable code becomes -1, which cannot match the 400 that the next check
    // looks for.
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
