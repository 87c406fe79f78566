// Discovery: the scan, which devices are previewable, the list and its order, signal smoothing,
// the queue of card starts, device information and the page's status line.

#include "bluetooth_preview_controller.h"
#include "bluetooth_preview_status_text.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/org/org_records.h"
#include "core/bluetooth/ble_device_session_manager.h"
#include "core/bluetooth/ble_scan_error_message.h"
#include "global/global.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/gate.h"
#include "toolkit/service_registry.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

using Service = BluetoothProvisioningService;

// Runs a scan and turns its reports into the ordered device list, the smoothed signal values, the
// queued card starts and the page's status line. refreshDevices() clears the previous results,
// listens while reports pass through handleScannedDevice() and upsertDevice(), may extend the
// wait, and then queues the previewable devices. Device information and status texts come back
// through applyDeviceInfo() and setDeviceStatus(), and the summary line is computed from both.
// Coroutines check a QPointer after a wait before touching the controller again; generations and
// tokens keep superseded scans and starts from acting on newer ones.
constexpr std::size_t maxRssiSamples = 3;
constexpr int minSightingsWithoutExtension = 2;
constexpr qsizetype maxSnLength = 32;

} // namespace

void BluetoothPreviewController::ScanSignal::complete()
{
    // Set before the gate opens, because the woken waiter reads this flag to tell a cancellation
    // from a timeout. With no waiter the flag alone is enough, as waitOrCancelled() tests it on
    // entry.
    isCompleted = true;
    if (wake) {
        wake->open();
    }
}

// --- scan ---

QCoro::Task<> BluetoothPreviewController::refreshDevices()
{
    if (m_state.isScanning.get()) {
        co_return;
    }
    // Set before the first wait, so a second call made while this one is suspended returns at the
    // guard above.
    m_state.isScanning.set(true);
    m_previewEndNotice.clear();
    // Numbers this run. If run 3 is cancelled and run 4 starts before run 3 has resumed, run 3
    // finds 3 against 4 at its end and skips the cleanup.
    const quint64 generation = ++m_scanGeneration;
    const QPointer<BluetoothPreviewController> self(this);
    bool isStarted = false;
    std::shared_ptr<ScanSignal> signal;
    try {
        if (m_previewSessionActive || !m_state.previewControllerTag.get().isEmpty()) {
            co_await closePreview();
            if (!self) {
                co_return;
            }
        }
        co_await resetDiscoveredDeviceState();
        if (!self) {
            co_return;
        }
        m_state.errorText.set({});
        m_state.statusText.set(QStringLiteral("正在扫描蓝牙设备"));
        m_state.devices.set({});
        m_state.isDeviceListVisible.set(true);
        // Each run gets its own signal, so completing an old one cannot interrupt the wait of a
        // newer scan.
        signal = std::make_shared<ScanSignal>();
        m_scanCancel = signal;

        co_await m_provisioning->ensureBluetoothOn();
        if (!self) {
            co_return;
        }
        m_scanSubscription.cancel();
        // The listener is attached before scanning starts, so that reports arriving while
        // startScanning() is still awaited are not missed.
        m_scanSubscription = m_provisioning->scanAllDevices(
            [self](const BluetoothProvisioningDevice& device) {
                if (self) {
                    self->handleScannedDevice(device);
                }
            },
            [self](std::exception_ptr error) {
                // The scan goes on to its end; the error keeps its list from reading as "nothing near".
                if (self && !self->isClosed()) {
                    self->showScanError(bluetoothScanErrorMessage(error));
                }
            });
        co_await m_provisioning->startScanning();
        if (!self) {
            co_return;
        }
        // Reached only when startScanning() did not throw; the cleanup stops the scanner only in
        // that case.
        isStarted = true;

        // A cancellation may have come during the waits above, before there was a gate to open, so
        // the flag is tested before the timed wait begins.
        bool isInterrupted = signal->isCompleted || isClosed();
        if (!isInterrupted) {
            isInterrupted = co_await waitOrCancelled(durations.scan, signal);
            if (!self) {
                co_return;
            }
            isInterrupted = isInterrupted || isClosed();
        }
        // The extension is skipped once an error is showing, since the status texts set here would
        // compete with it. It happens at most once per scan.
        if (!isInterrupted && m_state.errorText.get().isEmpty() && needsWeakSignalScanExtension()) {
            const auto devices = m_state.devices.get();
            const bool anyPreviewable =
                std::ranges::any_of(devices, [this](const auto& device) { return canPreviewDevice(device); });
            m_state.statusText.set(anyPreviewable ? QStringLiteral("蓝牙信号较弱，继续确认设备")
                                                  : QStringLiteral("暂未发现预览设备，正在延长扫描"));
            isInterrupted = co_await waitOrCancelled(durations.scanExtension, signal);
            if (!self) {
                co_return;
            }
            isInterrupted = isInterrupted || isClosed();
        }
        // Card starts are held back until the scan has run its time; handleScannedDevice() does
        // not queue while isScanning is set. The queue follows the list order. An interrupted scan
        // queues nothing here.
        if (!isInterrupted) {
            const auto devices = m_state.devices.get();
            for (const auto& device : devices) {
                if (canPreviewDevice(device)) {
                    queueDeviceInfoSync(device);
                }
            }
            updateScanAvailabilityStatus();
        }
    } catch (const std::exception& error) {
        if (!self) {
            co_return;
        }
        showScanError(bluetoothScanErrorMessage(error));
    }
    if (!self) {
        co_return;
    }
    // A scan cancelled and then started again by the user belongs to the new scan: the old one
    // must not stop it or take its results away.
    if (generation != m_scanGeneration) {
        co_return;
    }
    if (isStarted) {
        m_provisioning->stopScanning();
    }
    m_scanSubscription.cancel();
    // cancelActiveScan() leaves the completed signal in place, so the member is cleared here, and
    // only if it still belongs to this run.
    if (signal && m_scanCancel == signal) {
        m_scanCancel.reset();
    }
    m_state.isScanning.set(false);
}

