#pragma once

#include "ecg_selection_detail_painter.h"
#include "pages/report/report_main/widgets/util/models/ecg_time_selection.h"
#include "pages/report/report_main/widgets/util/replay_score_series.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace qv {

using EcgScoreFrames = std::shared_ptr<const std::vector<ReplayScoreFrame>>;

// The stretch of the session one detail load reads: a little more than the selection, so that small
// moves of the selection need no new read.
struct EcgDetailWindow
{
    double start = 0;
    double end = 0;
};

// What one detail load delivered: eight channels from dataStartTs at sampleRate per second, and the
// session's score frames (all of them, not only the window's).
struct EcgDetailData
{
    double dataStartTs = 0;
    double dataEndTs = 0;
    int sampleRate = 500;
    EcgChannelSamples samples8ch;
    EcgScoreFrames scoreFrames;
};

namespace ecg_detail {

// Three selection lengths around the centre, at most 3600 s and never beyond the timeline; nothing
// without a usable timeline or for a selection of no length.
[[nodiscard]] std::optional<EcgDetailWindow> detailWindowFor(const EcgTimeSelection& selection,
                                                             std::optional<double> timelineStart,
                                                             std::optional<double> timelineEnd);

// The session folder, the sample rate and the window's ends in whole milliseconds.
[[nodiscard]] QString
detailKeyOf(const std::optional<QString>& sessionDir, int sampleRate, const EcgDetailWindow& window);

[[nodiscard]] bool detailDataCoversSelection(const EcgDetailData& data, const EcgTimeSelection& selection);

// Whether the selection comes within half its length of an edge of the loaded data that is not also
// an edge of the timeline.
[[nodiscard]] bool selectionNearDetailDataEdge(const EcgDetailData& data,
                                               const EcgTimeSelection& selection,
                                               std::optional<double> timelineStart,
                                               std::optional<double> timelineEnd);

// v into the range of a and b in either order; v itself when a bound is not finite, the lower bound
// when v is not finite.
[[nodiscard]] double safeClamp(double v, double a, double b);

// The R-peak inside the selection nearest to t, looked for among the thirteen around t's place.
[[nodiscard]] std::optional<double>
findNearestRPeakInWindow(const std::vector<double>* peaks, const EcgTimeSelection& selection, double t);
[[nodiscard]] double
snapToNearestRPeakInWindow(const std::vector<double>* peaks, const EcgTimeSelection& selection, double t);
// The pinned cursor when it lies in the window, else the R-peak nearest the centre, else the centre.
[[nodiscard]] double inferCursorFromSelectionCenter(const std::vector<double>* peaks,
                                                    const EcgTimeSelection& selection);

// A window of 2 × half around centre kept inside [min, max]; its length shrinks only when the
// timeline is shorter.
[[nodiscard]] EcgTimeSelectionPtr buildFixedWindowSelection(double centre, double half, double max, double min);

// The selection after a horizontal drag of dx pixels over a chart width wide: three quarters of
// the time under the pointer, the other way; nothing when the drag cannot move it.
[[nodiscard]] EcgTimeSelectionPtr shiftSelectionByDeltaDx(const EcgTimeSelection& selection,
                                                          double dx,
                                                          double width,
                                                          std::optional<double> timelineStart,
                                                          std::optional<double> timelineEnd);

} // namespace ecg_detail

} // namespace qv
