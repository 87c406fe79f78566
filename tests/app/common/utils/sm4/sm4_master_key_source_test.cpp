/*
 * Checks where the SM4 master key comes from: an environment variable first, then an owner-only
 * file named sm4_master_key. The fixture gives each test its own temporary directory and a
 * variable that starts unset, and `source()` builds a source over the two. The table test sets up
 * variable and file, loads, and compares either the key or the text of the StateError. The last
 * test uses the default source with a key injected through static state, which it has to take
 * back.
 */
#include "common/utils/sm4/app_sm4_crypto.h"
#include "common/utils/sm4/sm4_master_key_source.h"
#include "toolkit/exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

class Sm4MasterKeySourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_variable = "QV_SM4_MASTER_KEY_TEST_" + QByteArray::number(QCoreApplication::applicationPid());
        // An inherited value would win over the files the tests write.
        qunsetenv(m_variable.constData());
    }

    void TearDown() override
    {
        qunsetenv(m_variable.constData());
    }

    // The permissions are set after the content is written, so that a file can end up read-only.
    // An ASSERT that fails here leaves this helper but not the calling test.
    void writeKeyFile(const QByteArray& content, QFile::Permissions permissions) const
    {
        QFile file(QDir(m_dir.path()).filePath("sm4_master_key"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        ASSERT_TRUE(file.setPermissions(permissions));
    }

    [[nodiscard]] qv::Sm4MasterKeySource source() const
    {
        return qv::Sm4MasterKeySource(m_dir.path(), m_variable);
    }

    QTemporaryDir m_dir;
    QByteArray m_variable;
};

constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

TEST_F(Sm4MasterKeySourceTest, ReadsTheEnvironmentFirstThenTheOwnerOnlyFile)
{
    const QByteArray fileKey = qv::AppSm4Crypto::randomBytes(16);
    const QByteArray envKey = qv::AppSm4Crypto::randomBytes(16);
    const QByteArray fileText = qv::Sm4MasterKeySource::encode(fileKey).toLatin1();
    const QByteArray envText = qv::Sm4MasterKeySource::encode(envKey).toLatin1();
    // 16 bytes are 128 bits; at 6 bits a character, without padding, that makes 22 characters.
    ASSERT_EQ(fileText.size(), 22);

    struct Case
    {
        const char* name;
        // No value means not set at all, for the variable as for the file, which differs from one
        // that is there but empty.
        std::optional<QByteArray> env;
        std::optional<QByteArray> file;
        QFile::Permissions permissions = ownerOnly;
        std::optional<QByteArray> expected; // empty: the load fails
        const char* error = "SM4 master key must contain exactly 16 bytes";
    };

    // Well-formed text of the wrong length: 15 bytes give 20 characters and 17 give 23, so the
    // length check itself has to refuse them.
    const QByteArray fifteenBytes = qv::Sm4MasterKeySource::encode(QByteArray(15, 'k')).toLatin1();
    const QByteArray seventeenBytes = qv::Sm4MasterKeySource::encode(QByteArray(17, 'k')).toLatin1();
    // The 32 hex digits are also valid base64url characters, but they decode to 24 bytes and so
    // fail on length. An empty variable lets the file count, while a malformed one ends the load
    // even with a good file present.
    const Case cases[] = {
        {"environment only", envText, std::nullopt, ownerOnly, envKey},
        {"environment wins over the file", envText, fileText, ownerOnly, envKey},
        {"file with line end", std::nullopt, fileText + "\n", ownerOnly, fileKey},
        {"owner read-only file", std::nullopt, fileText, QFile::ReadOwner, fileKey},
        {"empty environment falls back to the file", QByteArray(), fileText, ownerOnly, fileKey},
        {"nothing", std::nullopt, std::nullopt, ownerOnly, std::nullopt},
        {"empty file", std::nullopt, QByteArray(), ownerOnly, std::nullopt},
        {"malformed file", std::nullopt, "not a key at all!!", ownerOnly, std::nullopt},
        {"hex text is not the setting's form", std::nullopt, fileKey.toHex(), ownerOnly, std::nullopt},
        {"padded base64url", std::nullopt, fileText + "==", ownerOnly, std::nullopt},
        {"fifteen bytes", std::nullopt, fifteenBytes, ownerOnly, std::nullopt},
        {"seventeen bytes", std::nullopt, seventeenBytes, ownerOnly, std::nullopt},
        {"malformed environment does not fall back", "garbage", fileText, ownerOnly, std::nullopt},
        {"group-readable file",
         std::nullopt,
         fileText,
         ownerOnly | QFile::ReadGroup,
         std::nullopt,
         "must be accessible to its owner only"},
        {"world-readable file",
         std::nullopt,
         fileText,
         ownerOnly | QFile::ReadOther,
         std::nullopt,
         "must be accessible to its owner only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with neither file nor variable. A read-only file left by an earlier
        // case could not be opened for writing.
        QFile::remove(QDir(m_dir.path()).filePath("sm4_master_key"));
        qunsetenv(m_variable.constData());
        if (c.env) {
            qputenv(m_variable.constData(), *c.env);
        }
        if (c.file) {
            writeKeyFile(*c.file, c.permissions);
        }
        try {
            const QByteArray key = source().load();
            ASSERT_TRUE(c.expected.has_value()) << "loaded a key where none should load";
            EXPECT_EQ(key, *c.expected);
        } catch (const qv::StateError& e) {
            ASSERT_FALSE(c.expected.has_value()) << e.what();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.error))) << e.what();
            // A secret must never travel in an error text.
            EXPECT_FALSE(e.message().contains(QString::fromLatin1(fileText)));
            EXPECT_FALSE(e.message().contains(QString::fromLatin1(envText)));
        }
    }
}

TEST_F(Sm4MasterKeySourceTest, StationSourceTakesAnInjectedKey)
{
    const QByteArray key = qv::AppSm4Crypto::randomBytes(16);
    // The key is static state that the default source reads, so it stays in force until it is set
    // to nullopt.
    qv::Sm4MasterKeySource::setKeyForTesting(key);
    EXPECT_EQ(qv::Sm4MasterKeySource().load(), key);
    qv::Sm4MasterKeySource::setKeyForTesting(QByteArray(8, 'x'));
    // An injected key goes through the length check as well: 8 bytes are refused.
    EXPECT_THROW((void)qv::Sm4MasterKeySource().load(), qv::StateError);
    qv::Sm4MasterKeySource::setKeyForTesting(std::nullopt);

    // The injected key does not leak into other sources.
    qv::Sm4MasterKeySource::setKeyForTesting(key);
    EXPECT_THROW((void)source().load(), qv::StateError);
    qv::Sm4MasterKeySource::setKeyForTesting(std::nullopt);
    EXPECT_TRUE(qv::Sm4MasterKeySource().filePath().endsWith("/sm4_master_key"));
}
