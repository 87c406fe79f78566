#include "common/apis/http_file_writer.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace qv {
namespace {

std::unique_ptr<QSaveFile> openedFile(const QString& path)
{
    auto file = std::make_unique<QSaveFile>(path);
    EXPECT_TRUE(file->open(QIODevice::WriteOnly));
    return file;
}

bool resultOf(QFuture<bool> future)
{
    future.waitForFinished();
    return future.result();
}

TEST(HttpFileWriter, WritesChunksInOrderAndCallsForMoreOnceAFullQueueHasDrained)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.bin"));
    std::atomic<int> roomCalls{0};
    HttpFileWriter writer(openedFile(path), 1000, [&] { ++roomCalls; });
    QByteArray expected;
    // The first chunk alone fills the queue: the caller is told when there is room again.
    for (int i = 0; i < 40; ++i) {
        const QByteArray chunk(i == 0 ? 5000 : 300, static_cast<char>('a' + i % 26));
        expected += chunk;
        writer.append(chunk);
    }
    EXPECT_FALSE(QFile::exists(path)) << "nothing is in place before the commit";
    EXPECT_TRUE(resultOf(writer.commit()));
    EXPECT_GE(roomCalls.load(), 1);
    EXPECT_FALSE(writer.hasFailed());

    writer.append(QByteArray("late"));
    EXPECT_FALSE(resultOf(writer.commit())) << "a writer ends once";
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), expected);
}

TEST(HttpFileWriter, ADiscardedOrAbandonedFileLeavesNothingBehind)
{
    QTemporaryDir dir;
    const QString discarded = dir.filePath(QStringLiteral("discarded.bin"));
    {
        HttpFileWriter writer(openedFile(discarded), 1 << 20, {});
        writer.append(QByteArray(100000, 'x'));
        EXPECT_FALSE(resultOf(writer.discard()));
    }
    {
        HttpFileWriter writer(openedFile(dir.filePath(QStringLiteral("abandoned.bin"))), 1 << 20, {});
        writer.append(QByteArray(100000, 'y'));
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace
} // namespace qv
