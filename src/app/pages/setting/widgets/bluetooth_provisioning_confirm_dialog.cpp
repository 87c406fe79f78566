/*
 * Shows a card with an editable SSID and server address and hands the checked values back to the
 * caller. ask() puts the card in a modal and suspends until it closes. Return in the address field
 * and the confirm button take the same path: submit() reads and checks the fields, then either
 * sets the error line and leaves the card open or yields a draft that goes out with submitted().
 * ask() stores that draft before it closes the modal, so any other way of closing leaves its
 * result empty.
 */
#include "bluetooth_provisioning_confirm_dialog.h"

#include "common/style/app_theme.h"
#include "common/widgets/dialogs/app_dialog_frame.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "setting_icons.h"

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace qv {

namespace {

// The edit is created without a parent; the constructor's column layout adopts it.
QLineEdit* field(const QString& hint, const QString& icon, const QString& text, const QString& key)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(key);
    edit->setPlaceholderText(hint);
    edit->setText(text);
    edit->setFont(AppTheme::font(15));
    edit->setMinimumHeight(44);
    edit->addAction(QIcon(settingIcon(icon, QColor(0x64, 0x74, 0x8B), 20)), QLineEdit::LeadingPosition);
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: #F8FAFC; border: 1px solid #CBD5E1; border-radius: 8px;"
                                       " padding: 0 10px; color: #0F172A; }"
                                       "QLineEdit:focus { border-color: #6D28D9; }"));
    return edit;
}

} // namespace

BluetoothProvisioningConfirmDialog::BluetoothProvisioningConfirmDialog(const BluetoothProvisioningDevice& device,
                                                                       const BluetoothProvisioningDraft& draft,
                                                                       QWidget* parent)
    : QWidget(parent)
    , m_isManual(draft.isManual)
    , m_ssid(field(QStringLiteral("Wi-Fi SSID"),
                   QStringLiteral("wifi"),
                   draft.ssid,
                   QStringLiteral("bluetoothConfirmSsidField")))
    , m_serverIp(field(QStringLiteral("服务端 IP 地址"),
                       QStringLiteral("server"),
                       draft.serverIp,
                       QStringLiteral("bluetoothConfirmServerIpField")))
    , m_error(plainLabel(QString(), AppTheme::font(12), QColor(0xDC, 0x26, 0x26)))
{
    setObjectName(QStringLiteral("bluetoothProvisioningConfirmDialog"));
    m_error->setObjectName(QStringLiteral("bluetoothConfirmErrorText"));
    m_error->setWordWrap(true);
    // A hidden label takes up no room in the column until submit() has a message to show.
    m_error->hide();

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(m_ssid);
    column->addWidget(m_serverIp);
    column->addWidget(m_error);

    QObject::connect(m_ssid, &QLineEdit::returnPressed, m_serverIp, [this] { m_serverIp->setFocus(); });
    QObject::connect(m_serverIp, &QLineEdit::returnPressed, this, [this] {
        if (auto draftOut = submit()) {
            emit submitted(*draftOut);
        }
    });

    // The action callbacks are plain functions, not Qt connections, so nothing disconnects them
    // when the dialog goes; the QPointer turns null instead.
    const QPointer<BluetoothProvisioningConfirmDialog> self(this);
    AppDialogActionsOptions actionOptions;
    actionOptions.cancelLabel = QStringLiteral("取消");
    actionOptions.confirmLabel = QStringLiteral("确认发送");
    actionOptions.cancelKey = QStringLiteral("bluetoothConfirmCancelButton");
    actionOptions.confirmKey = QStringLiteral("bluetoothConfirmSendButton");
    actionOptions.buttonWidth = 130;
    actionOptions.onCancel = [self] {
        if (self) {
            emit self->cancelled();
        }
    };
    actionOptions.onConfirm = [self] {
        if (!self) {
            return;
        }
        if (auto draftOut = self->submit()) {
            emit self->submitted(*draftOut);
        }
    };

    AppDialogFrameOptions frame;
    frame.title = QStringLiteral("确认蓝牙配网");
    frame.subtitle = device.name;
    frame.width = 520;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The three size overrides below use m_frame without a null check, so it has to be set before
    // a layout asks for a size.
    m_frame = new AppDialogFrame(frame, body, new AppDialogActions(actionOptions), nullptr, this);
    layout->addWidget(m_frame);
}

