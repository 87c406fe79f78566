#pragma once

class QWidget;

namespace qv {

class ReplayCacheController;

// The review of the replayed session as the replay layout shows it beside its drawer: the review
// panel (overview header, channel rows and selection detail sharing one selection) for the
// station's review controller, else the overview header alone. The widget follows the
// controller's changes; the caller owns it through its parent.
[[nodiscard]] QWidget* makeReplayReviewArea(ReplayCacheController& controller, QWidget* parent);

} // namespace qv
