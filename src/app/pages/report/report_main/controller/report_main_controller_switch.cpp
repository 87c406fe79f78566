/*
 * Switches the replay to another session behind a progress overlay. switchReplaySession admits one
 * switch at a time and gives it an epoch, runSwitchSteps does the work and returns a result word,
 * handleSwitchFailure turns an exception into a shown failure, and finishSwitch puts the shared
 * fields back. The steps run in a fixed order: local files, cache check, selection, download if
 * needed, hand-over to the review controller, wait for its build. After a wait the code first
 * makes sure the controller still exists, and the steps then test whether their epoch was
 * cancelled.
 */
#include "common/services/encrypted_file_cache_service.h"
#include "common/utils/unit_share.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/session_switch_overlay/session_switch_overlay.h"
#include "report_main_controller.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/error_sink.h"

#include <QPointer>

#include <QCoroTimer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace qv {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

} // namespace

// What the clean-up of one switch needs to know of it.
struct ReportMainController::SwitchTrace
{
    std::int64_t epoch = 0;
    // Stays -1 until setSession has returned a build number, so log lines of a switch that ended
    // earlier carry -1.
    std::int64_t buildEpoch = -1;
    QString sessionId;
    microseconds started{0};
    // Replaced when the steps return or their failure has been handled. It stays as it is if the
    // failure handler itself throws.
    QString result = QStringLiteral("checking-local-data");
};

QCoro::Task<> ReportMainController::switchReplaySession(StorageSessionModel session)
{
    if (session.sessionId.isEmpty() || m_state.sessionSwitching.get()) {
        co_return; // a second switch while one runs is ignored
    }
    // The session is already on show: its marks are brought in line, and no overlay or new epoch
    // is started.
    if (isCurrentReplaySession(session)) {
        syncReplaySessionSelection(session.sessionId);
        co_return;
    }
    cancelReportMetricFileDownload(QStringLiteral("replay session switch started"));
    // Shared, because the step and clean-up coroutines each hold it across their own waits.
    auto trace = std::make_shared<SwitchTrace>();
    // A new number makes an earlier switch that is still finishing see itself as stale in
    // finishSwitch.
    trace->epoch = ++m_switchEpoch;
    trace->sessionId = session.sessionId;
    trace->started = monotonicNow();
    m_lastLoggedCachePercent = -1;
    m_activeBuildEpoch = -1;
    m_cacheReadyAtSwitchStart = false;
    m_switchProgressBase = 0.0;

    // Set before the first wait below. A second call that arrives during that wait finds it true
    // and returns.
    m_state.sessionSwitching.set(true);
    m_state.switchStage.set(QStringLiteral("检查本地数据…"));
    m_state.switchProgress.set(0.02);
    showSessionSwitchOverlay(m_state.switchStage.get(), m_state.switchProgress.get());
    const QPointer<ReportMainController> self(this);
    co_await waitForSessionSwitchOverlayFrame();
    if (!self) {
        co_return;
    }

    // Two try levels: the inner one turns a failed step into a result word, the outer one catches
    // what the handler itself throws. Either way control reaches finishSwitch, without which
    // sessionSwitching would stay true and block every later switch.
    std::exception_ptr escaped;
    try {
        try {
            QCoro::Task<QString> steps = runSwitchSteps(std::move(session), trace);
            trace->result = co_await std::move(steps);
        } catch (...) {
            if (self) {
                trace->result = handleSwitchFailure(std::current_exception(), *trace);
            }
        }
    } catch (...) {
        escaped = std::current_exception(); // the failure handler failed: it goes on after the clean-up
    }
    // finishSwitch works on members, so it must not be started on a destroyed controller.
    if (!self) {
        co_return;
    }
    co_await finishSwitch(trace);
    if (escaped) {
        std::rethrow_exception(escaped);
    }
}

