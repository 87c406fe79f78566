#pragma once

#include "common/entities/session/storage_session_records.h"
#include "toolkit/date_time.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

// The server's store of recorded sessions. A reply whose "code" is not the number 0 gives the empty
// result; a failed request, and a success reply of the wrong shape, reach the caller.
class StorageSessionAPI
{
public:
    StorageSessionAPI() = delete;

    static QCoro::Task<StorageSessionPage> getStorageSessions(std::int64_t pageIndex,
                                                              std::int64_t pageSize,
                                                              QString patientName,
                                                              QString patientNumber,
                                                              QString deviceSn,
                                                              std::optional<std::int64_t> wardId = std::nullopt,
                                                              std::optional<std::int64_t> roomId = std::nullopt);
    // Whole local days from start's date to end's date, sent as UTC.
    static QCoro::Task<std::vector<StorageSessionModel>>
    getSessionsByPatient(std::int64_t patientId, DateTime start, DateTime end);
    // The days as the server writes them, in its order.
    static QCoro::Task<QStringList> getActiveDatesByPatient(std::int64_t patientId);
    static QCoro::Task<std::vector<SessionDownloadUrlDto>> getFileDownloadUrl(QString sessionId);
    // Silent: the report page copes without the metric files.
    static QCoro::Task<std::vector<SessionDownloadUrlDto>> getMetricFileDownloadUrl(QString sessionId);
};

} // namespace qv
