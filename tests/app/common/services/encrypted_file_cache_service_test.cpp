#include "common/services/encrypted_file_cache_service.h"
#include "common/utils/sm4/app_sm4_crypto.h"
#include "common/utils/storage_paths.h"
#include "file_bytes.h"
#include "pinned_path.h"
#include "registered_storage.h"
#include "scoped_file_size_limit.h"
#include "test_support.h"
#include "toolkit/argument_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <utility>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using Cache = EncryptedFileCacheService;

void cacheWriteAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char((value >> (8 * (3 - i))) & 0xFF);
    }
    return bytes;
}

quint32 readBigEndian(const QByteArray& bytes, qsizetype at)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | quint8(bytes[at + i]);
    }
    return value;
}

// A ".qvc" file taken apart: its header (with the length field) and its chunks.
struct QvcParts
{
    QByteArray header;
    std::vector<QByteArray> chunks;

    static QvcParts of(const QByteArray& file)
    {
        QvcParts parts;
        const qsizetype headerEnd = 4 + readBigEndian(file, 0);
        parts.header = file.left(headerEnd);
        for (qsizetype at = headerEnd; at < file.size();) {
            const qsizetype size = 32 + readBigEndian(file, at);
            parts.chunks.push_back(file.mid(at, size));
            at += size;
        }
        return parts;
    }

    [[nodiscard]] QByteArray joined() const
    {
        QByteArray all = header;
        for (const QByteArray& chunk : chunks) {
            all += chunk;
        }
        return all;
    }
};

class EncryptedFileCacheTest : public ::testing::Test
{
protected:
    EncryptedFileCacheTest()
    {
        StoragePaths::setDataRootForTesting(m_dir.path());
        Cache::setDeletionRetryDelays({0ms, 1ms, 1ms, 1ms});
    }

    ~EncryptedFileCacheTest() override
    {
        Cache::setDeletionRetryDelays({0ms, 200ms, 1s, 3s});
        StoragePaths::setDataRootForTesting(std::nullopt);
    }

    [[nodiscard]] QString downloads(const QString& relative = {}) const
    {
        const QString root = m_dir.filePath(QStringLiteral("downloads"));
        return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    }

    // Encrypts `plain` into session/name.qvc and gives the ".qvc" path.
    QString encrypted(const QString& session, const QString& name, const QByteArray& plain)
    {
        const QString source = m_dir.filePath(QStringLiteral("source-") + name);
        cacheWriteAll(source, plain);
        const QString target = downloads(session + QLatin1Char('/') + name + QStringLiteral(".qvc"));
        test::await(Cache::encryptFile(target, source));
        return target;
    }

    // The failure text of decrypting the file, or "" when it decrypts.
    QString decryptFailure(const QString& qvc)
    {
        try {
            test::await(Cache::decryptFile(qvc, m_dir.filePath(QStringLiteral("out.bin"))));
            return {};
        } catch (const Exception& e) {
            return e.text();
        }
    }

    test::RegisteredStorage m_storage;
    QTemporaryDir m_dir;
};

