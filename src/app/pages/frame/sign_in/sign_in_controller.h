#pragma once

#include "sign_in_state.h"
#include "toolkit/controller.h"

#include <QString>
#include <QVariantMap>

#include <QCoroTask>

namespace qv {

struct UserLoginResponseEntity;

namespace SignInRouteArguments {
// True only when the arguments hold "recheckServer" as the value true.
[[nodiscard]] bool shouldRecheckServer(const QVariantMap& arguments);
} // namespace SignInRouteArguments

enum class SignInField
{
    userName,
    password,
};

// The sign-in page's logic: server check, sign-in with forced password change and expiry
// warning, and the emergency login. One per visit of "/sign_in".
class SignInController : public Controller
{
    Q_OBJECT

public:
    SignInController() = default;

    void onReady() override;
    void onClose() override;

    QCoro::Task<> handleSignIn();
    QCoro::Task<> checkServerConnection();
    void handleFogotPassword();
    void handleEmergencyLogin();
    void focusPasswordInput();

    SignInState state;
    // The two fields' texts; the page mirrors them both ways.
    Observable<QString> userNameText;
    Observable<QString> passwordText;

signals:
    void focusRequested(qv::SignInField field);

private:
    QCoro::Task<> openEmergencyLogin();
    QCoro::Task<> continueAfterLogin(UserLoginResponseEntity profile, QString password, int trace);
};

} // namespace qv
