/*
 * Converts certificate service JSON into typed records and builds the request bodies. Each fromMap
 * looks keys up with json::member or firstOf and passes the result, possibly null, to a small rule
 * function that settles what missing, null or malformed input becomes, so no field needs a check
 * of its own. Business errors are handled apart from parsing: checkBusinessError turns a reply's
 * code into an exception, and the fromMap functions do not look at that code. The PEM splitter
 * serves chains that arrive as one text.
 */
#include "certificate_records.h"

#include "common/entities/record_json.h"
#include "common/utils/date_util.h"

#include <QDir>
#include <QFileInfo>

namespace qv {

using records::Json;

namespace {

// The first of the keys whose value is present and not null.
const Json* firstOf(const Json& map, std::initializer_list<std::string_view> keys)
{
    // The order of the keys is their priority. A null does not hide a later spelling: with
    // "caChain" null and "ca_chain" an array, the array is returned. An empty string is not null,
    // so it does win.
    for (const std::string_view key : keys) {
        const Json* value = json::member(map, key);
        if (value && !value->is_null()) {
            return value;
        }
    }
    return nullptr;
}

// An integer as it is, another number truncated, anything else through its text as a decimal
// integer; absent when missing, null or unreadable.
std::optional<std::int64_t> numberRule(const Json* value)
{
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    return json::wholeNumber(value);
}

QString textRule(const Json* value)
{
    return json::textForm(value);
}

std::optional<QString> optionalText(const Json* value)
{
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    // Blank text counts as absent: "  " gives nullopt, while " ab " gives "ab".
    const QString text = json::textForm(value).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<DateTime> timeRule(const Json* value)
{
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    return dateutil::formatIso2Time(json::textForm(value), false);
}

QStringList chainRule(const Json* value)
{
    if (!value || value->is_null()) {
        return {};
    }
    // An array keeps one entry per element, even if an element holds several PEM blocks; only a
    // chain sent as a single text is split.
    if (value->is_array()) {
        QStringList chain;
        for (const Json& element : *value) {
            chain << json::textForm(&element);
        }
        return chain;
    }
    return certificates::splitPemCertificates(json::textForm(value));
}

} // namespace

// The full text is built here and kept as UTF-8 because what() returns a pointer into it, which
// must stay valid for the life of the exception.
AppCertificateApiException::AppCertificateApiException(std::int64_t code, const QString& message)
    : Exception(message)
    , m_code(code)
    , m_text(toUtf8(QStringLiteral("AppCertificateApiException(%1, %2)").arg(code).arg(message)))
{
}

bool AppCertificateApiException::requiresApproval() const
{
    // Decided by the wording of the message, not by the code: both words must occur, in either
    // order. A change of the server's wording changes the result.
    return message().contains(QStringLiteral("吊销")) && message().contains(QStringLiteral("审批"));
}

Json AppCertificateIssueRequest::toJson() const
{
    Json body = Json::object();
    body["appSn"] = toUtf8(appSn);
    body["platform"] = toUtf8(platform);
    body["installId"] = toUtf8(installId);
    body["csrPem"] = toUtf8(csrPem);
    return body;
}

AppCertificateIssueResponse AppCertificateIssueResponse::fromMap(const Json& map)
{
    AppCertificateIssueResponse r;
    r.clientCertificate = textRule(firstOf(map, {"clientCertificate", "client_certificate", "certificate"}));
    r.caChain = chainRule(firstOf(map, {"caChain", "ca_chain"}));
    r.serial = textRule(json::member(map, "serial"));
    r.fingerprint = textRule(json::member(map, "fingerprint"));
    r.notBefore = timeRule(firstOf(map, {"notBefore", "not_before"}));
    r.notAfter = timeRule(firstOf(map, {"notAfter", "not_after"}));
    // A missing or unreadable certificate id becomes 0, whereas requestId below stays empty, so
    // its absence remains visible to the caller.
    r.clientCertificateId = numberRule(firstOf(map, {"clientCertificateId", "client_certificate_id"})).value_or(0);
    r.requestId = numberRule(firstOf(map, {"requestId", "request_id"}));
    return r;
}

AppCertificateApplyResponse AppCertificateApplyResponse::fromMap(const Json& map)
{
    AppCertificateApplyResponse r;
    r.id = numberRule(json::member(map, "id")).value_or(0);
    r.status = textRule(json::member(map, "status"));
    r.clientCertificateId = numberRule(firstOf(map, {"clientCertificateId", "client_certificate_id"}));
    return r;
}

AppCertificateStatusResponse AppCertificateStatusResponse::fromMap(const Json& map)
{
    AppCertificateStatusResponse r;
    r.id = numberRule(json::member(map, "id")).value_or(0);
    r.appSn = textRule(firstOf(map, {"appSn", "app_sn"}));
    r.fingerprint = textRule(json::member(map, "fingerprint"));
    r.status = textRule(json::member(map, "status"));
    r.notBefore = timeRule(firstOf(map, {"notBefore", "not_before"}));
    r.notAfter = timeRule(firstOf(map, {"notAfter", "not_after"}));
    return r;
}

QString DeviceCertificateRequestModel::displayName() const
{
    // A name of spaces only falls back to the serial number; otherwise the trimmed name is shown.
    const QString name = deviceName.trimmed();
    return name.isEmpty() ? deviceSn : name;
}

bool DeviceCertificateRequestModel::isPendingApproval() const
{
    // Covers both pending states, so code that treats the warning case differently has to test
    // isWarningPendingApproval as well.
    return status == QLatin1String("pending_approval") || isWarningPendingApproval();
}

bool DeviceCertificateRequestModel::isWarningPendingApproval() const
{
    return status == QLatin1String("warning_pending_approval");
}

// Accepts one spelling per key, unlike the issue response, and keeps the times as text instead of
// parsing them. Fields read through optionalText turn blank into absent; those read through
// textRule can be empty strings.
DeviceCertificateRequestModel DeviceCertificateRequestModel::fromMap(const Json& map)
{
    DeviceCertificateRequestModel r;
    r.id = numberRule(json::member(map, "id")).value_or(0);
    r.clientType = textRule(json::member(map, "clientType"));
    r.deviceSn = textRule(json::member(map, "deviceSn"));
    r.deviceName = textRule(json::member(map, "deviceName"));
    r.bootstrapFingerprint = optionalText(json::member(map, "bootstrapFingerprint"));
    r.csrFingerprint = optionalText(json::member(map, "csrFingerprint"));
    r.registerSource = optionalText(json::member(map, "registerSource"));
    r.status = textRule(json::member(map, "status"));
    r.clientCertificateId = numberRule(json::member(map, "clientCertificateId"));
    r.createTime = textRule(json::member(map, "createTime"));
    r.reviewedAt = optionalText(json::member(map, "reviewedAt"));
    r.reviewReason = optionalText(json::member(map, "reviewReason"));
    return r;
}

Json DeviceCertificateApproveRequest::toMap() const
{
    Json body = Json::object();
    body["wardId"] = wardId;
    body["displayName"] = toUtf8(displayName);
    body["reason"] = records::optionalJson(reason);
    return body;
}

QString AppCertificateRuntimeFiles::metadataPath() const
{
    // Derived from keyPath alone, so the metadata follows the key file when that path changes.
    return QFileInfo(keyPath).dir().filePath(QStringLiteral("cert_meta.json"));
}

bool AppCertificateRuntimeFiles::hasCertificateFiles() const
{
    for (const QString& path : {keyPath, certPath, caChainPath}) {
        // isFile is false for a folder, a missing file and an empty path. The contents are not
        // read, so true says nothing about their validity.
        if (!QFileInfo(path).isFile()) {
            return false;
        }
    }
    return true;
}

namespace certificates {

QStringList splitPemCertificates(const QString& text)
{
    static const QString begin = QStringLiteral("-----BEGIN CERTIFICATE-----");
    static const QString end = QStringLiteral("-----END CERTIFICATE-----");
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    QStringList blocks;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = trimmed.indexOf(begin, from);
        if (start < 0) {
            break;
        }
        // The search for the end marker starts behind the begin marker, so a stray end marker
        // ahead of a block is ignored.
        const qsizetype stop = trimmed.indexOf(end, start + begin.size());
        if (stop < 0) {
            break;
        }
        // The end marker belongs to the block. With start 0 and stop 100, its 25 characters make
        // the block 125 long, and the next search starts at 125.
        blocks << trimmed.mid(start, stop + end.size() - start).trimmed();
        from = stop + end.size();
    }
    // Reached with no complete block, for example for a begin marker without an end. After at
    // least one complete block, an unfinished tail is dropped instead.
    if (blocks.isEmpty()) {
        blocks << trimmed;
    }
    return blocks;
}

void checkBusinessError(const Json& reply)
{
    const Json* code = json::member(reply, "code");
    if (!code || code->is_null()) {
        return;
    }
    const std::optional<std::int64_t> number = numberRule(code);
    // An unreadable code leaves number empty, and an empty optional never equals 0, so it goes on
    // to the throw below and is reported as -1.
    if (number == 0) {
        return;
    }
    const Json* msg = json::member(reply, "msg");
    // "message" is consulted only when "msg" is missing or null; an empty "msg" is kept as the
    // error text.
    const QString message = textRule(msg && !msg->is_null() ? msg : json::member(reply, "message"));
    throw AppCertificateApiException(number.value_or(-1), message);
}

} // namespace certificates

} // namespace qv
