#include "user_store.h"

#include "common/apis/user_admin_api.h"
#include "common/apis/user_api.h"
#include "common/services/storage_service.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/utils/download_cache_cleaner.h"
#include "toolkit/detach.h"
#include "toolkit/json.h"
#include "toolkit/service_registry.h"
#include "toolkit/utf8.h"

#include <QPointer>

namespace qv {

namespace {

const QString tokenKey = QStringLiteral("user_token");
const QString profileKey = QStringLiteral("user_profile");

void clearThresholdSession()
{
    if (auto* thresholds = registry().tryFind<VitalSignAlarmThresholdService>()) {
        thresholds->clearSession();
    }
}

QCoro::Task<> serverLogout()
{
    co_await UserAPI::logout();
}

} // namespace

UserStore& UserStore::to()
{
    return registry().find<UserStore>();
}

void UserStore::onInit()
{
    const StorageService& storage = StorageService::to();
    m_token = storage.getString(tokenKey);
    isLogin.set(!m_token.isEmpty());

    const QString stored = storage.getString(profileKey);
    if (stored.isEmpty()) {
        return;
    }
    try {
        const json::Json outer = json::parse(toUtf8(stored));
        if (!outer.is_string()) {
            return; // only the JSON-encoded text form is a stored profile
        }
        profile.set(UserLoginResponseEntity::fromJson(fromUtf8(outer.get<std::string>())));
    } catch (const std::exception&) {
        // An unreadable profile leaves the empty one; the stored token still counts.
    }
}

QCoro::Task<> UserStore::saveProfile(UserLoginResponseEntity newProfile)
{
    clearThresholdSession();
    const QString stored = fromUtf8(json::dump(json::Json(toUtf8(newProfile.toJson()))));
    profile.set(std::move(newProfile));
    isLogin.set(true);
    co_await StorageService::to().setString(profileKey, stored);
}

QCoro::Task<> UserStore::setToken(QString token)
{
    co_await StorageService::to().setString(tokenKey, token);
    m_token = token;
}

void UserStore::setSessionCleanupHandler(AsyncAction handler)
{
    m_sessionCleanupHandler = std::move(handler);
}

void UserStore::setServerLogout(AsyncAction serverLogout)
{
    m_serverLogout = std::move(serverLogout);
}

QCoro::Task<> UserStore::onLogout(bool callServer)
{
    if (logoutInProgress.get()) {
        co_return;
    }
    logoutInProgress.set(true);
    clearThresholdSession();
    const bool tellServer = callServer && isLogin.get() && !m_token.isEmpty();
    isLogin.set(false);
    try {
        // Started before the server call so the session generation is bumped and the MQTT client
        // detached before the request leaves.
        std::optional<QCoro::Task<>> cleanup;
        if (m_sessionCleanupHandler) {
            try {
                cleanup.emplace(ignoreFailure(m_sessionCleanupHandler()));
            } catch (...) {
                // A handler that fails before it starts has nothing left to wait for.
            }
        }
        if (tellServer) {
            // Kept out of a conditional expression: GCC 12 destroys such temporaries twice in a
            // coroutine.
            const AsyncAction logout = m_serverLogout ? m_serverLogout : AsyncAction(serverLogout);
            co_await ignoreFailure(logout());
        }
        if (cleanup) {
            co_await std::move(*cleanup);
        }
        StorageService& storage = StorageService::to();
        co_await storage.remove(tokenKey);
        co_await storage.remove(profileKey);
        profile.set(UserLoginResponseEntity{});
        // The staff list is the signed-out ward's; the next user must not see it.
        m_userListCache.clear();
        ++m_userListGeneration;
        m_token.clear();
        detach(ignoreFailure([]() -> QCoro::Task<> { co_await DownloadCacheCleaner::cleanupExpiredDownloads(); }()));
    } catch (...) {
        logoutInProgress.set(false);
        throw;
    }
    logoutInProgress.set(false);
}

QCoro::Task<std::vector<UserModel>> UserStore::getUserList()
{
    if (m_userListCache.empty()) {
        const std::uint64_t generation = m_userListGeneration;
        const QPointer<UserStore> self(this);
        std::vector<UserModel> users;
        bool fetched = false;
        try {
            users = co_await UserAdminAPI::getAllUserList();
            fetched = true;
        } catch (const std::exception&) {
            // The HTTP client has already told the user; the cache is left as it was below.
        }
        if (!self) {
            co_return users;
        }
        if (generation == m_userListGeneration) {
            if (fetched) {
                m_userListCache = std::move(users);
            } else {
                m_userListCache.clear();
            }
        }
    }
    std::vector<UserModel> cached = m_userListCache;
    co_return cached;
}

} // namespace qv
