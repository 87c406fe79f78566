/*
 * Runs one Bluetooth LE connection to a device and turns its notifications into packets for
 * requests, preview waiters and shared device data. Writes pass through one queue, which connects
 * on demand, and a request listens for its reply before its frame is queued. The generation number
 * ties this together: it changes with each connection and each disconnect, so late notifications,
 * queued writes and waiters of an older connection are dropped. Link monitor leases decide whether
 * the heartbeat runs, and the heartbeat in turn drives the link health and closes a silent link.
 */
#include "ble_protocol_service.h"

#include "ble_errors.h"
#include "ble_helper_protocol.h"
#include "common/entities/device/device_heartbeat_mqtt.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "common/entities/device/util.h"
#include "common/utils/hex_data.h"
#include "common/utils/text_encoding.h"
#include "core/event_bus/app_event_bus.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/packet_tool.h"
#include "toolkit/argument_error.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/first_within.h"

#include <QRegularExpression>

namespace qv {

namespace {

const QString releasedText = QStringLiteral("蓝牙协议服务已释放");
constexpr std::uint16_t deviceInfoRequestType = 128;
constexpr std::uint16_t deviceInfoReplyType = 0x8080;
constexpr std::uint16_t heartbeatRequestType = 132;
constexpr std::uint16_t heartbeatReplyType = 0x8084;
constexpr std::uint16_t startPreviewType = 67;
constexpr std::uint16_t startPreviewReplyType = 0x8043;

// One static store serves all service instances, so setHooks() changes the behaviour of services
// that already exist. A hook may be empty, which is why the callers test it first.
BleProtocolHooks& hookStore()
{
    static BleProtocolHooks hooks;
    return hooks;
}

bool isDeviceInfoLength(std::size_t length)
{
    return length == 343 || length == 344;
}

bool isHeartbeatLength(std::size_t length)
{
    return length == 34 || length == 35;
}

QString payloadSn(std::span<const std::uint8_t> payload)
{
    // The minimum keeps first() within the span, since asking for more bytes than a short payload
    // holds is undefined behaviour.
    return device_util::asciiTrim(payload.first(std::min<std::size_t>(payload.size(), PacketTool::snFieldLength)));
}

// A GATT failure after which one reconnect and one more write may succeed: the link was lost, or a
// write failed with status 8 (connection time-out) or 133 (the generic link error).
bool isRecoverableGattConnectionError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BleHelperError& helper) {
        const QString code = helper.code().trimmed().toLower();
        if (code == QLatin1String(blehelper::codeNotConnected) || code == QLatin1String(blehelper::codeConnectFailed)) {
            return true;
        }
        // The non-digit borders keep the numbers whole: "status 133" and "status=8" match, while
        // "1330" and "18" do not. The text is consulted only for a failed write; the two
        // connection codes above are enough by themselves.
        static const QRegularExpression statusNumber(QStringLiteral("(^|\\D)(8|133)(\\D|$)"));
        return code == QLatin1String(blehelper::codeWriteFailed)
               && statusNumber.match(helper.helperMessage()).hasMatch();
    } catch (...) {
        return false;
    }
}

QString errorStatus(const std::exception_ptr& error)
{
    const QString text = TextEncoding::cleanErrorText(error);
    return text.isEmpty() ? QStringLiteral("error") : QStringLiteral("error: ") + text;
}

} // namespace

// State shared by requestPacket(), its packet listener and cancelPendingWaiters(). Whoever settles
// it stores a reply or an error first and then calls finish(). A time-out sets neither, and
// requestPacket() recognises it by that.
struct BleProtocolService::PendingRequest
{
    Gate answered;
    bool isDone = false;
    std::optional<BleProtocolPacket> reply;
    std::exception_ptr error;

    void finish()
    {
        isDone = true;
        answered.open();
    }
};

// Lets callers that arrive during a connection attempt share its outcome. The error has to be
// stored before the gate opens, because the waiting callers read it as soon as they resume.
struct BleProtocolService::ConnectFlight
{
    Gate done;
    std::exception_ptr error;
};

// ---- preview frame waiter

QCoro::Task<std::optional<BleProtocolPacket>> BlePreviewFrameWaiter::result()
{
    // There are three outcomes: a packet, an empty optional after cancel(), or the stored time-out
    // error rethrown. The packet is copied out, so the waiter keeps its own.
    co_await m_done.wait();
    if (m_error) {
        std::rethrow_exception(m_error);
    }
    std::optional<BleProtocolPacket> packet = m_packet;
    co_return packet;
}

