#pragma once

#include "common/utils/logger_file.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

namespace qv::test {

// Every line the replay log has written under a data root, queued lines flushed first; the order
// of the day files is the folder's.
inline QStringList replayLogLines(const QString& dataRoot)
{
    LoggerFile::flush();
    QStringList lines;
    QDirIterator files(QDir(dataRoot).filePath(QStringLiteral("logs/replay")), QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) {
            lines += QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }
    }
    return lines;
}

// The replay log's lines of one session whose stage starts with the given text.
inline QStringList replayLogLines(const QString& dataRoot, const QString& sessionId, const QString& stagePrefix)
{
    QStringList lines;
    for (const QString& line : replayLogLines(dataRoot)) {
        if (line.contains(QStringLiteral("sid=") + sessionId + QLatin1Char(' '))
            && line.contains(QStringLiteral(" stage=") + stagePrefix)) {
            lines << line;
        }
    }
    return lines;
}

} // namespace qv::test
