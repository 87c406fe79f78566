#pragma once

#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/firmware_ota_ui_status.h"
#include "common/entities/device/start_end_mqtt.h"
#include "common/entities/org/org_records.h"
#include "common/utils/consecutive_invalid_resp_display_filter.h"
#include "device_set_result.h"
#include "main_state.h"
#include "repaint_hub.h"
#include "toolkit/completion.h"
#include "toolkit/controller.h"
#include "toolkit/date_time.h"
#include "toolkit/subscription.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;
class QWidget;

namespace qv {

struct MainControllerTestPeer;

// The ward home's controller: display order of rooms and unassigned devices, the identity of the
// open live preview, the idle-logout coupling, the binding rules of drag and drop and the station
// broadcast of binding changes. Registered lazily by the application frame.
class MainController : public Controller
{
    Q_OBJECT

public:
    // Runs fn after the delay unless the controller is gone; tests replace it to decide when.
    using DelayScheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    static inline const QString kPreviewClosedText = QStringLiteral("预览控制器已关闭");
    static inline const QString kBroadcastTopic = QStringLiteral("client/broadcast");
    static constexpr std::uint16_t kClientBroadcastType = 1001;

    MainController();
    ~MainController() override;

    [[nodiscard]] MainState& state()
    {
        return m_state;
    }

    [[nodiscard]] RepaintHub& repaintHub()
    {
        return m_repaintHub;
    }

    void onInit() override;
    void onReady() override;
    void onClose() override;

    // No idle logout while a live preview is open or a loaded device previews or records.
    [[nodiscard]] bool hasActivePreviewOrRecording() const;
    [[nodiscard]] bool isDeviceRecording(const QString& sn, const std::optional<DeviceInfoMqtt>& deviceInfo) const;
    [[nodiscard]] std::optional<DateTime> recordStartedAtForDevice(const QString& sn) const;

    // Binding rules.
    [[nodiscard]] bool canTransferToRoom(const DeviceModel& device, const RoomModel& room) const;
    void
    startDeviceDrag(const DeviceModel& device, bool fromEmptyList = false, std::optional<std::int64_t> fromRoomId = {});
    void finishDeviceDrag(QWidget* context);
    // The acceptance test of a room under a drag; a refusing room of another ward is remembered for
    // the mismatch hint at the end of the drag.
    [[nodiscard]] bool canTransferToRoomDuringDrag(const DeviceModel& device, const RoomModel& room);
    void leaveRoomDropTarget(const RoomModel& room);
    void setDelayScheduler(DelayScheduler scheduler);

    void setRejectedDropClearDelay(std::chrono::milliseconds delay)
    {
        m_rejectedDropClearDelay = delay;
    }

    // The patient administration unbound the device on the server: move it to the unassigned
    // devices here and tell the other stations. Throws StateError without an MQTT client, after
    // the home has changed.
    void handlePatientDeviceUnbound(std::int64_t deviceId, const QString& deviceSn);

    // Ward id → name, refilled by every load of the home.
    [[nodiscard]] QHash<std::int64_t, QString>& wardNameCache()
    {
        return m_wardNameCache;
    }

    // Waiters of preview starts; all fail with kPreviewClosedText once the controller closed.
    [[nodiscard]] Completion<DeviceInfoMqtt> previewDeviceInfoWaiter(const QString& sn);
    [[nodiscard]] Completion<StartEndMqtt> previewStartAckWaiter(const QString& sn);

    [[nodiscard]] bool isPreviewClosed() const
    {
        return m_previewClosed;
    }

    // Targeted repaints.
    void updateDeviceUI(const QString& sn);
    void updateRoomUI(std::int64_t roomId);
    void updateDeviceSections(const QString& sn,
                              std::optional<std::int64_t> roomId,
                              bool actions = false,
                              bool frame = false,
                              bool metrics = false,
                              bool title = false);
    [[nodiscard]] static QStringList deviceSectionIds(
        const QString& sn, std::optional<std::int64_t> roomId, bool actions, bool frame, bool metrics, bool title);
    [[nodiscard]] static QString roomUpdateId(std::int64_t roomId);
    [[nodiscard]] static QString deviceUpdateId(const QString& sn);
    [[nodiscard]] static QString emptyDeviceUpdateId(const QString& sn);
    [[nodiscard]] static QString deviceFrameUpdateId(const QString& sn);
    [[nodiscard]] static QString deviceTitleUpdateId(const QString& sn);
    [[nodiscard]] static QString deviceMetricsUpdateId(const QString& sn);
    [[nodiscard]] static QString deviceActionsUpdateId(const QString& sn);

    // Display order; the home's loading and live updates call these after changing the lists.
    void sortRoomsForDisplay();
    void sortEmptyDevicesForDisplay();
    static void sortRoomsForDisplay(std::vector<RoomModel>& rooms);
    static void sortEmptyDevicesForDisplay(std::vector<DeviceModel>& devices);
    [[nodiscard]] static bool isEmptyDeviceOnlineForDisplay(const DeviceModel& device);

    // Preview identity, for the home's loading and live updates.
    void syncActivePreviewIdentity(const DeviceModel& device, std::optional<RoomModel> room = {});
    void syncActivePreviewIdentityFromCurrentData();
    void clearPreviewStateForDevice(const RoomModel& room, const DeviceModel& device);
    void syncSessionIdleLogoutSuppression(bool refreshActivityWhenActive = false);
    // Stores the start cut to the second (none removes it) and syncs the idle-logout coupling.
    void setRecordStartedAt(const QString& sn, std::optional<DateTime> time);

