/*
 * Asks for a patient number and name in a modal dialog and returns them through a coroutine. The
 * body widget holds the two fields and checks them in submit(); showBluetoothRecordingInfoDialog()
 * puts it in a frame with the buttons, opens it and waits for it to close. The confirm button and
 * the Enter key in the name field both end in the same shared result, which the coroutine reads
 * after closing. A confirmed answer is kept in a process-wide record tagged with the emergency
 * session, and the next dialog is prefilled from it when the session still matches.
 */
#include "bluetooth_recording_info_dialog.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/input_validators.h"
#include "common/widgets/dialogs/app_dialog_frame.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/inputs/field_formatters.h"
#include "common/widgets/inputs/input_box.h"
#include "common/widgets/inputs/input_look.h"
#include "global/emergency_session.h"
#include "global/global.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace qv {

namespace {

constexpr int maxFieldLength = 16;

// The last submission and the emergency session it belongs to.
struct RememberedInfo
{
    // Compared with the current session id on reading; the record is not cleared when a session
    // ends.
    quint64 session = 0;
    std::optional<EcgPreviewRecordingMetadata> metadata;
};

// One record for the whole process, created on first use. The caller gets a reference, so
// assigning to the result replaces the record.
RememberedInfo& remembered()
{
    static RememberedInfo info;
    return info;
}

// Appends a caption and a boxed edit to the layout and returns the edit. The key becomes the
// object name, by which the field can be looked up, and the label also completes the hint text.
FieldLineEdit* addField(QVBoxLayout* layout,
                        const QString& label,
                        const QString& key,
                        const QString& initial,
                        TextInputFormatterList formatters,
                        QWidget* parent)
{
    auto* caption = plainLabel(label, AppTheme::font(AppScale::font(16, 13)), inputLook::kDarkSlate, parent);
    layout->addWidget(caption);
    auto* edit = new FieldLineEdit(parent);
    edit->setObjectName(key);
    edit->setTextStyle(inputLook::editFieldTextStyle());
    edit->setHint(QStringLiteral("请输入") + label, inputLook::queryHintTextStyle());
    installFieldEditRules(edit, FieldEditRules{.formatters = std::move(formatters), .maxLength = maxFieldLength});
    // A remembered value was typed through the same rules; it is shown as it was submitted.
    setTextUnformatted(edit, initial);
    InputBoxLook look;
    look.radius = AppScale::r(6);
    look.padding = inputLook::editFieldContentPadding();
    auto* box = new InputBox(edit, look, parent);
    box->setFixedHeight(qRound(inputLook::editFieldHeight()));
    layout->addWidget(box);
    return edit;
}

} // namespace

// Metadata stored under session 3 is withheld in session 4, and also whenever emergency mode is
// off.
std::optional<EcgPreviewRecordingMetadata> rememberedBluetoothRecordingInfo()
{
    const RememberedInfo& info = remembered();
    if (!Global::isEmergencyMode() || info.session != emergencySessionId()) {
        return std::nullopt;
    }
    return info.metadata;
}

