/*
 * Builds a password form inside a framed card, sends the change to the server and, when run
 * through the modal entry point, signs the user out after success. Each field runs its validator
 * while the user types, and submit() runs the checks again before it sends anything. The flags
 * m_submitting, m_completed and m_closeScheduled decide whether a new request may start, whether
 * the dialog may be left and whether a late reply still counts. Results leave through closeWith()
 * as a bool, which showChangePasswordDialog() awaits before it logs out, changes route and shows
 * the toast.
 */
#include "change_password_dialog.h"

#include "app_dialog_frame.h"
#include "app_modal_dialog.h"
#include "common/apis/http_types.h"
#include "common/apis/user_api.h"
#include "common/store/user_store.h"
#include "common/utils/input_validators.h"
#include "common/widgets/inputs/input_field.h"
#include "common/widgets/inputs/password_visibility_button.h"
#include "common/widgets/toast_service.h"
#include "toolkit/detach.h"
#include "toolkit/json.h"
#include "toolkit/router.h"
#include "toolkit/service_registry.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace qv {

namespace {

// The fallback for errors that are not HttpFailure, for statuses without their own text and for
// refusals whose reply has no message.
const QString kGenericFailure = QStringLiteral("修改密码失败，请稍后重试");
const QString kSessionExpired = QStringLiteral("登录状态已失效，请重新登录");

// A message the server put in the failed reply's body, if any.
std::optional<QString> responseBodyMessage(const HttpResponse& response)
{
    const json::Json body = response.bodyValue();
    if (body.is_object()) {
        // The order is the priority: the first key with non-blank text wins, so "detail" is read
        // only when the four before it give nothing. An object with none of them yields no message
        // rather than its raw JSON.
        for (const char* key : {"message", "Message", "msg", "error", "detail"}) {
            const QString text = json::textForm(json::member(body, key)).trimmed();
            if (!text.isEmpty()) {
                return text;
            }
        }
        return std::nullopt;
    }
    if (body.is_string()) {
        const QString text = json::textForm(&body).trimmed();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return std::nullopt;
}

// Rethrows the error to find its type; a null error or another exception type gives null. The
// returned pointer refers to the exception object itself, so the caller must hold `keep` for as
// long as it uses the pointer.
const HttpFailure* asHttpFailure(const std::exception_ptr& error, std::exception_ptr& keep)
{
    keep = error;
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const HttpFailure& failure) {
        return &failure;
    } catch (...) {
    }
    return nullptr;
}

// The HTTP status of a bad response, or 0 when the error has none, so comparing with 401 needs no
// further checks.
int statusOf(const std::exception_ptr& error)
{
    std::exception_ptr keep;
    const HttpFailure* failure = asHttpFailure(error, keep);
    if (failure == nullptr || failure->kind() != HttpFailureKind::badResponse || !failure->response()) {
        return 0;
    }
    return failure->response()->status;
}

} // namespace

QString changePasswordExceptionMessage(std::exception_ptr error)
{
    std::exception_ptr keep;
    const HttpFailure* failure = asHttpFailure(error, keep);
    if (failure == nullptr) {
        return kGenericFailure;
    }
    // The server's own text wins for every failure kind, so a 401 whose body has a message shows
    // that message and not the session text below.
    if (failure->response()) {
        if (auto message = responseBodyMessage(*failure->response())) {
            return *message;
        }
    }
    switch (failure->kind()) {
    case HttpFailureKind::connectionTimeout:
        return QStringLiteral("连接超时");
    case HttpFailureKind::sendTimeout:
        return QStringLiteral("请求超时");
    case HttpFailureKind::receiveTimeout:
        return QStringLiteral("响应超时");
    case HttpFailureKind::badResponse: {
        const int status = failure->response() ? failure->response()->status : 0;
        if (status == 401) {
            return kSessionExpired;
        }
        if (status == 403) {
            return QStringLiteral("权限不足，无法执行当前操作");
        }
        return kGenericFailure;
    }
    case HttpFailureKind::cancel:
        return QStringLiteral("请求取消");
    case HttpFailureKind::connectionError:
        return QStringLiteral("网络连接失败，请检查网络或稍后重试");
    case HttpFailureKind::unknown:
        break;
    }
    return kGenericFailure;
}

