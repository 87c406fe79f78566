#include "device_message_dispatch.h"

#include "client_broadcast_codec.h"
#include "common/entities/device/alarm_threshold_command_ack_mqtt.h"
#include "common/entities/device/device_heartbeat_mqtt.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/impedance_reply_mqtt.h"
#include "common/entities/device/ota_command_ack_mqtt.h"
#include "common/entities/device/ota_progress_mqtt.h"
#include "common/entities/device/resp_reply_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "common/utils/performance_log.h"
#include "core/commands/alarm_threshold75_command_service.h"
#include "core/event_bus/app_event_bus.h"
#include "core/protocol/comand.h"
#include "core/protocol/directory_parser.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/packet_error.h"
#include "core/protocol/packet_model.h"
#include "core/protocol/packet_tool.h"
#include "latest_device_cache.h"
#include "mqtt_log.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"
#include "toolkit/utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>

namespace qv {

namespace {

// Receive notices carry the receive counter as it stands, for a decoded frame and a failed one.
void postReceiveNotice()
{
    AppEventBus::mqttMsgStream.add(MqttMsg{PacketTool::receiveCounter(), clock().now()});
}

// What a device can report: its battery in whole percent, its temperature within the range of
// its sensor (degrees Celsius).
constexpr std::int64_t batteryPercentMax = 100;
constexpr std::int64_t sensorTemperatureMinC = -40;
constexpr std::int64_t sensorTemperatureMaxC = 125;
constexpr std::size_t payloadSnWidth = 32;

const QString refusedFrame = QStringLiteral("frame");
const QString refusedPayload = QStringLiteral("payload");
const QString refusedHeartbeat = QStringLiteral("heartbeat");
const QString refusedDeviceInfo = QStringLiteral("device information");
const QString refusedVitals = QStringLiteral("vitals");

// The SN field of a payload as the records read it, for naming the device of a refusal.
QString refusalSnOf(std::span<const std::uint8_t> payload)
{
    if (payload.size() < payloadSnWidth) {
        return {};
    }
    QString sn;
    for (std::size_t i = 0; i < payloadSnWidth && payload[i] != 0; ++i) {
        sn += payload[i] >= 32 && payload[i] <= 126 ? QChar(char16_t(payload[i])) : QChar(u'?');
    }
    return sn.trimmed();
}

// An SN field that is text: valid UTF-8 up to its trailing zeros, without control bytes. Anything
// else would be read as another device's SN (the records turn each odd byte into a space).
bool isTextSnField(std::span<const std::uint8_t> payload)
{
    if (payload.size() < payloadSnWidth) {
        return false;
    }
    std::size_t end = payloadSnWidth;
    while (end > 0 && payload[end - 1] == 0) {
        --end;
    }
    for (std::size_t i = 0; i < end; ++i) {
        if (payload[i] < 32 || payload[i] == 127) {
            return false;
        }
    }
    return isValidUtf8(std::string_view(reinterpret_cast<const char*>(payload.data()), end));
}

// Why a device's information cannot be shown as it came, or nothing.
QString implausibleDeviceInfo(std::span<const std::uint8_t> payload, const DeviceInfoMqtt& info)
{
    if (!isTextSnField(payload)) {
        return QStringLiteral("SN field is not text");
    }
    QStringList reasons;
    if (info.batteryPercent < 0 || info.batteryPercent > batteryPercentMax) {
        reasons << QStringLiteral("battery %1%").arg(info.batteryPercent);
    }
    if (info.temperatureC < sensorTemperatureMinC || info.temperatureC > sensorTemperatureMaxC) {
        reasons << QStringLiteral("temperature %1").arg(info.temperatureC);
    }
    return reasons.join(QStringLiteral(", "));
}

template <std::size_t N>
bool allFinite(const std::array<double, N>& values)
{
    return std::all_of(values.begin(), values.end(), [](double value) { return std::isfinite(value); });
}

} // namespace

DeviceMessageDispatch::DeviceMessageDispatch(LatestDeviceCache& cache,
                                             SignedInCheck isSignedIn,
                                             bool measuresReceiveTime)
    : m_cache(cache)
    , m_isSignedIn(std::move(isSignedIn))
    , m_measuresReceiveTime(measuresReceiveTime)
{
}

void DeviceMessageDispatch::onMessage(const QString& topic, const QByteArray& bytes)
{
    if (!m_isSignedIn || !m_isSignedIn()) {
        return;
    }
    std::optional<std::int64_t> receiveStamp;
    if (m_measuresReceiveTime && PerformanceLog::enabled()) {
        receiveStamp = PerformanceLog::nowMicroseconds();
    }
    const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                static_cast<std::size_t>(bytes.size()));
    std::size_t offset = 0;
    while (offset < message.size()) {
        PacketTool::advanceReceiveCounter();
        std::optional<PacketTool::Decoded> decoded;
        try {
            decoded = PacketTool::decodeFrame(message, offset);
        } catch (const PacketError& e) {
            postReceiveNotice();
            // Devices publish where the broker lets them: the topic is all that names the sender.
            MqttLog::refusal(
                refusedFrame,
                QString(),
                QStringLiteral("%1 (on %2, %3 bytes)").arg(e.message(), MqttLog::topic(topic)).arg(bytes.size()));
            // A broken frame must not cost the frames behind it (an alarming heartbeat among
            // them): search again one byte behind its head.
            const auto head = FrameCodec::findHead(message, offset, comand::head);
            if (!head) {
                break;
            }
            offset = *head + 1;
            continue;
        }
        postReceiveNotice();
        try {
            dispatchPacket(decoded->packet, receiveStamp);
        } catch (const std::exception& e) {
            MqttLog::refusal(refusedPayload,
                             refusalSnOf(decoded->packet.payload),
                             QStringLiteral("type %1: %2").arg(decoded->packet.type).arg(QString::fromUtf8(e.what())));
        }
        offset = decoded->end;
    }
}

