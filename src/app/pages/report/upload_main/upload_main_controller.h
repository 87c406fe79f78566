#pragma once

#include "common/entities/device/device_heartbeat_mqtt.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/org/org_records.h"
#include "common/entities/user/user_login_entities.h"
#include "toolkit/controller.h"
#include "toolkit/date_time.h"
#include "toolkit/observable.h"
#include "toolkit/subscription.h"
#include "upload_main_state.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>

class QTimer;

namespace qv {
class Upload72CommandService;
struct Upload72CommandResult;
struct Upload72DeviceCommand;
} // namespace qv

namespace qv::upload {

struct UploadMainControllerTestPeer;

// The upload page's controller, for both tabs: the ward's devices with their live connection state
// and the upload tab's filters, and the paged list of sessions the server already holds. Registered
// lazily by the application frame; the frame resumes it on every switch to the page and the ward
// home hands it every device it re-binds.
class UploadMainController : public Controller
{
    Q_OBJECT

public:
    // Publishes a directory request: topic, frame bytes, QoS.
    using DirectoryPublisher = std::function<QCoro::Task<>(QString topic, QByteArray frame, int qos)>;
    // Asks whether the checked sessions are to be deleted; true only for "确认".
    using DeleteConfirmation = std::function<QCoro::Task<bool>()>;

    // Sessions one upload may name, over all devices together.
    static constexpr int kMaxUploadSessions = 50;

    UploadMainController();
    ~UploadMainController() override;

    [[nodiscard]] UploadMainState& state()
    {
        return m_state;
    }

    [[nodiscard]] const UploadMainState& state() const
    {
        return m_state;
    }

    // The application-wide upload-control service, shared with the frame's upload tree; never
    // closed here.
    Upload72CommandService& upload72CommandService;
    DirectoryPublisher directoryPublisher;
    DeleteConfirmation confirmDelete;

    // Durations; tests shorten them.
    std::chrono::milliseconds directoryWaitTimeout{8000};
    std::chrono::milliseconds heartbeatCheckInterval{1000};
    std::chrono::milliseconds searchDelay{250};
    // A busy load of the uploaded-data list shows its loading display at least this long, so a fast
    // reply does not flash the table.
    std::chrono::milliseconds storageLoadingMinimum{300};

    // 0 "上传数据", 1 "已上传数据".
    Observable<int> currentPage{0};
    // Search texts of the upload tab.
    Observable<QString> patientNameController;
    Observable<QString> patientNumberController;
    Observable<QString> deviceNumberController;
    // Search texts of the uploaded-data tab.
    Observable<QString> storageDeviceNumberController;
    Observable<QString> storagePatientNumberController;
    Observable<QString> storagePatientNameController;

    void onReady() override;
    void onClose() override;

    // ---- devices, rooms and wards ----

    // The four loads at once; fails when one of them failed, after all have ended.
    QCoro::Task<> asyncLoadAllData();
    // Reloads rooms and devices and the room options, not awaited.
    void onResume();
    // Fails, with the list as it was, when the rooms and devices cannot be loaded.
    QCoro::Task<> getRoomsAndDevices();
    QCoro::Task<> getRoomList();
    QCoro::Task<> getWards();

    // The ward home changed the device's room, bed or patient.
    void syncDeviceBinding(const DeviceModel& device);

    void handleDeviceHeartbeat132(const DeviceHeartbeatMqtt& heartbeat);
    void handleDeviceUpdate128(const DeviceInfoMqtt& info);
    // ---- storage-card listings and commands ----

    // The view has just flipped the device's check mark: reads its directory or drops its listing.
    QCoro::Task<> onDeviceSelectionChanged(DeviceRef device);
    // Asks a checked device for its directory (type 130); for an unchecked one drops its listing.
    // Completes when the request is published; every failure has been shown.
    QCoro::Task<> sendDrectoryCommand(DeviceRef device, bool includeDeleted);
    // A complete listing from any device, requested by this station or not.
    void handleDeviceDic(const DirectoryResult& result);
    // The include-deleted switch of a shown listing.
    void onDeviceToggleChanged(const QString& sn, bool includeDeleted);
    // Expands or collapses a listing, or one of its folders.
    void toggleDevice(const QString& sn);
    void toggleDevice(const QString& sn, int groupIndex);
    // Check boxes of a listing, a folder and a session.
    void toggleDeviceAll(const QString& sn);
    void toggleGroupAll(const QString& sn, int groupIndex);
    void toggleFile(const QString& sn, int groupIndex, int sessionIndex);
    // Completes after the command's result has been shown.
    QCoro::Task<> uploadSelectedFiles();
    QCoro::Task<> deleteSelectedFiles();

