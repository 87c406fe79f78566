/*
 * Turns the picker's choice, module changes and page visibility into state, and starts or drops
 * the replay session to match. A choice ends in the staged report with a metrics load and no
 * marked session; the replay starts from switchModule or a return to visibility, and needs a
 * session whose isChecked is set. Work in flight is not waited for: counters such as m_switchEpoch
 * move on and the download tokens are cancelled, while the state is reset at once.
 */
#include "report_main_controller.h"

#include "common/apis/http_types.h"
#include "common/utils/app_scale.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "global/global.h"
#include "pages/report/patient_session_picker/patient_session_picker_page.h"
#include "pages/report/report_main/widgets/download_progress_overlay/download_progress_overlay.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/session_switch_overlay/session_switch_overlay.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"

#include <QPointer>

#include <algorithm>

namespace qv {

ReportMainController::ReportMainController()
    : ReportMainController(nullptr)
{
}

ReportMainController::ReportMainController(std::unique_ptr<ReplayCacheController> review)
    : m_state(std::move(review))
{
}

ReportMainController::~ReportMainController() = default;

ReportModule ReportMainController::defaultModule()
{
    return Global::isSimpleEdition() ? ReportModule::stagedReport : ReportModule::replay;
}

void ReportMainController::onInit()
{
    m_state.module_.set(defaultModule());
}

void ReportMainController::onClose()
{
    cancelSessionDownloadToken(QStringLiteral("controller disposed"));
    cancelReportMetricFileDownload(QStringLiteral("controller disposed"));
    // The subscriptions that redraw the download card go before the card itself, so no state
    // change can reach one that is already disposed.
    m_downloadOverlayWatcher.clear();
    if (m_downloadOverlay) {
        m_downloadOverlay->dispose();
    }
    m_downloadOverlay.reset();
    if (m_sessionSwitchOverlay) {
        m_sessionSwitchOverlay->dispose();
    }
    m_sessionSwitchOverlay.reset();
    // A picker left open would outlive the page it chooses for.
    if (auto* dialog = qobject_cast<AppModalDialog*>(m_pickerDialog.data())) {
        dialog->close();
    }
    m_state.reviewController->dispose();
    // Switches cut off by the close never reach their own clean-up.
    for (const auto& [epoch, workDir] : m_switchWorkDirs) {
        detach(workDir.release(false));
    }
    m_switchWorkDirs.clear();
}

void ReportMainController::setPatientSessionPicker(PatientSessionPickerFactory factory)
{
    m_pickerFactory = std::move(factory);
}

QCoro::Task<> ReportMainController::showPatientSessionDialog(QWidget* context)
{
    QWidget* content = m_pickerFactory ? m_pickerFactory() : new PatientSessionPickerPage;
    AppModalDialogOptions options;
    options.barrierDismissible = false;
    options.barrierColor = Qt::transparent;
    const int sides = static_cast<int>(AppScale::gap(80, 24));
    const int ends = static_cast<int>(AppScale::gap(40, 20));
    options.inset = QMargins(sides, ends, sides, ends);
    AppModalDialog* dialog = AppModalDialog::open(context, content, options);
    if (dialog == nullptr) {
        co_return;
    }
    m_pickerDialog = dialog;
    // The controller can go away while the dialog is open. After the wait, self is null if it was
    // deleted, and isClosed() covers one that was closed but still exists.
    const QPointer<ReportMainController> self(this);
    QCoro::Task<QVariant> closing = dialog->result();
    const QVariant result = co_await std::move(closing);
    if (!self || isClosed()) {
        co_return;
    }
    std::optional<PatientSessionChoice> choice = patientSessionChoiceFrom(result);
    if (!choice) {
        co_return; // closed without a choice: the page keeps what it had
    }
    m_state.selectedPatient.set(std::move(choice->patient));
    m_state.selectedSessions.set(std::move(choice->sessions));
    m_state.module_.set(ReportModule::stagedReport);
    m_state.replayDrawerOpen.set(true);
    m_state.metrics.set(IndicatorReportMetrics{});
    m_state.metricsLoading.set(false);
    // Marks that came along with the picker's sessions are dropped too, so switching to replay
    // starts nothing until a session is marked.
    clearReplaySessionSelection();
    co_await loadMetricsFromSelectedSessions(m_state.selectedSessions.get());
}

void ReportMainController::switchModule(ReportModule module)
{
    if (m_state.module_.get() == module) {
        return;
    }
    m_state.module_.set(module);
    if (module == ReportModule::replay) {
        detach(ensureReplaySessionStarted());
    } else {
        suspendReplaySession();
    }
}

void ReportMainController::onApplicationVisibilityChanged(bool visible)
{
    // Hiding leaves module_ as it is, so on return it still tells whether the replay is wanted.
    if (!visible) {
        cancelReportMetricFileDownload(QStringLiteral("online analysis hidden"));
        suspendReplaySession();
        return;
    }
    if (m_state.module_.get() == ReportModule::replay) {
        detach(ensureReplaySessionStarted());
    }
}

// Starts the first marked session unless the review already holds it or a switch is running. If
// that session's id is empty nothing starts; a later marked one is not tried.
QCoro::Task<> ReportMainController::ensureReplaySessionStarted()
{
    if (m_state.sessionSwitching.get() || m_state.selectedSessions.get().empty()) {
        co_return;
    }
    const std::vector<StorageSessionModel>& sessions = m_state.selectedSessions.get();
    const auto marked =
        std::find_if(sessions.begin(), sessions.end(), [](const StorageSessionModel& s) { return s.isChecked; });
    if (marked == sessions.end() || marked->sessionId.isEmpty()) {
        co_return;
    }
    // Once suspendReplaySession has made the review let go, the same session passes this test and
    // is started again.
    const std::optional<StorageSessionModel>& held = m_state.reviewController->session();
    if (held && held->sessionId == marked->sessionId) {
        co_return;
    }
    // Copied because marked points into the state's list, which can change while the switch waits;
    // the copy then moves into the coroutine's own parameter.
    StorageSessionModel target = *marked;
    co_await switchReplaySession(std::move(target));
}

// Makes a running switch stale and has the review let go of its session, but keeps the isChecked
// marks, from which ensureReplaySessionStarted later finds the session to start again.
void ReportMainController::suspendReplaySession()
{
    ++m_switchEpoch;
    cancelSessionDownloadToken(QStringLiteral("replay suspended"));
    m_activeBuildEpoch = -1;
    m_cacheReadyAtSwitchStart = false;
    m_switchProgressBase = 0.0;
    m_state.sessionSwitching.set(false);
    m_state.switchStage.set(QString());
    m_state.switchProgress.set(0.0);
    m_state.reviewController->clearSession();
    if (m_sessionSwitchOverlay) {
        m_sessionSwitchOverlay->hide();
    }
}

// Marks the entries with this trimmed id and unmarks the others: with A and B listed and B marked,
// " A " leaves only A marked. An unknown id leaves none marked, while a blank one returns before
// any mark changes. If entries share the id, the last becomes matched.
void ReportMainController::syncReplaySessionSelection(const QString& sessionId)
{
    const QString id = sessionId.trimmed();
    if (id.isEmpty()) {
        return;
    }
    std::optional<StorageSessionModel> matched;
    m_state.selectedSessions.editQuietly([&](std::vector<StorageSessionModel>& sessions) {
        for (StorageSessionModel& session : sessions) {
            session.isChecked = session.sessionId.trimmed() == id;
            if (session.isChecked) {
                matched = session;
            }
        }
    });
    const std::optional<StorageSessionModel>& current = m_state.currentReplaySession.get();
    // A current session that already has this id is kept, not replaced by the fresh copy.
    // Otherwise an id missing from the list sets it to none.
    if (!current || current->sessionId.trimmed() != id) {
        m_state.currentReplaySession.set(std::move(matched));
    }
    m_state.selectedSessions.refresh();
}

bool ReportMainController::isCurrentReplaySession(const StorageSessionModel& session) const
{
    return isCurrentReplaySessionId(session.sessionId);
}

// The answer comes from the session the review holds, not from currentReplaySession in the state.
// A blank id gives false even if the held session's id is blank too.
bool ReportMainController::isCurrentReplaySessionId(const QString& sessionId) const
{
    const QString id = sessionId.trimmed();
    if (id.isEmpty()) {
        return false;
    }
    const std::optional<StorageSessionModel>& held = m_state.reviewController->session();
    return held && held->sessionId.trimmed() == id;
}

// Keeps the patient and the list, so a session can be marked again. The marks change quietly and
// the list is refreshed last, when the replay fields beside it are already cleared.
void ReportMainController::clearReplaySessionSelection()
{
    m_state.selectedSessions.editQuietly([](std::vector<StorageSessionModel>& sessions) {
        for (StorageSessionModel& session : sessions) {
            session.isChecked = false;
        }
    });
    m_state.currentReplaySession.set(std::nullopt);
    m_state.downloadUrls.set({});
    m_state.downloadProgress.set(std::nullopt);
    m_state.downloadError.set(std::nullopt);
    m_state.reviewController->clearSession();
    m_state.selectedSessions.refresh();
}

void ReportMainController::cancelReportMetricFileDownload(const QString& reason)
{
    // Taken out of the member before cancel() runs, so a call that comes back in from it finds no
    // token and does nothing.
    const std::shared_ptr<HttpCancelToken> token = std::exchange(m_metricFileToken, nullptr);
    if (token && !token->isCancelled()) {
        token->cancel(reason);
    }
}

void ReportMainController::cancelSessionDownloadToken(const QString& reason)
{
    if (const std::shared_ptr<HttpCancelToken> token = std::exchange(m_sessionDownloadToken, nullptr)) {
        token->cancel(reason);
    }
}

void ReportMainController::clearSelectedPatientAndData()
{
    cancelSessionDownloadToken(QStringLiteral("clear selected patient and data"));
    cancelReportMetricFileDownload(QStringLiteral("clear selected patient and data"));
    // The header decides on its actions from the held session as the choice is cleared: the
    // review lets go of it first, so nothing is left to act on.
    m_state.reviewController->clearSession();

    m_state.selectedPatient.set(std::nullopt);
    m_state.selectedSessions.set({});
    m_state.currentReplaySession.set(std::nullopt);
    m_state.downloadUrls.set({});
    m_state.downloading.set(false);
    m_state.downloadProgress.set(std::nullopt);
    m_state.downloadError.set(std::nullopt);
    m_state.metrics.set(IndicatorReportMetrics{});
    m_state.metricsLoading.set(false);
    m_state.module_.set(defaultModule());
    m_state.replayDrawerOpen.set(true);
    m_state.replayDrawerHandleHovered.set(false);
    m_state.replayDrawerHandlePressed.set(false);
    m_state.sessionSwitching.set(false);
    m_state.switchStage.set(QString());
    m_state.switchProgress.set(0.0);

    m_cacheReadyAtSwitchStart = false;
    m_switchProgressBase = 0.0;
    // Both counters move on rather than go back to 0: a switch begun under epoch 4 now meets 5 and
    // is stale, while a reset could let an old number match again.
    ++m_switchEpoch;
    ++m_metricsGeneration;
    m_lastLoggedCachePercent = -1;
    m_activeBuildEpoch = -1;

    hideOverlays();
}

// Writes one line of key=value fields, for example sid=- epoch=5 buildEpoch=2 stage=open costMs=40
// for a blank session id, where the dash keeps the field from being empty.
void ReportMainController::logReplayPerf(std::int64_t buildEpoch,
                                         std::int64_t costMs,
                                         std::int64_t epoch,
                                         const ReplayLogExtras& extras,
                                         const QString& sessionId,
                                         const QString& stage) const
{
    const QString sid = sessionId.trimmed();
    // Joined, not filled in with arg(): a session id holding "%3" must not take the epoch's place.
    QString line = QStringLiteral("[ReplayPerf][") + tagNow() + QStringLiteral("] sid=")
                   + (sid.isEmpty() ? QStringLiteral("-") : sid) + QStringLiteral(" epoch=") + QString::number(epoch)
                   + QStringLiteral(" buildEpoch=") + QString::number(buildEpoch) + QStringLiteral(" stage=") + stage
                   + QStringLiteral(" costMs=") + QString::number(costMs);
    for (const auto& [key, value] : extras) {
        // An extra without a value, or with an invalid one, is left out together with its key.
        if (value && value->isValid()) {
            line += QLatin1Char(' ') + key + QLatin1Char('=') + replayLogValueText(*value);
        }
    }
    writeReplayPerfLog(line);
}

QString ReportMainController::tagNow()
{
    return replayLogIsoTime(clock().now().toLocal());
}

} // namespace qv
