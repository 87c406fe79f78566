// The home's upkeep under a ward's load: 200 unassigned devices, each changing its heartbeat status
// once a second. Every change re-sorts the strip and dispatches the device's repaint ids to the
// listening cards, as the heartbeat handling does. One iteration is one second of the ward;
// "cpu_share_percent" is the UI thread's CPU time for it against that second (goal under 0.5 %).
#include "bench_main.h"
#include "pages/main/main_controller.h"
#include "toolkit/clock.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int deviceCount = 200;

using qv::bench::threadCpuSeconds;

void wardSecond(benchmark::State& state)
{
    qv::MainController controller;
    std::vector<qv::DeviceModel> devices;
    for (int i = 0; i < deviceCount; ++i) {
        qv::DeviceModel device;
        device.id = i + 1;
        device.deviceNumber = QStringLiteral("QV24%1").arg(i, 8, 10, QLatin1Char('0'));
        device.alive = i % 2 == 0;
        device.lastTickTime = qv::clock().now();
        devices.push_back(device);
    }
    controller.state().emptyDevices.update([&](auto& list) { list = devices; });
    // One strip card and one room card listening per device.
    std::vector<qv::Subscription> listeners;
    long repaints = 0;
    for (const auto& device : devices) {
        listeners.push_back(controller.repaintHub().listen(qv::MainController::emptyDeviceUpdateId(device.deviceNumber),
                                                           [&repaints] { ++repaints; }));
        listeners.push_back(controller.repaintHub().listen(qv::MainController::deviceUpdateId(device.deviceNumber),
                                                           [&repaints] { ++repaints; }));
    }

    double totalCpu = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        for (int i = 0; i < deviceCount; ++i) {
            QString sn;
            controller.state().emptyDevices.update([&](auto& list) {
                qv::DeviceModel& device = list[static_cast<std::size_t>(i * 7919 % deviceCount)];
                device.alive = !device.alive;
                device.lastTickTime = qv::clock().now();
                sn = device.deviceNumber;
            });
            controller.sortEmptyDevicesForDisplay();
            controller.updateDeviceUI(sn);
        }
        totalCpu += threadCpuSeconds() - start;
    }
    const double share = totalCpu / static_cast<double>(state.iterations());
    state.counters["cpu_share_percent"] = 100.0 * share;
    std::printf("sort and repaint dispatch: %.3f %% of each second (goal under 0.5 %%), %ld repaints\n",
                100.0 * share,
                repaints);
}

BENCHMARK(wardSecond)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!qv::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    return 0;
}
