// The live preview's frame path inside its session controller. Part one: one 50 ms processing tick
// (parse, DC filter and push of eight live-media frames) plus one chunk flush, as a share of a
// 16.7 ms frame budget (goal: under 2 ms). Part two: a simulated device streams through the
// loopback relay into a controller for QV_BENCH_SECONDS (default 60); printed are the relay-to-ring
// latency (median, 99th percentile) and the share of 40 ms chunk ticks that advanced the sweep by
// exactly one chunk (goal: above 99 %).
//
// Run: QT_QPA_PLATFORM=offscreen build/bin/ecg_display_controller_bench

#include "bench_main.h"
#include "core/livekit/hex_data_receiver.h"
#include "device_live_stream.h"
#include "device_simulator.h"
#include "ecg_bench_stream.h"
#include "fake_live_stream_client.h"
#include "live_media_relay.h"
#include "live_media_tokens.h"
#include "live_stream_frames.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "pages/ecg_display/sources/livekit_ecg_preview_data_source.h"
#include "plugins/live_stream_client/live_stream_client_linux.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSslCertificate>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

using namespace std::chrono_literals;

using qv::bench::frameBudgetMs;

// A source that only carries what the bench hands it.
class HandSource : public qv::EcgPreviewDataSource
{
public:
    QCoro::Task<> start() override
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

    qv::BroadcastStream<qv::EcgPreviewRawFrame>& frames() override
    {
        return m_frames;
    }

    qv::BroadcastStream<QString>& statuses() override
    {
        return m_statuses;
    }

    qv::BroadcastStream<qv::EcgPreviewSourceError>& errors() override
    {
        return m_errors;
    }

    // Constant, so the controller sees a connected source although nothing is streaming.
    [[nodiscard]] bool isConnected() const override
    {
        return true;
    }

    // The accessors return references to these streams, so the source must live as long as anyone
    // listens to them.
    qv::BroadcastStream<qv::EcgPreviewRawFrame> m_frames;
    qv::BroadcastStream<QString> m_statuses;
    qv::BroadcastStream<qv::EcgPreviewSourceError> m_errors;
};

qv::DeviceModel device(const QString& sn)
{
    qv::DeviceModel d;
    d.deviceNumber = sn;
    d.alive = true;
    return d;
}

// Queues a full tick's worth of frames, times the processing and one flush, then empties the
// queue. Only the middle part counts towards tick_ms.
void processingTick(benchmark::State& state)
{
    auto source = std::make_shared<HandSource>();
    qv::EcgDisplayControllerOptions options;
    options.dataSource = source;
    qv::EcgDisplayController controller(device(QStringLiteral("QV-BENCH-01")), options);
    // The factory returns an empty pointer, so no timer can add a tick of its own to the measured
    // ones.
    controller.setTimerFactory([](std::chrono::milliseconds, std::function<void()>) {
        return std::unique_ptr<qv::IdleTimer>(); // ticks are driven by hand
    });
    // Prepared once, so that building frames costs nothing in the loop.
    std::vector<QByteArray> frames;
    for (std::uint32_t id = 1; id <= 64; ++id) {
        frames.push_back(qv::test::live_stream::ecgSampleFrame(id, 72, id * 100ULL));
    }
    std::int64_t next = 1;
    auto& dashboard = controller.state().dashboardController;
    double tickNanos = 0;
    for (auto _ : state) {
        for (int i = 0; i < qv::EcgDisplayController::maxFramesPerTick; ++i, ++next) {
            // The sequence number keeps rising while the bytes repeat every 64 frames: 65 uses the
            // same bytes as 1.
            controller.onRawFrameReceive({next, frames[static_cast<std::size_t>(next % 64)], std::nullopt});
        }
        QElapsedTimer tick;
        tick.start();
        controller.handleDataResolve();
        dashboard.flushAdaptiveChunks();
        tickNanos += static_cast<double>(tick.nsecsElapsed());
        // One flush does not empty the queue after several frames. The rest is drained off the
        // clock; otherwise the queue would grow with every iteration.
        while (dashboard.queuedChunks() > 0) {
            dashboard.flushAdaptiveChunks();
        }
    }
    // The library's own time also covers queueing and draining, so the tick is averaged
    // separately. A tick of 1.67 ms is 10 % of a frame.
    const double tickMs = tickNanos / 1e6 / static_cast<double>(state.iterations());
    state.counters["tick_ms"] = tickMs;
    state.counters["share_of_frame_pct"] = 100.0 * tickMs / frameBudgetMs;
}

BENCHMARK(processingTick)->Unit(benchmark::kMicrosecond);

