#pragma once

#include "bluetooth_card_telemetry_session.h"
#include "bluetooth_preview_state.h"
#include "common/services/session_idle_timeout_service.h"
#include "common/utils/consecutive_invalid_resp_display_filter.h"
#include "known_preview_identities.h"
#include "toolkit/controller.h"
#include "toolkit/serial_queue.h"
#include "toolkit/subscription.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace qv {

class BleDeviceSessionManager;
class Gate;
struct DeviceModel;
struct HrReplyMqtt;
struct RespReplyMqtt;

enum class BluetoothPreviewEntryMode
{
    authenticated, // sidebar page after sign-in
    emergency,     // the stand-alone page of emergency mode
};

// The one controller of the Bluetooth preview page. Its parts share one state record:
// discovery (scanning, previewable devices, remembered devices, signal smoothing, list order, the
// queue of card starts, device information and the status line) and the card telemetry sessions,
// one per listed previewable device. Preview and recording of one device build on these.
class BluetoothPreviewController : public Controller
{
    Q_OBJECT

public:
    using TimerFactory = SessionIdleTimeoutService::TimerFactory;

    // Used when the stand-alone page is left.
    struct NavigationHooks
    {
        std::function<bool()> canGoBack;
        std::function<void()> goBack;
        std::function<void(const QString&)> offAllNamed;
    };

    struct Durations
    {
        std::chrono::milliseconds scan{12000};
        std::chrono::milliseconds scanExtension{8000};
        std::chrono::milliseconds connectedSignalPoll{3000};
        std::chrono::milliseconds previewCleanupWait{5000};
        std::chrono::milliseconds recordingStartConfirmation{20000};
    };

    inline static const QString syncingStatus = QStringLiteral("状态同步中");
    inline static const QString syncFailedStatus = QStringLiteral("状态同步失败");
    inline static const QString linkLostStatus = QStringLiteral("蓝牙未连接");

    explicit BluetoothPreviewController(BluetoothPreviewEntryMode entryMode,
                                        std::optional<QString> returnRoute = std::nullopt,
                                        NavigationHooks navigation = {});
    ~BluetoothPreviewController() override;

    void onInit() override;
    void onClose() override;

    [[nodiscard]] BluetoothPreviewState& state()
    {
        return m_state;
    }

    [[nodiscard]] const BluetoothPreviewState& state() const
    {
        return m_state;
    }

    [[nodiscard]] BluetoothPreviewEntryMode entryMode() const
    {
        return m_entryMode;
    }

    [[nodiscard]] const std::optional<QString>& returnRoute() const
    {
        return m_returnRoute;
    }

    Durations durations;
    BluetoothCardTelemetrySession::Durations cardTelemetryDurations;
    // One-shot timers of the scan waits and the card sessions. Default: Qt timers.
    void setTimerFactory(TimerFactory factory);
    // The error toast of a failed scan. Default: the application's toast.
    void setErrorToast(std::function<void(const QString&)> toast);

    [[nodiscard]] bool isPreviewPageVisible() const
    {
        return m_isPreviewPageVisible;
    }

    [[nodiscard]] bool isAppForeground() const
    {
        return m_isAppForeground;
    }

    void setPreviewPageVisible(bool visible);
    void setAppForeground(bool foreground);

    // Completes when the scan has ended; does nothing while one runs.
    QCoro::Task<> refreshDevices();
    QCoro::Task<> cancelActiveScan();
    QCoro::Task<> hideDeviceList();
    // Completes at once: no preview is opened by this page yet.
    QCoro::Task<> closePreview();

    [[nodiscard]] bool canPreviewDevice(const BluetoothProvisioningDevice& device);
    [[nodiscard]] DeviceModel buildDeviceModel(const BluetoothProvisioningDevice& device,
                                               std::optional<BluetoothCardVitals> cardVitals = std::nullopt) const;
    [[nodiscard]] bool isDeviceOffline(const QString& address) const;

    // The card sessions (tests look at them).
    [[nodiscard]] const std::map<QString, std::shared_ptr<BluetoothCardTelemetrySession>>& cardTelemetrySessions() const
    {
        return m_cardTelemetrySessions;
    }

    [[nodiscard]] const std::set<QString>& queuedDeviceInfoSyncs() const
    {
        return m_queuedDeviceInfoSyncs;
    }

    [[nodiscard]] const KnownPreviewIdentities& knownPreviewIdentities() const
    {
        return m_knownPreviewIdentities;
    }

    [[nodiscard]] int deviceInfoRevision(const QString& address) const;

    // Scan results enter here (public for the benchmark of a busy ward).
    void handleScannedDevice(const BluetoothProvisioningDevice& device);

    // Used by the preview and recording parts.
    struct ApplyOptions
    {
        bool clearStatus = true;
        bool hideDeviceList = true;
        bool publishGlobal = true;
    };

    void applyDeviceInfo(const QString& address, const DeviceInfoMqtt& info, ApplyOptions options);
    void setDeviceStatus(const QString& address, const QString& text);
    [[nodiscard]] QString deviceSnFor(const BluetoothProvisioningDevice& device) const;
    void recordRssiValue(const QString& address, int value);
    void queueDeviceInfoSync(const BluetoothProvisioningDevice& device);
    void updateScanAvailabilityStatus();
    QCoro::Task<> disposeCardTelemetrySessions(std::optional<QString> keepAddress = std::nullopt);
    [[nodiscard]] BleProtocolLease acquireProtocolLease(const QString& address, BleSessionOwner owner);

