/*
 * Checks the HTTP client against a fake HTTPS back-end living in the test process: refusals before
 * sending, sealing, sign-in headers, the texts for failures, and downloads to a file and a sink.
 * Requests and downloads are coroutines that test::await drives on the test's thread, so a failure
 * surfaces there as an exception, while the fixture's failure observer records it in m_notices. A
 * test registers its replies first, then starts the transfer and checks the exception, the notices
 * and what the back-end received. Download tests also list their temporary folder, so that a
 * leftover partial file shows.
 */
#include "common/apis/http_download_sink.h"
#include "file_bytes.h"
#include "http_fixture.h"
#include "test_support.h"
#include "toolkit/detach.h"
#include "toolkit/json.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace qv {
namespace {

using json::Json;
using test::FakeReply;
using test::FakeRequest;

class HttpUtilTest : public test::HttpFixture
{
protected:
    // The mapped failure of a GET of the path, or nullopt when it succeeded.
    std::optional<ErrorEntity> failureOf(const QString& path, HttpRequestOptions options = {})
    {
        // Only HttpFailure becomes a result. Anything else, such as the request gate's StateError,
        // escapes and fails the test that called this.
        try {
            (void)test::await(m_http->get(path, {}, std::move(options)));
        } catch (const HttpFailure& failure) {
            return createErrorEntity(failure);
        }
        return std::nullopt;
    }
};

// A refusal by the gate is a StateError, not an HttpFailure, and it reaches neither the back-end
// nor the failure observer. A download passes the same gate although it is given a full URL, and
// the message then names that URL instead of a relative path.
TEST_F(HttpUtilTest, TheRequestGateRefusesEverythingBeforeSending)
{
    m_refusing = true;
    try {
        (void)test::await(m_http->get(QStringLiteral("/Ward/list")));
        FAIL() << "expected the refusal";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("紧急模式下不允许访问 API：/Ward/list"));
    }
    const QString url = m_backend.baseUrl() + QStringLiteral("/files/a.bin");
    try {
        (void)test::await(m_http->download(url, QStringLiteral("/tmp/never")));
        FAIL() << "expected the refusal";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("紧急模式下不允许访问 API：") + url);
    }
    EXPECT_TRUE(m_backend.requests().isEmpty());
    EXPECT_TRUE(m_notices.empty());

    // Once the gate opens, requests go out again.
    m_refusing = false;
    (void)test::await(m_http->get(QStringLiteral("/ping")));
    // Just the ping: the two refused calls left no trace at the back-end.
    EXPECT_EQ(m_backend.requests().size(), 1);
}

TEST_F(HttpUtilTest, ARequestThatCannotBeSealedFailsAsUnknownWithoutBeingSent)
{
    // An installation id of 7 characters is too short to seal with.
    HttpUtil client(
        QUrl(m_backend.baseUrl()), m_masterKey, []() -> QCoro::Task<QString> { co_return QString(7, 'c'); });
    // With the back-end's certificate authority known, the short installation id is the one thing
    // left that can stop this request.
    client.addCaCertificates(m_backend.caCertificatePem());
    try {
        (void)test::await(client.post(QStringLiteral("/app/VersionRelease/latest"), Json::object()));
        FAIL() << "expected the sealing failure";
    } catch (const HttpFailure& failure) {
        EXPECT_EQ(failure.kind(), HttpFailureKind::unknown);
        EXPECT_EQ(createErrorEntity(failure).entityMessage(), QStringLiteral("App 请求加密失败"));
        // The HttpFailure keeps the exception that caused it, and rethrowing is how its type is
        // examined. If the cause were something other than a StateError, it would leave this
        // handler and fail the test.
        ASSERT_TRUE(failure.underlying());
        try {
            std::rethrow_exception(failure.underlying());
        } catch (const StateError& cause) {
            // text() carries the "Bad state: " prefix, which the message meant for the user above
            // does not.
            EXPECT_EQ(cause.text(), QStringLiteral("Bad state: App 请求加密失败"));
        }
    }
    EXPECT_TRUE(m_backend.requests().isEmpty());
    EXPECT_TRUE(m_notices.empty()); // nothing was sent: no toast, no sign-out
}

