/*
 * Sends patient searches and changes to the server as POST requests. The two searches fill a JSON
 * body and hand it, with PatientModel::fromMap as the decoder, to postPage, and ignoreFailure then
 * keeps a failure from the caller. Saving, unbinding and deleting await HttpUtil directly, so
 * their callers must inspect the reply and be ready for a thrown failure.
 */
#include "patient_api.h"

#include "common/apis/api_fetch.h"
#include "toolkit/detach.h"

namespace qv {

using apireply::Json;

QCoro::Task<PagerResponseModel<PatientModel>> PatientAPI::list(std::int64_t wardId,
                                                               QString patientNumber,
                                                               QString patientName,
                                                               std::int64_t gender,
                                                               std::int64_t pageIndex,
                                                               std::int64_t pageSize,
                                                               ListOptions options)
{
    // This is a plain function, not a coroutine: the body is built during the call and moved into
    // postPage, so the returned task does not depend on a local.
    Json body = Json::object();
    body["wardId"] = wardId;
    body["patientNumber"] = records::textJson(patientNumber);
    body["patientName"] = records::textJson(patientName);
    body["gender"] = gender;
    // No parameter feeds the age; this search sends it as 0.
    body["age"] = 0;
    // A blank birthday leaves the key out altogether: "  " adds nothing, while " 1950-03-02 " is
    // sent as "1950-03-02".
    if (const QString birthDay = options.birthDay.trimmed(); !birthDay.isEmpty()) {
        body["birthDay"] = records::textJson(birthDay);
    }
    body["pageIndex"] = pageIndex;
    body["pageSize"] = pageSize;
    body["nameNuberKey"] = ""; // the server's own spelling
    body["orderByLatestExperiment"] = options.orderByLatestExperiment;
    return ignoreFailure(
        apireply::postPage<PatientModel>(QStringLiteral("/Patient/search"), std::move(body), PatientModel::fromMap));
}

QCoro::Task<PagerResponseModel<PatientModel>>
PatientAPI::getUnsetPatients(QString patientNumber, std::int64_t pageIndex, std::int64_t pageSize, std::int64_t wardId)
{
    Json body = Json::object();
    body["patientNumber"] = records::textJson(patientNumber);
    body["wardId"] = wardId;
    body["pageIndex"] = pageIndex;
    body["pageSize"] = pageSize;
    return ignoreFailure(apireply::postPage<PatientModel>(
        QStringLiteral("/Patient/search-unset"), std::move(body), PatientModel::fromMap));
}

QCoro::Task<Json> PatientAPI::save(PatientModel patient)
{
    // As a local of a coroutine the body stays alive in its frame until the reply has arrived.
    const Json body = patient.toMap();
    co_return co_await HttpUtil::instance().post(QStringLiteral("/Patient/save"), body);
}

QCoro::Task<Json> PatientAPI::unbindDevice(std::int64_t patientId)
{
    const Json body = {{"patientId", patientId}};
    co_return co_await HttpUtil::instance().post(QStringLiteral("/Patient/unbindDevice"), body);
}

QCoro::Task<Json> PatientAPI::delete_(std::vector<std::int64_t> ids)
{
    co_return co_await HttpUtil::instance().post(QStringLiteral("/Patient/delete"), apireply::idArray(ids));
}

} // namespace qv