    // Creates and starts the card session of a previewable device when allowed.
    QCoro::Task<> ensureCardTelemetry(BluetoothProvisioningDevice device);
    [[nodiscard]] bool cardTelemetryForeground(const QString& address) const;
    void handleCardHr(const QString& address, const HrReplyMqtt& reply);
    void handleCardResp(const QString& address, const RespReplyMqtt& reply);
    void setCardVitals(const QString& address, const BluetoothCardVitals& vitals);
    void handleCardLinkHealth(const QString& address, const BleLinkHealthSnapshot& snapshot);

    // Smoothed signal of samples: the middle one, or for an even count the mean of the middle two,
    // halves away from zero.
    [[nodiscard]] static int medianRssi(std::vector<int> samples);
    // Whether the name says something beyond the address.
    [[nodiscard]] static bool hasReadableName(const BluetoothProvisioningDevice& device);

private:
    // Ends the waits of one scan when completed.
    struct ScanSignal
    {
        bool isCompleted = false;
        std::shared_ptr<Gate> wake; // the wait in progress, if any

        void complete();
    };

    void registerIdleLogoutSuppressor();
    void unregisterIdleLogoutSuppressor();
    QCoro::Task<> resetDiscoveredDeviceState();
    void clearDeviceInfoSyncQueue();
    // False when the wait ran its full time, true when the scan was cancelled meanwhile.
    QCoro::Task<bool> waitOrCancelled(std::chrono::milliseconds duration, std::shared_ptr<ScanSignal> signal);
    [[nodiscard]] bool needsWeakSignalScanExtension();
    void showScanError(const QString& text);

    [[nodiscard]] BluetoothProvisioningDevice resolveKnownPreviewDevice(const BluetoothProvisioningDevice& device);
    std::optional<BluetoothProvisioningDevice> upsertDevice(const BluetoothProvisioningDevice& device);
    [[nodiscard]] BluetoothProvisioningDevice mergeScannedDevice(const BluetoothProvisioningDevice& old,
                                                                 const BluetoothProvisioningDevice& fresh);
    // The identity key of a name, remembered: every report compares it with the whole list.
    [[nodiscard]] QString identityKeyOf(const QString& name);
    void applyCachedRuntimeStateForDevice(const BluetoothProvisioningDevice& device);
    void recordRssi(const QString& address, const QString& rssiText);
    void setRecordingState(const QString& address, bool recording, std::optional<DateTime> startedAt);

    [[nodiscard]] bool canRunDeviceInfoTask(const QString& address, quint64 token) const;
    static QCoro::Task<>
    runQueuedStart(QPointer<BluetoothPreviewController> self, BluetoothProvisioningDevice device, quint64 token);
    QCoro::Task<> startCardSession(BluetoothProvisioningDevice device, quint64 token);
    [[nodiscard]] bool isCurrentCardSession(const QString& address,
                                            const std::shared_ptr<BluetoothCardTelemetrySession>& session) const;
    void markCardSyncFailed(const QString& address);
    QCoro::Task<> syncCardRtc(QString address, std::weak_ptr<BluetoothCardTelemetrySession> session);
    void ensureCardTelemetryForListedDevices();
    QCoro::Task<> closePreviewAndDisposeCardTelemetry();
    QCoro::Task<> disposeAllBleSessions();

    template <typename T>
    static void replaceWith(Observable<std::set<T>>& observable, const T& value, bool present);

    BluetoothPreviewEntryMode m_entryMode;
    std::optional<QString> m_returnRoute;
    NavigationHooks m_navigation;
    std::unique_ptr<BluetoothProvisioningService> m_provisioning;
    BleDeviceSessionManager& m_sessionManager;
    BluetoothPreviewState m_state;
    ConsecutiveInvalidRespDisplayFilter m_respDisplayFilter;
    TimerFactory m_timerFactory;
    std::function<void(const QString&)> m_errorToast;

    bool m_isPreviewPageVisible = false;
    bool m_isAppForeground = true;
    bool m_idleLogoutSuppressorRegistered = false;
    KnownPreviewIdentities m_knownPreviewIdentities;
    Subscription m_scanSubscription;
    std::shared_ptr<ScanSignal> m_scanCancel;
    quint64 m_scanGeneration = 0;
    std::map<QString, std::vector<int>> m_rssiSamples;
    std::map<QString, int> m_scanSightings;
    QHash<QString, QString> m_identityKeyCache;
    std::map<QString, std::shared_ptr<BluetoothCardTelemetrySession>> m_cardTelemetrySessions;
    std::set<QString> m_queuedDeviceInfoSyncs;
    std::map<QString, quint64> m_deviceInfoSyncTokens;
    quint64 m_deviceInfoSyncSequence = 0;
    SerialQueue m_deviceInfoSyncChain;
    std::map<QString, int> m_deviceInfoRevisions;
    std::set<QString> m_rtcSyncedAddresses;

    // The preview part: the previewed address while a preview session is open.
    QString m_previewAddress;
    bool m_previewSessionActive = false;
};

} // namespace qv
