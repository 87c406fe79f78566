/*
 * Tests the settings service that divides its values between a preferences JSON file and a secure
 * backend. Strings under a fixed set of secure keys go to the backend, booleans and other strings
 * go to the file, and init loads both sides and moves plain copies of secure strings across. Tests
 * seed the two sides with writePlain and m_secureSeed, build the service with makeService and
 * await init before using it. They then compare what the service returns with what the backend
 * holds and what a fresh parse of the file shows. Failures come from flags on the backend or from
 * a file that cannot be replaced.
 */
#include "captured_startup_log.h"
#include "common/services/storage_service.h"
#include "fixtures/in_memory_secure_storage_backend.h"
#include "pinned_path.h"
#include "test_support.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace qv {
namespace {

class StorageServiceTest : public ::testing::Test
{
protected:
    // A service over the temporary folder and an in-memory secure store the test can reach.
    std::unique_ptr<StorageService> makeService()
    {
        auto backend = std::make_unique<test::InMemorySecureStorageBackend>();
        // Taken before ownership moves into the service. The pointer is good only as long as that
        // service lives, and the next makeService call redirects it to a new backend.
        m_secure = backend.get();
        // A copy: what the service stores later does not flow back into the seed, so a test that
        // imitates a restart has to fill the seed itself.
        m_secure->values = m_secureSeed;
        return std::make_unique<StorageService>(m_dir.path(), std::move(backend));
    }

    [[nodiscard]] QString prefsPath() const
    {
        return m_dir.filePath(QStringLiteral("preferences.json"));
    }

