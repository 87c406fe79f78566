#pragma once

#include "core/protocol/directory_parser.h"

#include <QAbstractItemModel>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

// The figures of the upload tree's rows. Cancelled sessions (status 4) are left out of sizes and
// aggregate progress.
namespace upload_tree {

enum class Level
{
    Device,
    Group,
    Session,
};

[[nodiscard]] QString fileSizeText(std::int64_t bytes);
[[nodiscard]] QString patientDisplayText(const DirGroup& group);
[[nodiscard]] std::int64_t totalSize(const std::vector<const SessionMeta*>& sessions);
// Size-weighted mean over the sized sessions when any is sized, else the plain mean; 0 with none.
[[nodiscard]] double aggregateProgress(const std::vector<const SessionMeta*>& sessions);
// At least one unfinished, uncancelled session and every such session paused (status 5).
[[nodiscard]] bool isPaused(const std::vector<const SessionMeta*>& sessions);
// "上传失败", "暂停中" or empty for a device or folder row; a session row adds "上传取消".
[[nodiscard]] QString statusLabel(Level level, const std::vector<const SessionMeta*>& sessions);

[[nodiscard]] std::vector<const SessionMeta*> sessionsOf(const DirectoryResult& entry);
[[nodiscard]] std::vector<const SessionMeta*> sessionsOf(const DirGroup& group);

} // namespace upload_tree

// One list of the upload tree (current uploads, uploaded or exceptions) as a three-level item
// model: device > patient folder > session. The model holds its own copy of the list and
// addresses rows by indices into it, so a report that replaces the state's list never leaves a
// row pointing into freed entries; every change of the list resets the model.
class DirectoryTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role
    {
        KeyRole = Qt::UserRole + 1, // "tree-node-device-" + SN, …
        ActionKeyRole,              // K of "upload-row-action-…-" + K
        LevelRole,                  // upload_tree::Level as int
        TitleRole,
        SizeTextRole,
        ProgressRole, // double, 0..100
        StatusLabelRole,
        PausedRole,
        CheckedRole,
        ExpandedRole,
        HasExpanderRole,
    };

    explicit DirectoryTreeModel(QObject* parent = nullptr);

    void setResults(std::vector<DirectoryResult> results);

    [[nodiscard]] const std::vector<DirectoryResult>& results() const
    {
        return m_results;
    }

    // Address of a row in the list: device, and folder and session where the row has them.
    struct Path
    {
        int device = -1;
        int group = -1;
        int session = -1;
    };

    [[nodiscard]] static Path pathOf(const QModelIndex& index);
    [[nodiscard]] QModelIndex indexOfKey(const QString& rowOrActionKey) const;

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<DirectoryResult> m_results;
};

} // namespace qv