// The returned word goes to the log as the result of the switch. The "stale-" words mean that the
// epoch was cancelled during a wait; the state is then left as it stands, since a newer switch may
// own it. Exceptions go to the caller.
QCoro::Task<QString> ReportMainController::runSwitchSteps(StorageSessionModel session,
                                                          std::shared_ptr<SwitchTrace> trace)
{
    const QPointer<ReportMainController> self(this);
    const std::int64_t epoch = trace->epoch;
    const QString sid = session.sessionId;

    microseconds stepStart = monotonicNow();
    const bool ready = co_await confirmReplayRedownloadIfMissing(session, epoch);
    throwIfGone(self);
    logReplayPerf(-1,
                  millisecondsSince(stepStart),
                  epoch,
                  {{QStringLiteral("readyToContinue"), QVariant(ready)}},
                  sid,
                  QStringLiteral("precheck-local-files"));
    // Leaves before the selection is changed, so the cards keep the session they had.
    if (!ready) {
        co_return QStringLiteral("cancelled-before-switch");
    }
    if (isSessionSwitchCancelled(epoch)) {
        co_return QStringLiteral("stale-after-local-check");
    }

    raiseSwitchStage(QStringLiteral("检查回放缓存…"), 0.12);
    co_await waitForSessionSwitchOverlayFrame();
    throwIfGone(self);

    // This session is a copy taken when the switch began, and the list may have changed during the
    // waits. The marks are read again before isCached decides the path.
    session = withSelectionMarks(std::move(session));
    stepStart = monotonicNow();
    bool hasReadyCache = false;
    // A session not marked as cached is not asked about, so hasReadyCache stays false for it.
    if (session.isCached) {
        hasReadyCache = co_await m_state.reviewController->hasCompleteCacheForSession(session);
        throwIfGone(self);
    }
    logReplayPerf(-1,
                  millisecondsSince(stepStart),
                  epoch,
                  {{QStringLiteral("targetCached"), QVariant(session.isCached)},
                   {QStringLiteral("hasReadyCache"), QVariant(hasReadyCache)}},
                  sid,
                  QStringLiteral("precheck-ready-cache"));
    if (isSessionSwitchCancelled(epoch)) {
        co_return QStringLiteral("stale-after-cache-precheck");
    }

    m_cacheReadyAtSwitchStart = hasReadyCache;
    raiseSwitchStage(hasReadyCache ? QStringLiteral("读取缓存…") : QStringLiteral("准备切换…"), 0.18);
    // If nothing else moved the bar, it went 0.02, 0.12, 0.18, and the base becomes 0.18. A higher
    // value is cut to 0.8.
    m_switchProgressBase = std::clamp(m_state.switchProgress.get(), 0.0, 0.8);

    std::optional<StorageSessionModel> chosen;
    // The list is changed quietly and refreshed after currentReplaySession is set, so that the
    // refresh finds marks and current session in agreement.
    m_state.selectedSessions.editQuietly([&](std::vector<StorageSessionModel>& sessions) {
        for (StorageSessionModel& s : sessions) {
            s.isChecked = s.sessionId == session.sessionId;
            if (s.isChecked && !chosen) {
                // Copied after isChecked was set, so the copy carries the new mark. The first
                // match wins if an id occurs twice.
                chosen = s;
            }
        }
    });
    session.isChecked = true;
    // A session that is not in the list is used as it was passed in.
    m_state.currentReplaySession.set(chosen ? *chosen : session);
    m_state.selectedSessions.refresh();

    // A session marked as cached whose cache is incomplete skips the download: it goes straight to
    // setSession and the wait for the build.
    if (!hasReadyCache && !session.isCached) {
        m_state.switchStage.set(QStringLiteral("下载文件中…"));
        // An upper limit, unlike the floors of raiseSwitchStage, so the bar can move back here:
        // 0.7 becomes 0.5, while 0.18 stays.
        m_state.switchProgress.set(std::clamp(m_state.switchProgress.get(), 0.0, 0.5));
        showSessionSwitchOverlay(m_state.switchStage.get(), m_state.switchProgress.get());

        stepStart = monotonicNow();
        co_await getSessionFiles(session, epoch);
        throwIfGone(self);
        // Picks up an isCached mark that changed in the list during the download, for the checks
        // and the hand-over that follow.
        session = withSelectionMarks(std::move(session));
        logReplayPerf(-1,
                      millisecondsSince(stepStart),
                      epoch,
                      {{QStringLiteral("targetCached"), QVariant(session.isCached)},
                       {QStringLiteral("downloadError"), QVariant(m_state.downloadError.get().value_or(QString()))}},
                      sid,
                      QStringLiteral("download-wait"));
        if (isSessionSwitchCancelled(epoch)) {
            co_return QStringLiteral("stale-after-download");
        }

        stepStart = monotonicNow();
        const bool complete = co_await m_state.reviewController->hasCompleteCacheForSession(session);
        throwIfGone(self);
        logReplayPerf(-1,
                      millisecondsSince(stepStart),
                      epoch,
                      {{QStringLiteral("hasReadyCache"), QVariant(complete)}},
                      sid,
                      QStringLiteral("check-ready-cache"));
        // A cancel during the check must not hand the cancelled session to the review.
        if (isSessionSwitchCancelled(epoch)) {
            co_return QStringLiteral("stale-after-download");
        }
        m_state.switchStage.set(complete ? QStringLiteral("读取缓存…") : QStringLiteral("滤波缓存中…"));
        m_state.switchProgress.set(std::clamp(m_state.switchProgress.get(), 0.0, 0.8));
        // Taken again, because the bar may have moved since the base was first set.
        m_switchProgressBase = m_state.switchProgress.get();
        showSessionSwitchOverlay(m_state.switchStage.get(), m_state.switchProgress.get());
    }

    session = withSelectionMarks(std::move(session));
    stepStart = monotonicNow();
    // The hand-over. From here the review controller holds the new session, which
    // markSessionTheReviewHolds relies on after a failure. The returned number counts builds and
    // is separate from the switch epoch.
    const std::int64_t buildEpoch = m_state.reviewController->setSession(session);
    m_activeBuildEpoch = buildEpoch;
    // The trace keeps its own copy, so the closing log lines do not depend on the member, which is
    // reset at the end.
    trace->buildEpoch = buildEpoch;
    logReplayPerf(buildEpoch,
                  millisecondsSince(stepStart),
                  epoch,
                  {{QStringLiteral("switchStage"), QVariant(m_state.switchStage.get())}},
                  sid,
                  QStringLiteral("set-session-dispatch"));

    stepStart = monotonicNow();
    co_await waitSessionCacheBuild(buildEpoch, epoch);
    throwIfGone(self);
    const double built = m_state.reviewController->progress();
    const double shownBuild = clamp01(built);
    // The progress is logged clamped and with three decimals: 0.98765 is written as 0.988.
    logReplayPerf(buildEpoch,
                  millisecondsSince(stepStart),
                  epoch,
                  {{QStringLiteral("switchStage"), QVariant(m_state.switchStage.get())},
                   {QStringLiteral("buildProgress"), QVariant(QString::number(shownBuild, 'f', 3))},
                   {QStringLiteral("buildError"), QVariant(m_state.reviewController->error().value_or(QString()))}},
                  sid,
                  QStringLiteral("wait-build-done"));
    if (isSessionSwitchCancelled(epoch)) {
        co_return QStringLiteral("stale-after-build");
    }

    m_state.switchStage.set(QStringLiteral("切换完成"));
    m_state.switchProgress.set(1.0);
    showSessionSwitchOverlay(m_state.switchStage.get(), 1.0);
    co_return QStringLiteral("success");
}

