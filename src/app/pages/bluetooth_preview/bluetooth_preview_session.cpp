// The preview of one device: opening, switching to another device, starting the stream and waiting
// for its first frame, closing, and the chain of cleanup steps.

#include "bluetooth_preview_controller.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/utils/preview_refusal.h"
#include "common/utils/text_encoding.h"
#include "core/bluetooth/ble_device_session_manager.h"
#include "core/bluetooth/ble_errors.h"
#include "global/global.h"
#include "pages/ecg_display/commands/bluetooth_ecg_preview_command_port.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "pages/ecg_display/preview/bluetooth_ecg_preview_frame_parser.h"
#include "pages/ecg_display/sources/bluetooth_ecg_preview_data_source.h"
#include "toolkit/detach.h"
#include "toolkit/gate.h"
#include "toolkit/service_registry.h"

namespace qv {

namespace {

// Runs the live ECG preview of one device at a time, from the checks before opening to the release
// of its session. runOpenPreview ends the previous session, waits for its cleanup, takes a lease
// and creates or reuses a display controller; the detached startPreviewSession then connects and
// waits for the first frame. Opening and invalidating raise m_previewGeneration, which lets
// suspended coroutines notice that they are outdated. Cleanup steps are chained through
// m_previewCleanup and run one after another. A failed step blocks new openings until a step that
// removes the controller succeeds.
const QString tagPrefix = QStringLiteral("bluetooth-preview-");
const QString startFailedPrefix = QStringLiteral("蓝牙预览启动失败：");
const QString timeoutMessage = QStringLiteral("蓝牙连接或设备响应超时，请确认蓝牙状态正常、设备在附近后重新扫描并重试");
const QString closedObjectText = QStringLiteral("蓝牙连接已失效，请确认设备在线，重新扫描后重试");
const QString notFoundText = QStringLiteral("未找到该蓝牙设备，请重新扫描后再打开预览");
const QString genericFailureStatus = QStringLiteral("蓝牙预览启动失败，请稍后重试");
constexpr std::int64_t protectionLowBatteryBit = 0x04;

// The device's own answer to start preview, when it refused.
std::optional<QString> startPreviewRefusal(const std::exception_ptr& error)
{
    // Rethrowing is the way to examine an exception_ptr by type. Other exceptions, other request
    // types and code 0 yield nothing, so the callers go on to their next test.
    try {
        std::rethrow_exception(error);
    } catch (const BleRequestException& refusal) {
        if (refusal.type() != 67 || refusal.code() == 0) {
            return std::nullopt;
        }
        return previewRefusalText(refusal.code());
    } catch (...) {
        return std::nullopt;
    }
}

// Recognises a time-out by its type or by a message that begins with TimeoutException; the word
// further inside a message does not count.
bool isTimeout(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BleTimeoutError&) {
        return true;
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what()).startsWith(QLatin1String("TimeoutException"));
    } catch (...) {
        return false;
    }
}

// Latin texts are compared in lower case, so RO_E_CLOSED matches in any letter case. The argument
// is the cleaned text, and the exception's type plays no part.
bool isClosedBluetoothObjectError(const QString& cleaned)
{
    const QString lower = cleaned.toLower();
    return cleaned.contains(QStringLiteral("对象已关闭")) || lower.contains(QLatin1String("object has been closed"))
           || lower.contains(QLatin1String("ro_e_closed")) || lower.contains(QLatin1String("0x80000013"));
}

bool isDeviceNotFoundError(const QString& cleaned)
{
    return cleaned.toLower().contains(QLatin1String("device not found"))
           || cleaned.contains(QStringLiteral("未找到设备")) || cleaned.contains(QStringLiteral("未找到该蓝牙设备"))
           || cleaned.contains(QStringLiteral("找不到设备"));
}

} // namespace

// Builds the text for the error toast, from the specific to the general. A refusal by the device
// stands alone without the prefix, known causes get a fixed text, and other errors show their
// cleaned text. If that is empty, a plain failure text avoids a prefix with nothing after it.
QString BluetoothPreviewController::previewStartupErrorMessage(const std::exception_ptr& error)
{
    if (const auto refusal = startPreviewRefusal(error)) {
        return *refusal;
    }
    if (isTimeout(error)) {
        return startFailedPrefix + timeoutMessage;
    }
    const QString cleaned = TextEncoding::cleanErrorText(error);
    if (isClosedBluetoothObjectError(cleaned)) {
        return startFailedPrefix + closedObjectText;
    }
    if (isDeviceNotFoundError(cleaned)) {
        return startFailedPrefix + notFoundText;
    }
    return cleaned.isEmpty() ? QStringLiteral("蓝牙预览启动失败") : startFailedPrefix + cleaned;
}

