#pragma once

#include "common/utils/logger_file.h"
#include "common/utils/storage_paths.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace qv::test {

// Points the log root at a temporary folder for its lifetime; text() gives every line written to
// the start-up log family so far.
class CapturedStartupLog
{
public:
    CapturedStartupLog()
    {
        LoggerFile::flush();
        StoragePaths::setDataRootForTesting(m_root.path());
    }

    ~CapturedStartupLog()
    {
        LoggerFile::flush();
        StoragePaths::setDataRootForTesting(std::nullopt);
    }

    CapturedStartupLog(const CapturedStartupLog&) = delete;
    CapturedStartupLog& operator=(const CapturedStartupLog&) = delete;

    [[nodiscard]] QString text() const
    {
        return folderText(QStringLiteral("logs/startup"));
    }

    // Every line written so far to the log family in the given folder below the log root.
    [[nodiscard]] QString folderText(const QString& logFolder) const
    {
        LoggerFile::flush();
        const QDir folder(m_root.filePath(logFolder));
        QString all;
        for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                all += QString::fromUtf8(file.readAll());
            }
        }
        return all;
    }

private:
    QTemporaryDir m_root;
};

} // namespace qv::test
