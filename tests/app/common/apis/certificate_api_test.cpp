/*
 * Drives the certificate calls against a fake HTTP server and checks both directions: the JSON,
 * path or query that was sent, and the record or failure made from the reply. A test first
 * registers a canned reply for a route, then awaits the call, then looks at the last request the
 * backend logged. The tables reuse one route for many replies, so they depend on the latest
 * registration for a route being the one that answers. The replies mix key spellings, value types
 * and missing parts to fix how leniently each call reads them.
 */
#include "common/apis/certificate_api.h"
#include "http_fixture.h"
#include "toolkit/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace qv {
namespace {

using json::Json;

class CertificateApiTest : public test::HttpFixture
{
protected:
    // Registers the reply for one route, and must run before the call under test. The HTTP status
    // is 200 whatever the body says, so a code such as 404 in these tests comes from the JSON and
    // not from the transport.
    void answer(const char* method, const char* path, Json body)
    {
        // The body is captured by value because the handler runs after this function has returned.
        m_backend.onJson(QString::fromLatin1(method), QString::fromLatin1(path), [body](const test::FakeRequest&) {
            return test::FakeReply::json(200, body);
        });
    }

    // The failure text of the task; empty when it succeeded.
    template <typename T>
    static QString failureOf(QCoro::Task<T> task)
    {
        // The task is awaited inside the try block so that a failure raised while it runs is
        // caught here too. Exceptions not derived from std::exception pass through to the test.
        try {
            test::await(std::move(task));
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }

    // The four values fill the request in member order; the issue test compares the JSON made from
    // them word for word.
    static AppCertificateIssueRequest request()
    {
        return {"sn", "windows", "install", "csr"};
    }
};

// Neither block ends in a line break, because the chain reader is expected to return blocks in
// exactly this form, without the white space that stood around them.
const std::string caA = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----";
const std::string caB = "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----";

TEST_F(CertificateApiTest, IssueReadsTheRecordFromDataOrTheWholeReplyByItsRules)
{
    struct Case
    {
        // Shown by SCOPED_TRACE, so a failure inside the loop names its case.
        const char* name;
        Json reply;
        // A function for each case, since the replies fill different fields and no single expected
        // record would suit them.
        std::function<void(const AppCertificateIssueResponse&)> check;
    };

    // A "data" object is read as the record; when "data" is missing or is no object, as with "x",
    // the whole reply is read instead. The second and third replies carry no "code" and must still
    // succeed.
    const std::vector<Case> cases = {
        {"data object, first keys",
         {{"code", 0},
          {"data",
           {{"clientCertificate", "CERT"},
            {"caChain", {caA, 5}},
            {"serial", 12},
            {"fingerprint", "AB"},
            {"notBefore", "2026-01-01T00:00:00Z"},
            {"notAfter", "2027-01-01T00:00:00.000Z"},
            {"clientCertificateId", "41"},
            {"requestId", 3.9}}}},
         [](const AppCertificateIssueResponse& r) {
             EXPECT_EQ(r.clientCertificate, "CERT");
             // A chain entry that is not text is converted rather than dropped: 5 becomes "5".
             EXPECT_EQ(r.caChain, (QStringList{QString::fromStdString(caA), "5"}));
             EXPECT_EQ(r.serial, "12");
             // 1798761600000 ms is 20,819 days of 86,400 s after 1970-01-01, which is
             // 2027-01-01T00:00:00 UTC; the fraction ".000" must not stop the parsing.
             EXPECT_EQ(r.notAfter->toUtc().msecsSinceEpoch(), 1798761600000);
             // Ids may arrive as text or as a fraction: "41" is read as 41, and 3.9 below is cut
             // to 3, not rounded to 4.
             EXPECT_EQ(r.clientCertificateId, 41);
             EXPECT_EQ(r.requestId, 3);
         }},
        {"no data: the whole reply, fallback keys, one-text chain of two blocks",
         {{"client_certificate", nullptr},
          {"certificate", "OLD"},
          {"ca_chain", "  " + caA + "\n\n" + caB + "\n"},
          {"not_after", "not a time"},
          {"client_certificate_id", true}},
         [](const AppCertificateIssueResponse& r) {
             // A null under the first key counts as missing, so the older-looking fallback key
             // "certificate" supplies the value.
             EXPECT_EQ(r.clientCertificate, "OLD");
             // One text holding two armoured blocks is split into two entries; the leading blanks
             // and the empty line between the blocks vanish.
             EXPECT_EQ(r.caChain, (QStringList{QString::fromStdString(caA), QString::fromStdString(caB)}));
             // An unreadable time leaves this field empty without failing the whole record.
             EXPECT_EQ(r.notAfter, std::nullopt);
             // true is not accepted as a number, so the id falls back to 0.
             EXPECT_EQ(r.clientCertificateId, 0);
         }},
        {"data not an object, chain without armour",
         {{"data", "x"}, {"caChain", "  plain chain  "}},
         [](const AppCertificateIssueResponse& r) { EXPECT_EQ(r.caChain, QStringList{"plain chain"}); }},
        {"empty chain list",
         {{"code", 0}, {"data", {{"caChain", Json::array()}}}},
         [](const AppCertificateIssueResponse& r) { EXPECT_TRUE(r.caChain.isEmpty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer("POST", "/app/certificates/app/issue", c.reply);
        c.check(test::await(CertificateAPI::issueClientCertificate(request())));
    }
    // Comparing the dumped text checks the key order and the absence of further keys as well as
    // the values.
    const Json sent = m_backend.requests().constLast().json;
    EXPECT_EQ(sent.dump(), R"({"appSn":"sn","platform":"windows","installId":"install","csrPem":"csr"})");
}

TEST_F(CertificateApiTest, BusinessErrorsAndRepliesThatAreNoObject)
{
    struct Case
    {
        const char* name;
        Json reply;
        QString failure; // empty: success
    };

    // Success is a missing failure code in a wide sense: 0, null and the text "0" all pass, while
    // the ping check refuses the text "0". "7" is read as 7, and "oops" becomes -1. Here "msg"
    // wins over "message", the reverse of the ping rule.
    const std::vector<Case> cases = {
        {"code 0", {{"code", 0}}, {}},
        {"code null", {{"code", nullptr}, {"msg", "x"}}, {}},
        {"code text 0", {{"code", "0"}}, {}},
        {"msg before message", {{"code", 3}, {"msg", "甲"}, {"message", "乙"}}, "AppCertificateApiException(3, 甲)"},
        {"message when msg is null",
         {{"code", 3}, {"msg", nullptr}, {"message", "乙"}},
         "AppCertificateApiException(3, 乙)"},
        {"neither", {{"code", "7"}}, "AppCertificateApiException(7, )"},
        {"code that is no number", {{"code", "oops"}, {"msg", "坏"}}, "AppCertificateApiException(-1, 坏)"},
        {"reply no object", Json::array({1}), "FormatException: Invalid certificate apply response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer("POST", "/app/certificates/app/apply", c.reply);
        EXPECT_EQ(failureOf(CertificateAPI::applyClientCertificate(request())), c.failure);
    }

    // Both exceptions carry code 5 and differ only in their text, so the need for approval is read
    // from the message.
    AppCertificateApiException approval(5, "证书已吊销，需要审批");
    EXPECT_TRUE(approval.requiresApproval());
    EXPECT_FALSE(AppCertificateApiException(5, "证书已吊销").requiresApproval());
}

TEST_F(CertificateApiTest, StatusTreatsTheInteger404AsUnknownAndReadsTheRecord)
{
    // The number 404 means that no certificate is known and gives an empty result; the text "404"
    // further down is an ordinary business error and throws.
    answer("POST", "/app/certificates/app/status", {{"code", 404}, {"msg", "not found"}});
    EXPECT_EQ(test::await(CertificateAPI::getClientCertificateStatus("sn", "ab:cd")), std::nullopt);
    EXPECT_EQ(m_backend.requests().constLast().json.dump(), R"({"appSn":"sn","fingerprint":"ab:cd"})");

    answer("POST", "/app/certificates/app/status", {{"code", "404"}, {"msg", "not found"}});
    EXPECT_EQ(failureOf(CertificateAPI::getClientCertificateStatus("sn", "f")),
              "AppCertificateApiException(404, not found)");

    // Success with null data is also an empty result, not a record with blank fields.
    answer("POST", "/app/certificates/app/status", {{"code", 0}, {"data", nullptr}});
    EXPECT_EQ(test::await(CertificateAPI::getClientCertificateStatus("sn", "f")), std::nullopt);

    answer("POST",
           "/app/certificates/app/status",
           {{"code", 0}, {"data", {{"app_sn", "sn"}, {"status", " active"}, {"not_after", "2030-01-01T00:00:00Z"}}}});
    const auto status = test::await(CertificateAPI::getClientCertificateStatus("sn", "f"));
    // Stops the test here when there is no record, since the lines below dereference it.
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->appSn, "sn");
    EXPECT_FALSE(status->isActive()) << "a status with a leading blank is not active";
    EXPECT_TRUE(status->notAfter.has_value());
}

TEST_F(CertificateApiTest, FetchOfTheApprovedCertificateGoesToTheRequestsIssuedPath)
{
    // The id 7 passed to the call has to appear in the path for this reply to be found.
    answer("POST", "/app/certificates/app/requests/7/issued", {{"code", 0}, {"data", {{"clientCertificate", "C"}}}});
    EXPECT_EQ(test::await(CertificateAPI::getApprovedAppCertificate(7, request())).clientCertificate, "C");
}

TEST_F(CertificateApiTest, DeviceRequestsAreListedApprovedAndRejected)
{
    // Null data must read as an empty page with total 0 instead of failing.
    answer("GET", "/certificates/requests", {{"code", 0}, {"data", nullptr}});
    const auto empty = test::await(CertificateAPI::listPendingBootstrapDeviceRequests());
    EXPECT_EQ(empty.first, 0);
    EXPECT_TRUE(empty.second.empty());
    const auto& query = m_backend.requests().constLast().query;
    EXPECT_EQ(query,
              (QList<QPair<QString, QString>>{{"pageIndex", "1"},
                                              {"pageSize", "100"},
                                              {"clientType", "device"},
                                              {"registerSource", "bootstrap"},
                                              {"pendingOnly", "true"}}));

    // The same route now answers with one entry whose fields need repair: the id is text, two
    // fields are blank and the source has blanks around it.
    answer("GET",
           "/certificates/requests",
           {{"code", 0},
            {"data",
             {{"total", 1},
              {"list",
               {{{"id", "9"},
                 {"deviceSn", "SN-1"},
                 {"deviceName", "  "},
                 {"bootstrapFingerprint", "  "},
                 {"registerSource", " bootstrap "},
                 {"status", "warning_pending_approval"}}}}}}});
    const auto page = test::await(CertificateAPI::listPendingBootstrapDeviceRequests());
    ASSERT_EQ(page.second.size(), 1u);
    const DeviceCertificateRequestModel& item = page.second.front();
    EXPECT_EQ(item.id, 9);
    // The device name holds only blanks, so the serial number is displayed in its place.
    EXPECT_EQ(item.displayName(), "SN-1");
    EXPECT_EQ(item.bootstrapFingerprint, std::nullopt);
    EXPECT_EQ(item.registerSource, "bootstrap");
    EXPECT_TRUE(item.isPendingApproval());

    answer("POST", "/certificates/device/requests/9/approve", {{"code", 0}, {"msg", "ok"}});
    // The id goes into the path and the rest into the body, where a missing reason is sent as null
    // instead of being left out. The call returns the whole reply, not its "data".
    const Json approved = test::await(CertificateAPI::approveDeviceCertificateRequest({3, "床旁 1", std::nullopt}, 9));
    EXPECT_EQ(approved["msg"], "ok");
    EXPECT_EQ(m_backend.requests().constLast().json.dump(), R"({"wardId":3,"displayName":"床旁 1","reason":null})");

    answer("POST", "/certificates/device/requests/9/reject", {{"code", 2}, {"message", "已处理"}});
    EXPECT_EQ(failureOf(CertificateAPI::rejectDeviceCertificateRequest(9)), "AppCertificateApiException(2, 已处理)");
    EXPECT_EQ(m_backend.requests().constLast().json.dump(), R"({"reason":null})");
    // Unlike the apply call, reject hands a reply that is no object back unchanged.
    answer("POST", "/certificates/device/requests/9/reject", Json("done"));
    EXPECT_EQ(test::await(CertificateAPI::rejectDeviceCertificateRequest(9)), Json("done"));
}

} // namespace
} // namespace qv
