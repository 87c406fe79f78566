#pragma once

#include "common/entities/device/bluetooth_card_vitals.h"
#include "common/entities/device/device_heartbeat_mqtt.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/impedance_reply_mqtt.h"
#include "common/entities/device/resp_reply_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "common/entities/org/org_records.h"
#include "common/services/session_idle_timeout_service.h"
#include "common/utils/consecutive_invalid_resp_display_filter.h"
#include "core/filter/dc_baseline_filter_manager.h"
#include "ecg_display_state.h"
#include "pages/ecg_display/preview/ecg_preview_types.h"
#include "toolkit/completion.h"
#include "toolkit/controller.h"
#include "toolkit/date_time.h"
#include "toolkit/subscription.h"

#include <QString>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

// What a host passes besides the device; every field may stay at its default. The defaults are
// the home's live-media preview; bluetoothDefaults() gives the Bluetooth preview page's sizes.
struct EcgDisplayControllerOptions
{
    std::optional<RoomModel> room;
    std::optional<EcgPreviewContext> previewContext;
    // Default: a new live-media source whose token provider reads the state's cached token.
    std::shared_ptr<EcgPreviewDataSource> dataSource;
    // Default: the live-media frame parser.
    std::shared_ptr<const EcgPreviewFrameParser> frameParser;
    // Default: a new MQTT command port.
    std::shared_ptr<EcgPreviewCommandPort> commandPort;
    int previewSps = 500;
    int pointsPerFrame = 100;
    int dashboardTotalPoints = 7000;
    int dashboardChunkSize = 20;
    std::function<void(const QString&)> previewStatusListener;
    std::function<void()> previewFrameListener;
    std::function<void()> lowBatteryProtectionListener;
    std::function<bool()> canAutomaticallyRestartPreview;
    std::function<QCoro::Task<>()> previewRestartCoordinator;
    std::function<bool()> canReconnectPreview;
    // Bluetooth previews: whether a device information on the event bus came over the preview's
    // own link. The ward's copy of the same device may disagree with it; one source must decide
    // what the preview shows, or its recording state flips between the two. Absent: all count.
    std::function<bool(const DeviceInfoMqtt&)> acceptsBusDeviceInfo;

    // 200 samples/s, 40 points per frame, 2800 ring points, chunks of 8.
    [[nodiscard]] static EcgDisplayControllerOptions bluetoothDefaults();
};

// The fixed durations of a preview; members so tests can shorten them.
struct EcgDisplayDurations
{
    std::array<std::chrono::milliseconds, 5> reconnectBackoff{std::chrono::seconds(1),
                                                              std::chrono::seconds(3),
                                                              std::chrono::seconds(5),
                                                              std::chrono::seconds(10),
                                                              std::chrono::seconds(15)};
    std::chrono::milliseconds noFrameCheck{std::chrono::seconds(5)};
    std::chrono::milliseconds startPreviewResendSpacing{std::chrono::seconds(30)};
    std::chrono::milliseconds sdkReconnectFallback{std::chrono::seconds(5)};
    std::chrono::milliseconds tokenRenewalLead{std::chrono::seconds(120)};
    std::chrono::milliseconds tokenRequestTimeout{std::chrono::seconds(6)};
    std::chrono::milliseconds recoveryTimeout{std::chrono::seconds(60)};
    std::chrono::milliseconds reconnectAfterRecoveryTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds recordReplyWait{std::chrono::seconds(8)};
    std::chrono::milliseconds startConfirmationWait{std::chrono::seconds(20)};
    std::chrono::milliseconds impedanceWait{std::chrono::seconds(3)};
    std::chrono::milliseconds frameProcessingPeriod{50};
    std::chrono::milliseconds housekeepingPeriod{std::chrono::seconds(1)};
    // A cached token counts as valid while more than this remains.
    std::chrono::seconds cachedTokenMargin{30};
};

