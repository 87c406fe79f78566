/*
 * Masks credentials, patient data, device serials, object keys, URLs and local paths in what is
 * about to be logged. sanitizeText searches free text with regular expressions, while
 * sanitizeValue and sanitizeJson walk structured data, choose a mask by field name and hand the
 * remaining texts to sanitizeText. URLs met on either way go through sanitizeUrl, which rebuilds
 * them from the parts that may be shown. The only shared state is constant tables built on first
 * use, so the calls need no particular order.
 */
#include "log_redaction.h"

#include "toolkit/utf8.h"

#include <QAssociativeIterable>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QRegularExpression>
#include <QSequentialIterable>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

// A value can be masked twice in one sanitizeText call, by the quoted pass and then by the bare
// pass. None of these masks holds a comma, space, semicolon, ampersand or closing brace, so the
// bare pass takes an inserted mask whole. A mask with a space in it would be cut there and leave
// its tail behind.
constexpr QLatin1String kRedacted("<redacted>");
constexpr QLatin1String kPatientMask("***");
constexpr QLatin1String kDeviceSnMask("DEV-****");
constexpr QLatin1String kObjectKeyMask("<object-key>");
constexpr QLatin1String kLocalPathMask("<local-path>");
constexpr QLatin1String kInvalidUrl("<invalid-url>");

// White space in these patterns is Unicode white space, while "\b" and "\w" stay ASCII so that a
// Chinese character right before "token" still leaves a word boundary. PCRE2 without UCP gives an
// ASCII-only "\s", and UCP would make "\b" Unicode, so the white-space set is spelled out and "\b"
// is left ASCII.
#define QV_WS R"(\t\n\x0B\f\r \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})"

using Mask = QString (*)(const QString& value);

// The mask functions share one signature so that a key group can hold any of them as its Mask.
// This one ignores the value, so not even its length shows in the log.
QString maskCredential(const QString&)
{
    return kRedacted;
}

QString maskPatient(const QString&)
{
    return kPatientMask;
}

QString maskSerial(const QString& value)
{
    return LogRedaction::maskDeviceSn(value);
}

QString maskObjectKey(const QString&)
{
    return kObjectKeyMask;
}

QString maskPath(const QString&)
{
    return kLocalPathMask;
}

// The patterns and the mask for one kind of key. sanitizeText relies on the capture numbers: array
// has 1 = key and separator, 2 = inner text, 3 = "]" or nothing; quoted has 1 = up to the opening
// quote, 2 = value, 3 = closing quote; bare has 1 = key, 2 = separator, 3 = value.
struct KeyGroupPatterns
{
    QRegularExpression anyKey; // one of the group's keys anywhere: without it the three passes cannot match
    QRegularExpression array;  // "key": [ ... ] with every element masked
    QRegularExpression quoted; // key, separator and quotes stay; the quoted value is masked
    QRegularExpression bare;   // key and separator stay; the value up to , ; & } or space is masked
    Mask mask;
};

// Four patterns for texts recognisable by their own form, and the key groups for values that only
// the name before them gives away.
struct Patterns
{
    QRegularExpression url;
    QRegularExpression windowsPath;
    QRegularExpression unixPath;
    QRegularExpression bearer;
    std::vector<KeyGroupPatterns> groups; // credentials, patient, device serials, object keys, paths
};

// Matching ignores case for each pattern, so the key lists need only one spelling. The validity
// check exists only where asserts are compiled in; elsewhere an invalid pattern matches nothing
// and its pass would mask nothing, so run a changed pattern with asserts on.
QRegularExpression compile(const QString& pattern)
{
    QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    Q_ASSERT_X(re.isValid(), "LogRedaction", qPrintable(re.errorString()));
    re.optimize(); // compiled now, not on the first log line
    return re;
}

