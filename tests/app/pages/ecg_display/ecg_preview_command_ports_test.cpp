/*
 * Checks which contexts the MQTT and Bluetooth preview ports turn down, with the exact text shown
 * for each, and how the Bluetooth recording payload is laid out. The fixture supplies a bed, a
 * patient and a room that together make a complete context, and a case then spoils one item of it.
 * The MQTT cases compare messages only and set up no client. The Bluetooth test reads the built
 * bytes back by offset before it tries two refusals.
 */
#include "core/protocol/byte_order.h"
#include "global/global.h"
#include "pages/ecg_display/commands/bluetooth_ecg_preview_command_port.h"
#include "pages/ecg_display/commands/mqtt_ecg_preview_command_port.h"
#include "preview_bed.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <span>

namespace qv {
namespace {

using test::await;

struct Fixture
{
    RoomModel room = test::previewRoom();
    DeviceModel device;

    Fixture()
    {
        device.deviceNumber = QStringLiteral("SN-7");
        device.displayName = QStringLiteral("Bed seven");
        device.patient = test::previewPatient();
    }

    // Builds the context from the fields as they are now, so a case must edit the fixture before
    // this call or edit the returned copy.
    [[nodiscard]] EcgPreviewContext context() const
    {
        return EcgPreviewContext::roomDevice(device, room);
    }
};

// Turns a refusal into text that can be compared. Only the port's own exception is caught: another
// one leaves the helper and fails the test, and a command that went through yields a text no case
// expects.
QString refusalOf(QCoro::Task<> task)
{
    try {
        await(std::move(task));
    } catch (const EcgPreviewCommandException& e) {
        return e.message();
    }
    return QStringLiteral("(not refused)");
}

TEST(MqttEcgPreviewCommandPort, RefusesIncompleteContextsBeforeSending)
{
    MqttEcgPreviewCommandPort port;
    Fixture f;
    EcgPreviewContext blankSn = f.context();
    blankSn.deviceSn = QStringLiteral("   ");
    EcgPreviewContext noRoom = f.context();
    noRoom.room.reset();
    Fixture noPatient;
    noPatient.device.patient.reset();
    Fixture blankNumber;
    blankNumber.device.patient->patientNumber = QStringLiteral("P 1");
    Fixture noRoomNumber;
    noRoomNumber.room.roomNumber.clear();

    struct Case
    {
        const char* name;
        QCoro::Task<> task;
        QString message;
    };

    // A QCoro task starts at once but keeps its exception until it is awaited, so calling the port
    // while filling the list throws nothing yet.
    std::vector<Case> cases;
    // The edition is checked before anything else.
    cases.push_back({"start preview without room",
                     port.startPreview(noRoom),
                     Global::isSimpleEdition() ? QStringLiteral("当前版本不支持信号预览")
                                               : QStringLiteral("当前设备信息不完整，无法开始预览")});
    cases.push_back({"stop preview", port.stopPreview(blankSn), QStringLiteral("当前设备信息不完整，无法停止预览")});
    cases.push_back(
        {"stop recording", port.stopRecording(blankSn), QStringLiteral("当前设备信息不完整，无法结束记录")});
    cases.push_back(
        {"impedance", port.startImpedanceTest(blankSn), QStringLiteral("当前设备信息不完整，无法阻抗测试")});
    cases.push_back(
        {"device info", port.readDeviceInfo(blankSn), QStringLiteral("当前设备信息不完整，无法读取设备信息")});
    cases.push_back({"clock", port.syncRtc(blankSn), QStringLiteral("当前设备信息不完整，无法对时")});
    cases.push_back(
        {"record without room", port.startRecording(noRoom), QStringLiteral("当前设备信息不完整，无法开始记录")});
    cases.push_back({"record without patient",
                     port.startRecording(noPatient.context()),
                     QStringLiteral("请先绑定有效病人后再开始记录")});
    cases.push_back({"record with a blank in the number",
                     port.startRecording(blankNumber.context()),
                     QStringLiteral("病人编号只能包含英文字母、数字和连字符（-），无法开始记录")});
    cases.push_back({"record without room number",
                     port.startRecording(noRoomNumber.context()),
                     QStringLiteral("请输入房间编号，无法开始记录")});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf(std::move(c.task)), c.message);
    }
}

TEST(BluetoothEcgPreviewCommandPort, MergesMetadataWithTheRoomAndDevice)
{
    Fixture f;
    EcgPreviewContext context =
        EcgPreviewContext::bluetooth(QStringLiteral("AA:BB"), QStringLiteral("SN-7"), QStringLiteral("Cuff"), -50);
    // A Bluetooth context starts without a room; this adds the one whose id is expected at offset
    // 8.
    context = context.copyWith({.room = f.room});
    EcgPreviewRecordingMetadata metadata;
    metadata.patientNumber = QStringLiteral("E-9");
    metadata.patientName = QStringLiteral("Emergency");
    metadata.bedNumber = QStringLiteral("3");
    context.recordingMetadata = metadata;
    const QByteArray payload = BluetoothEcgPreviewCommandPort::recordingPayload(context);
    // Stops here on another size, since the span below covers 112 bytes whatever the array holds.
    ASSERT_EQ(payload.size(), 112);
    const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(payload.constData()), 112);
    EXPECT_EQ(loadLe32(bytes, 8), 12U) << "metadata room id 0 falls back to the room's 12";
    EXPECT_EQ(payload.mid(8 + 4, 1), QByteArray("3"));

    // Without metadata and without a bed number the display name is the bed number.
    EcgPreviewContext plain =
        EcgPreviewContext::bluetooth(QStringLiteral("AA:BB"), QStringLiteral("SN-7"), QStringLiteral("Cuff"), -50);
    DeviceModel device = f.device;
    device.bedNumber = QStringLiteral(" ");
    // The device brings its own display name, "Bed seven", but the payload shows the context's
    // "Cuff" at offset 12, right after the four-byte room id.
    plain = plain.copyWith({.device = device});
    const QByteArray plainPayload = BluetoothEcgPreviewCommandPort::recordingPayload(plain);
    EXPECT_EQ(plainPayload.mid(12, 4), QByteArray("Cuff"));

    EcgPreviewContext emptyNumber = context;
    // An empty number is refused with the same text as one that holds a forbidden character.
    emptyNumber.recordingMetadata->patientNumber.clear();
    try {
        (void)BluetoothEcgPreviewCommandPort::recordingPayload(emptyNumber);
        FAIL();
    } catch (const EcgPreviewCommandException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("病人编号只能包含英文字母、数字和连字符（-），无法开始记录"));
    }
    EcgPreviewContext noSn = context;
    noSn.deviceSn.clear();
    // The port is given a null pointer, so the refusal below has to come from the SN check alone.
    BluetoothEcgPreviewCommandPort port(nullptr);
    EXPECT_EQ(refusalOf(port.stopRecording(noSn)), QStringLiteral("无法结束记录：设备 SN 为空"));
}

} // namespace
} // namespace qv