bool isChangePasswordSameAsOld(const std::optional<QString>& newPassword, const std::optional<QString>& oldPassword)
{
    if (!newPassword || !oldPassword) {
        return false;
    }
    // Blanks at the edges are ignored: " abc " against "abc" counts as the same. A blank old
    // password matches nothing, so two blank values are not reported as equal.
    const QString old = oldPassword->trimmed();
    return !old.isEmpty() && newPassword->trimmed() == old;
}

ChangePasswordDialog::ChangePasswordDialog(ChangePasswordDialogOptions options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("changePasswordDialog"));
    m_form = new QWidget;
    m_form->setObjectName(QStringLiteral("changePasswordForm"));
    auto* column = new QVBoxLayout(m_form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Without this flag m_oldField stays null, and effectiveOldPassword() reads it only under the
    // same flag. The Enter handlers name fields that are created further down, which works because
    // they run only on a key press, after construction.
    if (m_options.requireOldPassword) {
        m_oldField = addField(QStringLiteral("原密码"), QStringLiteral("changePasswordOldField"), 0, [this] {
            m_newField->lineEdit()->setFocus(Qt::TabFocusReason);
        });
    }
    m_newField =
        addField(QStringLiteral("新密码"), QStringLiteral("changePasswordNewField"), kAccountPasswordMaxLength, [this] {
            m_confirmField->lineEdit()->setFocus(Qt::TabFocusReason);
        });
    m_confirmField = addField(QStringLiteral("确认新密码"),
                              QStringLiteral("changePasswordConfirmField"),
                              kAccountPasswordMaxLength,
                              [this] { detach(submit()); });
    // The confirmation is compared with the new password, so a change there re-checks it.
    connect(m_newField->lineEdit(), &QLineEdit::textEdited, this, [this] {
        // An empty confirmation without an error is left alone, so typing the new password does
        // not raise a warning in a field the user has not reached.
        if (!m_confirmField->control()->errorMessage().isEmpty() || !m_confirmField->text().isEmpty()) {
            m_confirmField->validate();
        }
    });

    QWidget* actions = nullptr;
    const TapAction onConfirm = [this] { detach(submit()); };
    // The forced form has no cancel button, so m_cancelButton stays null and setSubmitting() has
    // to check it.
    if (m_options.forceCompletion) {
        m_confirmButton =
            new AppDialogActionButton({.label = QStringLiteral("确认修改"), .action = onConfirm, .primary = true});
        m_confirmButton->setObjectName(QStringLiteral("changePasswordConfirmButton"));
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addStretch();
        rowLayout->addWidget(m_confirmButton);
        rowLayout->addStretch();
        actions = row;
    } else {
        auto* row = new AppDialogActions({.confirmLabel = QStringLiteral("确认修改"),
                                          .onCancel = [this] { closeWith(false); },
                                          .onConfirm = onConfirm,
                                          .cancelKey = QStringLiteral("changePasswordCancelButton"),
                                          .confirmKey = QStringLiteral("changePasswordConfirmButton")});
        m_cancelButton = row->cancelButton();
        m_confirmButton = row->confirmButton();
        actions = row;
    }

    auto* frame =
        new AppDialogFrame({.title = QStringLiteral("修改密码"), .width = kWidth}, m_form, actions, nullptr, this);
    m_frame = frame;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
}

InputField*
ChangePasswordDialog::addField(const QString& label, const QString& key, int maxLength, std::function<void()> onEnter)
{
    auto* eye = new PasswordVisibilityButton(true);
    InputFieldOptions options;
    options.autocorrect = false;
    options.enableSuggestions = false;
    options.isPassword = true;
    options.obscureText = true;
    options.keyboardType = KeyboardType::VisiblePassword;
    options.suffixIcon = eye;
    // The validator is picked by the label text. The labels passed by the constructor must match
    // these literals exactly; one that matches neither gets the confirmation check.
    if (label == QStringLiteral("原密码")) {
        options.validator = [this](const QString& value) { return validateOld(value); };
    } else if (label == QStringLiteral("新密码")) {
        options.validator = [this](const QString& value) { return validateNew(value); };
    } else {
        options.validator = [this](const QString& value) { return validateConfirm(value); };
    }
    InputField* field = buildInputField(maxLength, label, std::move(options), m_form);
    field->setObjectName(key);
    if (auto* labelCell = field->findChild<QLabel*>(QStringLiteral("inputLabel"))) {
        labelCell->setFixedWidth(kLabelWidth);
    }
    eye->bindTo(field->lineEdit());
    // Each field is checked as soon as the user has touched it.
    connect(field->lineEdit(), &QLineEdit::textEdited, field, [field] { field->validate(); });
    connect(field->lineEdit(), &QLineEdit::returnPressed, this, std::move(onEnter));
    // The form's layout must exist before the first call, and the order of calls is the order of
    // the fields on screen.
    m_form->layout()->addWidget(field);
    return field;
}

