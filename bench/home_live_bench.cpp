// The live home under a full ward: 1,000 simulated devices on one real broker over TLS, each sending
// a heartbeat, heart rate and respiration every second (device information every tenth second),
// into the station's MQTT client, the receive dispatch and the home's handlers, with the 1 s status
// check running. The devices run in child processes (this program started again with
// "--simulate-devices"), so the figures are the station's alone:
// - the whole process's CPU share of one core (goal under 10 %);
// - the UI thread's share: the MQTT client reads and decrypts on this thread (socket notifiers), then
//   the frame decode and dispatch, and the home;
// - the home's own handlers (the four device streams and the 1 s status check), timed between a
//   listener registered before the home's and one after it (goal under 2 %), in a second window of
//   the same length, so the clock reads do not count in the first two figures;
// - the time of one status check pass over the 1,000 devices and the repaint ids raised per message.
// The device processes are started without QProcess: its per-child pipes and exit notifier would sit
// in the station's event loop, polled at every wake-up, which the station itself never has.
#include "bench_main.h"
#include "bench_sign_in.h"
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/mqtt_service.h"
#include "device_simulator.h"
#include "global/global.h"
#include "mosquitto_broker.h"
#include "pages/main/main_controller.h"
#include "spawn_self.h"
#include "toolkit/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

using qv::bench::runFor;
using qv::bench::threadCpuSeconds;

constexpr int deviceCount = 1000;
constexpr int devicesPerProcess = 250;
constexpr int roomSize = 8;
constexpr int wardSeconds = 20;

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

QString snOf(int i)
{
    return QStringLiteral("QV25%1").arg(i, 8, 10, QLatin1Char('0'));
}

