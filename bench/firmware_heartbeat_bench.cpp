// The firmware section under a large ward: 500 listed devices, each with one heartbeat a second
// and device information every 10 s delivered on the event bus to the settings controller's
// handlers, with its 1 s liveness check running. Reports the UI thread's CPU share of one core at
// that rate (goal under 1 %) and how often the device list was announced (steady heartbeats
// announce none; each device information announces once).
#include "bench_main.h"
#include "bench_sign_in.h"
#include "core/event_bus/app_event_bus.h"
#include "pages/setting/user_setting_controller.h"
#include "pages/setting/user_setting_firmware.h"
#include "toolkit/clock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

using qv::bench::runFor;
using qv::bench::threadCpuSeconds;

constexpr int deviceCount = 500;
constexpr int wardSeconds = 10;
constexpr int slicesPerSecond = 10;

QString snOf(int i)
{
    return QStringLiteral("QV26%1").arg(i, 8, 10, QLatin1Char('0'));
}

void fillList(qv::UserSettingController& controller)
{
    std::vector<qv::DeviceModel> devices;
    for (int i = 0; i < deviceCount; ++i) {
        qv::DeviceModel device;
        device.id = i + 1;
        device.deviceNumber = snOf(i);
        device.displayName = QStringLiteral("床旁监护%1").arg(i + 1);
        device.alive = true;
        device.lastTickTime = qv::clock().now();
        qv::DeviceInfoMqtt info;
        info.deviceSn = device.deviceNumber;
        info.updateVersion = QStringLiteral("1.3.0");
        device.deviceInfoMqtt = info;
        devices.push_back(std::move(device));
    }
    controller.state.latestFirmwareVersion.set(QStringLiteral("1.4.2"));
    controller.state.firmwareDevices.update([&devices](auto& list) { list = devices; });
}

void firmwareSectionUnderLoad(benchmark::State& state)
{
    qv::bench::signIn();
    auto controller = std::make_shared<qv::UserSettingController>();
    controller->firmware().onReady(); // the four subscriptions and the 1 s check
    fillList(*controller);

    long announcements = 0;
    const qv::Subscription counted =
        controller->state.firmwareDevices.listen([&announcements](const auto&) { ++announcements; });

    long heartbeats = 0;
    long informations = 0;
    int next = 0;
    int slice = 0;
    QTimer slices;
    slices.setInterval(1000 / slicesPerSecond);
    QObject::connect(&slices, &QTimer::timeout, [&] {
        const qv::DateTime now = qv::clock().now();
        for (int i = 0; i < deviceCount / slicesPerSecond; ++i) {
            qv::DeviceHeartbeatMqtt heartbeat;
            heartbeat.sn = snOf(next);
            heartbeat.receivedAt = now;
            qv::AppEventBus::deviceHeartbeatStream.add(heartbeat);
            // Every tenth second of each device also brings its information.
            if (slice % (10 * slicesPerSecond) < slicesPerSecond) {
                qv::DeviceInfoMqtt info;
                info.deviceSn = heartbeat.sn;
                info.updateVersion = QStringLiteral("1.3.0");
                qv::AppEventBus::deviceInfoStream.add(info);
                ++informations;
            }
            next = (next + 1) % deviceCount;
            ++heartbeats;
        }
        ++slice;
    });
    slices.start();
    runFor(std::chrono::seconds(1));

    double cpuShare = 0;
    for (auto _ : state) {
        heartbeats = 0;
        informations = 0;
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
    std::printf("%d devices, %ld heartbeats and %ld device informations in %d s: UI thread %.3f %% of one core "
                "(goal under 1 %%)\n",
                deviceCount,
                heartbeats,
                informations,
                wardSeconds,
                100.0 * cpuShare);
    std::printf("device list announced %ld times (once per device information, none per heartbeat)\n", announcements);
    controller->firmware().onClose();
}

BENCHMARK(firmwareSectionUnderLoad)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!qv::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    return 0;
}
