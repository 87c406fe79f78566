#include "common/utils/log_redaction.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>
#include <QUrl>
#include <QVariant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace {

using qv::LogRedaction;
using Json = nlohmann::ordered_json;

struct TextCase
{
    const char* name;
    QString input;
    QString expected;
};

void expectSanitized(const std::vector<TextCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogRedaction::sanitizeText(c.input).toStdString(), c.expected.toStdString());
    }
}

const QString kSignedLink = QStringLiteral(
    "https://qv-records.oss-cn-hangzhou.aliyuncs.com/records/p1/ecg.bin?Expires=1700000000&OSSAccessKeyId=LTAI5tEx"
    "&Signature=abc%2Bdef%3D&response-content-disposition=attachment");
const QString kSignedLinkRedacted = QStringLiteral(
    "https://qv-records.oss-cn-hangzhou.aliyuncs.com/<redacted>?Expires=<redacted>&OSSAccessKeyId=<redacted>"
    "&Signature=<redacted>&response-content-disposition=attachment");

TEST(LogRedactionText, MasksEveryDocumentedExample)
{
    expectSanitized({
        {"empty text", QString(), QString()},
        {"signed download link",
         QStringLiteral("download ") + kSignedLink + QStringLiteral(" failed"),
         QStringLiteral("download ") + kSignedLinkRedacted + QStringLiteral(" failed")},
        {"explicit port kept",
         QStringLiteral("GET http://10.0.0.5:8080/api/v1/devices?token=abc&page=1 -> 200"),
         QStringLiteral("GET http://10.0.0.5:8080/<redacted>?token=<redacted>&page=1 -> 200")},
        {"no path, no path part",
         QStringLiteral("ping https://example.com?x=1"),
         QStringLiteral("ping https://example.com?x=1")},
        {"no path and no query",
         QStringLiteral("host https://example.com up"),
         QStringLiteral("host https://example.com up")},
        {"URL ends before a closing parenthesis",
         QStringLiteral("(see https://example.com/a/b)"),
         QStringLiteral("(see https://example.com/<redacted>)")},
        {"bare token with = and ;", QStringLiteral("token=abc123;next"), QStringLiteral("token=<redacted>;next")},
        {"JSON password",
         QStringLiteral(R"({"password":"p@ss w0rd"})"),
         QStringLiteral(R"({"password":"<redacted>"})")},
        {"quoted oldPassword (key ends in a listed key)",
         QStringLiteral(R"({"oldPassword": "x1", "newPassword": 'y2'})"),
         QStringLiteral(R"({"oldPassword": "<redacted>", "newPassword": '<redacted>'})")},
        {"serial of three characters", QStringLiteral("deviceSn=ABC"), QStringLiteral("deviceSn=DEV-****ABC")},
        {"long serial shows its last four",
         QStringLiteral("sn: QV20240001 online"),
         QStringLiteral("sn: DEV-****0001 online")},
        {"blank quoted serial", QStringLiteral(R"("deviceSN": "")"), QStringLiteral(R"("deviceSN": "DEV-****")")},
        {"C: path in an error message",
         QStringLiteral(R"(open failed: C:\Users\bob\AppData\Roaming\qv\a.log, retry)"),
         QStringLiteral("open failed: <local-path>, retry")},
        {"path under /Users/",
         QStringLiteral("saved /Users/bob/Documents/logs/a.log"),
         QStringLiteral("saved <local-path>")},
        {"path under /tmp/", QStringLiteral("temp=/tmp/qv/x.bin;"), QStringLiteral("temp=<local-path>;")},
        {"patient fields",
         QStringLiteral("patientName: 张三, bedNo=12 roomNumber = 301"),
         QStringLiteral("patientName: ***, bedNo=*** roomNumber = ***")},
        {"quoted patient field",
         QStringLiteral(R"({"roomName":"ICU-3","birthDate":"1950-01-01"})"),
         QStringLiteral(R"({"roomName":"***","birthDate":"***"})")},
        {"object keys",
         QStringLiteral(R"(objectKey=records/p1/a.bin "prefixKey": 'records/p1/')"),
         QStringLiteral(R"(objectKey=<object-key> "prefixKey": '<object-key>')")},
        // The bare pass runs after the quoted one and takes a quoted value of an unquoted key whole.
        {"unquoted key, quoted value",
         QStringLiteral("prefixKey: 'records/p1/'"),
         QStringLiteral("prefixKey: <object-key>")},
        {"path fields",
         QStringLiteral("dir=relative/folder, filePath: x.bin"),
         QStringLiteral("dir=<local-path>, filePath: <local-path>")},
        {"keys ignore case", QStringLiteral("PASSWORD = secret"), QStringLiteral("PASSWORD = <redacted>")},
        {"signed-link header names",
         QStringLiteral("x-amz-security-token: abc; X-Amz-Signature=def"),
         QStringLiteral("x-amz-security-token: <redacted>; X-Amz-Signature=<redacted>")},
        {"value stops at a closing brace",
         QStringLiteral("{secret: s3, id: 7}"),
         QStringLiteral("{secret: <redacted>, id: 7}")},
    });
}

