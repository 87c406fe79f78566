/*
 * Checks that registering the alarm sound service twice leaves one and the same instance, and that
 * a logout ends its session. The logout runs the store's cleanup handler, which closes the global
 * session, and this raises the service's session generation by one.
 */
#include "common/services/alarm_sound_service.h"
#include "common/store/user_store.h"
#include "global/alarm_sound_registration.h"
#include "global/global.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/service_registry.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(AlarmSoundRegistration, RegistersTheEngineOnceAndEveryLogoutClearsItsSession)
{
    test::RegisteredStorage storage;
    UserStore& store = registry().put(std::make_shared<UserStore>(), {}, true);
    // A server logout that finishes at once, so no request leaves the test.
    store.setServerLogout([]() -> QCoro::Task<> { co_return; });
    // As the start-up installs it: the session teardown ends with the alarms.
    store.setSessionCleanupHandler([] { return Global::closeAuthenticatedSession(); });
    registerAlarmSoundService();
    registerAlarmSoundService();
    AlarmSoundService& alarms = AlarmSoundService::to();
    const auto generation = alarms.sessionGeneration();

    store.isLogin.set(true);
    test::await(store.onLogout(false));
    EXPECT_EQ(alarms.sessionGeneration(), generation + 1);
    EXPECT_EQ(&AlarmSoundService::to(), &alarms);
    Global::resetRuntimeStateForTesting();
}

} // namespace
} // namespace qv
