#pragma once

class QWidget;

namespace qv {

class ReplayCacheController;

// The ECG review panel of the report page's replay module for the page's replay cache. It follows
// the station's ECG display mode (4 channels in child mode, 8 in normal mode); the panel's split,
// selection and channel choice survive a change of mode.
QWidget* buildEcgReviewPanel(ReplayCacheController& controller, QWidget* parent = nullptr);

} // namespace qv
