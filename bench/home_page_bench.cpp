// The ward home under a full ward: 100 cards in 25 rooms at 2560 × 1600, each device sending a
// heartbeat, a heart rate and its device information once a second. Each message changes the
// device's record in place and repaints only the ids it names; the card it reaches is drawn again.
// One iteration is one second of the ward. Counters: "repaint_ms_per_message" against a 16.7 ms
// frame budget (goal under 2 ms), "cpu_share_percent" of one core for that second (goal under
// 10 %), and "list_rebuilds" (must stay 0: no message rebuilds the page).
#include "bench_main.h"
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

#include <map>
#include <vector>

namespace {

constexpr int roomCount = 25;
constexpr int devicesPerRoom = 4;

using qv::bench::threadCpuSeconds;

void wardSecondOnTheHome(benchmark::State& state)
{
    qv::AppScale::setScreenSize(QSizeF(2560, 1600));
    auto& controller = qv::registry().put(std::make_shared<qv::MainController>());
    std::vector<qv::RoomModel> rooms;
    for (int r = 0; r < roomCount; ++r) {
        qv::RoomModel room;
        room.id = 100 + r;
        room.roomNumber = QString::number(100 + r);
        room.wardId = 3;
        room.isExpanded = true;
        for (int d = 0; d < devicesPerRoom; ++d) {
            qv::DeviceModel device;
            device.id = r * devicesPerRoom + d + 1;
            device.deviceNumber = QStringLiteral("QV24%1").arg(device.id, 8, 10, QLatin1Char('0'));
            device.roomId = room.id;
            device.wardId = 3;
            device.bedNumber = QString::number(d + 1);
            device.alive = true;
            device.lastTickTime = qv::clock().now();
            device.deviceInfoMqtt = qv::DeviceInfoMqtt{};
            device.deviceInfoMqtt->batteryPercent = 80;
            device.deviceInfoMqtt->boxAttached = 1;
            device.hr = 70;
            room.devices.push_back(device);
        }
        rooms.push_back(room);
    }
    controller.state().rooms.update([&](auto& list) { list = rooms; });

    QWidget window;
    window.resize(2560, 1600);
    auto* page = new qv::MainPage(controller, {}, {}, &window);
    page->setGeometry(window.rect());
    window.show();
    QCoreApplication::processEvents();
    std::map<QString, qv::RoomDeviceCard*> cards;
    for (auto* card : window.findChildren<qv::RoomDeviceCard*>()) {
        cards[card->device().deviceNumber] = card;
    }
    const int rebuildsBefore = page->roomsWidget()->listRebuildCount();
    QImage canvas(cards.begin()->second->size(), QImage::Format_ARGB32_Premultiplied);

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
                    QString sn;
                    controller.state().rooms.update([&](auto& list) {
                        qv::DeviceModel& device =
                            list[static_cast<std::size_t>(r)].devices[static_cast<std::size_t>(d)];
                        if (kind == 0) {
                            device.lastTickTime = qv::clock().now();
                        } else if (kind == 1) {
                            device.hr = 68 + (tick + d) % 6;
                        } else {
                            device.deviceInfoMqtt->batteryPercent = 80 - tick % 3;
                        }
                        sn = device.deviceNumber;
                    });
                    controller.updateDeviceSections(sn, 100 + r, kind == 2, false, kind == 1, kind == 2);
                    qv::RoomDeviceCard* card = cards[sn];
                    QPainter painter(&canvas);
                    card->render(&painter);
                    painter.end();
                    totalRepaintMs += double(timer.nsecsElapsed()) / 1e6;
                    ++messages;
                }
            }
        }
        totalCpu += threadCpuSeconds() - start;
    }
    state.counters["repaint_ms_per_message"] = totalRepaintMs / double(messages);
    state.counters["cpu_share_percent"] = 100.0 * totalCpu / double(state.iterations());
    state.counters["list_rebuilds"] = page->roomsWidget()->listRebuildCount() - rebuildsBefore;
    delete page;
    qv::registry().remove<qv::MainController>({}, true);
}

BENCHMARK(wardSecondOnTheHome)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return qv::bench::runBenchmarks(argc, argv) ? 0 : 1;
}
