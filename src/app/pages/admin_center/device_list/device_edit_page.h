#pragma once

#include "common/entities/org/org_records.h"
#include "toolkit/observable.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;

namespace qv {

class AppDropdown;
class EditFrame;
class InputField;

// The add and edit dialog of a device: its ward (a choice only where the ward may change), its
// number (SN) and its name. It edits its own copy of the device and of the ward options.
class DeviceEditPage : public QWidget
{
    Q_OBJECT

public:
    // Receives the record to save and a widget of the dialog, which the save closes on success.
    using SaveAction = std::function<QCoro::Task<>(DeviceModel record, QPointer<QWidget> dialog)>;

    DeviceEditPage(DeviceModel device,
                   SaveAction onSave,
                   std::vector<WardModel> wardOptions,
                   QWidget* parent = nullptr);

    // The ward may be chosen by "SuperAdmin" for a new device and for one bound to no room and no
    // patient (the nested patient counts when the device carries no patient id).
    [[nodiscard]] static bool canEditWard(const DeviceModel& device, bool superAdmin);
    [[nodiscard]] static bool hasRoomOrPatientBinding(const DeviceModel& device);

    // The edit frame holding this form: what the dialog shows.
    [[nodiscard]] EditFrame* frame() const
    {
        return m_frame;
    }

    [[nodiscard]] InputField* deviceNumberField() const
    {
        return m_deviceNumber;
    }

    [[nodiscard]] InputField* displayNameField() const
    {
        return m_displayName;
    }

    // Null where the ward is shown read-only or not at all.
    [[nodiscard]] AppDropdown* wardDropdown() const
    {
        return m_ward;
    }

    // Null where the ward may be chosen or is not shown.
    [[nodiscard]] QLabel* readOnlyWard() const
    {
        return m_readOnlyWard;
    }

    Observable<std::int64_t> selectedWardId{0};
    Observable<QString> selectedWardName;

    // "确认": the form's checks, the ward, then the save.
    QCoro::Task<> confirm();

private:
    DeviceModel m_device;
    SaveAction m_onSave;
    std::vector<WardModel> m_wardOptions;
    std::int64_t m_managerId = 0;
    EditFrame* m_frame = nullptr;
    AppDropdown* m_ward = nullptr;
    QLabel* m_readOnlyWard = nullptr;
    InputField* m_deviceNumber = nullptr;
    InputField* m_displayName = nullptr;
};

} // namespace qv
