/*
 * Keeps the review controller non-null at construction: a given one is taken over, otherwise an
 * EcgReviewController is made.
 */
#include "report_main_state.h"

#include "pages/report/report_main/widgets/ecg_view_top/ecg_review_controller.h"

namespace qv {

ReportMainState::ReportMainState()
    : ReportMainState(nullptr)
{
}

ReportMainState::ReportMainState(std::unique_ptr<ReplayCacheController> review)
    : reviewController(review ? std::move(review) : std::make_unique<EcgReviewController>())
{
}

ReportMainState::~ReportMainState() = default;

} // namespace qv
