#pragma once

#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class QCommandLineParser;

namespace qv::test {
class DeviceSimulator;
}

namespace ward_sim {

struct WardAlarmOptions
{
    bool enabled = true;
    // How many of the ward's devices alarm; absent: the standard scenario of three.
    std::optional<int> alarmDevices;
};

// Adds "--alarm-devices N" and "--no-alarms" to the parser.
void addWardAlarmOptions(QCommandLineParser& parser);
// The options after parsing; nullopt (with a message on stderr) for a bad count.
std::optional<WardAlarmOptions> readWardAlarmOptions(const QCommandLineParser& parser);

// Makes some simulated devices report alarms in their heartbeats: one high alarm (heart rate over
// its limit), one medium alarm that comes and goes every 45 s, one low alarm (battery low); with
// more alarm devices the levels repeat in that order, so the station's panel fills and scrolls.
class WardAlarmScenario
{
public:
    WardAlarmScenario(const std::vector<std::unique_ptr<qv::test::DeviceSimulator>>& devices, WardAlarmOptions options);

    void print() const;

private:
    void toggleMedium();

    std::vector<qv::test::DeviceSimulator*> m_alarming;
    std::vector<qv::test::DeviceSimulator*> m_coming;
    bool m_mediumOn = true;
    QTimer m_toggle;
};

} // namespace ward_sim
