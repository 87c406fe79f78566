/*
 * Forwards test calls into the session-file check, hashing and download steps of
 * ReportMainController, and replaces the members that steer them: the disk-space probe, the
 * download token and the receive timeout. The peer keeps no state of its own; what it sets lives
 * in the controller passed in, so settings belong before the step they should affect.
 */
#pragma once

#include "common/apis/http_types.h"
#include "pages/report/report_main/controller/report_main_controller.h"

#include <memory>

namespace qv {

// Reaches the report controller's download and file-check steps from the tests.
struct ReportMainDownloadTestPeer
{
    using C = ReportMainController;

    // The task works on the controller passed by reference, so that controller has to outlive it.
    // The other arguments are taken by value and moved on, and the defaults hand over no epoch and
    // no digests.
    static QCoro::Task<SessionValidationResult>
    validateSessionFiles(C& c,
                         QString folder,
                         std::vector<SessionDownloadUrlDto> entries,
                         std::optional<std::int64_t> switchEpoch = {},
                         std::shared_ptr<const WrittenFileDigests> written = {})
    {
        return c.validateSessionFiles(std::move(folder), std::move(entries), switchEpoch, std::move(written));
    }

    static QCoro::Task<std::optional<QString>> sha256OfFile(C& c, QString file, std::optional<std::int64_t> epoch = {})
    {
        return c.sha256OfFile(std::move(file), epoch);
    }

    static QCoro::Task<SessionDownloadTransferStats> downloadAll(C& c,
                                                                 std::shared_ptr<HttpCancelToken> token,
                                                                 std::vector<SessionDownloadUrlDto> entries,
                                                                 QString folder,
                                                                 QString sessionId,
                                                                 std::optional<std::int64_t> switchEpoch = {})
    {
        return c.downloadAll(
            std::move(token), std::move(entries), std::move(folder), std::move(sessionId), switchEpoch);
    }

    // The disk reports this many free bytes wherever the download writes.
    static void setFreeDiskBytes(C& c, std::int64_t bytes)
    {
        // The lambda ignores the path and returns the captured number, so it cannot stand for a
        // disk whose free space is unknown.
        c.m_diskSpaceProbe = [bytes](const QString&) { return std::optional<std::int64_t>(bytes); };
    }

    static std::optional<QString> sessionFolderHint(const StorageSessionModel& session)
    {
        return C::sessionFolderHint(session);
    }

    static QString bytesText(const std::optional<SessionDownloadProgress>& progress)
    {
        return C::buildCurrentBytesProgressText(progress);
    }

    // Replaces the token held by the controller. A test that keeps its own pointer to it can watch
    // what the controller does with the token.
    static void holdDownloadToken(C& c, std::shared_ptr<HttpCancelToken> token)
    {
        c.m_sessionDownloadToken = std::move(token);
    }

    static std::shared_ptr<HttpCancelToken> downloadToken(const C& c)
    {
        return c.m_sessionDownloadToken;
    }

    static void shortenTransferLimits(C& c, std::chrono::milliseconds receive)
    {
        c.m_downloadReceiveTimeout = receive;
    }
};

} // namespace qv
