/*
 * Builds small WAV files in memory and checks what decodePcmWav makes of them: a PcmClip with
 * samples and cut points, or an error text. The helpers nest: putU16 and putU32 write the numbers,
 * formatBody and samples make chunk bodies, chunk adds a tag and a size, and wav wraps the result
 * in the RIFF header. Sizes are passed separately from the bodies, so a case can declare one that
 * does not match. Cut points are byte offsets into the samples, so their expected values are frame
 * numbers times the frame size.
 */
#include "plugins/audio_player/pcm_clip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qv::plugins {
namespace {

void putU16(QByteArray& out, std::uint16_t value)
{
    // WAV numbers are little-endian, so 0x1234 is written as 34 12.
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void putU32(QByteArray& out, std::uint32_t value)
{
    putU16(out, std::uint16_t(value & 0xFFFF));
    putU16(out, std::uint16_t(value >> 16));
}

// Writes declaredSize as given, without measuring the body: the padded case passes four bytes and
// declares three, and the cut-short case declares 1000 for nine.
QByteArray chunk(const char* tag, const QByteArray& body, std::uint32_t declaredSize)
{
    QByteArray out(tag, 4);
    putU32(out, declaredSize);
    out.append(body);
    return out;
}

QByteArray
formatBody(std::uint16_t code, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, bool extensible)
{
    QByteArray body;
    // An extensible header has 0xFFFE in this place and carries the real format code at the start
    // of the sub-format further down.
    putU16(body, extensible ? 0xFFFE : code);
    putU16(body, channels);
    putU32(body, rate);
    // Bytes per second, then bytes per frame: 8000 Hz mono at 16 bits gives 16000 and 2.
    putU32(body, rate * channels * bits / 8);
    putU16(body, std::uint16_t(channels * bits / 8));
    putU16(body, bits);
    if (extensible) {
        // The extension that follows is 2 + 4 + 2 + 14 = 22 bytes. With the 16 bytes of the basic
        // format and this size field, that makes the 40 the extensible cases declare.
        putU16(body, 22);
        putU16(body, bits);
        putU32(body, 0);
        putU16(body, code);
        // Filler for the rest of the 16-byte sub-format; the extensible case must decode with it.
        body.append(QByteArray(14, '\x01'));
    }
    return body;
}

QByteArray samples(const std::vector<std::int16_t>& values)
{
    QByteArray out;
    for (const std::int16_t v : values) {
        putU16(out, std::uint16_t(v));
    }
    return out;
}

QByteArray wav(const QByteArray& chunks)
{
    QByteArray out("RIFF");
    // The RIFF size counts the four bytes of "WAVE" and the chunks, but not the eight bytes before
    // them.
    putU32(out, std::uint32_t(chunks.size() + 4));
    out.append("WAVE");
    out.append(chunks);
    return out;
}

// 1 kHz mono: 3 ms of tone, 6 ms of silence, 2 ms of tone, 2 ms of silence.
std::vector<std::int16_t> toneAndPauses()
{
    std::vector<std::int16_t> values;
    values.insert(values.end(), 3, 9000);
    values.insert(values.end(), 6, 0);
    values.insert(values.end(), 2, -9000);
    // Not zero, yet within the level of 64 the cut-point test allows for silence, so only its
    // length keeps this tail from being a pause.
    values.insert(values.end(), 2, 10);
    return values;
}

TEST(PcmClipDecode, ReadsPlainAndExtensiblePcmAndRefusesTheRest)
{
    const QByteArray pcm = samples({1, -2, 3, -4});

    struct Case
    {
        const char* name;
        QByteArray file;
        std::string error; // empty: decodes to the four samples
    };

    const QByteArray plainFormat = chunk("fmt ", formatBody(1, 1, 8000, 16, false), 16);
    // Each refused file is matched to its exact message. The float case puts code 3 in the
    // sub-format of an extensible header, so the decoder has to look past 0xFFFE to refuse it.
    const std::vector<Case> cases{
        {"plain", wav(plainFormat + chunk("data", pcm, 8)), {}},
        {"extensible", wav(chunk("fmt ", formatBody(1, 1, 8000, 16, true), 40) + chunk("data", pcm, 8)), {}},
        // An odd-sized chunk before the data carries one padding byte.
        {"padded chunk", wav(plainFormat + chunk("LIST", QByteArray("abc\0", 4), 3) + chunk("data", pcm, 8)), {}},
        // A data size past the file's end keeps the whole frames that are there.
        {"cut short", wav(plainFormat + chunk("data", pcm + QByteArray(1, '\x05'), 1000)), {}},
        {"not RIFF", QByteArray("RIFX") + wav(plainFormat).mid(4), "not a WAV file"},
        {"8-bit",
         wav(chunk("fmt ", formatBody(1, 1, 8000, 8, false), 16) + chunk("data", pcm, 8)),
         "only 16-bit sound files can be played"},
        {"float",
         wav(chunk("fmt ", formatBody(3, 1, 8000, 16, true), 40) + chunk("data", pcm, 8)),
         "only PCM sound files can be played"},
        {"data first", wav(chunk("data", pcm, 8) + plainFormat), "the sound data comes before its format"},
        {"short format",
         wav(chunk("fmt ", QByteArray(8, '\0'), 8) + chunk("data", pcm, 8)),
         "the format chunk is too short"},
        {"format past the end",
         wav(chunk("fmt ", formatBody(1, 1, 8000, 16, false), 60)),
         "the format chunk is cut short"},
        {"no data", wav(plainFormat), "the WAV file has no sound data"},
        {"zero channels",
         wav(chunk("fmt ", formatBody(1, 0, 8000, 16, false), 16) + chunk("data", pcm, 8)),
         "the sound file's channels or rate are out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodePcmWav(c.file);
        if (c.error.empty()) {
            const auto* clip = std::get_if<PcmClip>(&decoded);
            // The message is only evaluated when the clip is missing, and then the variant does
            // hold the error text.
            ASSERT_NE(clip, nullptr) << std::get<std::string>(decoded);
            EXPECT_EQ(clip->sampleRate, 8000);
            EXPECT_EQ(clip->channels, 1);
            // For the cut-short file this also shows that the odd ninth byte was dropped.
            EXPECT_EQ(clip->samples, pcm);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
            EXPECT_EQ(std::get<std::string>(decoded), c.error);
        }
    }
}

TEST(PcmClipDecode, CutPointsLieAtTheStartOfEveryPauseAndAtTheEnd)
{
    const QByteArray file =
        wav(chunk("fmt ", formatBody(1, 1, 1000, 16, false), 16) + chunk("data", samples(toneAndPauses()), 26));
    const auto decoded = decodePcmWav(file, PauseRule{64, 5});
    const auto& clip = std::get<PcmClip>(decoded);
    // The 6 ms pause after the first tone counts; the 2 ms tail is too short to be one.
    EXPECT_EQ(clip.cutPoints, (std::vector<qsizetype>{3 * 2, 13 * 2}));

    struct Case
    {
        qsizetype offset;
        qsizetype cut;
    };

    // The answer is the first cut point at or after the offset: 4 and 6 both give 6, 8 moves on to
    // 26, and an offset past the end, such as 40, still gives the end.
    for (const Case c : {Case{0, 6}, Case{4, 6}, Case{6, 6}, Case{8, 26}, Case{20, 26}, Case{26, 26}, Case{40, 26}}) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(clip.nextCutPoint(c.offset), c.cut);
    }
}

TEST(PcmClipDecode, StereoPausesNeedEveryChannelSilent)
{
    // Left silent throughout, right sounding for the first 6 frames.
    std::vector<std::int16_t> values;
    for (int frame = 0; frame < 12; ++frame) {
        values.push_back(0);
        values.push_back(frame < 6 ? 5000 : 0);
    }
    const QByteArray file = wav(chunk("fmt ", formatBody(1, 2, 1000, 16, false), 16)
                                + chunk("data", samples(values), std::uint32_t(values.size() * 2)));
    const auto& clip = std::get<PcmClip>(decodePcmWav(file, PauseRule{64, 5}));
    // A stereo frame is four bytes, so the cuts lie at 24 and 48. Judging by the silent left
    // channel alone would have put the pause at 0.
    EXPECT_EQ(clip.cutPoints, (std::vector<qsizetype>{6 * 4, 12 * 4}));
}

} // namespace
} // namespace qv::plugins
