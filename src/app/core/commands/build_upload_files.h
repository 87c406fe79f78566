#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

// Upload-control commands (type 72): what the callers ask for, what they get back, and the
// payloads of the frames. Payload: opcode, 0, then per group entry the folder name (UTF-8 cut to
// 32 bytes, zero filled), the number of names (uint16, little-endian) and the names (UTF-8 cut to
// 24 bytes each, zero filled); at most 50 names per payload. Cuts fall on bytes, whatever
// character they split: the device reads fixed-width byte fields.
namespace qv {

struct Upload72CommandGroup
{
    QString parentDir;
    QStringList sessionNames; // in order

    friend bool operator==(const Upload72CommandGroup&, const Upload72CommandGroup&) = default;
};

struct Upload72DeviceCommand
{
    QString deviceSn;
    std::vector<Upload72CommandGroup> groups;
};

struct Upload72PayloadBatch
{
    std::vector<Upload72CommandGroup> groups; // the entries of this payload
    std::vector<std::uint8_t> payload;
};

enum class Upload72CommandPromptLevel
{
    success,
    warning,
    error,
};

struct Upload72CommandResult
{
    Upload72CommandPromptLevel level = Upload72CommandPromptLevel::error;
    QString message;
    bool hasSucceededSessions = false; // at least one session was done

    friend bool operator==(const Upload72CommandResult&, const Upload72CommandResult&) = default;
};

inline constexpr std::size_t upload72MaxNamesPerPayload = 50;
inline constexpr std::size_t upload72FolderWidth = 32;
inline constexpr std::size_t upload72NameWidth = 24;

// The payloads of one device's groups, in order; a group larger than the room left continues in
// the next payload under the same folder; groups without names add nothing.
[[nodiscard]] std::vector<Upload72PayloadBatch>
buildUploadPayloadBatchBuffers(const std::vector<Upload72CommandGroup>& groups, std::uint8_t opcode);

// One payload of the given entries (they must hold at most 50 names in all).
[[nodiscard]] std::vector<std::uint8_t> buildUpload72PayloadBuffer(const std::vector<Upload72CommandGroup>& groups,
                                                                   std::uint8_t opcode);

// Appends the UTF-8 of text cut to width bytes and zero filled to exactly width.
void writeFixedString(std::vector<std::uint8_t>& buffer, const QString& text, std::size_t width);

} // namespace qv
