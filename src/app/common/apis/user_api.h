#pragma once

#include "common/entities/user/user_login_entities.h"

#include <QString>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

namespace qv {

class HttpFailure;

// Server operations around the signed-in user. Sign-in, sign-out and the password change pass
// failures to the caller; the token check, the ping and the password status never fail.
class UserAPI
{
public:
    UserAPI() = delete;

    // A reply with a non-zero code shows a warning toast and gives the empty profile.
    static QCoro::Task<UserLoginResponseEntity> login(UserLoginRequestEntity request);
    static QCoro::Task<nlohmann::ordered_json> logout();
    // Saves the profile the server returns when the token is valid.
    static QCoro::Task<TokenValidationStatus> validateToken();
    static QCoro::Task<ServerAvailability> checkServer();
    static QCoro::Task<nlohmann::ordered_json> changePassword(QString currentPassword, QString newPassword);
    static QCoro::Task<bool> requireChangePassword();

    [[nodiscard]] static QString loginFailureMessage(const nlohmann::ordered_json& reply);
    [[nodiscard]] static TokenValidationStatus validateTokenResponseStatus(const nlohmann::ordered_json& reply);
    [[nodiscard]] static TokenValidationStatus validateTokenExceptionStatus(const HttpFailure& failure);
    [[nodiscard]] static ServerAvailability serverAvailabilityFromResponse(const nlohmann::ordered_json& body);
};

} // namespace qv
