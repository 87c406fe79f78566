/*
 * Declares a form that works on its own copy of a patient and reports the result through a
 * callback instead of saving it. The caller shows frame() as the dialog; confirm() then gathers
 * choices and field texts and awaits the SubmitAction.
 */
#pragma once

#include "common/entities/org/org_records.h"
#include "toolkit/observable.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <vector>

namespace qv {

class AppDropdown;
class EditFrame;
class InputField;

// The add and edit form of a patient: ward, number (read-only when editing), name, birth date and
// gender.
class PatientEditWidget : public QWidget
{
    Q_OBJECT

public:
    using SubmitAction = std::function<QCoro::Task<>(PatientModel patient, QPointer<QWidget> dialog)>;

    PatientEditWidget(SubmitAction onSubmit,
                      PatientModel patient,
                      std::vector<GenderModel> genderOptions,
                      std::vector<WardModel> wardOptions,
                      QWidget* parent = nullptr);

    [[nodiscard]] EditFrame* frame() const
    {
        return m_frame;
    }

    [[nodiscard]] InputField* numberField() const
    {
        return m_number;
    }

    [[nodiscard]] InputField* nameField() const
    {
        return m_name;
    }

    [[nodiscard]] InputField* birthDayField() const
    {
        return m_birthDay;
    }

    Observable<std::int64_t> selectedGender{0};
    Observable<std::int64_t> selectedWardId{0};
    Observable<QString> selectedWardName;

    QCoro::Task<> confirm();

private:
    SubmitAction m_onSubmit;
    // The patient as handed in. Its id decides between add (0) and edit, and confirm() copies from
    // it the values that the form doesn't offer.
    PatientModel m_patient;
    std::vector<GenderModel> m_genderOptions;
    std::vector<WardModel> m_wardOptions;
    // These four are set in the constructor and not replaced afterwards.
    EditFrame* m_frame = nullptr;
    InputField* m_number = nullptr;
    InputField* m_name = nullptr;
    InputField* m_birthDay = nullptr;
};

} // namespace qv