// Follows the order of previewStartupErrorMessage but does not show raw error text: a time-out and
// an unknown error both give the generic status, while refusals, closed objects and missing
// devices keep their own text.
QString BluetoothPreviewController::previewStartupFailureStatusText(const std::exception_ptr& error)
{
    if (const auto refusal = startPreviewRefusal(error)) {
        return *refusal;
    }
    if (isTimeout(error)) {
        return genericFailureStatus;
    }
    const QString cleaned = TextEncoding::cleanErrorText(error);
    if (isClosedBluetoothObjectError(cleaned)) {
        return closedObjectText;
    }
    if (isDeviceNotFoundError(cleaned)) {
        return notFoundText;
    }
    return genericFailureStatus;
}

// --- derived conditions ---

bool BluetoothPreviewController::previewSessionForeground() const
{
    // The common base of the conditions below: controller open, application in the foreground and
    // a session active.
    return !isClosed() && m_isAppForeground && m_previewSessionActive;
}

// The test that startup repeats after suspensions. A coroutine started with generation 6 fails it
// once an invalidation has raised the value to 7, even if the same device is opened again.
bool BluetoothPreviewController::isCurrentSession(quint64 generation, const QString& address, const QString& tag) const
{
    return previewSessionForeground() && generation == m_previewGeneration && address == m_previewAddress
           && tag == m_state.previewControllerTag.get() && m_previewSessionActive && !m_previewClosing;
}

// A restart needs a stream that is already running and is neither recovering nor starting, so it
// cannot overlap a start command that is still pending.
bool BluetoothPreviewController::canAutomaticallyRestartPreview(quint64 generation, const QString& address) const
{
    return previewSessionForeground() && m_previewSessionActive && m_previewStreaming && !m_previewRecovering
           && !m_pendingPreviewStart && generation == m_previewGeneration && address == m_previewAddress;
}

// Compares the link generation too, so a recovery planned for one connection is not applied to a
// later one within the same session.
bool BluetoothPreviewController::canResumePreview(quint64 generation,
                                                  quint64 linkGeneration,
                                                  const QString& address,
                                                  const QString& tag) const
{
    return previewSessionForeground() && m_previewSessionActive && m_previewRecoveryPending && !m_previewClosing
           && generation == m_previewGeneration && linkGeneration == m_previewLinkGeneration
           && address == m_previewAddress && tag == m_state.previewControllerTag.get();
}

// A telemetry session that has not started yet, or has stopped, does not count even though it is
// in the map.
bool BluetoothPreviewController::hasCardTelemetry(const QString& address) const
{
    const auto found = m_cardTelemetrySessions.find(address);
    return found != m_cardTelemetrySessions.end() && found->second->isStarted() && !found->second->isStopped();
}

// The shared pointer lets a coroutine keep the controller alive while suspended, even if the
// registry drops it. An empty tag means no preview and gives null.
std::shared_ptr<EcgDisplayController> BluetoothPreviewController::previewControllerShared(const QString& tag) const
{
    if (tag.isEmpty() || !registry().isRegistered<EcgDisplayController>(tag)) {
        return nullptr;
    }
    return registry().findShared<EcgDisplayController>(tag);
}

// The result does not own the controller: use it at once and do not hold it across a co_await,
// where the registry may let go of it.
EcgDisplayController* BluetoothPreviewController::previewControllerFor(const QString& tag) const
{
    return previewControllerShared(tag).get();
}

EcgDisplayController*
BluetoothPreviewController::previewControllerForDevice(const BluetoothProvisioningDevice& device) const
{
    const auto& preview = m_state.previewDevice.get();
    if (!preview || preview->address != device.address) {
        return nullptr;
    }
    return previewControllerFor(m_state.previewControllerTag.get());
}

void BluetoothPreviewController::showWarningToast(const QString& text)
{
    if (m_warningToast) {
        m_warningToast(text);
    }
}

// Returns false if the controller was destroyed during the wait, and the caller must then leave
// without touching members. The timer's callback holds only the gate.
QCoro::Task<bool> BluetoothPreviewController::sleepFor(std::chrono::milliseconds duration)
{
    const QPointer<BluetoothPreviewController> self(this);
    const auto wake = std::make_shared<Gate>();
    auto timer = m_timerFactory(duration, [wake] { wake->open(); });
    co_await wake->wait();
    timer.reset();
    co_return static_cast<bool>(self);
}

// --- opening ---

QCoro::Task<> BluetoothPreviewController::openPreview(BluetoothProvisioningDevice device)
{
    co_await runOpenPreview(std::move(device));
}

