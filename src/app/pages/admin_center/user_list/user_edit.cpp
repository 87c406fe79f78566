/*
 * Builds the account form in its constructor and turns it into a UserModel when the dialog is
 * confirmed. The four observables for status, ward id, ward name and role ids hold the choices
 * made so far, while names and password stay in their input fields until confirm() reads them.
 * Status and role clicks pass through one shared guard into the observables, and syncChoices()
 * then copies the observables back onto the buttons. confirm() checks the form, the passwords and
 * the roles in that order and hands a new account to the submit action, together with the frame to
 * close.
 */
#include "user_edit.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/input_formatters.h"
#include "common/utils/input_validators.h"
#include "common/utils/role_display.h"
#include "common/widgets/buttons/tap_guard.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/ascii_input_mode.h"
#include "common/widgets/inputs/input_field.h"
#include "common/widgets/inputs/input_look.h"
#include "common/widgets/inputs/password_visibility_button.h"
#include "common/widgets/toast_service.h"
#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/admin_widgets.h"
#include "pages/admin_center/user_role_policy.h"

#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

// Gives the message for a zero-length text and nullopt, meaning no objection, for anything else.
// Nothing is trimmed here.
std::optional<QString> requireText(const QString& text, const QString& message)
{
    if (text.isEmpty()) {
        return message;
    }
    return std::nullopt;
}

} // namespace

