/*
 * Drives the two progress overlays of the report page and ends a session switch on request. State
 * listeners redraw the download overlay, while download progress also feeds the first half of the
 * switch overlay's bar. Both overlays hand out cancel callbacks that lead back into the
 * controller. Work belonging to a switch carries the epoch it started with, and comparing that
 * with m_switchEpoch and the sessionSwitching flag tells it whether to stop.
 * bindDownloadOverlayOnce has to run before any overlay can appear, as the drawing methods return
 * early without one.
 */
#include "common/apis/http_types.h"
#include "common/utils/common_util.h"
#include "pages/frame/next_frame.h"
#include "pages/report/report_main/controller/report_metrics_math.h"
#include "pages/report/report_main/widgets/download_progress_overlay/download_progress_overlay.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/session_switch_overlay/session_switch_overlay.h"
#include "report_main_controller.h"
#include "toolkit/gate.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <QCoroTimer>

#include <algorithm>
#include <cmath>

namespace qv {

// Both tests are needed: the epoch catches work left over from an earlier switch while a newer one
// is running, and the flag catches a switch that ended without the epoch having moved.
bool ReportMainController::isSessionSwitchCancelled(std::optional<std::int64_t> switchEpoch) const
{
    if (!switchEpoch) {
        return false; // work outside a switch is never stale by this rule
    }
    if (*switchEpoch != m_switchEpoch) {
        return true;
    }
    return !m_state.sessionSwitching.get();
}

void ReportMainController::throwIfSessionSwitchCancelled(std::optional<std::int64_t> switchEpoch) const
{
    if (isSessionSwitchCancelled(switchEpoch)) {
        // The same failure a cancelled transfer raises, so the download treats both alike.
        throw HttpFailure(HttpFailureKind::cancel,
                          QStringLiteral("user cancelled replay switch"),
                          QUrl(QStringLiteral("replay-session-switch")),
                          HttpRequestOptions{});
    }
}

void ReportMainController::syncSwitchProgressFromDownload(const QString& sessionId)
{
    if (!m_state.sessionSwitching.get()) {
        return;
    }
    const std::optional<SessionDownloadProgress>& progress = m_state.downloadProgress.get();
    if (!progress || progress->sessionId != sessionId) {
        return;
    }
    // The download fills the bar from the base up to one half, leaving the rest to later stages.
    // With a base of 0.3 and a download at 50 %, the bar shows 0.3 + 0.5 * 0.2 = 0.4. Capping the
    // base at 0.45 keeps some room for the download to move the bar.
    const double p = clamp01(progress->overallPercent);
    const double base = std::clamp(m_switchProgressBase, 0.0, 0.45);
    m_state.switchProgress.set(std::clamp(base + p * (0.5 - base), base, 0.5));
    const QString stage = m_state.switchStage.get();
    showSessionSwitchOverlay(stage.isEmpty() ? QStringLiteral("下载文件中…") : stage, m_state.switchProgress.get());
}

void ReportMainController::cancelCurrentSessionSwitch()
{
    if (!m_state.sessionSwitching.get()) {
        return;
    }
    // The epoch moves before anything else, so callbacks fired by the steps below already see the
    // old switch as stale.
    ++m_switchEpoch;
    cancelSessionDownloadToken(QStringLiteral("user cancelled replay switch"));
    cancelReportMetricFileDownload(QStringLiteral("user cancelled replay switch"));
    // A value of -1 means no build is active; the review session is cleared only when one was.
    if (m_activeBuildEpoch >= 0) {
        m_state.reviewController->clearSession();
        m_activeBuildEpoch = -1;
    }
    // This happens while sessionSwitching is still true, so the listeners that redraw the download
    // overlay hide it. With the order reversed, setting the error would briefly show that overlay
    // with its cancelled text.
    if (m_state.downloading.get()) {
        m_state.downloadError.set(kCancelledDownloadText);
        m_state.downloading.set(false);
    }
    m_state.sessionSwitching.set(false);
    m_state.switchStage.set(QString());
    m_state.switchProgress.set(0.0);
    m_cacheReadyAtSwitchStart = false;
    m_switchProgressBase = 0.0;
    if (m_sessionSwitchOverlay) {
        m_sessionSwitchOverlay->hide();
    }
}

void ReportMainController::showSessionSwitchOverlay(const QString& stage, double progress)
{
    if (!m_sessionSwitchOverlay) {
        return;
    }
    // The callback stays empty outside a switch, since there is then nothing to cancel. It holds a
    // QPointer because the overlay may call it after the controller is gone.
    std::function<void()> onCancel;
    if (m_state.sessionSwitching.get()) {
        const QPointer<ReportMainController> self(this);
        onCancel = [self] {
            if (self) {
                self->cancelCurrentSessionSwitch();
            }
        };
    }
    m_sessionSwitchOverlay->showOrUpdate(std::move(onCancel), stage, clamp01(progress));
}

// Lets the overlay reach the screen before the caller goes on with its work. The zero sleep first
// returns to the event loop, and the controller may be destroyed during it, hence the check before
// members are used.
QCoro::Task<> ReportMainController::waitForSessionSwitchOverlayFrame()
{
    const QPointer<ReportMainController> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) {
        co_return;
    }
    // Nothing may draw (a window not shown yet): the limit ends the wait then.
    auto drawn = std::make_shared<Gate>();
    // Whichever comes first, the frame or the timer, opens the gate. Both lambdas share ownership
    // of it, so the later one still finds it alive after this coroutine has finished.
    runAfterNextFrame(this, [drawn] { drawn->open(); });
    QTimer::singleShot(m_overlayFrameWaitLimit, [drawn] { drawn->open(); });
    co_await drawn->wait();
}

