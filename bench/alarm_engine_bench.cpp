// The alarm engine under a ward's load: 200 devices each sending one heartbeat a second, 20 of them
// alarming, through the intake, the coordinator, the published active alarms and the shown panel.
// One iteration is one second of the ward; "cpu_share" is the UI thread's CPU time for it against that second
// (the goal is under 1 % of one core). The second benchmark is the time from a heartbeat on the
// event bus to the start of its burst with an instant player (goal under 5 ms). The third is the
// intake of a second of a 64-bed ward, seven beds alarming, whose heartbeats come in the given
// number of socket reads, each handed over in one turn of the event loop as the MQTT client
// delivers them (1: the beds report in step); "us_per_heartbeat" is the UI thread's CPU time for
// the second and its check, per heartbeat, and "cpu_share_percent" the same against the second,
// with and without the panel that listens to the published alarms.
#include "bench_alarm.h"
#include "bench_main.h"
#include "common/services/alarm_sound_coordinator.h"
#include "common/services/alarm_sound_service.h"
#include "common/services/storage_service.h"
#include "common/store/user_store.h"
#include "common/widgets/alarm_status_overlay.h"
#include "core/event_bus/app_event_bus.h"
#include "in_memory_secure_storage_backend.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using qv::bench::awaitTask;

using namespace std::chrono_literals;

constexpr int deviceCount = 200;
constexpr int alarmingCount = 20;