// Serves both an error reported during the scan and an exception that ends it. The stored text
// also suppresses the scan extension and replaces the list with a notice until the next scan
// clears it.
void BluetoothPreviewController::showScanError(const QString& text)
{
    m_state.errorText.set(text);
    if (m_errorToast) {
        m_errorToast(text);
    }
}

// Returns true when cancelled and false when the time ran out. The timer and
// ScanSignal::complete() open the same gate, and isCompleted tells afterwards which it was; if
// both happened, cancellation wins. After the wait only locals and parameters are used, so
// resuming does not need the controller to be alive.
QCoro::Task<bool> BluetoothPreviewController::waitOrCancelled(std::chrono::milliseconds duration,
                                                              std::shared_ptr<ScanSignal> signal)
{
    if (signal->isCompleted) {
        co_return true;
    }
    const auto wake = std::make_shared<Gate>();
    signal->wake = wake;
    auto timer = m_timerFactory(duration, [wake] { wake->open(); });
    co_await wake->wait();
    timer.reset();
    // Removes only its own gate, so that a gate stored by another wait on the same signal would
    // stay.
    if (signal->wake == wake) {
        signal->wake.reset();
    }
    co_return signal->isCompleted;
}

// Asks for more time if no device is previewable or if one of them was reported fewer than two
// times. Counts of 5 and 1 give true, counts of 2 and 3 give false, and an empty list gives true.
bool BluetoothPreviewController::needsWeakSignalScanExtension()
{
    bool anyPreviewable = false;
    const auto devices = m_state.devices.get();
    for (const auto& device : devices) {
        if (!canPreviewDevice(device)) {
            continue;
        }
        anyPreviewable = true;
        const auto sightings = m_scanSightings.find(device.address);
        if (sightings == m_scanSightings.end() || sightings->second < minSightingsWithoutExtension) {
            return true;
        }
    }
    return !anyPreviewable;
}

