#pragma once

#include "api_test_fixture.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/store/user_store.h"
#include "common/utils/storage_paths.h"
#include "common/widgets/toast_service.h"
#include "fixtures/fake_setting_routes.h"
#include "fixtures/fake_threshold_routes.h"
#include "pages/setting/user_setting_controller.h"
#include "registered_storage.h"
#include "toolkit/service_registry.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <memory>

namespace qv::test {

// The settings controller's world, all real: the fake ward over HTTPS with its settings, alarm
// limits and audit log, storage in a temporary folder (also the data root of the download cache),
// the registered user store and threshold service, and a window that shows toasts. A test signs
// in as one of the back-end's accounts and makes the controller.
class SettingStation : public WardApiFixture
{
protected:
    SettingStation()
        : m_thresholds(installThresholdRoutes(m_backend, m_ward))
        , m_settings(installSettingRoutes(m_backend, m_thresholds))
    {
        FakeUser staff;
        staff.userName = QStringLiteral("staff");
        staff.password = QStringLiteral("Staff@1234");
        staff.nickName = QStringLiteral("李护士");
        staff.wardId = 3;
        staff.wardName = QStringLiteral("心内科");
        staff.roles = {QStringLiteral("Staff")};
        m_backend.addUser(staff);
        StoragePaths::setDataRootForTesting(m_dataRoot.path());
        store = &registry().put(std::make_shared<UserStore>(), {}, true);
        store->setServerLogout([]() -> QCoro::Task<> { co_return; });
        VitalSignAlarmThresholdService::ensureRegistered();
        window.resize(1280, 800);
        window.show();
        ToastService::setHost(&window);
        ToastService::setDisplayDuration(std::chrono::minutes(1));
        ToastService::setAnimationDuration(std::chrono::milliseconds(1));
    }

    ~SettingStation() override
    {
        if (m_controller) {
            registry().remove<UserSettingController>();
        }
        ToastService::setHost(nullptr);
        ToastService::setDisplayDuration(std::chrono::milliseconds(3000));
        ToastService::setAnimationDuration(std::chrono::milliseconds(300));
        StoragePaths::setDataRootForTesting(std::nullopt);
    }

    // The account's token for the HTTP client and its profile in the user store.
    void signInAs(const QString& userName)
    {
        signIn(userName);
        const std::optional<FakeUser> user = m_backend.user(userName);
        ASSERT_TRUE(user.has_value());
        UserLoginResponseEntity profile;
        profile.token = m_token;
        profile.nickName = user->nickName;
        profile.wardId = user->wardId;
        profile.wardName = user->wardName;
        profile.roles = user->roles;
        store->profile.set(profile);
        store->isLogin.set(true);
    }

    // Registered like the page does (onInit now, onReady on the next turn).
    UserSettingController& makeController()
    {
        m_controller = &registry().put(std::make_shared<UserSettingController>());
        return *m_controller;
    }

    VitalSignAlarmThresholdService& thresholdService()
    {
        return VitalSignAlarmThresholdService::ensureRegistered();
    }

    [[nodiscard]] QStringList toastTexts() const
    {
        QStringList texts;
        for (QWidget* toast : window.findChildren<QWidget*>(QStringLiteral("toast"))) {
            if (auto* label = toast->findChild<QLabel*>(QStringLiteral("toastText"))) {
                texts << label->text();
            }
        }
        return texts;
    }

    [[nodiscard]] QString downloadsDir() const
    {
        return m_dataRoot.filePath(QStringLiteral("downloads"));
    }

    RegisteredStorage m_storage;
    QTemporaryDir m_dataRoot;
    std::shared_ptr<FakeThresholdRoutes> m_thresholds;
    std::shared_ptr<FakeSettingRoutes> m_settings;
    UserStore* store = nullptr;
    UserSettingController* m_controller = nullptr;
    QWidget window;
};

} // namespace qv::test
