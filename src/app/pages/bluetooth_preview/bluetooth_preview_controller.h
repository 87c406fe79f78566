#pragma once

#include "bluetooth_card_telemetry_session.h"
#include "bluetooth_preview_state.h"
#include "bluetooth_recording_context.h"
#include "common/services/session_idle_timeout_service.h"
#include "common/utils/consecutive_invalid_resp_display_filter.h"
#include "known_preview_identities.h"
#include "pages/ecg_display/preview/ecg_preview_types.h"
#include "toolkit/completion.h"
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
struct StartEndMqtt;
class BlePreviewFrameWaiter;
class EcgDisplayController;
class Gate;
struct EcgDisplayControllerOptions;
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
// queue of card starts, device information and the status line), the card telemetry sessions, one
// per listed previewable device, and the live preview of one device (opening, switching, the
// cleanup chain, link health and the recovery after a reconnect).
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
        // Waits of a recovery pass after a failure, by failed passes so far; the last one repeats.
        std::vector<std::chrono::milliseconds> previewRecoveryBackoff{std::chrono::seconds(1),
                                                                      std::chrono::seconds(3),
                                                                      std::chrono::seconds(5),
                                                                      std::chrono::seconds(10),
                                                                      std::chrono::seconds(15),
                                                                      std::chrono::seconds(30)};
        std::chrono::milliseconds boardRecheck{2000};
        std::chrono::milliseconds recordDurationTick{1000};
        std::chrono::milliseconds recordReplyWait{8000};
        std::chrono::milliseconds deviceInfoPoll{10000};
    };

    inline static const QString syncingStatus = QStringLiteral("状态同步中");
    inline static const QString syncFailedStatus = QStringLiteral("状态同步失败");
    inline static const QString linkLostStatus = QStringLiteral("蓝牙未连接");

    explicit BluetoothPreviewController(BluetoothPreviewEntryMode entryMode,
                                        std::optional<QString> returnRoute = std::nullopt,
                                        NavigationHooks navigation = {});
    ~BluetoothPreviewController() override;

    void onInit() override;
    // Listens to recording replies from every source.
    void onReady() override;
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
    // The error toast of a failed scan or preview start. Default: the application's toast.
    void setErrorToast(std::function<void(const QString&)> toast);
    // The success toast of a stopped recording. Default: the application's toast.
    void setSuccessToast(std::function<void(const QString&)> toast);
    // The warning toast of a refused preview. Default: the application's toast.
    void setWarningToast(std::function<void(const QString&)> toast);
    // Given to the session of a previewed device (tests shorten the reply and first-frame waits).
    std::optional<BleProtocolService::Timings> previewServiceTimings;
    // Runs on each new preview controller before it is registered (tests set its timers).
    std::function<void(EcgDisplayController&)> previewControllerSetup;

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

    // --- the preview of one device (full edition) ---
    // Completes once the session start has been launched, before the stream runs.
    QCoro::Task<> openPreview(BluetoothProvisioningDevice device);
    // Ends the session; completes with its cleanup.
    QCoro::Task<> closePreview();
    [[nodiscard]] EcgDisplayController* previewControllerFor(const QString& tag) const;
    [[nodiscard]] EcgDisplayController* previewControllerForDevice(const BluetoothProvisioningDevice& device) const;
    // The page's view went away.
    void onPreviewPageDisposed();

    [[nodiscard]] bool isPreviewSessionActive() const
    {
        return m_previewSessionActive;
    }

    [[nodiscard]] bool isPreviewStreaming() const
    {
        return m_previewStreaming;
    }

    [[nodiscard]] bool isPreviewRecoveryPending() const
    {
        return m_previewRecoveryPending;
    }

    // --- record commands from the cards ---
    // Complete when the command's handling is over; failures show as toasts.
    QCoro::Task<> startRecording(BluetoothProvisioningDevice device, EcgPreviewRecordingMetadata metadata);
    QCoro::Task<> stopRecording(BluetoothProvisioningDevice device);
    // A recording reply from any source (the event bus).
    void handleStartEnd(const StartEndMqtt& reply);

    // --- what a recording carries, and leaving the emergency page ---
    // A signed-in user's patient and place for the device: the home's rooms first, then the server.
    QCoro::Task<BluetoothRecordingContextResolution>
    resolveAuthenticatedRecordingContext(BluetoothProvisioningDevice device);
    // The ward choice of the emergency dialog (emergency mode has no server to ask: always empty).
    QCoro::Task<BluetoothRecordingWardOptions> resolveRecordingWardOptions();
    // The back button of the stand-alone page: ends scanning, preview, card sessions and the
    // emergency session, then leaves.
    QCoro::Task<> exitStandalonePage();

    // --- recording state of the cards ---
    // 70 start, 71 stop, 0 when no record command waits.
    [[nodiscard]] int pendingRecordAckType(const BluetoothProvisioningDevice& device) const;
    [[nodiscard]] bool isDeviceRecording(const BluetoothProvisioningDevice& device,
                                         const std::optional<DeviceInfoMqtt>& deviceInfo) const;
    [[nodiscard]] bool isDeviceStateUnknown(const QString& address) const;
    [[nodiscard]] QString recordDurationTextForDevice(const BluetoothProvisioningDevice& device) const;
    [[nodiscard]] QString buildRecordButtonTitle(const BluetoothProvisioningDevice& device,
                                                 const std::optional<DeviceInfoMqtt>& deviceInfo,
                                                 int pendingRecordAckType,
                                                 const std::optional<QString>& durationText = std::nullopt) const;
    // A recording reply over Bluetooth LE: 33 bytes (SN and code) or the code alone for deviceSn.
    [[nodiscard]] static StartEndMqtt startEndFromPacket(const BleProtocolPacket& packet, const QString& deviceSn);
    // Recording: the given start, else the known one, else now; not recording: none.
    void syncRecordStartedAtByStatus(const QString& address, bool recording, std::optional<DateTime> startedAt);

    // The session of the previewed device while a preview runs.
    [[nodiscard]] const std::shared_ptr<BleProtocolService>& previewService() const
    {
        return m_previewService;
    }

    // The toast and the status line of a failed preview start.
    [[nodiscard]] static QString previewStartupErrorMessage(const std::exception_ptr& error);
    [[nodiscard]] static QString previewStartupFailureStatusText(const std::exception_ptr& error);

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

    // What the name rules say of a name, remembered: every report compares it with the whole list
    // and orders itself among the listed devices, and each rule makes new text.
    struct NameTraits
    {
        bool isTarget = false; // begins with "bio"
        QString identityKey;   // "bio:" + lower-case SN, or empty
    };

    [[nodiscard]] NameTraits nameTraitsOf(const QString& name);
    [[nodiscard]] QString identityKeyOf(const QString& name);
    [[nodiscard]] bool isTargetName(const QString& name);
    [[nodiscard]] bool isSameTargetIdentity(const BluetoothProvisioningDevice& a, const BluetoothProvisioningDevice& b);
    void applyCachedRuntimeStateForDevice(const BluetoothProvisioningDevice& device);
    void recordRssi(const QString& address, const QString& rssiText);
    void setRecordStartedAt(const QString& address, std::optional<DateTime> time);
    void refreshRecordDurationTexts();
    void syncRecordDurationTimer();
    void syncPreviewRecordStartedAt(const QString& address, std::optional<DateTime> time);
    void setRecordCommandWaiting(const QString& address, int type);
    void clearRecordCommandWaiting(const QString& address, int type);
    void handleStartRecordingConfirmationTimeout(const QString& address);
    [[nodiscard]] int pendingRecordAckTypeFor(const QString& address) const;
    // A start waiting for its confirmation ends with device information newer than its baseline.
    void settleStartConfirmation(const QString& address, int revision);
    bool beginStartRecordingConfirmation(const QString& address);
    QCoro::Task<> confirmStartRecordingWithDeviceInfo(BluetoothProvisioningDevice device,
                                                      std::shared_ptr<BleProtocolService> service);
    // The reply, or none when a start's reply did not come in time.
    QCoro::Task<std::optional<StartEndMqtt>> sendRecordCommand(BluetoothProvisioningDevice device,
                                                               int type,
                                                               std::optional<EcgPreviewRecordingMetadata> metadata);
    void showErrorToast(const QString& text);
    [[nodiscard]] std::optional<BluetoothRecordingContextResolution>
    resolveRecordingContextFromMainState(const QString& sn) const;
    // In emergency mode: the local logout (no server) and the end of emergency mode.
    QCoro::Task<> exitEmergencySessionIfNeeded();
    [[nodiscard]] QString deviceAddressForSn(const QString& sn) const;
    void applyDeviceRecordingState(const QString& address, bool recording);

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

    // What one cleanup step works on.
    struct PreviewSessionSnapshot
    {
        QString tag;
        std::shared_ptr<EcgDisplayController> controller;
        std::optional<BleProtocolLease> lease;
        bool keepController = false;
    };

    // preview session
    [[nodiscard]] bool previewSessionForeground() const;
    [[nodiscard]] bool isCurrentSession(quint64 generation, const QString& address, const QString& tag) const;
    [[nodiscard]] bool canAutomaticallyRestartPreview(quint64 generation, const QString& address) const;
    [[nodiscard]] bool
    canResumePreview(quint64 generation, quint64 linkGeneration, const QString& address, const QString& tag) const;
    [[nodiscard]] bool hasCardTelemetry(const QString& address) const;
    [[nodiscard]] std::shared_ptr<EcgDisplayController> previewControllerShared(const QString& tag) const;
    quint64 invalidatePreviewSession();
    Completion<void> closePreviewNow();
    Completion<void> disposePreviewController(bool keepController = false);
    static QCoro::Task<> disposePreviewSession(PreviewSessionSnapshot snapshot);
    static QCoro::Task<> runCleanupStep(QPointer<BluetoothPreviewController> self,
                                        Completion<void> previous,
                                        PreviewSessionSnapshot snapshot,
                                        Completion<void> done);
    QCoro::Task<bool> waitForPreviewCleanup(Completion<void> cleanup, quint64 generation);
    enum class CleanupWait
    {
        finished,
        timedOut,
        failed,
    };
    QCoro::Task<CleanupWait> waitWithin(Completion<void> cleanup, std::chrono::milliseconds limit);
    QCoro::Task<> runOpenPreview(BluetoothProvisioningDevice device);
    void cancelQueuedDeviceInfoSync(const QString& address);
    EcgDisplayControllerOptions previewCallbacks(quint64 generation,
                                                 const QString& address,
                                                 const QString& tag,
                                                 const std::shared_ptr<BleProtocolService>& service);
    QCoro::Task<> startPreviewSession(std::shared_ptr<EcgDisplayController> controller,
                                      QString address,
                                      QString tag,
                                      std::shared_ptr<BleProtocolService> service,
                                      quint64 generation);
    QCoro::Task<> startPreviewAndWaitForFrame(std::shared_ptr<EcgDisplayController> controller,
                                              std::shared_ptr<BleProtocolService> service,
                                              quint64 generation,
                                              QString address,
                                              QString tag);
    QCoro::Task<> syncRtcSafely(std::shared_ptr<EcgDisplayController> controller, QString address);
    void refreshControllerDeviceInfoFromCache(EcgDisplayController& controller);
    QCoro::Task<> closePreviewAfterLinkLoss(quint64 generation, QString address, QString tag);
    // Closes the current preview for a reason of the device's own and says so where the user looks.
    Completion<void> closePreviewWithNotice(const QString& notice);
    // A one-shot wait on the controller's timers; false when the controller went away meanwhile.
    QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration);
    void showWarningToast(const QString& text);

    // link health and recovery
    void handleLinkHealth(const QString& address, const BleLinkHealthSnapshot& snapshot);
    void markDeviceOffline(const QString& address);
    void handlePreviewStatus(const QString& status, quint64 generation, const QString& address, const QString& tag);
    void handlePreviewFrame(quint64 generation, const QString& address);
    void handleLowBatteryProtection(quint64 generation, const QString& address, const QString& tag);
    QCoro::Task<> restartPreviewFromNoFrame(std::weak_ptr<EcgDisplayController> controller,
                                            std::shared_ptr<BleProtocolService> service,
                                            quint64 generation,
                                            QString address,
                                            QString tag);
    QCoro::Task<> recoverPreview(quint64 generation, quint64 linkGeneration, QString address, QString tag);
    QCoro::Task<> runRecoveryPass(std::shared_ptr<EcgDisplayController> controller,
                                  std::shared_ptr<BleProtocolService> service,
                                  quint64 generation,
                                  quint64 linkGeneration,
                                  QString address,
                                  QString tag);
    void startDeviceInfoPolling(std::weak_ptr<EcgDisplayController> controller);
    QCoro::Task<> readDeviceInfoSafely(std::weak_ptr<EcgDisplayController> controller, quint64 generation);
    void startConnectedRssiPolling(const QString& address, const std::shared_ptr<BleProtocolService>& service);
    QCoro::Task<> readConnectedRssi(QString address, std::shared_ptr<BleProtocolService> service);
    void stopConnectedRssiPolling();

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
    std::function<void(const QString&)> m_warningToast;

    // Why the last preview ended by itself (link lost, low battery). It stays the status line over
    // the recounts that the closing sets off, until the user scans, opens or closes a preview.
    QString m_previewEndNotice;
    bool m_isPreviewPageVisible = false;
    bool m_isAppForeground = true;
    bool m_idleLogoutSuppressorRegistered = false;
    KnownPreviewIdentities m_knownPreviewIdentities;
    Subscription m_scanSubscription;
    std::shared_ptr<ScanSignal> m_scanCancel;
    quint64 m_scanGeneration = 0;
    std::map<QString, std::vector<int>> m_rssiSamples;
    std::map<QString, int> m_scanSightings;
    QHash<QString, NameTraits> m_nameTraitsCache;
    std::map<QString, std::shared_ptr<BluetoothCardTelemetrySession>> m_cardTelemetrySessions;
    std::set<QString> m_queuedDeviceInfoSyncs;
    std::map<QString, quint64> m_deviceInfoSyncTokens;
    quint64 m_deviceInfoSyncSequence = 0;
    SerialQueue m_deviceInfoSyncChain;
    std::map<QString, int> m_deviceInfoRevisions;
    std::set<QString> m_rtcSyncedAddresses;

    // The preview part.
    quint64 m_previewGeneration = 0;
    bool m_previewSessionActive = false;
    bool m_previewClosing = false;
    bool m_previewStreaming = false;
    bool m_previewRecoveryPending = false;
    bool m_previewRecovering = false;
    std::optional<quint64> m_pendingPreviewStart;
    quint64 m_previewStartSequence = 0;
    quint64 m_previewLinkGeneration = 0;
    int m_previewRecoveryAttempt = 0;
    QString m_previewAddress;
    QString m_previewDeviceSn;
    std::shared_ptr<BleProtocolService> m_previewService;
    std::optional<BleProtocolLease> m_previewLease;
    Completion<void> m_previewCleanup;
    std::exception_ptr m_previewCleanupError;
    std::unique_ptr<IdleTimer> m_deviceInfoPollTimer;
    std::unique_ptr<IdleTimer> m_connectedRssiTimer;
    std::shared_ptr<std::function<void()>> m_connectedRssiTick;

    // The recording part.
    std::unique_ptr<IdleTimer> m_recordDurationTimer;
    std::shared_ptr<std::function<void()>> m_recordDurationTick;
    Subscription m_startEndSubscription;
    std::set<QString> m_startConfirmationAddresses;
    std::map<QString, int> m_startConfirmationBaselines;
    std::map<QString, std::chrono::microseconds> m_startConfirmationDeadlines; // on the monotonic clock
    std::map<QString, std::unique_ptr<IdleTimer>> m_startConfirmationTimers;
    std::function<void(const QString&)> m_successToast;
    bool m_connectedRssiReading = false;
};

} // namespace qv
