/*
 * Carries out Bluetooth LE work by sending named calls with JSON arguments to a helper process and
 * awaiting the replies, for the most part under a time limit. One process-wide runtime owns the
 * client, the limits and the scan state, and routes the helper's events to value streams found by
 * address, service and characteristic. A connect first initialises the helper, checks the radio,
 * ends a running scan and waits out a pause. The resulting connection then translates UUIDs into
 * the helper's own spelling before it subscribes or writes.
 */
#include "helper_ble_transport.h"

#include "ble_errors.h"
#include "ble_helper_client.h"
#include "ble_helper_locator.h"
#include "ble_helper_protocol.h"
#include "ble_timeout.h"
#include "common/utils/text_encoding.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"

#include <QCoreApplication>

#include <QCoroTimer>

#include <algorithm>
#include <map>

namespace qv {

namespace {

using json = nlohmann::ordered_json;

// The address comes first and ends with '|', because the link-loss handler finds the streams of
// one device by that prefix. Keys compare case-sensitively, so they are built from the helper's
// spelling of the UUIDs.
QString streamKey(const QString& address, const QString& service, const QString& characteristic)
{
    return address + QLatin1Char('|') + service + QLatin1Char('|') + characteristic;
}

// The failure is recognised by its text alone, and the match is case-sensitive.
bool isAlreadyInitialized(const std::exception& error)
{
    return QString::fromUtf8(error.what()).contains(QLatin1String("already initialized"));
}

// Checks the type before reading, since get<std::string>() throws on any other JSON type; a reply
// of another shape gives an empty string instead.
QString readRadioState(const json& result)
{
    if (result.is_object()) {
        const auto state = result.find("state");
        if (state != result.end() && state->is_string()) {
            return QString::fromStdString(state->get<std::string>());
        }
    }
    return {};
}

// Built outside the coroutines: brace-initialised JSON inside a co_await expression trips GCC 12.
json addressArgument(const QString& address)
{
    return json{{"address", utf8(address)}};
}

json serviceArgument(const QString& address, const QString& service)
{
    return json{{"address", utf8(address)}, {"service", utf8(service)}};
}

// {"mtu": n} or a bare number; anything that is not an integer is no reading.
std::optional<int> readMtu(const json& result)
{
    const json& value = result.is_object() && result.contains("mtu") ? result.at("mtu") : result;
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    return static_cast<int>(value.get<std::int64_t>());
}

// The services come with the connect reply, while the characteristics are discovered per service
// on first use and cached. Each connect builds a new object, so a cache does not outlive its
// connection.
class HelperBleConnection : public BleConnection
{
public:
    HelperBleConnection(QString address, QStringList serviceUuids)
        : m_address(std::move(address))
        , m_serviceUuids(std::move(serviceUuids))
    {
    }

    QString address() const override
    {
        return m_address;
    }

    QCoro::Task<std::shared_ptr<BleValueStream>> subscribeCharacteristic(QString characteristicUuid,
                                                                         QString serviceUuid) override;
    QCoro::Task<> unsubscribeCharacteristic(QString characteristicUuid, QString serviceUuid) override;
    QCoro::Task<> writeCharacteristic(QString serviceUuid, QString characteristicUuid, QByteArray bytes) override;
    QCoro::Task<std::optional<int>> currentMtu() override;
    QCoro::Task<> disconnect() override;

private:
    // Both UUIDs as the helper spells them, which may differ in case from what the caller passed.
    struct Resolved
    {
        QString service;
        QString characteristic;
    };

    json target(const Resolved& resolved) const
    {
        return json{{"address", utf8(m_address)},
                    {"service", utf8(resolved.service)},
                    {"characteristic", utf8(resolved.characteristic)}};
    }

    QCoro::Task<Resolved> resolve(QString serviceUuid, QString characteristicUuid);
    QCoro::Task<> writeOnce(Resolved resolved, QByteArray bytes);
    QCoro::Task<> writeChunks(Resolved resolved, QByteArray bytes);

