#pragma once

#include "common/services/storage_service.h"
#include "common/store/user_store.h"
#include "in_memory_secure_storage_backend.h"
#include "toolkit/service_registry.h"

#include <QTemporaryDir>

#include <QCoroTask>

#include <memory>

namespace qv::bench {

// The receive dispatch drops device frames while nobody is signed in; the settings it reads live
// in a throw-away folder.
inline void signIn()
{
    static QTemporaryDir folder;
    if (registry().tryFind<StorageService>() == nullptr) {
        auto storage =
            std::make_shared<StorageService>(folder.path(), std::make_unique<test::InMemorySecureStorageBackend>());
        QCoro::waitFor(storage->init());
        registry().put(storage, {}, true);
    }
    if (registry().tryFind<UserStore>() == nullptr) {
        registry().put(std::make_shared<UserStore>(), {}, true);
    }
    registry().find<UserStore>().isLogin.set(true);
}

} // namespace qv::bench