// Works in two phases with a wait in each: the old session is invalidated and cleaned up, then the
// new one is set up under its own generation. After each wait it returns if another opening, a
// close or a move to the background has overtaken it. The refusals come before the invalidation,
// so they leave a running session in place.
QCoro::Task<> BluetoothPreviewController::runOpenPreview(BluetoothProvisioningDevice device)
{
    if (Global::isSimpleEdition()) {
        co_return;
    }
    m_previewEndNotice.clear();
    const QString address = device.address;
    if (!canPreviewDevice(device)) {
        m_state.statusText.set(QStringLiteral("请选择 bio 开头的设备打开预览"));
        showWarningToast(QStringLiteral("此设备不是 bio 预览设备"));
        co_return;
    }
    if (isDeviceOffline(address)) {
        m_state.statusText.set(QStringLiteral("蓝牙未连接，请重新扫描或检查设备"));
        showWarningToast(linkLostStatus);
        co_return;
    }
    // The latest information for the serial number is preferred; the page's own copy by address
    // serves when there is none.
    std::optional<DeviceInfoMqtt> info = Global::getLatestDeviceInfo(deviceSnFor(device));
    if (!info) {
        const auto& infos = m_state.deviceInfos.get();
        if (const auto found = infos.find(address); found != infos.end()) {
            info = found->second;
        }
    }
    // Both bits must be set for a refusal here. Protection without the low-battery bit passes and
    // is handled after connecting, where startPreviewSession pauses before the stream.
    if (info && (info->protectionModeStatus & DeviceInfoMqtt::protectionActiveBit) != 0
        && (info->protectionModeStatus & protectionLowBatteryBit) != 0) {
        showWarningToast(QStringLiteral("设备处于低电量保护模式，请解除保护后手动重新打开预览"));
        co_return;
    }

    const QPointer<BluetoothPreviewController> self(this);
    // The returned generation identifies this opening while it waits. If it gets 5 and a second
    // opening raises the value to 6, the first finds the difference afterwards and returns.
    const quint64 invalidated = invalidatePreviewSession();
    QString tag = m_state.previewControllerTag.get();
    // Held through the cleanup, so a switch to another device can reuse the controller and its
    // panel.
    const std::shared_ptr<EcgDisplayController> previous = previewControllerShared(tag);
    const Completion<void> cleanup = disposePreviewController(true);
    // On a switch the new device is shown at once, while the old session is still ending.
    if (previous) {
        m_state.previewDevice.set(device);
        m_state.statusText.set(QStringLiteral("正在切换到 ") + device.name + QStringLiteral("，等待上次预览结束"));
    }
    const bool cleaned = co_await waitForPreviewCleanup(cleanup, invalidated);
    if (!self || !cleaned || invalidated != m_previewGeneration || isClosed() || !m_isAppForeground) {
        co_return;
    }
    // A reused controller stays under the tag it was registered with: after a switch from device A
    // to device B the tag still ends in A's address. The tag thus identifies the controller and
    // not the device.
    if (!previous) {
        tag = tagPrefix + address;
    }

    const QString sn = deviceSnFor(device);
    // A second increase separates the new session from the invalidated one; the callbacks and
    // checks below are bound to this value.
    const quint64 generation = ++m_previewGeneration;
    m_previewSessionActive = true;
    m_previewClosing = false;
    m_previewRecoveryPending = false;
    m_previewRecoveryAttempt = 0;
    m_previewAddress = address;
    m_previewDeviceSn = sn;

    cancelQueuedDeviceInfoSync(address);
    BleProtocolLease lease = acquireProtocolLease(address, BleSessionOwner::preview);
    const std::shared_ptr<BleProtocolService> service = lease.service();
    if (previewServiceTimings) {
        service->timings = *previewServiceTimings;
    }
    // Stored before the next suspension, so a close during ensureCardTelemetry finds the lease and
    // can release it.
    m_previewLease = lease;
    m_previewService = service;
    co_await ensureCardTelemetry(device);
    if (!self || generation != m_previewGeneration || !previewSessionForeground()) {
        co_return;
    }

    if (m_state.isScanning.get()) {
        m_provisioning->stopScanning();
        m_state.isScanning.set(false);
    }
    applyCachedRuntimeStateForDevice(device);
    {
        // A device that is already recording brings its own start time. If it gives none, the
        // known time is kept or the current one is taken.
        const auto& infos = m_state.deviceInfos.get();
        if (const auto found = infos.find(address);
            found != infos.end() && (found->second.curAcqStatus & DeviceInfoMqtt::curAcqRecordingBit) != 0) {
            syncRecordStartedAtByStatus(address, true, found->second.recordStartedAtUtc());
        }
    }

    std::optional<int> rssi;
    if (const auto smoothed = m_state.smoothedRssi.get().find(address); smoothed != m_state.smoothedRssi.get().end()) {
        rssi = smoothed->second;
    }
    const EcgPreviewContext context = EcgPreviewContext::bluetooth(address, sn, device.name, rssi);
    EcgDisplayControllerOptions callbacks = previewCallbacks(generation, address, tag, service);
    // hasCardTelemetry is asked only now, because ensureCardTelemetry above may have started the
    // session it looks for.
    const auto dataSource = std::make_shared<BluetoothEcgPreviewDataSource>(
        service, sn, !hasCardTelemetry(address), [self, address](const BleLinkHealthSnapshot& snapshot) {
            if (self) {
                self->handleLinkHealth(address, snapshot);
            }
        });
    const auto port = std::make_shared<BluetoothEcgPreviewCommandPort>(service);
    const DeviceModel model = buildDeviceModel(device);

    std::shared_ptr<EcgDisplayController> controller = previous;
    if (!controller) {
        EcgDisplayControllerOptions options = EcgDisplayControllerOptions::bluetoothDefaults();
        options.previewContext = context;
        options.dataSource = dataSource;
        // The parser is a shared instance that must not be deleted, so the pointer gets a deleter
        // that does nothing.
        options.frameParser = std::shared_ptr<const EcgPreviewFrameParser>(&BluetoothEcgPreviewFrameParser::instance(),
                                                                           [](const auto*) {});
        options.commandPort = port;
        options.previewStatusListener = std::move(callbacks.previewStatusListener);
        options.previewFrameListener = std::move(callbacks.previewFrameListener);
        options.lowBatteryProtectionListener = std::move(callbacks.lowBatteryProtectionListener);
        options.canAutomaticallyRestartPreview = std::move(callbacks.canAutomaticallyRestartPreview);
        options.previewRestartCoordinator = std::move(callbacks.previewRestartCoordinator);
        options.canReconnectPreview = std::move(callbacks.canReconnectPreview);
        options.acceptsBusDeviceInfo = std::move(callbacks.acceptsBusDeviceInfo);
        controller = std::make_shared<EcgDisplayController>(model, std::move(options));
        // The hook gets the controller before it is registered, and so before other code can find
        // it by its tag.
        if (previewControllerSetup) {
            previewControllerSetup(*controller);
        }
        registry().put(controller, tag);
    } else {
        // A reused controller takes over the new source, port and callbacks together, since those
        // it had belong to the previous session and its generation.
        controller->attachBluetoothSession(EcgDisplayController::BluetoothSession{
            .dataSource = dataSource,
            .previewContext = context,
            .commandPort = port,
            .device = model,
            .previewStatusListener = std::move(callbacks.previewStatusListener),
            .previewFrameListener = std::move(callbacks.previewFrameListener),
            .lowBatteryProtectionListener = std::move(callbacks.lowBatteryProtectionListener),
            .canAutomaticallyRestartPreview = std::move(callbacks.canAutomaticallyRestartPreview),
            .previewRestartCoordinator = std::move(callbacks.previewRestartCoordinator),
            .canReconnectPreview = std::move(callbacks.canReconnectPreview),
            .acceptsBusDeviceInfo = std::move(callbacks.acceptsBusDeviceInfo),
        });
    }

    // The device and the tag must be set before startPreviewSession is detached, because its first
    // check compares the tag with the state.
    m_state.previewDevice.set(device);
    m_state.previewControllerTag.set(tag);
    const auto& vitals = m_state.cardVitals.get();
    const auto cardVitals = vitals.find(address);
    // Called even when the card has no vitals, with empty ones, so a reused controller is told
    // about the change of device.
    controller->syncBluetoothVitals(sn, cardVitals != vitals.end() ? cardVitals->second : BluetoothCardVitals{});
    // A switch keeps the panel's size; only a newly created controller resets it.
    if (!previous) {
        m_state.isPreviewPanelMaximized.set(false);
    }
    const auto& started = m_state.recordStartedAt.get();
    const auto startedAt = started.find(address);
    controller->syncExternalRecordStartedAt(startedAt != started.end() ? std::optional(startedAt->second)
                                                                       : std::nullopt);
    m_state.statusText.set(QStringLiteral("正在连接 ") + device.name + QStringLiteral("，并读取设备信息"));
    // Detached, so opening returns before the connection is made. The session reports its own
    // failures.
    detach(startPreviewSession(controller, address, tag, service, generation));
}

