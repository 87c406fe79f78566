#pragma once

#include "common/entities/device/device_heartbeat_mqtt.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/firmware_ota_ui_status.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/resp_reply_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "common/entities/org/org_records.h"
#include "common/utils/consecutive_invalid_resp_display_filter.h"
#include "common/utils/device_connection_status.h"
#include "core/mqtt/device_command_topic.h"
#include "device_set_result.h"
#include "main_state.h"
#include "repaint_hub.h"
#include "toolkit/completion.h"
#include "toolkit/controller.h"
#include "toolkit/date_time.h"
#include "toolkit/subscription.h"
#include "toolkit/text_hash.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

class QTimer;
class QWidget;

namespace qv {

class EcgDisplayController;
struct MainControllerTestPeer;

// The ward home's controller: the load of rooms and devices, the live device updates with their
// targeted repaints, the station broadcasts of other stations, the preview and recording commands,
// display order, the identity of the open live preview, the idle-logout coupling, the binding
// rules of drag and drop and the station broadcast of binding changes. Registered lazily by the
// application frame.
class MainController : public Controller
{
    Q_OBJECT

public:
    // Runs fn after the delay unless the controller is gone; tests replace it to decide when.
    using DelayScheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    // Runs fn once the view has drawn its next frame; tests replace it.
    using PostFrameScheduler = std::function<void(std::function<void()>)>;

    static inline const QString kPreviewClosedText = QStringLiteral("预览控制器已关闭");
    static inline const QString kLowBatteryPreviewClosedText =
        QStringLiteral("设备进入低电量保护模式，预览已关闭，请解除保护后手动重新打开");
    static inline const QString kPreviewUnconfirmedText = QStringLiteral("无法确认设备状态，请重新检查");
    static inline const QString kPreviewSendFailedText = QStringLiteral("开始预览指令发送失败，请稍后重试");
    static constexpr int kMaxReceiveToRenderSamples = 10;
    static inline const QString kBroadcastTopic = clientBroadcastTopic;
    static constexpr std::uint16_t kClientBroadcastType = 1001;

    MainController();
    ~MainController() override;

    [[nodiscard]] MainState& state()
    {
        return m_state;
    }

    [[nodiscard]] const MainState& state() const
    {
        return m_state;
    }

    [[nodiscard]] RepaintHub& repaintHub()
    {
        return m_repaintHub;
    }

    void onInit() override;
    // Starts the first load, subscribes to the device messages and starts the 1 s status check.
    void onReady() override;
    void onClose() override;

    // Waits of the commands and the status check; tests shorten them.
    std::chrono::milliseconds recordReplyWait{8000};
    std::chrono::milliseconds recordStartConfirmation{20000};
    std::chrono::milliseconds previewReplyWait{8000};
    std::chrono::milliseconds deviceInfoWait{8000};
    std::chrono::milliseconds heartbeatCheckInterval{1000};

    // ---- load ----

    // Reloads rooms and devices and rebuilds the home. Fails, with nothing applied, when the rooms
    // and devices request raises; a logout meanwhile, or a later-started load that already applied
    // its result, drops this one's result.
    QCoro::Task<> asyncLoadAllData();

    // The shown record of an SN and the room holding it (null: unassigned), found without walking
    // the ward; both pointers stay valid until the lists change.
    struct ShownDevice
    {
        const DeviceModel* device = nullptr;
        const RoomModel* room = nullptr;
    };

    [[nodiscard]] ShownDevice shownDevice(const QString& sn) const;

    // The preview controller registered under the open preview's SN, or null.
    [[nodiscard]] EcgDisplayController* ecgCtrl() const;

    // ---- live updates ----

    void handleDeviceUpdate128(const DeviceInfoMqtt& info);
    void handleDeviceHeartbeat132(const DeviceHeartbeatMqtt& heartbeat);
    void handleReceiveHR(const HrReplyMqtt& hr);
    void handleReceiveResp(const RespReplyMqtt& resp);
    void handleFirmwareOtaUiStatus(const FirmwareOtaUiStatus& status);
    // The 1 s pass over every shown device's heartbeat age.
    void checkDeviceHeartbeat();
    // The status the home last showed for the SN (none before its first check or heartbeat).
    [[nodiscard]] std::optional<DeviceHeartbeatStatus> heartbeatStatusFor(const QString& sn) const;
    void setPostFrameScheduler(PostFrameScheduler scheduler);