// The order matters: the first check needs a client that is not yet signed in, the second repeats
// the same forged header after signIn() and expects the session's token in its place.
TEST_F(HttpUtilTest, SignInHeadersReplaceTheCallersAndTravelSealed)
{
    // Not signed in: the caller's own header goes through untouched.
    EXPECT_EQ(authorizationSeenWith(QStringLiteral("Bearer forged")), "Bearer forged");

    signIn();
    EXPECT_EQ(authorizationSeenWith(QStringLiteral("Bearer forged")), ("Bearer " + m_token).toStdString());
    const FakeRequest seen = m_backend.requests().last();
    EXPECT_TRUE(seen.wasSealed);
    EXPECT_EQ(seen.header("X-DeviceType"), "windows");
    EXPECT_EQ(seen.header("X-DeviceName"), clientKey.toUtf8());
}

TEST_F(HttpUtilTest, MapsStatusesToUserTexts)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        std::optional<int> code; // nullopt: a reply, not a failure
        QString message;
    };

    // A blank msg is passed over for the error field, and the text chosen is trimmed; a body that
    // is a bare JSON string serves as the text itself. With no text in the body, 500 and 403 have
    // fixed texts, while 418 shows its reason phrase, or 未知错误 when that is empty too.
    const std::vector<Case> cases = {
        {"404 is a reply", FakeReply::json(404, {{"code", 404}}), std::nullopt, {}},
        {"409 is a reply", FakeReply::json(409, {{"code", 409}}), std::nullopt, {}},
        {"blank msg, error text",
         FakeReply::json(500, {{"msg", "  "}, {"error", " 数据库故障 "}}),
         500,
         QStringLiteral("数据库故障")},
        {"500 without body", FakeReply::json(500, nullptr), 500, QStringLiteral("服务器内部错误")},
        {"400 text body", FakeReply::json(400, " 参数错误 "), 400, QStringLiteral("参数错误")},
        {"418 reason phrase",
         FakeReply::json(418, nullptr).withReasonPhrase("I'm a teapot"),
         418,
         QStringLiteral("I'm a teapot")},
        {"418 without reason", FakeReply::json(418, nullptr).withReasonPhrase(""), 418, QStringLiteral("未知错误")},
        {"403 default", FakeReply::json(403, Json::object()), 403, QStringLiteral("权限不足，无法执行当前操作")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_backend.onJson(
            QStringLiteral("GET"), QStringLiteral("/status"), [reply = c.reply](const FakeRequest&) { return reply; });
        const std::optional<ErrorEntity> failure = failureOf(QStringLiteral("/status"));
        // Must be an ASSERT: it guarantees that c.code holds a value wherever failure does, which
        // the dereference below relies on.
        ASSERT_EQ(failure.has_value(), c.code.has_value());
        if (failure) {
            EXPECT_EQ(failure->code(), *c.code);
            EXPECT_EQ(failure->entityMessage(), c.message);
        }
    }
    // A proxy's unsealed error page cannot be trusted: the envelope's own failure is shown.
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/status"), [](const FakeRequest&) {
        return FakeReply::text(502, "<html>Bad Gateway</html>", "text/html");
    });
    const std::optional<ErrorEntity> proxy = failureOf(QStringLiteral("/status"));
    ASSERT_TRUE(proxy);
    // The code is -1 and not 502, because the status came with a reply that was not sealed. The
    // number appears in the text only.
    EXPECT_EQ(proxy->code(), -1);
    EXPECT_TRUE(proxy->entityMessage().contains(QStringLiteral("502"))) << proxy->entityMessage().toStdString();

    // Every failure above reached the failure observer with its text.
    EXPECT_EQ(toasts().size(), 7);
    EXPECT_TRUE(toasts().contains(QStringLiteral("error: 数据库故障")));
    EXPECT_TRUE(m_notices.back().url.path().endsWith(QStringLiteral("/status")));
}

