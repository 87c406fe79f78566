#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/session/storage_session_records.h"

#include <QMetaType>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace qv {

// What the patient and session picker hands back: the patient and the chosen sessions in the
// picker's order.
struct PatientSessionChoice
{
    PatientModel patient;
    std::vector<StorageSessionModel> sessions;
};

// The picker's dialog result: the map {"patient", "sessions"}.
[[nodiscard]] QVariant patientSessionPickerResult(const PatientModel& patient,
                                                  const std::vector<StorageSessionModel>& sessions);
// The choice in a dialog result; none for a dismissed dialog or a value of another shape.
[[nodiscard]] std::optional<PatientSessionChoice> patientSessionChoiceFrom(const QVariant& result);

// Makes the content of the picker dialog. The content closes its dialog with
// AppModalDialog::closeEnclosing and the result above, or without a value.
using PatientSessionPickerFactory = std::function<QWidget*()>;

} // namespace qv

Q_DECLARE_METATYPE(std::vector<qv::StorageSessionModel>)