// The session controller of one live ECG preview of one device, registered under the device SN
// (home) or "bluetooth-preview-" + address (Bluetooth preview page). It owns the preview state, the
// data source, the DC filters of the eight ECG channels, the frame pipeline timers, the recovery of
// the live-media link and the waits of the device commands. Late results of older data-source
// bindings and older connection runs are dropped by generation counters, never by locks.
class EcgDisplayController : public Controller
{
    Q_OBJECT

public:
    using TimerFactory = SessionIdleTimeoutService::TimerFactory;
    using TokenRequest = std::function<QCoro::Task<nlohmann::ordered_json>(QString)>;

    static constexpr int maxFramesPerTick = 8;
    static constexpr std::int64_t maxSeq = 1073741824; // 2^30
    static constexpr QRgb gapFrameColor = 0xFFE53935;
    inline static const QString sizeErrorText = QStringLiteral("预览 SPS、每帧点数、缓存点数和显示块大小必须大于 0");

    // Throws ArgumentError when a size is below 1.
    explicit EcgDisplayController(DeviceModel device,
                                  EcgDisplayControllerOptions options = {},
                                  QObject* parent = nullptr);
    ~EcgDisplayController() override;

    [[nodiscard]] EcgDisplayState& state()
    {
        return *m_state;
    }

    [[nodiscard]] const EcgDisplayState& state() const
    {
        return *m_state;
    }

    // --- lifecycle ---
    void onInit() override;
    void onReady() override;
    void onClose() override;

    // Releases the data source once; every later call shares the first release.
    virtual QCoro::Task<> disposeRx();

    // Bluetooth previews only: stop the preview, release the source, then allow an attach.
    QCoro::Task<> detachBluetoothSession();

    struct BluetoothSession
    {
        std::shared_ptr<EcgPreviewDataSource> dataSource;
        EcgPreviewContext previewContext;
        std::shared_ptr<EcgPreviewCommandPort> commandPort;
        DeviceModel device;
        std::function<void(const QString&)> previewStatusListener;
        std::function<void()> previewFrameListener;
        std::function<void()> lowBatteryProtectionListener;
        std::function<bool()> canAutomaticallyRestartPreview;
        std::function<QCoro::Task<>()> previewRestartCoordinator;
        std::function<bool()> canReconnectPreview;
        std::function<bool(const DeviceInfoMqtt&)> acceptsBusDeviceInfo;
    };

    // Re-uses a detached controller for another Bluetooth device; does not connect.
    void attachBluetoothSession(BluetoothSession session);
    QCoro::Task<> startLinkMonitoring();
    QCoro::Task<> stopLinkMonitoring();
    QCoro::Task<> reconnectAfterLinkFailure(QString reason);
    void pauseAutomaticReconnect();

    // --- connection ---
    QCoro::Task<> startConnect();
    QCoro::Task<bool> getLivekitToken();

    // --- frames ---
    void onRawFrameReceive(const EcgPreviewRawFrame& frame);
    // The processing tick: at most eight queued frames to the dashboard.
    void handleDataResolve();
    void parseAndDisplayData(const DisplayDataBio& block,
                             std::optional<qint64> receivedAtMicros,
                             std::optional<qint64> frameId);

    // --- commands ---
    QCoro::Task<> startPreviewCommand();
    QCoro::Task<> stopPreviewCommand();
    QCoro::Task<> readDeviceInfo();
    QCoro::Task<> syncRtc();
    QCoro::Task<> startRecording(std::optional<EcgPreviewRecordingMetadata> recordingMetadata = std::nullopt);
    QCoro::Task<> stopRecording();
    QCoro::Task<> impedanceTest();

    // Mirrors of record commands the home sends itself.
    void syncExternalRecordCommandWaiting(int type);
    void clearExternalRecordCommandWaiting(std::optional<int> ackType = std::nullopt);
    void syncExternalRecordStartedAt(std::optional<DateTime> time);

    // --- device messages and vitals ---
    void handleStartEnd(const StartEndMqtt& reply);
    void handleDeviceUpdate128(const DeviceInfoMqtt& info);
    void handleDeviceHeartbeat132(const DeviceHeartbeatMqtt& heartbeat);
    void handleImpedanceTest129(const ImpedanceReplyMqtt& reply);
    void handleReceiveHR(const HrReplyMqtt& reply);
    void handleReceiveResp(const RespReplyMqtt& reply);
    void setAlive(bool alive);
    void refreshDeviceStatus();
    void syncBluetoothVitals(const QString& sn, const BluetoothCardVitals& vitals);
    [[nodiscard]] bool isProtectionModeActive() const;

