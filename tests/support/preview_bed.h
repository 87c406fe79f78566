#pragma once

#include "common/entities/org/org_records.h"

#include <QString>

namespace qv::test {

// Room A1 (id 12) of ward 3, where the preview tests' bed stands.
inline RoomModel previewRoom()
{
    RoomModel room;
    room.id = 12;
    room.wardId = 3;
    room.roomNumber = QStringLiteral("A1");
    return room;
}

// Patient P-1 ("Test", id 5), who lies in the preview tests' bed.
inline PatientModel previewPatient()
{
    PatientModel patient;
    patient.id = 5;
    patient.patientNumber = QStringLiteral("P-1");
    patient.name = QStringLiteral("Test");
    return patient;
}

// Bed 7 with the device `sn` and previewPatient() on it.
inline DeviceModel previewBed(const QString& sn)
{
    DeviceModel bed;
    bed.deviceNumber = sn;
    bed.bedNumber = QStringLiteral("7");
    bed.patient = previewPatient();
    return bed;
}

} // namespace qv::test
