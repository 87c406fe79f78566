#pragma once

#include <QString>

#include <optional>

namespace qv {

// The split of the review panel between its upper pane (the tiled channel view) and its lower pane
// (the selection detail view). It outlives every layout: a display-mode change or a new session
// keeps it.
struct EcgReviewPanelSplit
{
    double bottomHeight = 0;
    // What the lower pane gets back when it is shown again.
    double restoreBottomHeight = 0;
    bool initialized = false;
};

// One layout of the panel, top to bottom: header, frame-issue strip (or a gap), upper pane, gap,
// handle, gap, lower pane. Logical pixels.
struct EcgReviewPanelLayout
{
    static constexpr double kHandleHeight = 14;
    static constexpr double kHandleGap = 4;
    // The two gaps around the handle and the handle itself.
    static constexpr double kHandleBand = 2 * kHandleGap + kHandleHeight;
    // A lower pane this low or lower closes when a drag ends; a hint replaces it meanwhile.
    static constexpr double kSnapCloseHeight = 28;
    // A lower pane this close to its largest height opens fully when a drag ends.
    static constexpr double kSnapOpenReach = 152;
    static constexpr double kFlingVelocity = 900;
    // Below this height a collapsed pane shows a thin line instead of its hint.
    static constexpr double kHintMinHeight = 20;
    static constexpr double kTopCompactHeight = 140;
    static constexpr double kFloatingHintHeight = 28;

    double height = 0;
    double headerHeight = 0;
    double bannerHeight = 0;
    double gap = 0;
    double avail = 0;
    double panes = 0;
    double naturalBottom = 0;
    double maxBottom = 0;
    double topHeight = 0;
    double bottomHeight = 0;
    bool topCompact = false;
    bool topHidden = false;
    bool bottomHidden = false;
    bool bottomCompact = false;

    [[nodiscard]] double topY() const
    {
        return headerHeight + bannerHeight + gap;
    }

    [[nodiscard]] double handleY() const
    {
        return topY() + topHeight + kHandleGap;
    }

    [[nodiscard]] double handleCentre() const
    {
        return handleY() + kHandleHeight / 2;
    }

    [[nodiscard]] double bottomY() const
    {
        return handleY() + kHandleHeight + kHandleGap;
    }

    // Whether the lower pane shows its collapsed hint rather than the detail view.
    [[nodiscard]] bool bottomShowsHint() const
    {
        return bottomCompact && bottomHeight >= kHintMinHeight;
    }

    // Tops of the floating notes shown during a handle drag, kept inside the panel.
    [[nodiscard]] double bottomFloatingHintTop() const;
    [[nodiscard]] double topFloatingHintTop() const;
};

struct EcgReviewPanelLayoutInputs
{
    // The height offered to the panel; not finite or unbounded counts as 800.
    double offeredHeight = 800;
    int channelCount = 8;
    bool hasFrameIssues = false;
};

// Lays the panel out with the split, which it initialises on the first call, clamps into the new
// bounds and updates with the height to restore.
[[nodiscard]] EcgReviewPanelLayout layoutEcgReviewPanel(const EcgReviewPanelLayoutInputs& inputs,
                                                        EcgReviewPanelSplit& split);

// The lower pane's height after a handle drag ends with the release velocity vy (px/s, positive
// downwards): a fling closes or opens it, a slow release snaps it closed near 0 or open near the top.
[[nodiscard]] double snapEcgReviewBottom(double bottomHeight, double maxBottom, double vy);

// The toolbar toggle: closes an open lower pane (remembering a height that is neither nearly closed
// nor nearly full) or reopens it at the remembered height.
void toggleEcgReviewBottom(EcgReviewPanelSplit& split, double maxBottom);

// The selection a session starts with: its first 20 s centred 10 s after its start, kept inside
// [start, end].
struct EcgSeedWindow
{
    double centreTs = 0;
    double startTs = 0;
    double endTs = 0;
};

[[nodiscard]] std::optional<EcgSeedWindow> defaultEcgSeedWindow(std::optional<double> start, std::optional<double> end);

} // namespace qv
