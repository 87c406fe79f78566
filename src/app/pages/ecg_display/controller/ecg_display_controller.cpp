/*
 * Builds the preview page's controller and runs its life cycle: defaults and cached device state,
 * subscriptions, closing, and the exchange of one Bluetooth session for another. The constructor
 * fills m_state and binds the data source, onInit starts the LiveKit connection and the timers,
 * and onReady joins the event bus. Closing and detaching both go through disposeRx, which releases
 * the source once and lets callers share the result. To switch sessions, detachBluetoothSession
 * must finish before attachBluetoothSession is called. Source callbacks carry the
 * m_listenerGeneration of their binding and fall silent once it moves on.
 */
#include "ecg_display_controller.h"

#include "common/apis/livekit_api.h"
#include "common/widgets/toast_service.h"
#include "core/event_bus/app_event_bus.h"
#include "ecg_display_timers.h"
#include "global/global.h"
#include "pages/ecg_display/commands/mqtt_ecg_preview_command_port.h"
#include "pages/ecg_display/preview/default_ecg_preview_frame_parser.h"
#include "pages/ecg_display/sources/bluetooth_ecg_preview_data_source.h"
#include "pages/ecg_display/sources/livekit_ecg_preview_data_source.h"
#include "toolkit/argument_error.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <QPointer>

#include <nlohmann/json.hpp>

