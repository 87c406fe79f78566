/*
 * Gives each new session a starting selection and logs the window chosen. It runs on controller
 * notifications, before the panel is rebuilt, so the rebuild already sees the reset channel and
 * the seeded selection.
 */
#include "ecg_review_panel_widget.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/util/replay_perf_log.h"
#include "toolkit/clock.h"

namespace qv {

void EcgReviewPanel::syncDefaultSelectionForSession()
{
    if (!m_controller) {
        return;
    }
    const std::optional<StorageSessionModel>& session = m_controller->session();
    if (!session || session->sessionId.isEmpty()) {
        return;
    }
    const QString id = session->sessionId;
    // An unset id differs from any session id, so the first session also takes this branch.
    if (id != m_seededSessionId) {
        // Another session: nothing chosen for the previous one applies to it.
        m_seededSessionId = id;
        if (m_selection->value()) {
            m_selection->setValue(nullptr);
        }
        m_selectedChannel = 0;
    }
    // An existing selection is kept; one that was emptied is seeded again at the next
    // notification.
    if (m_selection->value()) {
        return;
    }
    const std::optional<EcgSeedWindow> window =
        defaultEcgSeedWindow(m_controller->effectiveTimelineStart(), m_controller->effectiveTimelineEnd());
    // The timeline may not be known yet. The id is already stored, so a later notification retries
    // without resetting the channel again.
    if (!window) {
        return;
    }
    m_selection->setValue(std::make_shared<const EcgTimeSelection>(window->centreTs, window->startTs, window->endTs));
    logReplayPerfPanel(id, *window);
}

void EcgReviewPanel::logReplayPerfPanel(const QString& sessionId, const EcgSeedWindow& window) const
{
    // Fixed notation keeps large timestamps out of exponent form: 10 becomes 10.000.
    const auto threeDecimals = [](double value) { return QVariant(QString::number(value, 'f', 3)); };
    const ReplayLogExtras extras{
        {QStringLiteral("centerTs"), threeDecimals(window.centreTs)},
        {QStringLiteral("startTs"), threeDecimals(window.startTs)},
        {QStringLiteral("endTs"), threeDecimals(window.endTs)},
    };
    writeReplayPerfLog(formatReplayPerfFsLine(
        clock().now().toLocal(), 0, extras, sessionId.trimmed(), QStringLiteral("ui-selection-seeded")));
}

} // namespace qv
