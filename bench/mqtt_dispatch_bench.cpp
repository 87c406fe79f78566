// A ward's device reports on their way into the station: 64 bedside devices sending one heartbeat
// per second each. Two measurements:
//   - dispatchHeartbeat: one message through decode → dispatch → event bus and latest-device
//     caches, in a loop; the counter "share_at_64Hz_%" is what that costs of one core at the ward's
//     rate.
//   - brokerToCaches: the real road. 64 simulated devices publish through a mosquitto broker over
//     TLS, paced at 64 messages per second in total; the station's MQTT client receives them on the
//     Qt loop and hands them to the dispatch. The counter "cpu_share_%" is the station thread's CPU
//     time over the wall time of the run (the devices and the broker run elsewhere).
#include "bench_main.h"
#include "bench_sign_in.h"
#include "common/services/storage_service.h"
#include "common/store/user_store.h"
#include "core/event_bus/app_event_bus.h"
#include "core/mqtt/mqtt_service.h"
#include "device_simulator.h"
#include "global/global.h"
#include "in_memory_secure_storage_backend.h"
#include "mosquitto_broker.h"
#include "toolkit/service_registry.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int wardDevices = 64;
constexpr double messagesPerSecond = wardDevices; // one heartbeat per device per second

std::map<std::string, double>& shares()
{
    static std::map<std::string, double> values;
    return values;
}

using qv::bench::threadCpuSeconds;

void signIn()
{
    qv::bench::signIn();
}

QString deviceSn(int index)
{
    return QStringLiteral("QV2410%1").arg(index, 4, 10, QLatin1Char('0'));
}

// Heartbeats as the simulated devices send them, built once by silent simulators.
std::vector<QByteArray> wardHeartbeats()
{
    std::vector<QByteArray> messages;
    for (int i = 0; i < wardDevices; ++i) {
        qv::test::DeviceSimulatorConfig config;
        config.sn = deviceSn(i);
        qv::test::DeviceSimulator device(config);
        device.setFault(qv::test::DeviceFault::silence); // built, never sent
        messages.push_back(device.publishHeartbeat());
    }
    return messages;
}

void dispatchHeartbeat(benchmark::State& state)
{
    signIn();
    const std::vector<QByteArray> messages = wardHeartbeats();
    const QString topic = QStringLiteral("client/broadcast");
    int heartbeats = 0;
    const qv::Subscription counting =
        qv::AppEventBus::deviceHeartbeatStream.listen([&heartbeats](const qv::DeviceHeartbeatMqtt&) { ++heartbeats; });
    std::size_t next = 0;
    const double cpuBefore = threadCpuSeconds();
    for (auto _ : state) {
        qv::Global::onMessage(topic, messages[next]);
        next = (next + 1) % messages.size();
    }
    const double cpuPerMessage = (threadCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
    if (heartbeats != static_cast<int>(state.iterations())) {
        state.SkipWithError("a heartbeat did not reach the event bus");
        return;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["share_at_64Hz_%"] = 100.0 * messagesPerSecond * cpuPerMessage;
    shares()["decode → dispatch → caches"] = 100.0 * messagesPerSecond * cpuPerMessage;
}

BENCHMARK(dispatchHeartbeat)->Unit(benchmark::kMicrosecond);

void brokerToCaches(benchmark::State& state)
{
    const auto seconds = static_cast<int>(state.range(0));
    signIn();
    qv::test::MosquittoBroker broker;
    const auto stationFiles = broker.issueClientCertificate(QStringLiteral("station-bench"));
    int received = 0;
    int wanted = 0;
    QEventLoop loop;
    qv::MqttService station({.host = broker.host(),
                             .port = broker.port(),
                             .clientId = QStringLiteral("station-bench"),
                             .caPath = broker.caPath(),
                             .certificatePath = stationFiles.certificatePath,
                             .privateKeyPath = stationFiles.privateKeyPath});
    const qv::Subscription messageSub = station.messages().listen([&](const qv::MqttMessage& m) {
        qv::Global::onMessage(m.topic, m.bytes);
        if (++received == wanted) {
            loop.quit();
        }
    });
    QCoro::waitFor(station.subscribeMany({QStringLiteral("client/broadcast")}));

    std::vector<std::unique_ptr<qv::test::DeviceSimulator>> devices;
    for (int i = 0; i < wardDevices; ++i) {
        devices.push_back(std::make_unique<qv::test::DeviceSimulator>(broker.deviceConfig(deviceSn(i))));
        devices.back()->start();
    }

    for (auto _ : state) {
        const int total = seconds * wardDevices;
        received = 0;
        wanted = total;
        // The devices are paced from their own thread so that none of their work lands on the
        // station's clock; each sends once per second, spread evenly across the second.
        std::thread pacer([&devices, total] {
            const auto start = std::chrono::steady_clock::now();
            const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(1s) / wardDevices;
            for (int k = 0; k < total; ++k) {
                std::this_thread::sleep_until(start + k * step);
                devices[static_cast<std::size_t>(k % wardDevices)]->publishHeartbeat();
            }
        });
        const double cpuBefore = threadCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        // The loop sleeps between messages, as the station's does; only a give-up timer is added.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
        giveUp.start(std::chrono::seconds(seconds + 10));
        loop.exec();
        const bool all = received >= total;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double cpu = threadCpuSeconds() - cpuBefore;
        pacer.join();
        if (!all) {
            state.SkipWithError("not every heartbeat reached the station");
            break;
        }
        state.SetIterationTime(wall);
        state.counters["cpu_share_%"] = 100.0 * cpu / wall;
        state.counters["messages"] = total;
        shares()["broker → caches"] = 100.0 * cpu / wall;
    }
    for (auto& device : devices) {
        device->stop();
    }
    station.dispose();
}

BENCHMARK(brokerToCaches)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!qv::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    for (const auto& [name, share] : shares()) {
        std::printf("%d devices at 1 heartbeat/s, %s: %.3f %% of one core (goal: under 2 %%)\n",
                    wardDevices,
                    name.c_str(),
                    share);
    }
    return 0;
}
