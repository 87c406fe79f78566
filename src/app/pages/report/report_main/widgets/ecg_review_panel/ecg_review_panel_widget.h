#pragma once

#include "ecg_review_panel_layout.h"
#include "pages/report/report_main/widgets/util/models/ecg_time_selection.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

namespace qv {

class AlwaysHandleBar;
class CollapsedPanelHint;
class EcgReviewHeaderBar;
class EcgReviewTopPanel;
class EcgSelectionDetailView;
class FloatingFoldHint;
class FrameIssueWarningBanner;
class ReplayCacheController;

// The ECG review of the replay module: the overview header, the frame-issue strip, the tiled view of
// one channel above a draggable handle and the detail view of every channel below it. The panel owns
// the selection the three views share; it seeds a window when a session's timeline becomes known
// and clears it when the session changes. It only reads the controller.
//
// Every controller notification "rebuilds" the panel: the layout is worked out again and the child
// views get their new inputs; they keep their own caches, loads and gestures.
class EcgReviewPanel : public QWidget
{
    Q_OBJECT

public:
    EcgReviewPanel(ReplayCacheController& controller, int channelCount, QWidget* parent = nullptr);
    ~EcgReviewPanel() override;

    // A new display mode: a chosen channel past the new count goes back to CH1; the split, the
    // selection and the seeded session stay.
    void setChannelCount(int channelCount);

    [[nodiscard]] int channelCount() const
    {
        return m_channelCount;
    }

    [[nodiscard]] int selectedChannel() const
    {
        return m_selectedChannel;
    }

    [[nodiscard]] const EcgReviewPanelSplit& split() const
    {
        return m_split;
    }

    [[nodiscard]] const EcgReviewPanelLayout& currentLayout() const
    {
        return m_layout;
    }

    [[nodiscard]] bool isHandleDragging() const
    {
        return m_handleDragging;
    }

    [[nodiscard]] const std::optional<QString>& seededSessionId() const
    {
        return m_seededSessionId;
    }

    [[nodiscard]] EcgTimeSelectionNotifier& selection()
    {
        return *m_selection;
    }

    // ---- parts, for the page and for tests ----
    [[nodiscard]] EcgReviewHeaderBar* headerBar() const
    {
        return m_header;
    }

    [[nodiscard]] FrameIssueWarningBanner* frameIssueBanner() const
    {
        return m_banner;
    }

    [[nodiscard]] EcgReviewTopPanel* topPanel() const
    {
        return m_topPanel;
    }

    [[nodiscard]] EcgSelectionDetailView* detailView() const
    {
        return m_detail;
    }

    [[nodiscard]] AlwaysHandleBar* handleBar() const
    {
        return m_handle;
    }

    [[nodiscard]] CollapsedPanelHint* topHint() const
    {
        return m_topHint;
    }

    [[nodiscard]] CollapsedPanelHint* bottomHint() const
    {
        return m_bottomHint;
    }

    [[nodiscard]] FloatingFoldHint* topFloatingHint() const
    {
        return m_topFloating;
    }

    [[nodiscard]] FloatingFoldHint* bottomFloatingHint() const
    {
        return m_bottomFloating;
    }

    // The toolbar toggle's action: closes the lower pane or brings it back.
    void toggleBottomQuick();

    // How many times the panel was rebuilt, for the benchmark.
    [[nodiscard]] std::uint64_t rebuildCount() const
    {
        return m_rebuilds;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // ---- build ----
    void rebuild();
    void placeChildren();
    void onCtl();
    void onHandleActiveChanged(bool active);
    void onHandleDragUpdate(double dy);
    void onHandleDragEnd(double vy);
    void onChannelChanged(int channel);

    // ---- seeding ----
    void syncDefaultSelectionForSession();
    void logReplayPerfPanel(const QString& sessionId, const EcgSeedWindow& window) const;

    QPointer<ReplayCacheController> m_controller;
    int m_channelCount;
    int m_selectedChannel = 0;
    std::optional<QString> m_seededSessionId;
    EcgReviewPanelSplit m_split;
    EcgReviewPanelLayout m_layout;
    bool m_handleDragging = false;
    std::unique_ptr<EcgTimeSelectionNotifier> m_selection;
    std::uint64_t m_rebuilds = 0;

    EcgReviewHeaderBar* m_header;
    FrameIssueWarningBanner* m_banner;
    EcgReviewTopPanel* m_topPanel;
    CollapsedPanelHint* m_topHint;
    AlwaysHandleBar* m_handle;
    QWidget* m_bottomPane;
    EcgSelectionDetailView* m_detail;
    CollapsedPanelHint* m_bottomHint;
    FloatingFoldHint* m_topFloating;
    FloatingFoldHint* m_bottomFloating;
    QMetaObject::Connection m_controllerConnection;
};

} // namespace qv