TEST(LogRedactionText, MasksCredentialsThatPlainKeyPatternsWouldMiss)
{
    expectSanitized({
        {"Authorization: Bearer <token> masks the token",
         QStringLiteral("Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln"),
         QStringLiteral("Authorization: <redacted>")},
        {"authorization= Bearer inside a header dump",
         QStringLiteral("headers={authorization: Bearer abcdef, accept: json}"),
         QStringLiteral("headers={authorization: <redacted>, accept: json}")},
        {"Basic credentials",
         QStringLiteral("Authorization: Basic dXNlcjpwYXNz"),
         QStringLiteral("Authorization: <redacted>")},
        {"quoted Authorization header",
         QStringLiteral(R"({"Authorization":"Bearer abc"})"),
         QStringLiteral(R"({"Authorization":"<redacted>"})")},
        {"bearer token without a key",
         QStringLiteral("retry with Bearer abc123def456 failed"),
         QStringLiteral("retry with Bearer <redacted> failed")},
        {"bearer JWT without a key",
         QStringLiteral("bearer eyJhbGci.eyJzdWIi.c2ln"),
         QStringLiteral("bearer <redacted>")},
        {"bare oldPassword",
         QStringLiteral("oldPassword=hunter2&newPassword=hunter3"),
         QStringLiteral("oldPassword=<redacted>&newPassword=<redacted>")},
        {"bare snake-case credentials",
         QStringLiteral("refresh_token: abc, client_secret=def"),
         QStringLiteral("refresh_token: <redacted>, client_secret=<redacted>")},
        {"camel-case token", QStringLiteral("accessToken=xyz"), QStringLiteral("accessToken=<redacted>")},
        {"JSON array of serials",
         QStringLiteral(R"({"deviceSns": ["QV0001A","QV0002B"], "n": 2})"),
         QStringLiteral(R"({"deviceSns": ["DEV-****001A","DEV-****002B"], "n": 2})")},
        {"JSON array of serials, single quotes and spaces",
         QStringLiteral("deviceSNs: [ 'QV0001A' , 'AB' ]"),
         QStringLiteral("deviceSNs: [ 'DEV-****001A' , 'DEV-****AB' ]")},
        {"bare array of serials",
         QStringLiteral("deviceSns=[QV0001A, QV0002B] sent"),
         QStringLiteral("deviceSns=[DEV-****001A, DEV-****002B] sent")},
        {"pretty-printed array of serials",
         QStringLiteral("\"deviceSns\": [\n    \"QV0001A\",\n    \"QV0002B\"\n  ]"),
         QStringLiteral("\"deviceSns\": [\n    \"DEV-****001A\",\n    \"DEV-****002B\"\n  ]")},
        {"array cut off by the end of the text",
         QStringLiteral(R"(payload {"deviceSns": ["QV0001A","QV00)"),
         QStringLiteral(R"(payload {"deviceSns": ["DEV-****001A","DEV-****QV00)")},
        {"empty array stays", QStringLiteral(R"("deviceSns": [])"), QStringLiteral(R"("deviceSns": [])")},
        {"array of object keys",
         QStringLiteral(R"("objectKeys":["records/a.bin","records/b.bin"])"),
         QStringLiteral(R"("objectKeys":["<object-key>","<object-key>"])")},
        {"array of patient names",
         QStringLiteral(R"("patientName": ["张三", "李四"])"),
         QStringLiteral(R"("patientName": ["***", "***"])")},
    });
}

TEST(LogRedactionText, LeavesOrdinaryTextAlone)
{
    const std::vector<QString> untouched = {
        QStringLiteral("Connection to ward 3 established in 120 ms"),
        QStringLiteral("signal=5 snapshot: 3 design=ok"),
        QStringLiteral("retryPolicy: exponential, tokens: 5, keyboard: ready"),
        QStringLiteral("Wrong password, please retry"),
        QStringLiteral("The bearer of the report arrived."),
        QStringLiteral("bearer authentication failed"),
        QStringLiteral("loaded /usr/lib/x86_64-linux-gnu/libqt.so"),
        QStringLiteral("用户 admin 登录成功"),
        QStringLiteral("Exception: 网络连接失败 (code 502)"),
        QStringLiteral("username=alice role=nurse"),
        QStringLiteral("list=[1, 2, 3] done"),
        QStringLiteral("ratio 3:4, window 1440x900"),
    };
    for (const QString& text : untouched) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(LogRedaction::sanitizeText(text), text);
    }
}

