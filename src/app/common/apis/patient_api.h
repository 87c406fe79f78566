#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/org/pager.h"

#include <QString>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <vector>

namespace qv {

struct PatientListOptions
{
    QString birthDay; // "yyyy-MM-dd"; sent trimmed, and only when not blank
    bool orderByLatestExperiment = false;
};

// Patients. The searches give total 0 and no patients for a failed request or a reply whose "code"
// is not the number 0; the save, unbinding and delete give the reply, and a failed request reaches
// the caller.
class PatientAPI
{
public:
    PatientAPI() = delete;

    using ListOptions = PatientListOptions;

    static QCoro::Task<PagerResponseModel<PatientModel>> list(std::int64_t wardId,
                                                              QString patientNumber,
                                                              QString patientName,
                                                              std::int64_t gender,
                                                              std::int64_t pageIndex,
                                                              std::int64_t pageSize,
                                                              ListOptions options = {});
    // The patients bound to no device.
    static QCoro::Task<PagerResponseModel<PatientModel>>
    getUnsetPatients(QString patientNumber, std::int64_t pageIndex, std::int64_t pageSize, std::int64_t wardId);
    static QCoro::Task<nlohmann::ordered_json> save(PatientModel patient);
    static QCoro::Task<nlohmann::ordered_json> unbindDevice(std::int64_t patientId);
    static QCoro::Task<nlohmann::ordered_json> delete_(std::vector<std::int64_t> ids);
};

} // namespace qv
