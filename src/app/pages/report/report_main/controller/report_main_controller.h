#pragma once

#include "pages/report/report_main/state/report_main_state.h"
#include "pages/report/report_main/widgets/util/replay_perf_log.h"
#include "patient_session_choice.h"
#include "replay_file_issue_dialog_copy.h"
#include "report_pdf_document.h"
#include "session_dir_access.h"
#include "session_file_validation.h"
#include "toolkit/controller.h"
#include "toolkit/subscription.h"

#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace qv {

class DownloadProgressOverlay;
class HttpCancelToken;
class ReplayCacheController;
class SessionSwitchOverlay;

// The report page's one controller: the choice of patient and sessions, the two modules and the
// edition's rules, and the replay session that the page starts, suspends and clears. A switch,
// a download and a metrics load are made stale by the switch epoch, the metrics generation and
// their cancel tokens, never by a lock.
class ReportMainController : public Controller
{
    Q_OBJECT

public:
    // The review controller is a new EcgReviewController unless a test hands in its own.
    ReportMainController();
    explicit ReportMainController(std::unique_ptr<ReplayCacheController> review);
    ~ReportMainController() override;

    [[nodiscard]] ReportMainState& state()
    {
        return m_state;
    }

    [[nodiscard]] ReplayCacheController& reviewController() const
    {
        return *m_state.reviewController;
    }

    void onInit() override;
    void onClose() override;

    // The edition's first module: the staged report in the simple edition, replay in the full one.
    [[nodiscard]] static ReportModule defaultModule();

    // ---- operations of the page ----
    // Opens the patient and session picker over the context's window and applies its choice.
    QCoro::Task<> showPatientSessionDialog(QWidget* context);
    void switchModule(ReportModule module);
    void clearSelectedPatientAndData();
    // Page 3 of the frame was left (false) or entered (true).
    void onApplicationVisibilityChanged(bool visible);
    [[nodiscard]] bool isCurrentReplaySession(const StorageSessionModel& session) const;

    // Replay session switch.
    QCoro::Task<> switchReplaySession(StorageSessionModel session);
    // The switch overlay's cancel action.
    void cancelCurrentSessionSwitch();

    // Full session download and its overlay.
    QCoro::Task<> getSessionFiles(StorageSessionModel session, std::optional<std::int64_t> switchEpoch = std::nullopt);
    void cancelCurrentDownload();
    // Attaches the download card and the switch overlay to the context's window, once.
    void bindDownloadOverlayOnce(QWidget* context);

    // PDF report of the staged report.
    QCoro::Task<> exportReportPdf(QWidget* context);
    // Deletes the temporary copies of exports that never finished from the downloads folder; how
    // many went. Run at start-up and before each export.
    static QCoro::Task<int> removeStaleReportPdfTempCopies();

    // ---- seams ----
    // The content of the picker dialog (the patient and session picker unless replaced).
    void setPatientSessionPicker(PatientSessionPickerFactory factory);

    [[nodiscard]] SessionSwitchOverlay* sessionSwitchOverlay() const
    {
        return m_sessionSwitchOverlay.get();
    }

    [[nodiscard]] DownloadProgressOverlay* downloadOverlay() const
    {
        return m_downloadOverlay.get();
    }

    // The longest wait for the switch overlay's frame; nothing may be drawn (a hidden window).
    void setOverlayFrameWaitLimit(std::chrono::milliseconds limit)
    {
        m_overlayFrameWaitLimit = limit;
    }

    inline static const QString kCancelledDownloadText = QStringLiteral("已取消下载");

private:
    friend struct ReportMainControllerTestPeer;
    friend struct ReportMainDownloadTestPeer;
    friend struct ReportMainSwitchTestPeer;
    friend struct ReportMetricsTestPeer;

    // ---- this page's own steps ----
    QCoro::Task<> ensureReplaySessionStarted();
    void suspendReplaySession();
    void syncReplaySessionSelection(const QString& sessionId);
    [[nodiscard]] bool isCurrentReplaySessionId(const QString& sessionId) const;
    // Unmarks every chosen session and forgets the replay session.
    void clearReplaySessionSelection();
    void cancelReportMetricFileDownload(const QString& reason);
    // Cancels the session download's token with the reason, when there is one, and forgets it.
    void cancelSessionDownloadToken(const QString& reason);
    void logReplayPerf(std::int64_t buildEpoch,
                       std::int64_t costMs,
                       std::int64_t epoch,
                       const ReplayLogExtras& extras,
                       const QString& sessionId,
                       const QString& stage) const;
    [[nodiscard]] static QString tagNow();

