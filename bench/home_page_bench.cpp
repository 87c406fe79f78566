// The ward home under a full ward: 100 cards in 25 rooms at 2560 × 1600, each device sending a
// heartbeat, a heart rate and its device information once a second. Each message goes through the
// controller's handler, which changes the device's record in place and repaints only the ids it
// names. One iteration is one second of the
// ward, measured two ways: every message drawing its card at once (the worst case), and as the
// running station draws, the window's changed regions once per 60 Hz frame with the repaints of a
// frame merged. Counters: "cpu_share_percent" of one core for that second (goal under 10 %),
// "repaint_ms_per_message" for the first way, and "list_rebuilds" (must stay 0: no message
// rebuilds the page).
#include "bench_main.h"
#include "bench_ward.h"
#include "common/entities/device/device_heartbeat_mqtt.h"
#include "common/entities/device/device_info_mqtt.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/utils/app_scale.h"
#include "pages/main/main_controller.h"
#include "pages/main/main_page.h"
#include "pages/main/room_device_card.h"
#include "pages/main/rooms_widget.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int roomCount = 25;
constexpr int devicesPerRoom = 4;

using qv::bench::threadCpuSeconds;

// The ward's 100 devices in rooms of four, shown on the home at 2560 × 1600.
struct ShownHome
{
    ShownHome()
        : controller(qv::registry().put(std::make_shared<qv::MainController>()))
    {
        qv::AppScale::setScreenSize(QSizeF(2560, 1600));
        const auto snOf = [](int bed) { return QStringLiteral("QV24%1").arg(bed + 1, 8, 10, QLatin1Char('0')); };
        const std::vector<qv::RoomModel> rooms = qv::bench::liveWard(roomCount, devicesPerRoom, 100, 100, snOf);
        for (int bed = 0; bed < roomCount * devicesPerRoom; ++bed) {
            sns.push_back(snOf(bed));
        }
        controller.state().rooms.update([&](auto& list) { list = rooms; });
        window.resize(2560, 1600);
        page = new qv::MainPage(controller, {}, {}, &window);
        page->setGeometry(window.rect());
        window.show();
        QCoreApplication::processEvents();
        for (auto* card : window.findChildren<qv::RoomDeviceCard*>()) {
            cards[card->device().deviceNumber] = card;
        }
        rebuildsBefore = page->roomsWidget()->listRebuildCount();
    }

    ~ShownHome()
    {
        delete page;
        qv::registry().remove<qv::MainController>({}, true);
    }

    // One message of the device through the controller's own handler: a heartbeat (kind 0, a
    // steady device), a changed heart rate (1) or device information with a changed battery (2).
    QString message(int r, int d, int kind, int tick)
    {
        const QString& sn = sns[static_cast<std::size_t>(r * devicesPerRoom + d)];
        if (kind == 0) {
            qv::DeviceHeartbeatMqtt heartbeat;
            heartbeat.sn = sn;
            heartbeat.receivedAt = qv::clock().now();
            controller.handleDeviceHeartbeat132(heartbeat);
        } else if (kind == 1) {
            qv::HrReplyMqtt hr;
            hr.sn = sn;
            hr.hr = 68 + (tick + d) % 6;
            hr.onbed = 2; // no bed state in this report
            controller.handleReceiveHR(hr);
        } else {
            qv::DeviceInfoMqtt info;
            info.deviceSn = sn;
            info.boxAttached = 1;
            info.batteryPercent = 80 - tick % 3;
            controller.handleDeviceUpdate128(info);
        }
        return sn;
    }

    qv::MainController& controller;
    std::vector<QString> sns;
    QWidget window;
    qv::MainPage* page = nullptr;
    std::map<QString, qv::RoomDeviceCard*> cards;
    int rebuildsBefore = 0;
};

constexpr int messagesPerSecond = roomCount * devicesPerRoom * 3;
constexpr int framesPerSecond = 60;

// Every message draws its card at once: the worst case, with no two repaints merged.
void wardSecondDrawnPerMessage(benchmark::State& state)
{
    ShownHome home;
    QImage canvas(home.cards.begin()->second->size(), QImage::Format_ARGB32_Premultiplied);
    double totalCpu = 0;
    double totalRepaintMs = 0;
    long messages = 0;
    int tick = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        ++tick;
        for (int r = 0; r < roomCount; ++r) {
            for (int d = 0; d < devicesPerRoom; ++d) {
                for (int kind = 0; kind < 3; ++kind) {
                    QElapsedTimer timer;
                    timer.start();
                    const QString sn = home.message(r, d, kind, tick);
                    QPainter painter(&canvas);
                    home.cards[sn]->render(&painter);
                    painter.end();
                    totalRepaintMs += double(timer.nsecsElapsed()) / 1e6;
                    ++messages;
                }
            }
        }
        totalCpu += threadCpuSeconds() - start;
    }
    const double share = 100.0 * totalCpu / double(state.iterations());
    state.counters["repaint_ms_per_message"] = totalRepaintMs / double(messages);
    state.counters["cpu_share_percent"] = share;
    state.counters["list_rebuilds"] = home.page->roomsWidget()->listRebuildCount() - home.rebuildsBefore;
    std::printf("drawn per message: %.2f %% of one core for 100 cards (goal under 10 %%), %.3f ms a message\n",
                share,
                totalRepaintMs / double(messages));
}

// As the running station draws: the messages of one frame mark what changed and Qt draws the
// window's changed regions once per 60 Hz frame, so the repaints of one card in a frame are merged.
void wardSecondDrawnPerFrame(benchmark::State& state)
{
    ShownHome home;
    double totalCpu = 0;
    int tick = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        ++tick;
        int sent = 0;
        for (int r = 0; r < roomCount; ++r) {
            for (int d = 0; d < devicesPerRoom; ++d) {
                for (int kind = 0; kind < 3; ++kind) {
                    home.message(r, d, kind, tick);
                    // The ward's messages spread evenly over the second's frames.
                    if (++sent % (messagesPerSecond / framesPerSecond) == 0) {
                        QCoreApplication::processEvents(); // the frame: layout and the merged paint
                    }
                }
            }
        }
        QCoreApplication::processEvents();
        totalCpu += threadCpuSeconds() - start;
    }
    const double share = 100.0 * totalCpu / double(state.iterations());
    state.counters["cpu_share_percent"] = share;
    state.counters["list_rebuilds"] = home.page->roomsWidget()->listRebuildCount() - home.rebuildsBefore;
    std::printf("drawn per frame: %.2f %% of one core for 100 cards (goal under 10 %%)\n", share);
}

BENCHMARK(wardSecondDrawnPerMessage)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(wardSecondDrawnPerFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return qv::bench::runBenchmarks(argc, argv) ? 0 : 1;
}