    // ---- station broadcasts of other stations ----

    void handleClientBroadcast(const QVariantMap& map);
    // An integer, the integer part of another finite number, or a decimal integer text; none else.
    [[nodiscard]] static std::optional<std::int64_t> toIntOrNull(const QVariant& value);
    // The id of the first shown room holding the trimmed SN.
    [[nodiscard]] std::optional<std::int64_t> roomIdForDevice(const QString& sn) const;

    // ---- preview and recording commands ----

    // One start at a time; never raises. Opens the preview once the device confirmed it.
    QCoro::Task<> startPreviewEcg(RoomModel room, DeviceModel device);
    // Raises when the stop command cannot be sent; the preview then stays open.
    QCoro::Task<> stopPreviewEcg(RoomModel room, DeviceModel device);
    // Never raise; failures are shown as toasts.
    QCoro::Task<> startRecordEcg(RoomModel room, DeviceModel device);
    QCoro::Task<> stopRecordEcg(RoomModel room, DeviceModel device);
    // Replies of the commands 67 to 71.
    void handleStartEnd(const StartEndMqtt& reply);

    // Card queries.
    [[nodiscard]] bool isRecordActionPending(const QString& sn) const;
    [[nodiscard]] int pendingRecordAckType(const QString& sn) const; // 70, 71 or 0
    [[nodiscard]] QString buildRecordButtonTitle(const QString& sn, bool isRecording, int pendingType) const;
    [[nodiscard]] QString recordDurationTextForDevice(const QString& sn) const;
    [[nodiscard]] std::optional<FirmwareOtaUiStatus> firmwareOtaUiStatusFor(const QString& sn) const;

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
    // The same text, kept until the shown lists change: every message of a room's device names
    // its room.
    [[nodiscard]] QString shownRoomUpdateId(std::int64_t roomId) const;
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

    // Where a shown device record lives: the pointer stays valid until the lists change shape.
    struct FoundDevice
    {
        DeviceModel* device = nullptr;
        std::optional<std::int64_t> roomId; // none: unassigned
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
    // The bind dialog for the device, then what was entered sent to the back-end; nothing when the
    // dialog is cancelled, the binding fails or the controller is gone meanwhile.
    QCoro::Task<std::optional<DeviceModel>> bindThroughDialog(QWidget* context, RoomModel room, DeviceModel device);
    QCoro::Task<> stopPreviewBeforeRemoval(RoomModel room, DeviceModel device);

    BindDialogOpener m_bindDialogOpener;
    PreviewStopper m_previewStopper;
    // Load steps.
    using DevicePatientSnapshot = QHash<QString, PatientModel>;
    [[nodiscard]] DevicePatientSnapshot snapshotKnownDevicePatients() const;
    // Only devices standing in one of the loaded rooms get a remembered patient back.
    static void restoreKnownDevicePatients(std::vector<DeviceModel>& devices,
                                           const DevicePatientSnapshot& snapshot,
                                           const std::set<std::int64_t>& loadedRoomIds);
    void applyWardNames(std::vector<RoomModel>& rooms, std::vector<DeviceModel>& devices) const;
    QCoro::Task<> loadWardNameCache();
    void applyLatestDeviceInfoFromGlobal();
    void syncAlarmDeviceContexts(const std::vector<DeviceModel>& devices, const std::vector<RoomModel>& rooms);
    void syncAlarmDeviceContext(const DeviceModel& device);
    void syncPreviewRecordStartedAt(const QString& sn);
    void syncRecordStartedAtByStatus(const QString& sn, bool recording, std::optional<DateTime> startedAt);

    // Live updates.
    [[nodiscard]] FoundDevice findShownDevice(const QString& sn, bool trimmedMatch = false);

    // Where an SN stands in the shown lists: its room's position (none: unassigned) and its own.
    struct ShownSlot
    {
        std::optional<std::size_t> roomIndex;
        std::size_t deviceIndex = 0;
    };

    [[nodiscard]] std::optional<ShownSlot> findShownSlot(const QString& sn) const;
    [[nodiscard]] const DeviceModel* deviceAt(const ShownSlot& slot) const;
    void rebuildShownDeviceIndex() const;
    void scheduleMqttType4RenderLog(const HrReplyMqtt& hr);
    // The previewed device's controller learns the device's connection state.
    void syncPreviewAlive(const QString& sn, bool alive, bool refreshStatus);