class InstantPlayer : public qv::AlarmSoundPlayer
{
public:
    QCoro::Task<> playBurst(qv::AlarmSoundLevel) override
    {
        lastPlayAt = std::chrono::steady_clock::now();
        ++plays;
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

    std::chrono::steady_clock::time_point lastPlayAt;
    int plays = 0;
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

// CPU time of the UI thread, where all of the engine runs.
using qv::bench::threadCpuSeconds;

QString snOf(int i)
{
    return QStringLiteral("QV24%1").arg(i, 8, 10, QLatin1Char('0'));
}

// A signed-in station with the registered engine and the alarm overlay shown over a page.
struct Station
{
    explicit Station(int beds = deviceCount, bool withPanel = true)
    {
        auto storage = std::make_shared<qv::StorageService>(m_dir.path(),
                                                            std::make_unique<qv::test::InMemorySecureStorageBackend>());
        awaitTask(initStorage(storage));
        qv::registry().put(storage, {}, true);
        users = &qv::registry().put(std::make_shared<qv::UserStore>(), {}, true);
        users->isLogin.set(true);
        auto coordinator =
            std::make_unique<qv::AlarmSoundCoordinator>(player, std::make_shared<qv::bench::SilentAlarmVolume>());
        coordinator->setRepeatTimerFactory(
            [](std::chrono::microseconds, std::function<void()>) { return std::make_unique<NeverRepeat>(); });
        service = &qv::registry().put(
            std::make_shared<qv::AlarmSoundService>(std::move(coordinator), [this] { return users->isLogin.get(); }));
        for (int i = 0; i < beds; ++i) {
            sns << snOf(i);
        }
        awaitTask(service->replaceAllowedDeviceSns(sns, service->sessionGeneration()));
        if (!withPanel) {
            return;
        }
        overlay = std::make_unique<qv::AlarmStatusOverlay>(new QWidget);
        overlay->resize(1440, 900);
        overlay->show();
    }

    ~Station()
    {
        overlay.reset();
        qv::registry().remove<qv::AlarmSoundService>({}, true);
        qv::registry().remove<qv::UserStore>({}, true);
        qv::registry().remove<qv::StorageService>({}, true);
    }

    void heartbeat(int i, int alarmStatus)
    {
        qv::DeviceHeartbeatMqtt beat;
        beat.sn = sns.at(i);
        beat.alarmStatus = alarmStatus;
        beat.alarmReason = alarmStatus == 0 ? 0 : 0x20;
        beat.receivedAt = qv::clock().now();
        qv::AppEventBus::deviceHeartbeatStream.add(beat);
    }

    // Made once: formatting them per heartbeat would cost about as much as the engine's intake.
    QStringList sns;
    QTemporaryDir m_dir;
    std::shared_ptr<InstantPlayer> player = std::make_shared<InstantPlayer>();
    qv::UserStore* users = nullptr;
    qv::AlarmSoundService* service = nullptr;
    std::unique_ptr<qv::AlarmStatusOverlay> overlay;
};

// The share of one core the station's thread spends on a simulated second: sendHeartbeats sends
// that second's heartbeats, then the 1 s check runs and the panel repaints before the second is
// over. Flags lost alarms.
template <typename SendHeartbeats>
double secondShare(benchmark::State& state,
                   Station& station,
                   qv::FakeClock& clock,
                   std::size_t alarming,
                   const SendHeartbeats& sendHeartbeats)
{
    double busy = 0;
    for (auto _ : state) {
        const double started = threadCpuSeconds();
        clock.advance(1s);
        sendHeartbeats();
        awaitTask(station.service->checkNow());
        QCoreApplication::processEvents();
        busy += threadCpuSeconds() - started;
    }
    if (station.service->activeAlarms.get().size() != alarming) {
        state.SkipWithError("alarms lost");
    }
    return busy / static_cast<double>(state.iterations());
}

void wardSecond(benchmark::State& state)
{
    qv::FakeClock clock(qv::DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000));
    const qv::Clock* previous = qv::setClock(&clock);
    {
        Station station;
        const double share = secondShare(state, station, clock, alarmingCount, [&station] {
            for (int i = 0; i < deviceCount; ++i) {
                station.heartbeat(i, i < alarmingCount ? 1 + i % 3 : 0);
            }
        });
        state.counters["cpu_share_percent"] = 100.0 * share;
        std::printf("ward second: %.3f %% of one core (goal under 1 %%)\n", 100.0 * share);
    }
    qv::setClock(previous);
}

void heartbeatToBurst(benchmark::State& state)
{
    Station station;
    double total = 0;
    for (auto _ : state) {
        awaitTask(station.service->clearSessionAlarms());
        awaitTask(station.service->replaceAllowedDeviceSns({snOf(0)}, station.service->sessionGeneration()));
        const int before = station.player->plays;
        const auto posted = std::chrono::steady_clock::now();
        station.heartbeat(0, 1);
        while (station.player->plays == before) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        const double latency = std::chrono::duration<double>(station.player->lastPlayAt - posted).count();
        state.SetIterationTime(latency);
        total += latency;
    }
    const double mean = total / static_cast<double>(state.iterations());
    state.counters["latency_ms"] = 1000.0 * mean;
    std::printf("heartbeat to burst: %.3f ms (goal under 5 ms)\n", 1000.0 * mean);
}

void burstIntake(benchmark::State& state)
{
    constexpr int beds = 64;
    constexpr int alarmingBeds = 7;
    const int reads = static_cast<int>(state.range(0));
    const bool withPanel = state.range(1) != 0;
    qv::FakeClock clock(qv::DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000));
    const qv::Clock* previous = qv::setClock(&clock);
    {
        Station station(beds, withPanel);
        const double share = secondShare(state, station, clock, alarmingBeds, [&station, reads] {
            for (int read = 0; read < reads; ++read) {
                for (int i = read * beds / reads; i < (read + 1) * beds / reads; ++i) {
                    station.heartbeat(i, i % 9 == 0 && i < 63 ? 1 : 0);
                }
                if (read + 1 < reads) {
                    QCoreApplication::processEvents(); // the next read comes on a later turn
                }
            }
        });
        const double perHeartbeat = share / beds;
        state.counters["us_per_heartbeat"] = 1e6 * perHeartbeat;
        state.counters["cpu_share_percent"] = 100.0 * share;
        std::printf("%d heartbeats in %d reads%s: %.2f us per heartbeat, %.3f %% of one core\n",
                    beds,
                    reads,
                    withPanel ? " with the panel" : "",
                    1e6 * perHeartbeat,
                    100.0 * share);
    }
    qv::setClock(previous);
}

BENCHMARK(wardSecond)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(heartbeatToBurst)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(burstIntake)
    ->ArgNames({"reads", "panel"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({16, 0})
    ->Args({64, 0})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!qv::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    return 0;
}
