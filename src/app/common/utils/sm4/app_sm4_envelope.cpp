#include "app_sm4_envelope.h"

#include "toolkit/json.h"
#include "toolkit/utf8.h"

#include <QByteArrayView>

#include <array>
#include <optional>

namespace qv {

namespace {

// The compact form toJson writes, cut around its three values. Sealed bodies travel in this form,
// and base64url text needs no escaping, so such a body is read and written directly: a JSON lexer
// running over a megabyte of ciphertext costs more than the cipher. Every other body (spaces, other
// order, escapes, other value types) goes through the full parser, which reads the compact form to
// the same three texts.
constexpr std::array<const char*, 4> compactParts = {R"({"nonce":")", R"(","ciphertext":")", R"(","tag":")", R"("})"};

constexpr std::array<bool, 128> makeBase64UrlCharacters()
{
    std::array<bool, 128> isIn{};
    for (char16_t c = 0; c < 128; ++c) {
        isIn[c] =
            (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
    }
    return isIn;
}

constexpr std::array<bool, 128> base64UrlCharacters = makeBase64UrlCharacters();

bool isBase64UrlCharacter(char16_t c)
{
    return c < 128 && base64UrlCharacters[c];
}

std::optional<AppSm4Envelope> readCompact(QByteArrayView text)
{
    std::array<QString, 3> values;
    qsizetype at = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const QByteArrayView part(compactParts[i]);
        if (!text.sliced(at).startsWith(part)) {
            return std::nullopt;
        }
        at += part.size();
        qsizetype end = at;
        while (end < text.size() && isBase64UrlCharacter(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        values[i] = QString::fromLatin1(text.sliced(at, end - at));
        at = end;
    }
    if (text.sliced(at) != QByteArrayView(compactParts[3])) {
        return std::nullopt;
    }
    return AppSm4Envelope{std::move(values[0]), std::move(values[1]), std::move(values[2])};
}

std::optional<QByteArray> writeCompact(const AppSm4Envelope& envelope)
{
    const std::array<const QString*, 3> values = {&envelope.nonce, &envelope.ciphertext, &envelope.tag};
    qsizetype size = 0;
    for (const char* part : compactParts) {
        size += QByteArrayView(part).size();
    }
    for (const QString* value : values) {
        size += value->size();
    }
    QByteArray out(size, Qt::Uninitialized);
    char* dst = out.data();
    const auto appendPart = [&dst](const char* part) {
        const QByteArrayView view(part);
        std::copy(view.begin(), view.end(), dst);
        dst += view.size();
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        appendPart(compactParts[i]);
        for (const QChar c : *values[i]) {
            if (!isBase64UrlCharacter(c.unicode())) {
                return std::nullopt;
            }
            *dst++ = static_cast<char>(c.unicode());
        }
    }
    appendPart(compactParts[3]);
    return out;
}

} // namespace

AppSm4Envelope AppSm4Envelope::fromJson(const QByteArray& jsonText)
{
    if (auto envelope = readCompact(jsonText)) {
        return std::move(*envelope);
    }
    return fromJson(json::parse(std::string_view(jsonText.constData(), static_cast<std::size_t>(jsonText.size()))));
}

AppSm4Envelope AppSm4Envelope::fromJson(const nlohmann::ordered_json& value)
{
    if (!value.is_object() || value.size() != 3 || !value.contains("nonce") || !value.contains("ciphertext")
        || !value.contains("tag")) {
        throw FormatException(QStringLiteral("Invalid SM4-GCM envelope"));
    }
    return AppSm4Envelope{
        json::textForm(&value.at("nonce")), json::textForm(&value.at("ciphertext")), json::textForm(&value.at("tag"))};
}

QByteArray AppSm4Envelope::toJson() const
{
    if (auto compact = writeCompact(*this)) {
        return std::move(*compact);
    }
    json::Json value = json::Json::object();
    value["nonce"] = toUtf8(nonce);
    value["ciphertext"] = toUtf8(ciphertext);
    value["tag"] = toUtf8(tag);
    const std::string text = json::dump(value);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace qv