void DeviceMessageDispatch::dispatchPacket(const PacketModel& packet, std::optional<std::int64_t> receiveStamp)
{
    const auto payload = packet.payload;
    switch (packet.baseType) {
    case 4: {
        const HrReplyMqtt hr = HrReplyMqtt::fromPayload(payload, receiveStamp);
        if (!std::isfinite(hr.hr) || !allFinite(hr.scores)) {
            MqttLog::refusal(refusedVitals, hr.sn, QStringLiteral("heart rate report with values that are no numbers"));
            return;
        }
        AppEventBus::hrStream.add(hr);
        return;
    }
    case 5:
        AppEventBus::respStream.add(RespReplyMqtt::fromPayload(payload));
        return;
    case 6:
        if (const auto progress = DirectoryHandler::handleDirectory(packet)) {
            AppEventBus::progressStream.add(*progress);
        }
        return;
    case 7:
    case 129: {
        const ImpedanceReplyMqtt impedance = ImpedanceReplyMqtt::fromPayload(payload);
        if (!allFinite(impedance.impedances)) {
            MqttLog::refusal(refusedVitals, impedance.sn, QStringLiteral("impedances that are no numbers"));
            return;
        }
        AppEventBus::impedanceStream.add(impedance);
        return;
    }
    case 8:
        AppEventBus::ota8Stream.add(OtaProgressMqtt::fromPayload(payload));
        return;
    case 67:
    case 68:
    case 69:
    case 70:
    case 71: {
        StartEndMqtt reply = StartEndMqtt::fromPayload(payload);
        reply.type = packet.baseType;
        publishStartEnd(m_cache, reply);
        return;
    }
    case 72:
        AppEventBus::upload72Stream.add(packet);
        return;
    case 74:
        handleOtaCommand74(packet);
        return;
    case 75:
        handleAlarmThreshold75(packet);
        return;
    case 128: {
        const DeviceInfoMqtt info = DeviceInfoMqtt::fromPayload(payload);
        if (const QString why = implausibleDeviceInfo(payload, info); !why.isEmpty()) {
            // Shown, such values would read as a device in protection or out of power.
            MqttLog::refusal(refusedDeviceInfo, refusalSnOf(payload), why);
            return;
        }
        publishDeviceInfo(m_cache, info);
        return;
    }
    case 130:
        if (const auto listing = DirectoryHandler::handleDirectory(packet)) {
            AppEventBus::deviceDicStream.add(*listing);
        }
        return;
    case 132:
        handleDeviceHeartbeat132(packet);
        return;
    case 1001:
        if (const auto broadcast = ClientBroadcastCodec::decode(payload)) {
            AppEventBus::clientBroadcastStream.add(*broadcast);
        }
        return;
    default:
        return; // 20 and unknown types: only the receive notice
    }
}

void DeviceMessageDispatch::handleDeviceHeartbeat132(const PacketModel& packet)
{
    const DateTime now = clock().now();
    const DeviceHeartbeatMqtt heartbeat = DeviceHeartbeatMqtt::fromPayload(packet.payload, now);
    if (!isTextSnField(packet.payload) && !heartbeat.sn.trimmed().isEmpty()) {
        MqttLog::refusal(refusedHeartbeat, refusalSnOf(packet.payload), QStringLiteral("SN field is not text"));
        return;
    }
    const QString sn = heartbeat.sn.trimmed();
    if (sn.isEmpty()) {
        MqttLog::refusal(refusedHeartbeat, QString(), QStringLiteral("no SN"));
    }
    if (!sn.isEmpty() && m_cache.noteHeartbeat(sn, now, heartbeat.code)) {
        // A device that has just come (back) online may have missed threshold changes; with ward 0
        // asked for, the service sends the device's own ward's limits.
        if (auto* thresholds = registry().tryFind<AlarmThreshold75CommandService>()) {
            thresholds->syncOnHeartbeat(sn);
        }
    }
    AppEventBus::deviceHeartbeatStream.add(heartbeat);
}

void DeviceMessageDispatch::handleOtaCommand74(const PacketModel& packet)
{
    if ((packet.type & 0x8000) == 0) {
        return;
    }
    try {
        AppEventBus::ota74Stream.add(OtaCommandAckMqtt::fromPayload(packet.payload));
    } catch (const PacketError&) {
        return; // a malformed acknowledgement carries nothing to act on
    }
}

void DeviceMessageDispatch::handleAlarmThreshold75(const PacketModel& packet)
{
    if (packet.type != 0x804B) {
        return;
    }
    try {
        AppEventBus::alarmThreshold75Stream.add(AlarmThresholdCommandAckMqtt::fromPayload(packet.payload));
    } catch (const PacketError&) {
        return; // a malformed acknowledgement carries nothing to act on
    }
}

DeviceInfoMqtt DeviceMessageDispatch::publishDeviceInfo(LatestDeviceCache& cache, const DeviceInfoMqtt& info)
{
    cache.upsertDeviceInfo(info, clock().now());
    AppEventBus::deviceInfoStream.add(info);
    return info;
}

void DeviceMessageDispatch::publishStartEnd(LatestDeviceCache& cache, const StartEndMqtt& startEnd)
{
    cache.applyRecordAck(startEnd);
    AppEventBus::startEndStream.add(startEnd);
}

} // namespace qv
