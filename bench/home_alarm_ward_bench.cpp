// A busy ward left running on the home: 64 beds in eight rooms of eight at 1920 × 1080, each bed
// sending a heartbeat, a heart rate and a respiration once a second, seven of them in a high alarm
// (their lamps blink, the alarm panel shows their cards and scrolls through them), the window
// drawn by Qt's own frame updates as the running station draws it. One iteration is ten seconds
// of the ward. Counters: "ui_thread_cpu_percent" and "process_cpu_percent" of one core (goal for
// the station as a whole: under 5 %). The argument is how many socket reads a second bring the
// beds' messages: 20 spreads them over the second, 1 brings every bed's messages in one turn of
// the event loop, as a ward whose devices report in step does.
#include "bench_alarm.h"
#include "bench_main.h"
#include "bench_ward.h"
#include "common/entities/device/device_heartbeat_mqtt.h"
#include "common/entities/device/hr_reply_mqtt.h"
#include "common/entities/device/resp_reply_mqtt.h"
#include "common/services/alarm_sound_coordinator.h"
#include "common/services/alarm_sound_service.h"
#include "common/services/storage_service.h"
#include "common/store/user_store.h"
#include "common/utils/app_scale.h"
#include "common/widgets/alarm_status_overlay.h"
#include "core/event_bus/app_event_bus.h"
#include "in_memory_secure_storage_backend.h"
#include "pages/main/main_controller.h"
#include "pages/main/main_page.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

using qv::bench::awaitTask;
using qv::bench::runFor;
using qv::bench::threadCpuSeconds;

constexpr int roomCount = 8;
constexpr int bedsPerRoom = 8;
constexpr int bedCount = roomCount * bedsPerRoom;
constexpr int secondsPerIteration = 10;

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

QString snOf(int i)
{
    return QStringLiteral("QV26%1").arg(i, 8, 10, QLatin1Char('0'));
}

// Seven beds in a high alarm, two of them in the first room, which the home shows first.
bool isAlarming(int bed)
{
    return bed % 9 == 0 && bed < 63;
}

class QuietPlayer : public qv::AlarmSoundPlayer
{
public:
    QCoro::Task<> playBurst(qv::AlarmSoundLevel) override
    {
        co_return;
    }

    QCoro::Task<> stop() override
    {
        co_return;
    }

    QCoro::Task<> dispose() override
    {
        co_return;
    }
};

class NeverRepeat : public qv::AlarmRepeatTimerHandle
{
public:
    void cancel() override {}
};

QCoro::Task<> initStorage(std::shared_ptr<qv::StorageService> storage)
{
    co_await storage->init();
}

// A signed-in station with the alarm engine, the home of 64 beds and the alarm overlay over it.
struct AlarmingWard
{
    AlarmingWard()
    {
        qv::AppScale::setScreenSize(QSizeF(1920, 1080));
        auto storage = std::make_shared<qv::StorageService>(dir.path(),
                                                            std::make_unique<qv::test::InMemorySecureStorageBackend>());
        awaitTask(initStorage(storage));
        qv::registry().put(storage, {}, true);
        users = &qv::registry().put(std::make_shared<qv::UserStore>(), {}, true);
        users->isLogin.set(true);
        auto coordinator = std::make_unique<qv::AlarmSoundCoordinator>(
            std::make_shared<QuietPlayer>(), std::make_shared<qv::bench::SilentAlarmVolume>());
        coordinator->setRepeatTimerFactory(
            [](std::chrono::microseconds, std::function<void()>) { return std::make_unique<NeverRepeat>(); });
        alarms = &qv::registry().put(
            std::make_shared<qv::AlarmSoundService>(std::move(coordinator), [this] { return users->isLogin.get(); }));
        controller = &qv::registry().put(std::make_shared<qv::MainController>());

        const std::vector<qv::RoomModel> rooms = qv::bench::liveWard(roomCount, bedsPerRoom, 300, 311, snOf);
        QStringList sns;
        for (int bed = 0; bed < bedCount; ++bed) {
            sns << snOf(bed);
        }
        awaitTask(alarms->replaceAllowedDeviceSns(sns, alarms->sessionGeneration()));
        controller->state().rooms.update([&](auto& list) { list = rooms; });
        page = new qv::MainPage(*controller, {});
        overlay = std::make_unique<qv::AlarmStatusOverlay>(page);
        overlay->resize(1920, 1080);
        overlay->show();
        sendSecond(0);
        runFor(std::chrono::milliseconds(500));
    }

    ~AlarmingWard()
    {
        overlay.reset();
        qv::registry().remove<qv::MainController>({}, true);
        qv::registry().remove<qv::AlarmSoundService>({}, true);
        qv::registry().remove<qv::UserStore>({}, true);
        qv::registry().remove<qv::StorageService>({}, true);
    }