    [[nodiscard]] QJsonObject prefsOnDisk() const
    {
        QFile file(prefsPath());
        // A missing file and content that is not a JSON object both come out as an empty object,
        // which the helpers below treat as no preferences at all.
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

    // A preference as a fresh reader of the file sees it.
    [[nodiscard]] std::optional<QString> plainOnDisk(const QString& key) const
    {
        const QJsonObject prefs = prefsOnDisk();
        // A key stored with an empty string gives an empty string, not nullopt, so the two can be
        // told apart. The detour over QVariant also turns booleans and numbers into text, where
        // QJsonValue::toString would give nothing.
        return prefs.contains(key) ? std::optional(prefs.value(key).toVariant().toString()) : std::nullopt;
    }

    void writePlain(const QString& key, const QJsonValue& value)
    {
        // Starts from what is on disk, so the other keys survive the rewrite. The service is
        // bypassed, which lets a test act as another writer of the same file.
        QJsonObject prefs = prefsOnDisk();
        prefs.insert(key, value);
        QFile file(prefsPath());
        // A failure here ends only this helper; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(prefs).toJson());
    }

    QTemporaryDir m_dir;
    // Read by makeService alone, so it has to be filled before that call.
    std::map<QString, QString> m_secureSeed;
    test::InMemorySecureStorageBackend* m_secure = nullptr;
};

TEST_F(StorageServiceTest, APlainCopyThatStaysIsReportedAndDeletedAtTheNextStart)
{
    writePlain(QStringLiteral("user_token"), QStringLiteral("plain-token"));
    // Created before the service so that messages from init are caught as well.
    const test::CapturedStartupLog log;
    {
        // Saving the preferences is meant to fail while this object lives. Where that cannot be
        // arranged the test is skipped, because there would be no leftover copy to look at.
        test::PinnedPath pinned(m_dir.path(), m_dir.path());
        if (!pinned.isPinned()) {
            GTEST_SKIP() << "no way to make the preferences write fail here";
        }
        auto service = makeService();
        test::await(service->init());
        // The move gets halfway: the value reaches the secure store although its plain copy cannot
        // be removed, so for now it is in both places.
        EXPECT_EQ(m_secure->values[QStringLiteral("user_token")], QStringLiteral("plain-token"));
        EXPECT_EQ(plainOnDisk(QStringLiteral("user_token")), QStringLiteral("plain-token"));
        // Returns true because the secure write went through, even though the plain copy stays
        // behind.
        EXPECT_TRUE(test::await(service->setString(QStringLiteral("user_token"), QStringLiteral("next-token"))));
    }
    const QString lines = log.text();
    // One message comes from init and one from setString, so the deletion is tried again on a
    // write.
    EXPECT_EQ(lines.count(QStringLiteral("plain copy of secure key user_token could not be deleted")), 2);
    // The message may name the key but must not contain the stored value.
    EXPECT_FALSE(lines.contains(QStringLiteral("plain-token")));

    // makeService creates a new backend, so the value saved in the first run is put in by hand.
    // The file still holds the older plain-token, which must be deleted without replacing
    // next-token.
    m_secureSeed = {{QStringLiteral("user_token"), QStringLiteral("next-token")}};
    auto restarted = makeService();
    test::await(restarted->init());
    EXPECT_EQ(restarted->getString(QStringLiteral("user_token")), QStringLiteral("next-token"));
    EXPECT_EQ(plainOnDisk(QStringLiteral("user_token")), std::nullopt);
}

TEST_F(StorageServiceTest, InitMovesPlainCopiesOfSecureKeysIntoSecureStorage)
{
    struct Case
    {
        const char* name;
        // In both optionals nullopt means that there is no entry, which is not the same as an
        // entry holding an empty string.
        std::optional<QString> secure;
        std::optional<QString> plain;
        QString expected; // what getString reads after init
    };

    const std::vector<Case> cases = {
        {"secure and a different plain copy",
         QStringLiteral("secure-token"),
         QStringLiteral("stale-token"),
         QStringLiteral("secure-token")},
        {"plain copy only", std::nullopt, QStringLiteral("plain-token"), QStringLiteral("plain-token")},
        {"secure only", QStringLiteral("secure-token"), std::nullopt, QStringLiteral("secure-token")},
        {"empty plain copy", std::nullopt, QString(""), QString()},
        {"neither", std::nullopt, std::nullopt, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears both sides, as the cases share one folder and one seed.
        QFile::remove(prefsPath());
        m_secureSeed.clear();
        if (c.secure) {
            m_secureSeed[QStringLiteral("user_token")] = *c.secure;
        }
        if (c.plain) {
            writePlain(QStringLiteral("user_token"), *c.plain);
        }
        // Added on top of the token, so that init finds an ordinary key in the same file.
        writePlain(QStringLiteral("ecg_display_mode"), QStringLiteral("child"));

        auto service = makeService();
        // init hands back the address of the service it was called on.
        EXPECT_EQ(test::await(service->init()), service.get());

        EXPECT_EQ(service->getString(QStringLiteral("user_token")), c.expected);
        // Holds in all the cases, also where the secure value wins and the stale copy is simply
        // thrown away.
        EXPECT_EQ(plainOnDisk(QStringLiteral("user_token")), std::nullopt);
        // Tests for presence, not for content: an empty plain copy is moved as an empty string, so
        // its key must exist in the backend although getString gives the same result as for no
        // value.
        const bool stored = c.secure || c.plain;
        EXPECT_EQ(m_secure->values.contains(QStringLiteral("user_token")), stored);
        if (stored) {
            EXPECT_EQ(m_secure->values.at(QStringLiteral("user_token")), c.expected);
        }
        // Ordinary keys are not touched by the migration.
        EXPECT_EQ(service->getString(QStringLiteral("ecg_display_mode")), QStringLiteral("child"));
        EXPECT_EQ(plainOnDisk(QStringLiteral("ecg_display_mode")), QStringLiteral("child"));
    }
}

TEST_F(StorageServiceTest, InitReadsEverySecureKeyAndFailsOnASecondCall)
{
    auto service = makeService();
    test::await(service->init());
    // An exact count, so a change to the set of secure keys has to be repeated here.
    EXPECT_EQ(m_secure->readCount, 8); // the seven keys and the set-aside emergency queue
    EXPECT_THROW(test::await(service->init()), StateError);
}

TEST_F(StorageServiceTest, InitFailsWhenSecureStorageCannotBeRead)
{
    auto service = makeService();
    // The flag belongs to the backend, so it can be set only after makeService, and it must be set
    // before init does the reading.
    m_secure->failReads = true;
    EXPECT_THROW(test::await(service->init()), Exception);
}

TEST_F(StorageServiceTest, UnwrittenKeysReadAsEmptyAndFalse)
{
    auto service = makeService();
    test::await(service->init());
    // A name that was never stored is no error, whether it belongs to the secure keys or not.
    for (const char* key : {"user_token", "downloads_cache_key", "ecg_display_mode", "never_written"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(service->getString(QString::fromUtf8(key)), QString());
        EXPECT_FALSE(service->getBool(QString::fromUtf8(key)));
    }
}

TEST_F(StorageServiceTest, PlainValuesSurviveARestart)
{
    {
        auto service = makeService();
        test::await(service->init());
        EXPECT_TRUE(test::await(service->setString(QStringLiteral("ecg_display_mode"), QStringLiteral("normal"))));
        EXPECT_TRUE(test::await(service->setBool(QStringLiteral("performance_log_enabled"), true)));
        EXPECT_TRUE(test::await(service->setBool(QStringLiteral("pvdf_auto_scale"), true)));
        // Stored as true just before, so the false read after the restart shows that the removal
        // reached the file.
        EXPECT_TRUE(test::await(service->remove(QStringLiteral("pvdf_auto_scale"))));
        // Booleans never go to secure storage, whatever the key.
        EXPECT_TRUE(test::await(service->setBool(QStringLiteral("user_token"), true)));
        EXPECT_TRUE(m_secure->values.empty());
    }
    // Built without makeService, so m_secure still points to the backend destroyed with the first
    // service and must not be used from here on.
    auto restarted =
        std::make_unique<StorageService>(m_dir.path(), std::make_unique<test::InMemorySecureStorageBackend>());
    test::await(restarted->init());
    EXPECT_EQ(restarted->getString(QStringLiteral("ecg_display_mode")), QStringLiteral("normal"));
    EXPECT_TRUE(restarted->getBool(QStringLiteral("performance_log_enabled")));
    EXPECT_FALSE(restarted->getBool(QStringLiteral("pvdf_auto_scale")));
}

TEST_F(StorageServiceTest, SecureStringGoesToSecureStorageOnly)
{
    auto service = makeService();
    test::await(service->init());
    EXPECT_TRUE(test::await(service->setString(QStringLiteral("user_token"), QStringLiteral("token-1"))));

    EXPECT_EQ(service->getString(QStringLiteral("user_token")), QStringLiteral("token-1"));
    EXPECT_EQ(m_secure->values.at(QStringLiteral("user_token")), QStringLiteral("token-1"));
    EXPECT_EQ(plainOnDisk(QStringLiteral("user_token")), std::nullopt);
    // Searches the raw bytes, so the token would be found under whatever key it was saved. The
    // file may not exist, as no ordinary value was stored, and then there is nothing to search.
    QFile prefs(prefsPath());
    if (prefs.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(prefs.readAll().contains("token-1"));
    }
}

TEST_F(StorageServiceTest, FailedSecureWriteKeepsTheOldValue)
{
    auto service = makeService();
    test::await(service->init());
    test::await(service->setString(QStringLiteral("client_key"), QStringLiteral("old")));
    // Set after the first write, so that there is an old value to keep.
    m_secure->failWrites = true;

    EXPECT_THROW(test::await(service->setString(QStringLiteral("client_key"), QStringLiteral("new"))), Exception);
    // The value in memory may change only once the backend has accepted the write. Otherwise this
    // would read "new" while a restart would bring back "old".
    EXPECT_EQ(service->getString(QStringLiteral("client_key")), QStringLiteral("old"));
    EXPECT_EQ(m_secure->values.at(QStringLiteral("client_key")), QStringLiteral("old"));
}

TEST_F(StorageServiceTest, FailedSecureDeleteKeepsTheEntryAndReportsIt)
{
    auto service = makeService();
    test::await(service->init());
    test::await(service->setString(QStringLiteral("user_token"), QStringLiteral("token-1")));
    m_secure->failDeletes = true;

    // An error from the backend comes out as an exception, not as a false result.
    EXPECT_THROW(test::await(service->remove(QStringLiteral("user_token"))), Exception);
    // Still signed in, in memory and on disk alike: the caller knows the logout did not complete.
    EXPECT_EQ(service->getString(QStringLiteral("user_token")), QStringLiteral("token-1"));
    EXPECT_EQ(m_secure->values.at(QStringLiteral("user_token")), QStringLiteral("token-1"));

    // The same call works as soon as the backend does, so a failed removal leaves nothing behind
    // that blocks a second try.
    m_secure->failDeletes = false;
    EXPECT_TRUE(test::await(service->remove(QStringLiteral("user_token"))));
    EXPECT_EQ(service->getString(QStringLiteral("user_token")), QString());
    EXPECT_FALSE(m_secure->values.contains(QStringLiteral("user_token")));
    // Removing a secure key that has no value anywhere succeeds.
    EXPECT_TRUE(test::await(service->remove(QStringLiteral("user_token"))));
}

TEST_F(StorageServiceTest, FailedPreferenceWriteReportsFalseAndChangesNothing)
{
    auto service = makeService();
    test::await(service->init());
    // Both values are saved while the file can still be written, so the failed calls below have
    // something to leave unchanged.
    ASSERT_TRUE(test::await(service->setBool(QStringLiteral("http_log_enabled"), true)));
    ASSERT_TRUE(test::await(service->setString(QStringLiteral("ecg_display_mode"), QStringLiteral("child"))));
    // The file now points into a folder that does not exist, so it cannot be replaced.
    ASSERT_TRUE(QFile::remove(prefsPath()));
    // The first argument is the target and the second the name of the link. The real file had to
    // go first, because link does not replace an existing one.
    ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("missing/preferences.json")), prefsPath()));

