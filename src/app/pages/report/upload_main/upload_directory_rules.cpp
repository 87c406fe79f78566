#include "upload_directory_rules.h"

#include <algorithm>
#include <utility>

namespace qv::upload {

namespace {

std::int64_t newestStart(const DirGroup& group)
{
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
    std::vector<std::pair<std::int64_t, DirGroup>> keyed;
    keyed.reserve(listing.groups.size());
    for (DirGroup& group : listing.groups) {
        const std::int64_t newest = newestStart(group);
        keyed.emplace_back(newest, std::move(group));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first > b.first;
        }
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
        group.isChecked =
            std::ranges::all_of(group.children, [](const SessionMeta& session) { return session.isChecked; });
        all = all && group.isChecked;
    }
    listing.isChecked = all;
}

QString groupDisplayName(const DirGroup& group)
{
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

std::vector<SessionEntryRef> sessionsByRecord(const DirectoryResult& listing)
{
    std::vector<SessionEntryRef> entries;
    std::vector<QString> names(listing.groups.size());
    for (std::size_t g = 0; g < listing.groups.size(); ++g) {
        names[g] = groupDisplayName(listing.groups[g]);
        for (std::size_t s = 0; s < listing.groups[g].children.size(); ++s) {
            entries.push_back({static_cast<int>(g), static_cast<int>(s)});
        }
    }
    const auto session = [&listing](const SessionEntryRef& e) -> const SessionMeta& {
        return listing.groups[static_cast<std::size_t>(e.groupIndex)]
            .children[static_cast<std::size_t>(e.sessionIndex)];
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const SessionEntryRef& a, const SessionEntryRef& b) {
        const SessionMeta& sa = session(a);
        const SessionMeta& sb = session(b);
        if (sa.startMs != sb.startMs) {
            return sa.startMs > sb.startMs;
        }
        if (sa.endMs != sb.endMs) {
            return sa.endMs > sb.endMs;
        }
        const int byGroup = QString::compare(names[static_cast<std::size_t>(a.groupIndex)],
                                             names[static_cast<std::size_t>(b.groupIndex)]);
        if (byGroup != 0) {
            return byGroup < 0;
        }
        return QString::compare(sa.name, sb.name) < 0;
    });
    return entries;
}

UploadSelectionSummary selectionSummary(const std::vector<DirectoryResult>& listings)
{
    UploadSelectionSummary summary;
    for (const DirectoryResult& listing : listings) {
        for (const DirGroup& group : listing.groups) {
            for (const SessionMeta& session : group.children) {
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
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

} // namespace qv::upload