namespace bluetooth_preview {

BluetoothRecordingInfoDialog::BluetoothRecordingInfoDialog(const QString& deviceName,
                                                           const std::optional<EcgPreviewRecordingMetadata>& initial,
                                                           QWidget* parent)
    : QWidget(parent)
{
    // The name is shown as the frame's subtitle, not in this body.
    Q_UNUSED(deviceName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(qRound(AppScale::h(8)));
    m_patientNumber = addField(layout,
                               QStringLiteral("病人编号"),
                               QStringLiteral("bluetooth-recording-patient-number-field"),
                               initial ? initial->patientNumber : QString(),
                               {std::make_shared<const PatientNumberInputFormatter>(true)},
                               this);
    layout->addSpacing(qRound(AppScale::h(6)));
    m_patientName = addField(layout,
                             QStringLiteral("姓名"),
                             QStringLiteral("bluetooth-recording-patient-name-field"),
                             initial ? initial->patientName : QString(),
                             {},
                             this);
    m_error = plainLabel(QString(), AppTheme::font(AppScale::font(14, 12)), QColor(0xE5, 0x39, 0x35), this);
    m_error->setObjectName(QStringLiteral("bluetooth-recording-error-text"));
    m_error->setWordWrap(true);
    // Hidden rather than merely empty, so that the layout keeps no room for it until there is an
    // error.
    m_error->hide();
    layout->addWidget(m_error);
    setMinimumWidth(qRound(AppScale::balanced(420, 320)));

    // The number's keyboard action moves on; the name's submits.
    connect(m_patientNumber, &QLineEdit::returnPressed, this, [this] { m_patientName->setFocus(); });
    // Unlike the confirm button, which calls submit() itself, Enter reports through the signal. A
    // rejected number emits nothing and the dialog stays open.
    connect(m_patientName, &QLineEdit::returnPressed, this, [this] {
        if (const auto metadata = submit()) {
            emit submitted(*metadata);
        }
    });
}

QString BluetoothRecordingInfoDialog::errorText() const
{
    // isHidden() looks only at the label's own hide() and show(), so the message is reported even
    // while the dialog around it is not on screen.
    return m_error->isHidden() ? QString() : m_error->text();
}

// Works on cleaned copies of the field texts: " ab-12 " is checked and returned as "AB-12", while
// the field keeps what was typed.
std::optional<EcgPreviewRecordingMetadata> BluetoothRecordingInfoDialog::submit()
{
    const QString number = m_patientNumber->text().trimmed().toUpper();
    const QString name = m_patientName->text().trimmed();
    // A value here is the error message; an empty optional means the number passed. The name is
    // not checked and may be empty.
    if (const auto message = duValidatePatientNumber(number)) {
        m_error->setText(*message);
        m_error->show();
        return std::nullopt;
    }
    // Removes the message of an earlier failed attempt.
    m_error->clear();
    m_error->hide();
    // Only the number and the name are filled in; the other members keep their defaults.
    EcgPreviewRecordingMetadata metadata;
    metadata.patientNumber = number;
    metadata.patientName = name;
    return metadata;
}

} // namespace bluetooth_preview

// The arguments are taken by value because the coroutine outlives the call. The context pointer is
// used only before the first suspension, so it need not stay valid while the dialog is open.
QCoro::Task<std::optional<EcgPreviewRecordingMetadata>> showBluetoothRecordingInfoDialog(QWidget* context,
                                                                                         std::int64_t wardId,
                                                                                         QString deviceName,
                                                                                         std::vector<WardModel> wards)
{
    // Emergency recordings carry no ward: the choice is not shown.
    Q_UNUSED(wardId);
    Q_UNUSED(wards);
    auto* body = new bluetooth_preview::BluetoothRecordingInfoDialog(deviceName, rememberedBluetoothRecordingInfo());
    // Shared by the callbacks and the coroutine, so the answer does not depend on the widgets
    // still existing after the dialog has closed.
    const auto result = std::make_shared<std::optional<EcgPreviewRecordingMetadata>>();
    // Becomes null when the body is destroyed, which the button callbacks test before touching it.
    const QPointer<bluetooth_preview::BluetoothRecordingInfoDialog> view(body);
    AppDialogActionsOptions actionOptions;
    actionOptions.cancelLabel = QStringLiteral("取消");
    actionOptions.confirmLabel = QStringLiteral("开始记录");
    actionOptions.cancelKey = QStringLiteral("bluetooth-recording-cancel-button");
    actionOptions.confirmKey = QStringLiteral("bluetooth-recording-confirm-button");
    actionOptions.onCancel = [view] {
        if (view) {
            AppModalDialog::closeEnclosing(view);
        }
    };
    actionOptions.onConfirm = [view, result] {
        if (!view) {
            return;
        }
        // On a rejected number submit() has already shown the message, so nothing is stored and
        // the dialog stays open.
        if (auto metadata = view->submit()) {
            *result = std::move(metadata);
            AppModalDialog::closeEnclosing(view, true);
        }
    };
    auto* actions = new AppDialogActions(actionOptions);
    // The body is also the connection's context object, so the lambda cannot run once the body is
    // gone.
    QObject::connect(body,
                     &bluetooth_preview::BluetoothRecordingInfoDialog::submitted,
                     body,
                     [view, result](const EcgPreviewRecordingMetadata& metadata) {
                         *result = metadata;
                         AppModalDialog::closeEnclosing(view, true);
                     });
    AppDialogFrameOptions frameOptions;
    frameOptions.title = QStringLiteral("记录信息");
    frameOptions.subtitle = deviceName;
    auto* frame = new AppDialogFrame(frameOptions, body, actions);
    frame->setObjectName(QStringLiteral("bluetooth-recording-info-dialog"));
    AppModalDialogOptions modal;
    modal.barrierDismissible = false;
    AppModalDialog* dialog = AppModalDialog::open(context, frame, modal);
    // No dialog was opened, so there is nothing to wait for; this counts as a cancel.
    if (dialog == nullptr) {
        co_return std::nullopt;
    }
    body->patientNumberField()->setFocus();
    const QVariant closedWith = co_await dialog->result();
    // Both are needed: a close that carried a value, and an answer stored by one of the two submit
    // paths.
    if (!closedWith.isValid() || !*result) {
        co_return std::nullopt;
    }
    // Reached only with a confirmed answer, so cancelling leaves the earlier remembered values in
    // place.
    remembered() = RememberedInfo{emergencySessionId(), *result};
    std::optional<EcgPreviewRecordingMetadata> answer = *result;
    co_return answer;
}

} // namespace qv