TEST_F(HttpUtilTest, MapsTransportFailures)
{
    // A port nobody listens on.
    QTcpServer probe;
    // Listening without naming a port lets the system pick a free one, and closing the socket then
    // leaves a port where connections are refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Read before close(), since a server that is not listening reports port 0.
    const quint16 closedPort = probe.serverPort();
    probe.close();
    HttpUtil refused(QUrl(QStringLiteral("https://127.0.0.1:%1/api").arg(closedPort)),
                     m_masterKey,
                     []() -> QCoro::Task<QString> { co_return QString(64, QLatin1Char('c')); });
    try {
        (void)test::await(refused.get(QStringLiteral("/ping")));
        FAIL();
    } catch (const HttpFailure& failure) {
        // The connection is refused before TLS begins, so it does not matter that this client was
        // never given the back-end's certificate authority.
        EXPECT_EQ(failure.kind(), HttpFailureKind::connectionError);
        EXPECT_EQ(createErrorEntity(failure).entityMessage(), QStringLiteral("服务器未响应连接，请确认服务是否已启动"));
    }

    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/slow"), [](const FakeRequest&) {
        return FakeReply::json(200, {{"code", 0}}).delayedBy(std::chrono::milliseconds(500));
    });
    // The reply comes after 500 ms, five times this limit, so a slow test machine does not blur
    // the outcome.
    m_http->setReceiveTimeout(std::chrono::milliseconds(100));
    const std::optional<ErrorEntity> timeout = failureOf(QStringLiteral("/slow"));
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->code(), -1);
    EXPECT_EQ(timeout->entityMessage(), QStringLiteral("响应超时"));
}

// Three failures are told apart by their reaction: a 401 ends the session, the same 401 on a
// silent request stays quiet, and a download from a plain http address is shown as an error. Each
// call is awaited to its end before the next, so the notices stand in the order of the calls.
TEST_F(HttpUtilTest, TheObserverHearsOfEveryFailureWithItsReaction)
{
    signIn();
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/Ward/list"), [](const FakeRequest&) {
        return FakeReply::json(401, {{"code", 401}, {"message", "token expired"}});
    });
    HttpRequestOptions silent;
    silent.silentErrorToast = true;
    EXPECT_THROW((void)test::await(m_http->get(QStringLiteral("/Ward/list"))), HttpFailure);
    EXPECT_THROW((void)test::await(m_http->get(QStringLiteral("/Ward/list"), {}, silent)), HttpFailure);
    const QString plainUrl = QString(m_backend.baseUrl()).replace(QStringLiteral("https:"), QStringLiteral("http:"));
    EXPECT_THROW((void)test::await(m_http->download(plainUrl + QStringLiteral("/f"), QStringLiteral("/tmp/never"))),
                 HttpFailure);

    ASSERT_EQ(m_notices.size(), 3u);
    EXPECT_EQ(m_notices[0].reaction, HttpFailureNotice::Reaction::sessionExpired);
    EXPECT_EQ(m_notices[0].entity.code(), 401);
    EXPECT_EQ(m_notices[1].reaction, HttpFailureNotice::Reaction::quiet);
    EXPECT_EQ(m_notices[2].reaction, HttpFailureNotice::Reaction::showError);
    EXPECT_EQ(m_notices[2].text, QStringLiteral("下载地址必须使用 HTTPS"));
}

TEST_F(HttpUtilTest, DownloadsWriteWholeFilesOnlyOverHttps)
{
    signIn();
    QTemporaryDir dir;
    const QByteArray payload(200000, 'x');
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/files/ok.bin"), [payload](const FakeRequest&) {
        return FakeReply::bytes(payload);
    });
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/files/broken.bin"), [payload](const FakeRequest&) {
        return FakeReply::bytes(payload).truncatedAfter(1000);
    });
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/files/missing.bin"), [](const FakeRequest&) {
        // For a download a 404 is a failure, unlike for a GET through the API, where it counts as
        // a reply; otherwise the error body would be saved as the file.
        return FakeReply::plainJson(404, {{"code", 404}});
    });

    qint64 lastReceived = 0;
    const QString okPath = dir.filePath(QStringLiteral("ok.bin"));
    const HttpResponse response = test::await(m_http->download(
        m_backend.baseUrl() + QStringLiteral("/files/ok.bin"), okPath, nullptr, [&](qint64 received, qint64) {
            lastReceived = received;
        }));
    EXPECT_EQ(response.status, 200);
    QFile ok(okPath);
    ASSERT_TRUE(ok.open(QIODevice::ReadOnly));
    EXPECT_EQ(ok.readAll(), payload);
    EXPECT_EQ(lastReceived, payload.size());
    const FakeRequest seen = m_backend.requests().last();
    // Although the user is signed in, a download must send neither the token nor the device
    // headers to the file's address.
    for (const char* header : {"Authorization", "X-DeviceType", "X-DeviceName", "Content-Type"}) {
        EXPECT_TRUE(seen.header(header).isEmpty()) << header;
    }

    for (const QString& name : {QStringLiteral("broken.bin"), QStringLiteral("missing.bin")}) {
        const QString path = dir.filePath(name);
        EXPECT_THROW((void)test::await(m_http->download(m_backend.baseUrl() + QStringLiteral("/files/") + name, path)),
                     HttpFailure)
            << name.toStdString();
        // A failed download must not leave something at the target path that could pass for a
        // complete file.
        EXPECT_FALSE(QFile::exists(path)) << name.toStdString();
    }
    const QString plainPath = dir.filePath(QStringLiteral("plain.bin"));
    const QString plainUrl = QString(m_backend.baseUrl()).replace(QStringLiteral("https:"), QStringLiteral("http:"));
    EXPECT_THROW((void)test::await(m_http->download(plainUrl + QStringLiteral("/files/ok.bin"), plainPath)),
                 HttpFailure);
    EXPECT_FALSE(QFile::exists(plainPath));
    // Hidden files are listed too, so a temporary file left under a dotted name would also fail
    // the test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("ok.bin")}));
}

