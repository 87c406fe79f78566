/*
 * Runs downloads with directConnection set against a scripted back-end and holds the results to
 * what Qt's network stack gives. A test registers a reply through serve(), awaits
 * m_http->download(), then looks at the saved file, the digest in the response and, where one is
 * passed, the CountingSink. The back-end's request log supplies the rest: the client port recorded
 * there shows which requests shared a connection, and the number of entries shows retries and
 * fallbacks. That log grows through a test, so the order of the steps matters wherever requests or
 * ports are counted.
 */
#include "common/apis/http_direct_download.h"
#include "common/apis/http_download_sink.h"
#include "http_fixture.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

namespace qv {
namespace {

using test::FakeReply;
using test::FakeRequest;

// Derives each byte from its position. i * 13 modulo 251 alone would repeat every 251 bytes, so i
// / 1021 shifts the row by one after each 1021 bytes. With seed 1, byte 0 is 1, byte 1 is 14 and
// byte 1021 is (13273 + 1 + 1) % 251 = 223. Neighbouring blocks put down in the wrong order
// therefore show as wrong bytes, and another seed gives another body.
QByteArray patterned(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 13 + i / 1021 + seed) % 251);
    }
    return bytes;
}

// Gives 64 lower-case hex digits. The tests compare it with savedFileSha256 as text, so the case
// of the letters counts.
QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Counts what a download gives its second destination, and whether it was told to throw it away.
class CountingSink : public HttpDownloadSink
{
public:
    bool write(const char* data, qint64 size) override
    {
        // Copies the bytes, because the caller may fill the same block again after this call
        // returns.
        bytes.append(data, size);
        ++writes;
        // Reports success for any input, so a failure seen in a test comes from the transfer and
        // not from this sink.
        return true;
    }

    bool finish() override
    {
        finished = true;
        return true;
    }

    void discard() override
    {
        discarded = true;
    }

    [[nodiscard]] QString errorString() const override
    {
        return {};
    }

    // Not atomic, unlike the members below it: the tests read it only after the awaited download
    // has ended.
    QByteArray bytes;
    std::atomic<int> writes = 0;
    std::atomic<bool> finished = false;
    std::atomic<bool> discarded = false;
};

class HttpDirectDownloadTest : public test::HttpFixture
{
protected:
    // Changes only directConnection and leaves the other options at their defaults, so a test that
    // needs more, such as a header or a time-out, sets it on the returned copy.
    static HttpRequestOptions direct()
    {
        HttpRequestOptions options;
        options.directConnection = true;
        return options;
    }

    void serve(const QString& path, FakeReply reply)
    {
        // The reply is captured by value, so the handler can hand out a copy for any number of
        // requests after serve() has returned.
        m_backend.onRaw(QStringLiteral("GET"), path, [reply](const FakeRequest&) { return reply; });
    }

    [[nodiscard]] QString url(const QString& path) const
    {
        return m_backend.baseUrl() + path;
    }

    // The requests the back-end saw for the path, in order.
    [[nodiscard]] QList<FakeRequest> requestsFor(const QString& path) const
    {
        // Collects copies, so the result stays usable after the log is cleared or grows. The size
        // counts attempts, including those that got no reply.
        QList<FakeRequest> found;
        for (const FakeRequest& request : m_backend.requests()) {
            if (request.path == path) {
                found << request;
            }
        }
        return found;
    }

    // GoogleTest builds a new fixture for each test, so the directory starts empty and a listing
    // at the end shows just what that test's downloads left.
    QTemporaryDir m_dir;
};