// Runs the whole live path in this process and measures it from two hooks: one notes when each
// frame arrives, the other sees each write to the ring. The callbacks capture locals by reference,
// so the controller is disposed before the function returns.
void streamThroughRelay(int seconds)
{
    // The room, the simulated device and the controller's device must share this number to meet in
    // the relay.
    const QString sn = QStringLiteral("QV-BENCH-02");
    auto tokens = std::make_shared<qv::test::LiveMediaTokens>();
    qv::test::LiveMediaRelay relay(tokens);
    relay.openRoom(sn);
    // The relay brings its own certificate authority, so the client is given that certificate to
    // verify the connection with.
    qv::plugins::LiveStreamClientLinux client(QSslCertificate::fromData(relay.caCertificatePem(), QSsl::Pem));
    qv::test::ScopedLiveStreamClient installed(&client);
    qv::test::DeviceSimulator simulated({.sn = sn});
    qv::test::SimulatedDeviceState previewing;
    previewing.previewing = true;
    simulated.setState(previewing);
    qv::test::DeviceLiveStream stream(simulated, relay);

    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> arrivals; // ms, one per frame in arrival order
    // Declared before the options because the token callback captures it by reference. Until it is
    // assigned, the callback returns an empty token.
    std::shared_ptr<qv::EcgDisplayController> controller;
    qv::EcgDisplayControllerOptions options;
    // Stores nanoseconds since the clock started; the latency is divided by 1e6 later to give
    // milliseconds.
    options.previewFrameListener = [&] { arrivals.push_back(clock.nsecsElapsed()); };
    options.dataSource = std::make_shared<qv::LivekitEcgPreviewDataSource>(
        [&] { return controller ? controller->state().livekitToken : QString(); },
        qv::LivekitEcgPreviewDataSource::ReceiverFactory{},
        relay.url());
    controller = std::make_shared<qv::EcgDisplayController>(device(sn), options);
    controller->setApiOnlineProbe([] { return true; });
    // Answers locally instead of asking a server. The token comes from the same object the relay
    // was given, and the reply repeats the token's expiry, one hour ahead.
    controller->setTokenRequest([&](QString deviceId) -> QCoro::Task<nlohmann::ordered_json> {
        const qint64 expires = QDateTime::currentSecsSinceEpoch() + 3600;
        const QString token = tokens->issue({deviceId, QStringLiteral("receiver"), expires});
        co_return nlohmann::ordered_json{{"code", 0},
                                         {"data", {{"token", token.toStdString()}, {"expireAtUnix", expires}}}};
    });
    // The probe and the token request are installed before this, so that start-up already uses
    // them.
    controller->onInit();
    controller->onReady();

    auto& dashboard = controller->state().dashboardController;
    std::vector<double> latenciesMs;
    std::size_t nextFrame = 0;
    qint64 lastWritten = 0;
    int oneChunkTicks = 0;
    int writingTicks = 0;
    qint64 firstDrawAt = -1;
    const auto subscription = dashboard.version().listen([&](const quint64&) {
        const auto& ring = *dashboard.ecg(0);
        // Takes the ring's capacity as the counter's starting point, which gives the samples
        // written since then.
        const qint64 written = ring.writeCounter() - ring.capacity();
        const qint64 delta = written - lastWritten;
        // Updated before the early return, so that after a clear the next tick is compared with
        // the new position.
        lastWritten = written;
        if (delta <= 0) {
            return; // a clear or resize, not a tick
        }
        if (firstDrawAt < 0) {
            firstDrawAt = clock.elapsed();
        }
        ++writingTicks;
        // A tick that wrote two chunks at once counts as writing but not as a one-chunk advance,
        // and so does one that wrote only part of a chunk.
        oneChunkTicks += delta == dashboard.chunkSize() ? 1 : 0;
        const qint64 now = clock.nsecsElapsed();
        // Frame n starts at sample n * 100 and counts as drawn once its first sample is written.
        // With 120 samples written, frames 0 and 1 are done and frame 2 is not. One tick can
        // finish several frames.
        while (nextFrame < arrivals.size() && static_cast<qint64>(nextFrame) * 100 < written) {
            latenciesMs.push_back(static_cast<double>(now - arrivals[nextFrame]) / 1e6);
            ++nextFrame;
        }
    });

    while (clock.elapsed() < seconds * 1000LL) {
        // Waits for events instead of spinning, which would take CPU time from the stream being
        // measured.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    // Stops the controller while the relay, the client and the simulator still exist.
    QCoro::waitFor(controller->disposeRx());

    std::sort(latenciesMs.begin(), latenciesMs.end());
    // Needs the sorted list and rounds the position down: of 300 latencies the median is entry 149
    // and the 99th percentile entry 296. The empty check also keeps size() - 1 from wrapping
    // round.
    const auto at = [&](double q) {
        return latenciesMs.empty() ? 0.0 : latenciesMs[static_cast<std::size_t>(q * (latenciesMs.size() - 1))];
    };
    const double drawingMs = firstDrawAt < 0 ? 0.0 : static_cast<double>(clock.elapsed() - firstDrawAt);
    // The expected number of ticks comes from elapsed time since the first write, so ticks that
    // never fired lower the share too. 59 seconds at 40 ms make 1475 ticks; 1460 good ones are
    // 98.98 %. Connection time is left out.
    const double ticks = drawingMs / static_cast<double>(dashboard.chunkPeriod().count());
    std::printf("relay to ring over %d s: %zu frames, latency median %.1f ms, p99 %.1f ms\n",
                seconds,
                latenciesMs.size(),
                at(0.5),
                at(0.99));
    std::printf("40 ms ticks advancing the sweep by exactly one chunk: %.2f %% (%d of about %.0f; %d ticks wrote)"
                " (goal: above 99 %%)\n",
                ticks > 0 ? 100.0 * oneChunkTicks / ticks : 0.0,
                oneChunkTicks,
                ticks,
                writingTicks);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!qv::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    // A value that is not a number reads as 0, which ends the streaming loop at once and reports
    // no frames.
    const int seconds =
        qEnvironmentVariableIsSet("QV_BENCH_SECONDS") ? qEnvironmentVariableIntValue("QV_BENCH_SECONDS") : 60;
    streamThroughRelay(seconds);
    // The streaming figures are only printed; missing the goal does not change the exit code.
    return 0;
}