    // A failed preference write is reported as false, unlike a failed secure write or delete,
    // which throws.
    EXPECT_FALSE(test::await(service->setBool(QStringLiteral("http_log_enabled"), false)));
    EXPECT_FALSE(test::await(service->setString(QStringLiteral("ecg_display_mode"), QStringLiteral("normal"))));
    EXPECT_FALSE(test::await(service->remove(QStringLiteral("ecg_display_mode"))));
    // Memory must match the last successful save, so the refused changes are not visible here
    // either.
    EXPECT_TRUE(service->getBool(QStringLiteral("http_log_enabled")));
    EXPECT_EQ(service->getString(QStringLiteral("ecg_display_mode")), QStringLiteral("child"));
}

TEST_F(StorageServiceTest, PreferenceWritesKeepKeysWrittenByOthers)
{
    auto service = makeService();
    test::await(service->init());
    // Written after init, so the service has not loaded this key. The next save has to merge with
    // what the file holds at that time; writing back only the values known since init would lose
    // the 7.
    writePlain(QStringLiteral("release_manifest_max_rollback_index_KORLITH"), 7);
    ASSERT_TRUE(test::await(service->setBool(QStringLiteral("pvdf_auto_scale"), true)));
    EXPECT_EQ(prefsOnDisk().value(QStringLiteral("release_manifest_max_rollback_index_KORLITH")).toInteger(), 7);
    EXPECT_EQ(prefsOnDisk().value(QStringLiteral("pvdf_auto_scale")).toBool(), true);
}

TEST_F(StorageServiceTest, ABooleanUnderASecureNameIsNotMigrated)
{
    // A JSON boolean, not a string, so init does not take it for a plain copy of a secure value.
    // It stays in the file, where getBool finds it, while getString finds nothing for the same
    // name.
    writePlain(QStringLiteral("client_key"), true);
    auto service = makeService();
    test::await(service->init());
    EXPECT_TRUE(service->getBool(QStringLiteral("client_key")));
    EXPECT_EQ(service->getString(QStringLiteral("client_key")), QString());
    EXPECT_TRUE(m_secure->values.empty());
}

TEST_F(StorageServiceTest, CallsBeforeInitFail)
{
    auto service = makeService();
    EXPECT_THROW((void)service->getString(QStringLiteral("user_token")), StateError);
    EXPECT_THROW((void)service->getBool(QStringLiteral("http_log_enabled")), StateError);
    // This call returns a task, so its error shows when the task is awaited; the two getters throw
    // directly.
    EXPECT_THROW(test::await(service->setString(QStringLiteral("user_token"), QStringLiteral("x"))), StateError);
}

TEST_F(StorageServiceTest, ToFindsTheRegisteredInstance)
{
    // Removes an instance that another test in the same process may have registered, so that the
    // lookup below finds nothing.
    registry().remove<StorageService>({}, true);
    EXPECT_THROW(StorageService::to(), StateError);

    auto service = std::shared_ptr<StorageService>(makeService());
    test::await(service->init());
    registry().put(service, {}, true);
    // Compares addresses: the caller gets the registered object itself and not a copy.
    EXPECT_EQ(&StorageService::to(), service.get());
    // Registered with true as the last argument, the instance resists a plain remove, which
    // returns false; it goes only when true is passed to remove as well.
    EXPECT_FALSE(registry().remove<StorageService>());
    EXPECT_TRUE(registry().remove<StorageService>({}, true));
}

TEST_F(StorageServiceTest, SecureValuesSurviveARestartWithThePlatformStore)
{
    {
        // No backend is passed, so the service uses its own default store and m_secure stays unset
        // in this test.
        StorageService service(m_dir.path());
        test::await(service.init());
        test::await(service.setString(QStringLiteral("user_token"), QStringLiteral("token-1")));
        test::await(service.setString(QStringLiteral("app_install_id"), QStringLiteral("ab12")));
        // Written and then removed, so the empty string after the restart shows that the deletion
        // was kept on disk and not just in memory.
        test::await(service.remove(QStringLiteral("app_install_id")));
    }
    StorageService restarted(m_dir.path());
    test::await(restarted.init());
    EXPECT_EQ(restarted.getString(QStringLiteral("user_token")), QStringLiteral("token-1"));
    EXPECT_EQ(restarted.getString(QStringLiteral("app_install_id")), QString());
}

} // namespace
} // namespace qv