    // One bed's three messages of a second, as the MQTT dispatch hands them on.
    void sendBed(int bed, int tick)
    {
        const QString sn = snOf(bed);
        qv::DeviceHeartbeatMqtt heartbeat;
        heartbeat.sn = sn;
        heartbeat.alarmStatus = isAlarming(bed) ? 1 : 0;
        heartbeat.alarmReason = isAlarming(bed) ? 0x20 : 0;
        heartbeat.receivedAt = qv::clock().now();
        qv::AppEventBus::deviceHeartbeatStream.add(heartbeat);
        controller->handleDeviceHeartbeat132(heartbeat);
        qv::HrReplyMqtt hr;
        hr.sn = sn;
        hr.hr = isAlarming(bed) ? 142 : 68 + (tick + bed) % 6;
        hr.onbed = 1;
        controller->handleReceiveHR(hr);
        qv::RespReplyMqtt resp;
        resp.sn = sn;
        resp.resp = 14 + (tick + bed) % 4;
        controller->handleReceiveResp(resp);
    }

    void sendSecond(int tick)
    {
        for (int bed = 0; bed < bedCount; ++bed) {
            sendBed(bed, tick);
        }
    }

    QTemporaryDir dir;
    qv::UserStore* users = nullptr;
    qv::AlarmSoundService* alarms = nullptr;
    qv::MainController* controller = nullptr;
    qv::MainPage* page = nullptr;
    std::unique_ptr<qv::AlarmStatusOverlay> overlay;
};

// Counts the paint events of the run by widget, with the area they asked to be drawn: where a
// frame's time goes.
class PaintCounter : public QObject
{
public:
    struct Tally
    {
        int events = 0;
        qint64 pixels = 0;
    };

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            const auto* widget = static_cast<QWidget*>(watched);
            QString name = QString::fromLatin1(widget->metaObject()->className());
            if (!widget->objectName().isEmpty()) {
                name += QLatin1Char(' ') + widget->objectName().left(24);
            }
            Tally& tally = tallies[name];
            ++tally.events;
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region()) {
                tally.pixels += qint64(rect.width()) * rect.height();
            }
        }
        return false;
    }

    void print(double seconds) const
    {
        std::vector<std::pair<QString, Tally>> sorted(tallies.begin(), tallies.end());
        std::ranges::sort(sorted, [](const auto& a, const auto& b) { return a.second.pixels > b.second.pixels; });
        std::printf("paints per second (widget: events, kilopixels):\n");
        for (std::size_t i = 0; i < std::min<std::size_t>(sorted.size(), 40); ++i) {
            std::printf("  %-48s %8.1f %10.1f\n",
                        qPrintable(sorted[i].first),
                        sorted[i].second.events / seconds,
                        double(sorted[i].second.pixels) / 1000 / seconds);
        }
    }

    std::map<QString, Tally> tallies;
};

struct Shares
{
    double ui = 0;
    double process = 0;
};

// Runs the ward for the given seconds, the beds' messages spread over each second in the given
// number of reads.
Shares run(AlarmingWard& ward, int seconds, int readsPerSecond)
{
    int tick = 0;
    int nextBed = 0;
    QTimer feeder;
    feeder.setInterval(1000 / readsPerSecond);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        for (int i = 0; i < (bedCount + readsPerSecond - 1) / readsPerSecond && nextBed < bedCount; ++i) {
            ward.sendBed(nextBed++, tick);
        }
        if (nextBed >= bedCount) {
            nextBed = 0;
            ++tick;
        }
    });
    feeder.start();
    PaintCounter paints;
    qApp->installEventFilter(&paints);
    const double ui = threadCpuSeconds();
    const double process = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(std::chrono::seconds(seconds));
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    qApp->removeEventFilter(&paints);
    paints.print(elapsed);
    return {(threadCpuSeconds() - ui) / elapsed, (processCpuSeconds() - process) / elapsed};
}

void alarmingWardRunning(benchmark::State& state)
{
    const int readsPerSecond = static_cast<int>(state.range(0));
    AlarmingWard ward;
    const auto shown = ward.alarms->activeAlarms.get().size();
    Shares live;
    for (auto _ : state) {
        live = run(ward, secondsPerIteration, readsPerSecond);
    }
    if (shown != 7 || ward.alarms->activeAlarms.get().size() != 7) {
        state.SkipWithError("the seven alarms are not shown");
        return;
    }
    state.counters["ui_thread_cpu_percent"] = 100.0 * live.ui;
    state.counters["process_cpu_percent"] = 100.0 * live.process;
    std::printf("64 beds, 7 in high alarm, at 1920 x 1080, %d reads a second: process %.2f %% of one core (goal "
                "under 5 %%), UI thread %.2f %%\n",
                readsPerSecond,
                100.0 * live.process,
                100.0 * live.ui);
}

BENCHMARK(alarmingWardRunning)->ArgName("reads_per_second")->Arg(20)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return qv::bench::runBenchmarks(argc, argv) ? 0 : 1;
}
