/*
 * Gives tests static access to private parts of ReportMainController. Some methods read the
 * counters and flags of a session switch, and enterSwitch writes those same fields so that a test
 * can start from a switch already under way. Two more plant cancel tokens, and the rest hand their
 * arguments to the private step of the same name, so that a test sees the controller's own
 * behaviour.
 */
#pragma once

#include "common/apis/http_types.h"
#include "pages/report/report_main/controller/report_main_controller.h"

#include <memory>

namespace qv {

// Reaches the report controller's private steps and fields from the tests.
struct ReportMainControllerTestPeer
{
    using C = ReportMainController;

    static std::int64_t switchEpoch(const C& c)
    {
        return c.m_switchEpoch;
    }

    static std::int64_t metricsGeneration(const C& c)
    {
        return c.m_metricsGeneration;
    }

    static int lastLoggedCachePercent(const C& c)
    {
        return c.m_lastLoggedCachePercent;
    }

    static std::int64_t activeBuildEpoch(const C& c)
    {
        return c.m_activeBuildEpoch;
    }

    static bool cacheReadyAtSwitchStart(const C& c)
    {
        return c.m_cacheReadyAtSwitchStart;
    }

    static double switchProgressBase(const C& c)
    {
        return c.m_switchProgressBase;
    }

    // Puts the controller in the middle of a switch: its fields as a running switch leaves them.
    static std::int64_t enterSwitch(C& c, std::int64_t activeBuildEpoch, double progressBase)
    {
        // Incremented before it is read, so the returned epoch is the current one: a counter at 3
        // leaves both the field and the result at 4.
        const std::int64_t epoch = ++c.m_switchEpoch;
        // Taken from the caller rather than derived from the new switch epoch, so a test can let
        // the two agree or differ.
        c.m_activeBuildEpoch = activeBuildEpoch;
        c.m_cacheReadyAtSwitchStart = true;
        c.m_switchProgressBase = progressBase;
        c.m_lastLoggedCachePercent = 40;
        // The public state follows the private fields, so a listener that reacts to it finds them
        // already filled in.
        c.m_state.sessionSwitching.set(true);
        c.m_state.switchStage.set(QStringLiteral("下载文件中…"));
        c.m_state.switchProgress.set(progressBase);
        return epoch;
    }

    // The tokens a running download and metrics load would hold.
    static std::shared_ptr<HttpCancelToken> giveSessionDownloadToken(C& c)
    {
        // Controller and test share ownership, so the test can still inspect the token after the
        // controller has dropped its pointer. A token held before is replaced without a cancel
        // call here.
        c.m_sessionDownloadToken = std::make_shared<HttpCancelToken>();
        return c.m_sessionDownloadToken;
    }

    static std::shared_ptr<HttpCancelToken> giveMetricFileToken(C& c)
    {
        c.m_metricFileToken = std::make_shared<HttpCancelToken>();
        return c.m_metricFileToken;
    }

    static bool holdsTokens(const C& c)
    {
        // False needs both pointers to be null; one token left behind is enough for true.
        return c.m_sessionDownloadToken != nullptr || c.m_metricFileToken != nullptr;
    }

    static void syncReplaySessionSelection(C& c, const QString& id)
    {
        c.syncReplaySessionSelection(id);
    }

    static void suspendReplaySession(C& c)
    {
        c.suspendReplaySession();
    }

    static bool isSessionSwitchCancelled(const C& c, std::optional<std::int64_t> epoch)
    {
        return c.isSessionSwitchCancelled(epoch);
    }

    static void throwIfSessionSwitchCancelled(const C& c, std::optional<std::int64_t> epoch)
    {
        c.throwIfSessionSwitchCancelled(epoch);
    }

    static void syncSwitchProgressFromDownload(C& c, const QString& id)
    {
        c.syncSwitchProgressFromDownload(id);
    }

    static void showSessionSwitchOverlay(C& c, const QString& stage, double progress)
    {
        c.showSessionSwitchOverlay(stage, progress);
    }

    static QCoro::Task<> waitForSessionSwitchOverlayFrame(C& c)
    {
        // The task is handed on without being awaited, so the caller awaits it and keeps the
        // controller alive until it ends.
        return c.waitForSessionSwitchOverlayFrame();
    }

    static void logReplayPerf(const C& c,
                              std::int64_t buildEpoch,
                              std::int64_t costMs,
                              std::int64_t epoch,
                              const ReplayLogExtras& extras,
                              const QString& sessionId,
                              const QString& stage)
    {
        c.logReplayPerf(buildEpoch, costMs, epoch, extras, sessionId, stage);
    }

    static QString tagNow()
    {
        return C::tagNow();
    }
};

} // namespace qv
