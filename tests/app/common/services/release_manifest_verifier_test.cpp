/*
 * Exercises the checks that decide whether a release manifest is accepted: its fields, its
 * signature and its rollback index. Most tests take validManifest(), change it, turn it into text
 * with textOf(), pair it with a signature in a ReleaseManifestCheck and compare the text that
 * manifestFailureOf() returns. The signature covers the manifest text, so a change has to come
 * before the signing unless a broken signature is what the case wants. Verifiers made within one
 * fixture test share its key and its in-memory rollback store. The remaining tests cover loading
 * of key sets, the preference key for the rollback index, its storage on disk and file names taken
 * from paths.
 */
#include "common/services/release_manifest_verifier.h"
#include "fixtures/release_signing.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/json.h"
#include "toolkit/utf8.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace qv {
namespace {

using json::Json;
using test::await;

const QString keyId = QStringLiteral("velbrook-2026-12");
// The manifest and the check both derive their size and digest from these bytes, so they still
// agree if the content changes. The blank after \x04 also ends the hex escape.
const QByteArray manifestPackage = "PK\x03\x04 release package bytes";

// Preferences in memory, with the keys written recorded.
struct MemoryRollbackStore
{
    std::map<QString, std::int64_t> values;

    // Both callbacks capture this, so the MemoryRollbackStore must outlive every verifier that was
    // given its store.
    RollbackIndexStore store()
    {
        return {
            .read = [this](const QString& key) -> std::optional<std::int64_t> {
                // A key never written gives nullopt, which keeps "nothing accepted yet" apart from
                // a stored number.
                const auto found = values.find(key);
                return found == values.end() ? std::nullopt : std::optional(found->second);
            },
            .write = [this](QString key, std::int64_t value) -> QCoro::Task<bool> {
                // The key and value are taken by value, so they live in the coroutine's own frame
                // and do not depend on the caller's variables.
                values[key] = value;
                co_return true;
            },
        };
    }
};

// The baseline that passes: each field agrees with what checkFor() expects, and index 3 is
// accepted while the store is empty. A test then changes just the field it is about.
Json validManifest()
{
    return {
        {"schemaVersion", 1},
        {"productCode", "APP_WINDOWS"},
        {"version", "2.0.0"},
        {"fileName", "app_windows_2.0.0.zip"},
        {"fileSize", manifestPackage.size()},
        {"sha256", toUtf8(test::sha256Hex(manifestPackage))},
        {"rollbackIndex", 3},
        {"minSupportedVersion", "1.0.0"},
        {"isMandatory", false},
        {"publishedAt", "2026-12-01T08:00:00Z"},
        {"signingKeyId", toUtf8(keyId)},
        {"signatureAlg", "ECDSA-P256-SHA256"},
    };
}

// The expected values stay fixed whatever the manifest text says, so a field changed in the
// manifest shows up as a mismatch. The signature is made over the text given, without its
// surrounding whitespace, and is therefore valid for a changed manifest too.
ReleaseManifestCheck checkFor(const QString& manifestText, const test::ReleaseSigningKey& key)
{
    return {
        .fileName = QStringLiteral("app_windows_2.0.0.zip"),
        .fileSize = manifestPackage.size(),
        .manifestJson = manifestText,
        .manifestSignature = key.sign(manifestText.trimmed().toUtf8()),
        .productCode = QStringLiteral("APP_WINDOWS"),
        .signatureAlg = QStringLiteral("ECDSA-P256-SHA256"),
        .signingKeyId = keyId,
        .version = QStringLiteral("2.0.0"),
        .sha256 = test::sha256Hex(manifestPackage),
    };
}

QString textOf(const Json& manifest)
{
    return QString::fromStdString(json::dump(manifest));
}

// Returns an empty string when verification passes. Otherwise the text starts with the exception's
// type, such as "Exception: " or "FormatException: ", which lets a test tell a rejected manifest
// from unreadable input.
QString manifestFailureOf(ReleaseManifestVerifier& verifier, const ReleaseManifestCheck& check)
{
    try {
        await(verifier.verify(check));
    } catch (const Exception& e) {
        return e.text();
    }
    return {};
}

class ReleaseManifestVerifierTest : public ::testing::Test
{
protected:
    // Each call builds a new verifier over the same key and the same m_preferences, so what one
    // verifier remembers is seen by the next.
    ReleaseManifestVerifier verifier()
    {
        return ReleaseManifestVerifier(ReleaseManifestVerifier::loadPublicKeys(m_key.keySetJson(keyId), {}),
                                       m_preferences.store());
    }

