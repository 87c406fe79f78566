/*
 * Turns the two alarm switches into options and uses them to put alarm states on the first devices
 * of the ward. The constructor hands out the levels in turn, then a timer switches the medium
 * alarms off and on, which needs a running Qt event loop. Devices are kept as raw pointers, so
 * they must outlive the scenario.
 */
#include "ward_alarms.h"

#include "device_simulator.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <chrono>
#include <cstdio>

namespace ward_sim {

namespace {

using namespace std::chrono_literals;

constexpr auto mediumToggle = 45s;

// A function-local static, so that registering and reading the option use the same object.
const QCommandLineOption& alarmDevicesOption()
{
    static const QCommandLineOption option(
        QStringLiteral("alarm-devices"),
        QStringLiteral("How many devices alarm (levels high, medium, low in turn; 4 or more fill the panel)."),
        QStringLiteral("count"));
    return option;
}

const QCommandLineOption& noAlarmsOption()
{
    static const QCommandLineOption option(QStringLiteral("no-alarms"), QStringLiteral("No device alarms."));
    return option;
}

// status and reason go into the device state as alarmStatus and alarmReason; name is only printed.
struct Level
{
    int status;
    int reason;
    const char* name;
};

// high with heart rate over its limit, medium without a reason bit, low with the battery low.
constexpr Level levels[] = {{1, 0x20, "high"}, {2, 0x00, "medium"}, {3, 0x01, "low"}};

} // namespace

void addWardAlarmOptions(QCommandLineParser& parser)
{
    parser.addOption(alarmDevicesOption());
    parser.addOption(noAlarmsOption());
}

std::optional<WardAlarmOptions> readWardAlarmOptions(const QCommandLineParser& parser)
{
    WardAlarmOptions options;
    options.enabled = !parser.isSet(noAlarmsOption());
    if (parser.isSet(alarmDevicesOption())) {
        bool isNumber = false;
        const int count = parser.value(alarmDevicesOption()).toInt(&isNumber);
        // Text such as "abc" leaves isNumber false. 0 is accepted and gives no alarms.
        if (!isNumber || count < 0) {
            std::fprintf(stderr, "ward_sim: --alarm-devices must be a count of devices\n");
            return std::nullopt;
        }
        options.alarmDevices = count;
    }
    return options;
}

WardAlarmScenario::WardAlarmScenario(const std::vector<std::unique_ptr<qv::test::DeviceSimulator>>& devices,
                                     WardAlarmOptions options)
{
    if (!options.enabled) {
        return;
    }
    // Capped by the devices present: 10 asked for with 6 devices gives 6. A negative count would
    // become a huge size_t here, which readWardAlarmOptions rules out.
    const std::size_t count = std::min(devices.size(), static_cast<std::size_t>(options.alarmDevices.value_or(3)));
    for (std::size_t i = 0; i < count; ++i) {
        qv::test::DeviceSimulator* device = devices[i].get();
        // Five devices get high, medium, low, high, medium, so m_coming holds those at 1 and 4.
        const Level& level = levels[i % std::size(levels)];
        qv::test::SimulatedDeviceState state = device->state();
        state.alarmStatus = level.status;
        state.alarmReason = level.reason;
        device->setState(state);
        m_alarming.push_back(device);
        if (level.status == 2) {
            m_coming.push_back(device);
        }
    }
    m_toggle.setInterval(mediumToggle);
    QObject::connect(&m_toggle, &QTimer::timeout, [this] { toggleMedium(); });
    if (!m_coming.empty()) {
        m_toggle.start();
    }
}

void WardAlarmScenario::toggleMedium()
{
    // Starts true, matching the state set in the constructor, so the first timeout turns the
    // medium alarms off.
    m_mediumOn = !m_mediumOn;
    for (qv::test::DeviceSimulator* device : m_coming) {
        qv::test::SimulatedDeviceState state = device->state();
        state.alarmStatus = m_mediumOn ? 2 : 0;
        device->setState(state);
    }
}

void WardAlarmScenario::print() const
{
    if (m_alarming.empty()) {
        std::printf("device alarms: none\n");
        return;
    }
    std::printf("device alarms:");
    for (std::size_t i = 0; i < m_alarming.size(); ++i) {
        // Worked out from the position again, as in the constructor, because a medium device's
        // current status may be 0. m_alarming must therefore keep its order.
        const Level& level = levels[i % std::size(levels)];
        std::printf(
            " %s=%s%s", qPrintable(m_alarming[i]->sn()), level.name, level.status == 2 ? "(every 45 s on/off)" : "");
    }
    std::printf("\n");
}

} // namespace ward_sim
