/*
 * Presents a list of device upload results as a three-level Qt item model and works out the
 * figures its rows show. An index stores its ancestors' positions in the internal id, which
 * pathOf() unpacks and which index(), parent(), rowCount() and data() rely on. data() gathers the
 * sessions under a row and passes them to the upload_tree helpers for size, progress and status.
 * Those helpers work on borrowed session pointers, so the results must stay unchanged while they
 * run.
 */
#include "directory_tree_model.h"

#include <algorithm>

namespace qv {

namespace upload_tree {

// Units step by 1024: 1023 gives "1023 B" and 1536 gives "1.50 KB". Zero and negative sizes give
// "0 B".
QString fileSizeText(std::int64_t bytes)
{
    if (bytes < 1) {
        return QStringLiteral("0 B");
    }
    constexpr std::int64_t kb = 1024;
    constexpr std::int64_t mb = kb * 1024;
    constexpr std::int64_t gb = mb * 1024;
    if (bytes < kb) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    if (bytes < mb) {
        return QString::number(static_cast<double>(bytes) / kb, 'f', 2) + QStringLiteral(" KB");
    }
    if (bytes < gb) {
        return QString::number(static_cast<double>(bytes) / mb, 'f', 2) + QStringLiteral(" MB");
    }
    return QString::number(static_cast<double>(bytes) / gb, 'f', 2) + QStringLiteral(" GB");
}

// Falls back from patient to case number to folder name; blanks count as missing in the first two,
// and the folder name is returned untrimmed.
QString patientDisplayText(const DirGroup& group)
{
    if (!group.patient.trimmed().isEmpty()) {
        return group.patient.trimmed();
    }
    if (!group.caseNo.trimmed().isEmpty()) {
        return group.caseNo.trimmed();
    }
    return group.parentDir;
}

std::int64_t totalSize(const std::vector<const SessionMeta*>& sessions)
{
    std::int64_t total = 0;
    for (const SessionMeta* s : sessions) {
        if (s->uploadStatus != 4) {
            total += s->fileSize;
        }
    }
    return total;
}

// On a scale of 0 to 100: 100 bytes at 20 and 300 bytes at 60 give (2000 + 18000) / 400 = 50. The
// result isn't clamped here.
double aggregateProgress(const std::vector<const SessionMeta*>& sessions)
{
    double sizedTotal = 0;
    double weighted = 0;
    double plain = 0;
    int count = 0;
    for (const SessionMeta* s : sessions) {
        if (s->uploadStatus == 4) {
            continue;
        }
        ++count;
        plain += s->progress;
        if (s->fileSize > 0) {
            sizedTotal += static_cast<double>(s->fileSize);
            weighted += static_cast<double>(s->fileSize) * s->progress;
        }
    }
    if (sizedTotal > 0) {
        return weighted / sizedTotal;
    }
    return count > 0 ? plain / count : 0;
}

// Finished and cancelled sessions have no say, so one paused and one finished session count as
// paused, while one paused and one running don't. Without an unfinished session the answer is
// false.
bool isPaused(const std::vector<const SessionMeta*>& sessions)
{
    bool any = false;
    for (const SessionMeta* s : sessions) {
        if (s->uploadStatus == 4 || s->progress >= 100) {
            continue;
        }
        if (s->uploadStatus != 5) {
            return false;
        }
        any = true;
    }
    return any;
}

// Order sets the priority: a failed session outranks paused ones beside it. Cancellation is named
// for a session row alone, since a device or folder may hold other sessions that still run.
QString statusLabel(Level level, const std::vector<const SessionMeta*>& sessions)
{
    if (level == Level::Session && !sessions.empty() && sessions.front()->uploadStatus == 4) {
        return QStringLiteral("上传取消");
    }
    if (std::any_of(sessions.begin(), sessions.end(), [](const SessionMeta* s) { return s->uploadStatus == 6; })) {
        return QStringLiteral("上传失败");
    }
    return isPaused(sessions) ? QStringLiteral("暂停中") : QString();
}

// The pointers lead into the group's own vector and dangle once it is changed, moved or destroyed.
std::vector<const SessionMeta*> sessionsOf(const DirGroup& group)
{
    std::vector<const SessionMeta*> sessions;
    for (const SessionMeta& s : group.children) {
        sessions.push_back(&s);
    }
    return sessions;
}

std::vector<const SessionMeta*> sessionsOf(const DirectoryResult& entry)
{
    std::vector<const SessionMeta*> sessions;
    for (const DirGroup& g : entry.groups) {
        for (const SessionMeta& s : g.children) {
            sessions.push_back(&s);
        }
    }
    return sessions;
}

} // namespace upload_tree

namespace {

// Internal ids: the parent's row + 1 packed per level, so parent() needs no pointer.
// Device rows: id 0. Folder rows: id = device + 1. Session rows: id = ((group + 1) << 32) | (device + 1).
constexpr quintptr kDeviceId = 0;

// The + 1 keeps device 0 apart from kDeviceId.
quintptr groupId(int device)
{
    return static_cast<quintptr>(device) + 1;
}

// Device 2, folder 0 gives 0x100000003. The folder part is at least 1, so a non-zero upper half
// marks a session row; this needs a 64-bit quintptr.
quintptr sessionId(int device, int group)
{
    return (static_cast<quintptr>(group + 1) << 32) | (static_cast<quintptr>(device) + 1);
}

} // namespace

DirectoryTreeModel::DirectoryTreeModel(QObject* parent)
    : QAbstractItemModel(parent)
{
}

// The swap has to sit between the two reset calls, as old indices may name rows that the new list
// lacks. Views drop their expansion on a reset and must restore it.
void DirectoryTreeModel::setResults(std::vector<DirectoryResult> results)
{
    beginResetModel();
    m_results = std::move(results);
    endResetModel();
}

// The level is read from the id, the row's own place from row(). Id 3 at row 1 is device 2, folder
// 1; id 0x100000003 at row 4 is device 2, folder 0, session 4.
DirectoryTreeModel::Path DirectoryTreeModel::pathOf(const QModelIndex& index)
{
    Path path;
    if (!index.isValid()) {
        return path;
    }
    const quintptr id = index.internalId();
    if (id == kDeviceId) {
        path.device = index.row();
    } else if ((id >> 32) == 0) {
        path.device = static_cast<int>(id) - 1;
        path.group = index.row();
    } else {
        path.device = static_cast<int>(id & 0xFFFFFFFFu) - 1;
        path.group = static_cast<int>(id >> 32) - 1;
        path.session = index.row();
    }
    return path;
}

QModelIndex DirectoryTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // Session rows report no children, so a request below one ends here and the code further down
    // sees device or folder parents only.
    if (row < 0 || column != 0 || row >= rowCount(parent)) {
        return {};
    }
    if (!parent.isValid()) {
        return createIndex(row, 0, kDeviceId);
    }
    const Path p = pathOf(parent);
    if (p.group < 0) {
        return createIndex(row, 0, groupId(p.device));
    }
    return createIndex(row, 0, sessionId(p.device, p.group));
}

