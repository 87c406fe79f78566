// One device's sample stream through the station's hot path: re-framing (StreamFrameDecoder),
// conversion (getDisplayData) and the DC baseline filter of the 8 ECG channels. The device sends
// 5 frames per second (8 channels at 500 Hz, 100 instants per frame); the result is printed as a
// ratio to that real-time rate.
#include "bench_main.h"
#include "core/display_data/display_data.h"
#include "core/filter/dc_baseline_filter_manager.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/stream_frame_decoder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double realTimeFramesPerSecond = 5.0;
constexpr std::size_t framesInStream = 50; // ten seconds of one device

std::map<std::string, double>& ratios()
{
    static std::map<std::string, double> values;
    return values;
}

// Type-2 frames of 6443 bytes: 1600 float32 values of raw ECG-like counts and the trailer.
std::vector<std::uint8_t> deviceStream()
{
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> payload(6409);
    for (std::uint32_t frame = 0; frame < framesInStream; ++frame) {
        for (std::size_t k = 0; k < 1600; ++k) {
            const double t = (frame * 100 + k / 16) / 500.0;
            const float value = static_cast<float>(200000.0 + 80000.0 * std::sin(2 * M_PI * 1.2 * t) + (k % 16) * 1000);
            std::memcpy(payload.data() + 4 * k, &value, 4);
        }
        payload[6400] = 1;
        const std::uint32_t timestamp = 1'700'000'000 + frame / 5;
        std::memcpy(payload.data() + 6401, &timestamp, 4);
        std::memcpy(payload.data() + 6405, &frame, 4);
        const auto bytes = qv::FrameCodec::buildFrame(frame, payload, 0x0002);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

// The stream arrives in pieces of pieceSize bytes (244: a Bluetooth LE notification; 6443: one
// whole frame per live-media message).
void decodeConvertFilter(benchmark::State& state)
{
    const auto pieceSize = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> stream = deviceStream();
    qv::StreamFrameDecoder decoder;
    qv::DcBaselineFilterManager filters;
    qv::DisplayDataBio display;
    std::vector<float> channel(qv::DisplayDataBio::rowCount);
    std::vector<float> filtered(qv::DisplayDataBio::rowCount);
    std::int64_t frames = 0;
    double checksum = 0;

    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < stream.size(); offset += pieceSize) {
            const std::size_t piece = std::min(pieceSize, stream.size() - offset);
            for (const auto& frame : decoder.feed(std::span(stream).subspan(offset, piece))) {
                qv::getDisplayData(frame.bytes, 20, display);
                for (int c = 0; c < qv::DcBaselineFilterManager::filteredChannels; ++c) {
                    for (std::size_t row = 0; row < qv::DisplayDataBio::rowCount; ++row) {
                        channel[row] = static_cast<float>(display.at(row, static_cast<std::size_t>(c)));
                    }
                    filters.processChannelBlockF32(c, channel, filtered);
                }
                checksum += filtered[99];
                ++frames;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    benchmark::DoNotOptimize(checksum);
    if (frames != static_cast<std::int64_t>(state.iterations() * framesInStream)) {
        state.SkipWithError("frames lost");
        return;
    }
    const double framesPerSecond = static_cast<double>(frames) / seconds;
    state.counters["frames_per_s"] = framesPerSecond;
    state.counters["x_real_time"] = framesPerSecond / realTimeFramesPerSecond;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
    ratios()["pieces of " + std::to_string(pieceSize) + " bytes"] = framesPerSecond / realTimeFramesPerSecond;
}

BENCHMARK(decodeConvertFilter)->Arg(244)->Arg(6443)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!qv::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    for (const auto& [name, ratio] : ratios()) {
        std::printf("device stream, %s: %.0f x real time (5 frames/s)\n", name.c_str(), ratio);
    }
    return 0;
}
