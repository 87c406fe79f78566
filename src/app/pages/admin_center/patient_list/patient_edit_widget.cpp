/*
 * Builds the form that adds or edits one patient and turns its contents into the record handed to
 * the submit action. The constructor seeds the observable selections from the given patient and
 * lays out the rows; a non-zero patient id makes it an edit. Ward and gender choices flow through
 * the observables, while number, name and birth date are read from their fields only in confirm(),
 * which the dialog frame's action runs. Saving is left to the submit action.
 */
#include "patient_edit_widget.h"

#include "common/utils/app_scale.h"
#include "common/utils/date_util.h"
#include "common/utils/input_formatters.h"
#include "common/utils/input_validators.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/app_input_field.h"
#include "common/widgets/inputs/ascii_input_mode.h"
#include "common/widgets/inputs/input_field.h"
#include "common/widgets/inputs/input_look.h"
#include "common/widgets/toast_service.h"
#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/admin_widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

PatientEditWidget::PatientEditWidget(SubmitAction onSubmit,
                                     PatientModel patient,
                                     std::vector<GenderModel> genderOptions,
                                     std::vector<WardModel> wardOptions,
                                     QWidget* parent)
    : QWidget(parent)
    , m_onSubmit(std::move(onSubmit))
    , m_patient(std::move(patient))
    , m_genderOptions(std::move(genderOptions))
    , m_wardOptions(std::move(wardOptions))
{
    setObjectName(QStringLiteral("patientEditWidget"));
    // Seeded before any row is built, because the ward row and the gender dropdown read their
    // initial choice from these observables. When a row is left out for lack of options, the
    // seeded value is what confirm() sends.
    selectedGender.set(m_patient.gender);
    selectedWardId.set(m_patient.wardId);
    selectedWardName.set(m_patient.wardName);
    const bool editing = m_patient.id != 0;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(AppScale::gap(20, 10)));

    if (!m_wardOptions.empty()) {
        column->addWidget(admin::wardChoiceRow(QStringLiteral("科室名"),
                                               QStringLiteral("patientWardDropdown"),
                                               m_wardOptions,
                                               selectedWardId.get(),
                                               admin::isSuperAdmin(),
                                               [this](std::int64_t id, const QString& name) {
                                                   // Id and name are stored together, so the record
                                                   // cannot pair one ward's id with another ward's
                                                   // name.
                                                   selectedWardId.set(id);
                                                   selectedWardName.set(name);
                                                   m_patient.wardId = id;
                                               }));
    }

    InputFieldOptions numberOptions;
    numberOptions.hintText = QStringLiteral("输入病人编号");
    numberOptions.inputFormatters = patientNumberInputFormatters(true);
    // On an edit the number is only shown: confirm() sends the stored number whatever the field
    // holds, so the validator is attached only for an add.
    numberOptions.readOnly = editing;
    if (!editing) {
        numberOptions.validator = [](const QString& text) { return duValidatePatientNumber(text); };
    }
    m_number = buildInputField(20, QStringLiteral("病人编号"), numberOptions);
    m_number->setObjectName(QStringLiteral("patientNumberField"));
    m_number->setLoadedText(m_patient.patientNumber);
    if (!editing) {
        // Patient numbers are ASCII: the input method stays closed while the field has the focus.
        new AsciiInputMode(m_number->lineEdit(), true);
    }
    column->addWidget(m_number);

    InputFieldOptions nameOptions;
    nameOptions.hintText = QStringLiteral("输入病人姓名");
    // A validator answers with the message to show, or nullopt when the text is acceptable.
    nameOptions.validator = [](const QString& text) -> std::optional<QString> {
        if (text.isEmpty()) {
            return QStringLiteral("请输入病人姓名");
        }
        return std::nullopt;
    };
    m_name = buildInputField(20, QStringLiteral("病人姓名"), nameOptions);
    m_name->setObjectName(QStringLiteral("patientNameField"));
    m_name->setLoadedText(m_patient.name);
    column->addWidget(m_name);

    m_birthDay = buildDateInputField(
        QStringLiteral("输入出生日期（YYYY-MM-DD，可直接输入8位数字）"), {}, false, [](const QString& text) {
            return duValidateBirthDay(text, QStringLiteral("请输入出生日期（如 1989-02-02）"));
        });
    m_birthDay->setObjectName(QStringLiteral("patientBirthDayField"));
    m_birthDay->setLoadedText(dateutil::formatBirthday(m_patient.birthDay));
    column->addWidget(m_birthDay);

    if (!m_genderOptions.empty()) {
        std::vector<DropdownItem> items;
        for (const GenderModel& gender : m_genderOptions) {
            items.push_back(buildDropdownTextItem(gender.name, QVariant::fromValue<qint64>(gender.id)));
        }
        auto* gender = buildDropdown(
            std::move(items),
            QStringLiteral("选择性别"),
            [this](const QVariant& value) {
                // An invalid QVariant carries no gender id, so the earlier choice stays;
                // converting it would give 0.
                if (value.isValid()) {
                    selectedGender.set(value.toLongLong());
                    m_patient.gender = value.toLongLong();
                }
            },
            QVariant::fromValue<qint64>(selectedGender.get()));
        gender->setObjectName(QStringLiteral("patientGenderDropdown"));
        column->addWidget(admin::labelledRow(QStringLiteral("性别"), gender));
    }

    // The controller's openEditor() shows this frame, not the form itself, so the frame has to
    // exist by the time the constructor returns.
    m_frame = admin::editDialogFrame(
        this, editing ? QStringLiteral("编辑病人") : QStringLiteral("添加病人"), 480, 640, [this]() -> QCoro::Task<> {
            co_await confirm();
        });
    m_frame->setObjectName(QStringLiteral("patientEditFrame"));
}

// Builds a fresh record instead of changing m_patient, so a failed save leaves the starting values
// as they were for another try. Nothing is sent unless formReadyWithWard() accepts the form and
// the selected ward.
QCoro::Task<> PatientEditWidget::confirm()
{
    if (!admin::formReadyWithWard(this, selectedWardId.get())) {
        co_return;
    }
    const bool editing = m_patient.id != 0;
    PatientModel record;
    record.id = m_patient.id;
    record.wardId = selectedWardId.get();
    record.wardName = selectedWardName.get();
    // A new number is sent in upper case, so "ab12" goes out as "AB12"; an edit returns the stored
    // number unchanged, even if that one is "ab12".
    record.patientNumber = editing ? m_patient.patientNumber : m_number->text().toUpper();
    record.name = m_name->text();
    record.birthDay = m_birthDay->text();
    record.gender = selectedGender.get();
    record.age = QStringLiteral("-");
    record.createTime = m_patient.createTime;
    record.updateTime = m_patient.updateTime;
    record.deleteTime = m_patient.deleteTime;
    // An edit sends back what the server holds of these, so a rename cannot erase them; the
    // binding itself changes only through the unbind.
    if (editing) {
        record.remark = m_patient.remark;
        record.latestExperimentTime = m_patient.latestExperimentTime;
        record.dataSessionCount = m_patient.dataSessionCount;
    }
    record.deviceId = 0;
    record.deviceNumber.clear();
    // The submit action may still be waiting when the dialog is closed and deleted; a QPointer
    // then reads null, where a raw pointer would dangle.
    const QPointer<QWidget> dialog(m_frame);
    co_await m_onSubmit(std::move(record), dialog);
}

} // namespace qv
