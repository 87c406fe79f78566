#include "app_sm4_envelope.h"

#include "toolkit/json.h"

namespace qv {

namespace {

QString memberText(const json::Json& value)
{
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return json::toQString(value.get<std::string>());
    }
    return json::toQString(json::dump(value));
}

} // namespace

AppSm4Envelope AppSm4Envelope::fromJson(const QByteArray& jsonText)
{
    return fromJson(json::parse(std::string_view(jsonText.constData(), static_cast<std::size_t>(jsonText.size()))));
}

AppSm4Envelope AppSm4Envelope::fromJson(const nlohmann::ordered_json& value)
{
    if (!value.is_object() || value.size() != 3 || !value.contains("nonce") || !value.contains("ciphertext")
        || !value.contains("tag")) {
        throw FormatException(QStringLiteral("Invalid SM4-GCM envelope"));
    }
    return AppSm4Envelope{
        memberText(value.at("nonce")), memberText(value.at("ciphertext")), memberText(value.at("tag"))};
}

QByteArray AppSm4Envelope::toJson() const
{
    json::Json value = json::Json::object();
    value["nonce"] = json::toStd(nonce);
    value["ciphertext"] = json::toStd(ciphertext);
    value["tag"] = json::toStd(tag);
    const std::string text = json::dump(value);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace qv