// Runs inside the caller's catch block and therefore does not wait for anything. It leaves the
// overlay up with the failure text; finishSwitch hides it after the hold.
QString ReportMainController::handleSwitchFailure(const std::exception_ptr& error, const SwitchTrace& trace)
{
    if (isSessionSwitchCancelled(trace.epoch)) {
        return QStringLiteral("stale-error"); // cancelled or replaced: nothing to show
    }
    logReplayPerf(trace.buildEpoch,
                  millisecondsSince(trace.started),
                  trace.epoch,
                  {{QStringLiteral("error"), QVariant(errorText(error))}},
                  trace.sessionId,
                  QStringLiteral("switch-error"));
    markSessionTheReviewHolds(trace.sessionId);
    m_state.switchStage.set(QStringLiteral("切换失败"));
    m_state.switchProgress.set(1.0);
    showSessionSwitchOverlay(m_state.switchStage.get(), 1.0);
    return QStringLiteral("failed");
}

void ReportMainController::markSessionTheReviewHolds(const QString& failedSessionId)
{
    // A switch that failed before the hand-over (a download, a file check) leaves the review with
    // the session it showed before: the cards and the panel say so, not the failed choice. One that
    // failed later holds the failed session with its error, which is what the cards already say.
    const std::optional<StorageSessionModel>& held = m_state.reviewController->session();
    // Empty when the review holds no session. The loop below then unchecks every card, and the
    // current session is set to none.
    const QString heldId = held ? held->sessionId.trimmed() : QString();
    if (heldId == failedSessionId.trimmed()) {
        return;
    }
    std::optional<StorageSessionModel> chosen;
    m_state.selectedSessions.editQuietly([&](std::vector<StorageSessionModel>& sessions) {
        for (StorageSessionModel& s : sessions) {
            // The test for an empty id keeps a card with a blank id from matching when the review
            // holds nothing.
            s.isChecked = !heldId.isEmpty() && s.sessionId.trimmed() == heldId;
            if (s.isChecked && !chosen) {
                chosen = s;
            }
        }
    });
    // The list's copy is preferred because it carries the marks just set. The review's own copy
    // serves when the session has left the list.
    m_state.currentReplaySession.set(chosen ? chosen : held);
    m_state.selectedSessions.refresh();
}

