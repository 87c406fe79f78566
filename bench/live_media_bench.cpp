// The live-media road of one device. Reassembly: "hex-stream" chunks of 6443-byte sample frames
// through HexDataReceiver on an in-process room, printed as a ratio to one device's real-time chunk
// rate (5 frames a second, 7 chunks each). Latency: from a publisher's first chunk to the frame
// delivered by the receiver, through the relay over loopback TLS, per frame.
#include "bench_main.h"
#include "core/livekit/hex_data_receiver.h"
#include "fake_live_stream_client.h"
#include "live_media_relay.h"
#include "live_media_tokens.h"
#include "live_stream_frames.h"
#include "plugins/live_stream_client/live_stream_client_linux.h"
#include "toolkit/clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>

#include <QCoroTask>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace stream = qv::test::live_stream;

constexpr double realTimeFramesPerSecond = 5.0;
constexpr std::uint32_t framesPerRound = 500;

// Each benchmark stores its summary figures here and main prints them after the run. Storing under
// an existing key replaces the value, so when the library calls a benchmark several times to
// settle its iteration count, the last call's figure is printed.
std::map<std::string, double>& results()
{
    static std::map<std::string, double> values;
    return values;
}

// The frame handler holds a reference to the caller's counter, so the counter must outlive the
// receiver. The error callbacks do nothing; a lost frame shows up only as a wrong count.
std::unique_ptr<qv::HexDataReceiver> receiverCounting(std::int64_t& frames)
{
    return std::make_unique<qv::HexDataReceiver>([](std::exception_ptr, const QString&) {},
                                                 [&frames](const qv::HexFrame&) { ++frames; },
                                                 [](const QString&) {},
                                                 QStringLiteral("token"),
                                                 QStringLiteral("wss://127.0.0.1:7880"));
}

void reassembleChunks(benchmark::State& state)
{
    qv::test::FakeLiveStreamClient client;
    // Installed before the receiver starts, so that the room it joins is one made by this client.
    qv::test::ScopedLiveStreamClient installed(&client);
    // Frame ids repeat every round; the fake clock moves past the delivered-id memory between rounds.
    qv::FakeClock clock;
    // The clock is a local object, so the previous one has to be put back before this function
    // returns.
    const qv::Clock* previous = qv::setClock(&clock);
    std::int64_t frames = 0;
    auto receiver = receiverCounting(frames);
    QCoro::waitFor(receiver->start());
    std::vector<QByteArray> chunks;
    for (std::uint32_t id = 0; id < framesPerRound; ++id) {
        // All chunks are built before the timer starts, so the cost of making sample frames stays
        // out of the result. At 7 chunks a frame, 500 frames give 3500 chunks a round.
        for (const QByteArray& chunk : stream::chunks(id, stream::ecgSampleFrame(id, 72, id * 100ULL))) {
            chunks.push_back(chunk);
        }
    }
    // Valid only after start() has finished, since the room is taken from the list of those the
    // client has made.
    qv::test::FakeLiveMediaRoom& room = *client.made.back();

    QElapsedTimer elapsed;
    elapsed.start();
    for (auto _ : state) {
        for (const QByteArray& chunk : chunks) {
            room.sendData(chunk);
        }
        clock.advance(2s);
    }
    const double seconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
    // Every round must deliver all 500 frames, so 10 rounds must count exactly 5000. A missing
    // frame and one delivered twice both fail the check. The function still runs on to the end, so
    // the receiver is disposed and the clock restored.
    if (frames != static_cast<std::int64_t>(state.iterations() * framesPerRound)) {
        state.SkipWithError("frames lost");
    }
    const double chunksPerSecond = static_cast<double>(state.iterations() * chunks.size()) / seconds;
    // 5 frames a second times 3500 / 500 chunks a frame is 35 chunks a second. A measured 70000
    // chunks a second would thus be reported as 2000 times real time.
    const double realTimeChunks = realTimeFramesPerSecond * static_cast<double>(chunks.size()) / framesPerRound;
    state.counters["chunks_per_s"] = chunksPerSecond;
    state.counters["x_real_time"] = chunksPerSecond / realTimeChunks;
    results()["reassembly, x real time"] = chunksPerSecond / realTimeChunks;
    QCoro::waitFor(receiver->dispose());
    qv::setClock(previous);
}

BENCHMARK(reassembleChunks)->Unit(benchmark::kMillisecond);

