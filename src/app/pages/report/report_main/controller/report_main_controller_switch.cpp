#include "common/services/encrypted_file_cache_service.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/session_switch_overlay/session_switch_overlay.h"
#include "report_main_controller.h"
#include "toolkit/detach.h"

#include <QPointer>

#include <QCoroTimer>

#include <exception>

namespace qv {

// The short switch: the session's local files are taken as they are and its caches are built from
// them; the staged switch with its checks and download replaces it.
QCoro::Task<> ReportMainController::switchReplaySession(StorageSessionModel session)
{
    if (session.sessionId.isEmpty() || m_state.sessionSwitching.get()) {
        co_return; // a second switch while one runs is ignored
    }
    if (isCurrentReplaySession(session)) {
        syncReplaySessionSelection(session.sessionId);
        co_return;
    }
    cancelReportMetricFileDownload(QStringLiteral("replay session switch started"));
    const std::int64_t epoch = ++m_switchEpoch;
    m_lastLoggedCachePercent = -1;
    m_activeBuildEpoch = -1;
    m_cacheReadyAtSwitchStart = false;
    m_switchProgressBase = 0.0;
    m_state.sessionSwitching.set(true);
    m_state.switchStage.set(QStringLiteral("检查本地数据…"));
    m_state.switchProgress.set(0.02);
    showSessionSwitchOverlay(m_state.switchStage.get(), m_state.switchProgress.get());

    const QPointer<ReportMainController> self(this);
    std::exception_ptr failure;
    try {
        co_await waitForSessionSwitchOverlayFrame();
        if (!self || isSessionSwitchCancelled(epoch)) {
            co_return;
        }
        m_state.selectedSessions.editQuietly([&](std::vector<StorageSessionModel>& sessions) {
            for (StorageSessionModel& s : sessions) {
                s.isChecked = s.sessionId == session.sessionId;
            }
        });
        m_state.currentReplaySession.set(session);
        m_state.selectedSessions.refresh();
        m_state.switchStage.set(QStringLiteral("滤波缓存中…"));
        showSessionSwitchOverlay(m_state.switchStage.get(), m_state.switchProgress.get());
        const std::int64_t buildEpoch = m_state.reviewController->setSession(session);
        m_activeBuildEpoch = buildEpoch;
        QCoro::Task<bool> build = m_state.reviewController->waitBuildDone(buildEpoch);
        const bool done = co_await std::move(build);
        if (!self || isSessionSwitchCancelled(epoch)) {
            co_return;
        }
        const std::optional<QString>& error = m_state.reviewController->error();
        const bool failed = !done || (error && !error->isEmpty());
        m_state.switchStage.set(failed ? QStringLiteral("切换失败") : QStringLiteral("切换完成"));
        m_state.switchProgress.set(1.0);
        showSessionSwitchOverlay(m_state.switchStage.get(), 1.0);
        co_await QCoro::sleepFor(m_switchEndHold);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_switchEpoch != epoch) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return; // a cancel, suspend or clear has already reset the switch
    }
    m_state.sessionSwitching.set(false);
    m_state.switchStage.set(QString());
    m_state.switchProgress.set(0.0);
    if (m_sessionSwitchOverlay) {
        m_sessionSwitchOverlay->hide();
    }
    m_activeBuildEpoch = -1;
    m_cacheReadyAtSwitchStart = false;
    m_switchProgressBase = 0.0;
    detach(EncryptedFileCacheService::cleanupPlainWorkRoot());
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<bool> ReportMainController::confirmReplayRedownloadIfMissing(StorageSessionModel, std::int64_t)
{
    co_return true;
}

} // namespace qv
