/*
 * Carries out preview commands by sending them to a device through the BLE protocol service. Each
 * command first needs a non-blank serial number from the context; without one it throws
 * EcgPreviewCommandException with a message naming the failed action. Starting a preview and
 * reading device information use requests of their own, while the other commands pass a type
 * number and payload through send(). Starting a recording also builds and checks a payload from
 * the entered metadata or, without it, from the device, patient and room in the context.
 */
#include "bluetooth_ecg_preview_command_port.h"

#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/start_end_mqtt.h"
#include "common/utils/date_util.h"
#include "common/utils/hex_data.h"
#include "common/utils/input_validators.h"
#include "core/bluetooth/ble_protocol_service.h"
#include "core/protocol/packet_tool.h"

namespace qv {

namespace {

// Returns the trimmed SN; the action is the start of the error message.
QString requireSn(const EcgPreviewContext& context, const QString& action)
{
    const QString sn = context.deviceSn.trimmed();
    if (sn.isEmpty()) {
        throw EcgPreviewCommandException(action + QStringLiteral("：设备 SN 为空"));
    }
    return sn;
}

// Ids below 1 count as unset: (5, 7) gives 5, (0, 7) gives 7 and (-1, 0) gives 0.
std::int64_t firstPositive(std::int64_t first, std::int64_t second)
{
    if (first >= 1) {
        return first;
    }
    return second >= 1 ? second : 0;
}

} // namespace

BluetoothEcgPreviewCommandPort::BluetoothEcgPreviewCommandPort(std::shared_ptr<BleProtocolService> service)
    : m_service(std::move(service))
{
}

// Parameters are taken by value so that they live in the coroutine while it is suspended. A
// missing SN surfaces when the returned task is awaited.
QCoro::Task<>
BluetoothEcgPreviewCommandPort::send(EcgPreviewContext context, QString action, int type, QByteArray extraPayload)
{
    const QString sn = requireSn(context, action);
    // The local copy shares ownership, so the service outlives the await even if this port is
    // destroyed meanwhile.
    const auto service = m_service;
    co_await service->sendDeviceCommand(static_cast<std::uint16_t>(type), sn, extraPayload);
}

QCoro::Task<> BluetoothEcgPreviewCommandPort::startPreview(EcgPreviewContext context)
{
    const QString sn = requireSn(context, QStringLiteral("无法开始预览"));
    const auto service = m_service;
    (void)co_await service->requestStartPreview(sn);
}

QCoro::Task<> BluetoothEcgPreviewCommandPort::readDeviceInfo(EcgPreviewContext context)
{
    const QString sn = requireSn(context, QStringLiteral("无法读取设备信息"));
    const auto service = m_service;
    (void)co_await service->requestDeviceInfo(sn);
}

QCoro::Task<> BluetoothEcgPreviewCommandPort::stopPreview(EcgPreviewContext context)
{
    return send(std::move(context), QStringLiteral("无法停止预览"), 68, {});
}

QCoro::Task<> BluetoothEcgPreviewCommandPort::stopRecording(EcgPreviewContext context)
{
    return send(std::move(context), QStringLiteral("无法结束记录"), 71, {});
}

QCoro::Task<> BluetoothEcgPreviewCommandPort::startImpedanceTest(EcgPreviewContext context)
{
    return send(std::move(context), QStringLiteral("无法阻抗测试"), 69, {});
}

QCoro::Task<> BluetoothEcgPreviewCommandPort::syncRtc(EcgPreviewContext context)
{
    co_await send(
        std::move(context), QStringLiteral("无法对时"), 0x8003, byteArrayOf(PacketTool::buildRtcSyncPayload()));
}

QCoro::Task<> BluetoothEcgPreviewCommandPort::startRecording(EcgPreviewContext context)
{
    // Built before the context is moved into send(), and a validation error here means that
    // nothing is sent.
    const QByteArray payload = recordingPayload(context);
    co_await send(std::move(context), QStringLiteral("无法开始记录"), 70, payload);
}

// Ids and texts follow different rules: an unset metadata id falls back to the context, while
// metadata text is taken as it is, even when empty.
QByteArray BluetoothEcgPreviewCommandPort::recordingPayload(const EcgPreviewContext& context)
{
    (void)requireSn(context, QStringLiteral("无法开始记录"));
    const auto& metadata = context.recordingMetadata;
    const std::optional<PatientModel> patient =
        context.device && context.device->patient ? context.device->patient : std::nullopt;
    const std::int64_t roomId = context.room ? context.room->id : 0;
    const std::int64_t roomWardId = context.room ? context.room->wardId : 0;
    std::int64_t devicePatientId = patient ? patient->id : 0;
    // Without a patient record, or with one whose id is 0, the device's own patient id is tried.
    if (devicePatientId == 0 && context.device && context.device->patientId) {
        devicePatientId = *context.device->patientId;
    }

    StartRecordingFields fields;
    // With a metadata room id of 0 and a room whose id is 12, 12 is sent; with neither, 0.
    fields.roomId = static_cast<std::int32_t>(firstPositive(metadata ? metadata->roomId : 0, roomId));
    fields.wardId = static_cast<std::int32_t>(firstPositive(metadata ? metadata->wardId : 0, roomWardId));
    fields.patientId = static_cast<std::int32_t>(firstPositive(metadata ? metadata->patientId : 0, devicePatientId));
    fields.patientNo = metadata ? metadata->patientNumber : (patient ? patient->patientNumber : QString());
    // The validator returns a message on failure, so a value here means the number was rejected.
    // Blank numbers are refused separately.
    if (fields.patientNo.trimmed().isEmpty() || duValidatePatientNumber(fields.patientNo)) {
        throw EcgPreviewCommandException(QStringLiteral("病人编号只能包含英文字母、数字和连字符（-），无法开始记录"));
    }
    fields.roomNo = metadata ? metadata->roomNo : (context.room ? context.room->roomNumber : QString());
    if (const auto error = duValidateRoomNumber(fields.roomNo, false)) {
        throw EcgPreviewCommandException(*error + QStringLiteral("，无法开始记录"));
    }
    if (metadata) {
        fields.bedNo = metadata->bedNumber;
    } else {
        // Without metadata the bed is the device's trimmed bed number; a blank one, or no device,
        // gives the display name instead.
        const QString bed = context.device ? context.device->bedNumber.value_or(QString()).trimmed() : QString();
        fields.bedNo = bed.isEmpty() ? context.displayName : bed;
    }
    fields.patientName = metadata ? metadata->patientName : (patient ? patient->name : QString());
    // 0 is sent when there is neither metadata nor a patient.
    fields.genderCode = static_cast<std::uint16_t>(metadata ? metadata->gender : (patient ? patient->gender : 0));
    fields.birthDate =
        dateutil::formatBirthYmd8(metadata ? metadata->birthDay : (patient ? patient->birthDay : QString()));
    return byteArrayOf(PacketTool::buildStartRecordingPayload(fields));
}

} // namespace qv
