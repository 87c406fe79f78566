// The live home under a full ward: 200 simulated devices on one real broker over TLS, each sending a
// heartbeat, heart rate and respiration every second (device information every tenth second), into
// the station's MQTT client, the receive dispatch and the home's handlers, with the 1 s status
// check running. Reports the UI thread's CPU share of one core (goal under 1 %), the time of one
// status check pass over the 200 devices (goal under 5 ms) and the repaint ids raised per message
// (only a device's own sections and its room, never more).
#include "bench_main.h"
#include "bench_sign_in.h"
#include "core/mqtt/mqtt_service.h"
#include "device_simulator.h"
#include "global/global.h"
#include "mosquitto_broker.h"
#include "pages/main/main_controller.h"
#include "toolkit/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

using qv::bench::runFor;

constexpr int deviceCount = 200;
constexpr int roomSize = 20;
constexpr int wardSeconds = 10;

using qv::bench::threadCpuSeconds;

QString snOf(int i)
{
    return QStringLiteral("QV25%1").arg(i, 8, 10, QLatin1Char('0'));
}

template <typename T>
T wait(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Rooms of 20 devices each, as the load would leave them.
void fillHome(qv::MainController& controller)
{
    std::vector<qv::RoomModel> rooms;
    for (int r = 0; r < deviceCount / roomSize; ++r) {
        qv::RoomModel room;
        room.id = r + 1;
        room.roomNumber = QString::number(301 + r);
        for (int d = 0; d < roomSize; ++d) {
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
    controller.onReady(); // subscriptions and the 1 s check; its load ends empty without a back-end
    runFor(std::chrono::milliseconds(500));
    fillHome(controller);

    std::vector<std::unique_ptr<qv::test::DeviceSimulator>> devices;
    for (int i = 0; i < deviceCount; ++i) {
        devices.push_back(std::make_unique<qv::test::DeviceSimulator>(broker.deviceConfig(snOf(i))));
        devices.back()->start();
    }
    for (auto& device : devices) {
        device->setReportPeriod(std::chrono::seconds(1));
    }
    runFor(std::chrono::seconds(2)); // every device has reported once

    double cpuShare = 0;
    for (auto _ : state) {
        repaintsByKind.clear();
        messages = 0;
        const double start = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(std::chrono::seconds(wardSeconds));
        cpuShare = (threadCpuSeconds() - start) / (static_cast<double>(wall.nsecsElapsed()) / 1e9);
    }
    for (auto& device : devices) {
        device->setReportPeriod(std::chrono::milliseconds(0));
        device->stop();
    }

    // One status pass over the 200 devices, as the 1 s timer runs it.
    QElapsedTimer pass;
    pass.start();
    constexpr int passes = 200;
    for (int i = 0; i < passes; ++i) {
        controller.checkDeviceHeartbeat();
    }
    const double passMs = static_cast<double>(pass.nsecsElapsed()) / 1e6 / passes;

    state.counters["cpu_share_percent"] = 100.0 * cpuShare;
    state.counters["check_pass_ms"] = passMs;
    std::printf("%d devices, %ld messages in %d s: UI thread %.3f %% of one core (goal under 1 %%)\n",
                deviceCount,
                messages,
                wardSeconds,
                100.0 * cpuShare);
    std::printf("one status check pass: %.3f ms (goal under 5 ms)\n", passMs);
    for (const auto& [kind, count] : repaintsByKind) {
        std::printf("repaints of %s: %ld (%.2f per message)\n",
                    qPrintable(kind),
                    count,
                    messages > 0 ? static_cast<double>(count) / static_cast<double>(messages) : 0.0);
    }
    controller.onClose();
}

BENCHMARK(wardUnderLoad)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!qv::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    return 0;
}