// A layout asks a framed card for its size through the card's own layout, which knows neither the
// card's width nor its height cap; the dialog asks the card itself, or it opens with no height.
QSize BluetoothProvisioningConfirmDialog::sizeHint() const
{
    return m_frame->sizeHint();
}

bool BluetoothProvisioningConfirmDialog::hasHeightForWidth() const
{
    return m_frame->hasHeightForWidth();
}

int BluetoothProvisioningConfirmDialog::heightForWidth(int width) const
{
    return m_frame->heightForWidth(width);
}

bool BluetoothProvisioningConfirmDialog::isValidServerIp(const QString& text)
{
    // split() keeps empty parts: "1..2.3" yields four parts with an empty second one, refused
    // below, while "1.2.3.4." yields five and fails the count.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return false;
    }
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3) {
            return false;
        }
        // toInt() alone would accept a sign, as in "+12", so the digits are checked first. Leading
        // zeros pass: "001" counts as 1.
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return false;
            }
        }
        if (part.toInt() > 255) {
            return false;
        }
    }
    return true;
}

std::optional<BluetoothProvisioningDraft> BluetoothProvisioningConfirmDialog::submit()
{
    const QString ssid = m_ssid->text().trimmed();
    QString serverIp = m_serverIp->text().trimmed();
    if (serverIp.isEmpty()) {
        serverIp = QStringLiteral("0.0.0.0");
    }
    QString error;
    if (ssid.isEmpty()) {
        error = QStringLiteral("请输入 Wi-Fi SSID");
    } else if (!isValidServerIp(serverIp)) {
        error = QStringLiteral("请输入合法的服务器 IP 地址");
    }
    // Runs on success too, which clears the message of an earlier failed attempt.
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    if (!error.isEmpty()) {
        return std::nullopt;
    }
    return BluetoothProvisioningDraft{ssid, serverIp, m_isManual};
}

QString BluetoothProvisioningConfirmDialog::errorText() const
{
    return m_error->text();
}

// device and draft are taken by value because the coroutine outlives the call; references could
// dangle once it suspends.
QCoro::Task<std::optional<BluetoothProvisioningDraft>> BluetoothProvisioningConfirmDialog::ask(
    QWidget* context, BluetoothProvisioningDevice device, BluetoothProvisioningDraft draft)
{
    auto* content = new BluetoothProvisioningConfirmDialog(device, draft);
    // Shared between this coroutine and the submitted handler, so the draft can still be read
    // after the dialog and its connections are gone.
    auto outcome = std::make_shared<std::optional<BluetoothProvisioningDraft>>();
    AppModalDialogOptions options;
    options.barrierDismissible = false;
    AppModalDialog* dialog = AppModalDialog::open(context, content, options);
    if (dialog == nullptr) {
        co_return std::nullopt;
    }
    const QPointer<AppModalDialog> guard(dialog);
    // The draft is stored before close(), so it is in place when the awaited result resumes the
    // coroutine.
    QObject::connect(content, &BluetoothProvisioningConfirmDialog::submitted, dialog, [guard, outcome](const auto& d) {
        *outcome = d;
        if (guard) {
            guard->close(true);
        }
    });
    QObject::connect(content, &BluetoothProvisioningConfirmDialog::cancelled, dialog, [guard] {
        if (guard) {
            guard->close();
        }
    });
    // Typing starts in the SSID field; Return leads from there to the address, and Return there
    // submits.
    content->m_ssid->setFocus();
    co_await dialog->result();
    co_return *outcome;
}

} // namespace qv
