#pragma once

#include "api_test_fixture.h"
#include "common/store/user_store.h"
#include "common/widgets/toast_service.h"
#include "global/global.h"
#include "pages/report/upload_main/upload_main_controller.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/service_registry.h"

#include <QLabel>
#include <QWidget>

#include <chrono>
#include <memory>

namespace qv::upload::test {

using namespace std::chrono_literals;

// The upload page's controller against the fake back-end over HTTPS, with the ward's session
// history, a signed-in user of a chosen role and a window for toasts. Durations are short; the
// 1 s heartbeat check is left to the tests.
class UploadMainFixture : public qv::test::WardApiFixture
{
protected:
    UploadMainFixture()
    {
        Global::resetRuntimeStateForTesting();
        m_ward->addUploadedSessions();
        m_toastHost.resize(1600, 1000);
        ToastService::setHost(&m_toastHost);
        ToastService::setDisplayDuration(1min);
        ToastService::setAnimationDuration(1ms);
    }

    ~UploadMainFixture() override
    {
        if (m_controller != nullptr) {
            registry().remove<UploadMainController>({}, true);
        }
        ToastService::setHost(nullptr);
        ToastService::setDisplayDuration(3000ms);
        ToastService::setAnimationDuration(300ms);
        registry().remove<UserStore>({}, true);
        Global::resetRuntimeStateForTesting();
    }

    void signInAsSuperAdmin()
    {
        signInAs("admin", QStringLiteral("SuperAdmin"), 0, QString());
    }

    void signInAsCardiologyNurse()
    {
        signInAs("xnk_nurse", QStringLiteral("Nurse"), 3, QStringLiteral("心内科"));
    }

    void signInAs(const char* userName, const QString& role, qint64 wardId, const QString& wardName)
    {
        signIn(QString::fromLatin1(userName));
        UserLoginResponseEntity profile;
        profile.nickName = QString::fromLatin1(userName);
        profile.wardId = wardId;
        profile.wardName = wardName;
        profile.roles = {role};
        m_store->profile.set(profile);
        m_store->isLogin.set(true);
    }

    // Registers the controller as the frame does and waits for its first loads.
    // By default the 1 s heartbeat check waits for an hour: the tests run it themselves.
    UploadMainController& start(std::chrono::milliseconds heartbeatCheckInterval = 1h)
    {
        m_controller = &registry().put(std::make_shared<UploadMainController>());
        m_controller->heartbeatCheckInterval = heartbeatCheckInterval; // read by onReady, next turn
        m_controller->searchDelay = 20ms;
        m_controller->storageLoadingMinimum = 150ms;
        EXPECT_TRUE(qv::test::waitUntil([this] {
            const UploadMainState& s = m_controller->state();
            return !s.deviceList.get().empty() && !s.wards.get().empty() && !s.rooms.get().empty()
                   && !s.storageSessions.get().empty();
        }));
        return *m_controller;
    }

    [[nodiscard]] UploadMainState& state() const
    {
        return m_controller->state();
    }

    // SNs of a device list, in its order.
    [[nodiscard]] static QStringList sns(const DeviceList& devices)
    {
        QStringList list;
        for (const DeviceRef& device : devices) {
            list << device->deviceNumber;
        }
        return list;
    }

    [[nodiscard]] DeviceRef device(const QString& sn) const
    {
        for (const DeviceRef& entry : state().deviceList.get()) {
            if (entry->deviceNumber == sn) {
                return entry;
            }
        }
        return nullptr;
    }

    [[nodiscard]] QStringList shownToasts() const
    {
        QStringList texts;
        for (const QWidget* toast :
             m_toastHost.findChildren<QWidget*>(QStringLiteral("toast"), Qt::FindDirectChildrenOnly)) {
            texts << toast->findChild<QLabel*>(QStringLiteral("toastText"))->text();
        }
        return texts;
    }

    [[nodiscard]] int requestCount(const QString& path) const
    {
        return static_cast<int>(requestsTo(path).size());
    }

    qv::test::RegisteredStorage m_storage;
    UserStore* m_store = &registry().put(std::make_shared<UserStore>(), {}, true);
    QWidget m_toastHost;
    UploadMainController* m_controller = nullptr;
};

} // namespace qv::upload::test
