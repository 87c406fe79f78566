#include "common/apis/http_types.h"
#include "report_main_controller.h"

namespace qv {

QCoro::Task<> ReportMainController::getSessionFiles(StorageSessionModel, std::optional<std::int64_t>)
{
    co_return;
}

void ReportMainController::cancelCurrentDownload()
{
    cancelSessionDownloadToken(QStringLiteral("user cancelled download"));
    cancelReportMetricFileDownload(QStringLiteral("user cancelled download"));
}

} // namespace qv