template <typename T>
T wait(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// One process of simulated devices: its input (closing it stops the devices) and its output, read
// only while the devices start.
class DeviceProcess
{
public:
    explicit DeviceProcess(const QStringList& arguments)
    {
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = qv::test::spawnSelf(arguments, input[0], output[1]);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
        ::fcntl(m_output, F_SETFL, O_NONBLOCK);
    }

    ~DeviceProcess()
    {
        stop(std::chrono::seconds(60));
    }

    DeviceProcess(const DeviceProcess&) = delete;
    DeviceProcess& operator=(const DeviceProcess&) = delete;

    // What the devices printed so far.
    QByteArray readOutput()
    {
        char buffer[256];
        ssize_t got = 0;
        while (m_output >= 0 && (got = ::read(m_output, buffer, sizeof buffer)) > 0) {
            m_printed.append(buffer, got);
        }
        return m_printed;
    }

    [[nodiscard]] bool running()
    {
        if (m_pid <= 0) {
            return false;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    // Closes the devices' input and waits for them to stop.
    void closeInput()
    {
        if (m_input >= 0) {
            ::close(m_input);
            m_input = -1;
        }
    }

    void stop(std::chrono::milliseconds limit)
    {
        closeInput();
        QElapsedTimer waited;
        waited.start();
        while (running() && waited.elapsed() < limit.count()) {
            ::usleep(10'000);
        }
        if (running()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_output >= 0) {
            ::close(m_output);
            m_output = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    QByteArray m_printed;
};

// Rooms of eight devices each, as the load would leave them.
void fillHome(qv::MainController& controller)
{
    std::vector<qv::RoomModel> rooms;
    for (int r = 0; r * roomSize < deviceCount; ++r) {
        qv::RoomModel room;
        room.id = r + 1;
        room.roomNumber = QString::number(301 + r);
        for (int d = 0; d < roomSize && r * roomSize + d < deviceCount; ++d) {
            qv::DeviceModel device;
            device.id = r * roomSize + d + 1;
            device.deviceNumber = snOf(r * roomSize + d);
            device.roomId = room.id;
            device.alive = true;
            device.lastTickTime = qv::clock().now();
            room.devices.push_back(device);
        }
        rooms.push_back(room);
    }
    controller.state().rooms.update([&](auto& shown) { shown = rooms; });
}

// CPU time the home's handlers spent: a listener before the home's notes the thread's CPU clock, one
// after adds the difference. Reading a thread's CPU clock is a system call, two per message: the
// clock runs only in its own window, so the process and UI thread figures are taken without it.
class HandlerClock
{
public:
    template <typename T>
    void before(qv::BroadcastStream<T>& stream)
    {
        m_subscriptions.push_back(stream.listen([this](const T&) {
            if (m_running) {
                m_start = threadCpuSeconds();
            }
        }));
    }

    template <typename T>
    void after(qv::BroadcastStream<T>& stream)
    {
        m_subscriptions.push_back(stream.listen([this](const T&) {
            if (m_running) {
                m_seconds += threadCpuSeconds() - m_start;
            }
        }));
    }

    void setRunning(bool running)
    {
        m_running = running;
    }

    void add(double seconds)
    {
        m_seconds += seconds;
    }

    [[nodiscard]] double seconds() const
    {
        return m_seconds;
    }

    void reset()
    {
        m_seconds = 0;
    }

private:
    bool m_running = false;
    double m_start = 0;
    double m_seconds = 0;
    std::vector<qv::Subscription> m_subscriptions;
};

void wardUnderLoad(benchmark::State& state)
{
    qv::bench::signIn();
    qv::test::MosquittoBroker broker;
    const auto stationFiles = broker.issueClientCertificate(QStringLiteral("bench-station"));
    qv::MqttService station({.host = broker.host(),
                             .port = broker.port(),
                             .clientId = QStringLiteral("bench-station"),
                             .caPath = broker.caPath(),
                             .certificatePath = stationFiles.certificatePath,
                             .privateKeyPath = stationFiles.privateKeyPath});
    wait(station.connect());
    const qv::Subscription received =
        station.messages().listen([](const qv::MqttMessage& m) { qv::Global::onMessage(m.topic, m.bytes); });
    wait(station.subscribeMany({QStringLiteral("client/broadcast")}));

    qv::MainController controller;
    controller.heartbeatCheckInterval = std::chrono::hours(1); // the bench runs the 1 s check, timed
    fillHome(controller);
    std::map<QString, long> repaintsByKind;
    std::vector<qv::Subscription> listeners;
    for (int i = 0; i < deviceCount; ++i) {
        const QString sn = snOf(i);
        const std::int64_t roomId = i / roomSize + 1;
        const std::pair<QString, QString> ids[] = {
            {QStringLiteral("frame"), qv::MainController::deviceFrameUpdateId(sn)},
            {QStringLiteral("title"), qv::MainController::deviceTitleUpdateId(sn)},
            {QStringLiteral("metrics"), qv::MainController::deviceMetricsUpdateId(sn)},
            {QStringLiteral("actions"), qv::MainController::deviceActionsUpdateId(sn)},
            {QStringLiteral("whole device"), qv::MainController::deviceUpdateId(sn)},
        };
        for (const auto& [kind, id] : ids) {
            listeners.push_back(
                controller.repaintHub().listen(id, [&repaintsByKind, kind] { ++repaintsByKind[kind]; }));
        }
        if (i % roomSize == 0) {
            listeners.push_back(controller.repaintHub().listen(qv::MainController::roomUpdateId(roomId),
                                                               [&repaintsByKind] { ++repaintsByKind["room"]; }));
        }
    }
    long messages = 0;
    const qv::Subscription counted = station.messages().listen([&messages](const qv::MqttMessage&) { ++messages; });

    HandlerClock handlers;
    handlers.before(qv::AppEventBus::deviceInfoStream);
    handlers.before(qv::AppEventBus::deviceHeartbeatStream);
    handlers.before(qv::AppEventBus::hrStream);
    handlers.before(qv::AppEventBus::respStream);
    controller.onReady(); // subscriptions; its load ends empty without a back-end
    handlers.after(qv::AppEventBus::deviceInfoStream);
    handlers.after(qv::AppEventBus::deviceHeartbeatStream);
    handlers.after(qv::AppEventBus::hrStream);
    handlers.after(qv::AppEventBus::respStream);
    QTimer check;
    bool timingChecks = false;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!timingChecks) {
            controller.checkDeviceHeartbeat();
            return;
        }
        const double start = threadCpuSeconds();
        controller.checkDeviceHeartbeat();
        handlers.add(threadCpuSeconds() - start);
    });
    check.start(1000);
    runFor(std::chrono::milliseconds(500));
    fillHome(controller);

    // The devices, in processes of their own: libmosquitto's loop waits with select(), so one
    // process holds a few hundred connections at most. One client certificate serves them all.
    const auto deviceFiles = broker.issueClientCertificate(QStringLiteral("bench-devices"));
    std::vector<std::unique_ptr<DeviceProcess>> devices;
    for (int first = 0; first < deviceCount; first += devicesPerProcess) {
        devices.push_back(std::make_unique<DeviceProcess>(
            QStringList{QStringLiteral("--simulate-devices"),
                        QString::number(first),
                        QString::number(std::min(devicesPerProcess, deviceCount - first)),
                        broker.host(),
                        QString::number(broker.port()),
                        broker.caPath(),
                        deviceFiles.certificatePath,
                        deviceFiles.privateKeyPath}));
    }
    const auto allReporting = [&] {
        return std::ranges::all_of(devices,
                                   [](const auto& p) { return p->readOutput().contains("devices reporting"); });
    };
    const auto anyEnded = [&] { return std::ranges::any_of(devices, [](const auto& p) { return !p->running(); }); };
    QElapsedTimer starting;
    starting.start();
    while (!allReporting() && !anyEnded() && starting.elapsed() < 300'000) {
        runFor(std::chrono::milliseconds(200));
    }
    if (!allReporting()) {
        state.SkipWithError("the simulated devices did not start");
        return;
    }
    runFor(std::chrono::seconds(3)); // every device has reported and is shown online

    long untimedMessages = 0;
    double processShare = 0;
    double uiShare = 0;
    double handlerShare = 0;
    for (auto _ : state) {
        // First the station as it runs, then the same ward with the home's handlers timed.
        messages = 0;
        const double processStart = processCpuSeconds();
        const double uiStart = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(std::chrono::seconds(wardSeconds));
        double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        processShare = (processCpuSeconds() - processStart) / seconds;
        uiShare = (threadCpuSeconds() - uiStart) / seconds;
        untimedMessages = messages;

        repaintsByKind.clear();
        messages = 0;
        handlers.reset();
        handlers.setRunning(true);
        timingChecks = true;
        wall.restart();
        runFor(std::chrono::seconds(wardSeconds));
        seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        handlerShare = handlers.seconds() / seconds;
        handlers.setRunning(false);
        timingChecks = false;
    }
    check.stop();
    for (auto& process : devices) {
        process->closeInput(); // the devices stop when their input ends
    }
    for (auto& process : devices) {
        process->stop(std::chrono::seconds(60));
    }

    // One status pass over the 1,000 devices, as the 1 s timer runs it.
    QElapsedTimer pass;
    pass.start();
    constexpr int passes = 200;
    for (int i = 0; i < passes; ++i) {
        controller.checkDeviceHeartbeat();
    }
    const double passMs = static_cast<double>(pass.nsecsElapsed()) / 1e6 / passes;

    state.counters["process_cpu_percent"] = 100.0 * processShare;
    state.counters["ui_thread_cpu_percent"] = 100.0 * uiShare;
    state.counters["home_handlers_cpu_percent"] = 100.0 * handlerShare;
    state.counters["check_pass_ms"] = passMs;
    std::printf("%d devices, %ld messages in %d s (%.0f a second)\n",
                deviceCount,
                untimedMessages,
                wardSeconds,
                static_cast<double>(untimedMessages) / wardSeconds);
    std::printf("whole station process: %.2f %% of one core (goal under 10 %%)\n", 100.0 * processShare);
    std::printf("  UI thread: %.2f %% (MQTT receive, TLS decode, frame decode and dispatch: %.2f %%); other "
                "threads: %.2f %%\n",
                100.0 * uiShare,
                100.0 * (uiShare - handlerShare),
                100.0 * (processShare - uiShare));
    std::printf("the home's own handlers, timed in a second %d s (%ld messages): %.3f %% (goal under 2 %%)\n",
                wardSeconds,
                messages,
                100.0 * handlerShare);
    std::printf("one status check pass: %.3f ms\n", passMs);
    for (const auto& [kind, count] : repaintsByKind) {
        std::printf("repaints of %s: %ld (%.2f per message)\n",
                    qPrintable(kind),
                    count,
                    messages > 0 ? static_cast<double>(count) / static_cast<double>(messages) : 0.0);
    }
    controller.onClose();
}

BENCHMARK(wardUnderLoad)->Unit(benchmark::kSecond)->Iterations(1);

// A child: COUNT devices from FIRST on, reporting every second until the parent closes the input.
int simulateDevices(const QStringList& args)
{
    const int first = args.value(2).toInt();
    const int count = args.value(3).toInt();
    std::vector<std::unique_ptr<qv::test::DeviceSimulator>> devices;
    for (int i = 0; i < count; ++i) {
        qv::test::DeviceSimulatorConfig config;
        config.sn = snOf(first + i);
        config.host = args.value(4);
        config.port = args.value(5).toInt();
        config.caPath = args.value(6);
        config.certificatePath = args.value(7);
        config.privateKeyPath = args.value(8);
        devices.push_back(std::make_unique<qv::test::DeviceSimulator>(config));
        try {
            devices.back()->start(std::chrono::seconds(60));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "device %d of %d: %s\n", i + 1, count, e.what());
            return 1;
        }
        // Started one after the other, the devices' seconds are spread as a ward's are.
        devices.back()->setReportPeriod(std::chrono::seconds(1));
        if (i % 50 == 49) {
            QCoreApplication::processEvents();
        }
    }
    std::printf("devices reporting\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    QCoreApplication::exec();
    for (auto& device : devices) {
        device->setReportPeriod(std::chrono::milliseconds(0));
        device->stop();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--simulate-devices") == 0) {
        return simulateDevices(app.arguments());
    }
    if (!qv::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    return 0;
}
