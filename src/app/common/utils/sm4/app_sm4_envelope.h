#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

namespace qv {

// The JSON body of a sealed request and of its reply; each field is base64url without padding.
struct AppSm4Envelope
{
    QString nonce;
    QString ciphertext;
    QString tag;

    // Reads UTF-8 JSON text; text that is not JSON throws the JSON parser's FormatException.
    [[nodiscard]] static AppSm4Envelope fromJson(const QByteArray& jsonText);

    // The value must be an object of exactly three members that include "nonce", "ciphertext" and
    // "tag"; a member's value is taken as text (null gives ""). Anything else throws
    // FormatException "Invalid SM4-GCM envelope".
    [[nodiscard]] static AppSm4Envelope fromJson(const nlohmann::ordered_json& value);

    // Compact JSON text {"nonce", "ciphertext", "tag"}, in this order.
    [[nodiscard]] QByteArray toJson() const;

    friend bool operator==(const AppSm4Envelope&, const AppSm4Envelope&) = default;
};

} // namespace qv
