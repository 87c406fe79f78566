#pragma once

#include "pages/admin_center/admin_list_support.h"
#include "pages/admin_center/delete_failure_message.h"
#include "patient_list_state.h"
#include "toolkit/controller.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <utility>

class QWidget;

namespace qv {

// The patient tab: search (by birth date too), add, edit, delete and unbind a patient's device,
// which the ward home then follows.
class PatientListController : public Controller
{
    Q_OBJECT

public:
    PatientListController();

    void onReady() override;

    PatientListState state;
    Observable<QString> patientNumberController;
    Observable<QString> patientNameController;
    Observable<QString> birthDayController;

    void setContext(QWidget* context);

    // Deleting is for "SuperAdmin" and "Admin".
    [[nodiscard]] static bool canDeletePatients();

    QCoro::Task<> onResume();
    QCoro::Task<> getWards();
    QCoro::Task<> onSearch();
    QCoro::Task<> handlePageChange(int code);
    QCoro::Task<> onPageJump(std::int64_t pageIndex);
    QCoro::Task<> onResetSearch();
    void onWardChanged(std::int64_t wardId);
    void onGenderChanged(std::int64_t gender);
    void setChecked(std::int64_t patientId, bool checked);

    void onAdd(QWidget* context);
    void startEdit(const PatientModel& patient, QWidget* context);
    QCoro::Task<> savePatient(PatientModel patient, QPointer<QWidget> dialog);
    QCoro::Task<> deleteItem();
    QCoro::Task<> unbindDevice(PatientModel patient);

    // "19900115", "1990/01/15" → "1990-01-15"; "199001" → "1990-01"; anything else as typed, trimmed.
    [[nodiscard]] static QString normalizeBirthDay(const QString& text);
    // Every patient matching the other filters, kept when the birth date begins with `birth`, paged
    // here: (matches, page).
    static QCoro::Task<std::pair<std::int64_t, std::vector<PatientModel>>>
    searchPatientsWithBirthDayFallback(QString birth,
                                       std::int64_t gender,
                                       std::int64_t pageIndex,
                                       std::int64_t pageSize,
                                       QString name,
                                       QString number,
                                       std::int64_t wardId);
    // The device of a bound patient as the home or the server knows it, taken before the unbind.
    QCoro::Task<std::optional<DeviceModel>>
    resolveBoundDeviceSnapshot(std::int64_t deviceId, QString sn, std::int64_t wardId);
    [[nodiscard]] static bool isSameDevice(const DeviceModel& device, std::int64_t deviceId, const QString& sn);

    [[nodiscard]] static QString formatDeleteFailureMessage(const std::optional<QString>& message)
    {
        return qv::formatDeleteFailureMessage(message, DeleteFailureLabels::wards);
    }

    admin::LoadingMinimum loadingMinimum;
    admin::ConfirmQuestion confirm = admin::defaultConfirmQuestion();

private:
    QCoro::Task<> loadAndSearch();
    [[nodiscard]] static std::optional<DeviceModel> findBoundDeviceInMainState(std::int64_t deviceId,
                                                                               const QString& sn);
    void openEditor(const PatientModel& patient, std::vector<WardModel> wardOptions, QWidget* context);

    QPointer<QWidget> m_context;
};

} // namespace qv
