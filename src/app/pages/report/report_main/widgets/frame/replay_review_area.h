#pragma once

class QWidget;

namespace qv {

class ReplayCacheController;

// The review of the replayed session as the replay layout shows it beside its drawer: the overview
// header over the session's whole timeline, sharing one selection. The widget owns that selection
// and follows the controller's changes; the caller owns the widget through its parent.
[[nodiscard]] QWidget* makeReplayReviewArea(ReplayCacheController& controller, QWidget* parent);

} // namespace qv
