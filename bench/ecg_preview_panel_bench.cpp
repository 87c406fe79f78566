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
#include "in_memory_secure_storage_backend.h"
#include "pages/ecg_display/controller/ecg_display_state.h"
#include "pages/ecg_display/widgets/ecg_preview_panel/ecg_preview_panel.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <QCoroTask>

#include <cmath>
#include <memory>

namespace {

constexpr double frameBudgetMs = 1000.0 / 60.0;

std::shared_ptr<const qv::EcgFrameBlocks> chunkFrame(int samples, qint64& clock)
{
    auto blocks = std::make_shared<qv::EcgFrameBlocks>();
    blocks->ecg.assign(8, std::vector<float>(static_cast<std::size_t>(samples)));
    blocks->sensor.assign(8, std::vector<float>(static_cast<std::size_t>(samples)));
    for (int i = 0; i < samples; ++i, ++clock) {
        const double t = clock / 500.0;
        const double beat = std::fmod(t, 0.8);
        const auto ecg = static_cast<float>(1.2 * std::exp(-std::pow((beat - 0.22) / 0.009, 2))
                                            + 0.3 * std::exp(-std::pow((beat - 0.45) / 0.04, 2)));
        for (auto& block : blocks->ecg) {
            block[static_cast<std::size_t>(i)] = ecg;
        }
        for (std::size_t c = 0; c < 8; ++c) {
            blocks->sensor[c][static_cast<std::size_t>(i)] = static_cast<float>(std::sin(t + static_cast<double>(c)));
        }
    }
    return blocks;
}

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
        for (int i = 0; i < state.dashboardController.totalPoints() / 100 + 1; ++i) {
            state.dashboardController.pushFrame(chunkFrame(100, clock));
            while (state.dashboardController.queuedChunks() > 0) {
                state.dashboardController.flushAdaptiveChunks();
            }
        }
        QApplication::processEvents();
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
    double totalMs = 0;
    for (auto _ : run) {
        station.state.dashboardController.pushFrame(chunkFrame(20, station.clock));
        QElapsedTimer timer;
        timer.start();
        station.state.dashboardController.flushAdaptiveChunks();
        QApplication::processEvents();
        totalMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    const double perTick = totalMs / static_cast<double>(run.iterations());
    run.counters["ms_per_tick"] = perTick;
    run.counters["share_of_frame"] = perTick / frameBudgetMs;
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