TEST_F(EncryptedFileCacheTest, RoundTripsInChunksWithFreshNoncesAndReportsProgress)
{
    const QByteArray plain = AppSm4Crypto::randomBytes(2 * Cache::chunkSize + 1234);
    const QString qvc = encrypted(QStringLiteral("S1"), QStringLiteral("ecgdata_1.bin"), plain);

    const QByteArray file = test::readFileBytes(qvc);
    const QvcParts parts = QvcParts::of(file);
    EXPECT_EQ(parts.header.mid(4),
              R"({"magic":"QVCF1","version":1,"algorithm":"AES-256-GCM","chunkSize":1048576,"originalSize":2098386})");
    ASSERT_EQ(parts.chunks.size(), 3u);
    EXPECT_EQ(qint64(readBigEndian(parts.chunks[0], 0)), Cache::chunkSize);
    EXPECT_EQ(readBigEndian(parts.chunks[2], 0), 1234u);
    EXPECT_NE(parts.chunks[0].mid(4, 12), parts.chunks[1].mid(4, 12));
    EXPECT_FALSE(QFileInfo::exists(qvc + QStringLiteral(".tmp")));

    // The stored key: 32 random bytes in padded standard Base64.
    const QString keyText = m_storage.service->getString(QStringLiteral("downloads_cache_key"));
    EXPECT_EQ(keyText.size(), 44);
    EXPECT_EQ(QByteArray::fromBase64(keyText.toLatin1()).size(), 32);

    std::vector<std::pair<qint64, qint64>> progress;
    const QString out = m_dir.filePath(QStringLiteral("plain/ecgdata_1.bin"));
    test::await(
        Cache::decryptFile(qvc, out, [&](qint64 received, qint64 total) { progress.emplace_back(received, total); }));
    EXPECT_EQ(test::readFileBytes(out), plain);
    const std::vector<std::pair<qint64, qint64>> expected = {{0, plain.size()},
                                                             {Cache::chunkSize, plain.size()},
                                                             {2 * Cache::chunkSize, plain.size()},
                                                             {plain.size(), plain.size()}};
    EXPECT_EQ(progress, expected);
    EXPECT_TRUE(test::await(Cache::isPlainFileCurrent(out, qvc)));

    const QString empty = encrypted(QStringLiteral("S1"), QStringLiteral("status.bin"), {});
    EXPECT_TRUE(QvcParts::of(test::readFileBytes(empty)).chunks.empty());
    const QString emptyOut = m_dir.filePath(QStringLiteral("plain/status.bin"));
    test::await(Cache::decryptFile(empty, emptyOut));
    EXPECT_TRUE(QFileInfo(emptyOut).isFile());
    EXPECT_EQ(QFileInfo(emptyOut).size(), 0);
    EXPECT_TRUE(test::await(Cache::isPlainFileCurrent(emptyOut, empty)));
}

