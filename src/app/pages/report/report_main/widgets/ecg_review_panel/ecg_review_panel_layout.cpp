/*
 * Turns the height offered to the panel and the remembered split into heights for its rows, and
 * works out where a drag, a toggle or a new session should start from or end up. Layout comes
 * first, because snapping and toggling need its maxBottom as their bound. The height they yield
 * goes through layout again, which clamps it and derives the flags for hidden and compact panes.
 */
#include "ecg_review_panel_layout.h"

#include "common/utils/app_scale.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// std::clamp with an upper bound that may have fallen below the lower one.
double clampTo(double value, double low, double high)
{
    // std::clamp is undefined when high is below low; lifting high makes such a range collapse to
    // low, so (5, 0, -3) gives 0.
    return std::clamp(value, low, std::max(low, high));
}

constexpr double kUnboundedHeight = 800;

double usableHeight(double offered)
{
    if (!std::isfinite(offered) || offered >= QWIDGETSIZE_MAX) {
        return kUnboundedHeight;
    }
    return std::max(0.0, offered);
}

} // namespace

double EcgReviewPanelLayout::bottomFloatingHintTop() const
{
    // With the handle's centre at 300 the note spans 266 to 294; in a panel lower than the note it
    // stays at 0.
    return clampTo(handleCentre() - 34, 0, height - kFloatingHintHeight);
}

double EcgReviewPanelLayout::topFloatingHintTop() const
{
    return clampTo(handleCentre() + 14, 0, height - kFloatingHintHeight);
}

EcgReviewPanelLayout layoutEcgReviewPanel(const EcgReviewPanelLayoutInputs& inputs, EcgReviewPanelSplit& split)
{
    EcgReviewPanelLayout l;
    l.height = usableHeight(inputs.offeredHeight);
    l.headerHeight = AppScale::h(120);
    l.bannerHeight = inputs.hasFrameIssues ? AppScale::h(32) : 0;
    l.gap = inputs.hasFrameIssues ? 0 : 4;
    l.avail = clampTo(l.height - l.headerHeight - l.bannerHeight - l.gap, 0, l.height);
    l.panes = clampTo(l.avail - EcgReviewPanelLayout::kHandleBand, 0, l.avail);
    // The height at which the detail view shows every channel row.
    l.naturalBottom =
        inputs.channelCount * AppScale::h(80) + AppScale::h(26) + AppScale::h(12) + AppScale::h(30) + AppScale::w(16);
    // With avail at 600 the panes share 578; if naturalBottom is larger, the first split gives 289
    // to each.
    l.maxBottom = std::min(l.panes, l.naturalBottom);

    if (!split.initialized) {
        split.bottomHeight = clampTo(l.maxBottom * 0.5, 0, l.maxBottom);
        split.restoreBottomHeight = split.bottomHeight;
        split.initialized = true;
    }
    // The clamp writes into the split, so a lower pane squeezed from 300 to 200 stays at 200 when
    // the panel grows again.
    split.bottomHeight = clampTo(split.bottomHeight, 0, l.maxBottom);
    split.restoreBottomHeight = clampTo(split.restoreBottomHeight, 0, l.maxBottom);

    l.bottomHeight = split.bottomHeight;
    l.topHeight = clampTo(l.avail - EcgReviewPanelLayout::kHandleBand - l.bottomHeight, 0, l.avail);
    l.topCompact = l.topHeight < EcgReviewPanelLayout::kTopCompactHeight;
    l.topHidden = l.topHeight <= 0.5;
    l.bottomHidden = l.bottomHeight <= 0.5;
    l.bottomCompact = !l.bottomHidden && l.bottomHeight <= EcgReviewPanelLayout::kSnapCloseHeight;
    if (!l.topCompact && !l.bottomHidden) {
        split.restoreBottomHeight = l.bottomHeight;
    }
    return l;
}

double snapEcgReviewBottom(double bottomHeight, double maxBottom, double vy)
{
    const double current = clampTo(bottomHeight, 0, maxBottom);
    if (std::abs(vy) >= EcgReviewPanelLayout::kFlingVelocity) {
        return vy > 0 ? 0 : maxBottom;
    }
    if (current <= EcgReviewPanelLayout::kSnapCloseHeight) {
        return 0;
    }
    // With maxBottom at 400, a slow release at 248 opens fully and one at 247 stays put. At 180 or
    // less, no height in between survives.
    if (maxBottom - current <= EcgReviewPanelLayout::kSnapOpenReach) {
        return maxBottom;
    }
    return current;
}

void toggleEcgReviewBottom(EcgReviewPanelSplit& split, double maxBottom)
{
    if (split.bottomHeight > 0.5) {
        // A pane nearly closed or nearly full is not worth coming back to.
        if (split.bottomHeight > 30 && split.bottomHeight < maxBottom - 30) {
            split.restoreBottomHeight = split.bottomHeight;
        }
        split.bottomHeight = 0;
        return;
    }
    split.bottomHeight = clampTo(split.restoreBottomHeight, 0, maxBottom);
}

std::optional<EcgSeedWindow> defaultEcgSeedWindow(std::optional<double> start, std::optional<double> end)
{
    // The negated comparison also turns away NaN and an empty timeline.
    if (!start || !end || !(*end > *start)) {
        return std::nullopt;
    }
    const double s = *start;
    const double e = *end;
    double c = s + 10;
    // A timeline from 0 to 6 is centred at 3 and the window shrinks to 0 to 6; from 0 to 15 the
    // centre stays at 10 and the end is cut to 15.
    if (e < c) {
        c = (s + e) / 2;
    }
    double a = c - 10;
    double b = c + 10;
    if (a < s) {
        b = clampTo(b + (s - a), s, e);
        a = s;
    }
    if (b > e) {
        a = clampTo(a - (b - e), s, e);
        b = e;
    }
    return EcgSeedWindow{c, a, b};
}

} // namespace qv