namespace qv {

// The sizes fit into one another: a frame of 40 points is 5 chunks of 8, and 2800 points are 70
// frames.
EcgDisplayControllerOptions EcgDisplayControllerOptions::bluetoothDefaults()
{
    EcgDisplayControllerOptions options;
    options.previewSps = 200;
    options.pointsPerFrame = 40;
    options.dashboardTotalPoints = 2800;
    options.dashboardChunkSize = 8;
    return options;
}

namespace {

// Returns its argument so it can run inside the constructor's initialiser list, where a size below
// 1 throws before EcgDisplayState is built.
const EcgDisplayControllerOptions& checkedSizes(const EcgDisplayControllerOptions& options)
{
    if (options.previewSps < 1 || options.pointsPerFrame < 1 || options.dashboardTotalPoints < 1
        || options.dashboardChunkSize < 1) {
        throw ArgumentError(EcgDisplayController::sizeErrorText);
    }
    return options;
}

} // namespace

// Options left empty get defaults: the shared frame parser, the MQTT command port and the LiveKit
// source. The default parser is a single static instance, so its shared_ptr has a deleter that
// does nothing. The listeners are moved out of options here, and the body must not read them from
// there again.
EcgDisplayController::EcgDisplayController(DeviceModel device, EcgDisplayControllerOptions options, QObject* parent)
    : Controller(parent)
    , m_state(std::make_unique<EcgDisplayState>(
          checkedSizes(options).dashboardChunkSize, options.dashboardTotalPoints, options.previewSps))
    , m_timers(std::make_unique<Timers>(SessionIdleTimeoutService::qtTimerFactory()))
    , m_tokenRequest([](QString deviceId) { return LivekitAPI::getToken(std::move(deviceId)); })
    , m_apiOnline([] { return Global::isApiOnline(); })
    , m_errorToast([](const QString& text) { ToastService::error(text); })
    , m_frameParser(options.frameParser ? options.frameParser
                                        : std::shared_ptr<const EcgPreviewFrameParser>(
                                            &DefaultEcgPreviewFrameParser::instance(), [](const auto*) {}))
    , m_commandPort(options.commandPort ? options.commandPort : std::make_shared<MqttEcgPreviewCommandPort>())
    , m_previewSps(options.previewSps)
    , m_pointsPerFrame(options.pointsPerFrame)
    , m_previewStatusListener(std::move(options.previewStatusListener))
    , m_previewFrameListener(std::move(options.previewFrameListener))
    , m_lowBatteryProtectionListener(std::move(options.lowBatteryProtectionListener))
    , m_canAutomaticallyRestartPreview(std::move(options.canAutomaticallyRestartPreview))
    , m_previewRestartCoordinator(std::move(options.previewRestartCoordinator))
    , m_canReconnectPreview(std::move(options.canReconnectPreview))
    , m_acceptsBusDeviceInfo(std::move(options.acceptsBusDeviceInfo))
    , m_dcFilters(createEcgDcBaselineFilterManager(options.previewSps))
{
    if (options.room) {
        m_state->room.update([&](RoomModel& room) { room = *options.room; });
    }
    // This SN is the key for both cache lookups below; a device without one borrows that of the
    // preview context.
    QString sn = device.deviceNumber.trimmed();
    if (sn.isEmpty() && options.previewContext) {
        sn = options.previewContext->deviceSn.trimmed();
    }
    // The cache fills a gap and does not replace information that came with the device.
    if (!device.deviceInfoMqtt) {
        if (auto cached = Global::getLatestDeviceInfo(sn)) {
            device.deviceInfoMqtt = std::move(cached);
        }
    }
    const auto cachedRecording = Global::getLatestDeviceRecording(sn);
    const bool alive = device.alive;
    hydrateVitalsFromDevice(device);
    m_state->device.update([&](DeviceModel& stored) { stored = device; });

    // Device information outranks the cached recording: if its recording bit is off, the page
    // starts as not recording even when a cached recording exists.
    const auto& info = m_state->device.get().deviceInfoMqtt;
    bool recording = false;
    if (info) {
        recording = (info->curAcqStatus & 2) != 0;
    } else {
        recording = cachedRecording.has_value();
    }
    m_state->isRecording.set(recording);
    // If neither source knows the start, 0 is stored for now and applyRecordingState, called from
    // onInit, finds a time.
    if (recording) {
        std::optional<DateTime> start;
        if (info) {
            start = info->recordStartedAtUtc();
        }
        if (!start && cachedRecording) {
            start = cachedRecording->startedAt;
        }
        syncRecordStartedAt(start);
    }
    setAlive(alive);

    if (options.previewContext) {
        m_previewContext = *options.previewContext;
    } else {
        m_previewContext = EcgPreviewContext::roomDevice(m_state->device.get(), options.room.value_or(RoomModel{}));
        // roomDevice needs a room value, so an empty one is passed and then removed, leaving the
        // context with no room rather than a blank one.
        if (!options.room) {
            m_previewContext.room.reset();
        }
    }

    if (options.dataSource) {
        m_dataSource = options.dataSource;
    } else {
        // The source is shared and may outlive the page, hence the QPointer. The token is read
        // when asked for, so a token set later is picked up; once the page is gone the answer is
        // an empty string.
        const QPointer<EcgDisplayController> self(this);
        m_dataSource = std::make_shared<LivekitEcgPreviewDataSource>(
            [self] { return self ? self->m_state->livekitToken : QString(); });
    }
    bindPreviewDataSource();
}

EcgDisplayController::~EcgDisplayController()
{
    *m_alive = false;
    // The callbacks capture this, so they are dropped before the members they use are destroyed.
    m_sourceSubscriptions.clear();
    m_busSubscriptions.clear();
    unregisterSessionIdleLogoutSuppressor();
}

void EcgDisplayController::setTimerFactory(TimerFactory factory)
{
    m_timers->factory = std::move(factory);
}

void EcgDisplayController::setTokenRequest(TokenRequest request)
{
    m_tokenRequest = std::move(request);
}

void EcgDisplayController::setApiOnlineProbe(std::function<bool()> probe)
{
    m_apiOnline = std::move(probe);
}

void EcgDisplayController::setErrorToast(std::function<void(const QString&)> toast)
{
    m_errorToast = std::move(toast);
}

// The address in the preview context decides, not the type of the data source; isLiveMediaSource
// looks at the source instead.
bool EcgDisplayController::isBluetoothPreview() const
{
    return m_previewContext.bluetoothAddress.has_value();
}

bool EcgDisplayController::isLiveMediaSource() const
{
    return dynamic_cast<const BluetoothEcgPreviewDataSource*>(m_dataSource.get()) == nullptr;
}

void EcgDisplayController::bindPreviewDataSource()
{
    m_sourceSubscriptions.clear();
    // The generation is fixed at binding time. Whoever swaps the source must raise
    // m_listenerGeneration before calling this, or callbacks of the old binding would still count
    // as current.
    const std::uint64_t generation = m_listenerGeneration;
    const auto current = [this, generation] {
        return generation == m_listenerGeneration && !isClosed() && !m_state->closing.get();
    };
    m_sourceSubscriptions.push_back(m_dataSource->frames().listen([this, current](const EcgPreviewRawFrame& frame) {
        if (current()) {
            onRawFrameReceive(frame);
        }
    }));
    m_sourceSubscriptions.push_back(m_dataSource->statuses().listen([this, current](const QString& status) {
        if (current()) {
            handleLivekitStatus(status);
        }
    }));
    m_sourceSubscriptions.push_back(m_dataSource->errors().listen([this, current](const EcgPreviewSourceError& error) {
        if (current()) {
            handleLivekitError(error);
        }
    }));
}

void EcgDisplayController::cancelSourceSubscriptions()
{
    m_sourceSubscriptions.clear();
}

void EcgDisplayController::onInit()
{
    registerSessionIdleLogoutSuppressor();
    // The main page's start time is preferred here; without it, the time set by the constructor
    // stays, and failing that the clock is used.
    if (m_state->isRecording.get()) {
        applyRecordingState(true, homeRecordStartedAt(m_state->device.get().deviceNumber.trimmed()));
    } else {
        refreshRecordDurationText();
    }
    // A Bluetooth page does not start a connection from here.
    if (!isBluetoothPreview()) {
        detach(connectLivekitOnce(beginLivekitRecovery()));
    }
    startProcessingTimers();
}

void EcgDisplayController::onReady()
{
    if (isClosed()) {
        return;
    }
    m_dcFilters.setFilters();
    // Cleared first, so a second call does not deliver each message twice.
    m_busSubscriptions.clear();
    m_busSubscriptions.push_back(AppEventBus::deviceInfoStream.listen([this](const DeviceInfoMqtt& info) {
        // Without a filter all device information is passed on, and the handler still checks the
        // SN. The filter is read at each message, so after a session switch the new session's
        // filter applies without subscribing again.
        if (!m_acceptsBusDeviceInfo || m_acceptsBusDeviceInfo(info)) {
            handleDeviceUpdate128(info);
        }
    }));
    m_busSubscriptions.push_back(AppEventBus::deviceHeartbeatStream.listen(
        [this](const DeviceHeartbeatMqtt& heartbeat) { handleDeviceHeartbeat132(heartbeat); }));
    m_busSubscriptions.push_back(AppEventBus::impedanceStream.listen(
        [this](const ImpedanceReplyMqtt& reply) { handleImpedanceTest129(reply); }));
    // Heart rate and respiration reach a Bluetooth page through syncBluetoothVitals instead.
    if (!isBluetoothPreview()) {
        m_busSubscriptions.push_back(
            AppEventBus::hrStream.listen([this](const HrReplyMqtt& reply) { handleReceiveHR(reply); }));
        m_busSubscriptions.push_back(
            AppEventBus::respStream.listen([this](const RespReplyMqtt& reply) { handleReceiveResp(reply); }));
    }
    m_busSubscriptions.push_back(
        AppEventBus::startEndStream.listen([this](const StartEndMqtt& reply) { handleStartEnd(reply); }));
    m_state->dashboardController.startChunkStreaming();
}

void EcgDisplayController::onClose()
{
    // Raised before the rest, so that commands and callbacks still in flight already see
    // themselves as outdated while the cleanup runs.
    ++m_listenerGeneration;
    m_state->closing.set(true);
    m_state->dashboardController.stopChunkStreaming();
    unregisterSessionIdleLogoutSuppressor();
    detach(disposeRx());
    m_busSubscriptions.clear();
}

QCoro::Task<> EcgDisplayController::disposeRx()
{
    // Callers that arrive during or after the cleanup wait on the same result, so the source is
    // disposed once per session. attachBluetoothSession resets both fields for the next one.
    if (m_disposeFuture) {
        co_return co_await m_disposeFuture->wait();
    }
    if (m_disposed) {
        co_return;
    }
    m_disposed = true;
    Completion<void> flight;
    // Stored before runDispose starts, so a call made while it runs finds the flight and does not
    // begin a second cleanup.
    m_disposeFuture = flight;
    detach(runDispose(flight));
    co_await flight.wait();
}

QCoro::Task<> EcgDisplayController::runDispose(Completion<void> flight)
{
    const QPointer<EcgDisplayController> self(this);
    stopCommandTimers();
    stopProcessingTimers();
    cancelLivekitRecovery();
    cancelSourceSubscriptions();
    // The local copy keeps the source alive until its dispose ends, even if the controller is
    // destroyed meanwhile. After the await, members are reached just through the self check.
    const std::shared_ptr<EcgPreviewDataSource> source = m_dataSource;
    try {
        co_await source->dispose();
    } catch (...) {
        flight.fail(std::current_exception());
    }
    if (self) {
        unregisterSessionIdleLogoutSuppressor();
    }
    flight.complete();
}

void EcgDisplayController::stopCommandTimers()
{
    // Called without a type, this ends a pending start or stop alike and cancels its timers, so no
    // timeout toast appears after the page has let go.
    clearRecordCommandWaiting();
    m_state->recordCommandWaiting.set(0);
    clearImpedanceWaiting();
}

void EcgDisplayController::registerSessionIdleLogoutSuppressor()
{
    if (m_idleSuppressorRegistered) {
        return;
    }
    const QPointer<EcgDisplayController> self(this);
    // Holds off the idle logout while the page exists and is not disposed. The controller's
    // address is the key for unregistering, and the flag prevents a double registration.
    SessionIdleTimeoutService::ensureRegistered().registerLogoutSuppressor(
        this, [self] { return self && !self->m_disposed; });
    m_idleSuppressorRegistered = true;
}

void EcgDisplayController::unregisterSessionIdleLogoutSuppressor()
{
    if (!m_idleSuppressorRegistered) {
        return;
    }
    // The service is looked up rather than created, since it may already be gone at shutdown; the
    // flag is reset either way.
    if (auto* service = registry().tryFind<SessionIdleTimeoutService>()) {
        service->unregisterLogoutSuppressor(this);
    }
    m_idleSuppressorRegistered = false;
}

QCoro::Task<> EcgDisplayController::detachBluetoothSession()
{
    if (!isBluetoothPreview()) {
        throw StateError(QStringLiteral("Only Bluetooth preview sessions can be switched"));
    }
    if (m_detachFuture) {
        co_return co_await m_detachFuture->wait();
    }
    // Port and context are taken before the state below changes, so the stop command still
    // describes the session being left.
    auto port = m_commandPort;
    auto context = currentPreviewContext();
    m_state->closing.set(true);
    // Must come before runDetach, which reads the new value to notice a close that happens while
    // it is waiting.
    ++m_listenerGeneration;
    stopCommandTimers();
    stopProcessingTimers();
    cancelLivekitRecovery();
    m_state->dashboardController.stopChunkStreaming();
    m_state->connectionStatus.set(EcgPreviewStatus::switching);
    Completion<void> flight;
    m_detachFuture = flight;
    detach(runDetach(flight, std::move(port), std::move(context)));
    co_await flight.wait();
}

// Stops the link monitor, tells the device to stop its preview, then disposes the source; the stop
// command has to go out while the link still exists. A failure in one step does not prevent the
// next. self is checked after each await, and the flight is completed even when the controller is
// gone, so no waiter hangs.
QCoro::Task<> EcgDisplayController::runDetach(Completion<void> flight,
                                              std::shared_ptr<EcgPreviewCommandPort> port,
                                              EcgPreviewContext context)
{
    const QPointer<EcgDisplayController> self(this);
    const std::uint64_t generation = m_listenerGeneration;
    try {
        co_await stopLinkMonitoring();
    } catch (...) { // the link is being given up; its monitor's failure changes nothing
    }
    if (!self) {
        flight.complete();
        co_return;
    }
    try {
        co_await port->stopPreview(std::move(context));
    } catch (...) { // a device that does not hear the stop still loses its link below
    }
    if (!self) {
        flight.complete();
        co_return;
    }
    try {
        co_await disposeRx();
    } catch (...) {
    }
    // A failed dispose still counts as detached. If the page was closed meanwhile the generation
    // differs, m_detached stays false and attachBluetoothSession refuses.
    if (self && generation == m_listenerGeneration) {
        m_detached = true;
    }
    flight.complete();
}

// Throws unless the page is open, the previous session is fully detached and the new context has a
// Bluetooth address. The bus subscriptions made in onReady are kept across the switch.
void EcgDisplayController::attachBluetoothSession(BluetoothSession session)
{
    if (isClosed() || !m_detached || !session.previewContext.bluetoothAddress) {
        throw StateError(QStringLiteral("The previous Bluetooth session must finish cleanup first"));
    }
    // Raised again, so nothing bound to or sent for the previous session is taken as current.
    ++m_listenerGeneration;
    m_bluetoothVitals.reset();
    clearRealtimePreviewData();
    m_lastFilteredPackageIndex = 0;
    m_hasSeenBedStatus = false;
    m_deviceInfoCount = 0;
    m_lastStartPreviewSentAtMs.reset();
    m_disconnecting = false;

    m_dataSource = std::move(session.dataSource);
    m_previewContext = std::move(session.previewContext);
    // A session without a command port keeps the previous one. The listeners below are replaced
    // even by empty ones, so none of the old session's is called again.
    if (session.commandPort) {
        m_commandPort = std::move(session.commandPort);
    }
    m_previewStatusListener = std::move(session.previewStatusListener);
    m_previewFrameListener = std::move(session.previewFrameListener);
    m_lowBatteryProtectionListener = std::move(session.lowBatteryProtectionListener);
    m_canAutomaticallyRestartPreview = std::move(session.canAutomaticallyRestartPreview);
    m_previewRestartCoordinator = std::move(session.previewRestartCoordinator);
    m_canReconnectPreview = std::move(session.canReconnectPreview);
    m_acceptsBusDeviceInfo = std::move(session.acceptsBusDeviceInfo);
    // Reopens the life cycle: with the old flags and futures in place, the next detach or close
    // would return the previous result without cleaning up.
    m_disposed = false;
    m_disposeFuture.reset();
    m_detachFuture.reset();
    m_detached = false;

    const bool alive = session.device.alive;
    m_state->device.update([&](DeviceModel& stored) { stored = session.device; });
    m_state->room.update([&](RoomModel& room) { room = m_previewContext.room.value_or(RoomModel{}); });
    // Cleared first, because applyRecordingState would otherwise take the previous device's start
    // time for the new one.
    m_state->recordStartedAtMs.set(0);
    const auto& info = m_state->device.get().deviceInfoMqtt;
    const bool recording = info && (info->curAcqStatus & 2) != 0;
    m_state->isRecording.set(recording);
    if (recording) {
        syncRecordStartedAt(info->recordStartedAtUtc());
    }
    refreshRecordDurationText();
    hydrateVitalsFromDevice(m_state->device.get());
    setAlive(alive);

    // closing has to be false before new frames arrive, since the callbacks bound next drop events
    // while it is set.
    m_state->connectionStatus.set(EcgPreviewStatus::connecting);
    m_state->closing.set(false);
    bindPreviewDataSource();
    registerSessionIdleLogoutSuppressor();
    startProcessingTimers();
    m_state->dashboardController.startChunkStreaming();
    m_state->device.refresh();
}

QCoro::Task<> EcgDisplayController::startLinkMonitoring()
{
    auto source = m_dataSource;
    // Monitoring is an optional interface of the source; one without it makes this a successful
    // no-op. The local shared_ptr keeps the source alive during the await.
    if (auto* monitor = dynamic_cast<EcgPreviewLinkMonitorControl*>(source.get())) {
        co_await monitor->startLinkMonitoring();
    }
}

QCoro::Task<> EcgDisplayController::stopLinkMonitoring()
{
    auto source = m_dataSource;
    if (auto* monitor = dynamic_cast<EcgPreviewLinkMonitorControl*>(source.get())) {
        co_await monitor->stopLinkMonitoring();
    }
}

QCoro::Task<> EcgDisplayController::reconnectAfterLinkFailure(QString reason)
{
    if (m_recoveryStopped || m_disposed) {
        co_return;
    }
    const QPointer<EcgDisplayController> self(this);
    // If m_connectionGeneration moves while the disconnect is awaited, another connection attempt
    // has taken over and this one must not schedule its own.
    const std::uint64_t generation = m_connectionGeneration;
    co_await disconnect();
    if (!self || m_recoveryStopped || m_disposed || generation != m_connectionGeneration) {
        co_return;
    }
    scheduleLivekitReconnect(reason, generation);
}

// Cancels the two pending timers but leaves m_recoveryStopped alone, so a later link failure can
// still schedule a reconnect.
void EcgDisplayController::pauseAutomaticReconnect()
{
    m_timers->cancel(m_timers->reconnect);
    m_timers->cancel(m_timers->sdkFallback);
}

void EcgDisplayController::showErrorToast(const QString& text)
{
    if (m_errorToast) {
        m_errorToast(text);
    }
}

} // namespace qv