// Most of the callbacks carry the generation and address of this opening, so calls from an older
// session can be told apart. They refer to this controller and the service weakly, because the
// display controller stores them and must not prolong the life of either.
EcgDisplayControllerOptions BluetoothPreviewController::previewCallbacks(
    quint64 generation, const QString& address, const QString& tag, const std::shared_ptr<BleProtocolService>& service)
{
    const QPointer<BluetoothPreviewController> self(this);
    EcgDisplayControllerOptions options;
    options.previewStatusListener = [self, generation, address, tag](const QString& status) {
        if (self) {
            self->handlePreviewStatus(status, generation, address, tag);
        }
    };
    options.previewFrameListener = [self, generation, address] {
        if (self) {
            self->handlePreviewFrame(generation, address);
        }
    };
    options.lowBatteryProtectionListener = [self, generation, address, tag] {
        if (self) {
            self->handleLowBatteryProtection(generation, address, tag);
        }
    };
    options.canAutomaticallyRestartPreview = [self, generation, address] {
        return self && self->canAutomaticallyRestartPreview(generation, address);
    };
    const std::weak_ptr<BleProtocolService> weakService = service;
    options.previewRestartCoordinator = [self, generation, address, tag, weakService]() -> QCoro::Task<> {
        const auto held = weakService.lock();
        if (!self || !held) {
            // The caller gets a task in any case, so an empty one is returned when nothing is left
            // to restart. The lambda captures nothing, so its coroutine does not depend on the
            // lambda object, which dies with this statement.
            return []() -> QCoro::Task<> { co_return; }();
        }
        return self->restartPreviewFromNoFrame(self->previewControllerShared(tag), held, generation, address, tag);
    };
    // Has no generation test: an active session in the foreground is enough.
    options.canReconnectPreview = [self] { return self && self->previewSessionForeground(); };
    // The previewed device speaks for itself over its link; what the ward's broker says of it
    // does not reach the preview.
    options.acceptsBusDeviceInfo = [weakService](const DeviceInfoMqtt& info) {
        // Once the service is gone, no bus information is accepted.
        const auto held = weakService.lock();
        return held != nullptr && held->isLastDeviceInfo(info);
    };
    return options;
}