// A copy sealed from blocks as they arrive reads back like one made from the finished file, whatever
// the blocks' sizes against the pieces'; until it is committed it is only a temporary file.
TEST_F(EncryptedFileCacheTest, ACopyMadeAsBytesArriveReadsBackAndAppearsOnlyOnCommit)
{
    struct Case
    {
        const char* name;
        qint64 size;
        qint64 block; // the size of each write
    };

    const std::vector<Case> cases = {
        {"empty", 0, 1},
        {"less than a piece in odd blocks", 70001, 4099},
        {"exactly one piece in one block", Cache::chunkSize, Cache::chunkSize},
        {"pieces and a tail in blocks across their edges", 2 * Cache::chunkSize + 17, 3 * 65536 + 5},
        {"one block of several pieces", 3 * Cache::chunkSize + 1, 3 * Cache::chunkSize + 1},
        {"blocks of two pieces and a few bytes", 5 * Cache::chunkSize + 3, 2 * Cache::chunkSize + 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray plain = AppSm4Crypto::randomBytes(static_cast<int>(c.size));
        const QString qvc = downloads(QStringLiteral("S1/") + QString::fromLatin1(c.name) + QStringLiteral(".qvc"));
        QDir().mkpath(QFileInfo(qvc).path());
        const std::shared_ptr<EncryptedCopyWriter> writer = test::await(Cache::openEncryptedCopy(qvc));
        for (qint64 at = 0; at < c.size; at += c.block) {
            ASSERT_TRUE(writer->write(plain.constData() + at, std::min(c.block, c.size - at)));
        }
        ASSERT_TRUE(writer->finish()) << writer->errorString().toStdString();
        EXPECT_FALSE(QFileInfo::exists(qvc));
        writer->commit();
        EXPECT_FALSE(QFileInfo::exists(qvc + QStringLiteral(".tmp")));

        EXPECT_TRUE(test::await(Cache::isEncryptedFileReady(qvc, c.size)));
        const QvcParts parts = QvcParts::of(test::readFileBytes(qvc));
        EXPECT_EQ(parts.chunks.size(), static_cast<std::size_t>((c.size + Cache::chunkSize - 1) / Cache::chunkSize));
        const QString out = m_dir.filePath(QStringLiteral("plain.bin"));
        test::await(Cache::decryptFile(qvc, out));
        EXPECT_TRUE(test::readFileBytes(out) == plain);
        EXPECT_TRUE(test::await(Cache::isPlainFileCurrent(out, qvc)));
    }

    // Dropped, or given up after its last byte: neither the copy nor its temporary file remains,
    // and an older copy stays as it was.
    const QString older = encrypted(QStringLiteral("S2"), QStringLiteral("kept.bin"), "older");
    const QByteArray olderBytes = test::readFileBytes(older);
    for (const bool finishFirst : {false, true}) {
        SCOPED_TRACE(finishFirst ? "finished, then discarded" : "dropped while writing");
        {
            const std::shared_ptr<EncryptedCopyWriter> writer = test::await(Cache::openEncryptedCopy(older));
            ASSERT_TRUE(writer->write("newer bytes", 11));
            if (finishFirst) {
                ASSERT_TRUE(writer->finish());
                writer->discard();
                EXPECT_THROW(writer->commit(), Exception);
            }
        }
        EXPECT_FALSE(QFileInfo::exists(older + QStringLiteral(".tmp")));
        EXPECT_EQ(test::readFileBytes(older), olderBytes);
    }
}

// A disk that refuses the copy (a full one; here the process's file size limit, which fails the
// same write) gives the system's reason, whether it refuses a block while the bytes arrive, the
// block still on its way to the disk when the last byte has come, or only the last part and the
// header at the end, and the copy's temporary file goes with the discard.
TEST_F(EncryptedFileCacheTest, ACopyTheDiskRefusesFailsWithTheSystemsReason)
{
    struct Case
    {
        const char* name;
        qint64 size;
        rlim_t limit;
        bool refusedWhileWriting; // else at the finish
    };

    const std::vector<Case> cases = {
        {"a block while writing", 6 * Cache::chunkSize, 3 * Cache::chunkSize, true},
        {"the block on its way when the bytes end", 4 * Cache::chunkSize, 3 * Cache::chunkSize, false},
        {"the last part at the end", 70001, 40000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray plain = AppSm4Crypto::randomBytes(static_cast<int>(c.size));
        const QString qvc = downloads(QStringLiteral("S3/refused.bin.qvc"));
        QDir().mkpath(QFileInfo(qvc).path());
        const std::shared_ptr<EncryptedCopyWriter> writer = test::await(Cache::openEncryptedCopy(qvc));
        bool wrote = true;
        bool finished = false;
        {
            const test::ScopedFileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.active());
            for (qint64 at = 0; wrote && at < c.size; at += 65536) {
                wrote = writer->write(plain.constData() + at, std::min<qint64>(65536, c.size - at));
            }
            finished = wrote && writer->finish();
        }

        EXPECT_EQ(wrote, !c.refusedWhileWriting);
        EXPECT_FALSE(finished);
        EXPECT_TRUE(writer->errorString().contains(QStringLiteral("too large"), Qt::CaseInsensitive))
            << writer->errorString().toStdString();
        writer->discard();
        EXPECT_FALSE(QFileInfo::exists(qvc));
        EXPECT_FALSE(QFileInfo::exists(qvc + QStringLiteral(".tmp")));
    }
}

TEST_F(EncryptedFileCacheTest, RefusesDamagedFilesWithTheirOwnError)
{
    const QByteArray plain = AppSm4Crypto::randomBytes(3 * Cache::chunkSize - 10);
    const QvcParts good =
        QvcParts::of(test::readFileBytes(encrypted(QStringLiteral("S"), QStringLiteral("a.bin"), plain)));

    // A header padded to exactly 65536 bytes is still a header.
    QByteArray bigHeader = good.header.mid(4);
    bigHeader.chop(1);
    bigHeader += R"(,"pad":")" + QByteArray(65536 - bigHeader.size() - 10, 'x') + R"("})";
    ASSERT_EQ(bigHeader.size(), 65536);

    QvcParts flipped = good;
    flipped.chunks[1][40] = char(flipped.chunks[1][40] ^ 0x01);
    QvcParts dropped = good;
    dropped.chunks.erase(dropped.chunks.begin() + 1);
    QvcParts cut = good;
    cut.chunks.pop_back();
    QvcParts huge = good;
    huge.chunks[2].replace(0, 4, bigEndian(0xFFFFFFFFu));
    QvcParts tooLong = good;
    tooLong.chunks[2].replace(0, 4, bigEndian(Cache::chunkSize + 1));

    const QString authentication = QStringLiteral("Exception: Encrypted chunk authentication failed");
    const QString sizeMismatch = QStringLiteral("FormatException: Decrypted size does not match the encrypted header");

    struct Case
    {
        const char* name;
        QByteArray file;
        QString failure; // "" when the file must decrypt
    };

    const std::vector<Case> cases = {
        {"header length of 65536", bigEndian(65536) + bigHeader + good.joined().mid(good.header.size()), {}},
        {"two bytes only", "\x00\x01", "FormatException: Missing encrypted header length"},
        {"header length 0", bigEndian(0) + good.joined().mid(4), "FormatException: Invalid encrypted header length"},
        {"header length 65537",
         bigEndian(65537) + QByteArray(65537, ' '),
         "FormatException: Invalid encrypted header length"},
        {"header cut short", good.header.left(20), "FormatException: Truncated encrypted header"},
        {"wrong magic", bigEndian(17) + R"({"magic":"QVCF2"})", "FormatException: Invalid encrypted header"},
        {"header not an object", bigEndian(2) + "[]", "FormatException: Invalid encrypted header"},
        {"two stray bytes after the last chunk",
         good.joined() + "\x01\x02",
         "FormatException: Invalid encrypted chunk length"},
        {"cut after a whole chunk", cut.joined(), sizeMismatch},
        {"a chunk dropped", dropped.joined(), sizeMismatch},
        {"nonce cut short", good.joined().left(good.header.size() + 10), "FormatException: Truncated encrypted chunk"},
        {"ciphertext cut short", good.joined().chopped(5), "FormatException: Truncated encrypted chunk"},
        {"a flipped byte", flipped.joined(), authentication},
        {"a 4 GiB length field", huge.joined(), "FormatException: Invalid encrypted chunk length"},
        {"a length one above the chunk size", tooLong.joined(), "FormatException: Invalid encrypted chunk length"},
    };
    const QString qvc = m_dir.filePath(QStringLiteral("case.qvc"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cacheWriteAll(qvc, c.file);
        EXPECT_EQ(decryptFailure(qvc), c.failure);
    }

    // Another key (storage was reset) opens nothing that the first one sealed.
    cacheWriteAll(qvc, good.joined());
    test::await(m_storage.service->setString(QStringLiteral("downloads_cache_key"),
                                             QString::fromLatin1(AppSm4Crypto::randomBytes(32).toBase64())));
    EXPECT_EQ(decryptFailure(qvc), authentication);

    test::await(m_storage.service->setString(QStringLiteral("downloads_cache_key"), QStringLiteral("c2hvcnQ=")));
    EXPECT_EQ(decryptFailure(qvc), QStringLiteral("Bad state: The downloads cache key is not a 32-byte Base64 key"));
}

TEST_F(EncryptedFileCacheTest, FirstUsesAtTheSameTimeCreateOneKey)
{
    const QString plainPath = m_dir.filePath(QStringLiteral("p.bin"));
    cacheWriteAll(plainPath, "twelve bytes");
    m_storage.secure->writeDelay = 30ms; // the first key is still being stored when the others ask
    std::vector<QCoro::Task<>> running;
    for (int i = 0; i < 3; ++i) {
        running.push_back(Cache::encryptFile(m_dir.filePath(QStringLiteral("k%1.qvc").arg(i)), plainPath));
    }
    for (auto& task : running) {
        test::await(std::move(task));
    }
    EXPECT_EQ(m_storage.secure->writeCount, 1);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decryptFailure(m_dir.filePath(QStringLiteral("k%1.qvc").arg(i))), QString());
    }
}

