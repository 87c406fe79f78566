#pragma once

#include "common/entities/user/user_login_entities.h"

#include <QString>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <functional>

namespace qv {

class HttpFailure;

// What the user API asks of the station above it; set once at start-up. Unset hooks do nothing.
struct UserApiHooks
{
    // The warning toast for a refused sign-in.
    std::function<void(const QString&)> warn;
    // Keeps the profile of a valid stored token as the signed-in user's.
    std::function<QCoro::Task<>(UserLoginResponseEntity)> saveProfile;
};

// One server check, with what made the server count as unreachable.
struct ServerCheckResult
{
    ServerAvailability availability = ServerAvailability::offline;
    // Why it is unreachable, for the user, when it is something to act on (an untrusted server
    // certificate); empty otherwise.
    QString reason;
    // Why it is unreachable, for the log (the failure's kind and text); empty when online.
    QString logDetail;
};

// Server operations around the signed-in user. Sign-in, sign-out and the password change pass
// failures to the caller; the token check, the ping and the password status never fail.
class UserAPI
{
public:
    UserAPI() = delete;

    static void setHooks(UserApiHooks hooks);

    // A reply with a non-zero code shows a warning toast and gives the empty profile.
    static QCoro::Task<UserLoginResponseEntity> login(UserLoginRequestEntity request);
    static QCoro::Task<nlohmann::ordered_json> logout();
    // Saves the profile the server returns when the token is valid.
    static QCoro::Task<TokenValidationStatus> validateToken();
    static QCoro::Task<ServerAvailability> checkServer();
    static QCoro::Task<ServerCheckResult> checkServerWithReason();
    // The GET of "/ping": silent, with send and receive time-outs of 3 s; failures reach the caller.
    static QCoro::Task<nlohmann::ordered_json> ping();
    static QCoro::Task<nlohmann::ordered_json> changePassword(QString currentPassword, QString newPassword);
    static QCoro::Task<bool> requireChangePassword();

    [[nodiscard]] static QString loginFailureMessage(const nlohmann::ordered_json& reply);
    [[nodiscard]] static TokenValidationStatus validateTokenResponseStatus(const nlohmann::ordered_json& reply);
    [[nodiscard]] static TokenValidationStatus validateTokenExceptionStatus(const HttpFailure& failure);
    [[nodiscard]] static ServerAvailability serverAvailabilityFromResponse(const nlohmann::ordered_json& body);
};

} // namespace qv