    // Broadcast receive.
    bool applyDeltaFromBroadcast(const QVariantMap& map);
    void refreshAllDataFromBroadcast();
    QCoro::Task<> runBroadcastRefreshes();

    // Commands.
    [[nodiscard]] bool canCompleteStart(quint64 generation, const QString& sn) const;
    [[nodiscard]] const DeviceModel* findShownDeviceConst(const QString& sn) const;
    enum class PreviewAckOutcome
    {
        confirmed, // the device accepted the start
        recheck,   // no reply in time: the device's state decides
        ended,     // refused, or overtaken by a newer start, a protection or the close
    };
    QCoro::Task<PreviewAckOutcome> startPreviewAndWaitForAck(RoomModel room, DeviceModel device, quint64 generation);
    QCoro::Task<DeviceInfoMqtt> queryPreviewState(QString sn);
    bool completePreviewAck(const StartEndMqtt& reply);
    void publishDeviceInfoRequest(const QString& sn);
    void enterRecordActionWaiting(int type, const QString& sn, std::int64_t roomId);
    void clearRecordActionWaiting(const QString& sn, int type);
    void handleRecordCommandTimeout(const QString& sn, int type);
    void handleStartRecordingConfirmationTimeout(const QString& sn);
    void confirmStartRecordingWithDeviceInfo(const QString& sn);
    void repaintDeviceActions(const QString& sn);
    // The open preview's controller mirrors the home's record waits.
    void syncPreviewRecordActionWaiting(const QString& sn, int type);
    void clearPreviewRecordActionWaiting(const QString& sn, int type);

    MainState m_state;
    RepaintHub m_repaintHub;

    // SN → place in the shown lists, so a device message finds its record without walking the
    // ward. Marked stale whenever either list announces a change (loads, binds, moves, removals,
    // re-sorts) and rebuilt at the next lookup; a hit is checked against the list before use.
    mutable QHash<QString, ShownSlot> m_shownDeviceIndex;
    mutable bool m_shownDeviceIndexStale = true;
    // Room id → its update id, for the rooms found through the index; emptied with it.
    mutable QHash<std::int64_t, QString> m_shownRoomUpdateIds;
    Subscription m_roomsIndexSub;
    Subscription m_emptyDevicesIndexSub;

    std::optional<DeviceModel> m_rejectedDropDevice;
    std::optional<RoomModel> m_rejectedDropRoom;
    quint64 m_dropTargetGeneration = 0;
    std::chrono::milliseconds m_rejectedDropClearDelay{120};
    DelayScheduler m_delayScheduler;
    PostFrameScheduler m_postFrameScheduler;

    QHash<std::int64_t, QString> m_wardNameCache;
    std::map<QString, DateTime> m_recordStartedAtBySn;
    std::unordered_map<QString, DeviceHeartbeatStatus, TextHash> m_heartbeatStatusBySn;

    // Reloads are numbered at their start; a result is applied only while no later-started reload
    // has applied one, so an old reply finishing last cannot bring back state another station
    // changed since.
    quint64 m_reloadsStarted = 0;
    quint64 m_reloadApplied = 0;
    bool m_broadcastRefreshRunning = false;
    bool m_broadcastRefreshPending = false;

    bool m_previewClosed = false;
    quint64 m_previewStartGeneration = 0;
    std::map<QString, Completion<DeviceInfoMqtt>> m_previewDeviceInfoWaiters;
    std::map<QString, Completion<StartEndMqtt>> m_previewStartAckWaiters;
    QSet<QString> m_ignoredPreviewAckSns;

    std::map<QString, int> m_pendingRecordAckTypes;
    std::map<QString, std::int64_t> m_pendingRecordRoomIds;
    std::map<QString, std::unique_ptr<QTimer>> m_recordCommandTimers;
    std::map<QString, std::unique_ptr<QTimer>> m_recordStartConfirmTimers;
    std::map<QString, std::int64_t> m_deviceInfoCounts;
    std::map<QString, std::int64_t> m_recordStartInfoBaselines;

    std::map<QString, FirmwareOtaUiStatus> m_firmwareOtaStatusBySn;
    ConsecutiveInvalidRespDisplayFilter m_respDisplayFilter;
    int m_type4RenderLogRecorded = 0;
    int m_type4RenderLogScheduled = 0;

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
