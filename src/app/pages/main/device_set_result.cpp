/*
 * Packs the dialog's result into a QVariantMap and unpacks it again; both directions must use the
 * same keys.
 */
#include "device_set_result.h"

namespace qv {

QVariantMap DeviceSetResult::toMap() const
{
    return {{QStringLiteral("patient"), QVariant::fromValue(patient)},
            {QStringLiteral("shouldSavePatientInfo"), shouldSavePatientInfo},
            {QStringLiteral("bedNumber"), bedNumber},
            {QStringLiteral("remark"), remark}};
}

std::optional<DeviceSetResult> DeviceSetResult::fromVariant(const QVariant& value)
{
    if (!value.isValid() || value.typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    const QVariantMap map = value.toMap();
    const QVariant patient = map.value(QStringLiteral("patient"));
    // value() would silently yield a default patient on a failed conversion, so the type is
    // checked first.
    if (!patient.canConvert<PatientModel>()) {
        return std::nullopt;
    }
    DeviceSetResult result;
    result.patient = patient.value<PatientModel>();
    // A missing key does not fail the conversion: it reads as false here and as empty text below.
    result.shouldSavePatientInfo = map.value(QStringLiteral("shouldSavePatientInfo")).toBool();
    result.bedNumber = map.value(QStringLiteral("bedNumber")).toString();
    result.remark = map.value(QStringLiteral("remark")).toString();
    return result;
}

} // namespace qv
