#pragma once

#include "core/protocol/packet_model.h"
#include "toolkit/date_time.h"
#include "toolkit/exception.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace qv {

// Who holds a session lease.
enum class BleSessionOwner
{
    preview,
    recording,
    cardTelemetry,
    provisioning,
};

// The GATT service with its write and notify characteristics that carry the device frames.
struct BleUuidSet
{
    QString service;
    QString writeCharacteristic;
    QString notifyCharacteristic;

    // Wi-Fi provisioning.
    static BleUuidSet defaultSet()
    {
        return {QStringLiteral("8f080001-1d20-4cc6-8ec0-00000000b066"),
                QStringLiteral("8f080002-1d20-4cc6-8ec0-00000000b066"),
                QStringLiteral("8f080003-1d20-4cc6-8ec0-00000000b066")};
    }

    // The Bluetooth preview station: preview, recording and card telemetry.
    static BleUuidSet previewStationSet()
    {
        return {QStringLiteral("8f080004-1d20-4cc6-8ec0-00000000b066"),
                QStringLiteral("8f080005-1d20-4cc6-8ec0-00000000b066"),
                QStringLiteral("8f080006-1d20-4cc6-8ec0-00000000b066")};
    }

    // Equal when each UUID is equal after lower-casing.
    [[nodiscard]] bool matches(const BleUuidSet& other) const
    {
        return service.toLower() == other.service.toLower()
               && writeCharacteristic.toLower() == other.writeCharacteristic.toLower()
               && notifyCharacteristic.toLower() == other.notifyCharacteristic.toLower();
    }
};

// One received frame: the decoded packet, whose payload points into frame, which it shares.
struct BleProtocolPacket
{
    PacketModel packet;
    std::shared_ptr<const std::vector<std::uint8_t>> frame;

    [[nodiscard]] QByteArray frameBytes() const
    {
        return frame ? QByteArray(reinterpret_cast<const char*>(frame->data()), static_cast<qsizetype>(frame->size()))
                     : QByteArray();
    }
};

// A failure reported on a session's error stream.
struct BleProtocolServiceError
{
    std::exception_ptr error;
    QString text; // the cleaned text of the error
};

// A device that answered a command with a non-zero code.
class BleRequestException : public Exception
{
public:
    BleRequestException(int type, int code)
        : Exception(QStringLiteral("蓝牙命令 Type %1 返回错误码 %2").arg(type).arg(code), QString())
        , m_type(type)
        , m_code(code)
    {
    }

    [[nodiscard]] int type() const noexcept
    {
        return m_type;
    }

    [[nodiscard]] int code() const noexcept
    {
        return m_code;
    }

private:
    int m_type;
    int m_code;
};

// Who watches a session's link health.
enum class BleLinkMonitorOwner
{
    preview,
    cardTelemetry,
};

enum class BleLinkHealthStatus
{
    idle, // not connected and not watched
    connecting,
    online,
    degraded, // the last heartbeat failed
    offline,  // link lost or given up while watched
};

[[nodiscard]] inline const char* toText(BleLinkHealthStatus status)
{
    switch (status) {
    case BleLinkHealthStatus::idle:
        return "idle";
    case BleLinkHealthStatus::connecting:
        return "connecting";
    case BleLinkHealthStatus::online:
        return "online";
    case BleLinkHealthStatus::degraded:
        return "degraded";
    case BleLinkHealthStatus::offline:
        return "offline";
    }
    return "idle";
}

struct BleLinkHealthSnapshot
{
    BleLinkHealthStatus status = BleLinkHealthStatus::idle;
    std::set<BleLinkMonitorOwner> owners;
    std::optional<DateTime> lastHeartbeatSuccessAt;

    friend bool operator==(const BleLinkHealthSnapshot&, const BleLinkHealthSnapshot&) = default;
};

} // namespace qv
