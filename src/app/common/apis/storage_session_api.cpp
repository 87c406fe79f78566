/*
 * Searches recorded sessions and fetches the download addresses of their files, all by POST. Each
 * method lets a sessionrequest helper build the body and passes it to postData together with the
 * decoder for the reply's data. Nothing here is wrapped in ignoreFailure, so callers must handle
 * exceptions. The methods are plain functions that return postData's task, which means that an
 * error while building a body is thrown by the call itself and not by awaiting the task.
 */
#include "storage_session_api.h"

#include "common/apis/api_fetch.h"

namespace qv {

using apireply::Json;

namespace {

// Serves both kinds of session file, which differ only in path and in whether a failure shows a
// toast.
QCoro::Task<std::vector<SessionDownloadUrlDto>> fetchDownloadUrls(QString path, QString sessionId, bool silent)
{
    HttpRequestOptions options;
    options.silentErrorToast = silent;
    // The path and options are moved and the body is a temporary, so nothing in this function has
    // to outlive the call.
    return apireply::postData<std::vector<SessionDownloadUrlDto>>(
        std::move(path), sessionrequest::session(sessionId), SessionDownloadUrlDto::listFromJson, std::move(options));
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
    // An absent ward or room is passed on as an empty optional, leaving it to the body builder how
    // to express "no filter".
    Json body =
        sessionrequest::searchSessions(pageIndex, pageSize, patientName, patientNumber, deviceSn, wardId, roomId);
    return apireply::postData<StorageSessionPage>(
        QStringLiteral("/Storage/search-sessions"), std::move(body), StorageSessionPage::fromData);
}

QCoro::Task<std::vector<StorageSessionModel>>
StorageSessionAPI::getSessionsByPatient(std::int64_t patientId, DateTime start, DateTime end)
{
    // The builder receives the two times unchanged; widening them to whole days and converting to
    // UTC belongs there, so callers need not round first.
    Json body = sessionrequest::sessionsByPatient(patientId, start, end);
    return apireply::postData<std::vector<StorageSessionModel>>(
        QStringLiteral("/uploads/sessions/search-by-patient"), std::move(body), StorageSessionModel::listFromJson);
}

QCoro::Task<QStringList> StorageSessionAPI::getActiveDatesByPatient(std::int64_t patientId)
{
    return apireply::postData<QStringList>(QStringLiteral("/uploads/sessions/search-active-dates"),
                                           sessionrequest::patient(patientId),
                                           sessionrequest::activeDatesFromJson);
}

QCoro::Task<std::vector<SessionDownloadUrlDto>> StorageSessionAPI::getFileDownloadUrl(QString sessionId)
{
    // Not silent, so a failure to get the main files is reported to the user.
    return fetchDownloadUrls(QStringLiteral("/uploads/files/download-urls"), std::move(sessionId), false);
}

QCoro::Task<std::vector<SessionDownloadUrlDto>> StorageSessionAPI::getMetricFileDownloadUrl(QString sessionId)
{
    return fetchDownloadUrls(QStringLiteral("/uploads/files/metric-download-urls"), std::move(sessionId), true);
}

} // namespace qv