UserEdit::UserEdit(std::vector<RoleModel> roles,
                   bool isAdd,
                   SubmitAction onSubmit,
                   UserModel user,
                   std::vector<WardModel> wardOptions,
                   QWidget* parent)
    : QWidget(parent)
    , m_roles(std::move(roles))
    , m_isAdd(isAdd)
    , m_onSubmit(std::move(onSubmit))
    , m_user(std::move(user))
    , m_wardOptions(std::move(wardOptions))
    , m_choiceGuard(new TapGuard(TapGuardRule::Throttle, std::chrono::milliseconds(200), this))
{
    setObjectName(QStringLiteral("userEdit"));
    const bool superAdmin = admin::isSuperAdmin();
    // The observables are filled before any widget is built, because the ward row reads wardId
    // while it is being made and syncChoices() reads status and selectedRoleIds at the end.
    status.set(m_user.status);
    wardId.set(m_user.wardId);
    wardName.set(m_user.wardName);
    selectedRoleIds.set(user_role_policy::resolveInitialSelectedRoleIds(m_roles, m_user.roles, m_isAdd, superAdmin));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(AppScale::gap(20, 10)));

    // Without ward options there is no ward row, and wardId keeps the value that came with the
    // user.
    if (!m_wardOptions.empty()) {
        column->addWidget(admin::wardChoiceRow(QStringLiteral("科室名"),
                                               QStringLiteral("userWardDropdown"),
                                               m_wardOptions,
                                               wardId.get(),
                                               superAdmin,
                                               [this](std::int64_t id, const QString& name) {
                                                   // Id and name are set together, since confirm()
                                                   // reads both and the account must carry a matching
                                                   // pair.
                                                   wardId.set(id);
                                                   wardName.set(name);
                                                   m_user.wardId = id;
                                               }));
    }

    InputFieldOptions nameOptions;
    nameOptions.inputFormatters = {std::make_shared<AccountInputFormatter>()};
    nameOptions.autocorrect = false;
    nameOptions.enableSuggestions = false;
    nameOptions.validator = [](const QString& text) { return requireText(text, QStringLiteral("请输入用户名")); };
    m_userName = buildInputField(20, QStringLiteral("用户名"), nameOptions);
    m_userName->setObjectName(QStringLiteral("userNameField"));
    m_userName->setLoadedText(m_user.userName);
    // Account names are ASCII: the input method stays closed while the field has the focus.
    new AsciiInputMode(m_userName->lineEdit(), true);
    column->addWidget(m_userName);

    InputFieldOptions nickOptions;
    nickOptions.validator = [](const QString& text) { return requireText(text, QStringLiteral("请输入昵称")); };
    m_nickName = buildInputField(20, QStringLiteral("昵称"), nickOptions);
    m_nickName->setObjectName(QStringLiteral("nickNameField"));
    m_nickName->setLoadedText(m_user.nickName);
    column->addWidget(m_nickName);

    // The password fields exist only when adding. When editing, both pointers stay null, and code
    // that uses them has to test for that as confirm() does.
    if (m_isAdd) {
        const auto passwordField = [](const QString& label, TextValidator validator) {
            // The button is made first because it goes into the options as the suffix icon. It can
            // be bound only afterwards, once the field has a line edit.
            auto* eye = new PasswordVisibilityButton(true);
            InputFieldOptions options;
            options.isPassword = true;
            options.obscureText = true;
            options.suffixIcon = eye;
            options.validator = std::move(validator);
            auto* field = buildInputField(20, label, options);
            eye->bindTo(field->lineEdit());
            return field;
        };
        // The password is checked exactly as it will be sent: blanks around it count.
        m_password =
            passwordField(QStringLiteral("密码"), [](const QString& text) { return duValidateAccountPassword(text); });
        m_password->setObjectName(QStringLiteral("passwordField"));
        column->addWidget(m_password);
        // The first check that fails gives the message: empty, then longer than 20, then
        // different. A confirmation of 21 characters is therefore told about its length even if
        // both fields agree. The first field is read through m_password at validation time, so a
        // later change to it counts.
        m_confirm = passwordField(QStringLiteral("确认密码"), [this](const QString& text) -> std::optional<QString> {
            if (text.isEmpty()) {
                return QStringLiteral("请输入确认密码");
            }
            if (text.size() > 20) {
                return QStringLiteral("密码不能超过 20 位");
            }
            if (text != m_password->text()) {
                return QStringLiteral("两次输入的密码不一致");
            }
            return std::nullopt;
        });
        m_confirm->setObjectName(QStringLiteral("confirmPasswordField"));
        column->addWidget(m_confirm);
    }

    auto* statusChoices = new QWidget;
    auto* statusLayout = new QHBoxLayout(statusChoices);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    // The values 0 and 1 are also the positions of the buttons in m_statusButtons. syncChoices()
    // compares position with status, so reordering these entries or leaving a gap would mark the
    // wrong button.
    for (const auto& [label, value] :
         std::vector<std::pair<QString, std::int64_t>>{{QStringLiteral("启用"), 0}, {QStringLiteral("禁用"), 1}}) {
        auto* option = new QRadioButton(label);
        option->setObjectName(QStringLiteral("statusOption%1").arg(value));
        // The marks come from syncChoices(), not from Qt's grouping. With auto-exclusion on, Qt
        // refuses to uncheck the checked button of a group, so a state with no button marked could
        // not be restored.
        option->setAutoExclusive(false);
        option->setFont(AppTheme::font(AppScale::font(20, 14)));
        // Qt has already toggled the button when clicked arrives. syncChoices() runs whether or
        // not the guard let the press through: a dropped press leaves status as it was and the
        // mark goes back, and a click on the option already chosen is marked again instead of
        // being switched off.
        connect(option, &QAbstractButton::clicked, this, [this, value = value] {
            m_choiceGuard->press([this, value] { status.set(value); });
            syncChoices();
        });
        m_statusButtons.push_back(option);
        statusLayout->addWidget(option);
    }
    statusLayout->addStretch(1);
    column->addWidget(buildChoiceRow(QStringLiteral("状态"), statusChoices));

    auto* roleChoices = new QWidget;
    auto* roleLayout = new QHBoxLayout(roleChoices);
    roleLayout->setContentsMargins(0, 0, 0, 0);
    // The buttons are made from m_shownRoles in its order, so position i means the same role in
    // m_shownRoles and m_roleButtons. syncChoices() depends on that.
    m_shownRoles = user_role_policy::getDisplayRolesForEditor(m_roles, superAdmin);
    for (const RoleModel& role : m_shownRoles) {
        auto* option = new QRadioButton(getDisplayRoleName(role.name));
        option->setObjectName(QStringLiteral("roleOption%1").arg(role.id));
        option->setAutoExclusive(false);
        option->setFont(AppTheme::font(AppScale::font(20, 14)));
        // A role the signed-in user may not give is shown grey and cannot be chosen.
        option->setEnabled(user_role_policy::isRoleSelectableForEditor(superAdmin, role));
        const std::int64_t id = role.id;
        // A click replaces the whole selection: with {3} chosen, clicking role 5 gives {5}. The id
        // is captured by value, so the handler does not depend on the loop's reference.
        connect(option, &QAbstractButton::clicked, this, [this, id] {
            m_choiceGuard->press([this, id] { selectedRoleIds.set({id}); });
            syncChoices();
        });
        m_roleButtons.push_back(option);
        roleLayout->addWidget(option);
    }
    roleLayout->addStretch(1);
    column->addWidget(buildChoiceRow(QStringLiteral("角色"), roleChoices));
    // Puts the initial status and role on the buttons, which are all unmarked until here.
    syncChoices();

    // The title goes by the id, 0 being a new account, while the password fields go by m_isAdd. A
    // caller has to keep the two in step.
    m_frame = admin::editDialogFrame(this,
                                     m_user.id == 0 ? QStringLiteral("添加用户") : QStringLiteral("编辑用户"),
                                     1000,
                                     1100,
                                     [this]() -> QCoro::Task<> { co_await confirm(); });
    m_frame->setObjectName(QStringLiteral("userEditFrame"));
}

