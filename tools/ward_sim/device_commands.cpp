/*
 * Prepares the simulated beds and makes their traffic readable on the console. The caller sets up
 * a bed by its place in the list: applyFirmwareScenario changes a state that still has to be
 * handed to the device, enterWardDevice assigns the ward, and printDeviceCommands installs the
 * observer. From then on each message of a chosen type passes through describe and is printed as
 * one line under a lock shared by the devices.
 */
#include "device_commands.h"

#include "common/utils/hex_data.h"
#include "device_simulator.h"
#include "device_simulator_upload72.h"
#include "fake_ward_data.h"

#include <cstdio>
#include <mutex>
#include <span>

namespace {

using qv::test::DeviceTraffic;
using qv::test::FakeWardData;

constexpr std::size_t snField = 32;

// One mutex for the observers of all devices, so lines from different threads do not mix. As a
// function-local static it is created on first use, which C++ makes thread-safe.
std::mutex& outputMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString describe(const DeviceTraffic& traffic)
{
    const std::span<const std::uint8_t> payload(traffic.payload);
    // The payload starts with the 32-byte SN field. A payload no longer than that yields an empty
    // body, so the branches below test the size before they index.
    const auto body = payload.size() > snField ? payload.subspan(snField) : std::span<const std::uint8_t>();
    // The directory reply needs ten bytes: two 32-bit numbers and a 16-bit folder count. A shorter
    // one falls through to the plain hex line for replies.
    if (traffic.isReply && traffic.type == 130 && body.size() >= 10) {
        const auto le32 = [&](std::size_t at) {
            // Lowest byte first: 02 01 00 00 reads as 258. The top byte is widened to unsigned
            // before the shift, so a value from 0x80 up does not run into the sign bit of an int.
            return body[at] | (body[at + 1] << 8) | (body[at + 2] << 16) | (std::uint32_t(body[at + 3]) << 24);
        };
        return QStringLiteral("→ 130 目录应答 分片 %1/%2，%3 个文件夹")
            .arg(le32(0))
            .arg(le32(4))
            .arg(body[8] | (body[9] << 8));
    }
    if (traffic.isReply) {
        return QStringLiteral("→ %1 应答 %2").arg(traffic.type).arg(qv::BytesHex::toHex(body));
    }
    if (traffic.type == 130 && !body.empty()) {
        return body[0] == 1 ? QStringLiteral("← 130 读取目录（含已删除）") : QStringLiteral("← 130 读取目录");
    }
    if (traffic.type == 75 && body.size() == 4) {
        // Upper before lower, heart rate before respiration.
        return QStringLiteral("← 75 报警限值 心率 %1-%2 呼吸 %3-%4")
            .arg(body[1])
            .arg(body[0])
            .arg(body[3])
            .arg(body[2]);
    }
    if (traffic.type == 74 && body.size() >= 4) {
        return QStringLiteral("← 74 固件升级 目标版本 %1.%2.%3").arg(body[1]).arg(body[2]).arg(body[3]);
    }
    if (traffic.type == 8 && !payload.empty()) {
        const QByteArray text(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size()) - 1);
        return QStringLiteral("→ 8 升级进度 %1 %2").arg(payload.back()).arg(QString::fromUtf8(text));
    }
    if (traffic.type == 72 && !body.empty()) {
        return QStringLiteral("← 72 操作码 %1，%2 个会话")
            .arg(body[0])
            .arg(qv::test::upload72SessionNames(body).size());
    }
    return QStringLiteral("← %1 %2").arg(traffic.type).arg(qv::BytesHex::toHex(body));
}

} // namespace

void enterWardDevice(FakeWardData& data, const QString& sn, std::size_t index)
{
    if (data.deviceWardId(sn).has_value()) {
        return; // already a device of the ward data: one SN never sits in two wards
    }
    const bool isCardiology = index < 2;
    data.addDevice(sn,
                   (isCardiology ? QStringLiteral("心内科模拟床旁监护") : QStringLiteral("呼吸内科模拟床旁监护"))
                       + QString::number(index + 1),
                   isCardiology ? FakeWardData::cardiologyWardId : FakeWardData::respiratoryWardId);
}

void printDeviceCommands(qv::test::DeviceSimulator& device)
{
    const QString sn = device.sn();
    // The observer holds its own copy of the SN and does not refer to the device. Text is built
    // before the lock is taken, which keeps the locked part down to the output.
    device.setTrafficObserver([sn](const DeviceTraffic& traffic) {
        if (traffic.type != 72 && traffic.type != 75 && traffic.type != 130 && traffic.type != 74
            && traffic.type != 8) {
            return;
        }
        const QByteArray line = (sn + QStringLiteral(" ") + describe(traffic)).toUtf8();
        const std::lock_guard lock(outputMutex());
        std::printf("%s\n", line.constData());
        // Flushed per line, so that a reader on a pipe sees each command at once.
        std::fflush(stdout);
    });
}

void applyFirmwareScenario(qv::test::SimulatedDeviceState& state, std::size_t index)
{
    state.firmwareVersion = index % 2 == 0 ? QStringLiteral("1.3.0") : QStringLiteral("1.4.1");
    state.otaProgressStep = std::chrono::seconds(2);
    // The index counts from zero, so case 1 is the second bed. Beds without a case keep the
    // default update behaviour and differ only in their starting version.
    switch (index) {
    case 1:
        state.recording = true; // refused with 1 until the recording ends
        break;
    case 2:
        state.otaAckCode = 7; // signal box missing or protection mode
        break;
    case 3:
        state.otaFailAfterCode = 3; // fails while running the signal-board update
        state.otaFailureText = QStringLiteral("signal 板校验失败");
        break;
    default:
        break;
    }
}
