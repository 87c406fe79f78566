/*
 * Sorts directory listings, keeps the check marks of listing, folders and sessions in step, and
 * makes the names, totals and sizes shown for them. The by-record order is a list of index pairs
 * into the listing, not copies of sessions, so it is valid only while folders and sessions keep
 * their places. Its cache compares the listing with the sort keys it stored and sorts again on a
 * difference. Check marks are not among those keys, so ticking a box leaves the order in place.
 */
#include "upload_directory_rules.h"

#include <algorithm>
#include <utility>

namespace qv::upload {

namespace {

std::int64_t newestStart(const DirGroup& group)
{
    // A folder without sessions keeps -1, below any start time from 0 up, which puts it last.
    std::int64_t newest = -1;
    for (const SessionMeta& session : group.children) {
        newest = std::max(newest, session.startMs);
    }
    return newest;
}

} // namespace

void orderDirectoryListing(DirectoryResult& listing)
{
    for (DirGroup& group : listing.groups) {
        std::stable_sort(group.children.begin(), group.children.end(), [](const SessionMeta& a, const SessionMeta& b) {
            if (a.startMs != b.startMs) {
                return a.startMs > b.startMs;
            }
            if (a.endMs != b.endMs) {
                return a.endMs > b.endMs;
            }
            return QString::compare(a.name, b.name) < 0;
        });
    }
    // The newest start is worked out once per folder instead of in each comparison. The folders
    // are moved rather than copied, so the listing holds emptied ones until it is refilled below.
    std::vector<std::pair<std::int64_t, DirGroup>> keyed;
    keyed.reserve(listing.groups.size());
    for (DirGroup& group : listing.groups) {
        // Must be read before the move on the next line, which takes the sessions out of the
        // group.
        const std::int64_t newest = newestStart(group);
        keyed.emplace_back(newest, std::move(group));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first > b.first;
        }
        // Numbers are compared as text by character code, so "10" comes before "9".
        if (const int byCase = QString::compare(a.second.caseNo, b.second.caseNo); byCase != 0) {
            return byCase < 0;
        }
        return QString::compare(a.second.patient, b.second.patient) < 0;
    });
    listing.groups.clear();
    for (auto& [newest, group] : keyed) {
        listing.groups.push_back(std::move(group));
    }
}

bool clearDirectoryChecks(DirectoryResult& listing)
{
    bool changed = std::exchange(listing.isChecked, false);
    for (DirGroup& group : listing.groups) {
        // The exchange stands left of the ||, so the mark is cleared even when changed is already
        // true; the other way round, short-circuiting would skip it.
        changed = std::exchange(group.isChecked, false) || changed;
        for (SessionMeta& session : group.children) {
            changed = std::exchange(session.isChecked, false) || changed;
        }
    }
    return changed;
}

void recomputeDirectoryChecks(DirectoryResult& listing)
{
    bool all = true;
    for (DirGroup& group : listing.groups) {
        // all_of is true for an empty range, so a folder without sessions does not hold the
        // listing back, and a listing without folders ends up checked.
        group.isChecked =
            std::ranges::all_of(group.children, [](const SessionMeta& session) { return session.isChecked; });
        all = all && group.isChecked;
    }
    listing.isChecked = all;
}

QString groupDisplayName(const DirGroup& group)
{
    // Trimmed first, so a name or number of blanks counts as missing.
    const QString name = group.patient.trimmed();
    const QString number = group.caseNo.trimmed();
    if (!name.isEmpty() && !number.isEmpty()) {
        return name + QStringLiteral("（") + number + QStringLiteral("）");
    }
    if (!name.isEmpty()) {
        return name;
    }
    if (!number.isEmpty()) {
        return number;
    }
    return QStringLiteral("未命名病人");
}

namespace {

// The by-record comparison over one listing; the folder display names are made once.
class UploadByRecordOrder
{
public:
    explicit UploadByRecordOrder(const DirectoryResult& listing)
        : m_listing(listing)
        , m_nameRanks(listing.groups.size())
    {
        // Sessions that start and end together are common in a full card: their folders are
        // compared by rank, made once from the names, not by text each time.
        std::vector<QString> names(listing.groups.size());
        std::vector<std::size_t> byName(listing.groups.size());
        for (std::size_t g = 0; g < listing.groups.size(); ++g) {
            names[g] = groupDisplayName(listing.groups[g]);
            byName[g] = g;
        }
        // Sorts folder indexes and leaves the names in place, so each rank can be written back
        // under its folder's own index.
        std::ranges::sort(byName,
                          [&names](std::size_t a, std::size_t b) { return QString::compare(names[a], names[b]) < 0; });
        int rank = 0;
        for (std::size_t i = 0; i < byName.size(); ++i) {
            // The rank rises only where the name changes: folders "A", "B", "A" sort to A, A, B
            // and get the ranks 0, 1, 0 in folder order. Equal names thus tie, and the session
            // name decides.
            if (i > 0 && names[byName[i]] != names[byName[i - 1]]) {
                ++rank;
            }
            m_nameRanks[byName[i]] = rank;
        }
    }