// Runs the event loop until the condition holds or two seconds pass.
bool spinUntil(const std::function<bool()>& condition)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return condition();
}

void relayLatency(benchmark::State& state)
{
    // The relay and both participants share this one token source, so the tokens issued below come
    // from the object the relay was given.
    auto tokens = std::make_shared<qv::test::LiveMediaTokens>();
    qv::test::LiveMediaRelay relay(tokens);
    const QString room = QStringLiteral("QV-BENCH-01");
    relay.openRoom(room);
    qv::plugins::LiveStreamClientLinux client(QSslCertificate::fromData(relay.caCertificatePem(), QSsl::Pem));
    qv::test::ScopedLiveStreamClient installed(&client);
    const qint64 expires = QDateTime::currentSecsSinceEpoch() + 3600;

    std::int64_t frames = 0;
    auto receiver = std::make_unique<qv::HexDataReceiver>([](std::exception_ptr, const QString&) {},
                                                          [&frames](const qv::HexFrame&) { ++frames; },
                                                          [](const QString&) {},
                                                          tokens->issue({room, QStringLiteral("receiver"), expires}),
                                                          relay.url());
    QCoro::waitFor(receiver->start());

    QWebSocket publisher;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Set before open(), because the TLS handshake needs the relay's own CA to accept its
    // certificate.
    tls.setCaCertificates(QSslCertificate::fromData(relay.caCertificatePem(), QSsl::Pem));
    publisher.setSslConfiguration(tls);
    bool isJoined = false;
    QObject::connect(&publisher, &QWebSocket::connected, [&] {
        const QJsonObject join{{QStringLiteral("type"), QStringLiteral("join")},
                               {QStringLiteral("token"), tokens->issue({room, QStringLiteral("publisher"), expires})}};
        publisher.sendTextMessage(QString::fromUtf8(QJsonDocument(join).toJson(QJsonDocument::Compact)));
    });
    // The first text message from the relay is taken as the answer to the join; its content is not
    // read.
    QObject::connect(&publisher, &QWebSocket::textMessageReceived, [&](const QString&) { isJoined = true; });
    publisher.open(QUrl(relay.publisherUrl()));
    if (!spinUntil([&] { return isJoined; })) {
        state.SkipWithError("publisher did not join");
        return;
    }

    std::vector<double> micros;
    std::uint32_t frameId = 0;
    for (auto _ : state) {
        const QByteArray frame = stream::ecgSampleFrame(frameId, 72, frameId * 100ULL);
        // Chunks are wrapped into messages before the timer starts, so only sending, relaying and
        // reassembly are measured.
        std::vector<QByteArray> messages;
        for (const QByteArray& chunk : stream::chunks(frameId++, frame)) {
            messages.push_back(stream::message(QStringLiteral("hex-stream"), chunk));
        }
        // One frame is in flight at a time: the next is sent only after the count has risen by
        // one, so latencies do not include queueing behind earlier frames.
        const std::int64_t target = frames + 1;
        QElapsedTimer latency;
        latency.start();
        for (const QByteArray& message : messages) {
            publisher.sendBinaryMessage(message);
        }
        if (!spinUntil([&] { return frames >= target; })) {
            state.SkipWithError("frame not delivered");
            break;
        }
        const double us = static_cast<double>(latency.nsecsElapsed()) / 1000.0;
        micros.push_back(us);
        // The library expects seconds: 250 µs is passed as 0.00025.
        state.SetIterationTime(us / 1e6);
    }
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        results()["relay to receiver, median us per frame"] = micros[micros.size() / 2];
        // With all 300 samples sorted, the median is index 150 and the 95th percentile index 285.
        // The index stays below the size for any non-empty list; a single sample gives index 0.
        results()["relay to receiver, p95 us per frame"] = micros[micros.size() * 95 / 100];
    }
    publisher.close();
    QCoro::waitFor(receiver->dispose());
}

// Manual time makes the reported figure the latency set in each iteration, leaving out the
// preparation of the messages.
BENCHMARK(relayLatency)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The application object must exist before the benchmarks run, as their sockets and event
    // processing depend on it.
    QCoreApplication app(argc, argv);
    if (!qv::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    for (const auto& [name, value] : results()) {
        std::printf("live media, %s: %.0f\n", name.c_str(), value);
    }
    return 0;
}