// Far more than the reply and the file writer hold at once: every byte still arrives, in order.
TEST_F(HttpUtilTest, ALargeDownloadArrivesWholeThroughItsBoundedBuffers)
{
    signIn();
    QTemporaryDir dir;
    QByteArray payload(24 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i) {
        // The i * 7 part alone repeats every 251 bytes, so the second term shifts the pattern by
        // one every 4093 bytes: at i = 4093 the value is 38 instead of 37. A lost or swapped block
        // therefore shows up in the comparison.
        payload[i] = static_cast<char>((i * 7 + i / 4093) % 251);
    }
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/files/large.bin"), [payload](const FakeRequest&) {
        return FakeReply::bytes(payload);
    });
    qint64 lastReceived = 0;
    const QString path = dir.filePath(QStringLiteral("large.bin"));
    (void)test::await(m_http->download(m_backend.baseUrl() + QStringLiteral("/files/large.bin"),
                                       path,
                                       nullptr,
                                       [&](qint64 received, qint64) { lastReceived = received; }),
                      std::chrono::seconds(60));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two files of 24 MiB.
    EXPECT_TRUE(file.readAll() == payload);
    EXPECT_EQ(lastReceived, payload.size());
}

// Keeps what a download gives it, and on which threads.
class RecordingSink : public HttpDownloadSink
{
public:
    // With a negative limit the sink never refuses; otherwise it refuses the block that takes the
    // total past the limit.
    explicit RecordingSink(qint64 refuseAfter = -1)
        : m_refuseAfter(refuseAfter)
    {
    }

    bool write(const char* data, qint64 size) override
    {
        // The members have no lock, so the test reads them only after the download has ended.
        threads.insert(QThread::currentThread());
        bytes.append(data, size);
        // The block is kept before the verdict, so bytes also holds the refused one. A total
        // exactly at the limit is still accepted.
        return m_refuseAfter < 0 || bytes.size() <= m_refuseAfter;
    }

    bool finish() override
    {
        threads.insert(QThread::currentThread());
        ++finished;
        return true;
    }

    // Does not record its thread, so the test's thread check covers write() and finish() but says
    // nothing about where a discard runs.
    void discard() override
    {
        ++discarded;
    }

    [[nodiscard]] QString errorString() const override
    {
        // The client is expected to recognise this system text and show 磁盘空间不足, which the "sink
        // refuses" case checks.
        return QStringLiteral("No space left on device");
    }

    std::set<QThread*> threads;
    QByteArray bytes;
    int finished = 0;
    int discarded = 0;

private:
    qint64 m_refuseAfter;
};

