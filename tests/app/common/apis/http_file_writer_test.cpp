#include "common/apis/http_file_writer.h"
#include "scoped_file_size_limit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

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

// A scratch file (no wait for the disk) is committed like a saved one: in place over an older
// file only once complete, with the digest of exactly the bytes written.
TEST(HttpFileWriter, BothKindsOfFileReplaceTheTargetAndGiveTheDigestOfTheirBytes)
{
    for (const bool scratch : {false, true}) {
        SCOPED_TRACE(scratch ? "scratch file" : "saved file");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.bin"));
        {
            QFile older(path);
            ASSERT_TRUE(older.open(QIODevice::WriteOnly));
            older.write("older");
        }
        std::unique_ptr<HttpFileWriter> writer;
        if (scratch) {
            auto file = std::make_unique<QTemporaryFile>(path + QStringLiteral(".XXXXXX"));
            ASSERT_TRUE(file->open());
            writer = std::make_unique<HttpFileWriter>(std::move(file), path, 1 << 20, [] {});
        } else {
            writer = std::make_unique<HttpFileWriter>(openedFile(path), 1 << 20, [] {});
        }
        QByteArray expected;
        for (int i = 0; i < 50; ++i) {
            const QByteArray chunk(70000 + i, static_cast<char>('a' + i % 26));
            expected += chunk;
            writer->append(chunk);
        }
        EXPECT_FALSE(writer->sha256()) << "no digest before the commit";
        ASSERT_TRUE(resultOf(writer->commit()));
        EXPECT_EQ(writer->sha256(),
                  QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex()));
        writer.reset();
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), expected);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.bin"});
    }

    // A scratch file thrown away leaves the older file and nothing else.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept.bin"));
    {
        QFile older(path);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("older");
    }
    auto file = std::make_unique<QTemporaryFile>(path + QStringLiteral(".XXXXXX"));
    ASSERT_TRUE(file->open());
    {
        HttpFileWriter writer(std::move(file), path, 1 << 20, {});
        writer.append(QByteArray(100000, 'z'));
        EXPECT_FALSE(resultOf(writer.discard()));
        EXPECT_FALSE(writer.sha256());
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.bin"});
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("older"));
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

// Chunks far larger than one write of the file, of sizes that end part-way through a write, land
// whole and in order; a file system that refuses bytes in the middle of such a chunk (the file
// size limit standing in for a full disk) fails the file with its own reason.
TEST(HttpFileWriter, LargeChunksLandWholeAndARefusalInsideOneKeepsItsReason)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.bin"));
    HttpFileWriter writer(openedFile(path), 64 << 20, [] {});
    QByteArray expected;
    for (const qsizetype size : {qsizetype{(1 << 20) + 12345}, qsizetype{100}, qsizetype{3 * 65536 + 1}}) {
        QByteArray chunk(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i) {
            chunk[i] = static_cast<char>((expected.size() + i) * 7 % 253);
        }
        expected += chunk;
        writer.append(chunk);
    }
    ASSERT_TRUE(resultOf(writer.commit()));
    EXPECT_EQ(writer.sha256(),
              QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex()));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll() == expected);

    const QString refused = dir.filePath(QStringLiteral("refused.bin"));
    HttpFileWriter full(openedFile(refused), 64 << 20, [] {});
    bool committed = true;
    {
        const test::ScopedFileSizeLimit limit(300000);
        ASSERT_TRUE(limit.active());
        full.append(QByteArray(1 << 20, 'x'));
        committed = resultOf(full.commit());
    }
    EXPECT_FALSE(committed);
    EXPECT_TRUE(full.hasFailed());
    EXPECT_TRUE(full.errorString().contains(QStringLiteral("too large"), Qt::CaseInsensitive))
        << full.errorString().toStdString();
    EXPECT_FALSE(QFile::exists(refused));
}

// A file system that refuses the last bytes (a full disk; here the process's file size limit,
// which fails the same write) gives its own reason, not "Unknown error", also when the refusal
// comes only as the file is committed.
TEST(HttpFileWriter, AFileSystemRefusalAtTheCommitKeepsItsReason)
{
    for (const bool scratch : {false, true}) {
        SCOPED_TRACE(scratch ? "scratch file" : "saved file");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.bin"));
        auto temporary = std::make_unique<QTemporaryFile>(path + QStringLiteral(".XXXXXX"));
        ASSERT_TRUE(!scratch || temporary->open());
        std::unique_ptr<HttpFileWriter> writer =
            scratch ? std::make_unique<HttpFileWriter>(std::move(temporary), path, 1 << 20, [] {})
                    : std::make_unique<HttpFileWriter>(openedFile(path), 1 << 20, [] {});
        // Small chunks stay in the file's buffer: the first 17 000 bytes reach the disk while the
        // writes go on, the rest only when the file is committed, past the limit.
        bool committed = true;
        {
            const test::ScopedFileSizeLimit limit(18000);
            ASSERT_TRUE(limit.active());
            for (int i = 0; i < 20; ++i) {
                writer->append(QByteArray(1000, 'x'));
            }
            committed = resultOf(writer->commit());
        }

        EXPECT_FALSE(committed);
        EXPECT_TRUE(writer->errorString().contains(QStringLiteral("too large"), Qt::CaseInsensitive))
            << writer->errorString().toStdString();
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);
    }
}

} // namespace
} // namespace qv
