/*
 * Checks the file-backed secure store against a real temporary folder, and the in-memory double
 * that stands in for it in other tests. The platform tests build a store on the fixture's folder,
 * complete its coroutine calls with test::await, and then either open the folder again with a
 * second store or look at the key and data files directly. The store is expected to create the
 * folder itself, keep values between instances, and throw an Exception when one of its files is
 * damaged or too widely readable.
 */
#include "common/services/secure_storage_backend.h"
#include "fixtures/in_memory_secure_storage_backend.h"
#include "test_support.h"
#include "toolkit/exception.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qv {
namespace {

// A file that cannot be opened gives an empty array, so a check that some text is absent needs a
// check for content beside it.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t storageModeOf(const QString& path)
{
    struct stat info
    {
    };

    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type but keeps setuid, setgid and sticky along with the permissions,
    // so a comparison with 0600 also fails if one of those is set.
    return info.st_mode & 07777;
}

class PlatformSecureStorageTest : public ::testing::Test
{
protected:
    // Must stay declared before m_folder, whose initializer calls filePath on it.
    QTemporaryDir m_dir;
    // A folder that does not exist yet, as on the first start.
    QString m_folder = m_dir.filePath(QStringLiteral("app_support"));
};

TEST_F(PlatformSecureStorageTest, ValuesSurviveARestart)
{
    {
        PlatformSecureStorageBackend store(m_folder);
        // Nothing is on disk yet, and that has to read as nullopt, not as an error.
        EXPECT_EQ(test::await(store.read(QStringLiteral("user_token"))), std::nullopt);
        test::await(store.write(QStringLiteral("user_token"), QStringLiteral("token-1")));
        test::await(store.write(QStringLiteral("user_profile"), QStringLiteral("\"{\\\"nickName\\\":\\\"张三\\\"}\"")));
        test::await(store.write(QStringLiteral("client_key"), QStringLiteral("k")));
        test::await(store.delete_(QStringLiteral("client_key")));
        // Deleting a key that was never stored must succeed; an exception here would fail the
        // test.
        test::await(store.delete_(QStringLiteral("never_written")));
    }
    // The first store has been destroyed, so this one has to take its values from the folder.
    PlatformSecureStorageBackend restarted(m_folder);
    EXPECT_EQ(test::await(restarted.read(QStringLiteral("user_token"))), QStringLiteral("token-1"));
    EXPECT_EQ(test::await(restarted.read(QStringLiteral("user_profile"))),
              QStringLiteral("\"{\\\"nickName\\\":\\\"张三\\\"}\""));
    EXPECT_EQ(test::await(restarted.read(QStringLiteral("client_key"))), std::nullopt);
}

TEST_F(PlatformSecureStorageTest, KeyIsOwnerOnlyAndValuesAreNotInTheClear)
{
    // Even with a permissive umask the key file must never be readable by others.
    const mode_t previous = ::umask(0);
    // The store is created and first written under umask 0, so a file whose mode was left to the
    // default would come out wider than 0600.
    PlatformSecureStorageBackend store(m_folder);
    test::await(store.write(QStringLiteral("user_token"), QStringLiteral("plain-secret-token")));
    ::umask(previous);

    EXPECT_EQ(storageModeOf(store.keyFilePath()), 0600u);
    EXPECT_EQ(storageModeOf(store.dataFilePath()), 0600u);
    EXPECT_EQ(readFile(store.keyFilePath()).size(), 32);
    const QByteArray data = readFile(store.dataFilePath());
    // Without this, a data file that could not be read would pass the two checks below.
    EXPECT_FALSE(data.isEmpty());
    EXPECT_FALSE(data.contains("plain-secret-token"));
    EXPECT_FALSE(data.contains("user_token"));
    // Only the key and the data file remain: no temporary file is left behind.
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(PlatformSecureStorageTest, EveryWriteUsesAFreshNonce)
{
    PlatformSecureStorageBackend store(m_folder);
    test::await(store.write(QStringLiteral("user_token"), QStringLiteral("same")));
    const QByteArray first = readFile(store.dataFilePath());
    test::await(store.write(QStringLiteral("user_token"), QStringLiteral("same")));
    const QByteArray second = readFile(store.dataFilePath());
    ASSERT_EQ(first.size(), second.size());
    // Bytes 5 to 16 are where the nonce is expected. Key and value are the same in both writes, so
    // a reused nonce would show up as equal bytes here.
    EXPECT_NE(first.mid(5, 12), second.mid(5, 12));
}

TEST_F(PlatformSecureStorageTest, RefusesUnsafeOrDamagedFiles)
{
    struct Case
    {
        const char* name;
        // Runs after a successful write, so both files exist when it changes them.
        std::function<void(const PlatformSecureStorageBackend&)> damage;
    };

    const std::vector<Case> cases = {
        {"key readable by the group",
         [](const auto& s) {
             QFile::setPermissions(s.keyFilePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
         }},
        {"key readable by others",
         [](const auto& s) { QFile::setPermissions(s.keyFilePath(), QFile::ReadOwner | QFile::ReadOther); }},
        {"key missing", [](const auto& s) { QFile::remove(s.keyFilePath()); }},
        {"key of another length",
         [](const auto& s) {
             QFile key(s.keyFilePath());
             ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
             // One byte short of the 32 that the key file normally holds.
             key.write(QByteArray(31, 'k'));
         }},
        {"data changed",
         [](const auto& s) {
             QFile data(s.dataFilePath());
             ASSERT_TRUE(data.open(QIODevice::ReadWrite));
             QByteArray bytes = data.readAll();
             // Flips a single bit and keeps the length, so the damage shows only in the content.
             bytes[bytes.size() - 20] = static_cast<char>(bytes[bytes.size() - 20] ^ 1);
             // readAll left the position at the end; without the seek the bytes would be appended
             // and the original data would stay as it was.
             data.seek(0);
             data.write(bytes);
         }},
        {"data cut short", [](const auto& s) { QFile::resize(s.dataFilePath(), 20); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Damaged files make the next write throw, so each case needs a folder without the
        // previous case's files.
        QDir(m_folder).removeRecursively();
        PlatformSecureStorageBackend store(m_folder);
        test::await(store.write(QStringLiteral("user_token"), QStringLiteral("token-1")));
        c.damage(store);

        // The instance that wrote the value is the one asked, so anything it keeps in memory must
        // not hide the damage.
        EXPECT_THROW(test::await(store.read(QStringLiteral("user_token"))), Exception);
        // Writing has to fail as well, so that a damaged store is not quietly replaced by a new
        // one.
        EXPECT_THROW(test::await(store.write(QStringLiteral("user_token"), QStringLiteral("token-2"))), Exception);
    }
}

TEST(InMemorySecureStorage, InjectedFailuresLeaveValuesAlone)
{
    test::InMemorySecureStorageBackend store;
    test::await(store.write(QStringLiteral("a"), QStringLiteral("1")));
    // Set after the first write, so that there is a value for the failed calls to leave alone.
    store.failWrites = true;
    store.failDeletes = true;
    EXPECT_THROW(test::await(store.write(QStringLiteral("a"), QStringLiteral("2"))), Exception);
    EXPECT_THROW(test::await(store.delete_(QStringLiteral("a"))), Exception);
    EXPECT_EQ(test::await(store.read(QStringLiteral("a"))), QStringLiteral("1"));
}

} // namespace
} // namespace qv