TEST_F(EncryptedFileCacheTest, ReadinessFollowsHeaderVersionAndAnnouncedSize)
{
    const QString qvc = encrypted(QStringLiteral("S"), QStringLiteral("a.bin"), QByteArray(11, 'a'));
    const QString version2 = m_dir.filePath(QStringLiteral("v2.qvc"));
    const QByteArray version2Header = R"({"magic":"QVCF1","version":2,"x":0})";
    cacheWriteAll(version2, bigEndian(version2Header.size()) + version2Header);
    const QString garbage = m_dir.filePath(QStringLiteral("garbage.qvc"));
    cacheWriteAll(garbage, "not a cache file");

    struct Case
    {
        const char* name;
        QString file;
        std::optional<qint64> expected;
        bool ready;
    };

    const std::vector<Case> cases = {
        {"no expected size", qvc, std::nullopt, true},
        {"expected 0 is ignored", qvc, 0, true},
        {"expected -1 is ignored", qvc, -1, true},
        {"expected equal", qvc, 11, true},
        {"expected 10 against 11", qvc, 10, false},
        {"version 2", version2, std::nullopt, false},
        {"not a cache file", garbage, std::nullopt, false},
        {"missing", m_dir.filePath(QStringLiteral("none.qvc")), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::await(Cache::isEncryptedFileReady(c.file, c.expected)), c.ready);
    }
}

