#include "storage_session_api.h"

#include "common/apis/api_reply.h"

namespace qv {

using apireply::Json;

namespace {

QCoro::Task<std::vector<SessionDownloadUrlDto>> fetchDownloadUrls(QString path, QString sessionId, bool silent)
{
    HttpRequestOptions options;
    options.silentErrorToast = silent;
    const Json reply = co_await HttpUtil::instance().post(path, sessionrequest::session(sessionId), options);
    if (!apireply::isSuccess(reply)) {
        co_return std::vector<SessionDownloadUrlDto>{};
    }
    co_return SessionDownloadUrlDto::listFromJson(apireply::dataOf(reply));
}

} // namespace

QCoro::Task<StorageSessionPage> StorageSessionAPI::getStorageSessions(std::int64_t pageIndex,
                                                                      std::int64_t pageSize,
                                                                      QString patientName,
                                                                      QString patientNumber,
                                                                      QString deviceSn,
                                                                      std::optional<std::int64_t> wardId,
                                                                      std::optional<std::int64_t> roomId)
{
    const Json body =
        sessionrequest::searchSessions(pageIndex, pageSize, patientName, patientNumber, deviceSn, wardId, roomId);
    const Json reply = co_await HttpUtil::instance().post(QStringLiteral("/Storage/search-sessions"), body);
    if (!apireply::isSuccess(reply)) {
        co_return StorageSessionPage{};
    }
    co_return StorageSessionPage::fromData(apireply::dataOf(reply));
}

QCoro::Task<std::vector<StorageSessionModel>>
StorageSessionAPI::getSessionsByPatient(std::int64_t patientId, DateTime start, DateTime end)
{
    const Json body = sessionrequest::sessionsByPatient(patientId, start, end);
    const Json reply = co_await HttpUtil::instance().post(QStringLiteral("/uploads/sessions/search-by-patient"), body);
    if (!apireply::isSuccess(reply)) {
        co_return std::vector<StorageSessionModel>{};
    }
    co_return StorageSessionModel::listFromJson(apireply::dataOf(reply));
}

QCoro::Task<QStringList> StorageSessionAPI::getActiveDatesByPatient(std::int64_t patientId)
{
    const Json reply = co_await HttpUtil::instance().post(QStringLiteral("/uploads/sessions/search-active-dates"),
                                                          sessionrequest::patient(patientId));
    if (!apireply::isSuccess(reply)) {
        co_return QStringList{};
    }
    co_return sessionrequest::activeDatesFromJson(apireply::dataOf(reply));
}

QCoro::Task<std::vector<SessionDownloadUrlDto>> StorageSessionAPI::getFileDownloadUrl(QString sessionId)
{
    return fetchDownloadUrls(QStringLiteral("/uploads/files/download-urls"), std::move(sessionId), false);
}

QCoro::Task<std::vector<SessionDownloadUrlDto>> StorageSessionAPI::getMetricFileDownloadUrl(QString sessionId)
{
    return fetchDownloadUrls(QStringLiteral("/uploads/files/metric-download-urls"), std::move(sessionId), true);
}

} // namespace qv
