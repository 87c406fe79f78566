// Upload (opcode 1) and delete (opcode 5) of the checked sessions through the application-wide
// upload-control service.

#include "common/utils/user_error_text.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/toast_service.h"
#include "core/commands/upload72_command_service.h"
#include "toolkit/detach.h"
#include "upload_directory_rules.h"
#include "upload_main_controller.h"

#include <exception>
#include <optional>

namespace qv::upload {

namespace {

constexpr int uploadOpcode = 1;
constexpr int deleteOpcode = 5;

} // namespace

QCoro::Task<bool> UploadMainController::defaultConfirmDelete()
{
    co_return co_await showConfirmDialog(
        ToastService::host(), QStringLiteral("你确定要删除当前选中的文件吗？"), QStringLiteral("确认删除"));
}

// Only the sessions' own marks decide what is sent; the marks on groups and listings are not read.
// A group or device without a checked session is left out, so an empty result means nothing is
// selected. A device with two of three sessions checked in one group and none in another gives one
// command, holding one group with two names.
std::vector<Upload72DeviceCommand> UploadMainController::selectedUpload72Commands() const
{
    std::vector<Upload72DeviceCommand> commands;
    for (const DirectoryResult& listing : m_state.directoryResults.get()) {
        Upload72DeviceCommand command;
        command.deviceSn = listing.sn;
        for (const DirGroup& group : listing.groups) {
            Upload72CommandGroup entry;
            entry.parentDir = group.parentDir;
            for (const SessionMeta& session : group.children) {
                if (session.isChecked) {
                    entry.sessionNames << session.name;
                }
            }
            if (!entry.sessionNames.isEmpty()) {
                command.groups.push_back(std::move(entry));
            }
        }
        if (!command.groups.empty()) {
            commands.push_back(std::move(command));
        }
    }
    return commands;
}

// A count equal to kMaxUploadSessions still passes. A count of zero passes too and ends without a
// message in submitSelectedFiles, which finds no commands.
QCoro::Task<> UploadMainController::uploadSelectedFiles()
{
    const int count = selectedSessionCount();
    if (count > kMaxUploadSessions) {
        ToastService::error(QStringLiteral("单次最多上传%1个Session，当前已选%2个").arg(kMaxUploadSessions).arg(count));
        co_return;
    }
    co_await submitSelectedFiles(
        QStringLiteral("上传"), uploadOpcode, QStringLiteral("上传操作执行成功，请查看上传进度"));
}

// Without a confirmDelete callback nothing is deleted. The sessions to delete are collected in
// submitSelectedFiles, so those checked when the answer arrives count, not those checked when the
// question was asked.
QCoro::Task<> UploadMainController::deleteSelectedFiles()
{
    const QPointer<UploadMainController> self(this);
    if (!confirmDelete) {
        co_return;
    }
    QCoro::Task<bool> asked = confirmDelete();
    const bool confirmed = co_await std::move(asked);
    // The controller may be destroyed while the question is open, so self is tested before any
    // member is used again.
    if (!self || !confirmed) {
        co_return;
    }
    co_await submitSelectedFiles(QStringLiteral("删除"), deleteOpcode, QStringLiteral("删除指令已提交给设备执行"));
}

// The texts are taken by value because a coroutine keeps its own copies of such parameters while
// suspended.
QCoro::Task<> UploadMainController::submitSelectedFiles(QString label, int opcode, QString successText)
{
    // Also an operation of the frame's upload tree holds the one command path.
    if (m_state.isSubmitting.get() || upload72CommandService.hasCurrentOperation()) {
        ToastService::warning(Upload72CommandService::kBusyText);
        co_return;
    }
    // Kept in a local for the whole call, since the same commands later tell handleUpload72Result
    // which devices to list again.
    std::vector<Upload72DeviceCommand> commands = selectedUpload72Commands();
    if (commands.empty()) {
        co_return;
    }
    // Nothing suspends between the busy test and this line, so a second call made during the wait
    // below meets the busy warning.
    m_state.isSubmitting.set(true);
    m_state.isWaitingUploadAck.set(true);
    const QPointer<UploadMainController> self(this);
    QCoro::Task<Upload72CommandResult> submitted =
        upload72CommandService.submit(std::move(label), commands, opcode, std::move(successText));
    std::optional<Upload72CommandResult> result;
    try {
        result = co_await std::move(submitted);
    } catch (const std::exception& error) {
        // A thrown error becomes an ordinary error result with no succeeded sessions, so it takes
        // the same path as a refusal and neither reloads storage nor asks for listings.
        result = Upload72CommandResult{
            Upload72CommandPromptLevel::error,
            userErrorText(error, QStringLiteral("指令发送失败"), QStringLiteral("upload command")),
            false};
    }
    // With the controller gone, its state is gone as well; the result is dropped unseen.
    if (!self) {
        co_return;
    }
    // The result is set here, by the await or by the catch. It is handled before the flags fall,
    // so the page stays busy until the selection has been dealt with.
    handleUpload72Result(opcode, commands, *result);
    m_state.isWaitingUploadAck.set(false);
    m_state.isSubmitting.set(false);
}

// Full success clears the selection. After a warning or an error the check marks are not cleared
// here, and storage is reloaded only if some sessions went through.
void UploadMainController::handleUpload72Result(int opcode,
                                                const std::vector<Upload72DeviceCommand>& commands,
                                                const Upload72CommandResult& result)
{
    const bool isDelete = opcode == deleteOpcode;
    if (result.level == Upload72CommandPromptLevel::success) {
        if (isDelete) {
            clearDirectorySelections();
            // The old listings still name the deleted sessions, so each device that can be reached
            // is asked again. If none can and no listing is left, the file list is hidden.
            const bool requested = refreshDirectoriesForUpload72Devices(commands);
            if (!requested && m_state.directoryResults.get().empty()) {
                m_state.showFileList.set(false);
            }
        } else {
            // The listings stay, hidden, until the next synchronisation drops them.
            m_state.showFileList.set(false);
            clearDeviceCheckedState();
            clearDirectorySelections();
        }
        ToastService::success(result.message);
        reloadStorageSilently();
        return;
    }
    if (result.hasSucceededSessions) {
        reloadStorageSilently();
        if (isDelete) {
            refreshDirectoriesForUpload72Devices(commands);
        }
    }
    if (result.level == Upload72CommandPromptLevel::warning) {
        ToastService::warning(result.message);
    } else {
        ToastService::error(result.message);
    }
}

// The marks are changed inside the shared records, so applyDeviceFilters runs afterwards to
// publish the online and offline lists anew.
void UploadMainController::clearDeviceCheckedState()
{
    for (const DeviceRef& device : m_state.deviceList.get()) {
        device->isChecked = false;
    }
    m_state.readingDeviceSns.update([](QSet<QString>& sns) { sns.clear(); });
    applyDeviceFilters();
}

void UploadMainController::clearDirectorySelections()
{
    m_state.directoryResults.update([](DirectoryList& listings) {
        for (DirectoryResult& listing : listings) {
            clearDirectoryChecks(listing);
        }
    });
}

// Returns true if at least one device was passed on for a new request. Devices that have left the
// list or are offline are skipped.
bool UploadMainController::refreshDirectoriesForUpload72Devices(const std::vector<Upload72DeviceCommand>& commands)
{
    bool requested = false;
    for (const Upload72DeviceCommand& command : commands) {
        const DeviceRef device = findDevice(command.deviceSn);
        if (!device || !device->alive) {
            continue;
        }
        // Must come before the request: sendDrectoryCommand takes an unchecked device as
        // deselected and would remove its listing instead of asking for a new one.
        device->isChecked = true;
        detach(sendDrectoryCommand(device, includeDeletedForDeviceSn(command.deviceSn)));
        requested = true;
    }
    if (requested) {
        m_state.showFileList.set(true);
        refreshDeviceLists();
    }
    return requested;
}

void UploadMainController::reloadStorageSilently()
{
    // A failed reload has had the HTTP client's message; the list keeps what it shows.
    detach(ignoreFailure(getStorageSessions(false)));
}

} // namespace qv::upload