QCoro::Task<> BluetoothPreviewController::resetDiscoveredDeviceState()
{
    const QPointer<BluetoothPreviewController> self(this);
    // Dropping the tokens before the wait makes starts that are still queued fail
    // canRunDeviceInfoTask(), so they cannot open sessions while the old ones are being disposed
    // of.
    clearDeviceInfoSyncQueue();
    co_await disposeCardTelemetrySessions();
    if (!self) {
        co_return;
    }
    // Cleared after the sessions are gone, so whatever they wrote during the wait is wiped as
    // well. The known identities are not cleared: a device recognised in an earlier scan stays
    // previewable even if its next report lacks a usable name.
    m_rtcSyncedAddresses.clear();
    m_respDisplayFilter.clear();
    m_state.deviceInfos.set({});
    m_state.stateUnknownAddresses.set({});
    m_state.stateSyncFailedAddresses.set({});
    m_state.cardVitals.set({});
    m_state.linkHealth.set({});
    m_state.deviceStatusTexts.set({});
    m_state.smoothedRssi.set({});
    m_rssiSamples.clear();
    m_scanSightings.clear();
    m_nameTraitsCache.clear();
}

QCoro::Task<> BluetoothPreviewController::cancelActiveScan()
{
    // Read before complete() is called, because that changes the flag it depends on.
    const bool wasScanning = m_state.isScanning.get() || (m_scanCancel && !m_scanCancel->isCompleted);
    m_state.isDeviceListVisible.set(false);
    if (m_scanCancel && !m_scanCancel->isCompleted) {
        m_scanCancel->complete();
    }
    if (!wasScanning) {
        co_return;
    }
    // Resetting the flag here lets the user start a new scan at once, without waiting for the
    // cancelled coroutine to finish. That overlap is why refreshDevices() compares generations.
    m_state.isScanning.set(false);
    m_provisioning->stopScanning();
    m_scanSubscription.cancel();
    if (m_state.devices.get().empty()) {
        m_state.statusText.set(QStringLiteral("扫描已停止"));
    } else {
        updateScanAvailabilityStatus();
    }
}

QCoro::Task<> BluetoothPreviewController::hideDeviceList()
{
    co_await cancelActiveScan();
}

// --- previewable devices and the list ---

bool BluetoothPreviewController::canPreviewDevice(const BluetoothProvisioningDevice& device)
{
    // Either test is enough: the name itself, or a match with an identity remembered from an
    // earlier report. A device that once advertised a target name can therefore be recognised from
    // a report without one.
    return isTargetName(device.name) || m_knownPreviewIdentities.match(device).has_value();
}

// Learns from reports with a target name and lends the remembered name to matching reports that
// lack one. upsertDevice() relies on this, since it derives the identity key from the name.
BluetoothProvisioningDevice
BluetoothPreviewController::resolveKnownPreviewDevice(const BluetoothProvisioningDevice& device)
{
    if (isTargetName(device.name)) {
        m_knownPreviewIdentities.remember(device);
        return device;
    }
    const auto identity = m_knownPreviewIdentities.match(device);
    if (identity && !identity->name.trimmed().isEmpty()) {
        return device.copyWith({.name = identity->name});
    }
    return device;
}

void BluetoothPreviewController::handleScannedDevice(const BluetoothProvisioningDevice& device)
{
    const auto becamePreviewable = upsertDevice(device);
    if (becamePreviewable && !m_state.isScanning.get()) {
        // Outside a scan no later step would queue the device, so it is queued as soon as it
        // becomes previewable.
        queueDeviceInfoSync(*becamePreviewable);
    }
}

