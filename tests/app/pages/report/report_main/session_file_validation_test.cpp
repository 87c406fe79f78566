/*
 * Checks how a session's downloaded files are named, listed, ordered, compared with their declared
 * size and digest, and deleted. The first tests call the free functions with literal input. The
 * fixture then runs the controller's folder check on real files in a temporary folder, reached
 * through a test peer. There the manifest found on disk speaks first and the download list fills
 * in the names it does not cover; the verdicts end up in one result that the message and audit
 * functions read. Later tests add digests remembered from writing, and a session switch that ends
 * while a check is still running.
 */
#include "file_bytes.h"
#include "global/global.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/controller/session_file_validation.h"
#include "report_main_download_test_peer.h"
#include "scripted_replay_cache_controller.h"
#include "test_support.h"
#include "toolkit/worker_pool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace qv {
namespace {

using ValidationJson = nlohmann::ordered_json;
using ValidationPeer = ReportMainDownloadTestPeer;

// Builds a download entry that has no link, as the url is left untouched. A size or digest left
// out stays an empty optional, which means nothing was declared to compare with, unlike a declared
// value that is wrong.
SessionDownloadUrlDto validationEntry(const QString& fileName,
                                      std::optional<std::int64_t> size = std::nullopt,
                                      std::optional<QString> sha256 = std::nullopt,
                                      const QString& objectKey = {},
                                      const QString& validationKind = {})
{
    SessionDownloadUrlDto dto;
    dto.fileName = fileName;
    dto.objectKey = objectKey;
    dto.size = size;
    dto.sha256 = std::move(sha256);
    dto.kind = validationKind;
    return dto;
}

// The assertion returns from this helper alone, so a caller goes on after a failed open. The file
// is closed when the helper ends, so its bytes are on disk before a check reads them.
void validationWriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

TEST(SessionFileNames, DisplayAndLocalNamesStayInsideTheFolder)
{
    struct Case
    {
        const char* name;
        QString fileName;
        QString objectKey;
        QString display;
        std::optional<QString> safe;
    };

    // A file name wins over the object key even when it is unusable: ".." with the key "k/x.bin"
    // does not fall back to "x.bin". A key is cut to its last part, while separators inside a file
    // name are replaced, so "a/../b" becomes the single name "a_.._b". An empty safe name means
    // the file must not be touched on disk, though it can still have a name to display.
    const std::vector<Case> cases = {
        {"object key's last part", "", "a/b/ecgdata_3.bin", "ecgdata_3.bin", QStringLiteral("ecgdata_3.bin")},
        {"backslash key", "", "a\\b\\c.bin", "c.bin", QStringLiteral("c.bin")},
        {"colon replaced", "a:b.bin", "", "a:b.bin", QStringLiteral("a_b.bin")},
        {"separators inside a name", "a/../b", "", "a/../b", QStringLiteral("a_.._b")},
        {"no name at all", "", "", "", std::nullopt},
        {"dot", ".", "", ".", std::nullopt},
        {"dot dot", "..", "k/x.bin", "..", std::nullopt},
        {"key ending in dot dot", "", "sessions/..", "..", std::nullopt},
        {"working-copy tree", ".plain", "", ".plain", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionDownloadUrlDto dto = validationEntry(c.fileName, std::nullopt, std::nullopt, c.objectKey);
        EXPECT_EQ(sessionFileDisplayName(dto), c.display);
        EXPECT_EQ(sessionFileSafeName(dto), c.safe);
    }
}

TEST(SessionFileDigests, OnlySixtyFourHexDigitsCount)
{
    const QString digest = test::sha256Hex("x");
    // Digests come back in lower case, so later comparisons can be plain string equality whatever
    // case the server or manifest used.
    EXPECT_EQ(expectedSha256FromText(digest.toUpper()), digest);
    EXPECT_EQ(expectedSha256FromText(QStringLiteral("  ") + digest + QStringLiteral("\n")), digest);
    // One digit too few and one too many both count as no digest at all, not as a digest that
    // fails to match.
    EXPECT_EQ(expectedSha256FromText(digest.left(63)), std::nullopt);
    EXPECT_EQ(expectedSha256FromText(digest + QLatin1Char('0')), std::nullopt);
    EXPECT_EQ(expectedSha256FromText(QString()), std::nullopt);
    EXPECT_EQ(expectedSha256FromJson(ValidationJson(12345)), std::nullopt);
    EXPECT_EQ(expectedSha256FromJson(ValidationJson(digest.toStdString())), digest);

    EXPECT_EQ(asPositiveInt(ValidationJson(10)), 10);
    // Fractions are cut before the sign is tested: 10.9 gives 10, but 0.5 becomes 0 and is refused
    // because 0 is not positive.
    EXPECT_EQ(asPositiveInt(ValidationJson(10.9)), 10);
    EXPECT_EQ(asPositiveInt(ValidationJson(0.5)), std::nullopt);
    EXPECT_EQ(asPositiveInt(ValidationJson(-3)), std::nullopt);
    EXPECT_EQ(asPositiveInt(ValidationJson("10")), std::nullopt);
    // This number is far beyond what 64 bits hold, so it has to be refused before it is converted.
    EXPECT_EQ(asPositiveInt(ValidationJson(1e300)), std::nullopt);
}

TEST(SessionManifestEntries, MergesByNameAndRefusesNamesThatLeaveTheFolder)
{
    const QString digest = test::sha256Hex("a");

    struct Case
    {
        const char* name;
        std::string text;
        bool invalid;
        std::vector<ManifestValidationEntry> entries;
    };

    // In the merge case "A.bin" and "dir/a.bin" both reduce to "a.bin". The first sets the size,
    // the second adds the digest, and the merged entry keeps its place ahead of "b.bin". A name
    // key holding something other than text ends the search, so "path":5 hides the usable "name"
    // beside it. One name that leaves the folder makes the whole manifest invalid and drops even
    // the good "ok.bin" before it, whereas a bad size or digest just leaves that field empty.
    const std::vector<Case> cases = {
        {"merged in the first place",
         R"({"files":[{"name":"A.bin","size":10},{"name":"b.bin"},{"path":"dir/a.bin","sha256":")"
             + digest.toUpper().toStdString() + R"("}]})",
         false,
         {{"a.bin", 10, digest}, {"b.bin", std::nullopt, std::nullopt}}},
        {"the manifest itself", R"({"files":[{"name":"manifest.json","size":3}]})", false, {}},
        {"size as text", R"({"files":[{"name":"c.bin","size":"10"}]})", false, {{"c.bin", std::nullopt, std::nullopt}}},
        {"first name key only", R"({"f":{"path":5,"name":"d.bin"}})", false, {}},
        {"later keys",
         R"({"f":{"objectKey":"s/e.bin","length":7.9,"hash":"no"}})",
         false,
         {{"e.bin", 7, std::nullopt}}},
        {"colon as stored", R"({"files":[{"name":"x:y.bin","size":1}]})", false, {{"x_y.bin", 1, std::nullopt}}},
        {"nested objects in order",
         R"({"a":{"name":"p.bin","meta":{"name":"q.bin"}},"b":[{"name":"r.bin"}]})",
         false,
         {{"p.bin", std::nullopt, std::nullopt},
          {"q.bin", std::nullopt, std::nullopt},
          {"r.bin", std::nullopt, std::nullopt}}},
        {"dot dot", R"({"files":[{"name":"ok.bin"},{"path":"a/.."}]})", true, {}},
        {"working-copy tree", R"({"files":[{"name":".plain"}]})", true, {}},
        {"top-level list", R"([{"name":"a.bin"}])", true, {}},
        {"not JSON", "manifest", true, {}},
        {"empty", "", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ManifestValidationLoadResult result = parseManifestValidationEntries(QByteArray::fromStdString(c.text));
        EXPECT_EQ(result.invalid, c.invalid);
        EXPECT_EQ(result.entries, c.entries);
    }
}

