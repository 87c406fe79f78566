#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace qv {

enum class TokenValidationStatus
{
    valid,
    invalid,
    networkFailed,
};

enum class ServerAvailability
{
    online,
    offline,
};

// "TokenValidationStatus.valid" and so on.
[[nodiscard]] QString toText(TokenValidationStatus status);
[[nodiscard]] QString toText(ServerAvailability availability);

// The sign-in request body.
struct UserLoginRequestEntity
{
    QString userName;
    QString password;

    [[nodiscard]] nlohmann::ordered_json toMap() const;
    // Compact JSON text of the map.
    [[nodiscard]] QString toJson() const;
};

// The signed-in user's profile. The empty profile (default-constructed) also stands for a failed
// sign-in.
struct UserLoginResponseEntity
{
    QString token;
    QString nickName;
    QString phoneNumber;
    qint64 wardId = 0;
    QString wardName;
    QStringList roles;
    std::optional<bool> requireChangePassword;
    QString passwordExpiryWarning;
    std::optional<qint64> passwordExpiresInDays;

    // Throws json::JsonTypeError (a qv::Exception) when a field has the wrong type or the value is
    // not a map.
    [[nodiscard]] static UserLoginResponseEntity fromMap(const nlohmann::ordered_json& map);
    // Parses the text, which must hold a map; throws FormatException or JsonTypeError.
    [[nodiscard]] static UserLoginResponseEntity fromJson(const QString& text);

    [[nodiscard]] nlohmann::ordered_json toMap() const;
    [[nodiscard]] QString toJson() const;

    bool operator==(const UserLoginResponseEntity&) const = default;
};

} // namespace qv
