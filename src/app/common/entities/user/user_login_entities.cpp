/*
 * Turns the sign-in request and the signed-in profile into JSON, reads the profile back, and gives
 * two status enums their text. Reading runs from fromJson through the parser to fromMap, which
 * fills a profile field by field; writing runs from toMap to toJson. Text is UTF-8 on the JSON
 * side and QString inside. fromMap and toMap use the same nine profile keys, so a new field needs
 * a line in both.
 */
#include "user_login_entities.h"

#include "toolkit/json.h"
#include "toolkit/utf8.h"

namespace qv {

QString toText(TokenValidationStatus status)
{
    switch (status) {
    case TokenValidationStatus::valid:
        return QStringLiteral("TokenValidationStatus.valid");
    case TokenValidationStatus::invalid:
        return QStringLiteral("TokenValidationStatus.invalid");
    // Shares the return after the switch, so a value outside the enumerators also gets this text
    // and every path returns.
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

json::Json UserLoginRequestEntity::toMap() const
{
    // Each inner pair starts with a string, so the library builds an object here and not an array
    // of arrays.
    return json::Json{{"userName", toUtf8(userName)}, {"password", toUtf8(password)}};
}

QString UserLoginRequestEntity::toJson() const
{
    return fromUtf8(json::dump(toMap()));
}

UserLoginResponseEntity UserLoginResponseEntity::fromMap(const json::Json& map)
{
    if (!map.is_object()) {
        throw json::JsonTypeError("profile", "Map", map);
    }
    UserLoginResponseEntity profile;
    // value_or turns a missing value into an empty text or 0, so these fields alone cannot tell
    // "absent" from "empty".
    profile.token = json::strictString(map, "token").value_or(QString());
    profile.nickName = json::strictString(map, "nickName").value_or(QString());
    profile.phoneNumber = json::strictString(map, "phoneNumber").value_or(QString());
    profile.wardId = json::strictInt(map, "wardId").value_or(0);
    profile.wardName = json::strictString(map, "wardName").value_or(QString());
    // An absent or null "roles" leaves the list empty, while any other value that is not an array
    // fails the whole profile.
    if (const json::Json* roles = json::member(map, "roles"); roles && !roles->is_null()) {
        if (!roles->is_array()) {
            throw json::JsonTypeError("roles", "List", *roles);
        }
        for (const json::Json& role : *roles) {
            // Every element is kept, a null one as the text "null", so the list keeps the server's length.
            profile.roles.append(role.is_null() ? QStringLiteral("null") : json::textForm(&role));
        }
    }
    // More lenient than the fields above: a 1 or a text "true" leaves the optional empty and
    // throws nothing, so "not stated" stays distinct from false.
    if (const json::Json* flag = json::member(map, "requireChangePassword"); flag && flag->is_boolean()) {
        profile.requireChangePassword = flag->get<bool>();
    }
    if (const json::Json* warning = json::member(map, "passwordExpiryWarning"); warning && !warning->is_null()) {
        profile.passwordExpiryWarning = json::textForm(warning);
    }
    profile.passwordExpiresInDays = json::wholeNumber(json::member(map, "passwordExpiresInDays"));
    return profile;
}

UserLoginResponseEntity UserLoginResponseEntity::fromJson(const QString& text)
{
    return fromMap(json::parse(toUtf8(text)));
}

json::Json UserLoginResponseEntity::toMap() const
{
    // Starting from an explicit array makes a profile without roles write [], where a default-made
    // value would write null.
    json::Json roleList = json::Json::array();
    for (const QString& role : roles) {
        roleList.push_back(toUtf8(role));
    }
    json::Json map = json::Json::object();
    map["token"] = toUtf8(token);
    map["nickName"] = toUtf8(nickName);
    map["phoneNumber"] = toUtf8(phoneNumber);
    map["roles"] = std::move(roleList);
    map["wardId"] = wardId;
    map["wardName"] = toUtf8(wardName);
    // Both branches are wrapped as Json because the conditional needs one common type. An empty
    // optional is written as null, so the key is present either way.
    map["requireChangePassword"] = requireChangePassword ? json::Json(*requireChangePassword) : json::Json(nullptr);
    map["passwordExpiryWarning"] = toUtf8(passwordExpiryWarning);
    map["passwordExpiresInDays"] = passwordExpiresInDays ? json::Json(*passwordExpiresInDays) : json::Json(nullptr);
    return map;
}

QString UserLoginResponseEntity::toJson() const
{
    return fromUtf8(json::dump(toMap()));
}

} // namespace qv
