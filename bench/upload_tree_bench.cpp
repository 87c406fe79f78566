// The upload task tree under a ward's load: 64 devices with 100 sessions each, every device
// reporting its upload progress once a second, merged by the frame's controller while the tree
// view is open and repaints. One iteration is one second of the ward; "cpu_share_percent" is the
// UI thread's CPU time for it against that second (the goal is under 1 % of one core).
#include "bench_main.h"
#include "core/commands/upload72_command_service.h"
#include "core/event_bus/app_event_bus.h"
#include "pages/application/application_controller.h"
#include "pages/application/directory_tree_view.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int deviceCount = 64;
constexpr int sessionsPerDevice = 100;
constexpr int foldersPerDevice = 4;

using qv::bench::threadCpuSeconds;

qv::DirectoryResult deviceReport(int device, int second)
{
    qv::DirectoryResult result;
    result.sn = QStringLiteral("QV24%1").arg(device, 8, 10, QLatin1Char('0'));
    for (int f = 0; f < foldersPerDevice; ++f) {
        qv::DirGroup group;
        group.parentDir = QStringLiteral("P%1").arg(f, 4, 10, QLatin1Char('0'));
        group.patient = QStringLiteral("患者%1").arg(f);
        for (int s = 0; s < sessionsPerDevice / foldersPerDevice; ++s) {
            qv::SessionMeta session;
            session.name = QStringLiteral("2026121%1_%2").arg(f).arg(s, 4, 10, QLatin1Char('0'));
            session.fileSize = 1'000'000 + s * 1000;
            // Progress keeps moving but never reaches 100, so every device stays in current uploads.
            session.progress = (second + s) % 99;
            session.uploadStatus = (s % 17 == 0) ? 5 : 1;
            group.children.push_back(session);
        }
        result.groups.push_back(std::move(group));
    }
    return result;
}

void wardSecond(benchmark::State& state)
{
    qv::Upload72CommandService service(qv::Upload72CommandService::Collaborators{});
    qv::ApplicationController controller(service);
    controller.onInit();
    qv::DirectoryTreeView view(controller);
    view.resize(1200, 800);
    view.show();
    QApplication::processEvents();
    int second = 0;
    double cpu = 0;
    for (auto _ : state) {
        // The reports arrive assembled by the receive dispatch; building them is not the tree's work.
        std::vector<qv::DirectoryResult> reports;
        for (int d = 0; d < deviceCount; ++d) {
            reports.push_back(deviceReport(d, second));
        }
        const double before = threadCpuSeconds();
        for (const qv::DirectoryResult& report : reports) {
            qv::AppEventBus::progressStream.add(report);
        }
        controller.refreshUploadProgressStalledState();
        QApplication::processEvents(); // the open tree repaints
        cpu += threadCpuSeconds() - before;
        ++second;
    }
    controller.onClose();
    state.counters["cpu_share_percent"] = 100.0 * cpu / std::max(1, second);
}

} // namespace

BENCHMARK(wardSecond)->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!qv::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    return 0;
}
