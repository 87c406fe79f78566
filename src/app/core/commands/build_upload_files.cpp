/*
 * Lays out upload commands as bytes and spreads long name lists over several payloads.
 * buildUploadPayloadBatchBuffers cuts the groups into portions, has buildUpload72PayloadBuffer
 * serialise each one, and returns every payload with the groups it carries. Folder and session
 * names go through writeFixedString, which keeps their fields at a fixed width.
 */
#include "build_upload_files.h"

#include <algorithm>

namespace qv {

void writeFixedString(std::vector<std::uint8_t>& buffer, const QString& text, std::size_t width)
{
    const QByteArray utf8 = text.toUtf8();
    // The cut and the padding count UTF-8 bytes, not characters: at width 8, abc gives 3 bytes and
    // 5 zeros, and a text that fills the width has no closing zero.
    const std::size_t used = std::min(width, static_cast<std::size_t>(utf8.size()));
    buffer.insert(buffer.end(), utf8.begin(), utf8.begin() + static_cast<qsizetype>(used));
    buffer.insert(buffer.end(), width - used, 0);
}

std::vector<std::uint8_t> buildUpload72PayloadBuffer(const std::vector<Upload72CommandGroup>& groups,
                                                     std::uint8_t opcode)
{
    std::vector<std::uint8_t> buffer{opcode, 0};
    for (const Upload72CommandGroup& group : groups) {
        writeFixedString(buffer, group.parentDir, upload72FolderWidth);
        const auto count = static_cast<std::uint16_t>(group.sessionNames.size());
        // Low byte first: 300 names are 0x012C, written as 2C 01.
        buffer.push_back(static_cast<std::uint8_t>(count & 0xFF));
        buffer.push_back(static_cast<std::uint8_t>(count >> 8));
        for (const QString& name : group.sessionNames) {
            writeFixedString(buffer, name, upload72NameWidth);
        }
    }
    return buffer;
}

std::vector<Upload72PayloadBatch> buildUploadPayloadBatchBuffers(const std::vector<Upload72CommandGroup>& groups,
                                                                 std::uint8_t opcode)
{
    std::vector<Upload72PayloadBatch> batches;
    std::vector<Upload72CommandGroup> current;
    std::size_t count = 0;
    const auto close = [&] {
        Upload72PayloadBatch batch;
        batch.payload = buildUpload72PayloadBuffer(current, opcode);
        batch.groups = std::exchange(current, {});
        batches.push_back(std::move(batch));
        count = 0;
    };
    for (const Upload72CommandGroup& group : groups) {
        qsizetype next = 0;
        while (next < group.sessionNames.size()) {
            // Closing only when another name follows avoids an empty batch. With a limit of 10,
            // groups of 7 and 8 names give a batch of 7 and 3, then one of 5, with the second
            // group's folder in both.
            if (count == upload72MaxNamesPerPayload) {
                close();
            }
            const auto room = static_cast<qsizetype>(upload72MaxNamesPerPayload - count);
            const qsizetype take = std::min(group.sessionNames.size() - next, room);
            current.push_back({group.parentDir, group.sessionNames.mid(next, take)});
            next += take;
            count += static_cast<std::size_t>(take);
        }
    }
    if (!current.empty()) {
        close();
    }
    return batches;
}

} // namespace qv
