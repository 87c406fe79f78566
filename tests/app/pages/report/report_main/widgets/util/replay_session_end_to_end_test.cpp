/*
 * Runs replay against a fake ward server and a temporary data root, first resolving the local
 * folder of a session, then taking a recorded session through download, encryption, a leased
 * working copy and the readers. The recorder supplies both the files served and the values
 * expected, so a mismatch points to a step in between. The data root override is process-wide and
 * is set and cleared around each test. In the long test the order matters: links, download,
 * encryption, lease, reading, release.
 */
#include "api_test_fixture.h"
#include "common/apis/http_util.h"
#include "common/apis/storage_session_api.h"
#include "common/services/encrypted_file_cache_service.h"
#include "common/utils/storage_paths.h"
#include "fixtures/session_recorder.h"
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "pages/report/report_main/widgets/util/replay_series_readers.h"
#include "registered_storage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qv {
namespace {

using ReplayOps = EcgReviewFileOps;
using test::FakeReply;
using test::FakeRequest;
using test::SessionRecorder;

// Only the two names take part in choosing folders and files, so the other fields keep their
// defaults.
SessionDownloadUrlDto link(const QString& fileName, const QString& objectKey)
{
    SessionDownloadUrlDto dto;
    dto.fileName = fileName;
    dto.objectKey = objectKey;
    return dto;
}

class ReplaySessionTest : public test::WardApiFixture
{
protected:
    // The override is in force only once the members have been constructed, because a constructor
    // body runs after them.
    ReplaySessionTest()
    {
        StoragePaths::setDataRootForTesting(m_root.path());
    }

    ~ReplaySessionTest() override
    {
        // The destructor body runs before the members are destroyed, so the override is gone
        // before the temporary directory is removed.
        StoragePaths::setDataRootForTesting(std::nullopt);
    }

    [[nodiscard]] QString downloads(const QString& name) const
    {
        // Only builds the path and creates nothing, so it also serves as the expected value for
        // folders that do not exist.
        return QDir::cleanPath(m_root.filePath(QStringLiteral("downloads/") + name));
    }

    void makeFolder(const QString& name)
    {
        QDir().mkpath(downloads(name));
    }

    // The server's links for one session: every file under "rec/ward3/<folder>/".
    void serveSession(const QString& sessionId, const QString& folder, const SessionRecorder& recorder)
    {
        const auto files = recorder.files();
        json::Json links = json::Json::array();
        for (const QString& name : recorder.fileNames()) {
            const std::string key = "rec/ward3/" + folder.toStdString() + "/" + name.toStdString();
            links.push_back({{"kind", "file"},
                             {"fileName", name.toStdString()},
                             {"objectKey", key},
                             {"url", m_backend.baseUrl().toStdString() + "/files/" + key},
                             {"partNo", nullptr},
                             {"size", files.at(name).size()},
                             {"sha256", nullptr}});
        }
        // The handlers hold copies of the links, the id and the files, because they answer
        // requests after this function has returned.
        m_backend.onJson(
            QStringLiteral("POST"),
            QStringLiteral("/uploads/files/download-urls"),
            [links, sessionId](const FakeRequest& request) {
                if (request.json.value("sessionId", std::string()) != sessionId.toStdString()) {
                    // A refusal is an HTTP 200 with a non-zero code in the body, so the client has
                    // to look beyond the HTTP status.
                    return FakeReply::json(200, {{"code", 1}, {"data", nullptr}, {"message", "会话不存在"}});
                }
                return FakeReply::json(200, {{"code", 0}, {"data", links}, {"message", "success"}});
            });
        m_backend.onRaw(QStringLiteral("GET"),
                        QStringLiteral("/files/rec/ward3/{folder}/{name}"),
                        [files](const FakeRequest& request) {
                            // Files are looked up by name alone; the folder in the path must be
                            // present but is not compared.
                            const auto it = files.find(request.pathParams.value(QStringLiteral("name")));
                            return it == files.end() ? FakeReply::text(404, "no such object")
                                                     : FakeReply::bytes(it->second);
                        });
    }

