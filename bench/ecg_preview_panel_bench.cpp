// The whole live preview panel as a clinician keeps it open: eight ECG rows, three sensor bands, the
// vitals column with an alerting heart rate and the action area, in a 2560 x 1600 window. Reports
// the repaint of one trace tick as a share of a 16.7 ms frame (goal: under 2 ms) and the cost of a
// display-mode switch (dashboard rebuilt, laid out and painted).
//
// Run: QT_QPA_PLATFORM=offscreen build/bin/ecg_preview_panel_bench

#include "bench_main.h"
#include "common/services/storage_service.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/store/config_store.h"
#include "ecg_bench_stream.h"
#include "in_memory_secure_storage_backend.h"
#include "pages/ecg_display/controller/ecg_display_state.h"
#include "pages/ecg_display/widgets/ecg_preview_panel/ecg_preview_panel.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QTemporaryDir>

#include <QCoroTask>

#include <memory>

namespace {

QCoro::Task<> noAction()
{
    co_return;
}

struct Station
{
    QTemporaryDir folder;
    qv::EcgDisplayState state{20, 7000, 500};
    std::unique_ptr<qv::EcgPreviewPanel> panel;
    qint64 clock = 0;

    Station()
    {
        qv::registry().reset();
        auto storage = std::make_shared<qv::StorageService>(folder.path(),
                                                            std::make_unique<qv::test::InMemorySecureStorageBackend>());
        QCoro::waitFor(storage->init());
        qv::registry().put(storage, {}, true);
        qv::registry().put(std::make_shared<qv::ConfigStore>(), {}, true);
        qv::ConfigStore::to().ecgDisplayMode.set(qv::EcgDisplayMode::normal);

        qv::VitalSignAlarmThresholdSettingModel limits;
        limits.wardId = 3;
        limits.loadedFromServer = true;
        qv::VitalSignAlarmThresholdService::ensureRegistered().update(limits);
        state.device.update([](qv::DeviceModel& device) {
            device.deviceNumber = QStringLiteral("QV2401000101");
            device.wardId = 3;
            device.alive = true;
        });
        state.alive.set(true);
        state.connectionStatus.set(QStringLiteral("connected"));
        state.heartRate.set(140); // outside 60-100: the value pulses

        panel = std::make_unique<qv::EcgPreviewPanel>(state, noAction, noAction, noAction, true);
        panel->resize(2560, 1600);
        panel->show();
        QApplication::processEvents();
        qv::bench::fillOneSweep(state.dashboardController, clock);
    }

    ~Station()
    {
        panel.reset();
        qv::registry().reset();
    }
};

// One chunk-timer tick with a steady 500 Hz stream while the heart rate pulses: the tick writes
// one chunk of 20 samples and the window repaints what changed.
void tickRepaint(benchmark::State& run)
{
    Station station;
    qv::bench::measureTicks(run, station.state.dashboardController, station.clock);
}

BENCHMARK(tickRepaint)->Unit(benchmark::kMillisecond)->Iterations(500);

// A switch between 8 and 4 rows in the settings: the dashboard is rebuilt, laid out and painted.
void displayModeSwitch(benchmark::State& run)
{
    Station station;
    auto& mode = qv::ConfigStore::to().ecgDisplayMode;
    for (auto _ : run) {
        mode.set(mode.get() == qv::EcgDisplayMode::normal ? qv::EcgDisplayMode::child : qv::EcgDisplayMode::normal);
        QApplication::processEvents();
    }
    run.counters["builds"] = station.panel->dashboardBuilds();
}

BENCHMARK(displayModeSwitch)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return qv::bench::runBenchmarks(argc, argv) ? 0 : 1;
}