    // ---- switch overlay and cancellation ----
    [[nodiscard]] bool isSessionSwitchCancelled(std::optional<std::int64_t> switchEpoch) const;
    void throwIfSessionSwitchCancelled(std::optional<std::int64_t> switchEpoch) const;
    void syncSwitchProgressFromDownload(const QString& sessionId);
    void showSessionSwitchOverlay(const QString& stage, double progress);
    QCoro::Task<> waitForSessionSwitchOverlayFrame();
    void hideOverlays();

    // ---- session download ----
    QCoro::Task<SessionDownloadTransferStats> downloadAll(std::shared_ptr<HttpCancelToken> token,
                                                          std::vector<SessionDownloadUrlDto> entries,
                                                          QString folder,
                                                          QString sessionId,
                                                          std::optional<std::int64_t> switchEpoch = std::nullopt,
                                                          std::shared_ptr<WrittenFileDigests> written = {});
    QCoro::Task<>
    downloadIntoFolder(StorageSessionModel session, QString folder, std::optional<std::int64_t> switchEpoch);
    static QCoro::Task<std::optional<SessionDirAccess>>
    acquireSessionDir(QString sessionId,
                      std::optional<QString> folderHint,
                      std::optional<std::vector<SessionDownloadUrlDto>> downloadUrls = std::nullopt);
    [[nodiscard]] static std::optional<QString> sessionFolderHint(const StorageSessionModel& session);
    void setSessionCached(const QString& sessionId, bool cached);
    [[nodiscard]] static bool isDownloadCancelled(const std::exception_ptr& error);
    void renderDownloadOverlay(const std::optional<QString>& error,
                               const std::optional<SessionDownloadProgress>& progress);
    [[nodiscard]] static QString buildCurrentBytesProgressText(const std::optional<SessionDownloadProgress>& progress);
    void recordDownloadCompletedAudit(std::int64_t fileCount,
                                      const QString& sessionId,
                                      bool success,
                                      const QString& errorMessage = {},
                                      const QString& savedDirectoryName = {},
                                      std::int64_t totalBytes = 0,
                                      const SessionValidationResult* validation = nullptr) const;
    void recordDownloadValidationFailedAudit(std::int64_t fileCount,
                                             const QString& folderName,
                                             const QString& sessionId,
                                             std::int64_t totalBytes,
                                             const SessionValidationResult& validation) const;
    // Throws the cancellation a stale switch raises when the controller went away during a wait.
    static void throwIfGone(const QPointer<ReportMainController>& self);
    // The failure of a download as a user reads it; the original goes to the error log.
    [[nodiscard]] static QString downloadFailureText(const std::exception_ptr& failure);

    // ---- free disk space ----
    // Free bytes on the disk that holds the path, or its nearest existing folder; none when unknown.
    [[nodiscard]] std::optional<std::int64_t> availableDiskBytes(const QString& path) const;
    // The text that says why files of that many bytes do not fit beside the folder; none when they fit
    // or the size is unknown.
    [[nodiscard]] std::optional<QString> diskSpaceShortfall(const QString& folder, std::int64_t fileBytes) const;
    // The listed bytes of the entries whose local file is not there at its size yet.
    [[nodiscard]] static std::int64_t bytesStillToDownload(const std::vector<SessionDownloadUrlDto>& entries,
                                                           const QString& folder);
    // Says so and throws before a transfer starts when the files cannot fit.
    void throwIfDiskCannotHold(const std::vector<SessionDownloadUrlDto>& entries, const QString& folder) const;
    // Tells the user in the confirmation's place that the session does not fit; always false.
    QCoro::Task<bool> refuseDownloadForDiskSpace(QString text);