TEST(SessionManifestEntries, DeepNestingIsWalkedWithoutTheStack)
{
    // With 100000 nested lists, a walk that called itself once per level could exhaust the call
    // stack. The entry sits at the very bottom, so finding it proves the walk went all the way
    // down.
    constexpr int depth = 100000;
    std::string text = R"({"files":)";
    text.append(depth, '[');
    text += R"({"name":"deep.bin","size":3})";
    text.append(depth, ']');
    text += "}";
    const ManifestValidationLoadResult result = parseManifestValidationEntries(QByteArray::fromStdString(text));
    EXPECT_FALSE(result.invalid);
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries[0].name, QStringLiteral("deep.bin"));
}

TEST(SessionValidationLists, LegacyListFollowsTheRecord)
{
    StorageSessionModel bare;
    std::vector<QString> names;
    for (const SessionDownloadUrlDto& dto : buildLegacyValidationList(bare)) {
        names.push_back(dto.fileName);
    }
    // A record with nothing filled in still yields these three names; the status and respiration
    // files need something in the record that speaks for them.
    EXPECT_EQ(names, (std::vector<QString>{"manifest.json", "hrlist.bin", "poslist.bin"}));

    StorageSessionModel full;
    full.manifestSize = 40;
    full.manifestSha256 = test::sha256Hex("m");
    full.hasStatus = true;
    full.statusFileName = QStringLiteral("  ");
    full.statusSize = 5;
    full.hrFileName = QStringLiteral(" HR.bin ");
    full.respSize = 9;
    const std::vector<SessionDownloadUrlDto> list = buildLegacyValidationList(full);
    // Five entries: the three standing ones, the status file because hasStatus is set, and the
    // respiration file, for which a size is enough. The blank status name falls back to
    // "status.bin", and " HR.bin " is trimmed but keeps its case.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].kind, QStringLiteral("manifest"));
    EXPECT_EQ(list[0].size, 40);
    EXPECT_EQ(list[0].sha256, test::sha256Hex("m"));
    EXPECT_EQ(list[1].fileName, QStringLiteral("status.bin"));
    EXPECT_EQ(list[2].fileName, QStringLiteral("HR.bin"));
    EXPECT_EQ(list[2].objectKey, QStringLiteral("HR.bin"));
    EXPECT_EQ(list[3].fileName, QStringLiteral("resplist.bin"));
    EXPECT_EQ(list[3].size, 9);
    EXPECT_TRUE(list[3].url.isEmpty());
    EXPECT_FALSE(list[3].partNo);

    StorageSessionModel twice;
    // Names are compared without case, so this heart rate file collides with "manifest.json" and
    // the three default entries shrink to two.
    twice.hrFileName = QStringLiteral("Manifest.JSON");
    EXPECT_EQ(buildLegacyValidationList(twice).size(), 2u); // the first of a name stays
}

