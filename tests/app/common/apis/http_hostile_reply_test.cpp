/*
 * Runs the HTTP client against a fake back-end whose replies are too large, cut short or
 * malformed, or whose certificate the client does not know. The search tests register a canned
 * reply, run the patient search through PatientAPI, then judge the page returned, the toasts shown
 * and the error log. A failed search gives an empty page instead of throwing, so checks that need
 * the exception call the client directly. Toasts are cleared before each case, while log lines add
 * up over a loop and are counted after it.
 */
#include "captured_startup_log.h"
#include "common/apis/patient_api.h"
#include "http_fixture.h"
#include "test_support.h"
#include "toolkit/json.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace qv {
namespace {

using json::Json;
using test::FakeReply;
using test::FakeRequest;

// A patient search page as the back-end writes it, with as many patients as it takes to reach
// the size; each patient carries the marker name, which must never reach a log.
QByteArray patientPage(qsizetype bytes, const QByteArray& total = "100000")
{
    const QByteArray patient =
        R"({"id":1001,"name":"张三标记","patientNumber":"P0001","gender":1,"birthDay":"1960-01-01","wardId":3},)";
    // The total is spliced in as it is, so a caller can pass a quoted JSON string to get a total
    // of the wrong type.
    QByteArray page = R"({"code":0,"data":{"total":)" + total + R"(,"pageIndex":0,"pageSize":100000,"list":[)";
    page.reserve(bytes + patient.size() + 8);
    // Whole patients of 104 bytes follow the 73-byte head, so the page can overshoot: asking for
    // 100 bytes gives 177 and one patient. A size of 73 or less would add none, and the chop below
    // would take the opening bracket instead of a comma.
    while (page.size() < bytes) {
        page += patient;
    }
    page.chop(1);
    page += "]}}";
    return page;
}

// A reply sealed with the request's keys around plaintext given as bytes, JSON or not.
FakeReply sealedPlaintext(QByteArray plaintext)
{
    FakeReply reply;
    reply.body = std::move(plaintext);
    reply.isSealed = true;
    return reply;
}

class HttpHostileReplyTest : public test::HttpFixture
{
protected:
    HttpHostileReplyTest()
    {
        // Signing in makes the requests carry the token; without it the check that no token is
        // logged would prove nothing.
        signIn();
    }

    void answerSearch(FakeReply reply)
    {
        m_backend.onJson(
            QStringLiteral("POST"), QStringLiteral("/Patient/search"), [reply](const FakeRequest&) { return reply; });
    }

    // The search as the patient page runs it; a UI-loop timer counts its ticks meanwhile.
    PagerResponseModel<PatientModel> search(int* ticks = nullptr)
    {
        QTimer timer;
        int count = 0;
        QObject::connect(&timer, &QTimer::timeout, [&count] { ++count; });
        // A zero interval fires on each pass of the event loop, so the count stays at 0 if the
        // loop is blocked throughout.
        timer.start(0);
        PagerResponseModel<PatientModel> page = test::await(PatientAPI::list(3, {}, {}, 0, 0, 100000));
        if (ticks) {
            *ticks = count;
        }
        return page;
    }

    QString errorLog() const
    {
        return m_log.folderText(QStringLiteral("logs/error"));
    }

