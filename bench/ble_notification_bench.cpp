// A device streaming sample frames over Bluetooth LE, through the station's receive path: helper
// output lines (one 20-byte notification each, hex in JSON) → the helper client → notification
// bytes → the session's frame reassembly → packets. The device sends 5 frames per second; the
// result is printed as a ratio to that real-time rate.
#include "bench_main.h"
#include "core/bluetooth/ble_helper_client.h"
#include "core/bluetooth/ble_protocol_service.h"
#include "core/protocol/frame_codec.h"
#include "toolkit/detach.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Divides the measured frame rate, so 1000 frames per second comes out as 200 x real time.
constexpr double realTimeFramesPerSecond = 5.0;
constexpr std::uint32_t framesInStream = 25; // five seconds of one device
// A frame rarely divides evenly: 6443 bytes make 322 full notifications and a last one of 3 bytes,
// 323 lines of helper output.
constexpr std::size_t notificationSize = 20;
// The helper lines, the session and the fake connection must all carry this one address. Inside
// BenchConnection the method of the same name hides it, hence the `::` there.
const char* const address = "C0:FF:EE:00:00:01";

// Carries the result out of the benchmark to main. Each successful run overwrites it; it stays 0
// when no run succeeds, for instance if frames are lost.
double& ratio()
{
    static double value = 0;
    return value;
}

// A link that is always up; its notifications come from the bench.
class BenchConnection : public qv::BleConnection
{
public:
    // Created with the connection and public, so that the bench can push values into the same
    // stream the session receives when it subscribes.
    std::shared_ptr<qv::BleValueStream> stream = std::make_shared<qv::BleValueStream>();

    QString address() const override
    {
        return QString::fromLatin1(::address);
    }

    // The UUIDs are ignored: every subscription shares the one stream.
    QCoro::Task<std::shared_ptr<qv::BleValueStream>> subscribeCharacteristic(QString, QString) override
    {
        auto shared = stream; // co_return would move from the member
        co_return shared;
    }

    QCoro::Task<> unsubscribeCharacteristic(QString, QString) override
    {
        co_return;
    }

    QCoro::Task<> writeCharacteristic(QString, QString, QByteArray) override
    {
        co_return;
    }

    QCoro::Task<std::optional<int>> currentMtu() override
    {
        co_return std::nullopt;
    }

    QCoro::Task<> disconnect() override
    {
        co_return;
    }
};

// Hands out the one prepared connection whatever address is asked for. Its coroutines finish
// without waiting for anything, so connecting needs no Bluetooth adapter and no running event
// loop.
class BenchTransport : public qv::BleTransport
{
public:
    explicit BenchTransport(std::shared_ptr<BenchConnection> connection)
        : m_connection(std::move(connection))
    {
    }

    QCoro::Task<> initialize() override
    {
        co_return;
    }

    QCoro::Task<> ensureReady() override
    {
        co_return;
    }

    QCoro::Task<> startScanning() override
    {
        co_return;
    }

    QCoro::Task<> stopScanning() override
    {
        co_return;
    }

    qv::Subscription scanStream(std::function<void(const qv::BlePeripheral&)>,
                                std::function<void(std::exception_ptr)>) override
    {
        return {};
    }

    QCoro::Task<std::shared_ptr<qv::BleConnection>> connect(QString) override
    {
        // Converts to the base pointer type in a local copy, which leaves the member filled for
        // another connect.
        std::shared_ptr<qv::BleConnection> shared = m_connection;
        co_return shared;
    }

private:
    std::shared_ptr<BenchConnection> m_connection;
};

// The helper's stdout for the stream: one notification event per line.
QByteArray helperOutput()
{
    const auto gatt = qv::BleUuidSet::previewStationSet();
    // Ends inside the open "hex" string; each line adds its digits and then the closing quote and
    // brace. The UUIDs come from the same set the session is built with.
    const QByteArray prefix = QByteArrayLiteral(R"({"event":"notification","address":")") + address + R"(","service":")"
                              + gatt.service.toLatin1() + R"(","characteristic":")"
                              + gatt.notifyCharacteristic.toLatin1() + R"(","hex":")";
    QByteArray lines;
    std::vector<std::uint8_t> payload(6409, 0x11);
    for (std::uint32_t counter = 0; counter < framesInStream; ++counter) {
        const auto frame = qv::FrameCodec::buildFrame(counter, payload, 2);
        // The last piece of a frame is cut to what is left, so no notification spans two frames.
        for (std::size_t offset = 0; offset < frame.size(); offset += notificationSize) {
            const std::size_t size = std::min(notificationSize, frame.size() - offset);
            lines += prefix;
            lines +=
                QByteArray(reinterpret_cast<const char*>(frame.data() + offset), static_cast<qsizetype>(size)).toHex();
            lines += "\"}\n";
        }
    }
    return lines;
}

void helperLinesToPackets(benchmark::State& state)
{
    // Built before the clock starts, so that hex encoding and framing are not measured.
    const QByteArray output = helperOutput();
    auto connection = std::make_shared<BenchConnection>();
    auto session = std::make_shared<qv::BleProtocolService>(QString::fromLatin1(address),
                                                            qv::BleUuidSet::previewStationSet(),
                                                            std::make_unique<BenchTransport>(connection));
    // Nothing here awaits the connection, so it must be complete before the first output is fed.
    qv::detach(session->ensureConnected());
    qv::BleHelperClient client;
    // Joins the two halves of the path: every notification the client parses goes to the
    // connection's stream, without a check of its address. The lambda holds its own share of the
    // stream.
    auto routing = client.notifications().listen([stream = connection->stream](const qv::BleNotificationEvent& event) {
        stream->addValue(qv::bleValueToBytes(event.value));
    });
    std::int64_t packets = 0;
    auto counting = session->packets().listen([&packets](const qv::BleProtocolPacket&) { ++packets; });

    // The pipe delivers the output in 64 KiB reads.
    constexpr qsizetype readSize = 65536;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (qsizetype offset = 0; offset < output.size(); offset += readSize) {
            // A read can end in the middle of a line, so the client has to keep the partial line
            // for the next call. The output ends with a newline, which leaves nothing over between
            // iterations.
            client.processOutput(output.mid(offset, readSize));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The packet count runs over all iterations: 4 iterations must give exactly 100. The frame
    // counters restart at 0 in each iteration, and those frames must still come through.
    if (packets != static_cast<std::int64_t>(state.iterations()) * framesInStream) {
        state.SkipWithError("frames lost");
        return;
    }
    const double framesPerSecond = static_cast<double>(packets) / seconds;
    state.counters["frames_per_s"] = framesPerSecond;
    state.counters["x_real_time"] = framesPerSecond / realTimeFramesPerSecond;
    // Counts the helper's text, hex and JSON included, not the smaller number of frame bytes.
    state.SetBytesProcessed(state.iterations() * output.size());
    ratio() = framesPerSecond / realTimeFramesPerSecond;
}

BENCHMARK(helperLinesToPackets)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!qv::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    std::printf(
        "Bluetooth LE stream in %zu-byte notifications: %.0f x real time (5 frames/s)\n", notificationSize, ratio());
    return 0;
}
