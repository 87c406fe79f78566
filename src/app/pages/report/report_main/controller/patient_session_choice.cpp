/*
 * Packs a patient and sessions into a QVariantMap and reads them back; both directions use the
 * same two keys, so a picker's result can cross the dialog as one QVariant.
 */
#include "patient_session_choice.h"

#include <QVariantMap>

namespace qv {

namespace {

const QString kPatientKey = QStringLiteral("patient");
const QString kSessionsKey = QStringLiteral("sessions");

} // namespace

QVariant patientSessionPickerResult(const PatientModel& patient, const std::vector<StorageSessionModel>& sessions)
{
    QVariantMap map;
    map.insert(kPatientKey, QVariant::fromValue(patient));
    map.insert(kSessionsKey, QVariant::fromValue(sessions));
    return map;
}

std::optional<PatientSessionChoice> patientSessionChoiceFrom(const QVariant& result)
{
    if (result.typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    const QVariantMap map = result.toMap();
    const QVariant patient = map.value(kPatientKey);
    const QVariant sessions = map.value(kSessionsKey);
    // A missing key gives an invalid QVariant, which converts to neither type, so a map with only
    // one entry is refused whole.
    if (!patient.canConvert<PatientModel>() || !sessions.canConvert<std::vector<StorageSessionModel>>()) {
        return std::nullopt;
    }
    return PatientSessionChoice{patient.value<PatientModel>(), sessions.value<std::vector<StorageSessionModel>>()};
}

} // namespace qv