// Merges one report into the list and returns the record only when the device has just become
// previewable, either as a new entry or by an upgrade. Further reports of the same device return
// nothing, so they do not trigger another start.
std::optional<BluetoothProvisioningDevice>
BluetoothPreviewController::upsertDevice(const BluetoothProvisioningDevice& scanned)
{
    const BluetoothProvisioningDevice device = resolveKnownPreviewDevice(scanned);
    const QString key = identityKeyOf(device.name);
    // The list is read in place and changed in place: a copy of it per report is most of the cost
    // of a busy ward, and the change still reaches every observer.
    const auto& listed = m_state.devices.get();
    const auto entry = std::ranges::find_if(listed, [&](const BluetoothProvisioningDevice& candidate) {
        // The key finds a device that came back under a different address. An empty key must not
        // match, or devices whose names yield no key would be folded into one entry.
        return candidate.address == device.address || (!key.isEmpty() && identityKeyOf(candidate.name) == key);
    });
    const bool wasAbsent = entry == listed.end();
    // Kept as an index because the update below works on the mutable list, where the const
    // iterator cannot be used for erasing.
    const auto from = entry - listed.begin();
    bool wasPreviewable = false;
    BluetoothProvisioningDevice record = device;
    bool isListChanged = true;
    if (!wasAbsent) {
        wasPreviewable = canPreviewDevice(*entry);
        record = mergeScannedDevice(*entry, device);
        // When the merge gives an equal record the list is left alone and its observers are not
        // notified. Sightings and signal strength are still recorded below.
        isListChanged = !(record == *entry);
    }
    const bool isPreviewable = canPreviewDevice(record);
    if (isListChanged) {
        m_state.devices.update([&](std::vector<BluetoothProvisioningDevice>& devices) {
            if (!wasAbsent) {
                // The old entry goes first: the binary search needs a list that is already in
                // order without it, and the record's name or previewability may have changed.
                devices.erase(devices.begin() + from);
            }
            // The rest of the list is in order: the record goes after everything that sorts before
            // or with it, so a busy ward costs a few comparisons a report, not a sort.
            const auto position = std::ranges::partition_point(devices, [&](const BluetoothProvisioningDevice& other) {
                // Previewable devices come before the others, and within each group names ascend.
                // With previewable A and C followed by plain B, a previewable record B2 lands
                // between A and C.
                const bool otherPreviewable = canPreviewDevice(other);
                if (otherPreviewable != isPreviewable) {
                    return otherPreviewable;
                }
                return QString::compare(other.name, record.name, Qt::CaseSensitive) <= 0;
            });
            devices.insert(position, record);
        });
    }

    if (isPreviewable) {
        applyCachedRuntimeStateForDevice(record);
        // Counts reports, including those that leave the list unchanged;
        // needsWeakSignalScanExtension() reads the count. It is keyed by address, so a device that
        // changes its address starts again at 1.
        ++m_scanSightings[record.address];
    }
    recordRssi(record.address, record.rssi);
    if (isPreviewable && (wasAbsent || !wasPreviewable)) {
        return record;
    }
    return std::nullopt;
}

BluetoothPreviewController::NameTraits BluetoothPreviewController::nameTraitsOf(const QString& name)
{
    constexpr qsizetype maxCachedNames = 4096;
    if (const auto found = m_nameTraitsCache.constFind(name); found != m_nameTraitsCache.constEnd()) {
        return *found;
    }
    // At 4096 names the whole cache is emptied before the next insert. That bounds memory and
    // costs only recomputation, since the traits depend on nothing but the name.
    if (m_nameTraitsCache.size() >= maxCachedNames) {
        m_nameTraitsCache.clear();
    }
    return *m_nameTraitsCache.insert(
        name, {Service::isTargetProvisioningDeviceName(name), Service::targetDeviceIdentityKeyFromName(name)});
}

QString BluetoothPreviewController::identityKeyOf(const QString& name)
{
    return nameTraitsOf(name).identityKey;
}

bool BluetoothPreviewController::isTargetName(const QString& name)
{
    return nameTraitsOf(name).isTarget;
}

bool BluetoothPreviewController::isSameTargetIdentity(const BluetoothProvisioningDevice& a,
                                                      const BluetoothProvisioningDevice& b)
{
    const QString key = identityKeyOf(a.name);
    return !key.isEmpty() && key == identityKeyOf(b.name);
}

