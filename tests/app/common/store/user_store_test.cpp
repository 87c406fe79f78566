/*
 * Exercises UserStore through its whole session: loading token and profile from secure storage,
 * signing in, logging out, and caching the staff list. The logout tests hold the server call and
 * the session cleanup at gates, so the order of steps can be observed while a logout is still
 * under way. The staff list tests send requests through an HTTP client to a fake back-end and
 * count them. Login state follows the token, not the profile, and a logout must leave neither
 * credentials nor cached staff for the next user.
 */
#include "api_test_fixture.h"
#include "common/store/user_store.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/gate.h"
#include "toolkit/json.h"
#include "toolkit/service_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <gtest/gtest.h>

namespace qv {
namespace {

// The nickname mixes Chinese text, quotes and a backslash, so it only compares equal after loading
// if the escaping survives both levels of JSON encoding.
UserLoginResponseEntity sampleProfile()
{
    UserLoginResponseEntity profile;
    profile.token = QStringLiteral("t-1");
    profile.nickName = QStringLiteral("护士 \"A\" \\ B");
    profile.wardId = 3;
    profile.wardName = QStringLiteral("一病区");
    profile.roles = {QStringLiteral("Admin")};
    profile.requireChangePassword = false;
    profile.passwordExpiresInDays = 7;
    return profile;
}

TEST(UserStoreInit, ReadsTokenAndOnlyTheDoublyEncodedProfile)
{
    struct Case
    {
        const char* name;
        QString token;
        QString storedProfile;
        bool expectLogin;
        bool expectProfile;
    };

    const QString profileText = sampleProfile().toJson();
    // QJsonDocument takes only an array or object as its root, so the text is wrapped in a
    // one-element array and the brackets are cut off again: abc becomes ["abc"] and then "abc"
    // with its quotes. Compact output matters, because indentation would put line breaks inside
    // the brackets.
    const QString wrapped =
        QString::fromUtf8(QJsonDocument(QJsonArray{profileText}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    // Login and profile are judged separately: a token alone signs in, and a stored profile is
    // loaded even without a token.
    const std::vector<Case> cases = {
        {"token without profile", QStringLiteral("abc"), QString(), true, false},
        {"profile stored as a JSON string", QStringLiteral("abc"), wrapped, true, true},
        {"profile stored as a bare object is ignored", QStringLiteral("abc"), profileText, true, false},
        {"undecodable profile", QStringLiteral("abc"), QStringLiteral("\"{not json"), true, false},
        {"no token", QString(), wrapped, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<QString, QString> seed;
        // An empty text in the table means that the key is absent, not that an empty value is
        // stored.
        if (!c.token.isEmpty()) {
            seed[QStringLiteral("user_token")] = c.token;
        }
        if (!c.storedProfile.isEmpty()) {
            seed[QStringLiteral("user_profile")] = c.storedProfile;
        }
        test::RegisteredStorage storage(seed);
        UserStore store;
        store.onInit();
        EXPECT_EQ(store.isLogin.get(), c.expectLogin);
        EXPECT_EQ(store.token(), c.token);
        EXPECT_EQ(store.profile.get() == sampleProfile(), c.expectProfile);
    }
}

TEST(UserStoreInit, SavedProfileAndTokenSurviveARestart)
{
    test::RegisteredStorage storage;
    {
        // The inner scope destroys the first store before the second one starts, so the second has
        // to get its values from storage.
        UserStore store;
        store.onInit();
        test::await(store.saveProfile(sampleProfile()));
        test::await(store.setToken(QStringLiteral("tok")));
        EXPECT_TRUE(store.isLogin.get());
    }
    UserStore restarted;
    restarted.onInit();
    EXPECT_TRUE(restarted.isLogin.get());
    EXPECT_EQ(restarted.token(), QStringLiteral("tok"));
    EXPECT_EQ(restarted.profile.get(), sampleProfile());
}

TEST(UserStore, AdminMeansExactlyTheAdminRole)
{
    test::RegisteredStorage storage;
    UserStore store;
    // The whole role list is searched for an exact, case-sensitive match; "SuperAdmin" contains
    // the word but does not count.
    const std::vector<std::pair<QStringList, bool>> cases = {
        {{QStringLiteral("SuperAdmin")}, false},
        {{QStringLiteral("Admin"), QStringLiteral("SuperAdmin")}, true},
        {{QStringLiteral("admin")}, false},
        {{}, false},
    };
    for (const auto& [roles, admin] : cases) {
        UserLoginResponseEntity profile;
        profile.roles = roles;
        store.profile.set(profile);
        EXPECT_EQ(store.isAdmin(), admin) << roles.join(QLatin1Char(',')).toStdString();
    }
}

// Both gates start closed, so a test decides when the server call and the cleanup may finish. The
// callbacks write to m_events, which therefore shows the order in which they ran.
class UserStoreLogout : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_store.onInit();
        m_store.setServerLogout([this]() -> QCoro::Task<> {
            // The token is read at the moment of the call, so the event also proves whether logout
            // had already cleared it.
            m_events << QStringLiteral("server(token=%1)").arg(m_store.token());
            co_await m_serverGate.wait();
            throw Exception(QStringLiteral("server down")); // a failed server logout never stops a logout
        });
        m_store.setSessionCleanupHandler([this]() -> QCoro::Task<> {
            m_events << QStringLiteral("cleanup start");
            co_await m_cleanupGate.wait();
            m_events << QStringLiteral("cleanup end");
        });
    }

    // The token is taken by value because the coroutine still needs it after the first co_await,
    // when a referenced argument could be gone.
    QCoro::Task<> signIn(QString token)
    {
        co_await m_store.saveProfile(sampleProfile());
        co_await m_store.setToken(token);
    }

    // Declared before the store, so it is built first and destroyed after it; the store needs the
    // storage for its whole life.
    test::RegisteredStorage m_storage;
    UserStore m_store;
    QStringList m_events;
    Gate m_serverGate;
    Gate m_cleanupGate;
};

TEST_F(UserStoreLogout, RunsCleanupBeforeTheServerCallAndClearsEverythingAfter)
{
    test::await(signIn(QStringLiteral("tok")));
    // With only the server gate open, the server call fails straight away and the logout is left
    // waiting for the cleanup.
    m_serverGate.open();
    bool done = false;
    // The coroutine uses the captures of this lambda object, so the lambda and done must outlive
    // it. Waiting for done below ensures that.
    auto logout = [&]() -> QCoro::Task<> {
        co_await m_store.onLogout();
        done = true;
    };
    detach(logout());
    // The cleanup runs up to its first wait before the server is told, and the token still travels.
    EXPECT_EQ(m_events, QStringList({QStringLiteral("cleanup start"), QStringLiteral("server(token=tok)")}));
    EXPECT_FALSE(done);
    m_cleanupGate.open();
    test::waitUntil([&] { return done; });
    // Logout finishes only after the cleanup has ended, even though the server call was over long
    // before.
    EXPECT_EQ(m_events.last(), QStringLiteral("cleanup end"));
    EXPECT_FALSE(m_store.isLogin.get());
    EXPECT_TRUE(m_store.token().isEmpty());
    EXPECT_EQ(m_store.profile.get(), UserLoginResponseEntity{});
    EXPECT_FALSE(m_storage.secure->values.contains(QStringLiteral("user_token")));
    EXPECT_FALSE(m_storage.secure->values.contains(QStringLiteral("user_profile")));
    EXPECT_FALSE(m_store.isLoggingOut());
}

TEST_F(UserStoreLogout, TellsTheServerOnlyWhenSignedInWithATokenAndAsked)
{
    struct Case
    {
        const char* name;
        bool signedIn;
        QString token;
        bool callServer;
        bool expectServer;
    };

    // The server is told only if all three conditions hold; each later row breaks one of them. The
    // token is removed in every row, including the one that starts signed out.
    const std::vector<Case> cases = {
        {"signed in with token", true, QStringLiteral("tok"), true, true},
        {"local logout", true, QStringLiteral("tok"), false, false},
        {"signed in without token", true, QString(), true, false},
        {"leftover token while signed out", false, QStringLiteral("tok"), true, false},
    };
    // Opened once for the whole table, so no logout in the loop is held up.
    m_serverGate.open();
    m_cleanupGate.open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_events.clear();
        test::await(m_store.setToken(c.token));
        // Set after the token, because storing a token can itself switch the login flag on, which
        // would spoil the signed-out row.
        m_store.isLogin.set(c.signedIn);
        test::await(m_store.onLogout(c.callServer));
        EXPECT_EQ(m_events.filter(QStringLiteral("server")).size(), c.expectServer ? 1 : 0);
        EXPECT_FALSE(m_storage.secure->values.contains(QStringLiteral("user_token")));
        EXPECT_TRUE(m_store.token().isEmpty());
    }
}

TEST_F(UserStoreLogout, ASecondLogoutWhileOneRunsReturnsAtOnce)
{
    test::await(signIn(QStringLiteral("tok")));
    bool firstDone = false;
    auto first = [&]() -> QCoro::Task<> {
        co_await m_store.onLogout();
        firstDone = true;
    };
    detach(first());
    // Both gates are still closed, so this await would never finish if the second call joined the
    // first one instead of returning.
    test::await(m_store.onLogout()); // returns while the first one waits for the server
    EXPECT_FALSE(firstDone);
    m_serverGate.open();
    m_cleanupGate.open();
    test::waitUntil([&] { return firstDone; });
    // A single start shows that the second call did not run the cleanup again.
    EXPECT_EQ(m_events.filter(QStringLiteral("cleanup start")).size(), 1);
}

TEST_F(UserStoreLogout, AFailedSecureDeleteReachesTheCallerWithTheFlagCleared)
{
    test::await(signIn(QStringLiteral("tok")));
    m_serverGate.open();
    m_cleanupGate.open();
    // Unlike a failed server call, a failed delete is not swallowed: the caller gets the
    // exception. The user still counts as signed out in memory, while the token stays in storage.
    m_storage.secure->failDeletes = true;
    EXPECT_THROW(test::await(m_store.onLogout()), Exception);
    EXPECT_FALSE(m_store.isLoggingOut());
    EXPECT_FALSE(m_store.isLogin.get());
    EXPECT_TRUE(m_storage.secure->values.contains(QStringLiteral("user_token")));
}

using json::Json;
using test::FakeReply;

// The staff list cache, fetched from the fake back-end through the real HTTP client.
class UserStoreStaffList : public test::WardApiFixture
{
protected:
    // Members are built before the constructor body runs, so the storage is already there when the
    // store is registered. The registry holds the shared pointer; m_store only borrows it.
    UserStoreStaffList()
    {
        m_store = &registry().put(std::make_shared<UserStore>(), {}, true);
    }

