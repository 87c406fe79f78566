/*
 * Builds the Bluetooth preview controller, switches its BLE work on and off, and takes it down at
 * the end. Page visibility and application foreground are two separate flags, and a change of
 * either starts or ends card sessions. Hiding the page spares the previewed device, while going to
 * the background also closes the preview. Coming back picks between recovery, reconnect and plain
 * link monitoring. Asynchronous work is detached, so these methods return before it has finished.
 */
#include "bluetooth_preview_controller.h"

#include "common/widgets/toast_service.h"
#include "core/bluetooth/ble_device_session_manager.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

namespace qv {

BluetoothPreviewController::BluetoothPreviewController(BluetoothPreviewEntryMode entryMode,
                                                       std::optional<QString> returnRoute,
                                                       NavigationHooks navigation)
    : m_entryMode(entryMode)
    , m_returnRoute(std::move(returnRoute))
    , m_navigation(std::move(navigation))
    , m_provisioning(std::make_unique<BluetoothProvisioningService>())
    , m_sessionManager(BleDeviceSessionManager::instance())
    , m_timerFactory(SessionIdleTimeoutService::qtTimerFactory())
    , m_errorToast([](const QString& text) { ToastService::error(text); })
    , m_warningToast([](const QString& text) { ToastService::warning(text); })
    , m_successToast([](const QString& text) { ToastService::success(text); })
{
    m_previewCleanup.complete(); // nothing to wait for before the first preview
}

BluetoothPreviewController::~BluetoothPreviewController() = default;

void BluetoothPreviewController::setTimerFactory(TimerFactory factory)
{
    // An empty factory selects the Qt timers again, so the stored factory can always be called.
    m_timerFactory = factory ? std::move(factory) : SessionIdleTimeoutService::qtTimerFactory();
}

void BluetoothPreviewController::setErrorToast(std::function<void(const QString&)> toast)
{
    m_errorToast = std::move(toast);
}

void BluetoothPreviewController::setWarningToast(std::function<void(const QString&)> toast)
{
    m_warningToast = std::move(toast);
}

void BluetoothPreviewController::setSuccessToast(std::function<void(const QString&)> toast)
{
    m_successToast = std::move(toast);
}

void BluetoothPreviewController::onInit()
{
    Controller::onInit();
    registerIdleLogoutSuppressor();
}

void BluetoothPreviewController::registerIdleLogoutSuppressor()
{
    if (m_idleLogoutSuppressorRegistered) {
        return;
    }
    // Watching the nearby devices is work without input: no idle logout while the page is seen.
    const QPointer<BluetoothPreviewController> self(this);
    // The condition is evaluated at each call, so flag changes need no new registration. The
    // guarded pointer makes it answer false once the controller is gone.
    SessionIdleTimeoutService::ensureRegistered().registerLogoutSuppressor(
        this, [self] { return self && self->m_isPreviewPageVisible && self->m_isAppForeground; });
    m_idleLogoutSuppressorRegistered = true;
}

void BluetoothPreviewController::unregisterIdleLogoutSuppressor()
{
    if (!m_idleLogoutSuppressorRegistered) {
        return;
    }
    // Looks the service up without creating it, since closing may come after the service has gone.
    // The flag is reset either way.
    if (auto* service = registry().tryFind<SessionIdleTimeoutService>()) {
        service->unregisterLogoutSuppressor(this);
    }
    m_idleLogoutSuppressorRegistered = false;
}

void BluetoothPreviewController::setPreviewPageVisible(bool visible)
{
    if (visible == m_isPreviewPageVisible) {
        return;
    }
    m_isPreviewPageVisible = visible;
    if (visible) {
        ensureCardTelemetryForListedDevices();
        return;
    }
    // With a preview of address A active, A is passed as the one to keep; without a preview
    // nothing is kept.
    const std::optional<QString> keep = m_previewSessionActive ? std::optional(m_previewAddress) : std::nullopt;
    detach(disposeCardTelemetrySessions(keep));
}

void BluetoothPreviewController::setAppForeground(bool foreground)
{
    if (foreground == m_isAppForeground) {
        return;
    }
    m_isAppForeground = foreground;
    const QString tag = m_state.previewControllerTag.get();
    if (!foreground) {
        // Monitoring and automatic reconnects are told to stop before the close is launched, so
        // that they do not work against it.
        if (auto* preview = previewControllerFor(tag)) {
            detach(ignoreFailure(preview->stopLinkMonitoring()));
            preview->pauseAutomaticReconnect();
        }
        detach(closePreviewAndDisposeCardTelemetry());
        return;
    }
    if (!m_isPreviewPageVisible && !m_previewSessionActive) {
        return;
    }
    ensureCardTelemetryForListedDevices();
    const auto preview = previewControllerShared(tag);
    // A pending recovery continues directly if the link is still up, and otherwise needs a
    // reconnect first. A streaming preview with no recovery pending only gets back the monitoring
    // that the background stopped.
    if (m_previewRecoveryPending && preview) {
        if (m_previewService && m_previewService->isConnected() && !m_previewService->isDisposed()) {
            detach(recoverPreview(m_previewGeneration, m_previewLinkGeneration, m_previewAddress, tag));
        } else {
            detach(preview->reconnectAfterLinkFailure(QStringLiteral("app_resumed")));
        }
    } else if (m_previewStreaming && preview) {
        detach(ignoreFailure(preview->startLinkMonitoring()));
    }
}

void BluetoothPreviewController::ensureCardTelemetryForListedDevices()
{
    // Iterates over a copy, because a detached task runs at once up to its first suspension and
    // may change the list.
    const auto devices = m_state.devices.get();
    for (const auto& device : devices) {
        if (canPreviewDevice(device)) {
            detach(ensureCardTelemetry(device));
        }
    }
}

void BluetoothPreviewController::onClose()
{
    unregisterIdleLogoutSuppressor();
    m_respDisplayFilter.clear();
    m_state.resolvingContextAddresses.set({});
    invalidatePreviewSession();
    // The member is emptied before completing, so code woken by the signal no longer finds this
    // scan as the current one.
    const auto signal = std::exchange(m_scanCancel, nullptr);
    if (signal) {
        signal->complete();
    }
    m_provisioning->stopScanning();
    m_scanSubscription.cancel();
    m_recordDurationTimer.reset();
    m_recordDurationTick.reset();
    m_startConfirmationTimers.clear();
    m_startConfirmationAddresses.clear();
    m_startConfirmationBaselines.clear();
    m_startConfirmationDeadlines.clear();
    m_state.pendingRecordAckTypes.set({});
    m_startEndSubscription.cancel();
    Controller::onClose();
    detach(disposeAllBleSessions());
    // Only the emergency page's own controller ends the emergency session: a signed-in page
    // closing late must not end an emergency session that has just begun.
    if (m_entryMode == BluetoothPreviewEntryMode::emergency) {
        detach(exitEmergencySessionIfNeeded());
    }
}

// Queued starts are dropped first, so they cannot open sessions behind the cleanup. Both cleanups
// are under way before the first wait: if they take 3 s and 2 s, the whole takes about 3 s.
// Failures are ignored so that one cannot cut short the wait for the other.
QCoro::Task<> BluetoothPreviewController::disposeAllBleSessions()
{
    clearDeviceInfoSyncQueue();
    const Completion<void> preview = disposePreviewController();
    Completion<void> cards;
    detach(settleWith(cards, disposeCardTelemetrySessions()));
    co_await ignoreFailure(preview.wait());
    co_await ignoreFailure(cards.wait());
}

} // namespace qv