TEST_F(EncryptedFileCacheTest, MaterialisesEverySoundFileReportsTheOthersAndSkipsCurrentCopies)
{
    const QByteArray first = AppSm4Crypto::randomBytes(Cache::chunkSize + 5);
    const QByteArray third = AppSm4Crypto::randomBytes(300);
    encrypted(QStringLiteral("S7"), QStringLiteral("ecgdata_1.bin"), first);
    const QString bad = encrypted(QStringLiteral("S7"), QStringLiteral("ecgdata_2.bin"), QByteArray(700, 'b'));
    encrypted(QStringLiteral("S7"), QStringLiteral("hrlist.bin"), third);
    QByteArray damaged = test::readFileBytes(bad);
    damaged[damaged.size() - 1] = char(damaged[damaged.size() - 1] ^ 0x40);
    cacheWriteAll(bad, damaged);

    const QString canonical = downloads(QStringLiteral("S7"));
    const QString workDir = Cache::workDirForCanonicalDir(canonical);
    EXPECT_EQ(workDir, downloads(QStringLiteral(".plain/S7")));
    EXPECT_EQ(Cache::canonicalDirForWorkDir(workDir), canonical);
    EXPECT_EQ(Cache::canonicalDirForWorkDir(canonical), canonical);

    qint64 lastDone = -1;
    qint64 lastTotal = -1;
    try {
        test::await(Cache::materializeSessionDir(workDir, std::nullopt, [&](qint64 done, qint64 total) {
            EXPECT_GE(done, lastDone);
            lastDone = done;
            lastTotal = total;
        }));
        ADD_FAILURE() << "a damaged file must fail the materialisation";
    } catch (const EncryptedFileCacheMaterializationException& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Encrypted file cache materialization failed for 1 file(s)"));
        ASSERT_EQ(e.issues().size(), 1u);
        EXPECT_EQ(e.issues()[0].encryptedFile, bad);
        EXPECT_EQ(e.issues()[0].targetFile, workDir + QStringLiteral("/ecgdata_2.bin"));
    }
    EXPECT_EQ(lastTotal, first.size() + 700 + third.size());
    EXPECT_EQ(lastDone, lastTotal);
    EXPECT_EQ(test::readFileBytes(workDir + QStringLiteral("/ecgdata_1.bin")), first);
    EXPECT_EQ(test::readFileBytes(workDir + QStringLiteral("/hrlist.bin")), third);
    EXPECT_FALSE(QFileInfo::exists(workDir + QStringLiteral("/ecgdata_2.bin")));
    EXPECT_FALSE(QFileInfo::exists(workDir + QStringLiteral("/ecgdata_2.bin.tmp")));

    // A copy of the announced length counts as current: a second run decrypts nothing.
    cacheWriteAll(workDir + QStringLiteral("/ecgdata_1.bin"), QByteArray(first.size(), 'z'));
    const QStringList names = {QStringLiteral(" ecgdata_1.bin"),
                               QStringLiteral("ecgdata_1.bin "),
                               QStringLiteral("  "),
                               QStringLiteral("never_downloaded.bin"),
                               QStringLiteral("hrlist.bin")};
    std::vector<std::pair<qint64, qint64>> progress;
    test::await(Cache::materializeSessionDir(
        workDir, names, [&](qint64 done, qint64 total) { progress.emplace_back(done, total); }));
    EXPECT_EQ(test::readFileBytes(workDir + QStringLiteral("/ecgdata_1.bin")), QByteArray(first.size(), 'z'));
    const qint64 total = first.size() + third.size();
    const std::vector<std::pair<qint64, qint64>> expected = {{0, total}, {first.size(), total}, {total, total}};
    EXPECT_EQ(progress, expected);
}