// keys goes into anyKey and quoted, bareKeys into array and bare. Since sanitizeText drops a group
// whose anyKey does not match, any text that bareKeys matches must also contain one of keys. The
// arguments may hold only non-capturing groups, or the capture numbers shift.
KeyGroupPatterns makeGroup(const QString& keys, const QString& bareKeys, const QString& bareValue, Mask mask)
{
    KeyGroupPatterns group;
    group.anyKey = compile(QStringLiteral("(?:") + keys + QLatin1Char(')'));
    // A JSON or bare array of values after a listed key ("deviceSns": ["SN1","SN2"]): the quoted and
    // bare passes cannot see it because the value starts with a bracket. An array cut off by
    // the end of the text (a truncated line) is masked to the end. Arrays of objects or arrays are
    // left to the field passes.
    group.array = compile(QStringLiteral(R"((["']?\b(?:)") + bareKeys
                          + QStringLiteral(R"()\b["']?[)" QV_WS R"(]*[:=][)" QV_WS R"(]*)\[([^\[\]{}]*)(\]|\z))"));
    group.quoted = compile(QStringLiteral(R"((["']?(?:)") + keys
                           + QStringLiteral(R"()["']?[)" QV_WS R"(]*[:=][)" QV_WS R"(]*["'])([^"'\r\n]*)(["']))"));
    // The word boundaries make a bare key match as a whole word: "sn=A1" is masked, while the "sn"
    // inside "dsn=main" is not taken for a key.
    group.bare =
        compile(QStringLiteral(R"(\b()") + bareKeys + QStringLiteral(R"()\b([)" QV_WS R"(]*[:=][)" QV_WS R"(]*)()")
                + bareValue + QStringLiteral(")"));
    group.mask = mask;
    return group;
}

// Built on the first call and shared from then on; the language runs the initialiser of a
// function-local static once, even when several threads arrive together.
const Patterns& patterns()
{
    static const Patterns instance = [] {
        Patterns p;
        p.url = compile(QStringLiteral(R"(https?:\/\/[^)" QV_WS R"('"<>)\],;]+)"));
        p.windowsPath = compile(QStringLiteral(R"([A-Za-z]:\\[^)" QV_WS R"(\r\n,;"<>|]+)"));
        p.unixPath = compile(QStringLiteral(R"(/(?:Users|home|tmp|var|mnt|storage|sdcard)/[^)" QV_WS R"(\r\n,;"<>]+)"));
        // A bearer token outside a key context. Only a token with a digit, one of - _ ~ + /
        // or an inner dot counts, so prose such as "the bearer of the report" stays.
        p.bearer = compile(
            QStringLiteral(R"(\b(bearer)([)" QV_WS
                           R"(]+)((?=[A-Za-z0-9\-._~+/]*(?:[0-9\-_~+/]|\.[A-Za-z0-9\-_~+/]))[A-Za-z0-9\-._~+/]+=*))"));

        // A bare value runs up to the next comma, white space, semicolon, ampersand or closing
        // brace; it may not start with "[" (arrays have their own pass, and a
        // masked "[SN1" would leave the rest of the array in the clear).
        const QString value = QStringLiteral(R"([^,)" QV_WS R"(;&}\[][^,)" QV_WS R"(;&}]*)");
        // A credential value may carry an authentication scheme ("Authorization: Bearer
        // <token>"); scheme and token are masked together.
        const QString credentialValue =
            QStringLiteral(R"((?:(?:bearer|basic|digest|negotiate|ntlm)[ \t]+(?=[^,)" QV_WS R"(;&}\[]))?)") + value;

        const QString credentialKeys = QStringLiteral(
            "password|pwd|token|jwt|secret|signature|authorization|cookie|accesskey|apikey|ossaccesskeyid|expires|"
            "policy|sig|security-token|x-amz-security-token|x-amz-signature");
        // Bare keys that end in a contained credential word ("oldPassword", "refresh_token")
        // are masked as the quoted pass already masks them; the list of words is the one the
        // structured category uses for "contains".
        const QString credentialBareKeys =
            QStringLiteral(R"(\w*?(?:password|pwd|token|jwt|secret|signature|authorization|cookie|accesskey|apikey)|)"
                           "ossaccesskeyid|expires|policy|sig|security-token|x-amz-security-token|x-amz-signature");
        const QString patientKeys = QStringLiteral(
            "patientName|patientNumber|patientNo|birthDay|birthday|birthDate|roomNumber|roomNo|roomName|bedNumber|"
            "bedNo|bedName");
        const QString serialKeys = QStringLiteral("deviceSN|deviceSn|deviceSns|deviceSNs|serialNumber|sn");
        const QString objectKeys = QStringLiteral("objectKey|objectKeys|prefixKey|prefixKeys");
        const QString pathKeys = QStringLiteral("path|localPath|savedPath|tempPath|rawPath|filePath|dir|directory");

        // The order here is the order of the groups within each pass. Only credentials have a
        // separate bare key list and a value that may begin with a scheme; with the plain value
        // pattern, "Authorization: Basic abc" would lose "Basic" and keep "abc".
        p.groups.push_back(makeGroup(credentialKeys, credentialBareKeys, credentialValue, &maskCredential));
        p.groups.push_back(makeGroup(patientKeys, patientKeys, value, &maskPatient));
        p.groups.push_back(makeGroup(serialKeys, serialKeys, value, &maskSerial));
        p.groups.push_back(makeGroup(objectKeys, objectKeys, value, &maskObjectKey));
        p.groups.push_back(makeGroup(pathKeys, pathKeys, value, &maskPath));
        return p;
    }();
    return instance;
}

#undef QV_WS

// Copies the text between matches and puts the replacement's result in place of each match. All
// matches come from the text as passed in, so a replacement is not searched again within the same
// pass. Without a match the text is returned as it is, with no new string built.
QString replaceMatches(const QString& text,
                       const QRegularExpression& re,
                       const std::function<QString(const QRegularExpressionMatch&)>& replacement)
{
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    if (!it.hasNext()) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append(QStringView(text).mid(last, m.capturedStart() - last));
        out.append(replacement(m));
        last = m.capturedEnd();
    }
    out.append(QStringView(text).mid(last));
    return out;
}

// isSpace() does not count U+FEFF, which the white-space set of the patterns contains, so it is
// added here to keep both in step.
bool isJsWhiteSpace(QChar ch)
{
    return ch.isSpace() || ch.unicode() == 0xFEFF;
}

// Masks each element of an array's inner text; quotes, commas and white space stay.
QString maskArrayElements(QStringView inner, Mask mask)
{
    QString out;
    qsizetype i = 0;
    const qsizetype n = inner.size();
    // Each round copies a comma or masks one element, after copying the white space before it.
    // With the patient mask, the inner text "A", 12 comes out as "***", *** with its quotes, comma
    // and space in place.
    while (i < n) {
        while (i < n && isJsWhiteSpace(inner[i])) {
            out.append(inner[i++]);
        }
        if (i >= n) {
            break;
        }
        const QChar first = inner[i];
        if (first == QLatin1Char(',')) {
            out.append(first);
            ++i;
            continue;
        }
        if (first == QLatin1Char('"') || first == QLatin1Char('\'')) {
            // A backslash skips the character after it, so an escaped quote does not end the
            // element. That step can carry close past n, hence the min() below. An element without
            // a closing quote is masked to the end, gets no quote added, and ends the loop because
            // i then lies beyond n.
            qsizetype close = i + 1;
            while (close < n && inner[close] != first) {
                close += inner[close] == QLatin1Char('\\') ? 2 : 1;
            }
            const qsizetype valueEnd = std::min(close, n);
            out.append(first);
            out.append(mask(inner.mid(i + 1, valueEnd - i - 1).toString()));
            if (close < n) {
                out.append(first);
            }
            i = close + 1;
            continue;
        }
        qsizetype end = i;
        while (end < n && inner[end] != QLatin1Char(',')) {
            ++end;
        }
        // White space after an unquoted element is kept out of the masked value and copied behind
        // it. The element itself has at least one character here, so i moves forward each round.
        qsizetype coreEnd = end;
        while (coreEnd > i && isJsWhiteSpace(inner[coreEnd - 1])) {
            --coreEnd;
        }
        out.append(mask(inner.mid(i, coreEnd - i).toString()));
        out.append(inner.mid(coreEnd, end - coreEnd));
        i = end;
    }
    return out;
}

// Uri.encodeQueryComponent: unreserved characters stay, space becomes "+", the rest is %XX of UTF-8.
QString encodeQueryComponent(const QString& text)
{
    static const char* const hex = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // char may be signed; without the cast a UTF-8 byte such as 0xC3 could be negative and
        // index outside hex. As unsigned it gives the digits C and 3, so "é" (C3 A9) is written
        // "%C3%A9".
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.'
            || b == '_' || b == '~') {
            out.append(QLatin1Char(static_cast<char>(b)));
        } else if (b == ' ') {
            out.append(QLatin1Char('+'));
        } else {
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[b >> 4]));
            out.append(QLatin1Char(hex[b & 0x0F]));
        }
    }
    return out;
}

