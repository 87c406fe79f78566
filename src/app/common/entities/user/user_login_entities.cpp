#include "user_login_entities.h"

#include "toolkit/json.h"

#include <cmath>

namespace qv {

using json::Json;

QString toText(TokenValidationStatus status)
{
    switch (status) {
    case TokenValidationStatus::valid:
        return QStringLiteral("TokenValidationStatus.valid");
    case TokenValidationStatus::invalid:
        return QStringLiteral("TokenValidationStatus.invalid");
    case TokenValidationStatus::networkFailed:
        break;
    }
    return QStringLiteral("TokenValidationStatus.networkFailed");
}

QString toText(ServerAvailability availability)
{
    return availability == ServerAvailability::online ? QStringLiteral("ServerAvailability.online")
                                                      : QStringLiteral("ServerAvailability.offline");
}

Json UserLoginRequestEntity::toMap() const
{
    return Json{{"userName", json::toStd(userName)}, {"password", json::toStd(password)}};
}

QString UserLoginRequestEntity::toJson() const
{
    return json::toQString(json::dump(toMap()));
}

namespace {

// Text form of a scalar as the profile's roles and warning texts want it.
QString textForm(const Json& value)
{
    if (value.is_string()) {
        return json::toQString(value.get<std::string>());
    }
    if (auto text = json::lenientString(&value)) {
        return *text;
    }
    return json::toQString(json::dump(value));
}

std::optional<qint64> readDays(const Json* value)
{
    if (value && value->is_number()) {
        const double number = value->get<double>();
        if (value->is_number_integer()) {
            return value->get<qint64>();
        }
        if (std::isfinite(number)) {
            return static_cast<qint64>(std::trunc(number));
        }
        return std::nullopt;
    }
    const QString text = (value && !value->is_null()) ? textForm(*value) : QStringLiteral("null");
    bool ok = false;
    const qint64 parsed = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

} // namespace

UserLoginResponseEntity UserLoginResponseEntity::fromMap(const Json& map)
{
    if (!map.is_object()) {
        throw json::JsonTypeError("profile", "Map", map);
    }
    UserLoginResponseEntity profile;
    profile.token = json::strictString(map, "token").value_or(QString());
    profile.nickName = json::strictString(map, "nickName").value_or(QString());
    profile.phoneNumber = json::strictString(map, "phoneNumber").value_or(QString());
    profile.wardId = json::strictInt(map, "wardId").value_or(0);
    profile.wardName = json::strictString(map, "wardName").value_or(QString());
    if (const Json* roles = json::member(map, "roles"); roles && !roles->is_null()) {
        if (!roles->is_array()) {
            throw json::JsonTypeError("roles", "List", *roles);
        }
        for (const Json& role : *roles) {
            profile.roles.append(textForm(role));
        }
    }
    if (const Json* flag = json::member(map, "requireChangePassword"); flag && flag->is_boolean()) {
        profile.requireChangePassword = flag->get<bool>();
    }
    if (const Json* warning = json::member(map, "passwordExpiryWarning"); warning && !warning->is_null()) {
        profile.passwordExpiryWarning = textForm(*warning);
    }
    profile.passwordExpiresInDays = readDays(json::member(map, "passwordExpiresInDays"));
    return profile;
}

UserLoginResponseEntity UserLoginResponseEntity::fromJson(const QString& text)
{
    return fromMap(json::parse(json::toStd(text)));
}

Json UserLoginResponseEntity::toMap() const
{
    Json roleList = Json::array();
    for (const QString& role : roles) {
        roleList.push_back(json::toStd(role));
    }
    Json map = Json::object();
    map["token"] = json::toStd(token);
    map["nickName"] = json::toStd(nickName);
    map["phoneNumber"] = json::toStd(phoneNumber);
    map["roles"] = std::move(roleList);
    map["wardId"] = wardId;
    map["wardName"] = json::toStd(wardName);
    map["requireChangePassword"] = requireChangePassword ? Json(*requireChangePassword) : Json(nullptr);
    map["passwordExpiryWarning"] = json::toStd(passwordExpiryWarning);
    map["passwordExpiresInDays"] = passwordExpiresInDays ? Json(*passwordExpiresInDays) : Json(nullptr);
    return map;
}

QString UserLoginResponseEntity::toJson() const
{
    return json::toQString(json::dump(toMap()));
}

} // namespace qv