std::optional<QString> ChangePasswordDialog::validateOld(const QString& value) const
{
    if (m_options.requireOldPassword && value.isEmpty()) {
        return QStringLiteral("请输入原密码"); // blanks pass here and are refused on submit
    }
    return std::nullopt;
}

std::optional<QString> ChangePasswordDialog::validateNew(const QString& value) const
{
    if (auto message = duValidateAccountPassword(value, QStringLiteral("请输入新密码"))) {
        return message;
    }
    // Compares with the typed old password or the caller's, whichever is in use, and only after
    // the account rules have passed, so one message shows at a time.
    if (isChangePasswordSameAsOld(value, effectiveOldPassword())) {
        return QStringLiteral("不能与原密码相同");
    }
    return std::nullopt;
}

std::optional<QString> ChangePasswordDialog::validateConfirm(const QString& value) const
{
    if (value.isEmpty()) {
        return QStringLiteral("请再次输入");
    }
    if (value.size() > kAccountPasswordMaxLength) {
        return QStringLiteral("确认密码不能超过 20 位");
    }
    // Compared exactly, without trimming: "abc " does not confirm "abc", because the password is
    // sent as typed.
    if (value != m_newField->text()) {
        return QStringLiteral("两次输入不一致");
    }
    return std::nullopt;
}

// The field takes precedence over the caller's value when it is shown. An untouched field gives an
// empty string, not an absent one, so callers must test for both.
std::optional<QString> ChangePasswordDialog::effectiveOldPassword() const
{
    if (m_options.requireOldPassword) {
        return m_oldField->text();
    }
    return m_options.oldPassword;
}

QSize ChangePasswordDialog::sizeHint() const
{
    // The outer layout has no margins, so the frame's measures are also this widget's.
    return m_frame->sizeHint();
}

bool ChangePasswordDialog::hasHeightForWidth() const
{
    return true;
}

int ChangePasswordDialog::heightForWidth(int width) const
{
    return m_frame->heightForWidth(width);
}

bool ChangePasswordDialog::mayClose() const
{
    // Tested first because m_submitting stays true after a success; otherwise the completed dialog
    // would still count as busy.
    if (m_completed) {
        return true;
    }
    return !m_options.forceCompletion && !m_submitting;
}

