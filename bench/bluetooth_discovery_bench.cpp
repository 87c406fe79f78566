// A busy ward seen by the Bluetooth preview page: 200 peripherals, each advertising ten times a
// second, through the page's scan handler (merge, order, signal smoothing, remembered devices).
// Reports the UI thread's CPU share of one core for one second of adverts (goal under 5 %) and the
// secure-storage writes per second of the remembered devices (written only when the list changes).
// Two wards: 20 of the system's devices among 180 other peripherals, and 200 of the system's
// devices, more than the 50 remembered ones. Also printed, for each ward: the same adverts with the
// page open and its device list shown, the page's event loop running between rounds (its share of
// one core for one second of adverts).
#include "bench_main.h"
#include "common/services/storage_service.h"
#include "global/global.h"
#include "in_memory_secure_storage_backend.h"
#include "pages/bluetooth_preview/bluetooth_preview_controller.h"
#include "pages/bluetooth_preview/bluetooth_preview_page.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int peripheralCount = 200;
constexpr int advertsPerSecond = 10;
constexpr int seconds = 5;

using qv::bench::threadCpuSeconds;

std::vector<qv::BluetoothProvisioningDevice> peripherals(int systemDevices)
{
    std::vector<qv::BluetoothProvisioningDevice> result;
    for (int i = 0; i < peripheralCount; ++i) {
        qv::BluetoothProvisioningDevice device;
        device.address = QStringLiteral("C0:FF:EE:%1:%2:%3")
                             .arg(i / 256, 2, 16, QLatin1Char('0'))
                             .arg(i % 256, 2, 16, QLatin1Char('0'))
                             .arg(i % 7, 2, 16, QLatin1Char('0'))
                             .toUpper();
        device.name = i < systemDevices ? QStringLiteral("bio_QV25%1").arg(i, 8, 10, QLatin1Char('0'))
                                        : QStringLiteral("Phone %1").arg(i);
        device.serviceUuids = {QStringLiteral("8f080004-1d20-4cc6-8ec0-00000000b066")};
        result.push_back(device);
    }
    return result;
}

void ward(benchmark::State& state)
{
    const int systemDevices = static_cast<int>(state.range(0));
    for (auto _ : state) {
        qv::registry().reset();
        QTemporaryDir folder;
        auto backend = std::make_unique<qv::test::InMemorySecureStorageBackend>();
        auto* secure = backend.get();
        auto storage = std::make_shared<qv::StorageService>(folder.path(), std::move(backend));
        QCoro::waitFor(storage->init());
        qv::registry().put(storage, {}, true);

        auto devices = peripherals(systemDevices);
        qv::BluetoothPreviewController controller(qv::BluetoothPreviewEntryMode::authenticated);
        controller.state().isScanning.set(true); // a scan runs: reports queue no card starts
        // The first second fills the list; the figures are of the seconds after it.
        for (auto& device : devices) {
            controller.handleScannedDevice(device);
        }
        QCoro::waitFor(storage->waitForPendingWrites());
        const int writesBefore = secure->writeCount;
        const double start = threadCpuSeconds();
        for (int second = 0; second < seconds; ++second) {
            for (int advert = 0; advert < advertsPerSecond; ++advert) {
                for (int i = 0; i < peripheralCount; ++i) {
                    devices[i].rssi = QString::number(-50 - (i + advert + second) % 40);
                    controller.handleScannedDevice(devices[i]);
                }
            }
        }
        const double cpu = threadCpuSeconds() - start;
        QCoro::waitFor(storage->waitForPendingWrites());
        state.counters["cpu_share_of_one_core_pct"] = 100.0 * cpu / seconds;
        state.counters["secure_writes_per_s"] = static_cast<double>(secure->writeCount - writesBefore) / seconds;
        state.counters["listed"] = static_cast<double>(controller.state().devices.get().size());
    }
    qv::registry().reset();
}

// The same ward with the page open and its list of discovered devices shown, as during a scan:
// one second of adverts, the page's event loop running between the ten rounds of it.
void wardOnThePage(benchmark::State& state)
{
    const int systemDevices = static_cast<int>(state.range(0));
    for (auto _ : state) {
        qv::registry().reset();
        QTemporaryDir folder;
        auto backend = std::make_unique<qv::test::InMemorySecureStorageBackend>();
        auto storage = std::make_shared<qv::StorageService>(folder.path(), std::move(backend));
        QCoro::waitFor(storage->init());
        qv::registry().put(storage, {}, true);
        qv::Global::resetRuntimeStateForTesting();

        auto devices = peripherals(systemDevices);
        auto& controller = qv::registry().put(
            std::make_shared<qv::BluetoothPreviewController>(qv::BluetoothPreviewEntryMode::authenticated));
        qv::Observable<bool> active(true);
        auto page = std::make_unique<qv::BluetoothPreviewPage>(
            qv::BluetoothPreviewPage::Options{.entryMode = qv::BluetoothPreviewEntryMode::authenticated}, &active);
        page->resize(1600, 1000);
        page->show();
        controller.state().isScanning.set(true);
        controller.state().isDeviceListVisible.set(true);
        for (auto& device : devices) {
            controller.handleScannedDevice(device);
        }
        QApplication::processEvents();
        const double start = threadCpuSeconds();
        for (int advert = 0; advert < advertsPerSecond; ++advert) {
            for (int i = 0; i < peripheralCount; ++i) {
                devices[i].rssi = QString::number(-50 - (i + advert) % 40);
                controller.handleScannedDevice(devices[i]);
            }
            QApplication::processEvents();
        }
        const double cpu = threadCpuSeconds() - start;
        state.counters["cpu_share_of_one_core_pct"] = 100.0 * cpu;
        page.reset();
        qv::registry().reset();
    }
}

BENCHMARK(ward)->Arg(20)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(wardOnThePage)->Arg(20)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return qv::bench::runBenchmarks(argc, argv) ? 0 : 1;
}