// The bytes go to the file and the sink off the UI loop; the UI loop hears of the progress a few
// times a second, and last of the whole size. A download that fails, on the wire or in the sink,
// leaves no file and has the sink discard what it made.
TEST_F(HttpUtilTest, ADownloadFeedsItsSinkOffTheUiLoopAndReportsProgressSparingly)
{
    signIn();
    QTemporaryDir dir;
    QByteArray payload(24 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>((i * 13 + i / 65521) % 253);
    }
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/files/whole.bin"), [payload](const FakeRequest&) {
        return FakeReply::bytes(payload);
    });
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/files/cut.bin"), [payload](const FakeRequest&) {
        return FakeReply::bytes(payload).truncatedAfter(5 << 20);
    });
    // Dozens of small pieces over more than half a second: the file is read in large blocks, so
    // most of it waits for its end, and still arrives whole; the UI loop hears of it sparingly.
    constexpr qsizetype slowSize = 1 << 20;
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/files/slow.bin"), [payload](const FakeRequest&) {
        // 1 MiB in pieces of 16 KiB makes 64 pieces, which at 10 ms each take about 640 ms.
        return FakeReply::bytes(payload.left(slowSize)).inSlowChunks(16384, std::chrono::milliseconds(10));
    });

    struct Case
    {
        const char* name;
        QString file;
        qsizetype size;          // of the whole file
        qint64 sinkRefusesAfter; // -1: never
        QString failure;         // empty: the download succeeds; else a part of its text
    };

    // The cut reply stops after 5 of its 24 MiB, and the refusing sink gives up just past 1 MiB,
    // so both failures strike while much of the file is still to come.
    const std::vector<Case> cases = {
        {"whole", QStringLiteral("whole.bin"), payload.size(), -1, {}},
        {"slow link", QStringLiteral("slow.bin"), slowSize, -1, {}},
        {"cut short", QStringLiteral("cut.bin"), payload.size(), -1, QStringLiteral("Connection closed")},
        {"sink refuses", QStringLiteral("whole.bin"), payload.size(), 1 << 20, QStringLiteral("磁盘空间不足")},
    };
    QThread* const uiThread = QThread::currentThread();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sink for each case keeps the finished and discarded counts exact. It is shared
        // because the download holds it while it runs and the test reads it afterwards.
        const auto sink = std::make_shared<RecordingSink>(c.sinkRefusesAfter);
        std::vector<std::pair<qint64, QThread*>> progress;
        // Named after the case, not the served file, because two cases fetch whole.bin and the
        // failing one must be seen to leave no file of its own.
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QElapsedTimer elapsed;
        elapsed.start();
        QString failure;
        try {
            (void)test::await(
                m_http->download(
                    m_backend.baseUrl() + QStringLiteral("/files/") + c.file,
                    path,
                    nullptr,
                    [&](qint64 received, qint64) { progress.emplace_back(received, QThread::currentThread()); },
                    {},
                    sink),
                std::chrono::seconds(60));
        } catch (const HttpFailure& e) {
            failure = e.message();
        }
        // Taken after the download has ended, so it spans all deliveries. The bound below divides
        // it by nine tenths of the interval, which allows for timers that fire a little early:
        // were the interval 100 ms, a download of 640 ms could report at most 640 / 90 + 2 = 9
        // times.
        const qint64 tookMs = elapsed.elapsed();
        EXPECT_FALSE(sink->threads.count(uiThread));
        for (const auto& [received, thread] : progress) {
            EXPECT_EQ(thread, uiThread);
        }
        // Deliveries are at least the interval apart, besides the first and the final one.
        EXPECT_LE(static_cast<qint64>(progress.size()),
                  tookMs / (HttpUtil::downloadProgressInterval.count() * 9 / 10) + 2);
        if (c.failure.isEmpty()) {
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
            EXPECT_TRUE(test::readFileBytes(path) == payload.left(c.size));
            EXPECT_TRUE(sink->bytes == payload.left(c.size));
            EXPECT_EQ(sink->finished, 1);
            EXPECT_EQ(sink->discarded, 0);
            // Guards the call to back() below, which is undefined on an empty vector.
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back().first, c.size);
        } else {
            EXPECT_TRUE(failure.contains(c.failure)) << failure.toStdString();
            EXPECT_FALSE(QFile::exists(path));
            // finish() and discard() exclude each other: a sink hears one of them, once, according
            // to how the download ended.
            EXPECT_EQ(sink->finished, 0);
            EXPECT_EQ(sink->discarded, 1);
        }
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("slow link"), QStringLiteral("whole")}));
}

// Holds its first block until let go, like a disk that has fallen behind.
class HeldSink : public HttpDownloadSink
{
public:
    bool write(const char* /*data*/, qint64 size) override
    {
        // Set before the wait, so the test can see that a block has arrived while this thread is
        // still held.
        isHolding = true;
        std::unique_lock lock(m_mutex);
        // The predicate covers spurious wake-ups and a letGo() that came first. The flag is never
        // reset, so later blocks pass straight through.
        m_letGo.wait(lock, [this] { return m_isLetGo; });
        // Counted after the wait, so a value above 0 proves that the held block was completed and
        // not dropped.
        bytes += size;
        return true;
    }