    test::RegisteredStorage m_storage;
    UserStore* m_store = nullptr;
};

TEST_F(UserStoreStaffList, UserListIsFetchedOnceAndAgainAfterAnEmptyAnswer)
{
    // Code 1 is an application error inside an HTTP 200 reply. It gives an empty list that is not
    // cached, so the next call asks again.
    answer("GET", "/UserAdmin/userlist", FakeReply::json(200, {{"code", 1}}));
    EXPECT_TRUE(test::await(m_store->getUserList()).empty());

    answer("GET",
           "/UserAdmin/userlist",
           FakeReply::json(200, {{"code", 0}, {"data", {{{"id", 3}, {"userName", "xnk_nurse"}}}}}));
    EXPECT_EQ(test::await(m_store->getUserList()).size(), 1u);
    // This answer must stay unused: another request would return zero entries, while the cache
    // still holds one.
    answer("GET", "/UserAdmin/userlist", FakeReply::json(200, {{"code", 0}, {"data", Json::array()}}));
    EXPECT_EQ(test::await(m_store->userList()).size(), 1u);
    // One request for the failed answer and one for the filled list; the last call added none.
    EXPECT_EQ(requestsTo(QStringLiteral("/UserAdmin/userlist")).size(), 2);
}

TEST_F(UserStoreStaffList, UserListOfTheSignedOutWardIsNotShownToTheNextUser)
{
    const auto staffOf = [](const char* nickName) {
        return FakeReply::json(200, {{"code", 0}, {"data", {{{"id", 1}, {"nickName", nickName}}}}});
    };
    answer("GET", "/UserAdmin/userlist", staffOf("吴护士"));
    EXPECT_EQ(test::await(m_store->getUserList()).at(0).nickName, QStringLiteral("吴护士"));

    // Passing false skips the server call but still drops the cached list, so the next fetch has
    // to go out.
    test::await(m_store->onLogout(false));
    answer("GET", "/UserAdmin/userlist", staffOf("钱护士"));
    EXPECT_EQ(test::await(m_store->getUserList()).at(0).nickName, QStringLiteral("钱护士"));
}

TEST_F(UserStoreStaffList, UserListFetchStartedBeforeALogoutDoesNotFillTheCache)
{
    answer("GET",
           "/UserAdmin/userlist",
           FakeReply::json(200, {{"code", 0}, {"data", {{{"id", 1}, {"nickName", "吴护士"}}}}})
               .delayedBy(std::chrono::milliseconds(300)));
    // The task starts running when it is created, so the fetch is under way although nobody awaits
    // it yet.
    QCoro::Task<std::vector<UserModel>> early = m_store->getUserList();
    // Waiting for the request to arrive places the logout between request and reply. Without it
    // the logout could come before the fetch and the test would prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return !requestsTo(QStringLiteral("/UserAdmin/userlist")).isEmpty(); }));
    test::await(m_store->onLogout(false));
    (void)test::await(std::move(early));

    answer("GET",
           "/UserAdmin/userlist",
           FakeReply::json(200, {{"code", 0}, {"data", {{{"id", 2}, {"nickName", "钱护士"}}}}}));
    // The early task was awaited first, so its late reply had its chance to fill the cache. Had it
    // done so, the name from before the logout would come back here.
    EXPECT_EQ(test::await(m_store->getUserList()).at(0).nickName, QStringLiteral("钱护士"));
}

} // namespace
} // namespace qv
