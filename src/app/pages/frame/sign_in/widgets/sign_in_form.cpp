/*
 * Connects one layout's controls to the sign-in controller, so both layouts share the same
 * behaviour. Edits and clicks go to the controller, and its observable values come back through
 * listeners held in m_subscriptions. State that shapes the controls is also applied once during
 * construction, so they start out right. Handlers that call the controller check a QPointer first,
 * as it may be destroyed earlier.
 */
#include "sign_in_form.h"

#include "common/widgets/buttons/app_button.h"
#include "common/widgets/inputs/password_visibility_button.h"
#include "pages/frame/sign_in/sign_in_controller.h"
#include "toolkit/detach.h"

#include <QLineEdit>

namespace qv {

namespace {

// The comparison ends the round trip: typing sets the observable, whose listener comes back here
// with the same text. It also spares the cursor, which setText would move to the end.
void mirror(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text) {
        edit->setText(text);
    }
}

} // namespace

// Only eye and setObscured may be left empty; the other parts are used without a check.
SignInFormWiring::SignInFormWiring(SignInController& controller, SignInFormParts parts, QObject* parent)
    : QObject(parent)
    , m_controller(&controller)
    , m_parts(std::move(parts))
{
    QPointer<SignInController> guard(&controller);
    connect(m_parts.userName, &QLineEdit::textChanged, this, [guard](const QString& text) {
        if (guard) {
            guard->userNameText.set(text);
        }
    });
    connect(m_parts.password, &QLineEdit::textChanged, this, [guard](const QString& text) {
        if (guard) {
            guard->passwordText.set(text);
        }
    });
    m_subscriptions.push_back(
        controller.userNameText.listen([this](const QString& text) { mirror(m_parts.userName, text); }));
    m_subscriptions.push_back(
        controller.passwordText.listen([this](const QString& text) { mirror(m_parts.password, text); }));

    if (m_parts.eye) {
        connect(m_parts.eye, &QAbstractButton::clicked, this, [guard] {
            if (guard) {
                guard->state.passwordVisible.set(!guard->state.passwordVisible.get());
            }
        });
    }
    const auto applyVisibility = [this](bool visible) {
        if (m_parts.eye) {
            m_parts.eye->setObscured(!visible);
        }
        if (m_parts.setObscured) {
            m_parts.setObscured(!visible);
        }
    };
    m_subscriptions.push_back(controller.state.passwordVisible.listen(applyVisibility));
    applyVisibility(controller.state.passwordVisible.get());

    const auto applyStatus = [this, guard](SignInServerStatus status) {
        if (status == SignInServerStatus::idle) {
            m_parts.submit->setOnPressed([guard] {
                if (guard) {
                    detach(guard->handleSignIn());
                }
            });
        } else {
            // Both checking and offline remove the handler, so a press starts no sign-in.
            m_parts.submit->setOnPressed(nullptr);
        }
    };
    m_subscriptions.push_back(controller.state.serverStatus.listen(applyStatus));
    applyStatus(controller.state.serverStatus.get());

    m_parts.emergency->setOnPressed([guard] {
        if (guard) {
            guard->handleEmergencyLogin();
        }
    });
    m_parts.forgot->setOnPressed([guard] {
        if (guard) {
            guard->handleFogotPassword();
        }
    });

    const auto applyLock = [this](bool signingIn) { m_parts.form->setEnabled(!signingIn); };
    m_subscriptions.push_back(controller.state.isSigningIn.listen(applyLock));
    applyLock(controller.state.isSigningIn.get());

    connect(&controller, &SignInController::focusRequested, this, [this](SignInField field) {
        // Any field other than userName leads to the password.
        QLineEdit* edit = field == SignInField::userName ? m_parts.userName : m_parts.password;
        edit->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace qv