TEST(LogRedactionText, MaskedFieldsStayMaskedWhenAppliedTwice)
{
    // Masked fields and serials of four or more characters are stable; a redacted URL is not (its
    // "<redacted>" path ends the URL pattern early), so it is left out here.
    const QString text = QStringLiteral(
        R"({"deviceSns":["QV0001A"],"password":"x"} Authorization: Bearer abc1 sn=QV20249 C:\a\b oldPassword=y)");
    const QString once = LogRedaction::sanitizeText(text);
    EXPECT_EQ(once.toStdString(),
              R"({"deviceSns":["DEV-****001A"],"password":"<redacted>"} Authorization: <redacted> sn=DEV-****0249 )"
              R"(<local-path> oldPassword=<redacted>)");
    EXPECT_EQ(LogRedaction::sanitizeText(once), once);
}

TEST(LogRedactionUrl, KeepsOnlyHarmlessParts)
{
    const std::vector<TextCase> cases = {
        {"signed link", kSignedLink, kSignedLinkRedacted},
        {"explicit port",
         QStringLiteral("http://10.0.0.5:8080/a?page=1"),
         QStringLiteral("http://10.0.0.5:8080/<redacted>?page=1")},
        {"no path", QStringLiteral("https://example.com"), QStringLiteral("https://example.com")},
        {"root path counts as a path",
         QStringLiteral("https://example.com/"),
         QStringLiteral("https://example.com/<redacted>")},
        {"user information and fragment dropped",
         QStringLiteral("https://user:pw@Host.Example/a#frag"),
         QStringLiteral("https://host.example/<redacted>")},
        {"values of one name together, encoded",
         QStringLiteral("https://h.example/x?a=1&b=x+y&a=2&c=%E4%B8%AD"),
         QStringLiteral("https://h.example/<redacted>?a=1,2&b=x+y&c=%E4%B8%AD")},
        {"parameter without a value",
         QStringLiteral("https://h.example?flag"),
         QStringLiteral("https://h.example?flag=")},
        {"S3 signature parameters",
         QStringLiteral("https://s3.example/o?X-Amz-Algorithm=AWS4&X-Amz-Credential=a%2Fb&X-Amz-Date=1&X-Amz-Expires=60"
                        "&X-Amz-SignedHeaders=host&X-Amz-Signature=abc&v=1"),
         QStringLiteral("https://s3.example/<redacted>?X-Amz-Algorithm=<redacted>&X-Amz-Credential=<redacted>"
                        "&X-Amz-Date=<redacted>&X-Amz-Expires=<redacted>&X-Amz-SignedHeaders=<redacted>"
                        "&X-Amz-Signature=<redacted>&v=1")},
        {"other sensitive names",
         QStringLiteral("https://h.example?policy=p&sig=s&security-token=t&accessKeyId=k"),
         QStringLiteral(
             "https://h.example?policy=<redacted>&sig=<redacted>&security-token=<redacted>&accessKeyId=<redacted>")},
        {"no scheme", QStringLiteral("example.com/a"), QStringLiteral("<redacted>")},
        {"empty host", QStringLiteral("file:///tmp/a"), QStringLiteral("<redacted>")},
        {"unparsable port", QStringLiteral("http://host:port/a"), QStringLiteral("<invalid-url>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogRedaction::sanitizeUrl(c.input).toStdString(), c.expected.toStdString());
    }
}

TEST(LogRedactionSerial, ShowsAtMostTheLastFourCharacters)
{
    const std::vector<TextCase> cases = {
        {"long serial", QStringLiteral("QV20240001"), QStringLiteral("DEV-****0001")},
        {"four characters", QStringLiteral("ABCD"), QStringLiteral("DEV-****ABCD")},
        {"three characters", QStringLiteral("ABC"), QStringLiteral("DEV-****ABC")},
        {"trimmed first", QStringLiteral("  QV20240001 \n"), QStringLiteral("DEV-****0001")},
        {"blank", QStringLiteral("   "), QStringLiteral("DEV-****")},
        {"empty", QString(), QStringLiteral("DEV-****")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogRedaction::maskDeviceSn(c.input), c.expected);
    }
}

TEST(LogRedactionValue, MasksByFieldCategory)
{
    struct Case
    {
        const char* key;
        QVariant value;
        QVariant expected;
    };

    const std::vector<Case> cases = {
        {"downloadUrl", kSignedLink, kSignedLinkRedacted},
        {"thumbnail_url",
         QStringLiteral("https://h.example/a?token=t"),
         QStringLiteral("https://h.example/<redacted>?token=<redacted>")},
        {"roomNo", 101, QStringLiteral("***")},
        {"patientName", QStringLiteral("张三"), QStringLiteral("***")},
        {"wardName", QStringLiteral("ICU token=abc"), QStringLiteral("ICU token=<redacted>")},
        {"deviceSn", QStringLiteral("QV20240001"), QStringLiteral("DEV-****0001")},
        {"masterDeviceSn", QStringLiteral("QV20240002"), QStringLiteral("DEV-****0002")},
        {"serial_number", 12345678, QStringLiteral("DEV-****5678")},
        {"objectKey", QStringLiteral("records/a.bin"), QStringLiteral("<object-key>")},
        {"thumbPrefixKey", QStringLiteral("records/"), QStringLiteral("<object-key>")},
        {"savedPath", QStringLiteral("/opt/x"), QStringLiteral("<local-path>")},
        {"cacheDir", QStringLiteral("x"), QStringLiteral("<local-path>")},
        {"password", QStringLiteral("x"), QStringLiteral("<redacted>")},
        {"oldPassword", QStringLiteral("x"), QStringLiteral("<redacted>")},
        {"accessToken", QStringLiteral("x"), QStringLiteral("<redacted>")},
        {"X-Amz-Signature", QStringLiteral("x"), QStringLiteral("<redacted>")},
        {"salt", QStringLiteral("x"), QStringLiteral("<redacted>")},
        {"key", QStringLiteral("x"), QStringLiteral("<redacted>")},
        {"Cookie", QStringLiteral("a=b"), QStringLiteral("<redacted>")},
        {"monkey", QStringLiteral("banana"), QStringLiteral("banana")},
        {"count", 42, 42},
        {"ok", true, true},
        {"ratio", 0.5, 0.5},
        {"", QStringLiteral("pwd=1"), QStringLiteral("pwd=<redacted>")},
        {"   ", QStringLiteral("plain"), QStringLiteral("plain")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(LogRedaction::sanitizeValue(c.value, QString::fromUtf8(c.key)), c.expected);
    }
}

TEST(LogRedactionValue, KeepsShapesAndTurnsDeepStructuresIntoText)
{
    EXPECT_FALSE(LogRedaction::sanitizeValue(QVariant()).isValid());
    EXPECT_FALSE(LogRedaction::sanitizeValue(QVariant::fromValue(nullptr), QStringLiteral("password")).isValid());

    const QDateTime at(QDate(2024, 1, 2), QTime(19, 4, 5, 6), QTimeZone(8 * 3600));
    EXPECT_EQ(LogRedaction::sanitizeValue(at), QStringLiteral("2024-01-02T11:04:05.006Z"));
    EXPECT_EQ(LogRedaction::sanitizeValue(QUrl(QStringLiteral("https://h.example/a?sig=1"))),
              QStringLiteral("https://h.example/<redacted>?sig=<redacted>"));

    const QVariantMap details = {
        {QStringLiteral("password"), QStringLiteral("x")},
        {QStringLiteral("note"), QStringLiteral("token=abc")},
        {QStringLiteral("n"), 3},
        {QStringLiteral("tags"), QStringList{QStringLiteral("a"), QStringLiteral("sn=QV20240001")}},
    };
    const QVariantMap expected = {
        {QStringLiteral("password"), QStringLiteral("<redacted>")},
        {QStringLiteral("note"), QStringLiteral("token=<redacted>")},
        {QStringLiteral("n"), 3},
        {QStringLiteral("tags"), QVariantList{QStringLiteral("a"), QStringLiteral("sn=DEV-****0001")}},
    };
    EXPECT_EQ(LogRedaction::sanitizeValue(details), QVariant(expected));

    // A list under a masked key keeps its shape and masks each element.
    EXPECT_EQ(LogRedaction::sanitizeValue(QStringList{QStringLiteral("QV0001A"), QStringLiteral("QV0002B")},
                                          QStringLiteral("deviceSns")),
              QVariant(QVariantList{QStringLiteral("DEV-****001A"), QStringLiteral("DEV-****002B")}));

    // Five levels: the map at the fifth level (depth 4) becomes its text form through sanitizeText.
    const QVariantMap fifth = {{QStringLiteral("e"), QStringLiteral("token=abc")}, {QStringLiteral("roomNo"), 12}};
    const QVariantMap nested = {
        {QStringLiteral("a"),
         QVariantMap{
             {QStringLiteral("b"), QVariantMap{{QStringLiteral("c"), QVariantMap{{QStringLiteral("d"), fifth}}}}}}},
    };
    const QVariant result = LogRedaction::sanitizeValue(nested);
    const QVariant atFifth = result.toMap()[QStringLiteral("a")]
                                 .toMap()[QStringLiteral("b")]
                                 .toMap()[QStringLiteral("c")]
                                 .toMap()[QStringLiteral("d")];
    EXPECT_EQ(atFifth, QStringLiteral("{e: token=<redacted>, roomNo: ***}"));

    // QJson values are read as their variants.
    const QJsonObject json{{QStringLiteral("deviceSn"), QStringLiteral("QV20240001")}, {QStringLiteral("n"), 1}};
    const QVariantMap fromJson = LogRedaction::sanitizeValue(json).toMap();
    EXPECT_EQ(fromJson.value(QStringLiteral("deviceSn")), QStringLiteral("DEV-****0001"));
    EXPECT_EQ(fromJson.value(QStringLiteral("n")).toInt(), 1);
}

TEST(LogRedactionValue, SanitizesJsonTheSameWay)
{
    const Json input = Json::parse(R"({
        "downloadUrl": "https://h.example/a/b?Signature=s&v=2",
        "roomNo": 101,
        "wardName": "ICU password=x",
        "deviceSns": ["QV0001A", "QV0002B"],
        "count": 3,
        "ok": false,
        "missing": null,
        "a": {"b": {"c": {"d": {"e": "token=abc"}}}}
    })");
    const Json expected = Json::parse(R"({
        "downloadUrl": "https://h.example/<redacted>?Signature=<redacted>&v=2",
        "roomNo": "***",
        "wardName": "ICU password=<redacted>",
        "deviceSns": ["DEV-****001A", "DEV-****002B"],
        "count": 3,
        "ok": false,
        "missing": null,
        "a": {"b": {"c": {"d": "{e: token=<redacted>}"}}}
    })");
    EXPECT_EQ(LogRedaction::sanitizeJson(input).dump(), expected.dump());
}

} // namespace