// "+" turns into a space before the percent sequences are decoded. The other way round, an encoded
// plus would be lost: "a+b%2Bc" must give "a b+c", not "a b c".
QString decodeQueryComponent(QStringView text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('+', ' ');
    return QUrl::fromPercentEncoding(bytes);
}

// Reduces the spellings of a name to lower-case ASCII letters and digits: "X-Amz-Signature" gives
// "xamzsignature" and "device_SN" gives "devicesn". A name without any such character gives an
// empty text, which matches none of the name lists.
QString normalizeFieldName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar ch : name.toLower()) {
        const char16_t u = ch.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
            out.append(ch);
        }
    }
    return out;
}

bool isSensitiveQueryName(const QString& name)
{
    // Function-local: no static initialisation order to depend on when logging starts early.
    static const std::set<QString> names = {
        QStringLiteral("accesskey"),
        QStringLiteral("accesskeyid"),
        QStringLiteral("expires"),
        QStringLiteral("ossaccesskeyid"),
        QStringLiteral("policy"),
        QStringLiteral("securitytoken"),
        QStringLiteral("sig"),
        QStringLiteral("signature"),
        QStringLiteral("token"),
        QStringLiteral("xamzalgorithm"),
        QStringLiteral("xamzcredential"),
        QStringLiteral("xamzdate"),
        QStringLiteral("xamzexpires"),
        QStringLiteral("xamzsecuritytoken"),
        QStringLiteral("xamzsignature"),
        QStringLiteral("xamzsignedheaders"),
    };
    // The whole normalised name must be in the set, so new entries have to be written in lower
    // case without dashes or underscores.
    return names.count(normalizeFieldName(name)) > 0;
}