TEST_F(HttpDirectDownloadTest, TheServerSeesTheSameRequestAsFromQtsStack)
{
    serve(QStringLiteral("/files/a.bin"), FakeReply::bytes("abc"));
    HttpRequestOptions qtStack;
    qtStack.headers.append(qMakePair(QByteArray("X-Trace"), QByteArray("7")));
    HttpRequestOptions own = direct();
    own.headers = qtStack.headers;
    (void)test::await(
        m_http->download(url(QStringLiteral("/files/a.bin")), m_dir.filePath("qt.bin"), nullptr, {}, qtStack));
    (void)test::await(
        m_http->download(url(QStringLiteral("/files/a.bin")), m_dir.filePath("own.bin"), nullptr, {}, own));
    // The downloads were awaited one after the other, so seen[0] came from Qt's stack and seen[1]
    // from the direct connection.
    const QList<FakeRequest> seen = requestsFor(QStringLiteral("/files/a.bin"));
    ASSERT_EQ(seen.size(), 2);
    // Names and values are lower-cased and put in a map, so neither letter case nor the order of
    // the headers counts. Of a repeated header only the last value is compared.
    const auto headerSet = [](const FakeRequest& request) {
        std::map<QByteArray, QByteArray> set;
        for (const auto& [name, value] : request.headers) {
            set[name.toLower()] = value.toLower();
        }
        return set;
    };
    EXPECT_EQ(headerSet(seen[0]), headerSet(seen[1]));
    EXPECT_EQ(seen[1].rawTarget, seen[0].rawTarget);
    // Checked apart from the map, which would also be equal if both requests had lost the header.
    EXPECT_EQ(seen[1].header("X-Trace"), "7");
}

TEST_F(HttpDirectDownloadTest, BodiesOfEveryFramingArriveWholeWithTheirDigest)
{
    const QByteArray large = patterned((3 << 20) + 12345, 1); // several blocks and a part
    const QByteArray small = patterned(70000, 2);
    serve(QStringLiteral("/files/length.bin"), FakeReply::bytes(large));
    serve(QStringLiteral("/files/chunked.bin"), FakeReply::bytes(large).chunked(777));
    // The chunk size of 1048576 is larger than the 70000 bytes of the body, so it fits in a single
    // chunk.
    serve(QStringLiteral("/files/onechunk.bin"), FakeReply::bytes(small).chunked(1 << 20));
    serve(QStringLiteral("/files/untilclose.bin"), FakeReply::bytes(small).withoutContentLength());
    serve(QStringLiteral("/files/empty.bin"), FakeReply::bytes({}));
    serve(
        QStringLiteral("/files/moved.bin"),
        // Not a text type: the server would compress a text, and a compressed reply is left to Qt's
        // stack, which would then follow the redirects in this client's place.
        FakeReply::text(302, "moved", "application/octet-stream").withHeader("Location", "/api/files/moved-again.bin"));
    // The second hop names a full URL where the first gave only an absolute path, so both forms of
    // Location have to be resolved before the 200 is reached.
    serve(QStringLiteral("/files/moved-again.bin"),
          FakeReply::text(307, {}, "application/octet-stream")
              .withHeader("Location", (url(QStringLiteral("/files/length.bin"))).toUtf8()));

    struct Case
    {
        const char* path;
        QByteArray expected;
        qint64 total; // the total the progress reports while the bytes arrive
    };

    const std::vector<Case> cases = {
        {"/files/length.bin", large, large.size()},
        {"/files/chunked.bin", large, -1},
        {"/files/onechunk.bin", small, -1},
        {"/files/untilclose.bin", small, -1},
        {"/files/empty.bin", {}, -1},
        {"/files/moved.bin", large, large.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Takes the last part of the path, so "/files/moved.bin" is saved as "moved.bin" and no
        // case reads the file of another.
        const QString path = m_dir.filePath(QFileInfo(QString::fromLatin1(c.path)).fileName());
        auto sink = std::make_shared<CountingSink>();
        // A total of -2 can be neither a length nor the -1 of an unknown one, so a progress
        // callback that never ran cannot pass for a report.
        std::pair<qint64, qint64> lastProgress{0, -2};
        std::optional<qint64> totalWhileArriving;
        const HttpResponse response = test::await(m_http->download(
            url(QString::fromLatin1(c.path)),
            path,
            nullptr,
            [&](qint64 received, qint64 total) {
                // Each call overwrites the last, so after the await this holds the final report,
                // for example 70000 of 70000 for the body that ends with the connection.
                lastProgress = {received, total};
            },
            direct(),
            sink));
        EXPECT_EQ(response.status, 200);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of binary data on a
        // mismatch.
        EXPECT_TRUE(file.readAll() == c.expected);
        EXPECT_EQ(response.savedFileSha256, sha256Of(c.expected));
        EXPECT_TRUE(sink->bytes == c.expected);
        EXPECT_TRUE(sink->finished);
        EXPECT_FALSE(sink->discarded);
        // As through Qt's stack: the end reports the length, announced or not.
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(lastProgress, std::make_pair(qint64(c.expected.size()), qint64(c.expected.size())));
        }
        if (totalWhileArriving) {
            EXPECT_EQ(*totalWhileArriving, c.total);
        }
        // Only the large body, 3158073 bytes, passes this size. At most four writes for it means
        // an average of at least 789518 bytes a write.
        if (c.expected.size() > (2 << 20)) {
            // Handed on in blocks, not in the pieces the TLS layer gives.
            EXPECT_LE(sink->writes, 4);
        }
    }
    // One request shows that the direct connection followed the redirects itself. A fallback to
    // Qt's stack would have asked again, as happens for a compressed reply.
    EXPECT_EQ(requestsFor(QStringLiteral("/files/moved-again.bin")).size(), 1);
}

