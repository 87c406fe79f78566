// Writes the station's three alarm bursts as 16-bit mono PCM WAV files, shaped like the audible
// alarm signals of IEC 60601-1-8 that clinical staff already know: a high alarm is ten pulses
// (three, two, a pause, three, two), a medium alarm three, a low alarm two. Every pulse is a
// fundamental with four harmonics of slowly falling strength, with soft rise and fall.
//
// Usage: alarm_tones OUTPUT_FOLDER

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kSampleRate = 44100;

struct Pulse
{
    double startSeconds;
    double lengthSeconds;
};

struct Burst
{
    const char* fileName;
    double fundamentalHz;
    std::vector<Pulse> pulses;
    double totalSeconds;
};

// Pulses of one length at the given start times.
std::vector<Pulse> pulsesAt(const std::vector<double>& starts, double length)
{
    std::vector<Pulse> pulses;
    for (const double start : starts) {
        pulses.push_back({start, length});
    }
    return pulses;
}

std::vector<Burst> bursts()
{
    // High: 150 ms pulses, 100 ms apart; 250 ms between the groups of three and two; 800 ms between
    // the halves.
    std::vector<double> high;
    double t = 0.02;
    const double pulse = 0.150;
    const double gap = 0.100;
    for (int half = 0; half < 2; ++half) {
        for (int i = 0; i < 5; ++i) {
            high.push_back(t);
            t += pulse + (i == 2 ? 0.250 : gap);
        }
        t += 0.800 - gap;
    }
    return {
        {"alarm_hi_burst.wav", 523.25, pulsesAt(high, pulse), high.back() + pulse + 0.05},
        {"med_lev.wav", 440.0, pulsesAt({0.02, 0.42, 0.82}, 0.200), 1.07},
        {"alarm_low_burst.wav", 392.0, pulsesAt({0.02, 0.42}, 0.200), 0.67},
    };
}

// Rise and fall over 15 % of the pulse each, raised-cosine shaped.
double envelope(double t, double length)
{
    const double ramp = 0.15 * length;
    if (t < ramp) {
        return 0.5 - 0.5 * std::cos(std::numbers::pi * t / ramp);
    }
    if (t > length - ramp) {
        return 0.5 - 0.5 * std::cos(std::numbers::pi * (length - t) / ramp);
    }
    return 1.0;
}

std::vector<std::int16_t> render(const Burst& burst)
{
    static constexpr double harmonics[] = {1.0, 0.62, 0.5, 0.42, 0.36};
    double sum = 0;
    for (const double h : harmonics) {
        sum += h;
    }
    const auto total = static_cast<std::size_t>(burst.totalSeconds * kSampleRate);
    std::vector<std::int16_t> samples(total, 0);
    for (const Pulse& pulse : burst.pulses) {
        const auto first = static_cast<std::size_t>(pulse.startSeconds * kSampleRate);
        const auto count = static_cast<std::size_t>(pulse.lengthSeconds * kSampleRate);
        for (std::size_t i = 0; i < count && first + i < total; ++i) {
            const double t = static_cast<double>(i) / kSampleRate;
            double value = 0;
            for (std::size_t k = 0; k < std::size(harmonics); ++k) {
                value += harmonics[k] * std::sin(2 * std::numbers::pi * burst.fundamentalHz * double(k + 1) * t);
            }
            const double scaled = 0.8 * 32767.0 * envelope(t, pulse.lengthSeconds) * value / sum;
            samples[first + i] = static_cast<std::int16_t>(std::lround(scaled));
        }
    }
    return samples;
}

void putLe(std::ofstream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

bool writeWav(const std::string& path, const std::vector<std::int16_t>& samples)
{
    std::ofstream out(path, std::ios::binary);
    if (!out) {
        return false;
    }
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    putLe(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    putLe(out, 16, 4);
    putLe(out, 1, 2); // PCM
    putLe(out, 1, 2); // mono
    putLe(out, kSampleRate, 4);
    putLe(out, kSampleRate * 2, 4);
    putLe(out, 2, 2);
    putLe(out, 16, 2);
    out.write("data", 4);
    putLe(out, dataBytes, 4);
    for (const std::int16_t sample : samples) {
        putLe(out, static_cast<std::uint16_t>(sample), 2);
    }
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: alarm_tones OUTPUT_FOLDER\n");
        return 2;
    }
    for (const Burst& burst : bursts()) {
        const std::string path = std::string(argv[1]) + "/" + burst.fileName;
        if (!writeWav(path, render(burst))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
