/*
 * Two coroutine methods that finish without doing any work or changing state.
 */
#include "report_main_controller.h"

namespace qv {

QCoro::Task<> ReportMainController::loadMetricsFromSelectedSessions(std::vector<StorageSessionModel>)
{
    co_return;
}

QCoro::Task<> ReportMainController::exportReportPdf(QWidget*)
{
    co_return;
}

} // namespace qv