// The receiving side fills its blocks again once the file, the digest and the sink are all done
// with them: a file of many times the blocks it keeps arrives whole in all three.
TEST_F(HttpDirectDownloadTest, BlocksAreFilledAgainOnlyOnceEveryDestinationHasTakenThem)
{
    // 25170145 bytes; the odd 4321 at the end leave a last block that is only partly filled. The
    // body follows its position, so a block refilled too early would put later bytes in an earlier
    // place.
    const QByteArray body = patterned((24 << 20) + 4321, 5);
    serve(QStringLiteral("/files/long.bin"), FakeReply::bytes(body));
    auto sink = std::make_shared<CountingSink>();
    const QString path = m_dir.filePath(QStringLiteral("long.bin"));
    const HttpResponse response =
        test::await(m_http->download(url(QStringLiteral("/files/long.bin")), path, nullptr, {}, direct(), sink));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The three checks are separate because each destination reads the block on its own: the file
    // can be right while the digest or the sink has already seen the next content.
    EXPECT_TRUE(file.readAll() == body);
    EXPECT_EQ(response.savedFileSha256, sha256Of(body));
    EXPECT_TRUE(sink->bytes == body);
}

TEST_F(HttpDirectDownloadTest, FilesShareOneConnectionAndAConnectionThatClosedIsOpenedOnceMore)
{
    for (int part = 1; part <= 4; ++part) {
        serve(QStringLiteral("/files/%1.bin").arg(part), FakeReply::bytes(patterned(300000, part)));
    }
    // Each download is awaited before the next starts, so the connection is idle when it is wanted
    // again. Run side by side they would need several.
    for (int part = 1; part <= 4; ++part) {
        (void)test::await(m_http->download(url(QStringLiteral("/files/%1.bin").arg(part)),
                                           m_dir.filePath(QStringLiteral("%1.bin").arg(part)),
                                           nullptr,
                                           {},
                                           direct()));
    }
    // The remote port is the client's end of the connection, so requests with the same port came
    // over the same one.
    std::set<quint16> ports;
    for (const FakeRequest& request : m_backend.requests()) {
        ports.insert(request.remotePort);
    }
    EXPECT_EQ(ports.size(), 1u);

    // The kept connection closes as the next request goes out: once more on a new one.
    std::atomic<int> calls = 0;
    // The first request is dropped and the second is answered. The handler refers to the local
    // counter, so this path must not be asked for after the test body has ended.
    m_backend.onRaw(QStringLiteral("GET"), QStringLiteral("/files/late.bin"), [&calls](const FakeRequest&) {
        return ++calls == 1 ? FakeReply::dropped() : FakeReply::bytes("late");
    });
    (void)test::await(
        m_http->download(url(QStringLiteral("/files/late.bin")), m_dir.filePath("late.bin"), nullptr, {}, direct()));
    const QList<FakeRequest> late = requestsFor(QStringLiteral("/files/late.bin"));
    ASSERT_EQ(late.size(), 2);
    // The first attempt has to come over the kept connection, since only the loss of a reused one
    // earns a second attempt. The next check shows that the retry did not use it again.
    EXPECT_EQ(late[0].remotePort, *ports.begin());
    EXPECT_NE(late[1].remotePort, late[0].remotePort);
    QFile file(m_dir.filePath("late.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "late");

    // A download that starts while another still runs (one cancelled, ending) gets a connection of
    // its own; both arrive whole.
    const QByteArray first = patterned(500000, 8);
    const QByteArray second = patterned(300000, 9);
    serve(QStringLiteral("/files/first.bin"),
          FakeReply::bytes(first).inSlowChunks(65536, std::chrono::milliseconds(5)));
    serve(QStringLiteral("/files/second.bin"), FakeReply::bytes(second));
    // A QCoro task starts running when it is created, so this transfer is under way before the
    // next one is asked for, although neither has been awaited yet.
    QCoro::Task<HttpResponse> running =
        m_http->download(url(QStringLiteral("/files/first.bin")), m_dir.filePath("first.bin"), nullptr, {}, direct());
    QCoro::Task<HttpResponse> beside =
        m_http->download(url(QStringLiteral("/files/second.bin")), m_dir.filePath("second.bin"), nullptr, {}, direct());
    // The later download is awaited first; it must be able to finish without waiting for the slow
    // one.
    EXPECT_EQ(test::await(std::move(beside)).savedFileSha256, sha256Of(second));
    EXPECT_EQ(test::await(std::move(running)).savedFileSha256, sha256Of(first));
    // Never two requests at once on one connection.
    EXPECT_NE(requestsFor(QStringLiteral("/files/first.bin")).value(0).remotePort,
              requestsFor(QStringLiteral("/files/second.bin")).value(0).remotePort);

    // A new connection that closes unanswered is a failure, not tried again and again.
    serve(QStringLiteral("/files/gone.bin"), FakeReply::dropped());
    m_backend.clearRequests();
    // The reply asks for the connection to be closed, so the next request has to open a new one.
    // On a kept connection the drop would lead to a second attempt, as for late.bin, and the count
    // below would be two.
    serve(QStringLiteral("/files/close.bin"), FakeReply::bytes("x").withHeader("Connection", "close"));
    (void)test::await(
        m_http->download(url(QStringLiteral("/files/close.bin")), m_dir.filePath("close.bin"), nullptr, {}, direct()));
    EXPECT_THROW((void)test::await(m_http->download(
                     url(QStringLiteral("/files/gone.bin")), m_dir.filePath("gone.bin"), nullptr, {}, direct())),
                 HttpFailure);
    EXPECT_EQ(requestsFor(QStringLiteral("/files/gone.bin")).size(), 1);
}

TEST_F(HttpDirectDownloadTest, FaultyRepliesFailWithTheUsersTextAndLeaveNothing)
{
    const QByteArray body = patterned(200000, 3);
    // The first two cases use a body of 100000 bytes, below this limit, so they fail for their
    // length. The whole body of 200000 is over it.
    m_http->setDownloadLimit(150000);

    struct Case
    {
        const char* name;
        FakeReply reply;
        HttpFailureKind kind;
        // The text shown to the user; left empty, only the kind of the failure is checked.
        QString text;
    };

    const QString connectionLost = QStringLiteral("网络连接失败，请检查网络或稍后重试");
    // The chunked reply announces no length, so the limit can only act on the bytes received: 36
    // chunks of 4096 make 147456, and the 37th goes past 150000. The flood puts a single header
    // value longer than the whole head may be before a body of one byte.
    const std::vector<Case> cases = {
        {"cut short",
         FakeReply::bytes(body.left(100000)).truncatedAfter(60000),
         HttpFailureKind::connectionError,
         connectionLost},
        {"longer than announced",
         FakeReply::bytes(body.left(100000)).announcingLength(50000),
         HttpFailureKind::connectionError,
         connectionLost},
        {"announced past the limit", FakeReply::bytes(body), HttpFailureKind::unknown, {}},
        {"chunked past the limit", FakeReply::bytes(body).chunked(4096), HttpFailureKind::unknown, {}},
        {"head flood",
         FakeReply::bytes("x").withHeader("X-Flood", QByteArray(directReplyHeadLimitBytes + 10, 'a')),
         HttpFailureKind::badResponse,
         {}},
        {"server error", FakeReply::text(500, "boom"), HttpFailureKind::badResponse, {}},
        {"not found", FakeReply::text(404, "none"), HttpFailureKind::badResponse, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Registers the same path again in each round, so the loop relies on the newest reply
        // taking the place of the one before.
        serve(QStringLiteral("/files/bad.bin"), c.reply);
        const QString path = m_dir.filePath(QStringLiteral("bad.bin"));
        auto sink = std::make_shared<CountingSink>();
        try {
            (void)test::await(
                m_http->download(url(QStringLiteral("/files/bad.bin")), path, nullptr, {}, direct(), sink));
            ADD_FAILURE() << "the download succeeded";
        } catch (const HttpFailure& failure) {
            EXPECT_EQ(failure.kind(), c.kind) << failure.message().toStdString();
            if (!c.text.isEmpty()) {
                EXPECT_EQ(createErrorEntity(failure).entityMessage(), c.text);
            }
        }
        // Holds for the error statuses too: a sink that was handed over is told to discard even
        // when the reply had no file to give.
        EXPECT_TRUE(sink->discarded);
        EXPECT_FALSE(sink->finished);
        // Hidden files are listed as well, so a temporary file left beside the target would be
        // found.
        EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    // The limit's own text, the same as through Qt's stack.
    serve(QStringLiteral("/files/big.bin"), FakeReply::bytes(body));
    try {
        (void)test::await(
            m_http->download(url(QStringLiteral("/files/big.bin")), m_dir.filePath("big.bin"), nullptr, {}, direct()));
        ADD_FAILURE() << "the download succeeded";
    } catch (const HttpFailure& failure) {
        // Compares the failure's own message, before createErrorEntity() maps it to a text for the
        // user.
        EXPECT_EQ(failure.message(), replyTooLargeMessage(150000));
    }
}

TEST_F(HttpDirectDownloadTest, TimeOutsCancelsAndUntrustedServersEndAsThroughQtsStack)
{
    // A server that says nothing.
    serve(QStringLiteral("/files/stall.bin"), FakeReply::bytes("late").delayedBy(std::chrono::milliseconds(2000)));
    HttpRequestOptions quick = direct();
    // The reply comes after 2000 ms, twenty times this limit, so the time-out ends the wait long
    // before the server speaks.
    quick.receiveTimeout = std::chrono::milliseconds(100);
    try {
        (void)test::await(
            m_http->download(url(QStringLiteral("/files/stall.bin")), m_dir.filePath("s.bin"), nullptr, {}, quick));
        ADD_FAILURE() << "the download succeeded";
    } catch (const HttpFailure& failure) {
        EXPECT_EQ(failure.kind(), HttpFailureKind::receiveTimeout);
        EXPECT_EQ(createErrorEntity(failure).entityMessage(), QStringLiteral("响应超时"));
    }

    // A cancel while the bytes flow ends the transfer with the token's reason.
    serve(QStringLiteral("/files/slow.bin"),
          FakeReply::bytes(patterned(400000, 4)).inSlowChunks(16384, std::chrono::milliseconds(20)));
    HttpCancelToken token;
    try {
        (void)test::await(m_http->download(
            url(QStringLiteral("/files/slow.bin")),
            m_dir.filePath("c.bin"),
            &token,
            [&token](qint64 received, qint64) {
                // Waits for the first bytes, so the cancel hits a running transfer, and asks
                // isCancelled() so that later reports do not cancel again. The body of 400000
                // bytes takes 25 slices 20 ms apart, which leaves time for it.
                if (received > 0 && !token.isCancelled()) {
                    token.cancel(QStringLiteral("user cancelled download"));
                }
            },
            direct()));
        ADD_FAILURE() << "the download succeeded";
    } catch (const HttpFailure& failure) {
        EXPECT_EQ(failure.kind(), HttpFailureKind::cancel);
        EXPECT_EQ(failure.message(), QStringLiteral("user cancelled download"));
    }

    // Nobody listening.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Read before close(), because QTcpServer reports port 0 once it no longer listens. The system
    // picked the port, and after the close a connection to it is refused.
    const quint16 closedPort = probe.serverPort();
    probe.close();
    try {
        (void)test::await(m_http->download(QStringLiteral("https://127.0.0.1:%1/f.bin").arg(closedPort),
                                           m_dir.filePath("r.bin"),
                                           nullptr,
                                           {},
                                           direct()));
        ADD_FAILURE() << "the download succeeded";
    } catch (const HttpFailure& failure) {
        EXPECT_EQ(failure.kind(), HttpFailureKind::connectionError);
        EXPECT_EQ(createErrorEntity(failure).entityMessage(), QStringLiteral("服务器未响应连接，请确认服务是否已启动"));
    }

    // A client that does not trust the server's authority refuses it, and says why in the log.
    HttpUtil untrusting(QUrl(m_backend.baseUrl()), m_masterKey, []() -> QCoro::Task<QString> {
        co_return QString(64, QLatin1Char('c'));
    });
    // A good reply is ready, so a client that went on in spite of the certificate would succeed
    // and fail the test.
    serve(QStringLiteral("/files/a.bin"), FakeReply::bytes("abc"));
    try {
        (void)test::await(
            untrusting.download(url(QStringLiteral("/files/a.bin")), m_dir.filePath("u.bin"), nullptr, {}, direct()));
        ADD_FAILURE() << "the download succeeded";
    } catch (const HttpFailure& failure) {
        EXPECT_EQ(failure.kind(), HttpFailureKind::connectionError);
        EXPECT_TRUE(failure.isUntrustedCertificate());
    }
    // The refusal comes during the handshake, before the request is sent, so the back-end has
    // nothing in its log for this path.
    EXPECT_TRUE(requestsFor(QStringLiteral("/files/a.bin")).isEmpty());
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(HttpDirectDownloadTest, ACompressedReplyIsTakenThroughQtsStackAndArrivesDecoded)
{
    const QByteArray plain = patterned(50000, 5);
    // qCompress() puts four bytes with the plain length before the zlib stream. mid(4) removes
    // them, and what is left is the format HTTP calls "deflate".
    serve(QStringLiteral("/files/packed.bin"),
          FakeReply::bytes(qCompress(plain).mid(4)).withHeader("Content-Encoding", "deflate"));
    auto sink = std::make_shared<CountingSink>();
    const HttpResponse response = test::await(m_http->download(
        url(QStringLiteral("/files/packed.bin")), m_dir.filePath("p.bin"), nullptr, {}, direct(), sink));
    QFile file(m_dir.filePath("p.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == plain);
    EXPECT_EQ(response.savedFileSha256, sha256Of(plain));
    // The sink holds the decoded bytes and nothing before them, so the direct attempt passed on no
    // compressed data before it gave up.
    EXPECT_TRUE(sink->bytes == plain);
    // The direct connection asks first and meets the Content-Encoding header; Qt's stack then
    // sends the request again.
    EXPECT_EQ(requestsFor(QStringLiteral("/files/packed.bin")).size(), 2);
}

} // namespace
} // namespace qv
