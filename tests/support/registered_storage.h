#pragma once

#include "common/services/storage_service.h"
#include "fixtures/in_memory_secure_storage_backend.h"
#include "test_support.h"
#include "toolkit/service_registry.h"

#include <QTemporaryDir>

#include <memory>

namespace qv::test {

// A StorageService over a temporary folder and an in-memory secure store, registered in a fresh
// registry for the lifetime of the fixture. `secure` stays reachable for seeding and failure
// injection.
class RegisteredStorage
{
public:
    explicit RegisteredStorage(std::map<QString, QString> secureSeed = {})
    {
        registry().reset();
        auto backend = std::make_unique<InMemorySecureStorageBackend>();
        secure = backend.get();
        secure->values = std::move(secureSeed);
        auto storage = std::make_shared<StorageService>(m_dir.path(), std::move(backend));
        await(storage->init());
        registry().put(storage, {}, true);
        service = storage.get();
    }

    ~RegisteredStorage()
    {
        registry().reset();
    }

    RegisteredStorage(const RegisteredStorage&) = delete;
    RegisteredStorage& operator=(const RegisteredStorage&) = delete;

    InMemorySecureStorageBackend* secure = nullptr;
    StorageService* service = nullptr;

private:
    QTemporaryDir m_dir;
};

} // namespace qv::test