    // ---- session file checks ----
    // `written`: digests a download has just taken of the files it wrote; such a file is not read again.
    QCoro::Task<std::optional<QString>> sha256OfFile(QString file,
                                                     std::optional<std::int64_t> switchEpoch = std::nullopt,
                                                     std::shared_ptr<const WrittenFileDigests> written = {});
    QCoro::Task<std::optional<SessionFileIssue>>
    checksumIssueIfNeeded(std::optional<QString> expected,
                          std::optional<std::int64_t> expectedSize,
                          QString file,
                          QString fileName,
                          std::optional<std::int64_t> switchEpoch,
                          std::shared_ptr<const WrittenFileDigests> written = {});
    QCoro::Task<SessionValidationResult> validateSessionFiles(QString folder,
                                                              std::vector<SessionDownloadUrlDto> entries,
                                                              std::optional<std::int64_t> switchEpoch,
                                                              std::shared_ptr<const WrittenFileDigests> written = {});
    QCoro::Task<bool> isSessionComplete(QString folder,
                                        std::vector<SessionDownloadUrlDto> entries,
                                        std::optional<std::int64_t> switchEpoch);

    // ---- report metrics ----
    QCoro::Task<> loadMetricsFromSelectedSessions(std::vector<StorageSessionModel> sessions);

    // ---- replay session switch ----
    struct SwitchTrace;
    // Steps 6 to 14 of a switch; gives the switch's result label.
    QCoro::Task<QString> runSwitchSteps(StorageSessionModel session, std::shared_ptr<SwitchTrace> trace);
    // The failure handler of a switch: its result label; shows "切换失败" unless the switch is stale.
    QString handleSwitchFailure(const std::exception_ptr& error, const SwitchTrace& trace);
    // After a failed switch, marks the session the review still holds as the chosen one.
    void markSessionTheReviewHolds(const QString& failedSessionId);
    QCoro::Task<> finishSwitch(std::shared_ptr<SwitchTrace> trace);
    QCoro::Task<> waitSessionCacheBuild(std::int64_t buildEpoch, std::int64_t switchEpoch);
    [[nodiscard]] double mapSessionSwitchCacheProgress(double buildProgress) const;
    [[nodiscard]] static bool isReadingCacheStage(const QString& stage);
    // Sets the stage text, raises the progress to at least the floor and redraws the overlay.
    void raiseSwitchStage(const QString& stage, std::optional<double> floor);
    // The chosen session's run-time marks laid over a copy of it.
    [[nodiscard]] StorageSessionModel withSelectionMarks(StorageSessionModel session) const;

    // ---- replay download confirmation ----
    QCoro::Task<std::vector<SessionDownloadUrlDto>> loadIndicatorMetricFiles(QString sessionId);
    [[nodiscard]] static std::vector<SessionDownloadUrlDto>
    selectIndicatorMetricFiles(const std::vector<SessionDownloadUrlDto>& entries);
    [[nodiscard]] static bool isReportMetricDownload(const SessionDownloadUrlDto& entry);
    QCoro::Task<> ensureReportMetricFiles(StorageSessionModel session,
                                          std::shared_ptr<HttpCancelToken> token,
                                          std::vector<SessionDownloadUrlDto> entries,
                                          int sessionCount,
                                          QString folder,
                                          int sessionIndex);

    // ---- PDF report and its export ----
    QCoro::Task<QByteArray> buildReportPdf();
    [[nodiscard]] ReportPdfData buildReportPdfData() const;
    // The fonts, loaded once and kept; a failed load is tried again by the next export.
    QCoro::Task<ReportPdfTheme> loadReportPdfTheme();
    [[nodiscard]] static QString buildReportFileBaseName();
    [[nodiscard]] static QString buildReportTempFileBaseName(const QString& baseName);
    QCoro::Task<std::optional<QString>> persistReportPdfTempCopy(QString baseName, QByteArray bytes);
    QCoro::Task<> deleteReportPdfTempCopy(std::optional<QString> path);
    [[nodiscard]] static QString sha256OfBytes(const QByteArray& bytes);
    QCoro::Task<nlohmann::ordered_json>
    buildReportPdfSaveVerificationDetails(std::int64_t byteCount, QString pdfSha256, std::optional<QString> savedPath);
    QCoro::Task<nlohmann::ordered_json> buildReportPdfIntegrityDetails(QByteArray bytes,
                                                                       QString baseName,
                                                                       QDateTime generatedAt,
                                                                       QString pdfSha256,
                                                                       nlohmann::ordered_json saveVerification);
    struct ReportSourceHashDetails;
    QCoro::Task<ReportSourceHashDetails> buildReportSourceHashDetails(std::optional<StorageSessionModel> session);
    static QCoro::Task<ReportSourceHashDetails> readVerifiedReportManifestSourceHashes(QString manifestFile,
                                                                                       QString expectedSha256);
    [[nodiscard]] static QString sha256OfCanonicalStringMap(const std::map<QString, QString>& map);
    [[nodiscard]] static QString
    buildReportArtifactId(const QString& baseName, const QString& pdfSha256, const QString& sessionId);
    [[nodiscard]] static nlohmann::ordered_json buildReportPdfSourceValidationDetails(bool recorded,
                                                                                      const QString& reason);
    void recordReportPdfExportAudit(bool success,
                                    std::optional<std::int64_t> bytesLength,
                                    std::optional<bool> saved,
                                    const nlohmann::ordered_json& integrityDetails,
                                    const QString& errorMessage) const;