    // The failure text of a command: a refusal's own message, else fallback + ": " + the cleaned
    // error text, else the fallback.
    [[nodiscard]] static QString commandErrorMessage(const std::exception_ptr& error, const QString& fallback);

    // --- seams (tests and hosts) ---
    [[nodiscard]] EcgDisplayDurations& durations()
    {
        return m_durations;
    }

    // One-shot timers; periodic ones re-arm themselves. Default: Qt timers.
    void setTimerFactory(TimerFactory factory);
    // Default: LivekitAPI::getToken.
    void setTokenRequest(TokenRequest request);
    // Default: Global::isApiOnline.
    void setApiOnlineProbe(std::function<bool()> probe);
    // Default: ToastService::error.
    void setErrorToast(std::function<void(const QString&)> toast);

    [[nodiscard]] const EcgPreviewContext& previewContext() const
    {
        return m_previewContext;
    }

    [[nodiscard]] bool isBluetoothPreview() const;

    [[nodiscard]] bool isDisposed() const
    {
        return m_disposed;
    }

    [[nodiscard]] int pointsPerFrame() const
    {
        return m_pointsPerFrame;
    }

    [[nodiscard]] std::uint64_t listenerGeneration() const
    {
        return m_listenerGeneration;
    }

    [[nodiscard]] std::uint64_t connectionGeneration() const
    {
        return m_connectionGeneration;
    }

    [[nodiscard]] int reconnectAttempt() const
    {
        return m_reconnectAttempt;
    }

    [[nodiscard]] int noFrameMisses() const
    {
        return m_noFrameMisses;
    }

    [[nodiscard]] std::int64_t lastSeq() const
    {
        return m_lastSeq;
    }

    // How many times the DC filters forgot their baselines (sequence restarts, backward package
    // indexes, clearing).
    [[nodiscard]] int dcFilterResets() const
    {
        return m_dcFilterResets;
    }

    // The context commands are sent with: the stored one brought up to date with the state's device.
    [[nodiscard]] EcgPreviewContext currentPreviewContext() const;
    // The previewed device's SN, as currentPreviewContext() names it.
    [[nodiscard]] QString currentPreviewSn() const;

private:
    struct Timer;
    class Timers;

    // lifecycle
    void bindPreviewDataSource();
    void cancelSourceSubscriptions();
    QCoro::Task<> runDispose(Completion<void> flight);
    QCoro::Task<>
    runDetach(Completion<void> flight, std::shared_ptr<EcgPreviewCommandPort> port, EcgPreviewContext context);
    void registerSessionIdleLogoutSuppressor();
    void unregisterSessionIdleLogoutSuppressor();
    void stopCommandTimers();
    [[nodiscard]] bool isLiveMediaSource() const;

    // recovery
    std::uint64_t beginLivekitRecovery();
    void cancelLivekitRecovery();
    [[nodiscard]] bool isGenerationValid(std::uint64_t generation) const;
    QCoro::Task<> connectLivekitOnce(std::uint64_t generation);
    QCoro::Task<> disconnect();
    QCoro::Task<bool> ensureLivekitTokenForConnect();
    [[nodiscard]] bool hasValidCachedLivekitToken() const;
    void scheduleLivekitTokenRenewal();
    void handleLivekitTokenRenewal();
    void scheduleLivekitTokenRenewRetry();
    void handleLivekitStatus(const QString& status);
    void handleLivekitError(const EcgPreviewSourceError& error);
    void scheduleSdkReconnectFallback();
    void scheduleNoFrameMonitor(std::uint64_t generation);
    QCoro::Task<> handleNoFrameTimeout(std::uint64_t generation);
    QCoro::Task<> restartDevicePreviewIfAllowed();
    void scheduleLivekitReconnect(const QString& reason, std::optional<std::uint64_t> generation = std::nullopt);
    [[nodiscard]] std::int64_t nowMs() const;