    // Negative when a comes first, positive when b does, 0 on a full tie.
    [[nodiscard]] int compare(const SessionEntryRef& a, const SessionEntryRef& b) const
    {
        const SessionMeta& sa = session(a);
        const SessionMeta& sb = session(b);
        if (sa.startMs != sb.startMs) {
            // Compared instead of subtracted, because a difference of 64-bit times may not fit the
            // int result.
            return sa.startMs > sb.startMs ? -1 : 1;
        }
        if (sa.endMs != sb.endMs) {
            return sa.endMs > sb.endMs ? -1 : 1;
        }
        // Ranks lie between 0 and the number of folders, so this subtraction cannot overflow.
        const int byGroup =
            m_nameRanks[static_cast<std::size_t>(a.groupIndex)] - m_nameRanks[static_cast<std::size_t>(b.groupIndex)];
        if (byGroup != 0) {
            return byGroup;
        }
        return QString::compare(sa.name, sb.name);
    }

private:
    [[nodiscard]] const SessionMeta& session(const SessionEntryRef& e) const
    {
        return m_listing.groups[static_cast<std::size_t>(e.groupIndex)]
            .children[static_cast<std::size_t>(e.sessionIndex)];
    }

    // Held by reference: the listing must outlive this object and keep its folders in place, or
    // the ranks no longer match.
    const DirectoryResult& m_listing;
    std::vector<int> m_nameRanks; // equal names, equal ranks; ranks ascend with the names
};

} // namespace

std::vector<SessionEntryRef> sessionsByRecord(const DirectoryResult& listing)
{
    std::vector<SessionEntryRef> entries;
    for (std::size_t g = 0; g < listing.groups.size(); ++g) {
        for (std::size_t s = 0; s < listing.groups[g].children.size(); ++s) {
            entries.push_back({static_cast<int>(g), static_cast<int>(s)});
        }
    }
    const UploadByRecordOrder order(listing);
    // Stable, so sessions that tie on every key keep the order they have in the listing.
    std::stable_sort(entries.begin(), entries.end(), [&order](const SessionEntryRef& a, const SessionEntryRef& b) {
        return order.compare(a, b) < 0;
    });
    return entries;
}

// The reference points into the cache, and a later call with a changed listing overwrites what it
// shows. Callers that need the order for longer must copy it.
const std::vector<SessionEntryRef>& ByRecordOrderCache::orderOf(const DirectoryResult& listing)
{
    if (m_isMade && holds(listing)) {
        return m_order;
    }
    m_order = sessionsByRecord(listing);
    m_groupNames.clear();
    m_groupSizes.clear();
    m_keys.clear();
    for (const DirGroup& group : listing.groups) {
        m_groupNames.push_back(groupDisplayName(group));
        m_groupSizes.push_back(group.children.size());
        // Keys of all folders lie in one flat list; the stored sizes tell where each folder's part
        // ends.
        for (const SessionMeta& session : group.children) {
            m_keys.push_back({session.startMs, session.endMs, session.name});
        }
    }
    m_isMade = true;
    return m_order;
}

bool ByRecordOrderCache::holds(const DirectoryResult& listing) const
{
    if (listing.groups.size() != m_groupNames.size()) {
        return false;
    }
    // Runs on across folders: with sizes 2 and 3, the second folder starts at key 2. Each size is
    // checked before its sessions are read, which keeps k inside m_keys.
    std::size_t k = 0;
    for (std::size_t g = 0; g < listing.groups.size(); ++g) {
        const DirGroup& group = listing.groups[g];
        // The display name is compared because the sort uses it; a changed patient or number that
        // yields the same text leaves the order valid.
        if (group.children.size() != m_groupSizes[g] || groupDisplayName(group) != m_groupNames[g]) {
            return false;
        }
        for (const SessionMeta& session : group.children) {
            const SessionKey& key = m_keys[k++];
            if (session.startMs != key.startMs || session.endMs != key.endMs || session.name != key.name) {
                return false;
            }
        }
    }
    return true;
}

UploadSelectionSummary selectionSummary(const std::vector<DirectoryResult>& listings)
{
    UploadSelectionSummary summary;
    for (const DirectoryResult& listing : listings) {
        for (const DirGroup& group : listing.groups) {
            for (const SessionMeta& session : group.children) {
                // Only session marks count, so the sum is right even before the folder marks are
                // recomputed.
                if (session.isChecked) {
                    ++summary.count;
                    summary.totalBytes += session.fileSize;
                }
            }
        }
    }
    return summary;
}

QString sessionSizeText(std::int64_t bytes)
{
    // Divides by 1024 * 1024, so 1572864 bytes give "1.5 MB".
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

} // namespace qv::upload