TEST_F(EncryptedFileCacheTest, PlainCopiesAndTheirFoldersAreTheUsersAlone)
{
    const auto modeOf = [](const QString& path) {
        struct stat info = {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 07777;
    };
    // A session folder and a work folder left by an earlier run with the usual modes.
    const mode_t oldMask = ::umask(022);
    const QString qvc = encrypted(QStringLiteral("S3"), QStringLiteral("ecgdata_1.bin"), QByteArray(5000, 'e'));
    encrypted(QStringLiteral("S3"), QStringLiteral("hrlist.bin"), QByteArray(40, 'h'));
    ASSERT_TRUE(QDir().mkpath(downloads(QStringLiteral(".plain/S3"))));
    ::umask(oldMask);
    const mode_t encryptedMode = modeOf(qvc);
    ASSERT_EQ(modeOf(downloads(QStringLiteral(".plain"))), 0755u);

    test::await(Cache::materializeSessionDir(downloads(QStringLiteral(".plain/S3"))));
    EXPECT_EQ(modeOf(downloads(QStringLiteral(".plain"))), 0700u) << "tightened";
    EXPECT_EQ(modeOf(downloads(QStringLiteral(".plain/S3"))), 0700u) << "tightened";
    EXPECT_EQ(modeOf(downloads(QStringLiteral(".plain/S3/ecgdata_1.bin"))), 0600u);
    EXPECT_EQ(modeOf(downloads(QStringLiteral(".plain/S3/hrlist.bin"))), 0600u);
    EXPECT_EQ(modeOf(qvc), encryptedMode) << "the encrypted cache keeps its own modes";

    QDir(downloads(QStringLiteral(".plain"))).removeRecursively();
    test::await(Cache::materializeSessionDir(downloads(QStringLiteral(".plain/S3"))));
    EXPECT_EQ(modeOf(downloads(QStringLiteral(".plain"))), 0700u) << "created";
    EXPECT_EQ(modeOf(downloads(QStringLiteral(".plain/S3"))), 0700u) << "created";
    EXPECT_EQ(modeOf(downloads(QStringLiteral(".plain/S3/hrlist.bin"))), 0600u);
    EXPECT_EQ(modeOf(downloads(QStringLiteral("S3"))), 0755u);
}

TEST_F(EncryptedFileCacheTest, NamesFromTheServerMustBeOnePlainComponent)
{
    encrypted(QStringLiteral("S8"), QStringLiteral("a.bin"), "a");
    const QString workDir = Cache::workDirForCanonicalDir(downloads(QStringLiteral("S8")));
    for (const QString& name : {QStringLiteral("../a.bin"),
                                QStringLiteral(".."),
                                QStringLiteral("."),
                                QStringLiteral("sub/a.bin"),
                                QStringLiteral("..\\a.bin")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_THROW(test::await(Cache::materializeSessionDir(workDir, QStringList{name})), ArgumentError);
        EXPECT_FALSE(QFileInfo::exists(workDir));
    }
    for (const QString& folder :
         {downloads(QStringLiteral("..")), downloads(QStringLiteral(".")), QStringLiteral("")}) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_THROW((void)Cache::workDirForCanonicalDir(folder), ArgumentError);
    }
    EXPECT_THROW(test::await(Cache::materializeSessionDir(downloads(QStringLiteral(".plain/..")))), ArgumentError);

    // A listed file named "..qvc" would write over the work folder's parent: reported, not written.
    cacheWriteAll(downloads(QStringLiteral("S8/...qvc")),
                  test::readFileBytes(downloads(QStringLiteral("S8/a.bin.qvc"))));
    try {
        test::await(Cache::materializeSessionDir(workDir));
        ADD_FAILURE() << "a hostile listed name must be reported";
    } catch (const EncryptedFileCacheMaterializationException& e) {
        ASSERT_EQ(e.issues().size(), 1u);
        EXPECT_EQ(e.issues()[0].encryptedFile, downloads(QStringLiteral("S8/...qvc")));
    }
    EXPECT_EQ(test::readFileBytes(workDir + QStringLiteral("/a.bin")), "a");

    // Without a canonical folder nothing is created and no progress is reported.
    bool reported = false;
    const QString orphan = Cache::workDirForCanonicalDir(downloads(QStringLiteral("S9")));
    test::await(Cache::materializeSessionDir(orphan, std::nullopt, [&](qint64, qint64) { reported = true; }));
    EXPECT_FALSE(reported);
    EXPECT_FALSE(QFileInfo::exists(orphan));

    // A folder outside ".plain" is its own canonical folder: plain copies land beside the ".qvc" files.
    test::await(Cache::materializeSessionDir(downloads(QStringLiteral("S8")), QStringList{QStringLiteral("a.bin")}));
    EXPECT_EQ(test::readFileBytes(downloads(QStringLiteral("S8/a.bin"))), "a");
}

TEST_F(EncryptedFileCacheTest, LeasesCountAndTheLastReleaseDeletes)
{
    encrypted(QStringLiteral("S1"), QStringLiteral("a.bin"), "abc");
    const PlainWorkDirLease first =
        test::await(Cache::materializeWorkDirLeaseForCanonicalDir(downloads(QStringLiteral("S1"))));
    const QString workDir = first.workDir();
    EXPECT_EQ(test::readFileBytes(workDir + QStringLiteral("/a.bin")), "abc");
    const PlainWorkDirLease second = Cache::acquirePlainWorkDirLease(workDir);
    EXPECT_EQ(Cache::activeLeaseCount(workDir + QStringLiteral("/")), 2);

    EXPECT_FALSE(test::await(first.release()));
    EXPECT_TRUE(QFileInfo::exists(workDir));
    EXPECT_FALSE(test::await(first.release())); // released twice: nothing more happens
    EXPECT_EQ(Cache::activeLeaseCount(workDir), 1);
    const PlainWorkDirLease copy = second;
    EXPECT_TRUE(test::await(copy.release()));
    EXPECT_TRUE(second.isReleased());
    EXPECT_FALSE(QFileInfo::exists(workDir));
    // Nothing of it is left beside it either.
    EXPECT_TRUE(QDir(downloads(QStringLiteral(".plain")))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
    EXPECT_FALSE(test::await(second.release()));

    const PlainWorkDirLease kept =
        test::await(Cache::materializeWorkDirLeaseForCanonicalDir(downloads(QStringLiteral("S1"))));
    EXPECT_FALSE(test::await(kept.release(false)));
    EXPECT_TRUE(QFileInfo::exists(workDir));
    EXPECT_EQ(Cache::activeLeaseCount(workDir), 0);

    try {
        (void)Cache::acquirePlainWorkDirLease(downloads(QStringLiteral("S1")));
        ADD_FAILURE() << "a folder outside .plain takes no lease";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Invalid argument (workDir): Not a managed plain work directory"));
        EXPECT_EQ(e.invalidValue(), downloads(QStringLiteral("S1")));
    }

    // A failed materialisation gives its lease back and removes the folder it made.
    const QString bad = encrypted(QStringLiteral("S2"), QStringLiteral("b.bin"), "bbb");
    QByteArray damaged = test::readFileBytes(bad);
    damaged[damaged.size() - 1] = char(damaged[damaged.size() - 1] ^ 0x01);
    cacheWriteAll(bad, damaged);
    EXPECT_THROW(test::await(Cache::materializeWorkDirLeaseForCanonicalDir(downloads(QStringLiteral("S2")))),
                 EncryptedFileCacheMaterializationException);
    EXPECT_EQ(Cache::activeLeaseCount(downloads(QStringLiteral(".plain/S2"))), 0);
    EXPECT_FALSE(QFileInfo::exists(downloads(QStringLiteral(".plain/S2"))));
}

TEST_F(EncryptedFileCacheTest, RootCleanupKeepsLeasedFoldersOnly)
{
    for (const QString& name : {QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3")}) {
        cacheWriteAll(downloads(QStringLiteral(".plain/") + name + QStringLiteral("/x.bin")), "x");
    }
    cacheWriteAll(downloads(QStringLiteral(".plain/stray.tmp")), "t");
    const PlainWorkDirLease lease = Cache::acquirePlainWorkDirLease(downloads(QStringLiteral(".plain/S2")));

    EXPECT_TRUE(test::await(Cache::cleanupPlainWorkRoot()));
    EXPECT_EQ(QDir(downloads(QStringLiteral(".plain"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("S2")});
    EXPECT_FALSE(test::await(Cache::cleanupPlainWorkDir(lease.workDir())));

    EXPECT_FALSE(test::await(lease.release(false)));
    EXPECT_TRUE(test::await(Cache::cleanupPlainWorkRoot()));
    EXPECT_FALSE(QFileInfo::exists(downloads(QStringLiteral(".plain"))));
    EXPECT_FALSE(test::await(Cache::cleanupPlainWorkRoot()));

    StoragePaths::setDataRootForTesting(QString());
    EXPECT_FALSE(test::await(Cache::cleanupPlainWorkRoot()));
}

TEST_F(EncryptedFileCacheTest, ARetriedDeletionNeverRemovesAFolderLeasedAgain)
{
    Cache::setDeletionRetryDelays({0ms, 100ms, 100ms, 100ms});
    const QString workDir = downloads(QStringLiteral(".plain/S1"));
    cacheWriteAll(workDir + QStringLiteral("/x.bin"), "x");
    test::PinnedPath pinned(workDir, workDir + QStringLiteral("/x.bin"));
    if (!pinned.isPinned()) {
        GTEST_SKIP() << "no way to make a deletion fail here";
    }

    // The first attempt fails; while the deletion waits, the folder is leased again and unpinned.
    std::optional<PlainWorkDirLease> lease;
    QTimer::singleShot(20ms, [&] {
        lease = Cache::acquirePlainWorkDirLease(workDir);
        pinned.release();
    });
    EXPECT_FALSE(test::await(Cache::cleanupPlainWorkDir(workDir)));
    EXPECT_EQ(test::readFileBytes(workDir + QStringLiteral("/x.bin")), "x");
    ASSERT_TRUE(lease);

    // Without a new lease the next attempt finishes the job.
    test::PinnedPath again(workDir, workDir + QStringLiteral("/x.bin"));
    QTimer::singleShot(20ms, [&] { again.release(); });
    EXPECT_TRUE(test::await(lease->release()));
    EXPECT_FALSE(QFileInfo::exists(workDir));
}

} // namespace
} // namespace qv
