/*
 * Builds the narrow sign-in page from ordinary Qt layouts in fixed logical pixels, with none of
 * the design-unit scaling used by the wide page. All the work happens in the constructor: it
 * creates the logo tile, the form and the footer, stacks them in a column and passes the form's
 * controls to SignInFormWiring. From then on the wiring carries texts, button presses and state
 * between the controls and the controller, and the layouts handle every resize.
 */
#include "phone_frame.h"

#include "common/style/app_theme.h"
#include "common/utils/input_formatters.h"
#include "common/widgets/buttons/app_button.h"
#include "common/widgets/inputs/ascii_input_mode.h"
#include "common/widgets/inputs/input_form_field.h"
#include "common/widgets/inputs/password_visibility_button.h"
#include "global/global.h"
#include "pages/frame/entry_logo.h"
#include "pages/frame/sign_in/sign_in_controller.h"
#include "sign_in_footer.h"
#include "sign_in_form.h"
#include "sign_in_server_status_panel.h"
#include "toolkit/detach.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace qv {

namespace {

const QColor kSubmitBlue(0x29, 0x67, 0xFF);

// The button gets no press handler here; SignInFormWiring attaches it at the end of the
// constructor.
AppButton* linkButton(const QString& text, const QString& key, QWidget* parent)
{
    auto* button = new AppButton({.variant = AppButtonVariant::Text,
                                  .text = text,
                                  .style = {.foregroundColor = QColor(0x5B, 0x67, 0x7A), .font = AppTheme::font(14)}},
                                 parent);
    button->setObjectName(key);
    return button;
}

} // namespace

PhoneFrameWidget::PhoneFrameWidget(SignInController& controller, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("signInPhoneFrame"));
    // A QWidget subclass does not draw a style sheet background by itself; this attribute makes Qt
    // paint it.
    setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps the background off the child widgets, which would otherwise
    // take it on too.
    setStyleSheet(QStringLiteral("#signInPhoneFrame { background: #F3F6FB; }"));

    auto* tile = new QWidget(this);
    tile->setObjectName(QStringLiteral("signInLogoTile"));
    tile->setAttribute(Qt::WA_StyledBackground);
    tile->setStyleSheet(QStringLiteral("#signInLogoTile { background: white; border-radius: 16px; }"));
    auto* tileColumn = new QVBoxLayout(tile);
    tileColumn->setContentsMargins(24, 20, 24, 16);
    auto* logo = new QLabel(tile);
    // Fits the logo into a 72 × 72 box without distorting it, so a logo that is not square ends up
    // smaller in one direction.
    logo->setPixmap(entryLogo().scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignCenter);
    auto* name = new QLabel(Global::appDisplayName(), tile);
    name->setObjectName(QStringLiteral("signInAppName"));
    // Shows the name literally, even if it contains characters that look like markup.
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    name->setFont(AppTheme::font(18, QFont::Bold));
    tileColumn->addWidget(logo);
    tileColumn->addWidget(name);

    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("signInPhoneForm"));
    form->setFixedWidth(static_cast<int>(kFormWidth));
    auto* userName = new InputFormField({.label = QStringLiteral("手机号"),
                                         .hint = QStringLiteral("输入手机号"),
                                         .inputFormatters = {std::make_shared<AccountInputFormatter>()}},
                                        form);
    userName->setObjectName(QStringLiteral("sign-in-username-field"));
    // Keys of a user name are plain ASCII: the input method is switched off while it has focus.
    new AsciiInputMode(userName->lineEdit(), true);
    auto* eye = new PasswordVisibilityButton(true);
    auto* password = new InputFormField(
        {.label = QStringLiteral("密码"), .hint = QStringLiteral("输入密码"), .isPassword = true, .suffixIcon = eye},
        form);
    password->setObjectName(QStringLiteral("sign-in-password-field"));

    // Becomes null once the controller is destroyed, so a late press on the retry button does
    // nothing.
    const QPointer<SignInController> guard(&controller);
    auto* statusPanel = new SignInServerStatusPanel(
        controller.state.serverStatus,
        [guard] {
            if (guard) {
                detach(guard->checkServerConnection());
            }
        },
        form);
    // Created without a press handler, because whether a press may sign in depends on the server
    // status that the wiring watches.
    auto* submit = new AppButton({.variant = AppButtonVariant::Filled,
                                  .text = QStringLiteral("登录"),
                                  .style = {.backgroundColor = kSubmitBlue,
                                            .foregroundColor = Qt::white,
                                            .cornerRadius = 8,
                                            .minimumSize = QSize(140, 44),
                                            .font = AppTheme::font(16, QFont::DemiBold)}},
                                 form);
    submit->setObjectName(QStringLiteral("sign-in-submit-button"));
    submit->setFixedSize(140, 44);
    AppButton* emergency =
        linkButton(QStringLiteral("紧急登录"), QStringLiteral("sign-in-emergency-login-button"), form);
    AppButton* forgot = linkButton(QStringLiteral("忘记密码?"), QStringLiteral("signInForgotPasswordButton"), form);

    auto* formColumn = new QVBoxLayout(form);
    // No margins, so the fields use the full 295 pixels of the form.
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(12);
    formColumn->addWidget(userName);
    formColumn->addWidget(password);
    // The panel hides itself while the status is idle. A hidden widget takes no room in the
    // layout, so the submit button moves up then and down again when a message appears.
    formColumn->addWidget(statusPanel);
    formColumn->addWidget(submit, 0, Qt::AlignRight);
    auto* links = new QHBoxLayout;
    // Equal stretches on both sides keep the two links centred.
    links->addStretch();
    links->addWidget(emergency);
    links->addWidget(forgot);
    links->addStretch();
    formColumn->addLayout(links);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(16, 24, 16, 12);
    // Spare height is split 1 to 2 between this stretch and the one below the form, so the content
    // sits above the middle. With 300 pixels to spare, 100 go above and 200 below.
    page->addStretch(1);
    page->addWidget(tile, 0, Qt::AlignHCenter);
    page->addSpacing(24);
    page->addWidget(form, 0, Qt::AlignHCenter);
    page->addStretch(2);
    page->addWidget(sign_in::buildSignInFooter(this));

    // Must follow the creation of all the controls, since it connects them and applies the current
    // state straight away. Only the form is locked during a sign-in; the tile and the footer lie
    // outside it.
    new SignInFormWiring(controller,
                         {.userName = userName->lineEdit(),
                          .password = password->lineEdit(),
                          .eye = eye,
                          .submit = submit,
                          .emergency = emergency,
                          .forgot = forgot,
                          .form = form,
                          .setObscured = [password](bool obscured) { password->setObscureText(obscured); }},
                         this);
}

} // namespace qv