TEST(SessionDownloadOrder, MetadataThenOthersThenRawFilesByNumber)
{
    std::vector<SessionDownloadUrlDto> list = {
        validationEntry(QStringLiteral("ecgdata_10.bin")),
        validationEntry(QStringLiteral("poslist.bin")),
        validationEntry(QStringLiteral("ecgdata_2.bin")),
        validationEntry(QStringLiteral("manifest.json")),
        validationEntry(QStringLiteral("notes.txt")),
        validationEntry(QStringLiteral("ECG_extra.bin"), {}, {}, {}, QStringLiteral("chunk"))};
    // The sort is stable so that entries of equal priority keep the order of the list.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return downloadPriority(a) < downloadPriority(b);
    });
    QStringList order;
    for (const SessionDownloadUrlDto& dto : list) {
        order << dto.fileName;
    }
    // Raw files sort by the number in their name, so 2 comes before 10, where a text comparison
    // would put "ecgdata_10.bin" first. "ECG_extra.bin" has no number and goes behind the numbered
    // ones.
    EXPECT_EQ(order.join(','),
              QStringLiteral("manifest.json,poslist.bin,notes.txt,ecgdata_2.bin,ecgdata_10.bin,ECG_extra.bin"));
    // The number does not fit an integer; it must give the fixed last place rather than wrap round
    // to an early one.
    EXPECT_EQ(downloadPriority(validationEntry(QStringLiteral("ecgdata_99999999999999999999.bin"))), 100000);
}

