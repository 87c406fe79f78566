/*
 * Turns the bytes of a WAV file into a clip of 16-bit samples together with the places where
 * playback may be cut. Decoding walks the chunks in file order, so the format must be accepted
 * before the sound data is reached; the samples are then scanned once for pauses. Failures come
 * back as a message in the variant instead of an exception. The cut points are kept in ascending
 * order and end with the clip's size, which the later binary search for the next cut relies on.
 */
#include "pcm_clip.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace qv::plugins {

namespace {

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatExtensible = 0xFFFE;

// Bounds-checked reads from a byte array it only refers to, so the array must outlive the reader.
class LittleEndianReader
{
public:
    explicit LittleEndianReader(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }

    [[nodiscard]] qsizetype left(qsizetype offset) const
    {
        // An offset past the end gives 0 rather than a negative count; a chunk size larger than
        // the file can lead there, and the chunk loop then stops.
        return offset <= m_bytes.size() ? m_bytes.size() - offset : 0;
    }

    [[nodiscard]] std::optional<std::uint32_t> u32(qsizetype offset) const
    {
        if (offset < 0 || left(offset) < 4) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        // Starts from the last byte, the most significant: 44 AC 00 00 in hex becomes 0xAC44, or
        // 44100.
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | static_cast<std::uint8_t>(m_bytes[offset + i]);
        }
        return value;
    }

    [[nodiscard]] std::optional<std::uint16_t> u16(qsizetype offset) const
    {
        if (offset < 0 || left(offset) < 2) {
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(m_bytes[offset])
                                          | (static_cast<std::uint8_t>(m_bytes[offset + 1]) << 8));
    }

    [[nodiscard]] bool tagAt(qsizetype offset, const char (&tag)[5]) const
    {
        return offset >= 0 && left(offset) >= 4 && m_bytes.mid(offset, 4) == QByteArrayView(tag, 4);
    }

private:
    const QByteArray& m_bytes;
};

struct Format
{
    std::uint16_t code = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
};

std::variant<Format, std::string> readFormat(const LittleEndianReader& in, qsizetype body, std::uint32_t size)
{
    if (size < 16) {
        return std::string("the format chunk is too short");
    }
    // These reads are dereferenced unchecked: the caller has made sure that size bytes exist after
    // body, and the last field ends at byte 16.
    Format format{*in.u16(body), *in.u16(body + 2), *in.u32(body + 4), *in.u16(body + 14)};
    if (format.code == formatExtensible) {
        // The sub-format's first two bytes carry the real format code.
        if (size < 40) {
            return std::string("the extensible format chunk is too short");
        }
        format.code = *in.u16(body + 24);
    }
    if (format.code != formatPcm) {
        return std::string("only PCM sound files can be played");
    }
    if (format.bitsPerSample != 16) {
        return std::string("only 16-bit sound files can be played");
    }
    // The upper rate limit also keeps the later conversion to int lossless.
    if (format.channels < 1 || format.channels > 8 || format.sampleRate < 1000 || format.sampleRate > 384000) {
        return std::string("the sound file's channels or rate are out of range");
    }
    return format;
}

// Returns the byte offset at which each long enough pause begins, then the clip's end. A frame is
// silent only if all its channels are within the silent level.
std::vector<qsizetype> findCutPoints(const PcmClip& clip, PauseRule rule)
{
    const qsizetype frameBytes = clip.bytesPerFrame();
    const qsizetype frames = clip.samples.size() / frameBytes;
    // At 8000 frames a second, a 100 ms rule asks for 800 silent frames; the minimum of 1 covers a
    // product that rounds down to 0.
    const qsizetype minimumPause = std::max<qsizetype>(1, qsizetype{clip.sampleRate} * rule.minimumMilliseconds / 1000);
    const auto* data = reinterpret_cast<const std::uint8_t*>(clip.samples.constData());
    auto frameIsSilent = [&](qsizetype frame) {
        for (int channel = 0; channel < clip.channels; ++channel) {
            const qsizetype at = frame * frameBytes + qsizetype{2} * channel;
            const auto sample = static_cast<std::int16_t>(data[at] | (data[at + 1] << 8));
            // Widening to int first lets -32768 have a positive magnitude.
            if (std::abs(int{sample}) > rule.silentLevel) {
                return false;
            }
        }
        return true;
    };

    std::vector<qsizetype> cuts;
    qsizetype pauseStart = -1;
    for (qsizetype frame = 0; frame < frames; ++frame) {
        if (frameIsSilent(frame)) {
            if (pauseStart < 0) {
                pauseStart = frame;
            }
            // Equality records a pause once, when it reaches the minimum, however long it goes on.
            if (frame - pauseStart + 1 == minimumPause) {
                cuts.push_back(pauseStart * frameBytes);
            }
        } else {
            pauseStart = -1;
        }
    }
    if (cuts.empty() || cuts.back() != clip.samples.size()) {
        cuts.push_back(clip.samples.size());
    }
    return cuts;
}

} // namespace

qsizetype PcmClip::nextCutPoint(qsizetype offset) const
{
    // An offset exactly on a cut point returns that point, not the one after it.
    const auto found = std::lower_bound(cutPoints.begin(), cutPoints.end(), offset);
    return found != cutPoints.end() ? *found : samples.size();
}

qsizetype PcmClip::bytesFor(int milliseconds) const
{
    // Dividing before multiplying by the frame size gives whole frames: 50 ms at 11025 is 551
    // frames, not 551.25.
    return qsizetype{sampleRate} * milliseconds / 1000 * bytesPerFrame();
}

std::variant<PcmClip, std::string> decodePcmWav(const QByteArray& file, PauseRule pauses)
{
    const LittleEndianReader in(file);
    if (!in.tagAt(0, "RIFF") || !in.tagAt(8, "WAVE")) {
        return std::string("not a WAV file");
    }
    std::optional<Format> format;
    qsizetype offset = 12;
    // A chunk header takes 8 bytes, so the size read below cannot fail.
    while (in.left(offset) >= 8) {
        const std::uint32_t size = *in.u32(offset + 4);
        const qsizetype body = offset + 8;
        if (in.tagAt(offset, "fmt ")) {
            if (in.left(body) < qsizetype{size}) {
                return std::string("the format chunk is cut short");
            }
            auto read = readFormat(in, body, size);
            if (auto* error = std::get_if<std::string>(&read)) {
                return *error;
            }
            format = std::get<Format>(read);
        } else if (in.tagAt(offset, "data")) {
            if (!format) {
                return std::string("the sound data comes before its format");
            }
            PcmClip clip;
            clip.sampleRate = static_cast<int>(format->sampleRate);
            clip.channels = format->channels;
            // A recording cut short (or written as a stream) keeps what it holds, in whole frames.
            const qsizetype available = std::min<qsizetype>(size, in.left(body));
            clip.samples = file.mid(body, available - available % clip.bytesPerFrame());
            clip.cutPoints = findCutPoints(clip, pauses);
            return clip;
        }
        // Chunks are padded to an even length.
        offset = body + qsizetype{size} + (size & 1U);
    }
    return std::string(format ? "the WAV file has no sound data" : "the WAV file has no format");
}

} // namespace qv::plugins
