#pragma once

#include "common/entities/user/user_login_entities.h"
#include "common/entities/user/user_model.h"
#include "toolkit/controller.h"
#include "toolkit/observable.h"

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <vector>

namespace qv {

// Who is signed in: the logged-in flag, the bearer token and the profile, persisted so that a
// restart finds the last login. It owns the order of a logout.
class UserStore : public Controller
{
    Q_OBJECT

public:
    using AsyncAction = std::function<QCoro::Task<>()>;

    UserStore() = default;

    // The registered store; throws StateError when none is registered.
    static UserStore& to();

    void onInit() override;

    // Makes the profile the signed-in user's and stores it (as its JSON text, JSON-encoded once
    // more) under "user_profile".
    QCoro::Task<> saveProfile(UserLoginResponseEntity profile);
    // Stores the token under the secure key "user_token", then keeps it.
    QCoro::Task<> setToken(QString token);

    // The logout. A logout while one runs returns at once. The server is told only when asked for,
    // signed in and holding a token; its failure, and that of the session cleanup, are dropped.
    QCoro::Task<> onLogout(bool callServer = true);

    // All staff accounts, fetched once and then served from the cache; an empty answer is fetched
    // again next time. The cache belongs to the signed-in session: a logout empties it.
    QCoro::Task<std::vector<UserModel>> getUserList();

    QCoro::Task<std::vector<UserModel>> userList()
    {
        return getUserList();
    }

    // The cleanup every later logout runs (the session teardown).
    void setSessionCleanupHandler(AsyncAction handler);
    // How the server is told of a logout; the authentication API by default.
    void setServerLogout(AsyncAction serverLogout);

    Observable<bool> isLogin{false};
    // True from the first step of a logout until it has finished (or failed).
    Observable<bool> logoutInProgress{false};
    Observable<UserLoginResponseEntity> profile;

    [[nodiscard]] const QString& token() const
    {
        return m_token;
    }

    [[nodiscard]] bool hasToken() const
    {
        return !m_token.isEmpty();
    }

    [[nodiscard]] bool isLoggingOut() const
    {
        return logoutInProgress.get();
    }

    [[nodiscard]] qint64 wardId() const
    {
        return profile.get().wardId;
    }

    [[nodiscard]] QString wardName() const
    {
        return profile.get().wardName;
    }

    [[nodiscard]] QString nickName() const
    {
        return profile.get().nickName;
    }

    // The roles hold exactly "Admin" (a profile with only "SuperAdmin" is not an administrator).
    [[nodiscard]] bool isAdmin() const
    {
        return profile.get().roles.contains(QStringLiteral("Admin"));
    }

private:
    QString m_token;
    AsyncAction m_sessionCleanupHandler;
    AsyncAction m_serverLogout;
    std::vector<UserModel> m_userListCache;
    // Bumped by every logout, so a fetch that started before it cannot refill the cache.
    std::uint64_t m_userListGeneration = 0;
};

} // namespace qv