TEST(SessionValidationVerdicts, SummaryAndAuditFormCountTheChecks)
{
    const auto check = [](const char* name, const char* result) {
        SessionFileValidationCheck c;
        c.fileName = QString::fromLatin1(name);
        c.source = QStringLiteral("downloadUrl");
        c.result = QString::fromLatin1(result);
        return c;
    };
    // An empty file is a failure that has no counter in the message, so with no other failed check
    // the general text is used.
    SessionValidationResult onlyEmpty;
    onlyEmpty.corrupted.push_back({});
    onlyEmpty.checks = {check("a", "passed"), check("b", "emptyFile")};
    EXPECT_EQ(downloadValidationFailureMessage(onlyEmpty), QStringLiteral("download validation failed"));

    // The lists and the checks agree here: two checksum mismatches and one size mismatch make
    // three corrupted files, and two are missing.
    SessionValidationResult mixed;
    mixed.missing.resize(2);
    mixed.corrupted.resize(3);
    mixed.checks = {check("a", "checksumMismatch"),
                    check("b", "sizeMismatch"),
                    check("c", "checksumMismatch"),
                    check("d", "missing"),
                    check("e", "missing")};
    EXPECT_EQ(downloadValidationFailureMessage(mixed), QStringLiteral("checksumMismatch=2; sizeMismatch=1; missing=2"));

    SessionFileValidationCheck detailed;
    detailed.fileName = QStringLiteral("ecgdata_1.bin");
    detailed.source = QStringLiteral("downloadUrl");
    detailed.kind = QStringLiteral(" ecg ");
    detailed.partNo = 1;
    detailed.expectedSize = 10;
    detailed.actualSize = 9;
    // A null string inside a filled optional: the audit form has to leave the digest out instead
    // of writing an empty one.
    detailed.expectedSha256 = QString();
    detailed.result = QStringLiteral("sizeMismatch");
    SessionValidationResult one;
    one.corrupted.resize(1);
    one.checks = {detailed, check("m", "passed")};
    // Comparing the dumped text pins the order of the keys as well as their values. Fields that
    // are not set, such as the kind and sizes of "m", are absent rather than null, and the kind "
    // ecg " is written trimmed.
    EXPECT_EQ(buildDownloadValidationAuditDetails(one).dump(),
              R"({"validationResult":"failed","validationSummary":{"checkedFileCount":2,"passedFileCount":1,)"
              R"("missingFileCount":0,"corruptedFileCount":1},"files":[{"fileName":"ecgdata_1.bin","source":)"
              R"("downloadUrl","kind":"ecg","partNo":1,"result":"sizeMismatch","expectedSize":10,"actualSize":9},)"
              R"({"fileName":"m","source":"downloadUrl","result":"passed"}]})");
}

TEST(SessionFileDeletes, OnlyRegularFilesInsideTheFolder)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("S"));
    QDir().mkpath(folder + QStringLiteral("/sub"));
    validationWriteFile(folder + QStringLiteral("/a.bin"), "a");
    validationWriteFile(root.filePath(QStringLiteral("outside.bin")), "o");
    // The link lies inside the folder but leads out of it, so deleting through it would reach a
    // file that does not belong to the session. Both the link and its target have to survive.
    QFile::link(root.filePath(QStringLiteral("outside.bin")), folder + QStringLiteral("/link.bin"));

    deleteSessionFileIfExists(folder, QStringLiteral("a.bin"));
    deleteSessionFileIfExists(folder, QStringLiteral("sub"));
    deleteSessionFileIfExists(folder, QStringLiteral("link.bin"));
    // The path names a file that really exists beside the folder, so a delete that joined the two
    // parts unchecked would remove it.
    deleteSessionFileIfExists(folder, QStringLiteral("../outside.bin"));
    deleteSessionFileIfExists(folder, QStringLiteral(".."));
    deleteSessionFileIfExists(folder, QStringLiteral("absent.bin"));

    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/a.bin")));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/sub")).isDir());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/link.bin")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("outside.bin"))));
}

// ---- the controller's folder check, on real files ----

class SessionValidationTest : public ::testing::Test
{
protected:
    // The edition is set before the controller is built. The session folder is a child of the
    // temporary root, which lets a test look at the root for anything written beside it.
    SessionValidationTest()
    {
        Global::overrideEditionForTesting(AppEdition::full);
        m_controller = std::make_unique<ReportMainController>(std::make_unique<test::ScriptedReplayCacheController>());
        m_folder = m_root.filePath(QStringLiteral("S1"));
        QDir().mkpath(m_folder);
    }

    // The controller is closed before the edition is put back. Its object goes afterwards with the
    // members, and as it is declared last it is destroyed before the temporary folder is removed.
    ~SessionValidationTest() override
    {
        m_controller->onClose();
        Global::overrideEditionForTesting(std::nullopt);
    }

