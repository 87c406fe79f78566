#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/user/user_model.h"
#include "toolkit/observable.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <vector>

class QAbstractButton;

namespace qv {

class AppDropdown;
class EditFrame;
class InputField;
class TapGuard;

// The add and edit dialog of a staff account: ward, user name, nickname, the initial password
// (add only), status and role under the role policy.
class UserEdit : public QWidget
{
    Q_OBJECT

public:
    using SubmitAction = std::function<QCoro::Task<>(UserModel user, QPointer<QWidget> dialog)>;

    UserEdit(std::vector<RoleModel> roles,
             bool isAdd,
             SubmitAction onSubmit,
             UserModel user,
             std::vector<WardModel> wardOptions,
             QWidget* parent = nullptr);

    [[nodiscard]] EditFrame* frame() const
    {
        return m_frame;
    }

    [[nodiscard]] InputField* userNameField() const
    {
        return m_userName;
    }

    [[nodiscard]] InputField* nickNameField() const
    {
        return m_nickName;
    }

    // Null when editing.
    [[nodiscard]] InputField* passwordField() const
    {
        return m_password;
    }

    [[nodiscard]] InputField* confirmField() const
    {
        return m_confirm;
    }

    // The role options in the order shown.
    [[nodiscard]] const std::vector<QAbstractButton*>& roleOptions() const
    {
        return m_roleButtons;
    }

    Observable<std::int64_t> status{0};
    Observable<std::vector<std::int64_t>> selectedRoleIds;
    Observable<std::int64_t> wardId{0};
    Observable<QString> wardName;

    // "确认": the checks in order, then the submit action.
    QCoro::Task<> confirm();

private:
    QWidget* buildChoiceRow(const QString& label, QWidget* choices);
    void syncChoices();

    std::vector<RoleModel> m_roles;
    bool m_isAdd;
    SubmitAction m_onSubmit;
    UserModel m_user;
    std::vector<WardModel> m_wardOptions;
    EditFrame* m_frame = nullptr;
    InputField* m_userName = nullptr;
    InputField* m_nickName = nullptr;
    InputField* m_password = nullptr;
    InputField* m_confirm = nullptr;
    std::vector<QAbstractButton*> m_statusButtons;
    std::vector<QAbstractButton*> m_roleButtons;
    std::vector<RoleModel> m_shownRoles;
    TapGuard* m_choiceGuard = nullptr;
};

} // namespace qv
