// The Bluetooth preview page of a busy ward in a 2560 x 1600 window: 30 live cards, each updated
// once a second, and the floating preview window (the preview panel laid out at window size and
// scaled into a 720 x 460 floating window) fed at 200 samples a second. Reports the repaint after
// one card's update and after one trace tick as shares of a 16.7 ms frame (goal: under 2 ms each).
//
// Run: QT_QPA_PLATFORM=offscreen build/bin/bluetooth_preview_page_bench

#include "bench_main.h"
#include "common/services/storage_service.h"
#include "common/store/config_store.h"
#include "common/widgets/draggable_resizable_panel.h"
#include "common/widgets/scaled_page_host.h"
#include "ecg_bench_stream.h"
#include "global/global.h"
#include "in_memory_secure_storage_backend.h"
#include "pages/bluetooth_preview/bluetooth_preview_page.h"
#include "pages/ecg_display/controller/ecg_display_state.h"
#include "pages/ecg_display/widgets/ecg_preview_panel/ecg_preview_panel.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <QCoroTask>

#include <memory>

namespace {

// Also the divisor that picks the next card to update, so the updates go round all the cards.
constexpr int cards = 30;

// Fills the preview panel's action parameters, since nothing is clicked here.
QCoro::Task<> noAction()
{
    co_return;
}

// Gives the key shared by the device list and both maps, so all of them must use this function.
// The hex digits are lower case: index 10 gives C0:FF:EE:00:00:0a.
QString addressOf(int index)
{
    return QStringLiteral("C0:FF:EE:00:%1:%2")
        .arg(index / 256, 2, 16, QLatin1Char('0'))
        .arg(index % 256, 2, 16, QLatin1Char('0'));
}

// Sets up the page with its services and cards for one benchmark run. It resets the global
// registry on entry and exit, so two of these must not exist at once.
struct Ward
{
    QTemporaryDir folder;
    // Not owned here: the registry holds the controller, and the pointer is dead once the registry
    // is reset.
    qv::BluetoothPreviewController* controller = nullptr;
    std::unique_ptr<qv::BluetoothPreviewPage> page;
    qv::EcgDisplayState previewState{20, 7000, 200};
    // Counts samples, not time. It carries on from the filling sweep into the measured ticks, so
    // the waveform continues without a jump.
    qint64 clock = 0;

    Ward()
    {
        qv::registry().reset();
        qv::Global::overrideEditionForTesting(qv::AppEdition::full);
        auto storage = std::make_shared<qv::StorageService>(folder.path(),
                                                            std::make_unique<qv::test::InMemorySecureStorageBackend>());
        QCoro::waitFor(storage->init());
        qv::registry().put(storage, {}, true);
        qv::registry().put(std::make_shared<qv::ConfigStore>(), {}, true);
        controller = &qv::registry().put(
            std::make_shared<qv::BluetoothPreviewController>(qv::BluetoothPreviewEntryMode::authenticated));
        // The page is not handed the controller, so the services and the controller are registered
        // before it is built.
        page = std::make_unique<qv::BluetoothPreviewPage>(qv::BluetoothPreviewPage::Options{});
        page->resize(2560, 1600);
        page->show();
        std::vector<qv::BluetoothProvisioningDevice> devices;
        std::map<QString, qv::DeviceInfoMqtt> infos;
        std::map<QString, qv::BluetoothCardVitals> vitals;
        for (int i = 0; i < cards; ++i) {
            // Card 7 gets the serial number QV30000007 and is listed as bio_QV30000007.
            const QString sn = QStringLiteral("QV3%1").arg(i, 7, 10, QLatin1Char('0'));
            devices.push_back(
                {.address = addressOf(i), .name = QStringLiteral("bio_") + sn, .rssi = QStringLiteral("-72")});
            qv::DeviceInfoMqtt info;
            info.deviceSn = sn;
            info.batteryPercent = 30 + i;
            info.boxAttached = 1;
            info.sdCardStatus = 1;
            infos[addressOf(i)] = info;
            qv::BluetoothCardVitals card;
            card.hr = 70 + i;
            card.resp = 16;
            card.onbed = 1;
            card.hasBedStatus = true;
            vitals[addressOf(i)] = card;
        }
        // The details go in before the device list, so that the values are already there when the
        // cards are listed.
        controller->state().deviceInfos.set(infos);
        controller->state().cardVitals.set(vitals);
        controller->state().devices.set(devices);
        // Lets the first layout and paint happen now, outside the measurements.
        QApplication::processEvents();
    }

    ~Ward()
    {
        // The page goes first, while the controller it shows still exists. Left to the member
        // destructors, it would outlive the registry's contents.
        page.reset();
        qv::registry().reset();
        qv::Global::overrideEditionForTesting(std::nullopt);
    }
};

// One card's vitals change (as each card's do once a second): only that card repaints.
void cardUpdate(benchmark::State& run)
{
    Ward ward;
    double totalMs = 0;
    std::int64_t beat = 60;
    for (auto _ : run) {
        // A copy of the whole map, made before the timer starts.
        auto vitals = ward.controller->state().cardVitals.get();
        const QString address = addressOf(static_cast<int>(beat % cards));
        // The value differs from the shown one each time. Card 0 starts at 70, gets 60 at beat 60,
        // 90 at beat 90 and 60 again at beat 120.
        vitals[address].hr = 60 + (beat++ % 60);
        QElapsedTimer timer;
        timer.start();
        ward.controller->state().cardVitals.set(std::move(vitals));
        // The repaint runs from the event queue, so it has to be processed inside the timed part.
        QApplication::processEvents();
        totalMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    // Averaged by hand because the library's own time per iteration includes the map copy.
    const double perUpdate = totalMs / static_cast<double>(run.iterations());
    run.counters["ms_per_card_update"] = perUpdate;
    run.counters["share_of_frame"] = perUpdate / qv::bench::frameBudgetMs;
}

// Ten rounds of the 30 cards.
BENCHMARK(cardUpdate)->Unit(benchmark::kMillisecond)->Iterations(300);

// The floating preview over the 30 cards: one trace tick of a 200 samples/s stream.
void floatingPreviewTick(benchmark::State& run)
{
    Ward ward;
    auto* panel = new qv::EcgPreviewPanel(ward.previewState, noAction, noAction, noAction, false);
    auto* host = new qv::ScaledPageHost(panel, QSize(2560, 1600), Qt::white);
    qv::DraggableResizablePanelOptions options;
    options.title = QStringLiteral("蓝牙预览 - bio_QV30000000");
    options.initialSize = QSizeF(720, 460);
    options.minSize = QSizeF(520, 300);
    // The page is the window's parent and deletes it. That happens before the preview state, which
    // the panel uses, is destroyed.
    auto* window = new qv::DraggableResizablePanel(host, options, ward.page.get());
    window->setHostState(false, QSizeF(2560, 1600));
    window->show();
    ward.previewState.connectionStatus.set(QStringLiteral("connected"));
    QApplication::processEvents();
    // Without a full sweep first, the early ticks would repaint mostly empty rows and look too
    // cheap.
    qv::bench::fillOneSweep(ward.previewState.dashboardController, ward.clock);
    qv::bench::measureTicks(run, ward.previewState.dashboardController, ward.clock);
}

// 300 ticks of 20 samples are 12 seconds of the 500 Hz stream.
BENCHMARK(floatingPreviewTick)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return qv::bench::runBenchmarks(argc, argv) ? 0 : 1;
}
