/*
 * Sends certificate requests to the server and turns the replies into records. A call goes through
 * the shared HttpUtil, has the reply checked for a business error and then reads the record from
 * it, so a refusal is not parsed as data. The issue, apply and approved-certificate calls share
 * postIssueLike, which unwraps the record; approve and reject share postChecked, which hands the
 * reply back whole. No state is kept between calls.
 */
#include "certificate_api.h"

#include "common/apis/api_reply.h"
#include "common/apis/http_util.h"

namespace qv {

using apireply::Json;

namespace {

// The record's source: the reply's "data" when that is an object, else the whole reply.
const Json& recordSource(const Json& reply)
{
    const Json* data = json::member(reply, "data");
    return data && data->is_object() ? *data : reply;
}

// formatError is the text thrown when the reply is no object, so each caller names its own kind of
// reply. The shape is tested before the business check and before "data" is looked up, as both
// need an object.
QCoro::Task<Json> postIssueLike(QString path, Json body, QString formatError)
{
    const Json reply = co_await HttpUtil::instance().post(std::move(path), std::move(body));
    if (!reply.is_object()) {
        throw FormatException(formatError);
    }
    certificates::checkBusinessError(reply);
    // recordSource gives a reference into reply, which ends with this coroutine, so the record is
    // copied before it is returned.
    Json source = recordSource(reply);
    co_return source;
}

// Unlike postIssueLike this accepts a reply of any JSON type and leaves "data" wrapped.
QCoro::Task<Json> postChecked(QString path, Json body)
{
    Json reply = co_await HttpUtil::instance().post(std::move(path), std::move(body));
    if (reply.is_object()) {
        certificates::checkBusinessError(reply);
    }
    co_return reply;
}

} // namespace

QCoro::Task<AppCertificateIssueResponse> CertificateAPI::issueClientCertificate(AppCertificateIssueRequest request)
{
    const Json source = co_await postIssueLike(QStringLiteral("/app/certificates/app/issue"),
                                               request.toJson(),
                                               QStringLiteral("Invalid certificate response"));
    co_return AppCertificateIssueResponse::fromMap(source);
}

QCoro::Task<AppCertificateApplyResponse> CertificateAPI::applyClientCertificate(AppCertificateIssueRequest request)
{
    const Json source = co_await postIssueLike(QStringLiteral("/app/certificates/app/apply"),
                                               request.toJson(),
                                               QStringLiteral("Invalid certificate apply response"));
    co_return AppCertificateApplyResponse::fromMap(source);
}

QCoro::Task<std::optional<AppCertificateStatusResponse>> CertificateAPI::getClientCertificateStatus(QString appSn,
                                                                                                    QString fingerprint)
{
    Json body = Json::object();
    body["appSn"] = toUtf8(appSn);
    body["fingerprint"] = toUtf8(fingerprint);
    const Json reply = co_await HttpUtil::instance().post(QStringLiteral("/app/certificates/app/status"), body);
    if (!reply.is_object()) {
        throw FormatException(QStringLiteral("Invalid certificate status response"));
    }
    // The server does not know the certificate: the caller requests a new one.
    const Json* code = json::member(reply, "code");
    // Tested before checkBusinessError, so that 404 ends as nullopt whatever that check makes of
    // the code. Only an integer counts: a "404" sent as text goes on to the check.
    if (code && code->is_number_integer() && code->get<std::int64_t>() == 404) {
        co_return std::nullopt;
    }
    certificates::checkBusinessError(reply);
    const Json* data = json::member(reply, "data");
    if (!data || !data->is_object()) {
        co_return std::nullopt;
    }
    co_return AppCertificateStatusResponse::fromMap(*data);
}

QCoro::Task<AppCertificateIssueResponse> CertificateAPI::getApprovedAppCertificate(std::int64_t requestId,
                                                                                   AppCertificateIssueRequest request)
{
    // The request's number goes into the path, so 42 posts to
    // /app/certificates/app/requests/42/issued with the same kind of body as a direct issue.
    const Json source =
        co_await postIssueLike(QStringLiteral("/app/certificates/app/requests/%1/issued").arg(requestId),
                               request.toJson(),
                               QStringLiteral("Invalid approved certificate response"));
    co_return AppCertificateIssueResponse::fromMap(source);
}

QCoro::Task<std::pair<std::int64_t, std::vector<DeviceCertificateRequestModel>>>
CertificateAPI::listPendingBootstrapDeviceRequests()
{
    HttpQuery query;
    // One fixed page is asked for and no further page is fetched.
    apireply::addQuery(query, QStringLiteral("pageIndex"), 1);
    apireply::addQuery(query, QStringLiteral("pageSize"), 100);
    apireply::addQuery(query, QStringLiteral("clientType"), QStringLiteral("device"));
    apireply::addQuery(query, QStringLiteral("registerSource"), QStringLiteral("bootstrap"));
    apireply::addQuery(query, QStringLiteral("pendingOnly"), QStringLiteral("true"));
    const Json reply = co_await HttpUtil::instance().get(QStringLiteral("/certificates/requests"), query);
    if (!reply.is_object()) {
        throw FormatException(QStringLiteral("Invalid certificate request list response"));
    }
    certificates::checkBusinessError(reply);
    const Json* data = json::member(reply, "data");
    // A reply without a data object counts as no pending requests and does not throw.
    if (!data || !data->is_object()) {
        co_return std::pair<std::int64_t, std::vector<DeviceCertificateRequestModel>>{0, {}};
    }
    auto page =
        PagerResponseModel<DeviceCertificateRequestModel>::fromMap(*data, DeviceCertificateRequestModel::fromMap);
    // The total is the one read from the page, not the length of the list, so it can be larger
    // than the 100 entries asked for.
    co_return std::pair<std::int64_t, std::vector<DeviceCertificateRequestModel>>{page.total, std::move(page.list)};
}

QCoro::Task<Json> CertificateAPI::approveDeviceCertificateRequest(DeviceCertificateApproveRequest request,
                                                                  std::int64_t requestId)
{
    // No coroutine of its own: the path and the body are built at once, during the call, and
    // handed by value to postChecked, whose task is returned.
    return postChecked(QStringLiteral("/certificates/device/requests/%1/approve").arg(requestId), request.toMap());
}

QCoro::Task<Json> CertificateAPI::rejectDeviceCertificateRequest(std::int64_t requestId)
{
    // The body carries the key "reason" with an explicit null, as no reason is taken from the
    // caller.
    return postChecked(QStringLiteral("/certificates/device/requests/%1/reject").arg(requestId),
                       Json{{"reason", nullptr}});
}

} // namespace qv
