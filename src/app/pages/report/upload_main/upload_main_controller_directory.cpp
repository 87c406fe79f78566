// The storage-card side of the upload page: directory requests (type 130) with their one shared
// wait, the listings that come back, and their check and expand marks.

#include "common/widgets/toast_service.h"
#include "core/mqtt/device_command_topic.h"
#include "core/protocol/packet_tool.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "upload_directory_rules.h"
#include "upload_main_controller.h"

#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

namespace qv::upload {

namespace {

// The MQTT quality of service handed to the publisher; at this level a message may be delivered
// more than once.
constexpr int atLeastOnce = 1;
constexpr std::uint16_t directoryType = 130;

const QString kCardAbnormalText = QStringLiteral("SD卡异常，无法读取");
const QString kReadFailedText = QStringLiteral("SD卡读取失败,请稍后再试");

} // namespace

// Returns -1 when the device has no listing. The index holds only until listings are added or
// removed.
int UploadMainController::listingIndex(const QString& sn) const
{
    const DirectoryList& listings = m_state.directoryResults.get();
    for (std::size_t i = 0; i < listings.size(); ++i) {
        if (listings[i].sn == sn) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Runs the change on the listing inside an update of directoryResults. Without a listing the
// change is not called, nothing is updated, and the result is false. The update happens even if
// the change itself decides to do nothing.
template <typename Fn>
bool UploadMainController::updateListing(const QString& sn, Fn&& change)
{
    const int index = listingIndex(sn);
    if (index < 0) {
        return false;
    }
    m_state.directoryResults.update(
        [&](DirectoryList& listings) { change(listings[static_cast<std::size_t>(index)]); });
    return true;
}

// The listing on the page decides first, then the choice remembered for the device; without
// either, deleted sessions are left out.
bool UploadMainController::includeDeletedForDeviceSn(const QString& sn) const
{
    const int index = listingIndex(sn);
    if (index >= 0) {
        return m_state.directoryResults.get()[static_cast<std::size_t>(index)].includeDeleted;
    }
    return m_includeDeletedBySn.value(sn, false);
}

// Expects the check mark to be set already; sendDrectoryCommand reads it to tell a selection from
// a deselection.
QCoro::Task<> UploadMainController::onDeviceSelectionChanged(DeviceRef device)
{
    if (!device) {
        co_return;
    }
    const bool includeDeleted = includeDeletedForDeviceSn(device->deviceNumber);
    co_await sendDrectoryCommand(std::move(device), includeDeleted);
}

// For a checked device this requests the directory and leaves a wait behind, which handleDeviceDic
// or the timeout ends. For an unchecked one it clears away wait and listing and sends nothing.
QCoro::Task<> UploadMainController::sendDrectoryCommand(DeviceRef device, bool includeDeleted)
{
    if (!device) {
        co_return;
    }
    // Taken as the server gives it; the topic helper refuses what would leave the device's topic.
    const QString sn = device->deviceNumber;
    if (!device->isChecked) {
        const int index = listingIndex(sn);
        if (index >= 0) {
            // Saved before the listing is erased, so that checking the device again asks with the
            // same choice.
            m_includeDeletedBySn.insert(sn,
                                        m_state.directoryResults.get()[static_cast<std::size_t>(index)].includeDeleted);
            m_state.directoryResults.update(
                [index](DirectoryList& listings) { listings.erase(listings.begin() + index); });
        }
        // Done separately because removeDirectoryWaiting touches the reading set only for a device
        // that is actually waiting.
        setDeviceReading(sn, false);
        removeDirectoryWaiting(sn);
        syncSelectedDevicesAndFileList();
        co_return;
    }

    // Bit 0 has to be set for the card to be read: a status of 3 goes on, a status of 2 stops
    // here. A device that has sent no information yet is asked anyway.
    if (device->deviceInfoMqtt && (device->deviceInfoMqtt->sdCardStatus & 1) == 0) {
        removeDirectoryWaiting(sn);
        clearFailedDirectoryDevices({sn});
        ToastService::error(kCardAbnormalText);
        co_return;
    }

    // Stored before sending, because handleDeviceDic takes the choice for the incoming listing
    // from here.
    m_includeDeletedBySn.insert(sn, includeDeleted);
    const int index = listingIndex(sn);
    if (index >= 0) {
        const DirectoryResult& shown = m_state.directoryResults.get()[static_cast<std::size_t>(index)];
        // Changed as a copy and compared, so a listing that stays the same causes no update.
        DirectoryResult changed = shown;
        changed.includeDeleted = includeDeleted;
        clearDirectoryChecks(changed);
        if (!(changed == shown)) {
            updateListing(sn, [&changed](DirectoryResult& listing) { listing = std::move(changed); });
        }
    }

    const QPointer<UploadMainController> self(this);
    // Carries the failure out of the try block, so that self is tested once before any member is
    // used again.
    bool failed = false;
    try {
        const QString topic = deviceCommandTopic(sn);
        const auto payload = buildDirectoryPayload(includeDeleted);
        const std::vector<std::uint8_t> frame = PacketTool::buildFrame(directoryType, sn, payload);
        QByteArray bytes(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
        // The wait begins before the message is sent; a reply that arrives during the await then
        // finds a wait to end. Started afterwards, it would run into the timeout although the
        // listing had come.
        addDirectoryWaiting(sn);
        if (!directoryPublisher) {
            // Caught just below, so a missing publisher ends like a failed send and the user sees
            // the common read error, not this text.
            throw StateError(QStringLiteral("MQTT 服务正在连接或暂不可用"));
        }
        co_await directoryPublisher(topic, std::move(bytes), atLeastOnce);
    } catch (const std::exception&) {
        failed = true;
    }
    // After a successful send the wait goes on, since the listing comes separately.
    if (!self || !failed) {
        co_return;
    }
    removeDirectoryWaiting(sn);
    clearFailedDirectoryDevices({sn});
    ToastService::error(kReadFailedText);
}

void UploadMainController::addDirectoryWaiting(const QString& sn)
{
    // Each number is listed once, because the length of the list is the device count shown to the
    // user.
    if (!m_directoryWaitingSns.contains(sn)) {
        m_directoryWaitingSns.append(sn);
    }
    setDeviceReading(sn, true);
    refreshDirectoryWaitingUI();
    // One wait for all devices, counted from the latest request.
    if (m_directoryWaitTimer) {
        m_directoryWaitTimer->stop();
        m_directoryWaitTimer->deleteLater();
    }
    // If A is asked first and B four seconds later, the time for both starts again with B. The
    // controller is the timer's parent, so the timer is destroyed with it.
    m_directoryWaitTimer = new QTimer(this);
    m_directoryWaitTimer->setSingleShot(true);
    connect(m_directoryWaitTimer, &QTimer::timeout, this, [this] { handleDirectoryWaitTimeout(); });
    m_directoryWaitTimer->start(directoryWaitTimeout);
}

// All devices still waiting fail together, with a single message.
void UploadMainController::handleDirectoryWaitTimeout()
{
    if (m_directoryWaitTimer) {
        // This runs from the timer's own signal, so the timer is deleted later and not on the
        // spot.
        m_directoryWaitTimer->deleteLater();
        m_directoryWaitTimer = nullptr;
    }
    if (m_directoryWaitingSns.isEmpty()) {
        return;
    }
    // Emptied first, so that refreshDirectoryWaitingUI below finds no waiting device and shows the
    // idle text.
    const QStringList failed = std::exchange(m_directoryWaitingSns, {});
    QSet<QString> reading = m_state.readingDeviceSns.get();
    for (const QString& sn : failed) {
        reading.remove(sn);
    }
    // All numbers are removed in one copy and announced once, instead of once per device through
    // setDeviceReading.
    m_state.readingDeviceSns.update([&reading](QSet<QString>& shown) { shown = std::move(reading); });
    clearFailedDirectoryDevices(failed);
    refreshDirectoryWaitingUI();
    if (m_state.directoryResults.get().empty()) {
        m_state.showFileList.set(false);
    }
    ToastService::error(kReadFailedText);
}

// Unchecks the named devices; the synchronisation then drops their listings. Numbers not in the
// device list are ignored.
void UploadMainController::clearFailedDirectoryDevices(const QStringList& sns)
{
    bool unchecked = false;
    for (const DeviceRef& device : m_state.deviceList.get()) {
        if (device->isChecked && sns.contains(device->deviceNumber)) {
            device->isChecked = false;
            unchecked = true;
        }
    }
    syncSelectedDevicesAndFileList();
    if (unchecked) {
        refreshDeviceLists();
    }
}

// Check marks change inside the shared records while the lists themselves stay the same, so the
// lists are refreshed explicitly.
void UploadMainController::refreshDeviceLists()
{
    m_state.deviceList.refresh();
    m_state.onlineDevices.refresh();
    m_state.offlineDevices.refresh();
}

void UploadMainController::handleDeviceDic(const DirectoryResult& result)
{
    const QString sn = result.sn;
    // Ends the wait for any reply, even if the listing is discarded below because the device was
    // deselected meanwhile.
    removeDirectoryWaiting(sn);

    DirectoryResult listing = result;
    // Ordered before the groups are folded, because the first group after ordering is the one that
    // opens.
    orderDirectoryListing(listing);
    clearDirectoryChecks(listing);
    listing.isExpanded = true;
    for (DirGroup& group : listing.groups) {
        group.isExpanded = false;
    }
    if (!listing.groups.empty()) {
        listing.groups.front().isExpanded = true;
    }
    // The choice made on the page wins over the value in the reply, which is used only when
    // nothing was stored.
    listing.includeDeleted = m_includeDeletedBySn.value(sn, listing.includeDeleted);

    const DeviceRef device = findDevice(sn);
    // A late reply for a device that is gone, offline or unchecked is not shown, and any listing
    // it still has is removed.
    if (device && device->alive && device->isChecked) {
        // An existing listing keeps its place and its own expanded state; only groups, check mark
        // and choice are replaced. If there is none, the callback has not run, so the groups are
        // still there to be appended.
        const bool replaced = updateListing(sn, [&listing](DirectoryResult& shown) {
            shown.groups = std::move(listing.groups);
            shown.isChecked = false;
            shown.includeDeleted = listing.includeDeleted;
        });
        if (!replaced) {
            m_state.directoryResults.update(
                [&listing](DirectoryList& listings) { listings.push_back(std::move(listing)); });
        }
    } else {
        const int index = listingIndex(sn);
        if (index >= 0) {
            m_state.directoryResults.update(
                [index](DirectoryList& listings) { listings.erase(listings.begin() + index); });
        }
    }
    syncSelectedDevicesAndFileList();
}

void UploadMainController::onDeviceToggleChanged(const QString& sn, bool includeDeleted)
{
    // The listing is changed before the request because, for an unchecked device,
    // sendDrectoryCommand copies the listing's value back into the store; an old value there would
    // undo the new choice.
    updateListing(sn, [includeDeleted](DirectoryResult& listing) { listing.includeDeleted = includeDeleted; });
    m_includeDeletedBySn.insert(sn, includeDeleted);
    DeviceRef device;
    for (const auto* list : {&m_state.onlineDevices.get(), &m_state.offlineDevices.get()}) {
        const auto found =
            std::ranges::find_if(*list, [&sn](const DeviceRef& entry) { return entry->deviceNumber == sn; });
        if (found != list->end()) {
            device = *found;
            break;
        }
    }
    // A device the filters hide keeps the stored choice for its next request.
    if (device) {
        detach(sendDrectoryCommand(device, includeDeleted));
    }
}

void UploadMainController::toggleDevice(const QString& sn)
{
    updateListing(sn, [](DirectoryResult& listing) { listing.isExpanded = !listing.isExpanded; });
}

void UploadMainController::toggleDevice(const QString& sn, int groupIndex)
{
    updateListing(sn, [groupIndex](DirectoryResult& listing) {
        if (groupIndex >= 0 && static_cast<std::size_t>(groupIndex) < listing.groups.size()) {
            DirGroup& group = listing.groups[static_cast<std::size_t>(groupIndex)];
            group.isExpanded = !group.isExpanded;
        }
    });
}

// The new mark is forced onto all groups and sessions, so a partly checked listing ends up wholly
// checked or wholly unchecked.
void UploadMainController::toggleDeviceAll(const QString& sn)
{
    updateListing(sn, [](DirectoryResult& listing) {
        listing.isChecked = !listing.isChecked;
        for (DirGroup& group : listing.groups) {
            group.isChecked = listing.isChecked;
            for (SessionMeta& session : group.children) {
                session.isChecked = listing.isChecked;
            }
        }
    });
}

// The sessions take the group's new mark, after which the listing's checks are recomputed. An
// index outside the groups changes nothing.
void UploadMainController::toggleGroupAll(const QString& sn, int groupIndex)
{
    updateListing(sn, [groupIndex](DirectoryResult& listing) {
        if (groupIndex < 0 || static_cast<std::size_t>(groupIndex) >= listing.groups.size()) {
            return;
        }
        DirGroup& group = listing.groups[static_cast<std::size_t>(groupIndex)];
        group.isChecked = !group.isChecked;
        for (SessionMeta& session : group.children) {
            session.isChecked = group.isChecked;
        }
        recomputeDirectoryChecks(listing);
    });
}

void UploadMainController::toggleFile(const QString& sn, int groupIndex, int sessionIndex)
{
    updateListing(sn, [groupIndex, sessionIndex](DirectoryResult& listing) {
        if (groupIndex < 0 || static_cast<std::size_t>(groupIndex) >= listing.groups.size()) {
            return;
        }
        DirGroup& group = listing.groups[static_cast<std::size_t>(groupIndex)];
        // Checked only after the group index, since the valid range depends on the group: with
        // three sessions, 0 to 2 are accepted.
        if (sessionIndex < 0 || static_cast<std::size_t>(sessionIndex) >= group.children.size()) {
            return;
        }
        SessionMeta& session = group.children[static_cast<std::size_t>(sessionIndex)];
        session.isChecked = !session.isChecked;
        recomputeDirectoryChecks(listing);
    });
}

// Counts across the listings of all devices, so the limit in uploadSelectedFiles applies to the
// whole upload and not to each device.
int UploadMainController::selectedSessionCount() const
{
    return selectionSummary(m_state.directoryResults.get()).count;
}

} // namespace qv::upload