// Decides what a new report may overwrite. Reports can lack the name or the service list, so a
// poorer one must not erase what an earlier one supplied.
BluetoothProvisioningDevice BluetoothPreviewController::mergeScannedDevice(const BluetoothProvisioningDevice& old,
                                                                           const BluetoothProvisioningDevice& fresh)
{
    // The same device under a new address: the entry moves to the fresh address and signal, but
    // keeps its old name or services where the report has none.
    if (isSameTargetIdentity(old, fresh) && old.address != fresh.address) {
        return old.copyWith({
            .address = fresh.address,
            .name = hasReadableName(fresh) ? fresh.name : old.name,
            .rssi = fresh.rssi,
            .serviceUuids = fresh.serviceUuids.isEmpty() ? old.serviceUuids : fresh.serviceUuids,
        });
    }
    const bool oldPreviewable = canPreviewDevice(old);
    const bool freshPreviewable = canPreviewDevice(fresh);
    if (freshPreviewable && !oldPreviewable) {
        return fresh;
    }
    if (oldPreviewable && !freshPreviewable) {
        // The report would cost the entry its previewable status, so only the signal strength is
        // taken from it.
        return old.copyWith({.rssi = fresh.rssi});
    }
    if (!hasReadableName(old) || hasReadableName(fresh)) {
        return fresh;
    }
    return old.copyWith({.rssi = fresh.rssi});
}

bool BluetoothPreviewController::hasReadableName(const BluetoothProvisioningDevice& device)
{
    const QString name = device.name.trimmed();
    // A name that merely repeats the address, in either letter case, counts as unreadable, so it
    // cannot replace a real one in mergeScannedDevice().
    return !name.isEmpty() && name.toLower() != device.address.trimmed().toLower();
}

void BluetoothPreviewController::applyCachedRuntimeStateForDevice(const BluetoothProvisioningDevice& device)
{
    const QString sn = deviceSnFor(device);
    if (sn.isEmpty()) {
        return;
    }
    if (const auto info = Global::getLatestDeviceInfo(sn)) {
        // Information already held for this serial number makes the device count as available
        // without a new read. The options are off because this is cached data seen during a scan:
        // it should not be published again, clear a status or close the list the user is looking
        // at.
        applyDeviceInfo(device.address, *info, {.clearStatus = false, .hideDeviceList = false, .publishGlobal = false});
        return;
    }
    // Used only when there is no full information, to restore at least the recording state and its
    // start time.
    if (const auto recording = Global::getLatestDeviceRecording(sn)) {
        syncRecordStartedAtByStatus(device.address, recording->recording, recording->startedAt);
    }
}

// --- signal strength ---

void BluetoothPreviewController::recordRssi(const QString& address, const QString& rssiText)
{
    bool ok = false;
    const int value = rssiText.trimmed().toInt(&ok);
    // A text that is not a whole number is ignored, so the smoothed value stays at its last
    // reading.
    if (ok) {
        recordRssiValue(address, value);
    }
}

void BluetoothPreviewController::recordRssiValue(const QString& address, int value)
{
    auto& samples = m_rssiSamples[address];
    samples.push_back(value);
    // Keeps the latest three values; their median hides a single outlier. Samples of -60, -90 and
    // -62 sort to -90, -62, -60 and give -62.
    if (samples.size() > maxRssiSamples) {
        samples.erase(samples.begin());
    }
    const int smoothed = medianRssi(samples);
    const auto& shown = m_state.smoothedRssi.get();
    // An unchanged median is not written, which spares the observers an update for each report of
    // a steady signal.
    if (const auto found = shown.find(address); found != shown.end() && found->second == smoothed) {
        return;
    }
    m_state.smoothedRssi.update([&address, smoothed](auto& values) { values[address] = smoothed; });
}