QModelIndex DirectoryTreeModel::parent(const QModelIndex& child) const
{
    const Path p = pathOf(child);
    // Covers device rows and an invalid child alike, as both leave group at -1.
    if (p.group < 0) {
        return {};
    }
    if (p.session < 0) {
        return createIndex(p.device, 0, kDeviceId);
    }
    return createIndex(p.group, 0, groupId(p.device));
}

int DirectoryTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        return static_cast<int>(m_results.size());
    }
    const Path p = pathOf(parent);
    if (p.session >= 0) {
        return 0;
    }
    const DirectoryResult& entry = m_results.at(p.device);
    if (p.group < 0) {
        return static_cast<int>(entry.groups.size());
    }
    return static_cast<int>(entry.groups.at(p.group).children.size());
}

int DirectoryTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

// Depth-first search that takes the full row key or the bare action key and returns the first
// match, or an invalid index. Each comparison goes through data(), so the cost grows with the
// whole tree.
QModelIndex DirectoryTreeModel::indexOfKey(const QString& key) const
{
    for (int d = 0; d < rowCount(); ++d) {
        const QModelIndex device = index(d, 0);
        if (device.data(KeyRole) == key || device.data(ActionKeyRole) == key) {
            return device;
        }
        for (int g = 0; g < rowCount(device); ++g) {
            const QModelIndex group = index(g, 0, device);
            if (group.data(KeyRole) == key || group.data(ActionKeyRole) == key) {
                return group;
            }
            for (int s = 0; s < rowCount(group); ++s) {
                const QModelIndex session = index(s, 0, group);
                if (session.data(KeyRole) == key || session.data(ActionKeyRole) == key) {
                    return session;
                }
            }
        }
    }
    return {};
}

QVariant DirectoryTreeModel::data(const QModelIndex& index, int role) const
{
    using namespace upload_tree;
    if (!index.isValid()) {
        return {};
    }
    const Path p = pathOf(index);
    const DirectoryResult& entry = m_results.at(p.device);
    // Starts with the device's values; a folder and then a session overwrite them as the path goes
    // deeper.
    Level level = Level::Device;
    QString actionKey = QStringLiteral("device-") + entry.sn;
    QString title = QStringLiteral("设备SN： ") + entry.sn;
    std::vector<const SessionMeta*> sessions = sessionsOf(entry);
    bool checked = entry.isChecked;
    bool expanded = entry.isExpanded;
    std::int64_t size = 0;
    if (p.group >= 0) {
        const DirGroup& group = entry.groups.at(p.group);
        level = Level::Group;
        actionKey = QStringLiteral("group-") + entry.sn + QLatin1Char('-') + group.parentDir;
        title = patientDisplayText(group);
        sessions = sessionsOf(group);
        checked = group.isChecked;
        expanded = group.isExpanded;
        if (p.session >= 0) {
            const SessionMeta& session = group.children.at(p.session);
            level = Level::Session;
            actionKey = QStringLiteral("session-") + entry.sn + QLatin1Char('-') + group.parentDir + QLatin1Char('-')
                        + session.name;
            title = session.name;
            sessions = {&session};
            checked = session.isChecked;
            expanded = false;
            size = session.fileSize; // a cancelled session still shows its own size
        }
    }
    // Device and folder rows show a sum that leaves cancelled sessions out.
    if (level != Level::Session) {
        size = totalSize(sessions);
    }
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return title;
    case KeyRole:
        return QStringLiteral("tree-node-") + actionKey;
    case ActionKeyRole:
        return actionKey;
    case LevelRole:
        return static_cast<int>(level);
    case SizeTextRole:
        return fileSizeText(size);
    case ProgressRole:
        // A session reports its own progress, because aggregateProgress() would give 0 for a
        // cancelled one.
        return level == Level::Session ? static_cast<double>(sessions.front()->progress) : aggregateProgress(sessions);
    case StatusLabelRole:
        return statusLabel(level, sessions);
    case PausedRole:
        return isPaused(sessions);
    case CheckedRole:
        return checked;
    case ExpandedRole:
        return expanded;
    case HasExpanderRole:
        return level != Level::Session;
    default:
        return {};
    }
}

} // namespace qv
