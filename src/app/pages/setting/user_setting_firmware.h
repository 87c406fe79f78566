#pragma once

#include "common/entities/device/device_heartbeat_mqtt.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/ota_command_ack_mqtt.h"
#include "common/entities/device/ota_progress_mqtt.h"
#include "toolkit/subscription.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace qv {

class FirmwareOtaBatchAckTracker;
class UserSettingController;
struct DeviceModel;
struct UserSettingState;

// The waits of the firmware campaign; tests shorten them.
struct FirmwareCampaignTimings
{
    std::chrono::milliseconds commandAck{2000};
    std::chrono::milliseconds process{60000};
    std::chrono::milliseconds heartbeatCheck{1000};
};

// The part of the settings controller for the firmware update section: its device list and
// eligibility, the campaign that sends command 74 with its per-device waits, and the device
// answers. It shares the controller's state and is made, made ready and closed by the controller.
class UserSettingFirmware
{
public:
    explicit UserSettingFirmware(UserSettingController& controller);
    ~UserSettingFirmware();
    UserSettingFirmware(const UserSettingFirmware&) = delete;
    UserSettingFirmware& operator=(const UserSettingFirmware&) = delete;

    // Privileged users only: the controller's ready hook calls it.
    void onReady();
    void onClose();

    FirmwareCampaignTimings timings;

    // Device list, versions and eligibility ---------------------------------------------------
    QCoro::Task<> loadLatestFirmwareVersion();
    QCoro::Task<> loadFirmwareDevices();

    [[nodiscard]] static QString rawFirmwareVersionOf(const DeviceModel& device);
    [[nodiscard]] static QString firmwareVersionOf(const DeviceModel& device);
    [[nodiscard]] bool isFirmwareUpdating(const QString& sn) const;
    [[nodiscard]] bool isFirmwareDeviceEffectivelyOnline(const DeviceModel& device) const;
    [[nodiscard]] bool canSelectFirmwareDevice(const DeviceModel& device) const;
    [[nodiscard]] bool canTriggerFirmwareUpdate(const DeviceModel& device) const;
    [[nodiscard]] bool isFirmwareUpdateBlockedByAcquisition(const DeviceModel& device) const;
    // The listed device with this SN: the views hold copies of the records.
    void toggleFirmwareDeviceSelection(const QString& sn, bool selected);

    // Campaign --------------------------------------------------------------------------------
    QCoro::Task<> triggerBatchFirmwareUpdate();
    QCoro::Task<> triggerFirmwareUpdate(DeviceModel device);

    [[nodiscard]] bool hasCommandTimer(const QString& sn) const;
    [[nodiscard]] bool hasProcessTimer(const QString& sn) const;
    [[nodiscard]] bool hasBatchTracker() const;

private:
    UserSettingState& state() const;

    // Campaign
    QCoro::Task<> batchFirmwareUpdate(std::vector<DeviceModel> devices, QString label);
    QCoro::Task<> sendOtaSubmitCommand(DeviceModel device, QString version);
    void setFirmwareDeviceStatus(const QString& sn, const QString& text, const QString& tone);
    void appendFirmwareDeviceLog(const QString& sn, const QString& text);
    void resetFirmwareDeviceLogs(const QString& sn);
    void armOtaCommandTimeout(const QString& sn);
    void armOtaProcessTimeout(const QString& sn);
    void clearOtaCommandTimeout(const QString& sn);
    void clearOtaProcessTimeout(const QString& sn, bool refresh = true);
    void refreshFirmwareCommandSending();
    void handleOtaCommandTimeout(const QString& sn);
    void handleOtaProcessTimeout(const QString& sn);
    // Whether the listed device reports the release being installed as its running version.
    [[nodiscard]] bool runsTargetVersion(const QString& sn) const;
    void recordFirmwareOtaAudit(const QString& actionKey,
                                const QString& actionName,
                                const nlohmann::ordered_json& details,
                                const QString& sn,
                                const std::optional<QString>& errorMessage,
                                bool success) const;
    [[nodiscard]] QString targetVersion() const;
    bool recordFirmwareBatchAck(const QString& sn, bool accepted);
    void recordFirmwareBatchNoResponse(const QString& sn);
    void showFirmwareBatchAckSummaryIfComplete();
    void unmarkDevice(const QString& sn);

    // Device answers
    void handleOtaAck74(const OtaCommandAckMqtt& ack);
    void handleOtaProgress8(const OtaProgressMqtt& progress);
    void handleFirmwareHeartbeat132(const DeviceHeartbeatMqtt& heartbeat);
    void handleFirmwareDeviceInfo(const DeviceInfoMqtt& info);
    void checkFirmwareHeartbeat();
    [[nodiscard]] QString resolveOtaProgressDeviceSn(const OtaProgressMqtt& progress) const;
    void prepareFirmwareBroadcastRound(const QString& sn, const QString& incomingText);

    using TimerMap = std::map<QString, std::unique_ptr<QTimer>>;
    void arm(TimerMap& timers,
             const QString& sn,
             std::chrono::milliseconds wait,
             void (UserSettingFirmware::*onExpiry)(const QString&));
    static bool disarm(TimerMap& timers, const QString& sn);

    UserSettingController& m_controller;
    std::vector<Subscription> m_subscriptions;
    std::unique_ptr<QTimer> m_firmwareHeartbeatTimer;
    TimerMap m_otaCommandTimers;
    TimerMap m_otaProcessTimers;
    std::unique_ptr<FirmwareOtaBatchAckTracker> m_firmwareBatchAckTracker;
};

} // namespace qv
