#pragma once

#include <QString>

namespace qv {

// The MQTT client's and the receive dispatch's diagnostic lines: redacted, then queued for the
// hourly "mqtt_" files of the log folder "mqtt".
class MqttLog
{
public:
    MqttLog() = delete;

    // Passes the line through LogRedaction::sanitizeText and queues it; never fails.
    static void write(const QString& line);

    // A topic as a log line may show it: the device serial of a command topic ("bio/" + serial)
    // is masked like every logged serial; other topics name no device and stay as they are.
    [[nodiscard]] static QString topic(const QString& topic);
};

} // namespace qv