QWidget* UserEdit::buildChoiceRow(const QString& label, QWidget* choices)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(AppScale::w(20)));
    layout->addWidget(buildInputLabel(label));
    layout->addWidget(choices, 1);
    return row;
}

// Sets every mark from the observables and never the other way round. Status 1 marks the second
// button; a status other than 0 or 1 marks neither.
void UserEdit::syncChoices()
{
    for (std::size_t i = 0; i < m_statusButtons.size(); ++i) {
        m_statusButtons[i]->setChecked(static_cast<std::int64_t>(i) == status.get());
    }
    const std::vector<std::int64_t>& selected = selectedRoleIds.get();
    // Just the first selected id is shown. The empty test has to stand before front(), which is
    // undefined on an empty vector. An id that is not among the shown roles leaves all role
    // buttons unmarked.
    for (std::size_t i = 0; i < m_roleButtons.size(); ++i) {
        m_roleButtons[i]->setChecked(!selected.empty() && selected.front() == m_shownRoles[i].id);
    }
}

QCoro::Task<> UserEdit::confirm()
{
    if (!admin::formReadyWithWard(this, wardId.get())) {
        co_return;
    }
    // When editing there are no password fields, so both texts are empty, the comparison passes
    // and the account goes out with an empty password.
    const QString password = m_password != nullptr ? m_password->text() : QString();
    const QString confirmation = m_confirm != nullptr ? m_confirm->text() : QString();
    if (password != confirmation) {
        ToastService::error(QStringLiteral("两次输入的密码不一致"), this);
        co_return;
    }
    // Roles are resolved from the full m_roles, not just the ones shown, together with the chosen
    // ids. An empty result stops the submission below.
    const std::vector<UserRoleModel> roles =
        user_role_policy::resolveSubmittedRoles(m_roles, admin::isSuperAdmin(), selectedRoleIds.get());
    if (roles.empty()) {
        ToastService::error(QStringLiteral("请至少选择一个角色"), this);
        co_return;
    }
    // A new model is filled because m_user still holds the names, status and roles it was opened
    // with. The id and deleteTime come from m_user, as the form has no input for them. A field not
    // set here goes out with its default.
    UserModel account;
    account.id = m_user.id;
    account.wardId = wardId.get();
    account.wardName = wardName.get();
    account.userName = m_userName->text();
    account.nickName = m_nickName->text();
    account.status = status.get();
    account.password = password;
    account.roles = roles;
    account.deleteTime = m_user.deleteTime;
    // The pointer turns null if the frame is destroyed while the request runs, so the submit
    // action can test it before closing the dialog.
    const QPointer<QWidget> dialog(m_frame);
    co_await m_onSubmit(std::move(account), dialog);
}

} // namespace qv