bool isBlank(const QString& text)
{
    for (const QChar ch : text) {
        if (!isJsWhiteSpace(ch)) {
            return false;
        }
    }
    return true;
}

// A double as the log shows it: always with a fraction or exponent ("1.0", "0.5"), "NaN", "Infinity".
QString doubleText(double d)
{
    if (std::isnan(d)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(d)) {
        return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    // A whole number below 1e21 is written out in full with ".0" added, so 2 gives "2.0". From
    // 1e21 on the shortest exponent form is used, "1e+21", which keeps huge values from filling
    // the line with digits.
    if (d == std::floor(d) && std::fabs(d) < 1e21) {
        return QString::number(d, 'f', 0) + QStringLiteral(".0");
    }
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Times are converted to UTC, so 08:00 at +08:00 is logged as "T00:00:00.000Z" and lines from
// different time zones compare directly.
QString utcIso(const QDateTime& value)
{
    return value.toUTC().toString(Qt::ISODateWithMs);
}

bool isInteger(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Char:
        return true;
    default:
        return false;
    }
}

bool isNumber(int typeId)
{
    return isInteger(typeId) || typeId == QMetaType::Double || typeId == QMetaType::Float;
}

// An invalid variant and a nullptr both count as absent. A null QString is still a valid variant,
// so it is logged as an empty text and not as null.
bool isAbsent(const QVariant& value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

// isMap and isList exclude these types before asking Qt for an iterable view, so that a text or
// byte array is not walked character by character as a list.
bool isTextLike(int typeId)
{
    return typeId == QMetaType::QString || typeId == QMetaType::QByteArray || typeId == QMetaType::QChar;
}

bool isMap(const QVariant& value)
{
    const int t = value.typeId();
    if (t == QMetaType::QVariantMap || t == QMetaType::QVariantHash) {
        return true;
    }
    return !isTextLike(t) && value.canView<QAssociativeIterable>();
}

// Maps are ruled out first, so a value is never both map and list, and the order in which callers
// ask makes no difference.
bool isList(const QVariant& value)
{
    const int t = value.typeId();
    if (t == QMetaType::QVariantList || t == QMetaType::QStringList) {
        return true;
    }
    return !isTextLike(t) && !isMap(value) && value.canView<QSequentialIterable>();
}

// QJson values are read as the plain variants they stand for.
QVariant unwrapJson(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QJsonValue:
        return value.toJsonValue().toVariant();
    case QMetaType::QJsonObject:
        return value.toJsonObject().toVariantMap();
    case QMetaType::QJsonArray:
        return value.toJsonArray().toVariantList();
    case QMetaType::QJsonDocument: {
        const QJsonDocument doc = value.toJsonDocument();
        if (doc.isObject()) {
            return doc.object().toVariantMap();
        }
        if (doc.isArray()) {
            return doc.array().toVariantList();
        }
        return {};
    }
    default:
        return value;
    }
}

// The value's text form in a log line: maps and lists unquoted, "{a: 1, b: [x, y]}".
QString textForm(const QVariant& raw)
{
    // Elements are unwrapped too, because each one comes back through this function. Nothing is
    // masked here: the result may hold any secret the value held, so callers must pass it on to
    // maskFor or sanitizeText.
    const QVariant value = unwrapJson(raw);
    if (isAbsent(value)) {
        return QStringLiteral("null");
    }
    const int t = value.typeId();
    if (t == QMetaType::QString) {
        return value.toString();
    }
    if (t == QMetaType::Bool) {
        return boolText(value.toBool());
    }
    if (t == QMetaType::Double || t == QMetaType::Float) {
        return doubleText(value.toDouble());
    }
    if (isInteger(t)) {
        return value.toString();
    }
    if (t == QMetaType::QByteArray) {
        return QString::fromUtf8(value.toByteArray());
    }
    if (t == QMetaType::QDateTime) {
        return utcIso(value.toDateTime());
    }
    if (t == QMetaType::QUrl) {
        return value.toUrl().toString(QUrl::FullyEncoded);
    }
    if (isMap(value)) {
        QStringList parts;
        const QAssociativeIterable map = value.value<QAssociativeIterable>();
        for (auto it = map.begin(); it != map.end(); ++it) {
            parts << textForm(it.key()) + QStringLiteral(": ") + textForm(it.value());
        }
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (isList(value)) {
        QStringList parts;
        for (const QVariant& element : value.value<QSequentialIterable>()) {
            parts << textForm(element);
        }
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    // An empty result is ambiguous: it is accepted when the type can be converted to text at all,
    // otherwise the type's name is logged in place of the value.
    const QString converted = value.toString();
    if (!converted.isEmpty() || value.canConvert<QString>()) {
        return converted;
    }
    return QStringLiteral("Instance of '%1'").arg(QString::fromLatin1(value.metaType().name()));
}

// Gives JSON the same unquoted form as the QVariant overload, so both reach the masks alike.
// Signed and unsigned integers are read separately because an unsigned value above the int64
// maximum would not survive a read as int64. Members appear in their original order, which
// ordered_json keeps.
QString textForm(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::string:
        return fromUtf8(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
        return boolText(value.get<bool>());
    case Json::value_t::number_integer:
        return QString::number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return doubleText(value.get<double>());
    case Json::value_t::object: {
        QStringList parts;
        for (const auto& [key, member] : value.items()) {
            parts << fromUtf8(key) + QStringLiteral(": ") + textForm(member);
        }
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case Json::value_t::array: {
        QStringList parts;
        for (const Json& element : value) {
            parts << textForm(element);
        }
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    default:
        return QStringLiteral("Instance of 'binary'");
    }
}

} // namespace

// Runs the passes one after another, each on the result of the one before. Texts recognisable by
// form (URLs, paths, bearer tokens) come first, then the values after known keys, as arrays,
// quoted and bare. The cheap contains() tests must stay true for any text their pattern could
// match, or that pass is skipped wrongly.
QString LogRedaction::sanitizeText(const QString& text)
{
    if (text.isEmpty()) {
        return text;
    }
    const Patterns& p = patterns();
    // Each pass needs a fixed piece of text to match at all; most log lines skip most passes.
    QString out = text;
    // URLs go before the path passes, because "/home/" within a URL would otherwise be replaced as
    // a local path and the URL broken up before sanitizeUrl sees it. Query values that sanitizeUrl
    // leaves readable still meet the key passes: "sn=SN12345678" in a query ends as
    // "sn=DEV-****5678".
    if (out.contains(QLatin1String("http"), Qt::CaseInsensitive)) {
        out = replaceMatches(out, p.url, [](const QRegularExpressionMatch& m) { return sanitizeUrl(m.captured(0)); });
    }
    if (out.contains(QLatin1String(":\\"))) {
        out = replaceMatches(out, p.windowsPath, [](const QRegularExpressionMatch&) { return kLocalPathMask; });
    }
    if (out.contains(QLatin1Char('/'))) {
        out = replaceMatches(out, p.unixPath, [](const QRegularExpressionMatch&) { return kLocalPathMask; });
    }
    if (out.contains(QLatin1String("bearer"), Qt::CaseInsensitive)) {
        out = replaceMatches(
            out, p.bearer, [](const QRegularExpressionMatch& m) { return m.captured(1) + m.captured(2) + kRedacted; });
    }
    if (!out.contains(QLatin1Char(':')) && !out.contains(QLatin1Char('='))) {
        return out; // every field pass needs a ":" or "=" separator
    }
    // The pointers refer to groups inside the static patterns, so they stay valid. Each group is
    // tested once on the text after the form passes, and the three loops below then run only the
    // groups found.
    std::vector<const KeyGroupPatterns*> present;
    for (const KeyGroupPatterns& group : p.groups) {
        if (group.anyKey.match(out).hasMatch()) {
            present.push_back(&group);
        }
    }
    // Every group finishes one pass before the next pass starts. Only the inner text of the array
    // is masked; the key, separator and brackets are put back from the captures.
    for (const KeyGroupPatterns* g : present) {
        const KeyGroupPatterns& group = *g;
        out = replaceMatches(out, group.array, [&group](const QRegularExpressionMatch& m) {
            return m.captured(1) + QLatin1Char('[') + maskArrayElements(m.capturedView(2), group.mask) + m.captured(3);
        });
    }
    // Quoted values must be done before bare ones, because a bare value ends at the first space.
    // With token="a b" the bare pass alone would leave b" readable; this pass first makes it
    // token="<redacted>".
    for (const KeyGroupPatterns* g : present) {
        const KeyGroupPatterns& group = *g;
        out = replaceMatches(out, group.quoted, [&group](const QRegularExpressionMatch& m) {
            return m.captured(1) + group.mask(m.captured(2)) + m.captured(3);
        });
    }
    // A value after an unquoted key is matched with its quotes, so token="<redacted>" becomes
    // token=<redacted>. A JSON key is not matched here, since its closing quote stands between the
    // key and the colon, and its value keeps its quotes.
    for (const KeyGroupPatterns* g : present) {
        const KeyGroupPatterns& group = *g;
        out = replaceMatches(out, group.bare, [&group](const QRegularExpressionMatch& m) {
            return m.captured(1) + m.captured(2) + group.mask(m.captured(3));
        });
    }
    return out;
}

QString LogRedaction::sanitizeUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid()) {
        return kInvalidUrl;
    }
    const QString host = parsed.host();
    if (parsed.scheme().isEmpty() || host.isEmpty()) {
        return kRedacted;
    }

    // All values of one name together, names in order of first appearance.
    std::vector<std::pair<QString, QStringList>> parameters;
    if (parsed.hasQuery()) {
        // The query is split while still encoded, so a "%26" inside a value does not count as a
        // separator. Names are decoded before they are compared, which puts differently encoded
        // spellings of one name together. A part without "=" is a name with an empty value and is
        // logged as "name=".
        const QString query = parsed.query(QUrl::FullyEncoded);
        for (const QStringView part : QStringView(query).split(QLatin1Char('&'))) {
            if (part.isEmpty()) {
                continue;
            }
            const qsizetype eq = part.indexOf(QLatin1Char('='));
            const QString name = decodeQueryComponent(eq < 0 ? part : part.left(eq));
            const QString value = eq < 0 ? QString() : decodeQueryComponent(part.mid(eq + 1));
            auto found = std::find_if(
                parameters.begin(), parameters.end(), [&name](const auto& entry) { return entry.first == name; });
            if (found == parameters.end()) {
                parameters.emplace_back(name, QStringList{value});
            } else {
                found->second << value;
            }
        }
    }

    QString result = parsed.scheme() + QStringLiteral("://");
    // QUrl gives an IPv6 host without its brackets. They are put back here, since otherwise the
    // address could not be told from the port added next.
    result += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (parsed.port() != -1) {
        result += QLatin1Char(':') + QString::number(parsed.port());
    }
    if (!parsed.path().isEmpty()) {
        result += QStringLiteral("/<redacted>");
    }
    if (!parameters.empty()) {
        QStringList encoded;
        for (const auto& [name, values] : parameters) {
            QString item = encodeQueryComponent(name) + QLatin1Char('=');
            // The mask stands once for all values of a sensitive name, so the line does not show
            // how many there were.
            if (isSensitiveQueryName(name)) {
                item += kRedacted;
            } else {
                QStringList encodedValues;
                for (const QString& value : values) {
                    encodedValues << encodeQueryComponent(value);
                }
                item += encodedValues.join(QLatin1Char(','));
            }
            encoded << item;
        }
        result += QLatin1Char('?') + encoded.join(QLatin1Char('&'));
    }
    return result;
}

// Keeps the last four characters so that a device can still be recognised: " SN12345678 " gives
// "DEV-****5678". Masking that result again gives the same text, which matters because a serial
// may pass through more than one pass.
QString LogRedaction::maskDeviceSn(const QString& value)
{
    const QString trimmedValue = value.trimmed();
    if (trimmedValue.isEmpty()) {
        return kDeviceSnMask;
    }
    return kDeviceSnMask + trimmedValue.right(4);
}

// The first matching test wins, so the order of the tests is part of the rule: "token_url"
// normalises to "tokenurl" and is a Url, although it also contains "token". List entries must be
// in normalised form. "key" is compared only as a whole name, so "sortKey" is not a credential.
LogRedaction::FieldCategory LogRedaction::fieldCategory(const QString& key)
{
    if (isBlank(key)) {
        return FieldCategory::None;
    }
    const QString n = normalizeFieldName(key);
    const auto oneOf = [&n](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&n](const char* name) { return n == QLatin1String(name); });
    };
    const auto endsWith = [&n](std::initializer_list<const char*> suffixes) {
        return std::any_of(
            suffixes.begin(), suffixes.end(), [&n](const char* s) { return n.endsWith(QLatin1String(s)); });
    };
    const auto contains = [&n](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(), [&n](const char* w) { return n.contains(QLatin1String(w)); });
    };

    if (oneOf({"objectkey", "objectkeys", "prefixkey", "prefixkeys"}) || endsWith({"objectkey", "prefixkey"})) {
        return FieldCategory::ObjectKey;
    }
    if (oneOf({"downloadurl", "downloadurls", "signedurl", "url"}) || endsWith({"url"})) {
        return FieldCategory::Url;
    }
    if (oneOf({"dir", "directory", "filepath", "localpath", "path", "rawpath", "savedpath", "temppath"})
        || endsWith({"path", "dir", "directory"})) {
        return FieldCategory::LocalPath;
    }
    if (oneOf({"birthdate",
               "birthday",
               "bedname",
               "bedno",
               "bednumber",
               "patientname",
               "patientno",
               "patientnumber",
               "roomname",
               "roomno",
               "roomnumber"})) {
        return FieldCategory::Patient;
    }
    if (oneOf({"devicesn", "devicesns", "serialnumber", "sn"}) || endsWith({"devicesn"})) {
        return FieldCategory::DeviceSn;
    }
    if (oneOf({"apikey",
               "authorization",
               "cookie",
               "expires",
               "key",
               "ossaccesskeyid",
               "password",
               "policy",
               "pwd",
               "salt",
               "secret",
               "securitytoken",
               "sig",
               "signature",
               "token",
               "xamzsecuritytoken",
               "xamzsignature"})
        || contains({"password",
                     "pwd",
                     "token",
                     "jwt",
                     "secret",
                     "authorization",
                     "cookie",
                     "signature",
                     "accesskey",
                     "apikey"})) {
        return FieldCategory::Credential;
    }
    return FieldCategory::None;
}

