/*
 * Tracks the session uploads of the devices and sends the commands that pause, continue or cancel
 * them. Progress reports and directory listings arrive over the event bus and meet in
 * takeInReport, which files failed and cancelled sessions as exceptions and merges the rest into
 * the uploading or the finished list. A timer started in onInit watches for a stall and asks
 * unfinished devices for a listing, whose figures return through the same merge. Row and selection
 * commands share submitSelectedUploadControl, which admits one command at a time. The controller
 * also switches the frame's pages and notifies them through hooks.
 */
#include "application_controller.h"

#include "application_frame_hooks.h"
#include "common/routers/app_routes.h"
#include "common/utils/login_performance_trace.h"
#include "common/widgets/dialogs/app_dialogs.h"
#include "common/widgets/toast_service.h"
#include "core/commands/upload72_command_service.h"
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/device_command_topic.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/directory_parser.h"
#include "core/protocol/packet_tool.h"
#include "global/global.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"

#include <algorithm>
#include <utility>

namespace qv {

namespace {

// Used from construction on, and again when setCancelConfirmation is given an empty function.
const ApplicationController::ConfirmCancel defaultConfirm = [](QWidget* context) {
    return showConfirmDialog(context,
                             QStringLiteral("取消后，本次上传将停止。上传状态会在设备回传后更新，是否继续取消？"),
                             QStringLiteral("确认取消上传"));
};

// The start-up does not go on with an unset hook, so one is unset only in a frame built alone for a
// check; there the notice is dropped rather than thrown from a tap.
template <typename Hook, typename... Args>
void callFrameHookIfSet(const Hook& hook, Args&&... args)
{
    if (hook) {
        hook(std::forward<Args>(args)...);
    }
}

bool anySession(const DirectoryResult& result, const std::function<bool(const SessionMeta&)>& test)
{
    for (const DirGroup& group : result.groups) {
        if (std::any_of(group.children.begin(), group.children.end(), test)) {
            return true;
        }
    }
    return false;
}

// Returns the first match or -1, so the result has to be tested before it is used as an index. The
// merge below keeps a device at one entry per list, which is why the first match is enough.
std::ptrdiff_t indexOfDevice(const std::vector<DirectoryResult>& list, const QString& sn)
{
    const auto it = std::find_if(list.begin(), list.end(), [&](const DirectoryResult& r) { return r.sn == sn; });
    return it == list.end() ? -1 : std::distance(list.begin(), it);
}

QStringList namedSessions(const DirGroup& group)
{
    QStringList names;
    for (const SessionMeta& session : group.children) {
        // Commands address sessions by name, so one without a name cannot be targeted and is left
        // out.
        if (!session.name.isEmpty()) {
            names.append(session.name);
        }
    }
    return names;
}

// The listing request of the upload page, without deleted sessions, over the station's client.
QCoro::Task<> requestListingOverMqtt(QString sn)
{
    constexpr std::uint16_t listingType = 130;
    const std::vector<std::uint8_t> frame = PacketTool::buildFrame(listingType, sn, buildDirectoryPayload(false));
    // QByteArray copies the frame's bytes, so the publish does not depend on the local vector.
    QByteArray bytes(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
    co_await Global::mqtt().publishBytes(deviceCommandTopic(sn), std::move(bytes), 1);
}

// Best effort: without a connection the next stall period asks again.
QCoro::Task<> askForListingQuietly(ApplicationController::DirectoryRequest request, QString sn)
{
    try {
        co_await request(std::move(sn));
    } catch (const std::exception&) {
    }
}

} // namespace

ApplicationController::ApplicationController()
    : ApplicationController(Upload72CommandService::ensureRegistered())
{
}

ApplicationController::ApplicationController(Upload72CommandService& commandService)
    : requestDirectory(requestListingOverMqtt)
    , m_commandService(commandService)
    , m_confirmCancel(defaultConfirm)
{
    // Connected here and not in onInit, so that opening the controller again does not connect the
    // timer a second time.
    connect(&m_uploadStallTimer, &QTimer::timeout, this, [this] { refreshUploadProgressStalledState(); });
}

ApplicationController::~ApplicationController() = default;

void ApplicationController::onInit()
{
    // Listening starts before the timer, and the map of asked devices is emptied so that an
    // earlier run's entries cannot hold back a first request.
    Controller::onInit();
    m_firstFrameTracePending = true;
    m_progressSub = AppEventBus::progressStream.listen([this](const DirectoryResult& r) { handleProgress(r); });
    m_directorySub =
        AppEventBus::deviceDicStream.listen([this](const DirectoryResult& r) { handleDirectoryListing(r); });
    m_listingAskedAt.clear();
    m_uploadStallTimer.stop();
    m_uploadStallTimer.setInterval(stallTick);
    m_uploadStallTimer.start();
}

void ApplicationController::onReady()
{
    const ApplicationFrameHooks& hooks = applicationFrameHooks();
    callFrameHookIfSet(hooks.markReadyAfterFirstFrame, AppRoutes::application);
    callFrameHookIfSet(hooks.checkLatestVersionOnce);
}

void ApplicationController::onClose()
{
    m_progressSub = {};
    m_directorySub = {};
    m_listingAskedAt.clear();
    m_uploadStallTimer.stop();
}

void ApplicationController::onFrameDrawn()
{
    if (!m_firstFrameTracePending) {
        return;
    }
    // Cleared before the mark is set, so later frames return early until onInit arms the flag
    // again.
    m_firstFrameTracePending = false;
    LoginPerformanceTrace::markApplicationFirstFrame();
}

// The order matters for page 3: it hears that it is hidden before the index changes, and that it
// is visible after. Going from 3 to 0 sends false, sets the index and then reloads the home page.
// Choosing 3 while on 3 sends neither notice, whereas choosing 0 again reloads the home page
// again.
void ApplicationController::changePage(int index)
{
    const ApplicationFrameHooks& hooks = applicationFrameHooks();
    const int old = m_state.selectedIndex.get();
    if (old == 3 && index != 3) {
        callFrameHookIfSet(hooks.reportVisibilityChanged, false);
    }
    m_state.selectedIndex.set(index);
    switch (index) {
    case 0:
        callFrameHookIfSet(hooks.reloadHome);
        break;
    case 1:
        callFrameHookIfSet(hooks.resumeAdministration);
        break;
    case 2:
        callFrameHookIfSet(hooks.resumeUpload);
        break;
    default:
        break;
    }
    if (index == 3 && old != 3) {
        callFrameHookIfSet(hooks.reportVisibilityChanged, true);
    }
    if (index == 5) {
        callFrameHookIfSet(hooks.resumeUserSettings);
    }
}

void ApplicationController::handleProgress(const DirectoryResult& report)
{
    takeInReport(report, true);
}

void ApplicationController::handleDirectoryListing(const DirectoryResult& listing)
{
    // A listing for a device that is not uploading is dropped, so a listing cannot add a device to
    // the uploading list.
    if (isClosed()) {
        return;
    }
    const auto& uploading = m_state.uploadingResults.get();
    const std::ptrdiff_t index = indexOfDevice(uploading, listing.sn);
    if (index < 0) {
        return;
    }
    // The tree's own sessions with the listing's figures: the listing names every session of the
    // card, the tree only those being uploaded.
    DirectoryResult report = uploading[static_cast<std::size_t>(index)];
    bool changed = false;
    for (DirGroup& group : report.groups) {
        const auto listed = std::find_if(listing.groups.begin(), listing.groups.end(), [&group](const DirGroup& g) {
            return g.parentDir == group.parentDir;
        });
        if (listed == listing.groups.end()) {
            continue;
        }
        for (SessionMeta& session : group.children) {
            const auto same = std::find_if(listed->children.begin(),
                                           listed->children.end(),
                                           [&session](const SessionMeta& s) { return s.name == session.name; });
            if (same == listed->children.end()) {
                continue;
            }
            // For a session at 40 that the listing shows at 55, the copy takes 55 and the report
            // goes on to the merge. If progress and status match throughout, nothing is passed on
            // and observers are left alone.
            if (same->progress != session.progress || same->uploadStatus != session.uploadStatus) {
                session.progress = same->progress;
                session.uploadStatus = same->uploadStatus;
                changed = true;
            }
        }
    }
    if (changed) {
        // False keeps the time of the last progress report unchanged: the figures move, but the
        // stall is still measured from the device reports.
        takeInReport(report, false);
    }
}

void ApplicationController::takeInReport(const DirectoryResult& report, bool isProgressReport)
{
    if (isClosed()) {
        return;
    }
    // Applies to a report that has groups which are all empty. A report with no groups at all
    // passes on and makes mergeIntoLists take the device off the uploading list.
    const bool allGroupsEmpty =
        !report.groups.empty() && std::all_of(report.groups.begin(), report.groups.end(), [](const DirGroup& g) {
            return g.children.empty();
        });
    if (allGroupsEmpty) {
        return; // a report without sessions says nothing about progress
    }
    // A listing answers the station's question; it is no sign that the upload moves on.
    if (isProgressReport) {
        m_lastUploadProgressAt = clock().now().toLocal();
    }
    // Must see the full report: the filter below removes just those sessions that this list is
    // made of.
    updateUploadExceptionResults(report);

    // Status 6 stands for a failed session and 4 for a cancelled one. The two are told apart
    // because a failure can also remove the device's finished entry.
    const bool hasFailed = anySession(report, [](const SessionMeta& s) { return s.uploadStatus == 6; });
    const bool hasCancelled = anySession(report, [](const SessionMeta& s) { return s.uploadStatus == 4; });
    DirectoryResult filtered = (hasFailed || hasCancelled) ? filterUploadSessions(report) : report;

    // The lists change in place: a ward's reports arrive every second per device, and copying every
    // list for each of them would cost more than the merge itself.
    m_state.uploadingResults.update([&](std::vector<DirectoryResult>& uploading) {
        m_state.finishedResults.update([&](std::vector<DirectoryResult>& finished) {
            mergeIntoLists(std::move(filtered), hasFailed, uploading, finished);
        });
    });
    // Checked right away and not at the next tick, so a progress report takes the warning down at
    // once.
    refreshUploadProgressStalledState();
}

// Keeps a device in at most one of the two lists. A device at 100 throughout moves to the front of
// the finished list; if it later reports a new session at 10, it is appended to the uploading list
// and its finished entry goes. Both indexes are looked up first and stay valid, because each list
// is changed at most once per call.
void ApplicationController::mergeIntoLists(DirectoryResult filtered,
                                           bool hadFailedSession,
                                           std::vector<DirectoryResult>& uploading,
                                           std::vector<DirectoryResult>& finished)
{
    const auto b = indexOfDevice(uploading, filtered.sn);
    const auto c = indexOfDevice(finished, filtered.sn);
    // Nothing is left to upload. If the sessions were merely cancelled, an earlier finished entry
    // stays; if one of them failed, that entry goes as well.
    if (filtered.groups.empty()) {
        if (b >= 0) {
            uploading.erase(uploading.begin() + b);
        }
        if (hadFailedSession && c >= 0) {
            finished.erase(finished.begin() + c);
        }
        return;
    }
    // Merged before the erase below, since the old entry is passed by pointer into the uploading
    // list.
    DirectoryResult merged = mergeDirectoryResult(b >= 0 ? &uploading[b] : nullptr, std::move(filtered));
    if (isAllFinished(merged)) {
        if (b >= 0) {
            uploading.erase(uploading.begin() + b);
        }
        if (c >= 0) {
            finished[c] = std::move(merged);
        } else {
            finished.insert(finished.begin(), std::move(merged));
        }
        return;
    }
    if (b >= 0) {
        uploading[b] = std::move(merged);
    } else {
        uploading.push_back(std::move(merged));
    }
    if (c >= 0) {
        finished.erase(finished.begin() + c);
    }
}

// Groups that lose their last session are dropped too, so an empty groups list tells
// mergeIntoLists that nothing remains.
DirectoryResult ApplicationController::filterUploadSessions(const DirectoryResult& report)
{
    DirectoryResult copy = report;
    copy.groups.clear();
    for (const DirGroup& group : report.groups) {
        DirGroup kept = group;
        kept.children.clear();
        for (const SessionMeta& session : group.children) {
            if (session.uploadStatus != 4 && session.uploadStatus != 6) {
                kept.children.push_back(session);
            }
        }
        if (!kept.children.empty()) {
            copy.groups.push_back(std::move(kept));
        }
    }
    return copy;
}

// The fresh report decides which groups and sessions exist and what their figures are; the old
// entry supplies just the user's ticks and expanded states. Groups are matched by folder and
// sessions by name within it, so a session missing from the fresh report disappears along with its
// tick.
DirectoryResult ApplicationController::mergeDirectoryResult(const DirectoryResult* old, DirectoryResult fresh)
{
    if (old == nullptr) {
        return fresh;
    }
    fresh.isExpanded = old->isExpanded;
    fresh.isChecked = old->isChecked;
    for (DirGroup& group : fresh.groups) {
        const auto oldGroup = std::find_if(
            old->groups.begin(), old->groups.end(), [&](const DirGroup& g) { return g.parentDir == group.parentDir; });
        if (oldGroup == old->groups.end()) {
            continue;
        }
        group.isExpanded = oldGroup->isExpanded;
        group.isChecked = oldGroup->isChecked;
        for (SessionMeta& session : group.children) {
            const auto oldSession = std::find_if(oldGroup->children.begin(),
                                                 oldGroup->children.end(),
                                                 [&](const SessionMeta& s) { return s.name == session.name; });
            if (oldSession != oldGroup->children.end()) {
                session.isChecked = oldSession->isChecked;
            }
        }
    }
    return fresh;
}

// Cancelled sessions do not count. Sessions at 100 and 100 plus a cancelled one at 30 are
// finished, while 100 and 99 are not. An entry with no countable session is not finished either,
// since counted stays false.
bool ApplicationController::isAllFinished(const DirectoryResult& entry)
{
    bool counted = false;
    for (const DirGroup& group : entry.groups) {
        for (const SessionMeta& session : group.children) {
            if (session.uploadStatus == 4) {
                continue;
            }
            counted = true;
            if (session.progress < 100) {
                return false;
            }
        }
    }
    return counted;
}

// Brings the device's failed and cancelled sessions up to date. It edits a copy and publishes it
// once at the end. Folders the report does not mention keep their sessions.
void ApplicationController::updateUploadExceptionResults(const DirectoryResult& report)
{
    std::vector<DirectoryResult> exceptions = m_state.exceptionResults.get();
    const auto a = indexOfDevice(exceptions, report.sn);
    std::vector<DirGroup> groups; // ordered by first appearance of their folder
    if (a >= 0) {
        groups = exceptions[a].groups;
        for (DirGroup& g : groups) {
            g.isChecked = false;
        }
    }
    for (const DirGroup& reported : report.groups) {
        auto existing = std::find_if(
            groups.begin(), groups.end(), [&](const DirGroup& g) { return g.parentDir == reported.parentDir; });
        std::vector<SessionMeta> sessions = existing != groups.end() ? existing->children : std::vector<SessionMeta>{};
        for (const SessionMeta& session : reported.children) {
            // The earlier record is removed whatever the new status is, so a session that uploads
            // again leaves the exceptions, and one that fails again is listed once with its latest
            // figures.
            std::erase_if(sessions, [&](const SessionMeta& s) { return s.name == session.name; });
            if (session.uploadStatus == 4 || session.uploadStatus == 6) {
                sessions.push_back(session);
            }
        }
        if (sessions.empty()) {
            if (existing != groups.end()) {
                // The erase invalidates the iterator, so the loop has to go straight on to the
                // next folder.
                groups.erase(existing);
            }
            continue;
        }
        // The reported group supplies the folder's own fields, while the sessions are the combined
        // ones and the expanded state is the one the user left; a new folder starts expanded.
        DirGroup next = reported;
        next.children = std::move(sessions);
        next.isChecked = false;
        next.isExpanded = existing != groups.end() ? existing->isExpanded : true;
        if (existing != groups.end()) {
            *existing = std::move(next);
        } else {
            groups.push_back(std::move(next));
        }
    }
    bool expanded = true;
    if (a >= 0) {
        expanded = exceptions[a].isExpanded;
        // The old entry is taken out first and its successor goes in at the same index, so the
        // device keeps its place. When no exceptions remain, nothing is put back and the device
        // disappears.
        exceptions.erase(exceptions.begin() + a);
    }
    if (!groups.empty()) {
        DirectoryResult entry;
        entry.sn = report.sn;
        entry.groups = std::move(groups);
        entry.isExpanded = expanded;
        entry.isChecked = false;
        if (a >= 0) {
            exceptions.insert(exceptions.begin() + a, std::move(entry));
        } else {
            exceptions.push_back(std::move(entry));
        }
    }
    m_state.exceptionResults.set(std::move(exceptions));
}

// Answers whether a stall is possible at all. A cancelled session is passed over whatever its
// progress, and one other session below 100 is enough for true.
bool ApplicationController::hasIncompleteUploadTasks() const
{
    const auto& uploading = m_state.uploadingResults.get();
    if (uploading.empty()) {
        return false;
    }
    bool sawSession = false;
    for (const DirectoryResult& entry : uploading) {
        for (const DirGroup& group : entry.groups) {
            for (const SessionMeta& session : group.children) {
                sawSession = true;
                if (session.uploadStatus != 4 && session.progress < 100) {
                    return true;
                }
            }
        }
    }
    // Reached when no unfinished session was found. Entries that hold no sessions at all count as
    // incomplete, because nothing shows that they are done.
    return !sawSession;
}

// Runs at each timer tick and after each report taken in. The time of the last progress report is
// shared by the devices, so a report from one of them takes the warning down for the others too.
void ApplicationController::refreshUploadProgressStalledState()
{
    const auto clearWarning = [this] {
        // Writes to the observables just when a warning is up, which spares their listeners a
        // change at each quiet tick.
        if (m_state.uploadStalled.get()) {
            m_state.uploadStalled.set(false);
            m_state.uploadStalledMessage.set(QString());
        }
    };
    if (!hasIncompleteUploadTasks()) {
        clearWarning();
        return;
    }
    // Without a first progress report there is no moment to measure from, so the warning is left
    // as it is.
    if (!m_lastUploadProgressAt) {
        return;
    }
    const std::int64_t elapsedMicros = clock().now().microsSinceEpoch() - m_lastUploadProgressAt->microsSinceEpoch();
    // Whole seconds, truncated, against 30: the same as the elapsed time against 30 s.
    if (elapsedMicros < std::chrono::duration_cast<std::chrono::microseconds>(stallAfter).count()) {
        clearWarning();
        return;
    }
    m_state.uploadStalled.set(true);
    m_state.uploadStalledMessage.set(kStalledMessage);
    // Called at each tick while the stall lasts; the spacing between requests is kept per device
    // inside.
    askStalledDevicesForListings();
}

void ApplicationController::askStalledDevicesForListings()
{
    const auto& uploading = m_state.uploadingResults.get();
    // Forgets devices that are no longer uploading, so the map does not keep growing and a device
    // that comes back can be asked without waiting out an old period.
    std::erase_if(m_listingAskedAt,
                  [&uploading](const auto& asked) { return indexOfDevice(uploading, asked.first) < 0; });
    if (!requestDirectory) {
        return;
    }
    // The difference is compared with a count of microseconds, so the monotonic clock has to count
    // in microseconds as well. A device asked at second 100 is skipped at 120 and asked again from
    // 130 on, with stallAfter at 30 s.
    const std::int64_t now = clock().monotonic().count();
    const std::int64_t period = std::chrono::duration_cast<std::chrono::microseconds>(stallAfter).count();
    for (const DirectoryResult& entry : uploading) {
        const bool unfinished =
            anySession(entry, [](const SessionMeta& s) { return s.uploadStatus != 4 && s.progress < 100; });
        if (!unfinished) {
            continue;
        }
        const auto asked = m_listingAskedAt.find(entry.sn);
        if (asked != m_listingAskedAt.end() && now - asked->second < period) {
            continue;
        }
        // Noted before the request starts, so a failed request also waits for the next period. The
        // request must not change the uploading list while it is being started, because this loop
        // still walks it.
        m_listingAskedAt[entry.sn] = now;
        detach(askForListingQuietly(requestDirectory, entry.sn));
    }
}

// Reads the sessions' ticks alone; a ticked device or group has an effect just through its ticked
// sessions. Groups and devices without one are left out, so an empty result means that nothing is
// selected.
std::vector<Upload72DeviceCommand> ApplicationController::selectedUpload72Commands() const
{
    std::vector<Upload72DeviceCommand> commands;
    for (const DirectoryResult& entry : m_state.uploadingResults.get()) {
        Upload72DeviceCommand command{entry.sn, {}};
        for (const DirGroup& group : entry.groups) {
            QStringList names;
            for (const SessionMeta& session : group.children) {
                if (session.isChecked) {
                    names.append(session.name);
                }
            }
            if (!names.isEmpty()) {
                command.groups.push_back({group.parentDir, names});
            }
        }
        if (!command.groups.empty()) {
            commands.push_back(std::move(command));
        }
    }
    return commands;
}

// The narrowest target wins: a given session, otherwise a given group, otherwise the whole device.
// A target with no named session gives an empty list, which the submit step answers with the
// nothing-selected warning.
std::vector<Upload72DeviceCommand> ApplicationController::upload72CommandsForTarget(const DirectoryResult& entry,
                                                                                    const DirGroup* group,
                                                                                    const SessionMeta* session)
{
    std::vector<Upload72CommandGroup> groups;
    if (session != nullptr) {
        if (!session->name.isEmpty()) {
            groups.push_back({group != nullptr ? group->parentDir : QString(), {session->name}});
        }
    } else if (group != nullptr) {
        const QStringList names = namedSessions(*group);
        if (!names.isEmpty()) {
            groups.push_back({group->parentDir, names});
        }
    } else {
        for (const DirGroup& g : entry.groups) {
            const QStringList names = namedSessions(g);
            if (!names.isEmpty()) {
                groups.push_back({g.parentDir, names});
            }
        }
    }
    if (groups.empty()) {
        return {};
    }
    return {Upload72DeviceCommand{entry.sn, std::move(groups)}};
}

namespace {

const QString continueLabel = QStringLiteral("继续上传");
const QString pauseLabel = QStringLiteral("暂停上传");
const QString cancelLabel = QStringLiteral("取消上传");

} // namespace

// The target is taken by value, because the lists it was picked from can change while the command
// is under way. The opcode 3 has to match the one in pauseSelectedUploadTasks.
QCoro::Task<> ApplicationController::pauseUploadTarget(DirectoryResult entry,
                                                       std::optional<DirGroup> group,
                                                       std::optional<SessionMeta> session)
{
    co_await submitUploadTargetControl({pauseLabel, 3, QStringLiteral("暂停上传指令已提交给设备执行")},
                                       std::move(entry),
                                       std::move(group),
                                       std::move(session));
}

QCoro::Task<> ApplicationController::continueUploadTarget(DirectoryResult entry,
                                                          std::optional<DirGroup> group,
                                                          std::optional<SessionMeta> session)
{
    co_await submitUploadTargetControl({continueLabel, 2, QStringLiteral("继续上传指令已提交给设备执行")},
                                       std::move(entry),
                                       std::move(group),
                                       std::move(session));
}

QCoro::Task<> ApplicationController::cancelUploadTarget(DirectoryResult entry,
                                                        QWidget* context,
                                                        std::optional<DirGroup> group,
                                                        std::optional<SessionMeta> session)
{
    // The question can stay open for long, so the controller is tested again before a member
    // function is called on it.
    const QPointer<ApplicationController> self(this);
    const bool confirmed = co_await confirmCancel(context);
    if (!self || !confirmed) {
        co_return;
    }
    co_await submitUploadTargetControl({cancelLabel, 4, QStringLiteral("取消上传指令已提交给设备执行")},
                                       std::move(entry),
                                       std::move(group),
                                       std::move(session));
}

QCoro::Task<> ApplicationController::pauseSelectedUploadTasks()
{
    co_await submitSelectedUploadControl({pauseLabel, 3, QStringLiteral("暂停上传指令已提交给设备执行")});
}

QCoro::Task<> ApplicationController::continueSelectedUploadTasks()
{
    co_await submitSelectedUploadControl({continueLabel, 2, QStringLiteral("继续上传指令已提交给设备执行")});
}

QCoro::Task<> ApplicationController::cancelSelectedUploadTasks(QWidget* context)
{
    const QPointer<ApplicationController> self(this);
    const bool confirmed = co_await confirmCancel(context);
    if (!self || !confirmed) {
        co_return;
    }
    // The selection is read after the answer, so ticks changed while the question was open are
    // taken into account.
    co_await submitSelectedUploadControl({cancelLabel, 4, QStringLiteral("取消上传指令已提交给设备执行")});
}

void ApplicationController::setCancelConfirmation(ConfirmCancel confirm)
{
    // An empty function brings back the default question, so confirmCancel has something to call.
    m_confirmCancel = confirm ? std::move(confirm) : defaultConfirm;
}

QCoro::Task<bool> ApplicationController::confirmCancel(QWidget* context)
{
    // The local copy keeps the function alive while its question is open, even if
    // setCancelConfirmation replaces the member or the controller is destroyed. No member is used
    // after the await.
    const ConfirmCancel confirm = m_confirmCancel;
    const bool answer = co_await confirm(context);
    co_return answer;
}

QCoro::Task<> ApplicationController::submitUploadTargetControl(Operation operation,
                                                               DirectoryResult entry,
                                                               std::optional<DirGroup> group,
                                                               std::optional<SessionMeta> session)
{
    // The pointers lead to this coroutine's own parameters and are used before the first
    // suspension. False leaves the ticks alone, since a command for one row says nothing about the
    // selection.
    auto commands = upload72CommandsForTarget(entry, group ? &*group : nullptr, session ? &*session : nullptr);
    co_await submitSelectedUploadControl(std::move(operation), false, std::move(commands));
}

QCoro::Task<> ApplicationController::submitSelectedUploadControl(
    Operation operation, bool clearSelectionsOnSuccess, std::optional<std::vector<Upload72DeviceCommand>> commands)
{
    // The state's flag covers a command sent from here, and the service's check covers one already
    // running there. Neither case queues the new command; the user gets a warning instead.
    if (m_state.uploadControlBusy.get() || m_commandService.hasCurrentOperation()) {
        ToastService::warning(Upload72CommandService::kBusyText);
        co_return;
    }
    // No list means the current selection, while a list that is given but empty stays empty and
    // leads to the warning below.
    std::vector<Upload72DeviceCommand> toSend = commands ? std::move(*commands) : selectedUpload72Commands();
    if (toSend.empty()) {
        ToastService::warning(kNothingSelectedText);
        co_return;
    }
    // Set before the await, so a second press meanwhile ends in the busy warning.
    m_state.uploadControlBusy.set(true);
    m_state.uploadControlStatusText.set(QStringLiteral("等待") + operation.label + QStringLiteral("回执..."));
    const QPointer<ApplicationController> self(this);
    Upload72CommandResult result;
    try {
        result = co_await m_commandService.submit(
            operation.label, std::move(toSend), operation.opcode, operation.successText);
    } catch (...) {
        // The flag has to be released on failure too, otherwise later commands would be refused as
        // busy. The exception then goes on to the caller.
        if (self) {
            m_state.uploadControlBusy.set(false);
            m_state.uploadControlStatusText.set(QString());
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    handleUploadControlResult(result, clearSelectionsOnSuccess);
    m_state.uploadControlBusy.set(false);
    m_state.uploadControlStatusText.set(QString());
}

void ApplicationController::handleUploadControlResult(const Upload72CommandResult& result,
                                                      bool clearSelectionsOnSuccess)
{
    // One session that succeeded is enough to clear the whole selection, even when the result as a
    // whole is a warning or an error; the level decides just the kind of toast.
    if (clearSelectionsOnSuccess && result.hasSucceededSessions) {
        clearCurrentUploadSelections();
    }
    switch (result.level) {
    case Upload72CommandPromptLevel::success:
        ToastService::success(result.message);
        break;
    case Upload72CommandPromptLevel::warning:
        ToastService::warning(result.message);
        break;
    case Upload72CommandPromptLevel::error:
        ToastService::error(result.message);
        break;
    }
}

// Clears the ticks of devices, groups and sessions in a copy and writes it back if at least one
// was set, so an empty selection causes no change notice.
void ApplicationController::clearCurrentUploadSelections()
{
    std::vector<DirectoryResult> list = m_state.uploadingResults.get();
    bool changed = false;
    const auto clear = [&changed](bool& flag) {
        // The flag is noted before it is cleared; the other way round, no change would be seen.
        changed = changed || flag;
        flag = false;
    };
    for (DirectoryResult& entry : list) {
        clear(entry.isChecked);
        for (DirGroup& group : entry.groups) {
            clear(group.isChecked);
            for (SessionMeta& session : group.children) {
                clear(session.isChecked);
            }
        }
    }
    if (changed) {
        m_state.uploadingResults.update([&](auto& current) { current = std::move(list); });
    }
}

} // namespace qv
