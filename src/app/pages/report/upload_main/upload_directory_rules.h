#pragma once

#include "core/protocol/directory_parser.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace qv::upload {

// Orders a listing as the page shows it: folders by their newest session start, newest first (a
// folder without sessions last), then by patient number and patient name; the sessions of a
// folder by start, then end, newest first, then by name.
void orderDirectoryListing(DirectoryResult& listing);

// Clears every check mark of the listing, its folders and sessions; true when one was set.
bool clearDirectoryChecks(DirectoryResult& listing);

// Recomputes the folder and listing marks from the session marks. A folder without sessions counts
// as all checked.
void recomputeDirectoryChecks(DirectoryResult& listing);

// The name a patient folder is shown under: "name（number）", the name or the number alone, or
// "未命名病人".
[[nodiscard]] QString groupDisplayName(const DirGroup& group);

// One row of the by-record list: a session named by its folder and its place in the folder.
struct SessionEntryRef
{
    int groupIndex = 0;
    int sessionIndex = 0;
};

// Every session of the listing, newest start first, then newest end, then folder display name and
// session name (character-code order).
[[nodiscard]] std::vector<SessionEntryRef> sessionsByRecord(const DirectoryResult& listing);

// The by-record order of one listing, kept while what it was made from stays as it was: the
// sessions of each folder, their times and names, and the folder names. A tick changes marks
// only, and a listing of thousands is checked in one pass instead of sorted again.
class ByRecordOrderCache
{
public:
    [[nodiscard]] const std::vector<SessionEntryRef>& orderOf(const DirectoryResult& listing);

private:
    struct SessionKey
    {
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
        QString name;
    };

    [[nodiscard]] bool holds(const DirectoryResult& listing) const;

    bool m_isMade = false;
    std::vector<SessionEntryRef> m_order;
    std::vector<QString> m_groupNames;
    std::vector<std::size_t> m_groupSizes;
    std::vector<SessionKey> m_keys; // folder by folder, in stored order
};

// The number and total size of the checked sessions over the listings.
struct UploadSelectionSummary
{
    int count = 0;
    std::int64_t totalBytes = 0;
};

[[nodiscard]] UploadSelectionSummary selectionSummary(const std::vector<DirectoryResult>& listings);

// A session's size as the tree shows it: MiB with one decimal, "1.0 MB".
[[nodiscard]] QString sessionSizeText(std::int64_t bytes);

} // namespace qv::upload
