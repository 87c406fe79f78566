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
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <span>

namespace qv {

namespace {

// Receive notices carry the receive counter as it stands, for a decoded frame and a failed one.
void postReceiveNotice()
{
    AppEventBus::mqttMsgStream.add(MqttMsg{PacketTool::receiveCounter(), clock().now()});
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
    Q_UNUSED(topic); // devices publish where the broker lets them; every message is decoded alike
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
        } catch (const PacketError&) {
            postReceiveNotice();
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
            MqttLog::write(QStringLiteral("Device frame dropped: %1 %2")
                               .arg(decoded->packet.toString(), QString::fromUtf8(e.what())));
        }
        offset = decoded->end;
    }
}

void DeviceMessageDispatch::dispatchPacket(const PacketModel& packet, std::optional<std::int64_t> receiveStamp)
{
    const auto payload = packet.payload;
    switch (packet.baseType) {
    case 4:
        AppEventBus::hrStream.add(HrReplyMqtt::fromPayload(payload, receiveStamp));
        return;
    case 5:
        AppEventBus::respStream.add(RespReplyMqtt::fromPayload(payload));
        return;
    case 6:
        if (const auto progress = DirectoryHandler::handleDirectory(packet)) {
            AppEventBus::progressStream.add(*progress);
        }
        return;
    case 7:
    case 129:
        AppEventBus::impedanceStream.add(ImpedanceReplyMqtt::fromPayload(payload));
        return;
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
    case 128:
        publishDeviceInfo(m_cache, DeviceInfoMqtt::fromPayload(payload));
        return;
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
    const QString sn = heartbeat.sn.trimmed();
    if (!sn.isEmpty() && m_cache.noteHeartbeat(sn, now, heartbeat.code)) {
        // A device that has just come (back) online may have missed threshold changes; with ward 0
        // asked for, the service sends the device's own ward's limits.
        if (auto* thresholds = registry().tryFind<AlarmThreshold75CommandService>()) {
            detach(thresholds->syncDevice(sn, VitalSignAlarmThresholdSettingModel{}));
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