void BluetoothPreviewController::cancelQueuedDeviceInfoSync(const QString& address)
{
    m_queuedDeviceInfoSyncs.erase(address);
    m_deviceInfoSyncTokens.erase(address);
}

// --- starting ---

QCoro::Task<> BluetoothPreviewController::startPreviewSession(std::shared_ptr<EcgDisplayController> controller,
                                                              QString address,
                                                              QString tag,
                                                              std::shared_ptr<BleProtocolService> service,
                                                              quint64 generation)
{
    const QPointer<BluetoothPreviewController> self(this);
    // self is tested first because isCurrentSession reads members. The captures by reference hold
    // as long as this coroutine's frame.
    const auto current = [&] { return self && !controller->isClosed() && isCurrentSession(generation, address, tag); };
    if (!current()) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await controller->startConnect();
        if (!current()) {
            co_return;
        }
        // Read only after connecting, so it names the link this session runs on; canResumePreview
        // compares with it.
        m_previewLinkGeneration = service->connectionGeneration();
        startConnectedRssiPolling(address, service);
        co_await syncRtcSafely(controller, address);
        if (!current()) {
            co_return;
        }
        co_await controller->readDeviceInfo();
        if (!current()) {
            co_return;
        }
        // The checks below read the controller's device, so the cached information is handed over
        // first.
        refreshControllerDeviceInfoFromCache(*controller);
        m_state.statusText.set(QStringLiteral("已发送设备信息查询，正在打开实时预览"));
        if (controller->isProtectionModeActive()) {
            // The device refuses to stream while protected: the session waits here until the user
            // opens it again or closes it.
            m_state.statusText.set(QStringLiteral("设备处于保护模式，已暂停实时预览"));
            co_return;
        }
        const auto& info = controller->state().device.get().deviceInfoMqtt;
        // Missing information does not block the start; only information that is there with a
        // value other than 1 does. The exception goes to the catch below, so this ends like any
        // failed start.
        if (info && info->boxAttached != 1) {
            throw Exception(QStringLiteral("信号板未接入，无法打开实时预览"));
        }
        co_await startPreviewAndWaitForFrame(controller, service, generation, address, tag);
        if (!current()) {
            co_return;
        }
        if (const auto& preview = m_state.previewDevice.get()) {
            m_state.statusText.set(QStringLiteral("正在预览 ") + preview->name);
        }
        // Monitoring and polling begin only after a first frame has arrived.
        co_await controller->startLinkMonitoring();
        if (!current()) {
            co_return;
        }
        startDeviceInfoPolling(controller);
    } catch (...) {
        failure = std::current_exception();
    }
    // An outdated session drops its error, because the texts and the cleanup now belong to
    // whatever replaced it.
    if (!failure || !self || controller->isClosed() || !isCurrentSession(generation, address, tag)) {
        co_return;
    }
    m_state.errorText.set(previewStartupErrorMessage(failure));
    m_state.statusText.set(previewStartupFailureStatusText(failure));
    // The generation is not raised here, so the checks that follow still recognise this failure as
    // the current one. The controller is kept, and a later opening can reuse it.
    const Completion<void> cleanup = disposePreviewController(true);
    co_await waitForPreviewCleanup(cleanup, generation);
    if (self && generation == m_previewGeneration && m_errorToast) {
        m_errorToast(m_state.errorText.get());
    }
}