// Only the DeviceSn and Url masks are derived from the value; the other masks are fixed texts. For
// None the text comes back unmasked, so callers check the category first, as sanitizeValue and
// sanitizeJson do.
QString LogRedaction::maskFor(FieldCategory category, const QString& valueText)
{
    switch (category) {
    case FieldCategory::Credential:
        return kRedacted;
    case FieldCategory::Patient:
        return kPatientMask;
    case FieldCategory::DeviceSn:
        return maskDeviceSn(valueText);
    case FieldCategory::ObjectKey:
        return kObjectKeyMask;
    case FieldCategory::Url:
        return sanitizeUrl(valueText);
    case FieldCategory::LocalPath:
        return kLocalPathMask;
    case FieldCategory::None:
        break;
    }
    return valueText;
}

// The key decides first, at any depth: a value under a masked key is replaced according to its
// category, whatever its type, so a number or a whole map under "bedNo" becomes "***". Absent
// values stay absent even there. Only values under other keys are looked at by type.
QVariant LogRedaction::sanitizeValue(const QVariant& raw, const QString& key, int depth)
{
    const QVariant value = unwrapJson(raw);
    if (isAbsent(value)) {
        return {};
    }
    const FieldCategory category = fieldCategory(key);
    if (category != FieldCategory::None) {
        if (isList(value)) {
            // A list under a masked key keeps its shape, each element masked on its own
            // ("deviceSns": [..] gives one "DEV-****" per serial, not a mask of the list's text).
            QVariantList out;
            for (const QVariant& element : value.value<QSequentialIterable>()) {
                out << sanitizeValue(element, key, depth + 1);
            }
            return out;
        }
        return maskFor(category, textForm(value));
    }
    // Structure is kept for four levels. Starting at depth 0 with {a: {b: {c: {d: 1}}}}, the map
    // under c has depth 3 and stays a map, while the 1 under d has depth 4 and becomes the text
    // "1". The limit also bounds how deep this walk goes into nested data under unmasked keys.
    if (depth < 4) {
        const int t = value.typeId();
        if (t == QMetaType::QString) {
            return sanitizeText(value.toString());
        }
        if (t == QMetaType::Bool || isNumber(t)) {
            return value;
        }
        if (t == QMetaType::QDateTime) {
            return utcIso(value.toDateTime());
        }
        if (t == QMetaType::QUrl) {
            return sanitizeUrl(value.toUrl().toString(QUrl::FullyEncoded));
        }
        if (isMap(value)) {
            QVariantMap out;
            const QAssociativeIterable map = value.value<QAssociativeIterable>();
            for (auto it = map.begin(); it != map.end(); ++it) {
                // The key of each entry becomes the field name its value is judged by. Keys of
                // other types are turned into text, and if two give the same text, the later entry
                // replaces the earlier one.
                const QString childKey = textForm(it.key());
                out.insert(childKey, sanitizeValue(it.value(), childKey, depth + 1));
            }
            return out;
        }
        if (isList(value)) {
            QVariantList out;
            for (const QVariant& element : value.value<QSequentialIterable>()) {
                out << sanitizeValue(element, key, depth + 1);
            }
            return out;
        }
    }
    // Reached by other types, such as byte arrays, and by whatever lies at the depth limit.
    // textForm writes maps as "key: value", which the bare pass understands, so the fields of a
    // flattened map are still masked: "{sn: SN12345678}" gives "{sn: DEV-****5678}".
    return sanitizeText(textForm(value));
}

