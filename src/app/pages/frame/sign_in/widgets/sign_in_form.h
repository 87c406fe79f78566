#pragma once

#include "toolkit/subscription.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QLineEdit;
class QWidget;

namespace qv {

class AppButton;
class PasswordVisibilityButton;
class SignInController;

// The controls of one sign-in layout that the controller drives.
struct SignInFormParts
{
    QLineEdit* userName = nullptr;
    QLineEdit* password = nullptr;
    PasswordVisibilityButton* eye = nullptr;
    AppButton* submit = nullptr;
    AppButton* emergency = nullptr;
    AppButton* forgot = nullptr;
    // Locked while a sign-in runs.
    QWidget* form = nullptr;
    // Shows or hides the password's characters.
    std::function<void(bool obscured)> setObscured;
};

// Joins a layout's controls to the controller both ways: texts, the eye, the submit that is open
// only while no server check is pending or failed, the focus requests and the lock while signing in.
class SignInFormWiring : public QObject
{
    Q_OBJECT

public:
    SignInFormWiring(SignInController& controller, SignInFormParts parts, QObject* parent);

private:
    QPointer<SignInController> m_controller;
    SignInFormParts m_parts;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