// A failed sync does not stop the preview. A success is remembered in the set that
// sendRecordCommand reads, so a device synced here is not synced again before a recording while
// its address stays in the set.
QCoro::Task<> BluetoothPreviewController::syncRtcSafely(std::shared_ptr<EcgDisplayController> controller,
                                                        QString address)
{
    if (m_rtcSyncedAddresses.contains(address)) {
        co_return;
    }
    const QPointer<BluetoothPreviewController> self(this);
    try {
        co_await controller->syncRtc();
    } catch (...) {
        co_return; // the next opening or card connect tries again
    }
    if (self && !address.isEmpty()) {
        m_rtcSyncedAddresses.insert(address);
    }
}

void BluetoothPreviewController::refreshControllerDeviceInfoFromCache(EcgDisplayController& controller)
{
    // The cache holds the latest of the link's and the ward's copies: only the link's counts here.
    const auto cached = Global::getLatestDeviceInfo(m_previewDeviceSn);
    if (cached && (!m_previewService || m_previewService->isLastDeviceInfo(*cached))) {
        controller.handleDeviceUpdate128(*cached);
    }
}

// Returns after the first frame and throws if the command fails or two waits bring no frame. If
// the session becomes outdated between two steps it returns normally, so the caller has to repeat
// its own check.
QCoro::Task<> BluetoothPreviewController::startPreviewAndWaitForFrame(std::shared_ptr<EcgDisplayController> controller,
                                                                      std::shared_ptr<BleProtocolService> service,
                                                                      quint64 generation,
                                                                      QString address,
                                                                      QString tag)
{
    if (!isCurrentSession(generation, address, tag)) {
        co_return;
    }
    if (m_pendingPreviewStart) {
        throw Exception(QStringLiteral("已有预览启动命令正在等待回复"));
    }
    const QPointer<BluetoothPreviewController> self(this);
    // The token protects a newer start. If start 3 is cut off by a close and start 4 takes its
    // place, the late end of 3 finds 4 pending and leaves it alone.
    const quint64 token = ++m_previewStartSequence;
    m_pendingPreviewStart = token;
    const auto current = [&] { return self && isCurrentSession(generation, address, tag); };

    // Made before the command: the first frame may come before the reply.
    std::shared_ptr<BlePreviewFrameWaiter> waiter = service->createPreviewFrameWaiter();
    std::exception_ptr failure;
    try {
        co_await controller->startPreviewCommand();
        if (current()) {
            // The stream counts as running once the command has returned, even before a frame.
            // Automatic restarts stay away during the wait, since they also need
            // m_pendingPreviewStart to be empty.
            m_previewStreaming = true;
            std::exception_ptr firstWait;
            try {
                // Only a time-out here leads to a second try. Other errors, and a time-out of the
                // second wait, go to the outer catch.
                co_await waiter->result();
            } catch (const BleTimeoutError&) {
                firstWait = std::current_exception();
            }
            // One more start after a silent first wait: a device may miss the first command.
            if (firstWait && current()) {
                // The first waiter is ended before its replacement is created, so the second try
                // gets a wait of its own.
                waiter->cancel();
                if (current()) {
                    waiter = service->createPreviewFrameWaiter();
                    co_await controller->startPreviewCommand();
                    if (current()) {
                        co_await waiter->result();
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success, failure and an outdated session alike, so the last waiter does not
    // stay behind.
    waiter->cancel();
    if (self && m_pendingPreviewStart == token) {
        m_pendingPreviewStart.reset();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// --- cleanup ---

quint64 BluetoothPreviewController::invalidatePreviewSession()
{
    // Resets the flags, timers and monitoring but leaves the lease, the service and the controller
    // to disposePreviewController. It must run before the tag is cleared, because the link
    // monitoring is found through the tag.
    m_previewSessionActive = false;
    m_previewRecoveryPending = false;
    m_previewStreaming = false;
    m_previewRecovering = false;
    m_previewClosing = true;
    m_previewRecoveryAttempt = 0;
    // Makes suspended coroutines of the old session fail isCurrentSession when they resume.
    ++m_previewGeneration;
    m_pendingPreviewStart.reset();
    m_deviceInfoPollTimer.reset();
    stopConnectedRssiPolling();
    if (const auto controller = previewControllerShared(m_state.previewControllerTag.get())) {
        detach(ignoreFailure(controller->stopLinkMonitoring()));
    }
    m_previewAddress.clear();
    m_previewDeviceSn.clear();
    return m_previewGeneration;
}

Completion<void> BluetoothPreviewController::disposePreviewController(bool keepController)
{
    // A remembered failure turns away requests that want to keep the controller, as an opening
    // does. With keepController false this test is passed over, so the cleanup can still be tried.
    if (keepController && m_previewCleanupError) {
        Completion<void> failed;
        failed.fail(m_previewCleanupError);
        return failed;
    }
    stopConnectedRssiPolling();
    m_deviceInfoPollTimer.reset();
    const QString tag = m_state.previewControllerTag.get();
    const std::shared_ptr<EcgDisplayController> controller = previewControllerShared(tag);
    // Moved out of the member, so a second call cannot release the same lease again.
    std::optional<BleProtocolLease> lease = std::exchange(m_previewLease, std::nullopt);
    if (keepController && controller) {
        controller->state().closing.set(true); // its commands stop at once
    }
    if (controller) {
        controller->state().dashboardController.stopChunkStreaming();
    }
    m_previewService.reset();
    // There is nothing new to clean up, but an earlier step may still be running, so the caller
    // gets that step's completion to wait for.
    if (!controller && !lease) {
        return m_previewCleanup;
    }
    PreviewSessionSnapshot snapshot{tag, controller, std::move(lease), keepController};
    const Completion<void> previous = m_previewCleanup;
    Completion<void> next;
    // The end of the chain is replaced before the step begins, so a call made meanwhile queues
    // behind this step.
    m_previewCleanup = next;
    detach(runCleanupStep(QPointer<BluetoothPreviewController>(this), previous, std::move(snapshot), next));
    return next;
}

// Gets the controller as a QPointer, because the step has to finish its cleanup even if the
// controller is destroyed while it waits.
QCoro::Task<> BluetoothPreviewController::runCleanupStep(QPointer<BluetoothPreviewController> self,
                                                         Completion<void> previous,
                                                         PreviewSessionSnapshot snapshot,
                                                         Completion<void> done)
{
    // Steps never overlap, and one failed step does not hold up the next.
    co_await ignoreFailure(previous.wait());
    // Read before the snapshot is moved away below.
    const bool keepController = snapshot.keepController;
    std::exception_ptr failure;
    try {
        co_await disposePreviewSession(std::move(snapshot));
    } catch (...) {
        failure = std::current_exception();
    }
    // The error is stored before done settles, so a waiter that resumes at once already finds it.
    // Only a successful step that did not keep the controller clears an older error.
    if (self) {
        if (failure) {
            self->m_previewCleanupError = failure;
        } else if (!keepController) {
            self->m_previewCleanupError = nullptr;
        }
    }
    if (failure) {
        done.fail(failure);
    } else {
        done.complete();
    }
}

QCoro::Task<> BluetoothPreviewController::disposePreviewSession(PreviewSessionSnapshot snapshot)
{
    const auto& controller = snapshot.controller;
    // The controller stays for the next session and is only detached. The lease is released even
    // if that fails, and the first of the two errors is the one thrown.
    if (snapshot.keepController) {
        std::exception_ptr failure;
        if (controller) {
            try {
                co_await controller->detachBluetoothSession();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (snapshot.lease) {
            try {
                co_await snapshot.lease->release();
            } catch (...) {
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    if (controller) {
        // When the controller goes away for good, failures of single actions are dropped so that
        // the rest still runs. The stop command goes out while the lease is still held.
        co_await ignoreFailure(controller->stopPreviewCommand());
        co_await ignoreFailure(controller->disposeRx());
        const auto held = registry().isRegistered<EcgDisplayController>(snapshot.tag)
                              ? registry().findShared<EcgDisplayController>(snapshot.tag)
                              : nullptr;
        // Removed only if the tag still leads to this controller; another one registered under the
        // same tag stays.
        if (held == controller) {
            registry().remove<EcgDisplayController>(snapshot.tag);
        }
    }
    if (snapshot.lease) {
        co_await ignoreFailure(snapshot.lease->release());
    }
}

// Waits for the cleanup or the limit, whichever comes first. Reaching the limit does not cancel
// the cleanup, and the shared Race lets the watcher finish after this coroutine has ended.
QCoro::Task<BluetoothPreviewController::CleanupWait>
BluetoothPreviewController::waitWithin(Completion<void> cleanup, std::chrono::milliseconds limit)
{
    struct Race
    {
        Gate settled;
        bool isDone = false;
        bool isFailed = false;
    };

    const auto race = std::make_shared<Race>();
    // The state is passed as a parameter and not captured. Parameters are moved into the
    // coroutine's frame, while captures would stay in the lambda object, which is gone once
    // waitWithin ends.
    const auto watch = [](Completion<void> awaited, std::shared_ptr<Race> state) -> QCoro::Task<> {
        try {
            co_await awaited.wait();
        } catch (...) {
            state->isFailed = true;
        }
        state->isDone = true;
        state->settled.open();
    };
    detach(watch(cleanup, race));
    if (!race->isDone) {
        auto timer = m_timerFactory(limit, [race] { race->settled.open(); });
        co_await race->settled.wait();
        timer.reset();
    }
    // The timer opens the same gate without setting isDone, so false here means that the limit was
    // reached first.
    if (!race->isDone) {
        co_return CleanupWait::timedOut;
    }
    co_return race->isFailed ? CleanupWait::failed : CleanupWait::finished;
}

// Returns true only if the cleanup finished without an error within the limit. The status text is
// written only while the generation is still current, so an outdated wait does not overwrite newer
// text.
QCoro::Task<bool> BluetoothPreviewController::waitForPreviewCleanup(Completion<void> cleanup, quint64 generation)
{
    const QPointer<BluetoothPreviewController> self(this);
    const CleanupWait outcome = co_await waitWithin(std::move(cleanup), durations.previewCleanupWait);
    if (!self) {
        co_return false;
    }
    if (outcome == CleanupWait::timedOut) {
        if (generation == m_previewGeneration) {
            m_state.statusText.set(QStringLiteral("正在结束上次预览，请稍后重试"));
        }
        co_return false;
    }
    if (outcome == CleanupWait::failed) {
        if (generation == m_previewGeneration) {
            m_state.statusText.set(QStringLiteral("结束上次预览失败，请关闭预览后重试"));
        }
        co_return false;
    }
    co_return true;
}

// --- closing ---

Completion<void> BluetoothPreviewController::closePreviewNow()
{
    // The order matters: invalidation and disposal both find the controller through the tag, so
    // the tag is cleared only after them. The state is reset at once, and the returned completion
    // tells when the cleanup has ended.
    invalidatePreviewSession();
    const Completion<void> cleanup = disposePreviewController();
    m_state.previewDevice.set(std::nullopt);
    m_state.previewControllerTag.set(QString());
    m_state.isPreviewPanelMaximized.set(false);
    m_state.statusText.set(m_state.devices.get().empty() ? QStringLiteral("扫描蓝牙设备后，等待设备信息并打开预览")
                                                         : QStringLiteral("选择设备后打开预览"));
    // Card telemetry outlives a preview only while the page is visible.
    if (!m_isPreviewPageVisible) {
        detach(disposeCardTelemetrySessions());
    }
    return cleanup;
}

QCoro::Task<> BluetoothPreviewController::closePreview()
{
    m_previewEndNotice.clear();
    // A failed earlier step is remembered and keeps new previews away; the caller of a close has
    // nothing more to do about it.
    const Completion<void> cleanup = closePreviewNow();
    co_await ignoreFailure(cleanup.wait());
}

Completion<void> BluetoothPreviewController::closePreviewWithNotice(const QString& notice)
{
    const Completion<void> cleanup = closePreviewNow();
    // Set after closePreviewNow, which writes a status text of its own that the notice has to
    // replace.
    m_previewEndNotice = notice;
    m_state.statusText.set(notice);
    // The emergency header has no status line, and a signed-in user may look away: a toast says it
    // wherever the page is.
    showWarningToast(notice);
    return cleanup;
}

QCoro::Task<> BluetoothPreviewController::closePreviewAfterLinkLoss(quint64 generation, QString address, QString tag)
{
    // A link loss reported for an older session must not close the one that followed it.
    if (!isCurrentSession(generation, address, tag)) {
        co_return;
    }
    const Completion<void> cleanup = closePreviewWithNotice(QStringLiteral("设备蓝牙连接已断开，预览已关闭"));
    co_await ignoreFailure(cleanup.wait());
}

QCoro::Task<> BluetoothPreviewController::closePreviewAndDisposeCardTelemetry()
{
    const QPointer<BluetoothPreviewController> self(this);
    clearDeviceInfoSyncQueue();
    Completion<void> cards;
    // The cards and the preview are ended side by side. The cards' completion is awaited last, so
    // slow cards do not delay the start of the preview's cleanup.
    detach(settleWith(cards, disposeCardTelemetrySessions()));
    const Completion<void> cleanup = closePreviewNow();
    // This wait is limited, so a slow preview cleanup does not hold it up for long; the cleanup
    // itself goes on.
    co_await waitWithin(cleanup, durations.previewCleanupWait);
    if (!self) {
        co_return;
    }
    co_await ignoreFailure(cards.wait());
}

void BluetoothPreviewController::onPreviewPageDisposed()
{
    // Set first, because closePreviewNow reads it. This method cannot suspend, so the rest is
    // detached.
    m_isPreviewPageVisible = false;
    detach(closePreviewAndDisposeCardTelemetry());
}

} // namespace qv
