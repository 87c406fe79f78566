// The upload page under a large ward: 500 devices, each with one heartbeat a second delivered on the
// event bus to the page's handler, with the page's own 1 s heartbeat-age check running. Reports the
// UI thread's CPU share of one core at that rate (goal under 1 %) and how often the device lists
// were announced (steady heartbeats announce none).
#include "bench_main.h"
#include "bench_sign_in.h"
#include "core/event_bus/app_event_bus.h"
#include "pages/report/upload_main/upload_main_controller.h"
#include "toolkit/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

using qv::bench::runFor;

constexpr int deviceCount = 500;
constexpr int wardSeconds = 10;
// Heartbeats go out in slices, so the rate is even across each second as a real ward's is.
constexpr int slicesPerSecond = 10;

using qv::bench::threadCpuSeconds;

QString snOf(int i)
{
    return QStringLiteral("QV26%1").arg(i, 8, 10, QLatin1Char('0'));
}

void fillWard(qv::upload::UploadMainController& controller)
{
    qv::upload::DeviceList devices;
    for (int i = 0; i < deviceCount; ++i) {
        auto device = std::make_shared<qv::DeviceModel>();
        device->id = i + 1;
        device->deviceNumber = snOf(i);
        device->displayName = QStringLiteral("床旁监护%1").arg(i + 1);
        device->roomId = i / 20 + 1;
        device->wardId = 3;
        device->alive = true;
        device->lastTickTime = qv::clock().now();
        devices.push_back(std::move(device));
    }
    controller.state().deviceList.update([&devices](qv::upload::DeviceList& list) { list = devices; });
}

void uploadPageUnderLoad(benchmark::State& state)
{
    qv::bench::signIn();
    auto controller = std::make_shared<qv::upload::UploadMainController>();
    controller->onReady(); // subscriptions and the 1 s check; its loads end empty without a back-end
    runFor(std::chrono::milliseconds(300));
    fillWard(*controller);

    long announcements = 0;
    const auto count = [&announcements](const auto&) { ++announcements; };
    const qv::Subscription a = controller->state().deviceList.listen(count);
    const qv::Subscription b = controller->state().onlineDevices.listen(count);
    const qv::Subscription c = controller->state().offlineDevices.listen(count);

    long heartbeats = 0;
    int next = 0;
    QTimer slices;
    slices.setInterval(1000 / slicesPerSecond);
    QObject::connect(&slices, &QTimer::timeout, [&] {
        const qv::DateTime now = qv::clock().now();
        for (int i = 0; i < deviceCount / slicesPerSecond; ++i) {
            qv::DeviceHeartbeatMqtt heartbeat;
            heartbeat.sn = snOf(next);
            heartbeat.receivedAt = now;
            qv::AppEventBus::deviceHeartbeatStream.add(heartbeat);
            next = (next + 1) % deviceCount;
            ++heartbeats;
        }
    });
    slices.start();
    runFor(std::chrono::seconds(1));

    double cpuShare = 0;
    for (auto _ : state) {
        heartbeats = 0;
        announcements = 0;
        const double start = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(std::chrono::seconds(wardSeconds));
        cpuShare = (threadCpuSeconds() - start) / (static_cast<double>(wall.nsecsElapsed()) / 1e9);
    }
    slices.stop();

    state.counters["cpu_share_percent"] = 100.0 * cpuShare;
    state.counters["announcements"] = static_cast<double>(announcements);
    std::printf("%d devices, %ld heartbeats in %d s: UI thread %.3f %% of one core (goal under 1 %%)\n",
                deviceCount,
                heartbeats,
                wardSeconds,
                100.0 * cpuShare);
    std::printf("device lists announced %ld times (steady heartbeats: 0)\n", announcements);
    controller->onClose();
}

BENCHMARK(uploadPageUnderLoad)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!qv::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    return 0;
}