// Takes a copy because sorting would destroy the arrival order, which recordRssiValue() needs to
// drop the oldest sample from the front.
int BluetoothPreviewController::medianRssi(std::vector<int> samples)
{
    if (samples.empty()) {
        return 0;
    }
    std::ranges::sort(samples);
    const std::size_t middle = samples.size() / 2;
    if (samples.size() % 2 == 1) {
        return samples[middle];
    }
    // Computed in double so that the half survives until the rounding; integer division would cut
    // it off towards zero.
    const double mean = (static_cast<double>(samples[middle - 1]) + samples[middle]) / 2.0;
    return static_cast<int>(std::round(mean)); // halves away from zero: -61.5 gives -62
}

// --- the queue of card starts ---

void BluetoothPreviewController::queueDeviceInfoSync(const BluetoothProvisioningDevice& device)
{
    // An address already waiting or running is not queued twice. It leaves the set when its start
    // finishes or when the queue is cleared.
    if (!canPreviewDevice(device) || m_queuedDeviceInfoSyncs.contains(device.address)) {
        return;
    }
    m_queuedDeviceInfoSyncs.insert(device.address);
    const quint64 token = ++m_deviceInfoSyncSequence;
    // The token marks the latest request for this address. Jobs already handed to the chain are
    // not removed from it; without a matching token they return without doing anything.
    m_deviceInfoSyncTokens[device.address] = token;
    setDeviceStatus(device.address, syncingStatus);
    const QPointer<BluetoothPreviewController> self(this);
    // The job may run long after this call, so it holds copies of the device and the token and
    // only a guarded pointer to the controller.
    std::function<QCoro::Task<>()> job = [self, device, token] { return runQueuedStart(self, device, token); };
    detach(m_deviceInfoSyncChain.run(std::move(job)));
}

QCoro::Task<> BluetoothPreviewController::runQueuedStart(QPointer<BluetoothPreviewController> self,
                                                         BluetoothProvisioningDevice device,
                                                         quint64 token)
{
    if (!self || !self->canRunDeviceInfoTask(device.address, token)) {
        co_return;
    }
    co_await self->startCardSession(device, token);
}

QCoro::Task<> BluetoothPreviewController::startCardSession(BluetoothProvisioningDevice device, quint64 token)
{
    // Tested again before the session is opened, because this coroutine relies on the token being
    // current and the address being free.
    if (!canRunDeviceInfoTask(device.address, token)) {
        co_return;
    }
    const QPointer<BluetoothPreviewController> self(this);
    try {
        co_await ensureCardTelemetry(device);
    } catch (const std::exception&) {
        // the card shows its own failure; the queue goes on with the next address
    }
    if (!self) {
        co_return;
    }
    const auto current = m_deviceInfoSyncTokens.find(device.address);
    // If the queue was cleared and the address queued again during the wait, the map holds a newer
    // token. A job with token 7 must not remove the entry of token 8.
    if (current != m_deviceInfoSyncTokens.end() && current->second == token) {
        m_deviceInfoSyncTokens.erase(current);
        m_queuedDeviceInfoSyncs.erase(device.address);
    }
}

// Beyond a current token, a start needs an open controller and an address that is neither the one
// in preview nor already owned in the session manager, so a queued card start does not compete for
// a connection in use.
bool BluetoothPreviewController::canRunDeviceInfoTask(const QString& address, quint64 token) const
{
    const auto current = m_deviceInfoSyncTokens.find(address);
    return !isClosed() && current != m_deviceInfoSyncTokens.end() && current->second == token
           && address != m_previewAddress && !m_sessionManager.hasOwner(address);
}

void BluetoothPreviewController::clearDeviceInfoSyncQueue()
{
    m_queuedDeviceInfoSyncs.clear();
    m_deviceInfoSyncTokens.clear();
}

// --- device information and status ---

int BluetoothPreviewController::deviceInfoRevision(const QString& address) const
{
    const auto found = m_deviceInfoRevisions.find(address);
    return found == m_deviceInfoRevisions.end() ? 0 : found->second;
}

