#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qv::plugins {

// A short sound decoded from a 16-bit PCM WAV file, with the places where it may be cut without
// leaving a clipped tone: the start of every pause between two tones, and the end.
struct PcmClip
{
    int sampleRate = 0;
    int channels = 0;
    // Interleaved signed 16-bit little-endian samples.
    QByteArray samples;
    // Byte offsets into samples, ascending; the last one is samples.size().
    std::vector<qsizetype> cutPoints;

    [[nodiscard]] qsizetype bytesPerFrame() const
    {
        return qsizetype{2} * channels;
    }

    // The first cut point at or after offset.
    [[nodiscard]] qsizetype nextCutPoint(qsizetype offset) const;
    // Whole frames' bytes lasting about the given time.
    [[nodiscard]] qsizetype bytesFor(int milliseconds) const;
};

// What counts as a pause: every sample at most this loud for at least this long.
struct PauseRule
{
    int silentLevel = 64;
    int minimumMilliseconds = 5;
};

// Reads a RIFF/WAVE file of 16-bit PCM (plain or extensible format, any rate, one to eight
// channels). Every read is bounds-checked; anything else fails with the reason.
[[nodiscard]] std::variant<PcmClip, std::string> decodePcmWav(const QByteArray& file, PauseRule pauses = {});

} // namespace qv::plugins
