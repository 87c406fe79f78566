#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"
#include "common/widgets/table/table_columns.h"
#include "device_set_result.h"

#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QStandardItemModel;

namespace qv {

class AppDropdown;
class DeviceButton;
class LitePager;
class TableBodyView;

// The bind-device dialog's content: the bed, remark and patient for a device placed in a room,
// the patient picked from the ward's patients without a device or typed in. It never writes to
// the server; its result tells the caller whether the patient is to be saved first.
class DeviceSetWidget : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kPagerKey = QStringLiteral("device-set-patient-list-pager");

    DeviceSetWidget(RoomModel room, DeviceModel device, QWidget* parent = nullptr);
    ~DeviceSetWidget() override;

    // One query at a time; a call while one runs does nothing. The loading state lasts at least
    // minimumLoading so the list does not flicker.
    QCoro::Task<> getPatients();
    // 1: previous page, 2: next page.
    void handlePageChange(int code);
    void jumpToPage(std::int64_t pageIndex);
    void onSearchPatients();
    void selectPatientForEdit(const PatientModel& patient);
    void clearSelectedPatient();

    [[nodiscard]] PatientModel buildPatientForSubmit() const;
    [[nodiscard]] std::optional<QString> validatePatientForSubmit() const;
    [[nodiscard]] bool shouldSavePatientInfo() const;
    [[nodiscard]] bool isEditingBoundPatient() const;
    [[nodiscard]] std::int64_t resolvePatientWardId() const;
    // The "确定" action: validation toast, confirmation, then the dialog closes with the result.
    QCoro::Task<> submit();

    [[nodiscard]] const PagerModel& pager() const
    {
        return m_pager;
    }

    [[nodiscard]] const std::vector<PatientModel>& patients() const
    {
        return m_patients;
    }

    [[nodiscard]] bool isLoadingPatients() const
    {
        return m_isLoadingPatients;
    }

    [[nodiscard]] const PatientModel& selectedPatient() const
    {
        return m_selectedPatient;
    }

    [[nodiscard]] std::int64_t gender() const
    {
        return m_gender;
    }

    void setGender(std::int64_t gender);

    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QString confirmTitle() const;
    [[nodiscard]] QString confirmMessage(const PatientModel& patient) const;

    [[nodiscard]] const std::vector<TableColumns>& columns() const
    {
        return m_columns;
    }

    void setMinimumLoading(std::chrono::milliseconds duration)
    {
        m_minimumLoading = duration;
    }

    [[nodiscard]] LitePager* pagerWidget() const
    {
        return m_pagerWidget;
    }

private:
    [[nodiscard]] bool hasSelectedPatient() const;
    [[nodiscard]] bool isPatientFormChanged() const;
    [[nodiscard]] QWidget* buildForm();
    [[nodiscard]] QWidget* buildList();
    QLineEdit* addField(QWidget* form, const QString& caption, const QString& hint, const QString& key);
    void refreshTitle();
    void refreshList();
    void refreshPager();

    RoomModel m_room;
    DeviceModel m_device;
    std::int64_t m_gender = 0;
    PagerModel m_pager;
    std::vector<PatientModel> m_patients;
    bool m_isLoadingPatients = false;
    PatientModel m_selectedPatient;
    std::vector<TableColumns> m_columns;
    std::chrono::milliseconds m_minimumLoading{300};

    QLineEdit* m_searchField = nullptr;
    QLineEdit* m_patientNumberField = nullptr;
    QLineEdit* m_nameField = nullptr;
    QLineEdit* m_birthDayField = nullptr;
    QLineEdit* m_bedNumberField = nullptr;
    QLineEdit* m_remarkField = nullptr;
    AppDropdown* m_genderDropdown = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_clearButton = nullptr;
    QLabel* m_editPicture = nullptr;
    QStackedWidget* m_listStack = nullptr;
    TableBodyView* m_table = nullptr;
    QStandardItemModel* m_model = nullptr;
    LitePager* m_pagerWidget = nullptr;
    std::vector<DeviceButton*> m_selectButtons;
};

} // namespace qv
