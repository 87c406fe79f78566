#pragma once

#include "common/entities/device/alarm_threshold_command_ack_mqtt.h"
#include "common/entities/device/device_heartbeat_mqtt.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/firmware_ota_ui_status.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/impedance_reply_mqtt.h"
#include "common/entities/device/ota_command_ack_mqtt.h"
#include "common/entities/device/ota_progress_mqtt.h"
#include "common/entities/device/resp_reply_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "core/protocol/directory_parser.h"
#include "core/protocol/mqtt_msg.h"
#include "core/protocol/packet_model.h"
#include "toolkit/broadcast_stream.h"

#include <QVariantMap>

namespace qv {

// Carries device messages and a few UI events from the parts that receive or produce them to the
// pages and services that react, without either side knowing the other. Delivery is synchronous
// and nothing is kept: a late subscriber never sees an earlier item. Listeners receive the posted
// record by const reference and share it.
class AppEventBus
{
public:
    AppEventBus() = delete;

    // Receive notices of the device link; nobody listens today.
    static inline BroadcastStream<MqttMsg> mqttMsgStream;
    static inline BroadcastStream<HrReplyMqtt> hrStream;
    static inline BroadcastStream<RespReplyMqtt> respStream;
    static inline BroadcastStream<ImpedanceReplyMqtt> impedanceStream;
    // Upload progress listings (device message 6).
    static inline BroadcastStream<DirectoryResult> progressStream;
    // Storage-card directory listings (device message 130).
    static inline BroadcastStream<DirectoryResult> deviceDicStream;
    static inline BroadcastStream<OtaProgressMqtt> ota8Stream;
    static inline BroadcastStream<OtaCommandAckMqtt> ota74Stream;
    static inline BroadcastStream<AlarmThresholdCommandAckMqtt> alarmThreshold75Stream;
    static inline BroadcastStream<StartEndMqtt> startEndStream;
    // Raw upload-control reply frames.
    static inline BroadcastStream<PacketModel> upload72Stream;
    static inline BroadcastStream<DeviceInfoMqtt> deviceInfoStream;
    static inline BroadcastStream<DeviceHeartbeatMqtt> deviceHeartbeatStream;
    // Decoded station broadcasts.
    static inline BroadcastStream<QVariantMap> clientBroadcastStream;
    static inline BroadcastStream<FirmwareOtaUiStatus> firmwareOtaUiStatusStream;
};

} // namespace qv