    // pipeline
    void resetSeq(std::int64_t index);
    void resetPreviewDcFilterState();
    void clearRealtimePreviewData();
    void startProcessingTimers();
    void stopProcessingTimers();
    void pushBlankFrames(std::int64_t count);

    // commands and vitals
    [[nodiscard]] bool matchesActiveDevice(const QString& sn) const;
    void enterRecordCommandWaiting(int type);
    void clearRecordCommandWaiting(std::optional<int> ackType = std::nullopt);
    void clearImpedanceWaiting();
    void handleRecordReplyTimeout(int type);
    void handleStartConfirmationTimeout();
    QCoro::Task<> confirmStartRecordingWithDeviceInfo();
    QCoro::Task<> runRecordCommand(int type, std::optional<EcgPreviewRecordingMetadata> metadata);
    void applyRecordingState(bool recording, std::optional<DateTime> startedAt = std::nullopt);
    void syncRecordStartedAt(std::optional<DateTime> time);
    void refreshRecordDurationText();
    void applyHrScores(const HrReplyMqtt& reply);
    void applyBluetoothVitals(const BluetoothCardVitals& vitals);
    void hydrateVitalsFromDevice(const DeviceModel& device);
    [[nodiscard]] std::optional<DateTime> homeRecordStartedAt(const QString& sn) const;
    void showErrorToast(const QString& text);

    std::unique_ptr<EcgDisplayState> m_state;
    EcgDisplayDurations m_durations;
    std::unique_ptr<Timers> m_timers;
    TokenRequest m_tokenRequest;
    std::function<bool()> m_apiOnline;
    std::function<void(const QString&)> m_errorToast;

    EcgPreviewContext m_previewContext;
    std::shared_ptr<EcgPreviewDataSource> m_dataSource;
    std::shared_ptr<const EcgPreviewFrameParser> m_frameParser;
    std::shared_ptr<EcgPreviewCommandPort> m_commandPort;
    int m_previewSps;
    int m_pointsPerFrame;
    std::function<void(const QString&)> m_previewStatusListener;
    std::function<void()> m_previewFrameListener;
    std::function<void()> m_lowBatteryProtectionListener;
    std::function<bool()> m_canAutomaticallyRestartPreview;
    std::function<QCoro::Task<>()> m_previewRestartCoordinator;
    std::function<bool()> m_canReconnectPreview;
    std::function<bool(const DeviceInfoMqtt&)> m_acceptsBusDeviceInfo;

    DcBaselineFilterManager m_dcFilters;
    ConsecutiveInvalidRespDisplayFilter m_respFilter;
    std::vector<Subscription> m_busSubscriptions;
    std::vector<Subscription> m_sourceSubscriptions;

    std::uint64_t m_listenerGeneration = 0;
    std::uint64_t m_connectionGeneration = 0;
    std::optional<std::uint64_t> m_connectingGeneration;
    bool m_recoveryStopped = false;
    bool m_disconnecting = false;
    bool m_disposed = false;
    std::optional<Completion<void>> m_disposeFuture;
    std::optional<Completion<void>> m_detachFuture;
    bool m_detached = false;
    bool m_idleSuppressorRegistered = false;
    int m_reconnectAttempt = 0;
    int m_noFrameMisses = 0;
    std::optional<std::int64_t> m_recoveryStartedAtMs;
    std::optional<std::int64_t> m_lastFrameAtMs;
    std::optional<std::int64_t> m_lastStartPreviewSentAtMs;
    bool m_offlineCleared = false;
    std::int64_t m_lastSeq = -1;
    std::int64_t m_lastFilteredPackageIndex = 0;
    int m_deviceInfoCount = 0;
    std::optional<int> m_confirmationDeviceInfoCount;
    bool m_externalRecordStart = false;
    bool m_hasSeenBedStatus = false;
    std::optional<BluetoothCardVitals> m_bluetoothVitals;
    int m_dcFilterResets = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qv
