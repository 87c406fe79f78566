// The link of the previewed device: link health, the preview source's statuses, the automatic
// restart when frames stay away, the recovery pass after a reconnect with its back-off, and the
// device-information and signal-strength polling of the previewed device.

#include "bluetooth_preview_controller.h"
#include "common/entities/device/device_info_mqtt.h"
#include "global/global.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "toolkit/detach.h"

#include <algorithm>

namespace qv {

namespace {

// Carried by the exception that sameDevice throws in runRecoveryPass; recoverPreview catches it
// and shows its own status text.
const QString snMismatchText = QStringLiteral("重连后的设备 SN 与预览会话不一致");

} // namespace

// --- link health and statuses ---

void BluetoothPreviewController::handleCardLinkHealth(const QString& address, const BleLinkHealthSnapshot& snapshot)
{
    handleLinkHealth(address, snapshot);
}

// Records the snapshot for any address, but closes the preview only when the previewed device goes
// offline. Snapshots that arrive after the controller has closed are dropped.
void BluetoothPreviewController::handleLinkHealth(const QString& address, const BleLinkHealthSnapshot& snapshot)
{
    if (isClosed()) {
        return;
    }
    auto health = m_state.linkHealth.get();
    health[address] = snapshot;
    m_state.linkHealth.set(std::move(health));
    if (snapshot.status == BleLinkHealthStatus::offline) {
        markDeviceOffline(address);
        const auto& preview = m_state.previewDevice.get();
        const QString tag = m_state.previewControllerTag.get();
        // Loss of another card's link leaves the preview alone. The generation, address and tag
        // passed along identify the session that lost its link.
        if (preview && preview->address == address && !tag.isEmpty()) {
            detach(closePreviewAfterLinkLoss(m_previewGeneration, address, tag));
        }
        return;
    }
    if (snapshot.status != BleLinkHealthStatus::online) {
        return;
    }
    const auto& texts = m_state.deviceStatusTexts.get();
    // Only the link-lost text is cleared when the device is online again; another status text set
    // in the meantime stays.
    if (const auto text = texts.find(address); text != texts.end() && text->second == linkLostStatus) {
        setDeviceStatus(address, {});
    }
}

void BluetoothPreviewController::markDeviceOffline(const QString& address)
{
    setDeviceStatus(address, linkLostStatus);
}

void BluetoothPreviewController::handlePreviewStatus(const QString& status,
                                                     quint64 generation,
                                                     const QString& address,
                                                     const QString& tag)
{
    // A status can arrive from a session that has already been replaced, so all three identifiers
    // must match before any state is touched.
    if (generation != m_previewGeneration || address != m_previewAddress || tag != m_state.previewControllerTag.get()) {
        return;
    }
    if (status == QLatin1String("heartbeat_timeout") || status == QLatin1String("disconnected")) {
        markDeviceOffline(address);
        detach(closePreviewAfterLinkLoss(generation, address, tag));
        return;
    }
    if (status == QLatin1String("idle") || status.startsWith(QLatin1String("error:"))) {
        // This must be worked out before m_previewStreaming is cleared below, or it would always
        // come out false. While a recovery runs or is already pending, the flag keeps its value.
        if (!m_previewRecovering && !m_previewRecoveryPending) {
            m_previewRecoveryPending =
                previewSessionForeground() && m_previewSessionActive && m_previewStreaming && !m_previewClosing;
        }
        m_previewStreaming = false;
        ++m_previewLinkGeneration; // a recovery pass of the lost link ends at its next check
        return;
    }
    if (status == QLatin1String("reconnected")) {
        // The pass is given the service's own connection number, which canResumePreview receives
        // at each later check, so a pass belongs to one connection.
        if (m_previewService) {
            m_previewLinkGeneration = m_previewService->connectionGeneration();
        }
        detach(recoverPreview(generation, m_previewLinkGeneration, address, tag));
    }
}

void BluetoothPreviewController::handlePreviewFrame(quint64 generation, const QString& address)
{
    // A frame is the proof of streaming that handlePreviewStatus needs before it notes a recovery
    // as pending.
    if (generation == m_previewGeneration && address == m_previewAddress) {
        m_previewStreaming = true;
    }
}

void BluetoothPreviewController::handleLowBatteryProtection(quint64 generation,
                                                            const QString& address,
                                                            const QString& tag)
{
    if (!isCurrentSession(generation, address, tag)) {
        return;
    }
    // The close is requested right here; only the wait for its end is detached, and a failure of
    // it is dropped.
    const Completion<void> cleanup =
        closePreviewWithNotice(QStringLiteral("设备进入低电量保护模式，预览已关闭，请解除保护后手动重新打开"));
    detach(ignoreFailure(cleanup.wait()));
}

// --- restart and recovery ---

QCoro::Task<> BluetoothPreviewController::restartPreviewFromNoFrame(std::weak_ptr<EcgDisplayController> weakController,
                                                                    std::shared_ptr<BleProtocolService> service,
                                                                    quint64 generation,
                                                                    QString address,
                                                                    QString tag)
{
    // The weak pointer lets the controller go while a restart is still waiting to run. Once
    // locked, it stays alive until the awaited start has ended.
    const auto controller = weakController.lock();
    if (!controller || !canAutomaticallyRestartPreview(generation, address)) {
        co_return;
    }
    co_await startPreviewAndWaitForFrame(controller, service, generation, address, tag);
}

// Runs one recovery pass and, if it throws, waits for the back-off and asks the controller to
// reconnect. The "reconnected" status of that new link then starts the next pass, so retries go
// round through handlePreviewStatus and not through a loop here.
QCoro::Task<>
BluetoothPreviewController::recoverPreview(quint64 generation, quint64 linkGeneration, QString address, QString tag)
{
    if (m_previewRecovering || !canResumePreview(generation, linkGeneration, address, tag)) {
        co_return;
    }
    // Local shared pointers keep the controller and the service alive across the awaits, even if
    // the members are replaced meanwhile.
    const auto controller = previewControllerShared(tag);
    const auto service = m_previewService;
    if (!controller || !service || controller->isClosed()) {
        co_return;
    }
    const QPointer<BluetoothPreviewController> self(this);
    m_previewRecovering = true;
    // Monitoring and both pollings rest during the pass. runRecoveryPass starts them again only
    // after a frame has arrived.
    detach(ignoreFailure(controller->stopLinkMonitoring()));
    m_deviceInfoPollTimer.reset();
    stopConnectedRssiPolling();
    m_state.statusText.set(QStringLiteral("蓝牙已重连，正在恢复预览"));

    // A catch block cannot contain co_await, so the exception is kept here and the back-off wait
    // happens after the block.
    std::exception_ptr failure;
    try {
        co_await runRecoveryPass(controller, service, generation, linkGeneration, address, tag);
    } catch (...) {
        failure = std::current_exception();
    }
    bool reconnect = false;
    if (failure && self && isCurrentSession(generation, address, tag)) {
        m_previewStreaming = false;
        m_state.statusText.set(QStringLiteral("预览恢复失败，正在重新连接"));
        const auto& backoff = durations.previewRecoveryBackoff;
        // The last entry repeats once the attempts outnumber the list: with three entries,
        // attempts 0, 1, 2, 3 take entries 0, 1, 2, 2. For an empty list size() - 1 wraps to the
        // largest value, but the index is then not used and the delay is zero.
        const std::size_t index =
            std::min<std::size_t>(static_cast<std::size_t>(m_previewRecoveryAttempt), backoff.size() - 1);
        const auto delay = backoff.empty() ? std::chrono::milliseconds(0) : backoff[index];
        ++m_previewRecoveryAttempt;
        const bool alive = co_await sleepFor(delay);
        // The session may have ended during the wait, so it is checked again before a reconnect is
        // asked for.
        reconnect = alive && self && isCurrentSession(generation, address, tag);
    }
    if (!self) {
        co_return;
    }
    // A newer session has its own use of the flag, so an old pass leaves it alone. It stays set
    // during the back-off, which keeps a second pass out, and must be cleared before the reconnect
    // below, or the next pass would return at once.
    if (generation == m_previewGeneration) {
        m_previewRecovering = false;
    }
    if (reconnect) {
        // The preview controller drops the link and reconnects; its "reconnected" starts the next pass.
        detach(controller->reconnectAfterLinkFailure(QStringLiteral("preview_recovery")));
    }
}

// Sets the clock, reads the device information, confirms the device and its board, then starts the
// preview. It ends quietly when the session or link has changed, and throws when the pass failed
// and a reconnect should follow.
QCoro::Task<> BluetoothPreviewController::runRecoveryPass(std::shared_ptr<EcgDisplayController> controller,
                                                          std::shared_ptr<BleProtocolService> service,
                                                          quint64 generation,
                                                          quint64 linkGeneration,
                                                          QString address,
                                                          QString tag)
{
    const QPointer<BluetoothPreviewController> self(this);
    // Tests self first because canResumePreview is a member call. It is repeated after the awaits,
    // during which the page, session or link may have gone.
    const auto check = [&] { return self && canResumePreview(generation, linkGeneration, address, tag); };
    // Missing information counts as a mismatch. The throw keeps the preview from resuming on a
    // device other than the one the session was opened for.
    const auto sameDevice = [&]() -> std::optional<DeviceInfoMqtt> {
        const auto& info = controller->state().device.get().deviceInfoMqtt;
        if (!info || info->deviceSn.trimmed() != m_previewDeviceSn) {
            throw Exception(snMismatchText);
        }
        return info;
    };

    // The device clock may have drifted or reset while the link was away: set on every pass.
    co_await controller->syncRtc();
    if (!check()) {
        co_return;
    }
    co_await controller->readDeviceInfo();
    if (!check()) {
        co_return;
    }
    refreshControllerDeviceInfoFromCache(*controller);
    if (!check()) {
        co_return;
    }
    std::optional<DeviceInfoMqtt> info = sameDevice();
    // Returning without an exception matters here: recoverPreview sees no failure and therefore
    // does not reconnect.
    if ((info->protectionModeStatus & DeviceInfoMqtt::protectionActiveBit) != 0) {
        m_state.statusText.set(QStringLiteral("设备处于保护模式，已停止恢复预览"));
        m_previewRecoveryPending = false;
        co_return;
    }
    int rechecks = 0;
    // The board gets two rechecks: with boxAttached never 1, the information is read three times
    // with two waits between, then the throw leads to a reconnect. The serial number is compared
    // again after each reread.
    while (info->boxAttached != 1) {
        if (rechecks == 2) {
            throw Exception(QStringLiteral("信号板未接入，有限状态复查仍未恢复"));
        }
        ++rechecks;
        if (!co_await sleepFor(durations.boardRecheck) || !check()) {
            co_return;
        }
        co_await controller->readDeviceInfo();
        if (!check()) {
            co_return;
        }
        refreshControllerDeviceInfoFromCache(*controller);
        if (!check()) {
            co_return;
        }
        info = sameDevice();
    }
    co_await startPreviewAndWaitForFrame(controller, service, generation, address, tag);
    if (!check()) {
        co_return;
    }
    // Set only once a frame has come. Resetting the attempt count makes a later failure begin
    // again with the first back-off entry.
    m_previewStreaming = true;
    m_previewRecoveryPending = false;
    m_previewRecoveryAttempt = 0;
    m_state.statusText.set(QStringLiteral("预览已恢复"));
    startConnectedRssiPolling(address, service);
    startDeviceInfoPolling(controller);
    detach(ignoreFailure(controller->startLinkMonitoring()));
}

// --- polling of the previewed device ---

void BluetoothPreviewController::startDeviceInfoPolling(std::weak_ptr<EcgDisplayController> controller)
{
    // Arms a single shot; readDeviceInfoSafely arms the next one after its read has ended, so a
    // slow read delays the polling instead of overlapping with it.
    m_deviceInfoPollTimer.reset();
    // The card session reads the device's information then; two readers would double the traffic.
    if (hasCardTelemetry(m_previewAddress)) {
        return;
    }
    const QPointer<BluetoothPreviewController> self(this);
    const quint64 generation = m_previewGeneration;
    m_deviceInfoPollTimer = m_timerFactory(durations.deviceInfoPoll, [self, controller, generation] {
        if (self) {
            detach(self->readDeviceInfoSafely(controller, generation));
        }
    });
}

QCoro::Task<> BluetoothPreviewController::readDeviceInfoSafely(std::weak_ptr<EcgDisplayController> weakController,
                                                               quint64 generation)
{
    const QPointer<BluetoothPreviewController> self(this);
    const auto controller = weakController.lock();
    if (!controller || controller->isClosed() || generation != m_previewGeneration
        || hasCardTelemetry(m_previewAddress)) {
        co_return;
    }
    co_await ignoreFailure(controller->readDeviceInfo());
    // A failed read still leads to the next shot. The chain ends when the session has changed or
    // the current tag no longer leads to this controller.
    if (!self || isClosed() || generation != m_previewGeneration
        || previewControllerShared(m_state.previewControllerTag.get()) != controller) {
        co_return;
    }
    startDeviceInfoPolling(controller);
}

// Reads once at once and then at each interval. Any earlier polling is stopped first, and the
// service becomes the one that later readings are compared with.
void BluetoothPreviewController::startConnectedRssiPolling(const QString& address,
                                                           const std::shared_ptr<BleProtocolService>& service)
{
    stopConnectedRssiPolling();
    m_previewService = service;
    const QPointer<BluetoothPreviewController> self(this);
    const std::weak_ptr<BleProtocolService> weakService = service;
    // A periodic timer made of one-shots: each firing arms the next before reading.
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [self, address, weakService, weakTick = std::weak_ptr<std::function<void()>>(tick)] {
        // The function holds itself only weakly, as a strong pointer would form a cycle.
        // m_connectedRssiTick is the lasting owner, so resetting it ends the chain.
        const auto polled = weakService.lock();
        const auto next = weakTick.lock();
        if (!self || !polled || !next || polled != self->m_previewService) {
            return;
        }
        self->m_connectedRssiTimer = self->m_timerFactory(self->durations.connectedSignalPoll, *next);
        detach(self->readConnectedRssi(address, polled));
    };
    m_connectedRssiTick = tick;
    detach(readConnectedRssi(address, service));
    m_connectedRssiTimer = m_timerFactory(durations.connectedSignalPoll, *tick);
}

QCoro::Task<> BluetoothPreviewController::readConnectedRssi(QString address,
                                                            std::shared_ptr<BleProtocolService> service)
{
    // A reading still under way makes this one skip, so a slow answer does not pile up requests.
    if (m_connectedRssiReading || service != m_previewService) {
        co_return;
    }
    const auto& preview = m_state.previewDevice.get();
    if (!preview || preview->address != address || !service->isConnected() || service->isDisposed()) {
        co_return;
    }
    const QPointer<BluetoothPreviewController> self(this);
    m_connectedRssiReading = true;
    std::optional<int> value;
    try {
        value = co_await service->readRemoteRssi();
    } catch (...) { // a failed read records nothing
    }
    if (!self) {
        co_return;
    }
    // The state is fetched again because the preview may have moved to another device during the
    // read; the old device's value must not be recorded then.
    const auto& now = m_state.previewDevice.get();
    if (value && service == m_previewService && now && now->address == address) {
        recordRssiValue(address, *value);
    }
    // After a change of service the flag may already belong to a reading of the new one, so it is
    // left alone.
    if (service == m_previewService) {
        m_connectedRssiReading = false;
    }
}

void BluetoothPreviewController::stopConnectedRssiPolling()
{
    m_connectedRssiTimer.reset();
    m_connectedRssiTick.reset();
    m_connectedRssiReading = false;
}

} // namespace qv