    // Built after the base fixture but before the constructor body, so the capture is in place
    // when signIn() runs.
    test::CapturedStartupLog m_log;
};

TEST_F(HttpHostileReplyTest, AReplyPastTheLimitIsRefusedWhileItArrives)
{
    constexpr qint64 limit = qint64{1} << 20;
    m_http->setReplyLimit(limit);
    const QByteArray page = patientPage(45 << 20); // the size of 100,000 patients

    struct Case
    {
        const char* name;
        FakeReply reply;
    };

    // Written by hand either way, so the server can tell how much the station took.
    const Case cases[] = {
        {"announced length", FakeReply::text(200, page, "application/json").withReasonPhrase("OK")},
        {"no length", FakeReply::text(200, page, "application/json").withoutContentLength()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_shown.clear();
        m_backend.clearRequests();
        answerSearch(c.reply);

        int ticks = 0;
        const PagerResponseModel<PatientModel> result = search(&ticks);

        EXPECT_EQ(result.total, 0);
        EXPECT_TRUE(result.list.empty());
        EXPECT_EQ(toasts(), QStringList({QStringLiteral("error: ") + replyTooLargeMessage(limit)}));
        EXPECT_GT(ticks, 0) << "the UI loop ran while the reply came in";
        // The station stopped reading: what the connection took is the limit and the socket's
        // buffers, not the 45 MB.
        ASSERT_TRUE(test::waitUntil([&] { return m_backend.lastRawReplyBytesSent() >= 0; }));
        // About 23.6 million bytes: far above the 1 MiB limit, to leave room for socket buffers
        // whose size depends on the platform.
        EXPECT_LT(m_backend.lastRawReplyBytesSent(), page.size() / 2);
    }
    const QString log = errorLog();
    EXPECT_EQ(log.count(QStringLiteral("/api/Patient/search")), 2) << log.toStdString();
    EXPECT_TRUE(log.contains(replyTooLargeMessage(limit)));
}

TEST_F(HttpHostileReplyTest, ABrokenReplyFailsInChineseWithAnErrorLogLine)
{
    const QByteArray good = patientPage(2000);
    const QString unusable = unusableReplyMessage();

    struct Case
    {
        const char* name;
        FakeReply reply;
        QString toast;
    };

    // The first reply ends early on the wire, the next two are valid JSON of the wrong shape, and
    // the last one unseals but does not parse. Each carries the marker name, so its absence from
    // the log means something.
    const Case cases[] = {
        {"body cut at half its length",
         sealedPlaintext(good).truncatedAfter(good.size() / 2),
         QStringLiteral("网络连接失败，请检查网络或稍后重试")},
        {"total as text", sealedPlaintext(patientPage(2000, R"("NaN-text")")), unusable},
        {"list as an object",
         FakeReply::json(200, {{"code", 0}, {"data", {{"total", 1}, {"list", {{"name", "张三标记"}}}}}}),
         unusable},
        {"sealed plaintext that is no JSON",
         sealedPlaintext(R"({"code":0,"data":{"patientName":"张三标记")"),
         QStringLiteral("服务器响应已通过加密校验，但内容不是有效的 UTF-8 JSON，请检查服务端响应格式。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_shown.clear();
        answerSearch(c.reply);

        const PagerResponseModel<PatientModel> result = search();

        EXPECT_EQ(result.total, 0);
        EXPECT_EQ(toasts(), QStringList({QStringLiteral("error: ") + c.toast}));
    }
    // Read before the silent request below, so the count of 4 covers just the loop's cases.
    const QString log = errorLog();
    EXPECT_EQ(log.count(QStringLiteral("/api/Patient/search")), 4) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("张三标记"))) << "no body in the log";
    EXPECT_FALSE(log.contains(m_token)) << "no token in the log";

    // A silent request is told nothing, but it still fails.
    HttpRequestOptions silent;
    silent.silentErrorToast = true;
    m_shown.clear();
    // The last case's reply is still registered, so this request fails as well.
    EXPECT_THROW((void)test::await(m_http->post(QStringLiteral("/Patient/search"), Json::object(), silent)),
                 HttpFailure);
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(HttpHostileReplyTest, ALargeReplyIsDecodedOffTheUiLoop)
{
    // Atomic because the probe may run on a worker thread.
    std::atomic<int> onUiLoop = 0;
    std::atomic<int> inWorker = 0;
    m_http->setDecodeProbeForTesting(
        [&] { (QThread::currentThread() == QCoreApplication::instance()->thread() ? onUiLoop : inWorker)++; });

    answerSearch(sealedPlaintext(patientPage(100)));
    EXPECT_EQ(search().list.size(), 1u);
    EXPECT_EQ(onUiLoop.load(), 1);
    EXPECT_EQ(inWorker.load(), 0);

    // 3 MiB makes about 30,000 patients. The counters are not reset, so a UI loop count still at 1
    // shows that this reply was decoded in the worker alone.
    answerSearch(sealedPlaintext(patientPage(3 << 20)));
    const PagerResponseModel<PatientModel> page = search();
    EXPECT_GT(page.list.size(), 10000u);
    EXPECT_EQ(page.list.front().name, QStringLiteral("张三标记"));
    EXPECT_EQ(onUiLoop.load(), 1);
    EXPECT_EQ(inWorker.load(), 1);
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(HttpHostileReplyTest, AnUntrustedServerCertificateIsNamedAsTheReason)
{
    // The station without the back-end's certificate authority.
    HttpUtil stranger(
        QUrl(m_backend.baseUrl()), m_masterKey, []() -> QCoro::Task<QString> { co_return QString(64, 'c'); });
    try {
        (void)test::await(stranger.get(QStringLiteral("/ping")));
        FAIL() << "an untrusted certificate must not be accepted";
    } catch (const HttpFailure& failure) {
        EXPECT_EQ(failure.kind(), HttpFailureKind::connectionError);
        EXPECT_TRUE(failure.isUntrustedCertificate());
    }
    // The TLS handshake fails before a request is sent, so the back-end records none.
    EXPECT_TRUE(m_backend.requests().isEmpty());
    EXPECT_TRUE(errorLog().contains(QStringLiteral("/api/ping connectionError"))) << errorLog().toStdString();
    EXPECT_TRUE(errorLog().contains(QStringLiteral("untrusted server certificate: ")));

    // A failure of any other kind names no certificate.
    m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/down"), [](const FakeRequest&) {
        return FakeReply::json(503, Json::object());
    });
    try {
        (void)test::await(m_http->get(QStringLiteral("/down")));
        FAIL();
    } catch (const HttpFailure& failure) {
        EXPECT_FALSE(failure.isUntrustedCertificate());
    }
}

} // namespace
} // namespace qv