    QString m_address;
    const QStringList m_serviceUuids;
    // Keyed by the helper's spelling of the service, so callers that differ in case share one
    // entry.
    std::map<QString, QStringList> m_characteristics;
};

// Compares without regard to case but returns the candidate, not the wanted text, so that later
// calls and stream keys use the helper's spelling.
std::optional<QString> findUuid(const QStringList& candidates, const QString& wanted)
{
    const QString lowered = wanted.toLower();
    for (const QString& candidate : candidates) {
        if (candidate.toLower() == lowered) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Throws StateError when the service or the characteristic is not on the device. A discovery that
// fails or times out leaves nothing in the cache, so the next call asks again.
QCoro::Task<HelperBleConnection::Resolved> HelperBleConnection::resolve(QString serviceUuid, QString characteristicUuid)
{
    const auto service = findUuid(m_serviceUuids, serviceUuid);
    if (!service) {
        throw StateError(QString::fromUtf8("未找到蓝牙服务"));
    }
    auto cached = m_characteristics.find(*service);
    if (cached == m_characteristics.end()) {
        auto& runtime = BleHelperRuntime::instance();
        auto discovery =
            runtime.client().call(QString::fromLatin1(blehelper::opDiscover), serviceArgument(m_address, *service));
        const json result = co_await bleWithTimeout(
            std::move(discovery), runtime.limits.discover, QString::fromUtf8("发现蓝牙特征超时"));
        QStringList uuids;
        if (result.is_object() && result.contains("characteristics") && result["characteristics"].is_array()) {
            for (const auto& entry : result["characteristics"]) {
                if (entry.is_object() && entry.contains("uuid") && entry["uuid"].is_string()) {
                    uuids.append(QString::fromStdString(entry["uuid"].get<std::string>()));
                }
            }
        }
        // Another call may have filled the entry while this one was suspended; insert_or_assign
        // then lets the later reply win. It also replaces the end iterator that is read just
        // below.
        cached = m_characteristics.insert_or_assign(*service, uuids).first;
    }
    const auto characteristic = findUuid(cached->second, characteristicUuid);
    if (!characteristic) {
        throw StateError(QString::fromUtf8("未找到蓝牙特征"));
    }
    co_return Resolved{*service, *characteristic};
}

QCoro::Task<std::shared_ptr<BleValueStream>> HelperBleConnection::subscribeCharacteristic(QString characteristicUuid,
                                                                                          QString serviceUuid)
{
    const Resolved resolved = co_await resolve(serviceUuid, characteristicUuid);
    auto& runtime = BleHelperRuntime::instance();
    // Taken before the subscription, so that no value that follows it at once is lost.
    auto stream = runtime.valueStream(m_address, resolved.service, resolved.characteristic);
    co_await bleWithTimeout(runtime.client().call(QString::fromLatin1(blehelper::opSubscribe), target(resolved)),
                            runtime.limits.subscribe,
                            QString::fromUtf8("订阅蓝牙通知超时"));
    // The runtime holds the stream weakly, so the caller must keep this pointer for as long as it
    // wants values.
    co_return stream;
}

QCoro::Task<> HelperBleConnection::unsubscribeCharacteristic(QString characteristicUuid, QString serviceUuid)
{
    // The runtime's stream entry is left alone here; it expires once the last holder lets go of
    // the stream.
    const Resolved resolved = co_await resolve(serviceUuid, characteristicUuid);
    co_await BleHelperRuntime::instance().client().call(QString::fromLatin1(blehelper::opUnsubscribe),
                                                        target(resolved));
}

QCoro::Task<> HelperBleConnection::writeOnce(Resolved resolved, QByteArray bytes)
{
    auto& runtime = BleHelperRuntime::instance();
    json arguments = target(resolved);
    // JSON strings must be UTF-8, so raw bytes travel as hex: the two bytes 0x01 0xAB become
    // "01ab".
    arguments["hex"] = bytes.toHex().toStdString();
    co_await bleWithTimeout(runtime.client().call(QString::fromLatin1(blehelper::opWrite), std::move(arguments)),
                            runtime.limits.write,
                            QString::fromUtf8("写入蓝牙指令超时"));
}

QCoro::Task<>
HelperBleConnection::writeCharacteristic(QString serviceUuid, QString characteristicUuid, QByteArray bytes)
{
    // Resolved once for both attempts, so a split write needs no second lookup.
    const Resolved resolved = co_await resolve(serviceUuid, characteristicUuid);
    try {
        co_await writeOnce(resolved, bytes);
        co_return;
    } catch (const BleHelperError& error) {
        // Only a value the link cannot carry in one write is split. After any other failure (a
        // time-out above all) the first write may still reach the device, and writing it again in
        // chunks could start a recording twice.
        if (error.code().trimmed().toLower() != QLatin1String(blehelper::codeWriteTooLong)) {
            throw;
        }
    }
    // Stands after the handler because co_await is not allowed inside a catch block.
    co_await writeChunks(resolved, bytes);
}

// Sends the pieces strictly one after another. A piece that fails ends the loop with its
// exception, and by then the device may hold the earlier pieces.
QCoro::Task<> HelperBleConnection::writeChunks(Resolved resolved, QByteArray bytes)
{
    std::optional<int> mtu;
    try {
        mtu = co_await currentMtu();
    } catch (const std::exception&) {
        mtu.reset(); // an unknown MTU is taken as the smallest
    }
    // An ATT write spends 3 bytes of the MTU on its header, so an MTU of 3 or less is no usable
    // reading and 23, the protocol's minimum, stands in. The clamp then keeps a piece between 20
    // and 180 bytes: an unknown MTU gives 20, 100 gives 97, and 185 gives 182, cut to 180.
    const int usable = (!mtu || *mtu <= 3) ? 23 : *mtu;
    const qsizetype chunkLength = std::clamp(usable - 3, 20, 180);
    const auto pause = BleHelperRuntime::instance().limits.afterChunk;
    // mid() returns what is left when less than a full piece remains: 400 bytes at 180 go out as
    // 180, 180 and 40. The pause follows the last piece too, which keeps the next queued write at
    // a distance.
    for (qsizetype offset = 0; offset < bytes.size(); offset += chunkLength) {
        co_await writeOnce(resolved, bytes.mid(offset, chunkLength));
        co_await blePause(pause);
    }
}

// Gives none when the reply holds no integer, but throws on a helper failure or time-out;
// writeChunks treats both as unknown.
QCoro::Task<std::optional<int>> HelperBleConnection::currentMtu()
{
    auto& runtime = BleHelperRuntime::instance();
    const json result = co_await bleWithTimeout(
        runtime.client().call(QString::fromLatin1(blehelper::opMaxMtu), addressArgument(m_address)),
        runtime.limits.mtu,
        QString::fromUtf8("读取蓝牙 MTU 超时"));
    co_return readMtu(result);
}

QCoro::Task<> HelperBleConnection::disconnect()
{
    auto& runtime = BleHelperRuntime::instance();
    co_await bleWithTimeout(
        runtime.client().call(QString::fromLatin1(blehelper::opDisconnect), addressArgument(m_address)),
        runtime.limits.disconnect,
        QString::fromUtf8("断开蓝牙连接超时"));
}

// Wraps the synchronous lookup in a task because bleWithTimeout takes one; an exception from the
// lookup surfaces at the co_await in initialize().
QCoro::Task<QString> locateProgram()
{
    co_return BleHelperRuntime::instance().locateProgram();
}

QCoro::Task<> startHelper(QString program)
{
    auto& client = BleHelperRuntime::instance().client();
    // The process may already run without being initialised, for instance after an earlier init
    // timed out. It is then not started again, but init is still sent.
    if (!client.isRunning()) {
        co_await client.start(program);
    }
    co_await client.call(QString::fromLatin1(blehelper::opInit));
}

} // namespace

// The lookup is a replaceable function; reset() puts this default back.
BleHelperRuntime::BleHelperRuntime()
    : locateProgram([] { return BleHelperLocator::locate(); })
{
}

BleHelperRuntime& BleHelperRuntime::instance()
{
    static BleHelperRuntime runtime;
    return runtime;
}

BleHelperClient& BleHelperRuntime::client()
{
    if (!m_client) {
        // Owned by the application, so the helper is ended while the event loop still exists.
        m_client = new BleHelperClient(QCoreApplication::instance());
        // The listeners belong to one client, so each newly created client needs them attached
        // again.
        routeEvents();
    }
    return *m_client;
}

void BleHelperRuntime::routeEvents()
{
    m_notifications = m_client->notifications().listen([this](const BleNotificationEvent& event) {
        const auto found = m_streams.find(streamKey(event.address, event.service, event.characteristic));
        if (found == m_streams.end()) {
            return;
        }
        // Expired entries are dropped when a value arrives for them, so releasing a stream needs
        // no call to the runtime.
        if (auto stream = found->second.lock()) {
            stream->addValue(bleValueToBytes(event.value));
        } else {
            m_streams.erase(found);
        }
    });
    m_linkLosses = m_client->linkLosses().listen([this](const BleLinkLossEvent& event) {
        const QString prefix = event.address + QLatin1Char('|');
        std::vector<std::shared_ptr<BleValueStream>> affected;
        for (auto it = m_streams.begin(); it != m_streams.end();) {
            if (!it->first.startsWith(prefix)) {
                ++it;
                continue;
            }
            if (auto stream = it->second.lock()) {
                affected.push_back(std::move(stream));
            }
            // Dropping the entry makes the next subscription start with a new stream instead of
            // the one that has just failed.
            it = m_streams.erase(it);
        }
        // Listeners tell failures apart by code, so a loss reported without one counts as not
        // connected.
        const QString code = event.code.isEmpty() ? QString::fromLatin1(blehelper::codeNotConnected) : event.code;
        // Errors go out after the walk over the map, because a listener may call back into
        // valueStream() and change it. The collected pointers keep the streams alive meanwhile.
        for (const auto& stream : affected) {
            stream->addError(std::make_exception_ptr(BleHelperError(code, event.message)));
        }
    });
    m_exits = m_client->exits().listen([this](const QString& message) {
        // A helper that is gone must be started and initialised again by the next call that needs it.
        const bool wasScanning = isScanning;
        isInitialized = false;
        isScanning = false;
        // Scan listeners hear of the exit when a scan was running; otherwise an idle helper that
        // ends would look like a failed scan.
        if (wasScanning) {
            m_scanErrors.add(
                std::make_exception_ptr(BleHelperError(QString::fromLatin1(blehelper::codeHelperExited), message)));
        }
    });
}

// While anyone still holds the stream for this key, the same one is returned, so repeated
// subscriptions share their values.
std::shared_ptr<BleValueStream>
BleHelperRuntime::valueStream(const QString& address, const QString& service, const QString& characteristic)
{
    static_cast<void>(client()); // events are routed from now on
    const QString key = streamKey(address, service, characteristic);
    // The index operator inserts an empty entry for a new key; its lock() gives null and the entry
    // is filled below.
    if (auto existing = m_streams[key].lock()) {
        return existing;
    }
    auto stream = std::make_shared<BleValueStream>();
    m_streams[key] = stream;
    return stream;
}

void BleHelperRuntime::reset()
{
    // Cancelled before the client is deleted, so that events raised during its teardown do not
    // reach the handlers. Streams that callers still hold stay valid but receive nothing more.
    m_notifications.cancel();
    m_linkLosses.cancel();
    m_exits.cancel();
    delete m_client.data();
    m_streams.clear();
    isInitialized = false;
    isScanning = false;
    lastScanStop.reset();
    limits = {};
    locateProgram = [] { return BleHelperLocator::locate(); };
}

// Returns at once when any transport instance has already initialised the helper. The path lookup
// and the start each have their own limit, and a failure leaves the flag unset so that the next
// call tries again.
QCoro::Task<> HelperBleTransport::initialize()
{
    auto& runtime = BleHelperRuntime::instance();
    if (runtime.isInitialized) {
        co_return;
    }
    try {
        const QString program = co_await bleWithTimeout(
            locateProgram(), runtime.limits.pathLookup, QString::fromUtf8("蓝牙服务路径初始化超时"));
        co_await bleWithTimeout(startHelper(program), runtime.limits.initialize, QString::fromUtf8("蓝牙初始化超时"));
    } catch (const std::exception& error) {
        // Two start-ups that overlap both reach the helper; the later one is told so and counts.
        if (!isAlreadyInitialized(error)) {
            throw;
        }
    }
    BleHelperRuntime::instance().isInitialized = true;
}

QCoro::Task<> HelperBleTransport::ensureReady()
{
    co_await initialize();
    auto& runtime = BleHelperRuntime::instance();
    const json state = co_await bleWithTimeout(runtime.client().call(QString::fromLatin1(blehelper::opRadioState)),
                                               runtime.limits.radioState,
                                               QString::fromUtf8("读取蓝牙状态超时"));
    if (readRadioState(state) == QLatin1String(blehelper::radioOn)) {
        co_return;
    }
    // One attempt to switch the radio on, judged by the state in this reply; the state is not
    // polled afterwards.
    const json after = co_await bleWithTimeout(runtime.client().call(QString::fromLatin1(blehelper::opRadioOn)),
                                               runtime.limits.radioOn,
                                               QString::fromUtf8("打开蓝牙超时"));
    if (readRadioState(after) != QLatin1String(blehelper::radioOn)) {
        throw StateError(QString::fromUtf8("蓝牙未开启"));
    }
}

QCoro::Task<> HelperBleTransport::startScanning()
{
    co_await initialize();
    co_await BleHelperRuntime::instance().client().call(QString::fromLatin1(blehelper::opStartScan));
    // Set once the helper has accepted the scan, so a failed start does not make a later helper
    // exit count as a scan failure.
    BleHelperRuntime::instance().isScanning = true;
}

QCoro::Task<> HelperBleTransport::stopScanning()
{
    auto& runtime = BleHelperRuntime::instance();
    // The flag is also cleared when the helper exits, so a stop after that returns without calling
    // a process that is gone.
    if (!runtime.isInitialized) {
        co_return;
    }
    co_await runtime.client().call(QString::fromLatin1(blehelper::opStopScan));
    auto& after = BleHelperRuntime::instance();
    after.isScanning = false;
    // Monotonic time, so that a change of the wall clock cannot shorten or stretch the pause
    // before a connect.
    after.lastScanStop = clock().monotonic();
}

// Listening does not start a scan; startScanning() does. The callbacks capture nothing of this
// object, so the subscription may outlive the transport.
Subscription HelperBleTransport::scanStream(std::function<void(const BlePeripheral&)> listener,
                                            std::function<void(std::exception_ptr)> onError)
{
    auto& runtime = BleHelperRuntime::instance();
    Subscription results =
        runtime.client().scanResults().listen([listener = std::move(listener)](const BleScanEvent& event) {
            BlePeripheral peripheral;
            peripheral.address = event.address;
            peripheral.name = event.name.trimmed().isEmpty() ? event.address : event.name;
            peripheral.rssi = event.rssi;
            for (const QString& uuid : event.serviceUuids) {
                const QString trimmed = uuid.trimmed();
                if (!trimmed.isEmpty()) {
                    peripheral.serviceUuids.append(trimmed);
                }
            }
            listener(peripheral);
        });
    if (!onError) {
        return results;
    }
    Subscription errors = runtime.scanErrors().listen(std::move(onError));
    // Joins both listeners so that one cancel ends them together. The shared pointers keep the
    // closure copyable, whatever a Subscription itself allows.
    return Subscription([results = std::make_shared<Subscription>(std::move(results)),
                         errors = std::make_shared<Subscription>(std::move(errors))]() mutable {
        results->cancel();
        errors->cancel();
    });
}

// The pause also applies when stopScanning() ended the scan earlier; just the part of it that has
// not yet passed is waited for.
QCoro::Task<> HelperBleTransport::stopScanningBeforeConnect()
{
    auto& runtime = BleHelperRuntime::instance();
    if (runtime.isScanning) {
        try {
            co_await runtime.client().call(QString::fromLatin1(blehelper::opStopScan));
        } catch (const std::exception&) {
            // the scan may already have ended; the connect goes on
        }
        // Recorded even when the stop call failed, so the full pause still runs before the
        // connect.
        runtime.isScanning = false;
        runtime.lastScanStop = clock().monotonic();
    }
    // No scan has been stopped yet, so there is nothing to wait for.
    if (!runtime.lastScanStop) {
        co_return;
    }
    const auto pause = std::chrono::duration_cast<std::chrono::microseconds>(runtime.limits.scanStopToConnect);
    const auto since = clock().monotonic() - *runtime.lastScanStop;
    if (since < pause) {
        // The added 999 µs round the rest up to whole milliseconds: 1200 µs left becomes 2199 and
        // then 2 ms, where plain truncation would wait 1 ms and fall short of the minimum.
        co_await blePause(
            std::chrono::duration_cast<std::chrono::milliseconds>(pause - since + std::chrono::microseconds(999)));
    }
}

QCoro::Task<std::shared_ptr<BleConnection>> HelperBleTransport::connect(QString address)
{
    // Readiness comes first because the stop call needs an initialised helper; the pause comes
    // last, right before the connect it protects.
    co_await ensureReady();
    co_await stopScanningBeforeConnect();
    auto& runtime = BleHelperRuntime::instance();
    const json result = co_await bleWithTimeout(
        runtime.client().call(QString::fromLatin1(blehelper::opConnect), addressArgument(address)),
        runtime.limits.connect,
        QString::fromUtf8("连接蓝牙设备超时"));
    // A reply without a service list still yields a connection; the first subscribe or write on it
    // then fails with StateError in resolve().
    QStringList services;
    if (result.is_object() && result.contains("services") && result["services"].is_array()) {
        for (const auto& uuid : result["services"]) {
            if (uuid.is_string()) {
                services.append(QString::fromStdString(uuid.get<std::string>()));
            }
        }
    }
    co_return std::make_shared<HelperBleConnection>(address, services);
}

// Every instance works on the same runtime, so separate transports share one helper process and
// one scan state.
std::unique_ptr<BleTransport> createPlatformBleTransport()
{
    return std::make_unique<HelperBleTransport>();
}

} // namespace qv