    // ---- filled in with their own features ----
    QCoro::Task<bool> confirmReplayRedownloadIfMissing(StorageSessionModel session, std::int64_t switchEpoch);
    // The switch of that epoch holds its session's working folder until it ends; a second hold of
    // the same switch replaces the first.
    void holdSwitchWorkDir(std::int64_t switchEpoch, const QString& workDir);
    [[nodiscard]] std::optional<PlainWorkDirLease> takeSwitchWorkDir(std::int64_t switchEpoch);
    // One report of the decryption of the session's cached copies; `lastPercent` is the percent last
    // shown by this check.
    void showDecryptProgress(std::int64_t switchEpoch, std::optional<int>& lastPercent, qint64 done, qint64 total);
    QCoro::Task<bool> confirmReplayFileIssues(std::vector<SessionFileIssue> damaged,
                                              std::vector<SessionFileIssue> missing,
                                              StorageSessionModel session);
    QCoro::Task<bool> confirmReplayDownload(StorageSessionModel session);
    // The body is owned by the dialog; the answer is true only for the confirm button.
    QCoro::Task<bool> showReplayConfirmDialog(
        QWidget* body, QString confirmLabel, QString title, double heightFactor, double width = 720);
    [[nodiscard]] static ReplayFileIssueDialogCopy
    buildReplayFileIssueDialogCopy(bool hasDamaged, bool hasMissing, std::int64_t totalSize);
    [[nodiscard]] static std::int64_t effectiveReplayIssueDownloadSize(const std::vector<SessionFileIssue>& damaged,
                                                                       const std::vector<SessionFileIssue>& missing,
                                                                       std::int64_t totalSize);

    ReportMainState m_state;

    std::int64_t m_switchEpoch = 0;
    // Each running switch's lease on its working folder, by switch epoch.
    std::map<std::int64_t, PlainWorkDirLease> m_switchWorkDirs;
    std::int64_t m_metricsGeneration = 0;
    int m_lastLoggedCachePercent = -1;
    std::int64_t m_activeBuildEpoch = -1;
    bool m_cacheReadyAtSwitchStart = false;
    double m_switchProgressBase = 0.0;
    std::shared_ptr<HttpCancelToken> m_sessionDownloadToken;
    std::shared_ptr<HttpCancelToken> m_metricFileToken;
    // The download card and what redraws it; the switch overlay; attached once.
    std::unique_ptr<DownloadProgressOverlay> m_downloadOverlay;
    std::vector<Subscription> m_downloadOverlayWatcher;
    std::unique_ptr<SessionSwitchOverlay> m_sessionSwitchOverlay;
    bool m_overlaysBound = false;
    // Where the replay's confirmation dialogs open: the window the overlays were bound to.
    QPointer<QWidget> m_dialogContext;
    std::optional<ReportPdfTheme> m_pdfTheme;
    QString m_reportFontRegular;
    QString m_reportFontBold;
    QSizeF m_reportPageSize = kReportPdfA4;

    PatientSessionPickerFactory m_pickerFactory;
    QPointer<QWidget> m_pickerDialog;
    std::chrono::milliseconds m_overlayFrameWaitLimit{500};
    std::chrono::milliseconds m_switchEndHold{220};
    // The cache wait's polls: while a ready cache is read, and while one is built.
    std::chrono::milliseconds m_cacheWaitReadingPoll{80};
    std::chrono::milliseconds m_cacheWaitPoll{120};
    // Replaces the free-space query of the disk (tests).
    std::function<std::optional<std::int64_t>(const QString&)> m_diskSpaceProbe;
    std::chrono::milliseconds m_downloadSendTimeout{20000};
    std::chrono::milliseconds m_downloadReceiveTimeout{300000};
};

} // namespace qv
