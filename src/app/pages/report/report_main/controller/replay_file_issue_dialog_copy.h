#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace qv {

// The five texts of the dialog that asks before missing or damaged replay files are fetched.
struct ReplayFileIssueDialogCopy
{
    QString title;
    QString leadLine;
    std::optional<QString> sizeLine;
    QString question;
    std::optional<QString> largeFileNote;

    friend bool operator==(const ReplayFileIssueDialogCopy&, const ReplayFileIssueDialogCopy&) = default;
};

// Downloads of this many bytes or more, or of an unknown size, are asked for first.
inline constexpr std::int64_t kReplayLargeDownloadBytes = 104857600;

[[nodiscard]] inline bool replayDownloadNeedsAsking(std::int64_t bytes)
{
    return bytes <= 0 || bytes >= kReplayLargeDownloadBytes;
}

} // namespace qv
