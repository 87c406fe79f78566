#pragma once

#include "common/entities/org/org_records.h"

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace qv {

// What the bind dialog closes with: the patient (chosen or typed in), whether it is to be saved
// before binding, and the trimmed bed number and remark. Absent when the dialog was dismissed.
struct DeviceSetResult
{
    PatientModel patient;
    bool shouldSavePatientInfo = false;
    QString bedNumber;
    QString remark;

    // The keys "patient", "shouldSavePatientInfo", "bedNumber", "remark".
    [[nodiscard]] QVariantMap toMap() const;
    [[nodiscard]] static std::optional<DeviceSetResult> fromVariant(const QVariant& value);
};

} // namespace qv