    // ---- binding of devices to rooms, beds and patients ----
    // Opens the bind dialog for a room and a device; none when it was dismissed. Tests replace it.
    using BindDialogOpener = std::function<QCoro::Task<std::optional<DeviceSetResult>>(
        QWidget* context, RoomModel room, DeviceModel device)>;
    // Stops the open preview of a device before it leaves its room (full edition); a failure makes
    // the removal clear the preview state itself.
    using PreviewStopper = std::function<QCoro::Task<>(RoomModel room, DeviceModel device)>;

    void setBindDialogOpener(BindDialogOpener opener);
    void setPreviewStopper(PreviewStopper stopper);

    // A device dropped on a room: ward check, bind dialog, patient save, then the binding on the
    // server; the lists change only after the server accepted it.
    QCoro::Task<> transferToTarget(QWidget* context, RoomModel room, DeviceModel device);
    // New bed, remark or patient of a device in its room; refused while the device records.
    QCoro::Task<> changePatient(QWidget* context, RoomModel room, DeviceModel device);
    // Unbinds a device from its room after a confirmation; an open preview is closed first.
    QCoro::Task<> removeFromRoom(RoomModel room, DeviceModel device, QWidget* context = nullptr);

private:
    friend struct MainControllerTestPeer;

    struct RecordActionWaiter
    {
        int commandType = 0; // 70 start, 71 stop
        std::optional<std::int64_t> roomId;
        std::unique_ptr<QTimer> replyTimer;
        std::unique_ptr<QTimer> startConfirmTimer;
        bool startConfirmed = false;
    };

    [[nodiscard]] static DateTime normalizeToSecond(const DateTime& time);

    void registerSessionIdleLogoutSuppressor();
    void unregisterSessionIdleLogoutSuppressor();
    void cancelAllPreviewAckWaiters();
    void clearAllRecordActionWaiters();

    [[nodiscard]] bool isPreviewingDevice(const DeviceModel& device) const;
    [[nodiscard]] std::optional<RoomModel> findCurrentRoomById(std::optional<std::int64_t> roomId) const;
    QCoro::Task<> disposePreviewControllerForDevice(QString sn);

    [[nodiscard]] QString knownWardName(std::optional<std::int64_t> wardId,
                                        const std::optional<QString>& wardName) const;
    [[nodiscard]] QString resolveRoomWardName(const RoomModel& room) const;
    [[nodiscard]] QString resolveDeviceWardName(const DeviceModel& device) const;
    [[nodiscard]] std::int64_t resolveRoomWardId(const RoomModel& room) const;
    [[nodiscard]] std::int64_t resolveDeviceWardId(const DeviceModel& device) const;

    void clearRejectedDropTarget();
    void showRejectedDropHintIfNeeded(QWidget* context);
    void showDeviceRoomWardMismatchToast(QWidget* context, const DeviceModel& device, const RoomModel& room);
    [[nodiscard]] QString deviceRoomWardMismatchText(const DeviceModel& device, const RoomModel& room) const;

    void broadcastMainDelta(const DeviceModel& device,
                            std::optional<std::int64_t> fromRoomId,
                            int opCode,
                            std::int64_t toRoomId);
    void syncUploadMainDevice(const DeviceModel& device);

    [[nodiscard]] bool
    ensureDeviceAndRoomInSameWard(QWidget* context, const DeviceModel& device, const RoomModel& room);
    QCoro::Task<std::optional<PatientModel>>
    savePatientInfoForBinding(QWidget* context, PatientModel patient, bool shouldSave);
    QCoro::Task<PatientModel> resolveSavedPatient(PatientModel patient, nlohmann::ordered_json data);
    static void ensureDevicePatient(DeviceModel& device, const PatientModel& patient);
    QCoro::Task<std::optional<DeviceModel>>
    bindOnServer(QWidget* context, RoomModel room, DeviceModel device, DeviceSetResult result);
    QCoro::Task<> stopPreviewBeforeRemoval(RoomModel room, DeviceModel device);

    BindDialogOpener m_bindDialogOpener;
    PreviewStopper m_previewStopper;

    MainState m_state;
    RepaintHub m_repaintHub;

    std::optional<DeviceModel> m_rejectedDropDevice;
    std::optional<RoomModel> m_rejectedDropRoom;
    quint64 m_dropTargetGeneration = 0;
    std::chrono::milliseconds m_rejectedDropClearDelay{120};
    DelayScheduler m_delayScheduler;

    QHash<std::int64_t, QString> m_wardNameCache;
    std::map<QString, DateTime> m_recordStartedAtBySn;

    bool m_previewClosed = false;
    std::map<QString, Completion<DeviceInfoMqtt>> m_previewDeviceInfoWaiters;
    std::map<QString, Completion<StartEndMqtt>> m_previewStartAckWaiters;
    std::map<QString, RecordActionWaiter> m_recordActionWaiters;
    QSet<QString> m_missedPreviewAckSns;
    std::map<QString, FirmwareOtaUiStatus> m_firmwareOtaStatusBySn;
    ConsecutiveInvalidRespDisplayFilter m_respDisplayFilter;

    Subscription m_deviceSub;
    Subscription m_heartbeatSub;
    Subscription m_hrSub;
    Subscription m_respSub;
    Subscription m_startEndSub;
    Subscription m_clientBroadcastSub;
    Subscription m_firmwareOtaUiStatusSub;
    QPointer<QTimer> m_heartbeatCheckTimer;
};

} // namespace qv