// Follows the same rules as sanitizeValue, with the same depth limit, so a change to one belongs
// in the other as well. Masks are strings, so a number under a masked key changes its JSON type:
// {"bedNo": 12} becomes {"bedNo": "***"}.
nlohmann::ordered_json LogRedaction::sanitizeJson(const nlohmann::ordered_json& value, const QString& key, int depth)
{
    if (value.is_null()) {
        return nullptr;
    }
    const FieldCategory category = fieldCategory(key);
    if (category != FieldCategory::None) {
        if (value.is_array()) {
            Json out = Json::array();
            for (const Json& element : value) {
                out.push_back(sanitizeJson(element, key, depth + 1));
            }
            return out;
        }
        return toUtf8(maskFor(category, textForm(value)));
    }
    if (depth < 4) {
        if (value.is_string()) {
            return toUtf8(sanitizeText(textForm(value)));
        }
        if (value.is_boolean() || value.is_number()) {
            return value;
        }
        if (value.is_object()) {
            // Starting from an explicit object keeps an empty one as {}; a default-constructed
            // Json would be null. Members are added in the order they are read, which ordered_json
            // preserves.
            Json out = Json::object();
            for (const auto& [childKey, member] : value.items()) {
                out[childKey] = sanitizeJson(member, fromUtf8(childKey), depth + 1);
            }
            return out;
        }
        if (value.is_array()) {
            Json out = Json::array();
            for (const Json& element : value) {
                out.push_back(sanitizeJson(element, key, depth + 1));
            }
            return out;
        }
    }
    return toUtf8(sanitizeText(textForm(value)));
}

} // namespace qv
