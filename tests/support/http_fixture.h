#pragma once

#include "common/apis/http_util.h"
#include "common/apis/user_api.h"
#include "common/utils/sm4/app_sm4_crypto.h"
#include "fixtures/fake_backend.h"
#include "test_support.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace qv::test {

// The station's HTTP client pointed at a fake back-end on loopback. The hooks the station sets at
// start-up are the fixture's own: a sign-in token it holds, a refusal switch, and a record of what
// would be shown (failure texts and warnings) and of the profiles the token check saves.
class HttpFixture : public ::testing::Test
{
protected:
    HttpFixture()
        : HttpFixture(0)
    {
    }

    // A fixed port: the station's built-in address (8443) for the tests that start a real
    // station against this back-end.
    explicit HttpFixture(quint16 fixedPort)
        : m_backend(m_masterKey,
                    {FakeUser{.userName = QStringLiteral("nurse"),
                              .password = QStringLiteral("Pass@1234"),
                              .nickName = QStringLiteral("护士甲"),
                              .wardId = 3,
                              .wardName = QStringLiteral("心内科"),
                              .roles = {QStringLiteral("Admin")}}},
                    fixedPort)
    {
        auto http = std::make_unique<HttpUtil>(QUrl(m_backend.baseUrl()), m_masterKey, []() -> QCoro::Task<QString> {
            co_return QString(64, QLatin1Char('c'));
        });
        http->addCaCertificates(m_backend.caCertificatePem());
        m_http = http.get();
        HttpUtil::setInstanceForTesting(std::move(http));
        HttpUtil::setHooks(HttpHooks{
            .refuseRequests = [this] { return m_refusing; },
            .authHeaders =
                [this] {
                    AppSm4Headers headers;
                    if (!m_token.isEmpty()) {
                        headers.append({"Authorization", "Bearer " + m_token.toUtf8()});
                    }
                    headers.append({"X-DeviceType", QByteArray("windows")});
                    headers.append({"X-DeviceName", clientKey.toUtf8()});
                    return headers;
                },
            .failureObserver =
                [this](const HttpFailureNotice& notice) {
                    m_notices.push_back(notice);
                    if (notice.reaction == HttpFailureNotice::Reaction::showError) {
                        m_shown << QStringLiteral("error: ") + notice.text;
                    }
                },
        });
        UserAPI::setHooks(UserApiHooks{
            .warn = [this](const QString& text) { m_shown << QStringLiteral("warning: ") + text; },
            .saveProfile = [this](UserLoginResponseEntity profile) -> QCoro::Task<> {
                m_savedProfiles.push_back(std::move(profile));
                co_return;
            },
        });
    }

    ~HttpFixture() override
    {
        UserAPI::setHooks({});
        HttpUtil::setHooks({});
        HttpUtil::setInstanceForTesting(nullptr);
    }

    HttpFixture(const HttpFixture&) = delete;
    HttpFixture& operator=(const HttpFixture&) = delete;

    void signIn(const QString& userName = QStringLiteral("nurse"))
    {
        m_token = m_backend.issueToken(userName);
    }

    // GET "/echo" answers with the Authorization header the request arrived with, as "data"; a
    // request that carries the caller's own header shows whether the client replaced it.
    [[nodiscard]] nlohmann::ordered_json authorizationSeenWith(const QString& callerAuthorization)
    {
        m_backend.onJson(QStringLiteral("GET"), QStringLiteral("/echo"), [](const FakeRequest& request) {
            return FakeReply::json(200, {{"code", 0}, {"data", request.header("Authorization").toStdString()}});
        });
        HttpRequestOptions options;
        options.headers.append(qMakePair(QByteArray("Authorization"), callerAuthorization.toUtf8()));
        return test::await(m_http->get(QStringLiteral("/echo"), {}, options))["data"];
    }

    // What the station would have shown so far, its kind in front: "error: ...", "warning: ...".
    [[nodiscard]] QStringList toasts() const
    {
        return m_shown;
    }

    inline static const QString clientKey = QStringLiteral("windows-test-station");

    QByteArray m_masterKey = AppSm4Crypto::randomBytes(16);
    FakeBackend m_backend;
    HttpUtil* m_http = nullptr;
    QString m_token;
    bool m_refusing = false;
    std::vector<HttpFailureNotice> m_notices;
    std::vector<UserLoginResponseEntity> m_savedProfiles;
    QStringList m_shown;
};

} // namespace qv::test