// Ends the wait without an error. If a packet or a time-out came first, complete() keeps that
// earlier result.
void BlePreviewFrameWaiter::cancel()
{
    m_timer.stop();
    m_listening.cancel();
    complete(std::nullopt, nullptr);
}

void BlePreviewFrameWaiter::complete(std::optional<BleProtocolPacket> packet, std::exception_ptr error)
{
    m_timer.stop();
    m_listening.cancel();
    if (!m_isComplete) {
        m_isComplete = true;
        m_packet = std::move(packet);
        m_error = error;
        m_done.open();
    }
    // The callback is taken out of the member before it runs, so a repeated complete() cannot call
    // it again. It removes the waiter from the service's set and may drop a reference to it, so it
    // comes last.
    if (auto unregister = std::exchange(m_unregister, {})) {
        unregister();
    }
}

// ---- service

BleProtocolService::BleProtocolService(QString address, BleUuidSet uuids, std::unique_ptr<BleTransport> transport)
    : m_address(address.trimmed())
    , m_uuids(std::move(uuids))
    , m_transport(transport ? std::move(transport) : createPlatformBleTransport())
    , m_heartbeat(
          BleLinkHeartbeat::Hooks{[this](std::chrono::milliseconds limit) { return requestSharedHeartbeat(limit); },
                                  [this] { return isConnected() && !m_disposed && !m_linkMonitors.empty(); },
                                  [this] { return handleSharedHeartbeatTimeout(); },
                                  [this](const QString& text) { handleSharedHeartbeatStatus(text); }})
{
}

// Only stops local activity, as a destructor cannot await. Closing the connection in order is the
// work of dispose(), which has to be awaited beforehand.
BleProtocolService::~BleProtocolService()
{
    m_heartbeat.stop();
    m_notifyListening.cancel();
}

void BleProtocolService::setHooks(BleProtocolHooks hooks)
{
    hookStore() = std::move(hooks);
}

// The counter is shared by all services, so device information requests on different connections
// draw from one sequence. It starts at 0 and, being unsigned, wraps back to 0 after its largest
// value.
std::uint32_t& BleProtocolService::deviceInfoSequence()
{
    static std::uint32_t sequence = 0;
    return sequence;
}

// Only the first caller runs connectNow(); callers that arrive meanwhile wait for that flight and
// get the same success or the same error. This prevents two parallel connections to one device.
QCoro::Task<> BleProtocolService::ensureConnected()
{
    // Holds the service alive while the coroutine is suspended, since the last outside owner may
    // let go during an await. The other coroutines here do the same.
    const auto self = shared_from_this();
    if (m_disposed) {
        throw StateError(releasedText);
    }
    if (m_connectInFlight) {
        const auto flight = m_connectInFlight;
        co_await flight->done.wait();
        if (flight->error) {
            std::rethrow_exception(flight->error);
        }
        co_return;
    }
    if (isConnected()) {
        co_return;
    }
    const auto flight = std::make_shared<ConnectFlight>();
    m_connectInFlight = flight;
    try {
        co_await connectNow();
    } catch (...) {
        flight->error = std::current_exception();
    }
    // The flight is removed before its gate opens, so a woken caller that asks for a connection
    // again starts a new attempt instead of joining the finished one.
    if (m_connectInFlight == flight) {
        m_connectInFlight.reset();
    }
    flight->done.open();
    if (flight->error) {
        std::rethrow_exception(flight->error);
    }
}

