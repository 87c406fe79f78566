/*
 * Static pass-throughs hand a controller's session switch, replay file checks and progress display
 * to the tests, and a few setters replace its waits, its disk space probe and its progress base.
 * Setters belong before the step under test, because they write straight into the controller that
 * the step then reads. The two confirm calls return the controller's own task, which the caller
 * awaits while the controller is alive.
 */
#pragma once

#include "pages/report/report_main/controller/report_main_controller.h"

#include <chrono>

namespace qv {

// Reaches the report controller's switch and confirmation steps from the tests.
struct ReportMainSwitchTestPeer
{
    using C = ReportMainController;

    // One poll value feeds both cache polls and the overlay frame limit, so a test cannot tune
    // these three apart; only the end hold is separate.
    static void shortenWaits(C& c, std::chrono::milliseconds hold, std::chrono::milliseconds poll)
    {
        c.m_switchEndHold = hold;
        c.m_cacheWaitPoll = poll;
        c.m_cacheWaitReadingPoll = poll;
        c.m_overlayFrameWaitLimit = poll;
    }

    static QCoro::Task<bool> confirm(C& c, StorageSessionModel session, std::int64_t epoch)
    {
        return c.confirmReplayRedownloadIfMissing(std::move(session), epoch);
    }

    static QCoro::Task<bool> confirmFileIssues(C& c,
                                               std::vector<SessionFileIssue> damaged,
                                               std::vector<SessionFileIssue> missing,
                                               StorageSessionModel session)
    {
        return c.confirmReplayFileIssues(std::move(damaged), std::move(missing), std::move(session));
    }

    static ReplayFileIssueDialogCopy copy(bool hasDamaged, bool hasMissing, std::int64_t totalSize)
    {
        return C::buildReplayFileIssueDialogCopy(hasDamaged, hasMissing, totalSize);
    }

    static std::int64_t effectiveSize(const std::vector<SessionFileIssue>& damaged,
                                      const std::vector<SessionFileIssue>& missing,
                                      std::int64_t totalSize)
    {
        return C::effectiveReplayIssueDownloadSize(damaged, missing, totalSize);
    }

    // The disk reports this many free bytes wherever the session would go.
    static void setFreeDiskBytes(C& c, std::int64_t bytes)
    {
        // The byte count is captured by value, since the probe is called long after this setter
        // has returned.
        c.m_diskSpaceProbe = [bytes](const QString&) { return std::optional<std::int64_t>(bytes); };
    }

    static double mapCacheProgress(const C& c, double progress)
    {
        return c.mapSessionSwitchCacheProgress(progress);
    }

    static void setProgressBase(C& c, double base)
    {
        c.m_switchProgressBase = base;
    }

    // The caller owns `last` and passes the same variable to successive calls, as the controller
    // gets it by reference.
    static void showDecryptProgress(C& c, std::int64_t epoch, std::optional<int>& last, qint64 done, qint64 total)
    {
        c.showDecryptProgress(epoch, last, done, total);
    }
};

} // namespace qv