    bool finish() override
    {
        ++finished;
        return true;
    }

    void discard() override
    {
        ++discarded;
    }

    [[nodiscard]] QString errorString() const override
    {
        return {};
    }

    void letGo()
    {
        {
            // Changing the flag under the mutex keeps the waiting thread from missing the
            // notification between its check of the flag and falling asleep.
            const std::lock_guard lock(m_mutex);
            m_isLetGo = true;
        }
        m_letGo.notify_all();
    }

    // These are atomic because the test's thread polls isHolding while the download's thread is
    // inside write().
    std::atomic<bool> isHolding{false};
    std::atomic<qint64> bytes{0};
    std::atomic<int> finished{0};
    std::atomic<int> discarded{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_letGo;
    bool m_isLetGo = false;
};

// The sink works beside the file, with blocks queued for it: a cancel while it is behind ends the
// download as a cancellation once the block in hand is written, without finishing the sink or
// leaving a file.
TEST_F(HttpUtilTest, ACancelWhileTheSinkIsBehindEndsTheDownload)
{
    signIn();
    QTemporaryDir dir;
    // 48 MiB, so that plenty is still to come when the cancel arrives.
    const QByteArray payload(48 << 20, 'p');
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/files/large.bin"), [payload](const FakeRequest&) {
        return FakeReply::bytes(payload);
    });
    const auto sink = std::make_shared<HeldSink>();
    // Handed to the download by address, so it must outlive the transfer; the same holds for the
    // token in the next test.
    HttpCancelToken token;
    const QString path = dir.filePath(QStringLiteral("large.bin"));
    auto transfer =
        m_http->download(m_backend.baseUrl() + QStringLiteral("/files/large.bin"), path, &token, {}, {}, sink);
    // The download is already under way although nobody awaits it yet, since a QCoro task starts
    // when it is called.
    ASSERT_TRUE(test::waitUntil([&] { return sink->isHolding.load(); }));
    // Cancelling must come before letGo(). The other way round, the sink could catch up and the
    // download might end as a success.
    token.cancel(QStringLiteral("user cancelled download"));
    sink->letGo();
    try {
        (void)test::await(std::move(transfer));
        ADD_FAILURE() << "expected the cancellation";
    } catch (const HttpFailure& failure) {
        EXPECT_EQ(failure.kind(), HttpFailureKind::cancel);
        EXPECT_EQ(failure.message(), QStringLiteral("user cancelled download"));
    }
    // The block in hand was still written, yet the sink was discarded once and never finished.
    EXPECT_GT(sink->bytes.load(), 0);
    EXPECT_EQ(sink->finished.load(), 0);
    EXPECT_EQ(sink->discarded.load(), 1);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(HttpUtilTest, ACancelledTransferFailsWithTheTokensReason)
{
    signIn();
    QTemporaryDir dir;
    const QString path = QStringLiteral("/files/slow.bin");
    m_backend.onRaw(QStringLiteral("GET"), path, [](const FakeRequest&) {
        // The long delay leaves a window in which the request has arrived but no reply has, so the
        // cancel falls in the middle of the wait.
        return FakeReply::bytes(QByteArray(1000, 'x')).delayedBy(std::chrono::milliseconds(1500));
    });
    // True once the back-end has recorded a request for the path; cancelling earlier would test
    // the same thing as the other case.
    const auto reachedServer = [&] {
        for (const FakeRequest& request : m_backend.requests()) {
            if (request.path == path) {
                return true;
            }
        }
        return false;
    };

    struct Case
    {
        const char* name;
        bool cancelBeforeStart;
        QString reason;
        QString expectedMessage; // empty: the client's own transport text
    };

    const std::vector<Case> cases = {
        {"while waiting for the reply", false, QStringLiteral("replay suspended"), QStringLiteral("replay suspended")},
        {"before the request starts",
         true,
         QStringLiteral("user cancelled download"),
         QStringLiteral("user cancelled download")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpCancelToken token;
        if (c.cancelBeforeStart) {
            token.cancel(c.reason);
            // The first reason wins, as the checks of the message and of token.reason() below
            // confirm.
            token.cancel(QStringLiteral("a later reason is ignored"));
        }
        const QString target = dir.filePath(QString::fromLatin1(c.name));
        auto transfer = m_http->download(m_backend.baseUrl() + path, target, &token);
        if (!c.cancelBeforeStart) {
            test::waitUntil(reachedServer);
            token.cancel(c.reason);
        }
        try {
            (void)test::await(std::move(transfer));
            ADD_FAILURE() << "expected the cancellation";
        } catch (const HttpFailure& failure) {
            EXPECT_EQ(failure.kind(), HttpFailureKind::cancel);
            EXPECT_EQ(failure.message(), c.expectedMessage);
            // The token's reason is what the exception carries; the text for the user is the same
            // for both reasons.
            EXPECT_EQ(createErrorEntity(failure).entityMessage(), QStringLiteral("请求取消"));
        }
        EXPECT_EQ(token.reason(), c.reason);
        EXPECT_FALSE(QFile::exists(target));
        // The observer still dismisses the busy overlay, but a cancel the station asked for is
        // no failure to show.
        ASSERT_FALSE(m_notices.empty());
        EXPECT_EQ(m_notices.back().reaction, HttpFailureNotice::Reaction::quiet);
        // Emptied so that the next case's check for a notice cannot be met by this one's.
        m_notices.clear();
    }
}

// The receive limit is the longest silence, not the longest transfer: a file whose pieces keep
// coming for several times the limit arrives, one whose next piece is later than the limit fails
// as a receive time-out and leaves nothing behind.
TEST_F(HttpUtilTest, AReceiveLimitCountsFromTheLastPieceThatArrived)
{
    signIn();
    QTemporaryDir dir;
    const QByteArray payload(40 * 4096, 'r');
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/files/steady.bin"), [payload](const FakeRequest&) {
        // 40 pieces at 25 ms each take about 1000 ms in all, while each gap stays far below the
        // limit of 400 ms.
        return FakeReply::bytes(payload).inSlowChunks(4096, std::chrono::milliseconds(25));
    });
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/files/stalled.bin"), [payload](const FakeRequest&) {
        // The second of the two pieces is due 1500 ms after the first, well past the limit, so the
        // silence falls in the middle of the body.
        return FakeReply::bytes(payload.left(2 * 4096)).inSlowChunks(4096, std::chrono::milliseconds(1500));
    });
    HttpRequestOptions options;
    // Set for these requests only, through their options; the client's own limit stays as it was.
    options.receiveTimeout = std::chrono::milliseconds(400);

    const QString steady = dir.filePath(QStringLiteral("steady.bin"));
    QElapsedTimer took;
    took.start();
    (void)test::await(
        m_http->download(m_backend.baseUrl() + QStringLiteral("/files/steady.bin"), steady, nullptr, {}, options));
    // Without more than 800 ms on the clock, the success would not show that the limit ignores the
    // total time.
    EXPECT_GT(took.elapsed(), 2 * options.receiveTimeout->count()) << "the file took longer than the limit";
    EXPECT_TRUE(test::readFileBytes(steady) == payload);

    const QString stalled = dir.filePath(QStringLiteral("stalled.bin"));
    try {
        (void)test::await(m_http->download(
            m_backend.baseUrl() + QStringLiteral("/files/stalled.bin"), stalled, nullptr, {}, options));
        ADD_FAILURE() << "expected a receive time-out";
    } catch (const HttpFailure& failure) {
        EXPECT_EQ(failure.kind(), HttpFailureKind::receiveTimeout);
    }
    EXPECT_FALSE(QFile::exists(stalled));
}

TEST(HttpUtilObjectStorage, RecognisesTheDomainAndItsSubdomains)
{
    const QString domain = QStringLiteral("storage.local");
    EXPECT_TRUE(isObjectStorageUrl(QStringLiteral("https://storage.local/a"), domain));
    EXPECT_TRUE(isObjectStorageUrl(QStringLiteral("https://Bucket.STORAGE.local/a"), domain));
    // Ends in the same letters but has no dot before them, so a plain suffix comparison would
    // wrongly accept it.
    EXPECT_FALSE(isObjectStorageUrl(QStringLiteral("https://evilstorage.local/a"), domain));
    // Without a scheme the text has no host part to compare, even though it begins with the
    // domain.
    EXPECT_FALSE(isObjectStorageUrl(QStringLiteral("storage.local/a"), domain));
}

} // namespace
} // namespace qv