// Goes through transport readiness, connection and subscription, and sets m_connected only once
// notifications are being listened to. Any failure on the way is reported, cleaned up through
// disconnect() and rethrown to ensureConnected().
QCoro::Task<> BleProtocolService::connectNow()
{
    m_connected = false;
    setLinkHealth(BleLinkHealthStatus::connecting);
    emitStatus(QStringLiteral("connecting"));
    std::exception_ptr failure;
    try {
        co_await m_transport->ensureReady();
        const std::shared_ptr<BleConnection> connection = co_await m_transport->connect(m_address);
        // dispose() may have run during the await. The new connection is not yet in m_connection,
        // so disconnect() could not have reached it and it has to be closed here.
        if (m_disposed) {
            co_await ignoreFailure(connection->disconnect());
            throw StateError(releasedText);
        }
        m_connection = connection;
        const quint64 generation = ++m_generation;
        const auto stream = co_await connection->subscribeCharacteristic(m_uuids.notifyCharacteristic, m_uuids.service);
        // A disconnect() during the subscription clears m_connection and advances the generation.
        // Without this check the abandoned connection would be announced as connected.
        if (m_disposed || m_connection != connection || m_generation != generation) {
            co_await ignoreFailure(connection->disconnect());
            throw StateError(QStringLiteral("蓝牙连接已取消"));
        }
        // The stream callbacks hold only a weak reference, because the service owns their
        // subscription and a strong one would keep it alive through itself. The captured
        // generation marks which connection they speak for.
        const std::weak_ptr<BleProtocolService> weak = weak_from_this();
        m_notifyStream = stream;
        m_notifyListening = stream->listen(
            [weak, generation](const QByteArray& value) {
                if (auto service = weak.lock()) {
                    service->handleNotifyValue(generation, value);
                }
            },
            [weak, generation](std::exception_ptr error) {
                if (auto service = weak.lock()) {
                    service->handleStreamError(generation, error);
                }
            });
        m_connected = true;
        setLinkHealth(BleLinkHealthStatus::online);
        emitStatus(QStringLiteral("connected"));
        // A link that was given up and is back while still watched is watched again.
        if (!m_linkMonitors.empty()) {
            m_heartbeat.start();
        }
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the error is kept and the
        // clean-up happens after it.
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // The error goes out before the clean-up, so status listeners hear the error text first and
    // then the "idle" from disconnect().
    reportError(failure);
    emitStatus(errorStatus(failure));
    co_await disconnect();
    std::rethrow_exception(failure);
}

// Decodes one notification, which may complete no frame, one or several, and hands on each frame
// in order. A decoding error is reported and ends only this notification; the connection stays up.
void BleProtocolService::handleNotifyValue(quint64 generation, const QByteArray& value)
{
    if (generation != m_generation || !m_connection) {
        return;
    }
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> frames;
    try {
        const auto* data = reinterpret_cast<const std::uint8_t*>(value.constData());
        for (const FrameView& view : m_decoder.feed(std::span(data, static_cast<std::size_t>(value.size())))) {
            // Each frame gets its own copy of the bytes, so the loop below does not depend on the
            // decoder, which a listener can reset by disconnecting.
            frames.push_back(std::make_shared<const std::vector<std::uint8_t>>(view.bytes.begin(), view.bytes.end()));
        }
    } catch (...) {
        reportError(std::current_exception());
        return;
    }
    const auto self = shared_from_this(); // a listener may release the last lease
    for (const auto& frame : frames) {
        if (generation != m_generation) {
            return; // a listener dropped the connection: the rest belongs to the old one
        }
        try {
            if (m_packets.isClosed()) {
                continue;
            }
            m_heartbeat.markSeen(clock().now());
            // While the link is watched, any frame brings a degraded or offline status back to
            // online, without waiting for the next heartbeat reply.
            if (!m_linkMonitors.empty() && m_linkStatus != BleLinkHealthStatus::online) {
                setLinkHealth(BleLinkHealthStatus::online);
            }
            const auto view = FrameCodec::tryParseWholeFrame(*frame);
            if (!view) {
                continue; // the decoder hands out checked frames only
            }
            PacketModel packet;
            packet.idx = view->idx;
            packet.type = view->type;
            // Clearing the top bit maps a reply to the type of its request: 0x8080 becomes 0x0080,
            // which is 128, and 0x8043 becomes 0x0043, which is 67.
            packet.baseType = static_cast<std::uint16_t>(view->type & 0x7FFF);
            packet.ver = view->ver;
            packet.payload = view->payload();
            // Has its own handler so that a failing hook or cache listener cannot keep the packet
            // from the request waiting for it in m_packets.
            try {
                publishUnsolicited(packet);
            } catch (...) {
                reportError(std::current_exception());
            }
            m_packets.add(BleProtocolPacket{packet, frame});
        } catch (...) {
            reportError(std::current_exception());
            return;
        }
    }
}

// Accepts the SN under watch and the one last requested. Both members can be empty, so an empty SN
// is refused first; otherwise it would match an unset member.
bool BleProtocolService::isSessionDevice(const QString& sn) const
{
    if (sn.isEmpty()) {
        return false;
    }
    return sn == m_monitoredSn || sn == m_requestedSn;
}

// Compares by value with the information last accepted from the session's device, and is false
// until some has arrived. As it is stored before publishing, a listener can ask this while
// handling the very same information.
bool BleProtocolService::isLastDeviceInfo(const DeviceInfoMqtt& info) const
{
    return m_lastDeviceInfo && *m_lastDeviceInfo == info;
}

// Sees every parsed frame, replies to pending requests included, so the shared data is updated
// before the requester gets its packet. Frames with another type or length pass without effect
// here.
void BleProtocolService::publishUnsolicited(const PacketModel& packet)
{
    // Only this session's own device may feed the station's device caches: a nearby peripheral
    // answering with another SN must not overwrite that device's information or heartbeat.
    if (packet.type == deviceInfoReplyType && isDeviceInfoLength(packet.payload.size())) {
        if (!isSessionDevice(payloadSn(packet.payload))) {
            return;
        }
        const DeviceInfoMqtt info = DeviceInfoMqtt::fromPayload(packet.payload);
        m_lastDeviceInfo = std::make_shared<const DeviceInfoMqtt>(info); // before the listeners hear it
        if (const auto& publish = hookStore().publishDeviceInfo) {
            publish(info);
        }
    } else if (packet.type == heartbeatReplyType && isHeartbeatLength(packet.payload.size())) {
        if (!isSessionDevice(payloadSn(packet.payload))) {
            return;
        }
        AppEventBus::deviceHeartbeatStream.add(DeviceHeartbeatMqtt::fromPayload(packet.payload, clock().now()));
    }
}

// Every stream error is reported, but only one that means a lost link tears down the local state.
// After other errors the connection remains in use.
void BleProtocolService::handleStreamError(quint64 generation, std::exception_ptr error)
{
    reportError(error);
    emitStatus(errorStatus(error));
    if (isRecoverableGattConnectionError(error)) {
        handleNativeDisconnect(generation);
    }
}

// Clears the local state after the link has gone, without asking the transport to unsubscribe or
// disconnect as disconnect() does. The generation check makes a late or repeated notice of an
// older connection harmless to a newer one.
void BleProtocolService::handleNativeDisconnect(quint64 generation)
{
    if (m_disposed || generation != m_generation || !m_connection) {
        return;
    }
    // Done first, so requests fail at once with the reason instead of waiting for their time
    // limit.
    cancelPendingWaiters(QStringLiteral("蓝牙链路已断开"));
    m_connection.reset();
    m_connected = false;
    ++m_generation;
    m_decoder.reset();
    m_notifyListening.cancel();
    m_notifyStream.reset();
    setLinkHealth(m_linkMonitors.empty() ? BleLinkHealthStatus::idle : BleLinkHealthStatus::offline);
    emitStatus(QStringLiteral("disconnected"));
}

QCoro::Task<> BleProtocolService::queueFrame(QByteArray frame, bool withRecovery)
{
    const auto self = shared_from_this();
    // Remembers the connection the frame was meant for. A frame queued at generation 4 is refused
    // if the generation is 5 when its turn comes; one queued without a connection carries no
    // number and goes out on whichever connection is then made.
    std::optional<quint64> remembered;
    if (m_connection) {
        remembered = m_generation;
    }
    std::function<QCoro::Task<>()> step = [this, frame, withRecovery, remembered] {
        return runQueuedWrite(frame, withRecovery, remembered);
    };
    co_await m_queue.run<void>(std::move(step));
}

QCoro::Task<> BleProtocolService::runQueuedWrite(QByteArray frame, bool withRecovery, std::optional<quint64> remembered)
{
    const auto self = shared_from_this();
    if (m_disposed) {
        throw StateError(releasedText);
    }
    // Checked before ensureConnected(), which would otherwise open a new connection just to send a
    // command meant for the old one.
    if (remembered && *remembered != m_generation) {
        throw StateError(QStringLiteral("蓝牙连接已变化，已丢弃旧连接排队命令"));
    }
    co_await ensureConnected();
    if (withRecovery) {
        co_await writeWithRecovery(frame);
    } else {
        co_await plainWrite(frame);
    }
}

QCoro::Task<> BleProtocolService::plainWrite(QByteArray frame)
{
    // The local copy keeps the connection object alive during the write even if disconnect()
    // empties the member meanwhile.
    const auto connection = m_connection;
    if (!connection) {
        throw StateError(QStringLiteral("蓝牙设备未连接"));
    }
    co_await connection->writeCharacteristic(m_uuids.service, m_uuids.writeCharacteristic, frame);
}

// Repeats the write at most once, on a fresh connection; a second failure goes straight to the
// caller. The disconnect() in between also ends all pending requests and preview waiters.
QCoro::Task<> BleProtocolService::writeWithRecovery(QByteArray frame)
{
    const auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        co_await plainWrite(frame);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    if (!isRecoverableGattConnectionError(failure)) {
        std::rethrow_exception(failure);
    }
    co_await disconnect();
    co_await ensureConnected();
    co_await plainWrite(frame);
}

QCoro::Task<> BleProtocolService::writeFrame(QByteArray bytes)
{
    const auto self = shared_from_this();
    // This constructor copies the bytes, so the queued frame does not depend on a raw buffer that
    // the caller's array may only refer to.
    co_await queueFrame(QByteArray(bytes.constData(), bytes.size()), true);
}

QCoro::Task<> BleProtocolService::sendDeviceCommand(std::uint16_t type, QString deviceSn, QByteArray extraPayload)
{
    const auto self = shared_from_this();
    const QString sn = deviceSn.trimmed();
    // A blank SN leaves the session's requested SN as it was, so replies from that device are
    // still accepted. The command returns once it is written and waits for no reply.
    if (!sn.isEmpty()) {
        m_requestedSn = sn;
    }
    const auto* extra = reinterpret_cast<const std::uint8_t*>(extraPayload.constData());
    const auto frame =
        PacketTool::buildFrame(type, deviceSn, std::span(extra, static_cast<std::size_t>(extraPayload.size())));
    co_await writeFrame(byteArrayOf(frame));
}

QCoro::Task<BleProtocolPacket>
BleProtocolService::requestPacket(QByteArray frame, Matcher matcher, std::chrono::milliseconds timeout)
{
    const auto self = shared_from_this();
    co_await ensureConnected();
    // Read after connecting, because connecting changes the number. Only packets of this
    // connection can answer the request.
    const quint64 generation = m_generation;
    const auto pending = std::make_shared<PendingRequest>();
    m_pendingRequests.insert(pending);
    const std::weak_ptr<PendingRequest> weakPending = pending;
    // Listening starts before the frame is queued, so a reply that arrives before the write has
    // returned is not missed. The first match wins, and an exception from the matcher becomes the
    // error of this request.
    Subscription listening =
        m_packets.listen([this, generation, weakPending, matcher](const BleProtocolPacket& packet) {
            const auto request = weakPending.lock();
            if (!request || request->isDone || generation != m_generation) {
                return;
            }
            try {
                if (!matcher(packet.packet)) {
                    return;
                }
                request->reply = packet;
            } catch (...) {
                request->error = std::current_exception();
            }
            request->finish();
        });

    std::exception_ptr writeFailure;
    try {
        // Sent without recovery, because a reconnect would cancel this very request through
        // disconnect() and advance the generation, after which the listener would ignore the
        // reply.
        co_await queueFrame(frame, false);
    } catch (...) {
        writeFailure = std::current_exception();
    }
    // The wait is left out if the reply or a cancellation came during the write. The time limit
    // starts only here, so connecting and queueing do not use it up.
    if (!writeFailure && !pending->isDone) {
        auto waitAnswered = [](std::shared_ptr<PendingRequest> request) -> QCoro::Task<bool> {
            co_await request->answered.wait();
            co_return true;
        };
        auto answered = waitAnswered(pending);
        co_await firstWithin(std::move(answered), timeout);
    }
    // From here the clean-up runs for success, time-out and failed write alike. A write failure
    // then takes precedence over a stored error, and a missing reply with neither means the time
    // ran out.
    m_pendingRequests.erase(pending);
    listening.cancel();
    pending->answered.open(); // releases the wait of a request that timed out
    if (writeFailure) {
        std::rethrow_exception(writeFailure);
    }
    if (pending->error) {
        std::rethrow_exception(pending->error);
    }
    if (!pending->reply) {
        throw BleTimeoutError(QStringLiteral("no reply from the device"), timeout);
    }
    BleProtocolPacket reply = *pending->reply;
    co_return reply;
}

QCoro::Task<DeviceInfoMqtt> BleProtocolService::requestDeviceInfo(QString deviceSn,
                                                                  std::optional<std::chrono::milliseconds> timeout)
{
    const auto self = shared_from_this();
    const QString sn = deviceSn.trimmed();
    // Set before sending, as publishUnsolicited() accepts the reply only if its SN is already
    // known to the session.
    m_requestedSn = sn;
    const std::uint32_t sequence = deviceInfoSequence()++;
    const QByteArray frame = byteArrayOf(FrameCodec::buildFrame(sequence, {}, deviceInfoRequestType));
    // Named before the await: a lambda written inside a co_await expression may be destroyed twice.
    Matcher matcher = [sn](const PacketModel& packet) {
        return packet.type == deviceInfoReplyType && isDeviceInfoLength(packet.payload.size())
               && payloadSn(packet.payload) == sn;
    };
    const auto reply = co_await requestPacket(frame, std::move(matcher), timeout.value_or(timings.deviceInfo));
    DeviceInfoMqtt info = DeviceInfoMqtt::fromPayload(reply.packet.payload);
    if (info.deviceSn.trimmed() != sn) {
        throw StateError(QStringLiteral("设备信息 SN 与当前蓝牙设备不一致"));
    }
    co_return info;
}

QCoro::Task<DeviceHeartbeatMqtt> BleProtocolService::requestHeartbeat(QString deviceSn,
                                                                      std::chrono::milliseconds timeout)
{
    const auto self = shared_from_this();
    const QString sn = deviceSn.trimmed();
    m_requestedSn = sn;
    static constexpr std::uint8_t heartbeatFlag[] = {0x01};
    const QByteArray frame = byteArrayOf(PacketTool::buildFrame(heartbeatRequestType, sn, heartbeatFlag));
    Matcher matcher = [sn](const PacketModel& packet) {
        return packet.type == heartbeatReplyType && isHeartbeatLength(packet.payload.size())
               && payloadSn(packet.payload) == sn;
    };
    const auto reply = co_await requestPacket(frame, std::move(matcher), timeout);
    DeviceHeartbeatMqtt heartbeat = DeviceHeartbeatMqtt::fromPayload(reply.packet.payload, clock().now());
    // A reply with a non-zero code is still a failure for the caller, although its arrival has
    // already marked the link as seen.
    if (heartbeat.code != 0) {
        throw BleRequestException(heartbeatRequestType, heartbeat.code);
    }
    co_return heartbeat;
}

QCoro::Task<StartEndMqtt> BleProtocolService::requestStartPreview(QString deviceSn)
{
    const auto self = shared_from_this();
    // Checked before anything is sent or the requested SN changes. If no hook is set, the preview
    // is allowed.
    if (const auto& isSimple = hookStore().isSimpleEdition; isSimple && isSimple()) {
        throw StateError(QStringLiteral("当前版本不支持信号预览"));
    }
    const QString sn = deviceSn.trimmed();
    m_requestedSn = sn;
    const QByteArray frame = byteArrayOf(PacketTool::buildFrame(startPreviewType, sn));
    Matcher matcher = [sn](const PacketModel& packet) {
        if (packet.type != startPreviewReplyType) {
            return false;
        }
        // Replies of another length carry no SN to check; the parser judges them.
        return packet.payload.size() != 33 || payloadSn(packet.payload) == sn;
    };
    const auto reply = co_await requestPacket(frame, std::move(matcher), timings.startPreview);
    StartEndMqtt result = StartEndMqtt::fromPayload(reply.packet.payload);
    result.type = startPreviewType;
    // Published before the code is checked, so the listeners also learn of a start that the device
    // refused.
    if (const auto& publish = hookStore().publishStartEnd) {
        publish(result);
    }
    if (result.code != 0) {
        throw BleRequestException(startPreviewType, result.code);
    }
    co_return result;
}

// Waits for the first preview frame of the current connection. Create it once connected, since a
// later connect changes the generation and the waiter would ignore the new frames, and before the
// frame is due, since it hears only packets that follow.
std::shared_ptr<BlePreviewFrameWaiter> BleProtocolService::createPreviewFrameWaiter()
{
    auto waiter = std::make_shared<BlePreviewFrameWaiter>();
    const quint64 generation = m_generation;
    const std::weak_ptr<BlePreviewFrameWaiter> weakWaiter = waiter;
    waiter->m_listening = m_packets.listen([this, generation, weakWaiter](const BleProtocolPacket& packet) {
        const auto current = weakWaiter.lock();
        if (!current || current->m_isComplete || generation != m_generation) {
            return;
        }
        // The base type has no reply bit, so 0x8002 counts as 2 just as 0x0002 does.
        if (packet.packet.baseType == 2 || packet.packet.baseType == 10) {
            current->complete(packet, nullptr);
        }
    });
    const auto limit = timings.previewFrameWait;
    waiter->m_timer.setSingleShot(true);
    QObject::connect(&waiter->m_timer, &QTimer::timeout, [weakWaiter, limit] {
        if (const auto current = weakWaiter.lock(); current && !current->m_isComplete) {
            current->complete(std::nullopt,
                              std::make_exception_ptr(BleTimeoutError(QStringLiteral("等待蓝牙预览首帧超时"), limit)));
        }
    });
    waiter->m_timer.start(limit);
    const std::weak_ptr<BleProtocolService> weakService = weak_from_this();
    // The waiter stores this callback, so a strong reference to itself would keep it alive for
    // good. The weak service reference lets the waiter outlast the service.
    waiter->m_unregister = [weakService, weakWaiter] {
        const auto service = weakService.lock();
        const auto current = weakWaiter.lock();
        if (service && current) {
            service->m_previewWaiters.erase(current);
        }
    };
    // The set holds the waiter until it completes, so it stays active until a frame, the time-out
    // or a cancellation even if the caller drops its pointer.
    m_previewWaiters.insert(waiter);
    return waiter;
}

QCoro::Task<std::optional<int>> BleProtocolService::readRemoteRssi()
{
    const auto self = shared_from_this();
    std::function<QCoro::Task<std::optional<int>>()> step = [this] { return runRssiStep(); };
    const std::optional<int> rssi = co_await m_queue.run<std::optional<int>>(std::move(step));
    co_return rssi;
}

QCoro::Task<std::optional<int>> BleProtocolService::runRssiStep()
{
    const auto self = shared_from_this();
    co_await ensureConnected();
    co_return std::nullopt;
}

// Ends requests with an error carrying the given text and preview waiters with an empty result. It
// walks copies of both sets, because a cancelled waiter erases itself from m_previewWaiters and
// would invalidate the loop's iterator.
void BleProtocolService::cancelPendingWaiters(const QString& text)
{
    const auto requests = m_pendingRequests;
    for (const auto& request : requests) {
        if (!request->isDone) {
            request->error = std::make_exception_ptr(StateError(text));
            request->finish();
        }
    }
    const auto waiters = m_previewWaiters;
    for (const auto& waiter : waiters) {
        waiter->cancel();
    }
}

// Clears all local state before the first await, so code that runs meanwhile already sees no
// connection and a new generation. Failures while closing are ignored, so a failed unsubscribe
// does not prevent the disconnect.
QCoro::Task<> BleProtocolService::disconnect()
{
    const auto self = shared_from_this();
    cancelPendingWaiters(QStringLiteral("蓝牙连接已断开"));
    m_notifyListening.cancel();
    m_notifyStream.reset();
    m_decoder.reset();
    // Taking the connection out of the member means that an overlapping second call finds none and
    // does not close it again.
    const auto connection = std::exchange(m_connection, nullptr);
    m_connected = false;
    ++m_generation;
    if (connection) {
        co_await ignoreFailure(connection->unsubscribeCharacteristic(m_uuids.notifyCharacteristic, m_uuids.service));
        co_await ignoreFailure(connection->disconnect());
    }
    // A link that is still watched counts as offline; without monitors there is nothing to miss
    // and it is idle.
    setLinkHealth(m_linkMonitors.empty() ? BleLinkHealthStatus::idle : BleLinkHealthStatus::offline);
    emitStatus(QStringLiteral("idle"));
}

QCoro::Task<> BleProtocolService::dispose()
{
    const auto self = shared_from_this();
    if (m_disposed) {
        co_return;
    }
    // Set before the first await, so ensureConnected() refuses new connections while the old one
    // is closing. The streams are closed last, which lets listeners still hear the final health
    // and status from disconnect().
    m_disposed = true;
    m_heartbeat.stop();
    m_linkMonitors.clear();
    m_monitoredSn.clear();
    co_await disconnect();
    m_packets.close();
    m_statuses.close();
    m_errors.close();
    m_linkHealth.close();
}

void BleProtocolService::reportError(std::exception_ptr error)
{
    m_errors.add(BleProtocolServiceError{error, TextEncoding::cleanErrorText(error)});
}

void BleProtocolService::emitStatus(const QString& status)
{
    m_statuses.add(status);
}

// ---- link monitors and health

void BleProtocolService::setLinkHealth(BleLinkHealthStatus status)
{
    m_linkStatus = status;
    emitLinkHealth();
}

// Sends a snapshot even if the status has not changed, as the owners or the last success time may
// have.
void BleProtocolService::emitLinkHealth()
{
    if (!m_linkHealth.isClosed()) {
        m_linkHealth.add(linkHealthSnapshot());
    }
}

BleLinkHealthSnapshot BleProtocolService::linkHealthSnapshot() const
{
    BleLinkHealthSnapshot snapshot;
    snapshot.status = m_linkStatus;
    for (const auto& [id, owner] : m_linkMonitors) {
        snapshot.owners.insert(owner);
    }
    snapshot.lastHeartbeatSuccessAt = m_heartbeat.lastSuccessAt();
    return snapshot;
}

Subscription BleProtocolService::linkHealthStream(std::function<void(const BleLinkHealthSnapshot&)> listener)
{
    // The listener gets the present state at once, before the subscription exists, so it need not
    // wait for the next change.
    listener(linkHealthSnapshot());
    return m_linkHealth.listen(std::move(listener));
}

// Registers one observer of the link and returns a lease that removes it again. All leases must
// name the same SN until the last is released, because a single heartbeat serves them all.
BleLinkMonitorLease BleProtocolService::acquireLinkMonitor(QString deviceSn, BleLinkMonitorOwner owner)
{
    if (m_disposed) {
        throw StateError(releasedText);
    }
    const QString sn = deviceSn.trimmed();
    if (sn.isEmpty()) {
        throw ArgumentError(QStringLiteral("deviceSn"), QStringLiteral("设备 SN 为空"), deviceSn);
    }
    if (!m_monitoredSn.isEmpty() && m_monitoredSn != sn) {
        throw StateError(QStringLiteral("同一蓝牙连接的心跳设备 SN 不一致"));
    }
    const int id = m_nextLinkMonitorId++;
    m_monitoredSn = sn;
    m_linkMonitors.emplace(id, owner);
    // Only the step from none to one starts the heartbeat. After a time-out with leases still
    // held, another lease does not restart it; the next successful connect does.
    if (m_linkMonitors.size() == 1) {
        m_heartbeat.start();
    }
    if (isConnected() && !m_disposed) {
        // Assigned directly instead of through setLinkHealth(), as the emit below already sends
        // one snapshot with both the status and the new owner.
        m_linkStatus = BleLinkHealthStatus::online;
    }
    emitLinkHealth();
    const std::weak_ptr<BleProtocolService> weak = weak_from_this();
    // The lease may outlive the service, so it holds a weak reference and then releases nothing.
    return BleLinkMonitorLease([weak, id] {
        if (const auto service = weak.lock()) {
            service->releaseLinkMonitor(id);
        }
    });
}

void BleProtocolService::releaseLinkMonitor(int id)
{
    // Releasing an id a second time has no effect, so it cannot stop a heartbeat that other leases
    // still need.
    if (m_linkMonitors.erase(id) == 0) {
        return;
    }
    if (m_linkMonitors.empty()) {
        m_heartbeat.stop();
        m_monitoredSn.clear();
        // Without observers a missing connection is idle rather than offline. A live connection
        // keeps its last status.
        if (!(isConnected() && !m_disposed)) {
            m_linkStatus = BleLinkHealthStatus::idle;
        }
    }
    emitLinkHealth();
}

// Despite the general name, only a lease held for the preview counts; with other owners alone the
// result is false.
bool BleProtocolService::hasLinkMonitorOwner() const
{
    for (const auto& [id, owner] : m_linkMonitors) {
        if (owner == BleLinkMonitorOwner::preview) {
            return true;
        }
    }
    return false;
}

QCoro::Task<> BleProtocolService::requestSharedHeartbeat(std::chrono::milliseconds limit)
{
    const auto self = shared_from_this();
    // The last lease may have gone since the heartbeat decided to run, and without an SN there is
    // no device to ask.
    if (m_monitoredSn.isEmpty() || m_linkMonitors.empty()) {
        throw StateError(QStringLiteral("蓝牙链路心跳没有活动观察者"));
    }
    co_await requestHeartbeat(m_monitoredSn, limit);
}

// Called by the heartbeat after it has stopped itself. The leases stay in place, which is how
// connectNow() later knows to start the heartbeat again.
QCoro::Task<> BleProtocolService::handleSharedHeartbeatTimeout()
{
    const auto self = shared_from_this();
    setLinkHealth(BleLinkHealthStatus::offline);
    co_await disconnect();
}

// Translates the heartbeat's texts into the link status. Another text leaves the status alone but
// still sends a snapshot. On success the heartbeat has stored its time before calling, so the
// snapshot already carries it.
void BleProtocolService::handleSharedHeartbeatStatus(const QString& text)
{
    if (text == QLatin1String("heartbeat_ok")) {
        m_linkStatus = BleLinkHealthStatus::online;
    } else if (text == QLatin1String("heartbeat_degraded")) {
        m_linkStatus = BleLinkHealthStatus::degraded;
    } else if (text == QLatin1String("heartbeat_timeout")) {
        m_linkStatus = BleLinkHealthStatus::offline;
    }
    emitLinkHealth();
}

} // namespace qv