    // GoogleTest creates a new fixture object for each test, so no stored index carries over from
    // one test to another.
    test::ReleaseSigningKey m_key;
    MemoryRollbackStore m_preferences;
};

TEST_F(ReleaseManifestVerifierTest, EachFieldTestFailsWithItsTextInOrder)
{
    struct Case
    {
        const char* name;
        // Receives both sides, because some failures are reached only when the manifest and the
        // check are changed together.
        std::function<void(Json&, ReleaseManifestCheck&)> change;
        const char* failure; // empty: passes
    };

    const std::vector<Case> cases = {
        {"valid", [](Json&, ReleaseManifestCheck&) {}, ""},
        {"schema 2", [](Json& m, ReleaseManifestCheck&) { m["schemaVersion"] = 2; }, "release manifest 版本不支持"},
        {"schema 2 and wrong product (a before b)",
         [](Json& m, ReleaseManifestCheck&) {
             // Two faults at once: the schema text is expected, which pins the schema test ahead
             // of the product test.
             m["schemaVersion"] = 2;
             m["productCode"] = "OTHER";
         },
         "release manifest 版本不支持"},
        {"product",
         [](Json& m, ReleaseManifestCheck&) { m["productCode"] = "APP_MAC"; },
         "release manifest 产品编码不匹配"},
        {"version with v",
         [](Json& m, ReleaseManifestCheck&) { m["version"] = "v2.0.0"; },
         "release manifest 版本号不匹配"},
        {"file name case",
         [](Json& m, ReleaseManifestCheck&) { m["fileName"] = "APP_windows_2.0.0.zip"; },
         "release manifest 文件名不匹配"},
        {"file size", [](Json&, ReleaseManifestCheck& c) { c.fileSize += 1; }, "release manifest 文件大小不匹配"},
        {"digest",
         [](Json& m, ReleaseManifestCheck&) { m["sha256"] = std::string(64, 'a'); },
         "release manifest SHA256 不匹配"},
        {"rollback 0 before the signature",
         [](Json& m, ReleaseManifestCheck& c) {
             // The signature set below is unusable and would give a FormatException by itself, so
             // getting the rollbackIndex text proves that this field is tested before the
             // signature.
             m["rollbackIndex"] = 0;
             c.manifestSignature = QStringLiteral("AAAA");
         },
         "release manifest rollbackIndex 无效"},
        {"key id",
         [](Json& m, ReleaseManifestCheck&) { m["signingKeyId"] = "other-2026-01"; },
         "release manifest 签名公钥 ID 不匹配"},
        {"algorithm",
         [](Json& m, ReleaseManifestCheck&) { m["signatureAlg"] = "RSA-SHA256"; },
         "release manifest 签名算法不匹配"},
        {"published at",
         [](Json& m, ReleaseManifestCheck&) { m["publishedAt"] = "yesterday"; },
         "release manifest 发布时间无效"},
        {"algorithm both sides unsupported",
         [](Json& m, ReleaseManifestCheck& c) {
             // Both sides name the same algorithm apart from case, so the mismatch test passes and
             // the test for supported algorithms is reached.
             m["signatureAlg"] = "ecdsa-p384-sha384";
             c.signatureAlg = QStringLiteral("ECDSA-P384-SHA384");
         },
         "release manifest 签名算法不支持"},
        {"unknown key id",
         [](Json& m, ReleaseManifestCheck& c) {
             // Both sides agree on the id, so the failure comes from the lookup in the key set and
             // not from the comparison of ids.
             m["signingKeyId"] = "unknown-2026-01";
             c.signingKeyId = QStringLiteral("unknown-2026-01");
         },
         "未内置 release manifest 验签公钥"},
        {"lenient texts and case",
         [](Json& m, ReleaseManifestCheck& c) {
             // Numbers given as text, an upper-case digest, a lower-case product code and blanks
             // around the check's algorithm must all still pass.
             m["schemaVersion"] = "1";
             m["fileSize"] = std::to_string(manifestPackage.size());
             m["sha256"] = toUtf8(test::sha256Hex(manifestPackage).toUpper());
             m["productCode"] = "app_windows";
             m["signatureAlg"] = "ecdsa-p256-sha256";
             c.signatureAlg = QStringLiteral(" ecdsa-p256-sha256 ");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json manifest = validManifest();
        ReleaseManifestCheck check = checkFor(textOf(manifest), m_key);
        // An empty signature marks "not set by the case", so the one from checkFor() is dropped
        // before the change runs.
        check.manifestSignature.clear();
        c.change(manifest, check);
        const QString text = textOf(manifest);
        check.manifestJson = text;
        // Signing happens after the change, over the final text. A signature made earlier would no
        // longer fit, and cases that should pass would fail on it.
        if (check.manifestSignature.isEmpty()) {
            check.manifestSignature = m_key.sign(text.toUtf8());
        }
        ReleaseManifestVerifier subject = verifier();
        const QString failure = manifestFailureOf(subject, check);
        // The prefix is added here so that the table holds bare messages. It also requires a plain
        // Exception, not a FormatException.
        EXPECT_EQ(failure, *c.failure ? QStringLiteral("Exception: ") + QString::fromUtf8(c.failure) : QString());
    }
}

TEST_F(ReleaseManifestVerifierTest, MissingOrBrokenManifestAndSignatureFail)
{
    const QString text = textOf(validManifest());

    struct Case
    {
        const char* name;
        QString manifest;
        QString signature;
        const char* failure;
    };

    // Valid for the unchanged text only. The cases "[1]" and "{oops" carry it too and still expect
    // a parsing failure, so the text must be parsed before the signature is checked.
    const QString good = m_key.sign(text.toUtf8());
    // The added blank leaves the JSON values as they were but changes the signed bytes, so it must
    // fail: the signature covers the text, not the parsed content.
    const std::vector<Case> cases = {
        {"no manifest", QStringLiteral("  "), good, "Exception: 更新包缺少 release manifest"},
        {"no signature", text, QStringLiteral(" \n"), "Exception: 更新包缺少 release manifest 签名"},
        {"not an object", QStringLiteral("[1]"), good, "Exception: release manifest 不是有效对象"},
        {"not JSON", QStringLiteral("{oops"), good, "FormatException: "},
        {"a blank added inside the JSON",
         QString(text).replace(QStringLiteral("\"version\":"), QStringLiteral("\"version\": ")),
         good,
         "Exception: release manifest 签名校验失败"},
        {"signature of another text", text, m_key.sign("other"), "Exception: release manifest 签名校验失败"},
        {"signature not Base64", text, QStringLiteral("@@@"), "FormatException: "},
        {"signature not DER", text, QStringLiteral("AAAA"), "FormatException: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseManifestCheck check = checkFor(text, m_key);
        check.manifestJson = c.manifest;
        check.manifestSignature = c.signature;
        ReleaseManifestVerifier subject = verifier();
        // Only the start is compared, because the FormatException cases leave the rest of the
        // message open.
        EXPECT_TRUE(manifestFailureOf(subject, check).startsWith(QString::fromUtf8(c.failure)));
    }
}

// Signs with an independent tool, so the key and signature formats are checked against OpenSSL's
// output and not just against the fixture's own signing code.
TEST_F(ReleaseManifestVerifierTest, AcceptsASignatureMadeByTheOpensslTool)
{
    QTemporaryDir dir;
    const auto run = [&](const QStringList& arguments) {
        QProcess openssl;
        openssl.setWorkingDirectory(dir.path());
        openssl.start(QStringLiteral("openssl"), arguments);
        // The wait allows 30 seconds per command and also returns false if the program could not
        // be started. An ASSERT leaves only this lambda; the test body continues after it.
        ASSERT_TRUE(openssl.waitForFinished(30000)) << "openssl is needed for this test";
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    };
    // prime256v1 is OpenSSL's name for P-256, the curve named by the manifest's ECDSA-P256-SHA256.
    run({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "key.pem"});
    run({"ec", "-in", "key.pem", "-pubout", "-out", "pub.pem"});
    const QString text = textOf(validManifest());
    QFile manifestFile(dir.filePath("manifest.json"));
    ASSERT_TRUE(manifestFile.open(QIODevice::WriteOnly));
    manifestFile.write(text.toUtf8());
    // Closing flushes the buffered bytes, so openssl signs the complete text.
    manifestFile.close();
    run({"dgst", "-sha256", "-sign", "key.pem", "-out", "manifest.sig", "manifest.json"});

    QFile pub(dir.filePath("pub.pem"));
    QFile sig(dir.filePath("manifest.sig"));
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly) && sig.open(QIODevice::ReadOnly));
    // A one-line build setting carries the PEM's line breaks as "\n".
    const QString escapedPem = QString::fromLatin1(pub.readAll()).replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    // The key goes straight to the constructor, without loadPublicKeys(), so the verifier itself
    // has to cope with the escaped line breaks.
    ReleaseManifestVerifier subject({{keyId, escapedPem}}, m_preferences.store());
    ReleaseManifestCheck check = checkFor(text, m_key);
    // Replaces the signature checkFor() made with the fixture's key. The tool writes binary DER,
    // while the check carries Base64 text.
    check.manifestSignature = QString::fromLatin1(sig.readAll().toBase64());
    EXPECT_EQ(await(subject.verify(check)).rollbackIndex, 3);
}

TEST(ReleaseManifestKeySet, ReadsJsonElseBase64)
{
    const QString pem = QStringLiteral("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    // JSON strings cannot hold raw line breaks, so they are escaped here; parsing restores them,
    // and the loaded key must equal pem again.
    const QString keySet = QStringLiteral("{\"velbrook-2026-12\":\"%1\"}").arg(QString(pem).replace("\n", "\\n"));
    const QString base64 = QString::fromLatin1(keySet.toUtf8().toBase64());
    using Keys = ReleaseManifestVerifier::PublicKeys;
    EXPECT_EQ(ReleaseManifestVerifier::loadPublicKeys(keySet, {}), (Keys{{keyId, pem}}));
    // A first argument of blanks counts as absent, so the Base64 form in the second is used.
    EXPECT_EQ(ReleaseManifestVerifier::loadPublicKeys(QStringLiteral("  "), base64), (Keys{{keyId, pem}}));
    EXPECT_EQ(ReleaseManifestVerifier::loadPublicKeys({}, {}), Keys{});
    // Undecodable Base64 and JSON that is not an object both give an empty set, whereas a first
    // argument that is not JSON throws.
    EXPECT_EQ(ReleaseManifestVerifier::loadPublicKeys({}, QStringLiteral("not base64 ***")), Keys{});
    EXPECT_EQ(ReleaseManifestVerifier::loadPublicKeys(QStringLiteral("[\"a\"]"), {}), Keys{});
    EXPECT_THROW((void)ReleaseManifestVerifier::loadPublicKeys(QStringLiteral("not json"), {}), FormatException);
}

TEST_F(ReleaseManifestVerifierTest, EmptyKeySetFailsEveryManifest)
{
    // Loading no keys is not an error in itself; the failure appears at verification, with the
    // same text as for an unknown key id.
    ReleaseManifestVerifier subject(ReleaseManifestVerifier::loadPublicKeys({}, {}), m_preferences.store());
    const QString text = textOf(validManifest());
    EXPECT_EQ(manifestFailureOf(subject, checkFor(text, m_key)),
              QStringLiteral("Exception: 未内置 release manifest 验签公钥"));
}

TEST_F(ReleaseManifestVerifierTest, RollbackIndexOnlyGrows)
{
    const QString key = QStringLiteral("release_manifest_max_rollback_index_APP_WINDOWS");
    // With 5 stored, index 5 still passes, so the same release can be verified again, while 4 is
    // refused.
    m_preferences.values[key] = 5;
    const auto checkWithIndex = [&](int index) {
        Json manifest = validManifest();
        manifest["rollbackIndex"] = index;
        return checkFor(textOf(manifest), m_key);
    };
    ReleaseManifestVerifier subject = verifier();
    EXPECT_EQ(await(subject.verify(checkWithIndex(5))).rollbackIndex, 5);
    EXPECT_EQ(manifestFailureOf(subject, checkWithIndex(4)),
              QStringLiteral("Exception: 更新包 rollbackIndex 低于本机已接受版本"));
    EXPECT_EQ(m_preferences.values[key], 5) << "a verification alone stores nothing";

    // Verifying and remembering are separate steps: the stored index moves from 5 to 7 only
    // through rememberRollbackIndex().
    await(subject.rememberRollbackIndex(await(subject.verify(checkWithIndex(7)))));
    EXPECT_EQ(m_preferences.values[key], 7);
    await(subject.rememberRollbackIndex(await(subject.verify(checkWithIndex(7)))));
    // verify() would refuse 6 while 7 is stored, so the manifest is parsed directly. This shows
    // that rememberRollbackIndex() itself never lowers the stored value.
    Json older = validManifest();
    older["rollbackIndex"] = 6;
    await(subject.rememberRollbackIndex(ReleaseManifest::fromJsonText(textOf(older))));
    EXPECT_EQ(m_preferences.values[key], 7);
}

TEST(ReleaseManifestRollbackKey, NormalisesTheProductCode)
{
    EXPECT_EQ(ReleaseManifestVerifier::rollbackIndexKey(QStringLiteral("APP_WINDOWS")),
              QStringLiteral("release_manifest_max_rollback_index_APP_WINDOWS"));
    // Outer blanks are dropped, letters become upper case, and the inner blank and the hyphen each
    // turn into an underscore.
    EXPECT_EQ(ReleaseManifestVerifier::rollbackIndexKey(QStringLiteral(" app windows-x ")),
              QStringLiteral("release_manifest_max_rollback_index_APP_WINDOWS_X"));
    // The run of two dots becomes one underscore, while the two underscores already in the code
    // are kept.
    EXPECT_EQ(ReleaseManifestVerifier::rollbackIndexKey(QStringLiteral("a..b__c")),
              QStringLiteral("release_manifest_max_rollback_index_A_B__C"));
}

TEST(ReleaseManifestRollbackKey, LivesInThePreferencesFile)
{
    // Declared before the verifier, so it is destroyed after it.
    test::RegisteredStorage storage;
    // An empty key set is enough here, since remembering an index involves no signature.
    ReleaseManifestVerifier subject({}, RollbackIndexStore::preferences());
    ReleaseManifest manifest;
    manifest.productCode = QStringLiteral("APP_WINDOWS");
    manifest.rollbackIndex = 7;
    await(subject.rememberRollbackIndex(manifest));
    EXPECT_EQ(storage.service->getInt(QStringLiteral("release_manifest_max_rollback_index_APP_WINDOWS")), 7);
    // Reading the file directly shows that the index reached the disk and is not merely held in
    // the service's memory.
    QFile file(storage.service->preferencesFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Json stored = json::parse(file.readAll().toStdString());
    EXPECT_EQ(stored.value("release_manifest_max_rollback_index_APP_WINDOWS", 0), 7);
}

// Both separators are handled whatever platform the test runs on, and a path without one is
// returned whole.
TEST(ReleaseFileNameFromPath, TakesTheLastComponentOfEitherSeparator)
{
    EXPECT_EQ(releaseFileNameFromPath(QStringLiteral("C:\\Quorvin\\updates\\downloads\\a.zip")),
              QStringLiteral("a.zip"));
    EXPECT_EQ(releaseFileNameFromPath(QStringLiteral("/opt/q/updates/downloads/b.zip")), QStringLiteral("b.zip"));
    EXPECT_EQ(releaseFileNameFromPath(QStringLiteral("c.zip")), QStringLiteral("c.zip"));
}

} // namespace
} // namespace qv