    // The include-deleted choice of a device: its shown listing's, else the remembered one.
    [[nodiscard]] bool includeDeletedForDeviceSn(const QString& sn) const;
    [[nodiscard]] int selectedSessionCount() const;

    void changePage(int index);

    // Upload-tab search: the filters are applied after the search delay; ignored while one runs.
    QCoro::Task<> onSearch();
    QCoro::Task<> onResetUploadSearch();
    // Both take effect at the next application of the filters.
    void onUploadWardChanged(std::int64_t wardId);
    void onUploadRoomChanged(std::int64_t roomId);

    // ---- uploaded-data tab ----

    // Loads the page the pager points at. A busy load is dropped while another busy load runs;
    // silent loads always run. Fails when the request fails (after the loading minimum).
    QCoro::Task<> getStorageSessions(bool showLoading = false);
    // 0 first, 1 previous, 2 next, 3 last; a failed load shows "加载失败".
    QCoro::Task<> handlePageChange(int action);
    // A page chip or the jump field: the page index counted from 0.
    QCoro::Task<> onStoragePageJump(std::int64_t pageIndex);
    void onStorageSearch();
    QCoro::Task<> onResetStorageSearch();
    void onStorageWardChanged(std::int64_t wardId);
    void onStorageRoomChanged(std::int64_t roomId);

    // The signed-in user may choose any ward ("SuperAdmin").
    [[nodiscard]] bool canViewAllWards() const;

private:
    friend struct UploadMainControllerTestPeer;

    [[nodiscard]] static UserLoginResponseEntity profile();
    static QCoro::Task<bool> defaultConfirmDelete();
    [[nodiscard]] std::int64_t profileWardId() const;

    // ---- devices ----
    [[nodiscard]] DeviceList mergeFetchedDevicesWithLocalState(std::vector<DeviceModel> fetched) const;
    static void applyLatestGlobalDeviceState(DeviceModel& device, const DateTime& now);
    void reconcileDeviceUiAfterRefresh();
    void checkDeviceHeartbeat();
    void applyDeviceFilters();
    void clearOfflineSelectedDevices(const DeviceList& devices);
    [[nodiscard]] DeviceRef findDevice(const QString& sn) const;
    // The entry of the index of the device list as it is now (nullptr: no such SN); valid until the
    // list changes.
    [[nodiscard]] const DeviceRef* indexedDevice(const QString& sn) const;

    // ---- room options ----
    void applyUploadRoomFilter();
    void applyStorageRoomFilter();
    void applyRoomFilter(const Observable<std::int64_t>& wardFilter,
                         Observable<std::vector<RoomModel>>& options,
                         Observable<std::int64_t>& selectedRoomId);

    // ---- directory waits ----
    void addDirectoryWaiting(const QString& sn);
    void removeDirectoryWaiting(const QString& sn);
    void handleDirectoryWaitTimeout();
    void clearFailedDirectoryDevices(const QStringList& sns);
    void refreshDeviceLists();
    [[nodiscard]] int listingIndex(const QString& sn) const;
    // Changes the shown listing of the SN, when there is one, and announces the change.
    template <typename Fn>
    bool updateListing(const QString& sn, Fn&& change);

    // ---- commands ----
    [[nodiscard]] std::vector<Upload72DeviceCommand> selectedUpload72Commands() const;
    QCoro::Task<> submitSelectedFiles(QString label, int opcode, QString successText);
    void handleUpload72Result(int opcode,
                              const std::vector<Upload72DeviceCommand>& commands,
                              const Upload72CommandResult& result);
    void clearDeviceCheckedState();
    void clearDirectorySelections();
    bool refreshDirectoriesForUpload72Devices(const std::vector<Upload72DeviceCommand>& commands);
    void reloadStorageSilently();
    void setDeviceReading(const QString& sn, bool reading);
    void refreshDirectoryWaitingUI();
    void syncSelectedDevicesAndFileList();

    // ---- uploaded-data tab ----
    void resetStoragePageToFirst();
    void reloadStorageWithBusyDisplay();

    UploadMainState m_state;
    // The device list by SN, built again after any change of the list: every heartbeat of a ward
    // looks its device up, and a search through a thousand devices per heartbeat grows with the
    // square of the ward. The first device of an SN wins, as in the list.
    mutable QHash<QString, DeviceRef> m_devicesBySn;
    mutable bool m_devicesBySnStale = true;
    Subscription m_deviceListSub;
    Subscription m_deviceSub;
    Subscription m_heartbeatSub;
    Subscription m_deviceDicSub;
    QPointer<QTimer> m_heartbeatCheckTimer;
    QPointer<QTimer> m_directoryWaitTimer;
    // Devices whose directory reply is awaited, in the order they were asked.
    QStringList m_directoryWaitingSns;
    QHash<QString, bool> m_includeDeletedBySn;
};

} // namespace qv::upload