    QTemporaryDir m_root;
    test::RegisteredStorage m_storage;
};

TEST_F(ReplaySessionTest, FolderResolutionTakesHintIdLinksThenServer)
{
    const auto resolve = [](QString id, EcgReviewFileOps::DownloadUrls urls, std::optional<QString> hint) {
        return test::await(ReplayOps::resolveCanonicalSessionDir(std::move(id), std::move(urls), std::move(hint)));
    };
    makeFolder(QStringLiteral("S-id"));
    makeFolder(QStringLiteral("hint"));
    // Both folders exist, so this shows the hint winning over the id; a blank hint counts as none,
    // and the id folder is used.
    EXPECT_EQ(resolve(QStringLiteral("S-id"), std::nullopt, QStringLiteral("hint")), downloads("hint"));
    EXPECT_EQ(resolve(QStringLiteral("S-id"), std::nullopt, QStringLiteral("   ")), downloads("S-id"));

    // Links in list order: the first key with two components decides.
    const std::vector<SessionDownloadUrlDto> links{link({}, QStringLiteral("f.bin")),
                                                   link({}, QStringLiteral("a/S9/f.bin"))};
    // "f.bin" has no folder component and is passed over, so the second link gives S9. That folder
    // has not been created: a name taken from a link need not exist on disk.
    EXPECT_EQ(resolve(QStringLiteral("S-new"), links, std::nullopt), downloads("S9"));

    // The server is asked last; its refusal leaves the missing id folder.
    SessionRecorder recorder({.fileCount = 1, .framesPerFile = 10});
    serveSession(QStringLiteral("S-remote"), QStringLiteral("Se:1"), recorder);
    // The key holds "Se:1", and the folder name is sanitized on the way to disk, so the colon
    // becomes an underscore.
    EXPECT_EQ(resolve(QStringLiteral("S-remote"), std::nullopt, std::nullopt), downloads("Se_1"));
    // The fake server knows only S-remote and refuses this id, which leads to the path of a folder
    // that is not there rather than to an empty result.
    EXPECT_EQ(resolve(QStringLiteral("S-other"), std::nullopt, std::nullopt), downloads("S-other"));

    // Names that point at the downloads root or the working-copy tree count as absent, from every source.
    for (const char* bad : {".", "..", ".plain", " "}) {
        SCOPED_TRACE(bad);
        const QString name = QString::fromUtf8(bad);
        // With an unusable id and no other source, no folder can be named at all. In the next two
        // checks a usable id remains and is used.
        EXPECT_EQ(resolve(name, std::nullopt, std::nullopt), std::nullopt);
        EXPECT_EQ(resolve(QStringLiteral("S-id"), std::nullopt, name), downloads("S-id"));
        EXPECT_EQ(resolve(QStringLiteral("S-x"),
                          std::vector{link({}, QStringLiteral("p/") + name + QStringLiteral("/f"))},
                          std::nullopt),
                  downloads("S-x"));
    }
    // Unusable file names of the links are left out of the decryption list.
    const auto names = ReplayOps::decryptionFileNames(
        std::vector{link(QStringLiteral(".."), {}), link({}, QStringLiteral("p/S/a.bin"))});
    // The ".." entry disappears without failing the whole list, and the second name comes from the
    // last component of its key.
    EXPECT_EQ(names, QStringList{QStringLiteral("a.bin")});
}

TEST_F(ReplaySessionTest, ARecordedSessionReadsBackAsRecorded)
{
    // 300 frames of 0.2 s make 60 s per file, 120 s for the session. The fixed seed keeps the
    // recording the same on each run.
    SessionRecorder recorder({.seed = 7, .startTs = 1'700'000'000, .fileCount = 2, .framesPerFile = 300});
    serveSession(QStringLiteral("S-e2e"), QStringLiteral("S-e2e-folder"), recorder);

    const std::vector<SessionDownloadUrlDto> links =
        test::await(StorageSessionAPI::getFileDownloadUrl(QStringLiteral("S-e2e")));
    ASSERT_EQ(links.size(), static_cast<std::size_t>(recorder.fileNames().size()));
    const QString sessionFolder = downloads("S-e2e-folder");
    // Both target folders are created before anything is written into them.
    QDir().mkpath(sessionFolder);
    QDir().mkpath(m_root.filePath(QStringLiteral("staging")));
    for (const SessionDownloadUrlDto& l : links) {
        const QString plain = m_root.filePath(QStringLiteral("staging/") + l.fileName);
        test::await(HttpUtil::instance().download(l.url, plain));
        // The encrypted target comes first and the plain source second. Only the encrypted file,
        // with .qvc appended to its name, goes into the session folder; the plain download stays
        // in staging.
        test::await(
            EncryptedFileCacheService::encryptFile(sessionFolder + QLatin1Char('/') + l.fileName + ".qvc", plain));
    }

    // No folder is named after the id S-e2e, so the links have to lead to S-e2e-folder. The lease
    // keeps the plain working copy, and all reading below happens before it is released.
    const std::optional<PlainWorkDirLease> lease =
        test::await(ReplayOps::resolveSessionDirLease(QStringLiteral("S-e2e"), std::nullopt, links));
    ASSERT_TRUE(lease);
    const QString work = lease->workDir();
    const auto files = test::await(ReplayOps::scanEcgFiles(work));
    ASSERT_EQ(files.size(), 2u);
    const auto first = test::await(ReplayOps::peekRawEcgTimeBounds(files.front().path));
    const auto last = test::await(ReplayOps::peekRawEcgTimeBounds(files.back().path));
    ASSERT_TRUE(first && last);
    // The session bounds come from two files: the start from the first and the end from the last,
    // which also depends on the scan returning the files in recording order.
    EXPECT_DOUBLE_EQ(first->startTs, recorder.startTs());
    EXPECT_DOUBLE_EQ(last->endTs, recorder.endTs());

    // The peak times are compared exactly, without tolerance.
    EXPECT_EQ(test::await(ReplayOps::loadOrBuildRPeakCache(work)), recorder.rPeakTimes());
    const auto scores = test::await(readReplayScoreFramesFromSessionDir(work));
    ASSERT_EQ(static_cast<int>(scores.size()), recorder.hrRecordCount());
    EXPECT_EQ(scores[5].scores, recorder.scoresOfRecord(5));
    const auto resp = test::await(readReplayRespSeriesFromSessionDir(work));
    // The count is asserted first, because calling back() on an empty series would be undefined.
    ASSERT_EQ(resp.size(), recorder.respPoints().size());
    EXPECT_EQ(resp.back().ts, recorder.respPoints().back().first);
    EXPECT_TRUE(test::await(lease->release()));
}

} // namespace
} // namespace qv