    QString path(const QString& name) const
    {
        return QDir(m_folder).filePath(name);
    }

    // Waits for the folder check to finish and returns its result. Without an epoch the check
    // belongs to no session switch; without written digests, the digests it needs have to come
    // from the files.
    SessionValidationResult validate(std::vector<SessionDownloadUrlDto> entries,
                                     std::optional<std::int64_t> epoch = std::nullopt,
                                     std::shared_ptr<const WrittenFileDigests> written = {})
    {
        return test::await(ValidationPeer::validateSessionFiles(
            *m_controller, m_folder, std::move(entries), epoch, std::move(written)));
    }

    QTemporaryDir m_root;
    QString m_folder;
    std::unique_ptr<ReportMainController> m_controller;
};

TEST_F(SessionValidationTest, EachFileGetsOneVerdict)
{
    const QByteArray ten("0123456789");
    validationWriteFile(path("ok.bin"), ten);
    validationWriteFile(path("empty.bin"), {});
    validationWriteFile(path("short.bin"), ten.left(9));
    // Has the same length as the ten expected bytes and differs in the first one, so the size
    // check passes and the digest alone can tell them apart.
    validationWriteFile(path("other.bin"), "9123456789");
    validationWriteFile(path("unsized.bin"), ten);
    QDir().mkpath(path("folder.bin"));
    // The size reported for a folder depends on the file system, so it is read here instead of
    // being assumed.
    const std::int64_t folderSize = QFileInfo(path("folder.bin")).size();

    struct Case
    {
        const char* name;
        SessionDownloadUrlDto dto;
        QString result;
        std::optional<std::int64_t> actualSize;
        std::optional<QString> actualSha;
    };

    // An actual digest is reported just for a checksum mismatch where the file could be hashed; a
    // passed file reports its size alone. A missing file has no actual size, which sets it apart
    // from an empty one with size 0. The folder with its true size gets past the size check and
    // fails at the digest. The name ".." has no safe local form, so it counts as missing instead
    // of being looked up.
    const std::vector<Case> cases = {
        {"intact, upper-case digest",
         validationEntry("ok.bin", 10, test::sha256Hex(ten).toUpper()),
         "passed",
         10,
         std::nullopt},
        {"63-digit digest: no digest check",
         validationEntry("other.bin", 10, test::sha256Hex(ten).left(63)),
         "passed",
         10,
         std::nullopt},
        {"empty without a size", validationEntry("empty.bin"), "emptyFile", 0, std::nullopt},
        {"missing", validationEntry("gone.bin", 10), "missing", std::nullopt, std::nullopt},
        {"one byte short", validationEntry("short.bin", 10), "sizeMismatch", 9, std::nullopt},
        {"wrong bytes",
         validationEntry("other.bin", 10, test::sha256Hex(ten)),
         "checksumMismatch",
         10,
         test::sha256Hex("9123456789")},
        {"no size, some bytes", validationEntry("unsized.bin"), "passed", 10, std::nullopt},
        {"a folder of another size", validationEntry("folder.bin", 3), "sizeMismatch", folderSize, std::nullopt},
        // A folder cannot be hashed: it does not pass as intact.
        {"unreadable",
         validationEntry("folder.bin", folderSize, test::sha256Hex(ten)),
         "checksumMismatch",
         folderSize,
         std::nullopt},
        {"name that leaves the folder", validationEntry("..", 10), "missing", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One entry at a time and no manifest in the folder, so there is exactly one check and its
        // source is the download list.
        const SessionValidationResult result = validate({c.dto});
        ASSERT_EQ(result.checks.size(), 1u);
        EXPECT_EQ(result.checks[0].result, c.result);
        EXPECT_EQ(result.checks[0].source, QStringLiteral("downloadUrl"));
        EXPECT_EQ(result.checks[0].actualSize, c.actualSize);
        EXPECT_EQ(result.checks[0].actualSha256, c.actualSha);
        EXPECT_EQ(result.complete, c.result == QStringLiteral("passed"));
    }
    // Nothing outside the session folder was looked at or touched.
    EXPECT_EQ(QDir(m_root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"S1"});
}

TEST_F(SessionValidationTest, ManifestCoversItsNamesAndAnUnreadableOneIsOneIssue)
{
    // The manifest says "a:b.bin" while the disk holds "a_b.bin", since colons are replaced in
    // local names. The check has to apply the same replacement to find the file.
    const QByteArray a("aaaa");
    validationWriteFile(path("a_b.bin"), a);
    const QByteArray manifest =
        R"({"files":[{"name":"a:b.bin","size":4,"sha256":")" + test::sha256Hex(a).toUtf8() + R"("}]})";
    validationWriteFile(path("manifest.json"), manifest);

    // The list's own manifest entry is checked against its size; a covered name is not checked again.
    SessionValidationResult result =
        validate({validationEntry("manifest.json", manifest.size()), validationEntry("a:b.bin", 99)});
    // The list claims 99 bytes for a file of 4. Passing all the same shows that the manifest's
    // entry was used and the list's skipped. Manifest checks come first in the result, then those
    // from the list.
    EXPECT_TRUE(result.complete);
    ASSERT_EQ(result.checks.size(), 2u);
    EXPECT_EQ(result.checks[0].fileName, QStringLiteral("a_b.bin"));
    EXPECT_EQ(result.checks[0].source, QStringLiteral("manifest"));
    EXPECT_EQ(result.checks[1].fileName, QStringLiteral("manifest.json"));
    EXPECT_EQ(result.checks[1].source, QStringLiteral("downloadUrl"));

    // Names listed twice in the list are checked twice.
    result = validate({validationEntry("x.bin", 1), validationEntry("X.bin", 1)});
    EXPECT_EQ(result.missing.size(), 2u);

    // The first text is valid JSON but a list at the top level, the second is no JSON; both count
    // as an unreadable manifest.
    for (const QByteArray& broken : {QByteArray(R"([{"name":"a_b.bin"}])"), QByteArray("not json")}) {
        SCOPED_TRACE(broken.toStdString());
        validationWriteFile(path("manifest.json"), broken);
        result = validate({validationEntry("manifest.json", 999), validationEntry("a_b.bin", 4)});
        EXPECT_FALSE(result.complete);
        ASSERT_EQ(result.corrupted.size(), 1u);
        EXPECT_EQ(result.corrupted[0].fileName, QStringLiteral("manifest.json"));
        // The size reported is that of the file on disk, not the 999 the list declared.
        EXPECT_EQ(result.corrupted[0].size, broken.size());
        // The manifest is covered and has no check of its own; the list is still checked.
        ASSERT_EQ(result.checks.size(), 1u);
        EXPECT_EQ(result.checks[0].fileName, QStringLiteral("a_b.bin"));
        // The one check passed and the corrupted manifest has none, so there is nothing to count
        // by kind and the general text appears.
        EXPECT_EQ(downloadValidationFailureMessage(result), QStringLiteral("download validation failed"));
    }

    // A missing manifest whose entry has no link is not fetched and counts as missing.
    QFile::remove(path("manifest.json"));
    result = validate({validationEntry("manifest.json", 10), validationEntry("a_b.bin", 4)});
    // "a_b.bin" is present with its 4 bytes, so the manifest is the one file missing.
    ASSERT_EQ(result.missing.size(), 1u);
    EXPECT_EQ(result.missing[0].fileName, QStringLiteral("manifest.json"));
}

// The check after a download takes the digests taken while the files were written, for as long as
// each file is the one that was written.
TEST_F(SessionValidationTest, ADigestTakenWhileWritingStandsForTheFileUntilItIsReplaced)
{
    const QByteArray bytes("0123456789");
    const QByteArray other("9876543210");
    validationWriteFile(path("a.bin"), bytes);
    auto written = std::make_shared<WrittenFileDigests>();
    // A remembered digest that differs from the bytes shows whether the file was read again.
    written->remember(path("a.bin"), test::sha256Hex(other).toUpper());
    SessionValidationResult result =
        validate({validationEntry("a.bin", 10, test::sha256Hex(bytes))}, std::nullopt, written);
    // The entry asks for the digest of the real bytes, so reading the file would have passed. The
    // mismatch can come from the remembered digest alone, which is also reported in lower case
    // although it was stored in upper case.
    ASSERT_EQ(result.checks.size(), 1u);
    EXPECT_EQ(result.checks[0].result, QStringLiteral("checksumMismatch"));
    EXPECT_EQ(result.checks[0].actualSha256, test::sha256Hex(other)) << "the file was not read again";
    // The reverse case: the entry asks for the remembered digest, which the bytes on disk do not
    // have, and passes.
    EXPECT_TRUE(validate({validationEntry("a.bin", 10, test::sha256Hex(other))}, std::nullopt, written).complete);

    // Put back under the same name, or grown, it is another file and is read.
    validationWriteFile(path("a.tmp"), bytes);
    // The new file has the same name, length and bytes as the old one, so neither path nor size is
    // enough to notice the replacement. If it went unnoticed, the stale digest would make the next
    // check fail.
    ASSERT_TRUE(QFile::remove(path("a.bin")) && QFile::rename(path("a.tmp"), path("a.bin")));
    EXPECT_TRUE(validate({validationEntry("a.bin", 10, test::sha256Hex(bytes))}, std::nullopt, written).complete);
    // Remembered again for the new file, so that the next step tests growth by itself and not the
    // earlier replacement.
    written->remember(path("a.bin"), test::sha256Hex(other));
    QFile grown(path("a.bin"));
    ASSERT_TRUE(grown.open(QIODevice::Append));
    grown.write("+");
    // Closing writes out the appended byte; before that the check might still see 10 bytes instead
    // of 11.
    grown.close();
    EXPECT_TRUE(validate({validationEntry("a.bin", 11, test::sha256Hex(bytes + "+"))}, std::nullopt, written).complete);
    // A path that was never remembered gives an empty result, which leaves the file to be read.
    EXPECT_FALSE(written->digestOf(path("never.bin")));
}

TEST_F(SessionValidationTest, AStaleSwitchStopsTheCheck)
{
    // The size matches the entry used below, so the check gets past the size comparison and has to
    // hash.
    validationWriteFile(path("a.bin"), QByteArray(3 * 1048576, 'a'));
    ReportMainState& state = m_controller->state();
    state.sessionSwitching.set(true);
    // The check starts for epoch 0 while the switch flag is on. Clearing the flag is enough to
    // make it stale; no second switch is started.
    const std::int64_t epoch = 0;
    // Every worker is held until the switch has ended, so the hashing cannot finish first on a busy
    // machine: the switch ends while the file waits to be hashed, and the check raises instead of
    // answering.
    QThreadPool* pool = &workerPool();
    // One blocking job per worker fills the pool. With fewer, a free thread could hash the file
    // before the switch ends.
    const int workers = pool->maxThreadCount();
    auto held = std::make_shared<QSemaphore>();
    for (int i = 0; i < workers; ++i) {
        // Each job keeps its own share of the semaphore, so it stays alive until the last worker
        // has let go.
        pool->start([held] { held->acquire(); });
    }
    // The task starts running when it is called and goes on to its first wait, so the check has
    // begun under the running switch before the flag is cleared. The digest asked for is wrong on
    // purpose: a check that did finish would report a mismatch, not raise.
    QCoro::Task<SessionValidationResult> running = ValidationPeer::validateSessionFiles(
        *m_controller, m_folder, {validationEntry("a.bin", 3 * 1048576, test::sha256Hex("x"))}, epoch);
    // The flag must be cleared before the workers are released, or the hash could be done while
    // the switch still counts as running.
    state.sessionSwitching.set(false);
    held->release(workers);
    try {
        // An exception raised inside the task is kept there and thrown again here, where it is
        // awaited.
        test::await(std::move(running));
        FAIL() << "a stale switch must raise";
    } catch (const HttpFailure& failure) {
        EXPECT_EQ(failure.kind(), HttpFailureKind::cancel);
        EXPECT_EQ(failure.message(), QStringLiteral("user cancelled replay switch"));
    }
    // Outside a switch the digest is simply computed; a stale one gives nothing.
    EXPECT_EQ(test::await(ValidationPeer::sha256OfFile(*m_controller, path("a.bin"))),
              test::sha256Hex(QByteArray(3 * 1048576, 'a')));
    // No switch is running, so epoch 7 is stale from the start. Asked directly, the digest
    // function answers with an empty result; it is the folder check that turns staleness into a
    // cancel failure.
    EXPECT_EQ(test::await(ValidationPeer::sha256OfFile(*m_controller, path("a.bin"), 7)), std::nullopt);
}

} // namespace
} // namespace qv
