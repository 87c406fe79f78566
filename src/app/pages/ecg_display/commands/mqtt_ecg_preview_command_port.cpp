/*
 * Turns the page's device commands into protocol frames, publishes them and audits the outcome.
 * Each command trims the SN and throws a refusal if the context is incomplete, then hands its
 * frame to publish; the commands that need just an SN share snOnly, and startRecording first runs
 * the patient and room checks in recordingFrame. A command completes when the publish does, not
 * when the device answers: replies reach the page later as separate messages. The class keeps no
 * state of its own between commands.
 */
#include "mqtt_ecg_preview_command_port.h"

#include "common/apis/audit_api.h"
#include "common/utils/date_util.h"
#include "common/utils/hex_data.h"
#include "common/utils/input_validators.h"
#include "common/utils/record_command_status.h"
#include "core/mqtt/device_command_topic.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "global/global.h"
#include "toolkit/error_sink.h"
#include "toolkit/utf8.h"

#include <nlohmann/json.hpp>

namespace qv {

namespace {

// Types of the frames built here; the two recording types are the shared startRecordingCommand and
// stopRecordingCommand. The page's handleStartEnd compares replies with the literals 67 and 68, so
// the first two values must stay in step with it.
constexpr int typeStartPreview = 67;
constexpr int typeStopPreview = 68;
constexpr int typeImpedance = 69;
constexpr int typeDeviceInfo = 128;
// Goes to the audit alone, as 32771, because buildRtcSyncFrame takes no type argument.
constexpr int typeRtcSync = 0x8003;

} // namespace

// Static, with its arguments taken by value: they live in the coroutine frame across the await, so
// a send in flight does not depend on the port or on the caller's variables.
QCoro::Task<> MqttEcgPreviewCommandPort::publish(
    QString action, QString sn, std::vector<std::uint8_t> frame, int type, Details details)
{
    // An SN that would leave the device's topic is refused by the publish below and audited as a
    // failed command.
    const QString topic = isValidDeviceCommandSn(sn) ? deviceCommandTopic(sn) : QString();
    // Ordered, so the audit shows the common fields in this sequence and the operation's details
    // after them.
    nlohmann::ordered_json audit = {{"deviceSn", toUtf8(sn)},
                                    {"action", toUtf8(action)},
                                    {"mqttType", type},
                                    {"topic", toUtf8(topic)},
                                    {"qos", "atLeastOnce"},
                                    {"frameLength", frame.size()}};
    // A detail with the name of a common field would replace that field's value, so detail names
    // must differ from the ones above.
    for (const auto& [key, value] : details) {
        audit[toUtf8(key)] = value;
    }
    const auto record = [&](bool success, const QString& error) {
        AuditLogAPI::recordClientEventBestEffort(QStringLiteral("Mqtt.CommandSent"),
                                                 QStringLiteral("MQTT设备控制"),
                                                 audit,
                                                 error,
                                                 sn,
                                                 QStringLiteral("Device"),
                                                 success);
    };
    // The outcome is audited on both paths, and a failure is rethrown afterwards so the controller
    // can show it to the user.
    try {
        co_await Global::mqtt().publishBytes(deviceCommandTopic(sn), byteArrayOf(frame), 1);
    } catch (...) {
        record(false, errorText(std::current_exception()));
        throw;
    }
    record(true, QString());
}

// Shared path for commands whose frame carries nothing but the SN. The caller supplies the refusal
// text, since the wording names the operation that could not be done.
QCoro::Task<> MqttEcgPreviewCommandPort::snOnly(EcgPreviewContext context, QString action, int type, QString refusal)
{
    const QString sn = context.deviceSn.trimmed();
    if (sn.isEmpty()) {
        throw EcgPreviewCommandException(refusal);
    }
    co_await publish(action, sn, PacketTool::buildFrame(static_cast<std::uint16_t>(type), sn), type, {});
}

// Needs room and device as well as the SN, although the frame holds just the SN. The edition check
// comes first, so that edition gets its own message even when the context is incomplete.
QCoro::Task<> MqttEcgPreviewCommandPort::startPreview(EcgPreviewContext context)
{
    if (Global::isSimpleEdition()) {
        throw EcgPreviewCommandException(QStringLiteral("当前版本不支持信号预览"));
    }
    const QString sn = context.deviceSn.trimmed();
    if (!context.room || !context.device || sn.isEmpty()) {
        throw EcgPreviewCommandException(QStringLiteral("当前设备信息不完整，无法开始预览"));
    }
    co_await publish(
        QStringLiteral("startPreview"), sn, PacketTool::buildFrame(typeStartPreview, sn), typeStartPreview, {});
}

QCoro::Task<> MqttEcgPreviewCommandPort::stopPreview(EcgPreviewContext context)
{
    // Not a coroutine itself: it passes on snOnly's task, so a refusal reaches the caller when
    // that task is awaited.
    return snOnly(std::move(context),
                  QStringLiteral("stopPreview"),
                  typeStopPreview,
                  QStringLiteral("当前设备信息不完整，无法停止预览"));
}

QCoro::Task<> MqttEcgPreviewCommandPort::stopRecording(EcgPreviewContext context)
{
    return snOnly(std::move(context),
                  QStringLiteral("stopRecording"),
                  stopRecordingCommand,
                  QStringLiteral("当前设备信息不完整，无法结束记录"));
}

QCoro::Task<> MqttEcgPreviewCommandPort::startImpedanceTest(EcgPreviewContext context)
{
    return snOnly(std::move(context),
                  QStringLiteral("startImpedanceTest"),
                  typeImpedance,
                  QStringLiteral("当前设备信息不完整，无法阻抗测试"));
}

QCoro::Task<> MqttEcgPreviewCommandPort::readDeviceInfo(EcgPreviewContext context)
{
    return snOnly(std::move(context),
                  QStringLiteral("readDeviceInfo"),
                  typeDeviceInfo,
                  QStringLiteral("当前设备信息不完整，无法读取设备信息"));
}

QCoro::Task<> MqttEcgPreviewCommandPort::syncRtc(EcgPreviewContext context)
{
    const QString sn = context.deviceSn.trimmed();
    if (sn.isEmpty()) {
        throw EcgPreviewCommandException(QStringLiteral("当前设备信息不完整，无法对时"));
    }
    co_await publish(QStringLiteral("syncRtc"), sn, PacketTool::buildRtcSyncFrame(sn), typeRtcSync, {});
}

namespace {

// The checks in their order and the type-70 frame with its audit details (outside the coroutine:
// GCC cannot keep the payload array in a coroutine frame).
std::pair<std::vector<std::uint8_t>, std::vector<std::pair<QString, std::int64_t>>>
recordingFrame(const EcgPreviewContext& context, const QString& sn)
{
    if (!context.room || !context.device || sn.isEmpty()) {
        throw EcgPreviewCommandException(QStringLiteral("当前设备信息不完整，无法开始记录"));
    }
    const RoomModel& room = *context.room;
    const DeviceModel& device = *context.device;
    const std::optional<PatientModel>& patient = device.patient;
    // The bound patient's own id wins; 0 counts as absent and falls back to the device's
    // patientId. A patient with id 0 on a device with patientId 12 gives 12, and with neither the
    // value stays 0 and is refused below.
    std::int64_t patientId = 0;
    if (patient && patient->id != 0) {
        patientId = patient->id;
    } else if (device.patientId) {
        patientId = *device.patientId;
    }
    if (patientId < 1) {
        throw EcgPreviewCommandException(QStringLiteral("请先绑定有效病人后再开始记录"));
    }
    // A device with a patientId but no patient object yields an empty number and is refused here.
    // That is why patient can be dereferenced without a check further down.
    const QString patientNumber = patient ? patient->patientNumber.trimmed() : QString();
    if (patientNumber.isEmpty()) {
        throw EcgPreviewCommandException(QStringLiteral("当前病人缺少病人编号，无法开始记录"));
    }
    // The validators return an error when the value is bad and nothing when it is good, so a
    // result that tests true means refusal.
    if (duValidatePatientNumber(patientNumber)) {
        throw EcgPreviewCommandException(QStringLiteral("病人编号只能包含英文字母、数字和连字符（-），无法开始记录"));
    }
    if (const auto error = duValidateRoomNumber(room.roomNumber, true)) {
        throw EcgPreviewCommandException(*error + QStringLiteral("，无法开始记录"));
    }
    StartRecordingFields fields;
    fields.roomNo = room.roomNumber;
    fields.roomId = static_cast<std::int32_t>(room.id);
    fields.bedNo = device.bedNumber.value_or(QString());
    fields.wardId = static_cast<std::int32_t>(room.wardId);
    fields.patientId = static_cast<std::int32_t>(patientId);
    fields.patientNo = patientNumber;
    fields.patientName = patient->name;
    fields.genderCode = static_cast<std::uint16_t>(patient->gender);
    fields.birthDate = dateutil::formatBirthYmd8(patient->birthDay);
    const auto payload = PacketTool::buildStartRecordingPayload(fields);
    // The audit gets the size of the recording fields as payloadLength, next to frameLength, which
    // publish takes from the whole frame.
    return {PacketTool::buildFrame(startRecordingCommand, sn, payload),
            {{QStringLiteral("roomId"), room.id},
             {QStringLiteral("wardId"), room.wardId},
             {QStringLiteral("patientId"), patientId},
             {QStringLiteral("payloadLength"), static_cast<std::int64_t>(payload.size())}}};
}

} // namespace

QCoro::Task<> MqttEcgPreviewCommandPort::startRecording(EcgPreviewContext context)
{
    const QString sn = context.deviceSn.trimmed();
    // Runs all the checks and throws before publish is reached, so a refused start leaves no audit
    // entry.
    auto [frame, details] = recordingFrame(context, sn);
    co_await publish(QStringLiteral("startRecording"), sn, std::move(frame), startRecordingCommand, std::move(details));
}

} // namespace qv
