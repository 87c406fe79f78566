#pragma once

#include "common/apis/http_util.h"
#include "common/store/user_store.h"
#include "common/utils/sm4/app_sm4_crypto.h"
#include "common/widgets/toast_service.h"
#include "fixtures/fake_backend.h"
#include "global/global.h"
#include "registered_storage.h"
#include "toolkit/router.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace qv::test {

// The station's HTTP client pointed at a fake back-end on loopback, with a registered user store,
// a headless router that knows "/sign_in" and "/application", and a window that collects toasts.
class HttpFixture : public ::testing::Test
{
protected:
    HttpFixture()
        : m_backend(m_masterKey,
                    {FakeUser{.userName = QStringLiteral("nurse"),
                              .password = QStringLiteral("Pass@1234"),
                              .nickName = QStringLiteral("护士甲"),
                              .wardId = 3,
                              .wardName = QStringLiteral("心内科"),
                              .roles = {QStringLiteral("Admin")}}})
    {
        auto http = std::make_unique<HttpUtil>(QUrl(m_backend.baseUrl()), m_masterKey, []() -> QCoro::Task<QString> {
            co_return QString(64, QLatin1Char('c'));
        });
        http->addCaCertificates(m_backend.caCertificatePem());
        m_http = http.get();
        HttpUtil::setInstanceForTesting(std::move(http));

        m_store = &registry().put(std::make_shared<UserStore>(), {}, true);
        router().reset();
        for (const char* name : {"/sign_in", "/application"}) {
            router().addRoute(RouteDefinition{.name = QString::fromLatin1(name)});
        }
        router().offAllNamed(QStringLiteral("/application"));
        m_window.resize(800, 600);
        ToastService::setHost(&m_window);
        ToastService::setAnimationDuration(std::chrono::milliseconds(0));
    }

    ~HttpFixture() override
    {
        ToastService::setHost(nullptr);
        ToastService::setAnimationDuration(std::chrono::milliseconds(300));
        HttpUtil::setInstanceForTesting(nullptr);
        router().reset();
        Global::resetRuntimeStateForTesting();
    }

    void signIn(const QString& userName = QStringLiteral("nurse"))
    {
        await(m_store->setToken(m_backend.issueToken(userName)));
        m_store->isLogin.set(true);
    }

    // Texts of the toasts shown so far (their kind in front: "error: ...").
    QStringList toasts() const
    {
        QStringList texts;
        for (QWidget* toast : m_window.findChildren<QWidget*>(QStringLiteral("toast"))) {
            if (auto* label = toast->findChild<QWidget*>(QStringLiteral("toastText"))) {
                texts << toast->property("kind").toString() + QStringLiteral(": ") + label->property("text").toString();
            }
        }
        return texts;
    }

    QByteArray m_masterKey = AppSm4Crypto::randomBytes(16);
    RegisteredStorage m_storage;
    FakeBackend m_backend;
    HttpUtil* m_http = nullptr;
    UserStore* m_store = nullptr;
    QWidget m_window;
};

} // namespace qv::test
