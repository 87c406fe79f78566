/*
 * Derives the log and download folders from one data root, which is looked up again on each call,
 * so a root set by a test takes effect at once.
 */
#include "storage_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace qv {

namespace {

std::optional<QString>& overrideSlot()
{
    static std::optional<QString> root;
    return root;
}

std::optional<QString> child(const QString& name)
{
    // An absent root is passed on as nullopt; joining the name to an empty root would give a path
    // relative to the working directory.
    const auto root = StoragePaths::getDataRootDir();
    if (!root) {
        return std::nullopt;
    }
    return QDir(*root).filePath(name);
}

} // namespace

std::optional<QString> StoragePaths::getDataRootDir()
{
    if (overrideSlot()) {
        if (overrideSlot()->isEmpty()) {
            return std::nullopt;
        }
        return *overrideSlot();
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) {
        return std::nullopt;
    }
    return documents;
}

std::optional<QString> StoragePaths::getLogsRootDir()
{
    return child(QStringLiteral("logs"));
}

std::optional<QString> StoragePaths::getDownloadsRootDir()
{
    return child(QStringLiteral("downloads"));
}

void StoragePaths::setDataRootForTesting(std::optional<QString> root)
{
    overrideSlot() = std::move(root);
}

} // namespace qv