QCoro::Task<> ChangePasswordDialog::submit()
{
    if (QWidget* focused = focusWidget(); focused && isAncestorOf(focused)) {
        focused->clearFocus();
    }
    // The checks run before the flags are looked at; a second Enter or click during a request then
    // ends here without sending again.
    const bool valid = validateInputFields(m_form);
    if (!valid || m_submitting || m_completed) {
        co_return;
    }
    // Both passwords go to the server exactly as typed (the old one as the sign-in sent it): a
    // password with a blank at its edge must keep working for the next sign-in.
    const std::optional<QString> oldPassword = effectiveOldPassword();
    if (!oldPassword || oldPassword->trimmed().isEmpty()) {
        ToastService::error(QStringLiteral("原密码不能为空"), this);
        co_return;
    }
    const QString newPassword = m_newField->text();
    // The validator makes the same comparison; here it is made on the very strings about to be
    // sent.
    if (isChangePasswordSameAsOld(newPassword, oldPassword)) {
        ToastService::error(QStringLiteral("新密码不能与原密码相同"), this);
        co_return;
    }
    // Set before the first suspension, so no other submit can slip in between the test above and
    // the request.
    setSubmitting(true);

    // The dialog can be destroyed while the request runs. Everything needed to judge the reply is
    // a local of the coroutine, and members are touched only after this pointer has been tested.
    const QPointer<ChangePasswordDialog> self(this);
    std::exception_ptr failure;
    bool succeeded = false;
    QString replyMessage;
    try {
        // Named first: temporaries inside a co_await expression can be destroyed twice (GCC 12).
        QCoro::Task<json::Json> change = UserAPI::changePassword(*oldPassword, newPassword);
        const json::Json reply = co_await std::move(change);
        const json::Json* code = json::member(reply, "code");
        // Only a numeric code equal to 0 is a success. A missing code, or the string "0", is
        // handled as a refusal although the request itself went through.
        succeeded = code && code->is_number() && code->get<double>() == 0;
        replyMessage = json::textForm(json::member(reply, "message"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_closeScheduled) {
        co_return; // closed meanwhile: the reply is dropped
    }
    if (failure) {
        setSubmitting(false);
        // After a 401 no submit can succeed; a forced dialog would then trap the user, so it
        // gives up and the caller ends the session.
        if (m_options.forceCompletion && statusOf(failure) == 401) {
            ToastService::error(kSessionExpired, this);
            closeWith(false);
            co_return;
        }
        ToastService::error(changePasswordExceptionMessage(failure), this);
        co_return;
    }
    if (!succeeded) {
        setSubmitting(false);
        ToastService::error(replyMessage.isEmpty() ? kGenericFailure : replyMessage, this);
        co_return;
    }
    // m_submitting is not reset here, so the confirm button stays loading and submit() refuses to
    // run until the dialog closes.
    m_completed = true;
    // The completed state is drawn first; the dialog closes right after that frame.
    m_frame->repaint();
    // With this dialog as its context, the timer does not fire if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] { closeWith(true); });
}

void ChangePasswordDialog::setSubmitting(bool submitting)
{
    m_submitting = submitting;
    if (m_confirmButton) {
        m_confirmButton->setLoading(submitting);
    }
    if (m_cancelButton) {
        m_cancelButton->setButtonEnabled(!submitting);
    }
    update();
}

void ChangePasswordDialog::closeWith(bool result)
{
    // The first result stands; later calls are ignored, and submit() reads the same flag to drop a
    // reply that arrives afterwards.
    if (m_closeScheduled) {
        return;
    }
    m_closeScheduled = true;
    // Outside a modal dialog there is nothing to carry the result, so the widget just closes
    // itself.
    if (!AppModalDialog::closeEnclosing(this, result)) {
        close();
    }
}

void ChangePasswordDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The enclosing dialog is looked up on show because the constructor runs before the widget is
    // placed in one. The comparison keeps a repeated show from installing the filter again.
    if (auto* dialog = AppModalDialog::enclosing(this); dialog && dialog != m_watchedDialog) {
        m_watchedDialog = dialog;
        dialog->installEventFilter(this);
    }
}

bool ChangePasswordDialog::eventFilter(QObject* watched, QEvent* event)
{

    // The filter sits on the modal dialog, ahead of its own handlers for Escape and the scrim.
    // Both press and release are swallowed, so neither half of a tap reaches it. closeWith() does
    // not pass through here and still works while mayClose() is false.
    if (watched == m_watchedDialog && !mayClose()) {
        const bool escape =
            event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        const bool scrimTap = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease;
        if (escape || scrimTap) {
            return true; // a forced or submitting dialog is not left this way
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<bool> showChangePasswordDialog(QWidget* context, ChangePasswordDialogOptions options, bool navigateToSignIn)
{
    const QPointer<QWidget> view(context);
    AppModalDialogOptions modal;
    // Must be read before the options are moved into the dialog on the next line.
    modal.barrierDismissible = !options.forceCompletion;
    AppModalDialog* dialog = AppModalDialog::open(context, new ChangePasswordDialog(std::move(options)), modal);
    if (dialog == nullptr) {
        co_return false;
    }
    const QVariant result = co_await dialog->result();
    // An invalid value means the dialog was dismissed; false comes from the cancel button or from
    // a forced dialog giving up on a 401.
    if (!result.isValid() || !result.toBool()) {
        co_return false;
    }
    if (auto* store = registry().tryFind<UserStore>()) {
        co_await store->onLogout(false);
    }
    // The context may have gone during either wait. Navigation and toast are then skipped, but the
    // password has changed, so the answer is still true.
    if (view) {
        if (navigateToSignIn) {
            router().offAllNamed(QStringLiteral("/sign_in"));
        }
        ToastService::success(QStringLiteral("密码已更新，请重新登录"));
    }
    co_return true;
}

} // namespace qv
