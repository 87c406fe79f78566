/*
 * Handles sign-in, sign-out, token validation, server reachability and password changes. Login and
 * token validation hand results to the application through replaceable hooks held in one
 * process-wide slot: a warning for a refused login, and the saving of a validated profile. Token
 * validation and the reachability check turn failures into a status, whereas login, logout, ping
 * and the password change let them reach the caller. Validation separates a rejected token from a
 * server that gave no usable answer, so that a network fault does not count as a lost sign-in.
 */
#include "user_api.h"

#include "common/apis/api_reply.h"
#include "common/apis/http_util.h"
#include "common/utils/logger_file.h"
#include "toolkit/clock.h"
#include "toolkit/json.h"

#include <typeinfo>

namespace qv {

using json::Json;

namespace {

// The slot is created on first use, so it is ready whichever code asks for it first. It is
// returned by reference, and setHooks writes through that reference.
UserApiHooks& userHookSlot()
{
    static UserApiHooks hooks;
    return hooks;
}

void writeStartupLog(const QString& line)
{
    LoggerFile::startup(QStringLiteral("[AUTH_API] ") + line);
}

HttpRequestOptions silent()
{
    HttpRequestOptions options;
    options.silentErrorToast = true;
    return options;
}

// Judges by wording, for failures whose status is not 401. Either of two Chinese phrases is enough
// alone; otherwise the text must hold "token" and one of the listed words. "Token Expired" matches
// after lower-casing, while "password expired" and "token missing" do not.
bool looksLikeInvalidTokenResponse(const Json& body)
{
    if (body.is_null()) {
        return false;
    }
    const QString text = apireply::allServerMessages(body).toLower();
    if (text.contains(QStringLiteral("登录状态已失效")) || text.contains(QStringLiteral("请重新登录"))) {
        return true;
    }
    if (!text.contains(QStringLiteral("token"))) {
        return false;
    }
    // The list mixes English and Chinese in narrow strings, so each word has to be decoded as
    // UTF-8 before the comparison.
    for (const char* word : {"invalid", "expired", "unauthorized", "无效", "失效", "过期"}) {
        if (text.contains(QString::fromUtf8(word))) {
            return true;
        }
    }
    return false;
}

// Used for the log line alone; "-" marks a missing response, a body that is not an object, or an
// object without a code. "code" is preferred to "Code" when both exist.
QString businessCode(const HttpFailure& failure)
{
    if (!failure.response()) {
        return QStringLiteral("-");
    }
    const Json body = failure.response()->bodyValue();
    if (!body.is_object()) {
        return QStringLiteral("-");
    }
    const Json* code = json::member(body, "code");
    if (!code) {
        code = json::member(body, "Code");
    }
    return code ? json::textForm(code) : QStringLiteral("-");
}

} // namespace

void UserAPI::setHooks(UserApiHooks hooks)
{
    // Replaces the whole set: a hook left empty in the new value is gone, even if the earlier set
    // had it.
    userHookSlot() = std::move(hooks);
}

QString UserAPI::loginFailureMessage(const Json& reply)
{
    // A reply that is not an object, a missing message and a blank one such as "  " all end in the
    // default text below.
    const QString message = reply.is_object() ? json::textForm(json::member(reply, "message")).trimmed() : QString();
    return message.isEmpty() ? QStringLiteral("用户名或密码错误") : message;
}

// A refused login is not an exception: the user is warned and a default-constructed entity is
// returned, which the caller has to recognise. A failure of the request itself is thrown and shows
// no warning here.
QCoro::Task<UserLoginResponseEntity> UserAPI::login(UserLoginRequestEntity request)
{
    const Json reply = co_await HttpUtil::instance().post(QStringLiteral("/app/auth/login"), request.toMap());
    if (apireply::isSuccess(reply)) {
        const Json* data = json::member(reply, "data");
        // A success reply without "data" is decoded from JSON null.
        co_return UserLoginResponseEntity::fromMap(data ? *data : Json());
    }
    // The hook is copied before the call, so it stays valid even if it replaces the hooks while
    // running.
    if (const auto warn = userHookSlot().warn) {
        warn(loginFailureMessage(reply));
    }
    co_return UserLoginResponseEntity{};
}

QCoro::Task<Json> UserAPI::logout()
{
    co_return co_await HttpUtil::instance().post(QStringLiteral("/auth/logout"));
}

// Classifies a reply the HTTP client accepted. A non-object body says nothing about the token and
// counts as a network failure; an object without the success code means that the token was
// refused.
TokenValidationStatus UserAPI::validateTokenResponseStatus(const Json& reply)
{
    if (!reply.is_object()) {
        return TokenValidationStatus::networkFailed;
    }
    return apireply::isSuccess(reply) ? TokenValidationStatus::valid : TokenValidationStatus::invalid;
}

// Classifies a failed request. A 401 is enough without looking at the body; with another status
// the body's wording decides, so a 403 saying "token expired" is invalid and a 500 saying "server
// error" is a network failure. No response at all is a network failure too.
TokenValidationStatus UserAPI::validateTokenExceptionStatus(const HttpFailure& failure)
{
    if (failure.response() && failure.response()->status == 401) {
        return TokenValidationStatus::invalid;
    }
    if (failure.response() && looksLikeInvalidTokenResponse(failure.response()->bodyValue())) {
        return TokenValidationStatus::invalid;
    }
    return TokenValidationStatus::networkFailed;
}

// Logs each stage with its duration and saves the returned profile before reporting a valid token,
// so a caller that sees "valid" can rely on the save hook, if set, having finished.
QCoro::Task<TokenValidationStatus> UserAPI::validateToken()
{
    // A monotonic clock keeps the logged durations right when the system time is changed.
    const std::chrono::microseconds started = clock().monotonic();
    // Keeps what follows the first dot, so a text of the form "Type.valid" is logged as "valid".
    const auto statusName = [](TokenValidationStatus status) { return toText(status).section(QLatin1Char('.'), 1); };
    try {
        writeStartupLog(QStringLiteral("validate-token request start"));
        const Json reply = co_await HttpUtil::instance().get(QStringLiteral("/auth/validate-token"), {}, silent());
        const qint64 elapsed = millisecondsSince(started);
        const Json* code = reply.is_object() ? json::member(reply, "code") : nullptr;
        // For a non-object reply this points at the reply itself, so the log shows the type that
        // really arrived. Otherwise it points into the reply, which must stay alive until the
        // profile has been read.
        const Json* data = reply.is_object() ? json::member(reply, "data") : &reply;
        writeStartupLog(QStringLiteral("validate-token response received code=%1 dataType=%2 elapsedMs=%3")
                            .arg(code && !code->is_null() ? json::textForm(code) : QStringLiteral("null"),
                                 QString::fromLatin1(json::typeName(data ? *data : Json())))
                            .arg(elapsed));
        const TokenValidationStatus status = validateTokenResponseStatus(reply);
        writeStartupLog(QStringLiteral("validate-token classified status=") + statusName(status));
        if (status == TokenValidationStatus::valid) {
            writeStartupLog(QStringLiteral("validated profile save start"));
            UserLoginResponseEntity profile = UserLoginResponseEntity::fromMap(data ? *data : Json());
            // Copied: the hooks may be replaced while the profile is saved.
            if (const auto saveProfile = userHookSlot().saveProfile) {
                // Awaited inside the try: if saving throws, the result is no longer "valid" but
                // what the handlers below make of the exception.
                co_await saveProfile(std::move(profile));
            }
            writeStartupLog(QStringLiteral("validated profile save end"));
        }
        co_return status;
    } catch (const HttpFailure& failure) {
        // This handler comes before the general one because only an HttpFailure carries a response
        // that can prove the token invalid.
        const TokenValidationStatus status = validateTokenExceptionStatus(failure);
        writeStartupLog(QStringLiteral("validate-token HttpFailure error type=%1 httpStatus=%2 businessCode=%3 "
                                       "classified=%4 elapsedMs=%5")
                            .arg(toText(failure.kind()),
                                 failure.response() ? QString::number(failure.response()->status) : QStringLiteral("-"),
                                 businessCode(failure),
                                 statusName(status))
                            .arg(millisecondsSince(started)));
        co_return status;
    } catch (const std::exception& error) {
        writeStartupLog(QStringLiteral("validate-token unexpected error type=%1 classified=networkFailed elapsedMs=%2")
                            .arg(QString::fromLatin1(typeid(error).name()))
                            .arg(millisecondsSince(started)));
        // An unexpected error proves nothing about the token, so it is not reported as invalid.
        co_return TokenValidationStatus::networkFailed;
    }
}

ServerAvailability UserAPI::serverAvailabilityFromResponse(const Json& body)
{
    return apireply::isPingActive(body) ? ServerAvailability::online : ServerAvailability::offline;
}

QCoro::Task<Json> UserAPI::ping()
{
    HttpRequestOptions options = silent();
    // Sending and receiving are limited separately, so a slow server can take longer than three
    // seconds in total.
    options.sendTimeout = std::chrono::seconds(3);
    options.receiveTimeout = std::chrono::seconds(3);
    co_return co_await HttpUtil::instance().get(QStringLiteral("/ping"), {}, options);
}

QCoro::Task<ServerAvailability> UserAPI::checkServer()
{
    const ServerCheckResult result = co_await checkServerWithReason();
    co_return result.availability;
}

// Turns the ping's outcome into an availability, a log detail and, for an untrusted certificate, a
// reason text. None of the handlers sets the availability, so they depend on ServerCheckResult
// defaulting to the value for an unreachable server.
QCoro::Task<ServerCheckResult> UserAPI::checkServerWithReason()
{
    try {
        const Json reply = co_await ping();
        const ServerAvailability availability = serverAvailabilityFromResponse(reply);
        co_return ServerCheckResult{
            .availability = availability,
            .logDetail =
                availability == ServerAvailability::online ? QString() : QStringLiteral("the ping reply is not active"),
        };
    } catch (const HttpFailure& failure) {
        // Only an accepted reply counts: a refused status (503 with an "ok" body) is not a
        // reachable server.
        ServerCheckResult result{.logDetail = toText(failure.kind()) + QStringLiteral(" ")
                                              + createErrorEntity(failure).entityMessage()};
        if (failure.isUntrustedCertificate()) {
            // Waiting will not help here: someone has to install the right certificate.
            result.reason = QStringLiteral("服务器证书不受信任");
            result.logDetail += QStringLiteral(" untrusted server certificate: ")
                                + failure.certificateErrors().join(QStringLiteral("; "));
        }
        co_return result;
    } catch (const std::exception& error) {
        // The emergency refusal and every other failure: the server counts as unreachable.
        co_return ServerCheckResult{.logDetail = QString::fromUtf8(error.what())};
    } catch (...) {
        co_return ServerCheckResult{.logDetail = QStringLiteral("unknown failure")};
    }
}

// Silent, so the caller must present a refusal: a reply with an error code is returned like a
// successful one, and only a failed request or a non-object reply throws.
QCoro::Task<Json> UserAPI::changePassword(QString currentPassword, QString newPassword)
{
    Json body = Json::object();
    body["CurrentPassword"] = toUtf8(currentPassword);
    body["NewPassword"] = toUtf8(newPassword);
    const Json reply = co_await HttpUtil::instance().post(QStringLiteral("/auth/ChangePassword"), body, silent());
    // Checked here so that callers can look up members of the result without testing its type.
    if (!reply.is_object()) {
        throw json::JsonTypeError("reply", "Map", reply);
    }
    Json copy = reply;
    co_return copy;
}

// Answers true only for a success reply whose data holds the JSON boolean true. A missing flag,
// the text "true" and the number 1 all give false.
QCoro::Task<bool> UserAPI::requireChangePassword()
{
    try {
        const Json reply = co_await HttpUtil::instance().get(QStringLiteral("/auth/password-status"));
        if (!apireply::isSuccess(reply)) {
            co_return false;
        }
        const Json* data = json::member(reply, "data");
        if (data && !data->is_null() && !data->is_object()) {
            co_return false;
        }
        // The pointer is null when data or the flag is absent, and the type is tested before
        // get<bool>, which would throw for another type.
        const Json* flag = data && data->is_object() ? json::member(*data, "requireChangePassword") : nullptr;
        co_return flag && flag->is_boolean() && flag->get<bool>();
    } catch (...) {
        // The failure observer has been told; an unknown status never forces a password change.
        co_return false;
    }
}

} // namespace qv