// Ends a switch whether it succeeded, failed or was cancelled. The overlay first stays for
// m_switchEndHold so that the last text can be read, then the fields are reset if this switch is
// still the current one.
QCoro::Task<> ReportMainController::finishSwitch(std::shared_ptr<SwitchTrace> trace)
{
    const QPointer<ReportMainController> self(this);
    // Read before the hold, since the stage may be changed by something else during it.
    const QString finalStage = m_state.switchStage.get();
    const microseconds holdStart = monotonicNow();
    co_await QCoro::sleepFor(m_switchEndHold);
    if (!self) {
        co_return;
    }
    const ReplayLogExtras ending = {{QStringLiteral("result"), QVariant(trace->result)},
                                    {QStringLiteral("finalStage"), QVariant(finalStage)}};
    logReplayPerf(trace->buildEpoch,
                  millisecondsSince(holdStart),
                  trace->epoch,
                  ending,
                  trace->sessionId,
                  QStringLiteral("overlay-hide-delay"));
    logReplayPerf(trace->buildEpoch,
                  millisecondsSince(trace->started),
                  trace->epoch,
                  ending,
                  trace->sessionId,
                  QStringLiteral("switch-total"));
    // Taken before the epoch test because both ways out have to give the lease back.
    const std::optional<PlainWorkDirLease> workDir = takeSwitchWorkDir(trace->epoch);
    // A cancel, suspend or clear has already reset a stale switch's fields, and a newer switch may
    // own them by now: only the switch still current puts them back.
    if (m_switchEpoch != trace->epoch) {
        // A newer switch may be checking its own working folder right now: a stale switch cleans
        // up only the folder it held, and only when nothing else holds it.
        if (workDir) {
            detach(workDir->release(true));
        }
        co_return;
    }
    // From here switchReplaySession accepts a new switch. No wait follows in this method, so the
    // remaining resets are done before other work on this thread can start one.
    m_state.sessionSwitching.set(false);
    m_state.switchStage.set(QString());
    m_state.switchProgress.set(0.0);
    if (m_sessionSwitchOverlay) {
        m_sessionSwitchOverlay->hide();
    }
    m_activeBuildEpoch = -1;
    m_cacheReadyAtSwitchStart = false;
    m_switchProgressBase = 0.0;
    if (workDir) {
        detach(workDir->release(false)); // the sweep below decides
    }
    detach(EncryptedFileCacheService::cleanupPlainWorkRoot());
}

// Progress moves up and not down here: with a floor of 0.18, 0.02 becomes 0.18 and 0.30 stays.
// Without a floor just the text changes.
void ReportMainController::raiseSwitchStage(const QString& stage, std::optional<double> floor)
{
    m_state.switchStage.set(stage);
    if (floor) {
        m_state.switchProgress.set(std::max(m_state.switchProgress.get(), *floor));
    }
    showSessionSwitchOverlay(m_state.switchStage.get(), m_state.switchProgress.get());
}

// Returns the session with the cached and checked marks of the first list entry of the same id. A
// session not in the list comes back unchanged. The result is a snapshot, so callers take it again
// after a wait.
StorageSessionModel ReportMainController::withSelectionMarks(StorageSessionModel session) const
{
    for (const StorageSessionModel& chosen : m_state.selectedSessions.get()) {
        if (chosen.sessionId == session.sessionId) {
            session.isCached = chosen.isCached;
            session.isChecked = chosen.isChecked;
            break;
        }
    }
    return session;
}

} // namespace qv
