#pragma once

#include "api_test_fixture.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/store/user_store.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/toast_service.h"
#include "fixtures/fake_setting_routes.h"
#include "fixtures/fake_threshold_routes.h"
#include "registered_storage.h"
#include "toolkit/service_registry.h"

#include <QLabel>
#include <QWidget>

#include <chrono>
#include <memory>

namespace qv::test {

// The administration tabs' world, all real: the fake ward over HTTPS with its rights, alarm limits
// and audit log, the registered user store and threshold service, and a window that shows toasts
// and dialogs. A test signs in as one of the back-end's accounts.
class AdminStation : public WardApiFixture
{
protected:
    AdminStation()
        : m_thresholds(installThresholdRoutes(m_backend, m_ward))
        , m_settings(installSettingRoutes(m_backend, m_thresholds))
    {
        FakeUser admin;
        admin.userName = QStringLiteral("wardadmin");
        admin.password = QStringLiteral("Admin@1234");
        admin.nickName = QStringLiteral("周主任");
        admin.wardId = FakeWardData::cardiologyWardId;
        admin.wardName = QStringLiteral("心内科");
        admin.roles = {QStringLiteral("Admin")};
        m_backend.addUser(admin);
        store = &registry().put(std::make_shared<UserStore>(), {}, true);
        store->setServerLogout([]() -> QCoro::Task<> { co_return; });
        VitalSignAlarmThresholdService::ensureRegistered();
        window.resize(1600, 1000);
        window.show();
        ToastService::setHost(&window);
        ToastService::setDisplayDuration(std::chrono::minutes(1));
        ToastService::setAnimationDuration(std::chrono::milliseconds(1));
    }

    ~AdminStation() override
    {
        for (AppModalDialog* dialog : AppModalDialog::openDialogs(&window)) {
            dialog->close();
        }
        ToastService::setHost(nullptr);
        ToastService::setDisplayDuration(std::chrono::milliseconds(3000));
        ToastService::setAnimationDuration(std::chrono::milliseconds(300));
        registry().reset();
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

    [[nodiscard]] QStringList toastTexts() const
    {
        QStringList texts;
        for (QWidget* toast : window.findChildren<QWidget*>(QStringLiteral("toast"))) {
            if (auto* label = toast->findChild<QLabel*>(QStringLiteral("toastText"))) {
                texts << label->text().remove(QLatin1Char('\n')); // long texts are wrapped
            }
        }
        return texts;
    }

    [[nodiscard]] QList<AppModalDialog*> openDialogs() const
    {
        return AppModalDialog::openDialogs(&window);
    }

    RegisteredStorage m_storage;
    std::shared_ptr<FakeThresholdRoutes> m_thresholds;
    std::shared_ptr<FakeSettingRoutes> m_settings;
    UserStore* store = nullptr;
    QWidget window;
};

} // namespace qv::test