void BluetoothPreviewController::applyDeviceInfo(const QString& address,
                                                 const DeviceInfoMqtt& info,
                                                 ApplyOptions options)
{
    const int revision = ++m_deviceInfoRevisions[address];
    // Publishing returns a record, and everything below uses that one, so the list, the recording
    // state and the preview work from the same data.
    const DeviceInfoMqtt record = options.publishGlobal ? Global::publishDeviceInfo(info) : info;
    auto infos = m_state.deviceInfos.get();
    infos[address] = record;
    m_state.deviceInfos.set(std::move(infos));
    // Passes on the number of this update. The counter only rises, and a reset of the scan results
    // does not touch it, so a later update can be told from an earlier one.
    settleStartConfirmation(address, revision);
    const bool recording = (record.curAcqStatus & DeviceInfoMqtt::curAcqRecordingBit) != 0;
    syncRecordStartedAtByStatus(address, recording, record.recordStartedAtUtc());
    if (options.hideDeviceList) {
        m_state.isDeviceListVisible.set(false);
    }
    if (options.clearStatus) {
        // Runs after the information is stored, because clearing the status recomputes the summary
        // line, which must already count this device as available.
        setDeviceStatus(address, {});
    }
    const auto& preview = m_state.previewDevice.get();
    const QString tag = m_state.previewControllerTag.get();
    // The open preview gets the record as well, but only if it shows this address and its display
    // controller is registered under the tag.
    if (preview && preview->address == address && !tag.isEmpty()) {
        if (auto* display = registry().tryFind<EcgDisplayController>(tag)) {
            display->handleDeviceUpdate128(record);
        }
    }
}

void BluetoothPreviewController::setDeviceStatus(const QString& address, const QString& text)
{
    auto texts = m_state.deviceStatusTexts.get();
    if (text.trimmed().isEmpty()) {
        // A blank text removes the entry instead of storing it, so a lookup that finds an entry
        // also finds a visible status.
        texts.erase(address);
    } else {
        texts[address] = text;
    }
    m_state.deviceStatusTexts.set(std::move(texts));
    updateScanAvailabilityStatus();
}

// Prefers the serial number the device reported itself, trimmed and cut to 32 characters. If it is
// missing or blank, the number is derived from the Bluetooth name.
QString BluetoothPreviewController::deviceSnFor(const BluetoothProvisioningDevice& device) const
{
    const auto& infos = m_state.deviceInfos.get();
    if (const auto found = infos.find(device.address); found != infos.end()) {
        const QString sn = found->second.deviceSn.trimmed().left(maxSnLength);
        if (!sn.isEmpty()) {
            return sn;
        }
    }
    return Service::deviceSnFromBluetoothName(device.name);
}

void BluetoothPreviewController::updateScanAvailabilityStatus()
{
    // The notice about an ended preview outranks the summary; refreshDevices() clears it when the
    // next scan starts.
    if (!m_previewEndNotice.isEmpty()) {
        m_state.statusText.set(m_previewEndNotice);
        return;
    }
    const auto devices = m_state.devices.get();
    const auto& infos = m_state.deviceInfos.get();
    const auto& texts = m_state.deviceStatusTexts.get();
    const int total = static_cast<int>(devices.size());
    int previewable = 0;
    int available = 0;
    int failed = 0;
    QString failureText;
    for (const auto& device : devices) {
        if (!canPreviewDevice(device)) {
            continue;
        }
        ++previewable;
        if (infos.contains(device.address)) {
            ++available;
        }
        const auto text = texts.find(device.address);
        if (text != texts.end() && isBluetoothFailureStatus(text->second)) {
            ++failed;
            failureText = text->second.trimmed();
        }
    }
    // With exactly one failure its own text is shown, as it says more than a count. With several,
    // failureText holds just the last one and is not used.
    const QString single = failed == 1 ? failureText : QString();
    const QString found = QStringLiteral("已发现 %1 个蓝牙设备").arg(total);
    const int reading = previewable - available - failed;
    QString line;
    if (total == 0) {
        line = QStringLiteral("未发现蓝牙设备");
    } else if (previewable == 0) {
        line = found + QStringLiteral("，未发现 bio 预览设备");
    } else if (available == 0 && failed < previewable) {
        line = found + QStringLiteral("，其中 %1 个可预览，正在读取设备信息").arg(previewable);
    } else if (available == 0 && !single.isEmpty()) {
        line = found + QStringLiteral("，") + single;
    } else if (available == 0) {
        line = found + QStringLiteral("，其中 %1 个可预览，连接或读取失败").arg(previewable);
    } else if (reading > 0) {
        line = found + QStringLiteral("，其中 %1 个可用，%2 个正在读取").arg(available).arg(reading);
    } else if (failed == 0) {
        line = found + QStringLiteral("，其中 %1 个可用").arg(available);
    } else if (!single.isEmpty()) {
        line = found + QStringLiteral("，其中 %1 个可用，").arg(available) + single;
    } else {
        line = found + QStringLiteral("，其中 %1 个可用，%2 个连接或读取失败").arg(available).arg(failed);
    }
    m_state.statusText.set(line);
}

