#include "app_sm4_envelope.h"

#include "toolkit/json.h"
#include "toolkit/utf8.h"

namespace qv {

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
        json::textForm(&value.at("nonce")), json::textForm(&value.at("ciphertext")), json::textForm(&value.at("tag"))};
}

QByteArray AppSm4Envelope::toJson() const
{
    json::Json value = json::Json::object();
    value["nonce"] = toUtf8(nonce);
    value["ciphertext"] = toUtf8(ciphertext);
    value["tag"] = toUtf8(tag);
    const std::string text = json::dump(value);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace qv
