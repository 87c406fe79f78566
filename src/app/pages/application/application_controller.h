#pragma once

#include "application_state.h"
#include "core/commands/build_upload_files.h"
#include "toolkit/controller.h"
#include "toolkit/date_time.h"
#include "toolkit/subscription.h"

#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QWidget;

namespace qv {

class Upload72CommandService;

// The application frame's controller: the page switch and the upload task tree fed by the
// devices' upload-progress reports, with pause, continue and cancel sent back to the devices.
class ApplicationController : public Controller
{
    Q_OBJECT

public:
    using ConfirmCancel = std::function<QCoro::Task<bool>(QWidget* context)>;

    static constexpr std::chrono::seconds kStallAfter{30};
    static constexpr std::chrono::milliseconds kStallTick{1000};
    // The stall rule's durations; tests shorten them before onInit.
    std::chrono::milliseconds stallAfter = kStallAfter;
    std::chrono::milliseconds stallTick = kStallTick;
    inline static const QString kStalledMessage =
        QStringLiteral("上传进度已超过30秒未更新，当前仍有未完成任务，请检查设备或网络连接。");
    inline static const QString kNothingSelectedText = QStringLiteral("请选择要操作的上传任务");

    // Uses the application-wide upload-control service.
    ApplicationController();
    explicit ApplicationController(Upload72CommandService& commandService);
    ~ApplicationController() override;

    [[nodiscard]] ApplicationState& state()
    {
        return m_state;
    }

    void onInit() override;
    void onReady() override;
    void onClose() override;

    // Switches the page area (0..6) and tells the page controllers; selecting the shown entry again
    // runs its reload again.
    void changePage(int index);

    // Called by the frame after it has drawn for the first time.
    void onFrameDrawn();

    // Takes in one upload-progress report.
    void handleProgress(const DirectoryResult& report);

    // Shows or clears the stall warning; run after each report and every second. While it shows,
    // each device with an unfinished upload is asked for its storage-card listing, once per stall
    // period.
    void refreshUploadProgressStalledState();

    // Takes in a storage-card listing (device message 130): the tree's sessions that it lists take
    // its progress and status. A device whose last reports were lost (a broker outage) still ends
    // in "已上传" or "异常" this way.
    void handleDirectoryListing(const DirectoryResult& listing);

    // Sends a device the listing request; the station's MQTT client unless replaced (tests).
    using DirectoryRequest = std::function<QCoro::Task<>(QString sn)>;
    DirectoryRequest requestDirectory;

    QCoro::Task<> pauseUploadTarget(DirectoryResult entry,
                                    std::optional<DirGroup> group = std::nullopt,
                                    std::optional<SessionMeta> session = std::nullopt);
    QCoro::Task<> continueUploadTarget(DirectoryResult entry,
                                       std::optional<DirGroup> group = std::nullopt,
                                       std::optional<SessionMeta> session = std::nullopt);
    QCoro::Task<> cancelUploadTarget(DirectoryResult entry,
                                     QWidget* context,
                                     std::optional<DirGroup> group = std::nullopt,
                                     std::optional<SessionMeta> session = std::nullopt);
    QCoro::Task<> pauseSelectedUploadTasks();
    QCoro::Task<> continueSelectedUploadTasks();
    QCoro::Task<> cancelSelectedUploadTasks(QWidget* context);

    // The confirmation before a cancel; the shared confirm dialog unless replaced (tests).
    void setCancelConfirmation(ConfirmCancel confirm);

    [[nodiscard]] std::optional<DateTime> lastUploadProgressAt() const
    {
        return m_lastUploadProgressAt;
    }

    [[nodiscard]] bool isStallTimerActive() const
    {
        return m_uploadStallTimer.isActive();
    }

    // Pure steps of the merge, public for their tests.
    [[nodiscard]] static DirectoryResult filterUploadSessions(const DirectoryResult& report);
    [[nodiscard]] static DirectoryResult mergeDirectoryResult(const DirectoryResult* old, DirectoryResult fresh);
    [[nodiscard]] static bool isAllFinished(const DirectoryResult& entry);
    [[nodiscard]] static std::vector<Upload72DeviceCommand>
    upload72CommandsForTarget(const DirectoryResult& entry, const DirGroup* group, const SessionMeta* session);
    [[nodiscard]] std::vector<Upload72DeviceCommand> selectedUpload72Commands() const;

private:
    struct Operation
    {
        QString label;
        int opcode = 0;
        QString successText;
    };

    void takeInReport(const DirectoryResult& report, bool isProgressReport);
    void askStalledDevicesForListings();
    void updateUploadExceptionResults(const DirectoryResult& report);
    static void mergeIntoLists(DirectoryResult filtered,
                               bool hadFailedSession,
                               std::vector<DirectoryResult>& uploading,
                               std::vector<DirectoryResult>& finished);
    [[nodiscard]] bool hasIncompleteUploadTasks() const;
    QCoro::Task<> submitUploadTargetControl(Operation operation,
                                            DirectoryResult entry,
                                            std::optional<DirGroup> group,
                                            std::optional<SessionMeta> session);
    QCoro::Task<>
    submitSelectedUploadControl(Operation operation,
                                bool clearSelectionsOnSuccess = true,
                                std::optional<std::vector<Upload72DeviceCommand>> commands = std::nullopt);
    void handleUploadControlResult(const Upload72CommandResult& result, bool clearSelectionsOnSuccess);
    void clearCurrentUploadSelections();
    QCoro::Task<bool> confirmCancel(QWidget* context);

    ApplicationState m_state;
    Upload72CommandService& m_commandService;
    Subscription m_progressSub;
    Subscription m_directorySub;
    // When each device of the uploading list was last asked for its listing (steady microseconds);
    // only devices of that list are kept.
    std::map<QString, std::int64_t> m_listingAskedAt;
    QTimer m_uploadStallTimer;
    std::optional<DateTime> m_lastUploadProgressAt;
    ConfirmCancel m_confirmCancel;
    bool m_firstFrameTracePending = false;
};

} // namespace qv