void ReportMainController::hideOverlays()
{
    if (m_downloadOverlay) {
        m_downloadOverlay->hide();
    }
    if (m_sessionSwitchOverlay) {
        m_sessionSwitchOverlay->hide();
    }
}

void ReportMainController::bindDownloadOverlayOnce(QWidget* context)
{
    // Only the first usable context is bound; a later call with another widget changes nothing,
    // which also keeps the listeners from being registered twice.
    if (m_overlaysBound || context == nullptr || isClosed()) {
        return;
    }
    m_overlaysBound = true;
    m_dialogContext = context;
    m_downloadOverlay = DownloadProgressOverlay::attach(context);
    m_sessionSwitchOverlay = SessionSwitchOverlay::attach(context);
    // During a switch the download overlay stays hidden, because the switch overlay already shows
    // that progress. It also hides once downloading turns false, even if an error is set.
    const auto redraw = [this] {
        if (!m_downloadOverlay) {
            return;
        }
        if (!m_state.sessionSwitching.get() && m_state.downloading.get()) {
            renderDownloadOverlay(m_state.downloadError.get(), m_state.downloadProgress.get());
        } else {
            m_downloadOverlay->hide();
        }
    };
    m_downloadOverlayWatcher.push_back(m_state.downloading.listen([redraw](const bool&) { redraw(); }));
    m_downloadOverlayWatcher.push_back(
        m_state.downloadProgress.listen([redraw](const std::optional<SessionDownloadProgress>&) { redraw(); }));
    m_downloadOverlayWatcher.push_back(
        m_state.downloadError.listen([redraw](const std::optional<QString>&) { redraw(); }));
}

void ReportMainController::renderDownloadOverlay(const std::optional<QString>& error,
                                                 const std::optional<SessionDownloadProgress>& progress)
{
    if (!m_downloadOverlay) {
        return;
    }
    const double overall = progress ? clamp01(progress->overallPercent) : 0.0;
    const double current = progress ? clamp01(progress->currentPercent) : 0.0;
    const QString file = progress ? progress->currentFile.value_or(QString()) : QString();
    const QString line = file.isEmpty() ? QStringLiteral("准备下载文件…") : QStringLiteral("当前：") + file;
    // Before the first report there is nothing to count yet.
    const QString count =
        progress ? QString::number(progress->finishedCount) + QLatin1Char('/') + QString::number(progress->totalCount)
                 : QString();
    // The share is rounded to whole percent: 0.256 shows as 26%.
    const QString currentText = QString::number(static_cast<long long>(std::round(current * 100)))
                                + QStringLiteral("%  ") + buildCurrentBytesProgressText(progress);
    std::function<void()> onCancel;
    if (m_state.downloading.get()) {
        const QPointer<ReportMainController> self(this);
        onCancel = [self] {
            if (self) {
                self->cancelCurrentDownload();
            }
        };
    }
    m_downloadOverlay->showOrUpdate(error, count, std::move(onCancel), currentText, line, overall);
}

QString ReportMainController::buildCurrentBytesProgressText(const std::optional<SessionDownloadProgress>& progress)
{
    if (!progress) {
        return {};
    }
    // A total below 1 means the size is not known, so only the received amount is shown.
    if (progress->currentTotal < 1) {
        return formatBytesToMBGBTB(progress->currentReceived, 2);
    }
    return formatBytesToMBGBTB(progress->currentReceived, 2) + QStringLiteral(" / ")
           + formatBytesToMBGBTB(progress->currentTotal, 2);
}

} // namespace qv
