#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/session/storage_session_records.h"
#include "indicator_report_metrics.h"
#include "report_module.h"
#include "toolkit/observable.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace qv {

class ReplayCacheController;

// Every value the report page shows. The chosen sessions are the records the picker returned;
// their isChecked and isCached marks change in place and the list is then refreshed.
struct ReportMainState
{
    // A new EcgReviewController, unless a test hands in its own.
    ReportMainState();
    explicit ReportMainState(std::unique_ptr<ReplayCacheController> review);
    ~ReportMainState();

    ReportMainState(const ReportMainState&) = delete;
    ReportMainState& operator=(const ReportMainState&) = delete;

    Observable<std::optional<PatientModel>> selectedPatient;
    Observable<std::vector<StorageSessionModel>> selectedSessions;
    Observable<std::optional<StorageSessionModel>> currentReplaySession;
    Observable<std::vector<SessionDownloadUrlDto>> downloadUrls;
    Observable<bool> downloading{false};
    Observable<std::optional<SessionDownloadProgress>> downloadProgress;
    Observable<std::optional<QString>> downloadError;
    // Not observable: the review views follow its own change signal.
    std::unique_ptr<ReplayCacheController> reviewController;
    Observable<ReportModule> module_{ReportModule::stagedReport};
    Observable<bool> replayDrawerOpen{true};
    Observable<bool> replayDrawerHandleHovered{false};
    Observable<bool> replayDrawerHandlePressed{false};
    Observable<IndicatorReportMetrics> metrics;
    Observable<bool> metricsLoading{false};
    Observable<bool> sessionSwitching{false};
    Observable<QString> switchStage;
    Observable<double> switchProgress{0.0};
    Observable<bool> exportingPdf{false};
    Observable<QString> pdfTempPath;
    Observable<QString> pdfSavedPath;
};

} // namespace qv
