#pragma once

#include <QString>

namespace qv {

// State of the station's MQTT client, in this order; the pages show it.
enum class MqttConnectionStatus
{
    idle,
    connecting,
    connected,
    reconnecting,
};

// The value's name ("idle", "connecting", ...).
[[nodiscard]] inline QString toString(MqttConnectionStatus status)
{
    switch (status) {
    case MqttConnectionStatus::idle:
        return QStringLiteral("idle");
    case MqttConnectionStatus::connecting:
        return QStringLiteral("connecting");
    case MqttConnectionStatus::connected:
        return QStringLiteral("connected");
    case MqttConnectionStatus::reconnecting:
        return QStringLiteral("reconnecting");
    }
    return {};
}

} // namespace qv
