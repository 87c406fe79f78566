#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <exception>
#include <optional>

namespace qv {

class AppDialogActionButton;
class InputField;

struct ChangePasswordDialogOptions
{
    // Shows and requires the old-password field.
    bool requireOldPassword = true;
    // The old password the caller already has (a sign-in's), used without the old-password field.
    std::optional<QString> oldPassword;
    // The dialog cannot be left before the change succeeded.
    bool forceCompletion = false;
};

// "修改密码": old (optional), new and confirmation fields with their checks, and the action row.
// One request at a time; a success closes the enclosing dialog with true after the next frame.
class ChangePasswordDialog : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 420;
    static constexpr int kLabelWidth = 84;

    explicit ChangePasswordDialog(ChangePasswordDialogOptions options, QWidget* parent = nullptr);

    // The submit of "确认修改" and of the confirmation field's Enter.
    QCoro::Task<> submit();

    [[nodiscard]] bool isSubmitting() const
    {
        return m_submitting;
    }

    [[nodiscard]] bool isCompleted() const
    {
        return m_completed;
    }

    // Whether a close by Escape, the scrim or the back key may happen now.
    [[nodiscard]] bool mayClose() const;

    // The field checks as the form runs them; nothing when the value passes.
    [[nodiscard]] std::optional<QString> validateOld(const QString& value) const;
    [[nodiscard]] std::optional<QString> validateNew(const QString& value) const;
    [[nodiscard]] std::optional<QString> validateConfirm(const QString& value) const;

    // The card's own measure, taken in the window the dialog opens in.
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The old password as typed (or as the sign-in sent it); absent when there is none.
    [[nodiscard]] std::optional<QString> effectiveOldPassword() const;
    InputField* addField(const QString& label, const QString& key, int maxLength, std::function<void()> onEnter);
    void setSubmitting(bool submitting);
    void closeWith(bool result);

    ChangePasswordDialogOptions m_options;
    InputField* m_oldField = nullptr;
    InputField* m_newField = nullptr;
    InputField* m_confirmField = nullptr;
    QWidget* m_form = nullptr;
    QWidget* m_frame = nullptr;
    AppDialogActionButton* m_cancelButton = nullptr;
    AppDialogActionButton* m_confirmButton = nullptr;
    bool m_submitting = false;
    bool m_completed = false;
    bool m_closeScheduled = false;
    QPointer<QWidget> m_watchedDialog;
};

// Opens the dialog modally. A close with anything but true gives false and nothing else happens.
// A completed change logs out locally (no server call); then, if the context is still there, all
// routes give way to "/sign_in" when navigateToSignIn is set, and "密码已更新，请重新登录" is shown.
QCoro::Task<bool>
showChangePasswordDialog(QWidget* context, ChangePasswordDialogOptions options = {}, bool navigateToSignIn = true);

// The user text of a failed change: the failed reply's own message first, then by failure kind.
[[nodiscard]] QString changePasswordExceptionMessage(std::exception_ptr error);

// Both trimmed: true only when the old one is not empty, the new one is present and they are equal.
[[nodiscard]] bool isChangePasswordSameAsOld(const std::optional<QString>& newPassword,
                                             const std::optional<QString>& oldPassword);

} // namespace qv
