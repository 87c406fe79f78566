#pragma once

#include <QString>

#include <cstddef>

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

    // A frame or record the station refused. kind names the refusal, sn the device when known
    // (masked in the line). The first refusal of a kind and device in a minute is written, the
    // further ones in that minute are counted into the pair's next line; a kind writes at most
    // kRefusalLinesPerKind lines a minute and counts the rest into one line after the minute. The
    // pairs remembered are bounded, so a flood of invented serials costs neither memory nor disk.
    static void refusal(const QString& kind, const QString& sn, const QString& detail);
    // Forgets every refusal counted so far (a new session, a test).
    static void resetRefusals();

    static constexpr int kRefusalLinesPerKind = 20;
    static constexpr std::size_t kRefusalPairsKept = 512;
};

} // namespace qv