// --- card model ---

DeviceModel BluetoothPreviewController::buildDeviceModel(const BluetoothProvisioningDevice& device,
                                                         std::optional<BluetoothCardVitals> cardVitals) const
{
    BluetoothCardVitals vitals;
    // Vitals passed by the caller win over the stored ones; with neither, the defaults apply and
    // the model carries no heart rate or respiration.
    if (cardVitals) {
        vitals = *cardVitals;
    } else if (const auto found = m_state.cardVitals.get().find(device.address);
               found != m_state.cardVitals.get().end()) {
        vitals = found->second;
    }
    const auto& infos = m_state.deviceInfos.get();
    const auto info = infos.find(device.address);
    const bool hasInfo = info != infos.end();

    DeviceModel model;
    model.id = 0;
    model.deviceNumber = deviceSnFor(device);
    model.displayName = device.name;
    model.remark = device.address;
    model.activatedAt = QString();
    model.bedNumber = QString();
    model.createTime = QString();
    model.updateTime = QString();
    model.deleteTime = 0;
    model.alive = hasInfo;
    if (hasInfo) {
        model.lastTickTime = clock().now();
        model.deviceInfoMqtt = info->second;
    }
    const auto valid = [](const std::optional<std::int64_t>& value) -> std::optional<std::int64_t> {
        // Values of 1 and below are treated as no reading: 0 and 1 become empty, 2 passes.
        return value && *value > 1 ? value : std::nullopt;
    };
    model.hr = valid(vitals.hr);
    model.resp = valid(vitals.resp);
    model.motion = vitals.motion.value_or(0);
    // The bed state counts only if it is flagged as present and is exactly 0 or 1. Otherwise the
    // value, the flag and the timestamp are dropped together, so the model never holds a timestamp
    // without a state.
    const bool hasBed = vitals.hasBedStatus && vitals.onbed && (*vitals.onbed == 0 || *vitals.onbed == 1);
    model.onbed = hasBed ? vitals.onbed : std::nullopt;
    model.hasBedStatus = hasBed;
    model.bedStatusTimestamp = hasBed ? vitals.bedStatusTimestamp : std::nullopt;
    return model;
}

// Either source is enough: the status text set for a lost link, compared exactly, or a link health
// snapshot marked offline. An address known to neither is not offline, so a freshly scanned device
// passes.
bool BluetoothPreviewController::isDeviceOffline(const QString& address) const
{
    const auto& texts = m_state.deviceStatusTexts.get();
    if (const auto text = texts.find(address); text != texts.end() && text->second == linkLostStatus) {
        return true;
    }
    const auto& health = m_state.linkHealth.get();
    const auto snapshot = health.find(address);
    return snapshot != health.end() && snapshot->second.status == BleLinkHealthStatus::offline;
}

} // namespace qv
