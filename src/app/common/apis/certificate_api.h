#pragma once

#include "common/entities/cert/certificate_records.h"

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qv {

// The server's certificate service: the station's own client certificate and the device requests
// the administration approves. No request is silent: a transport or HTTP failure passes the HTTP
// client's error handling and then reaches the caller. A business error throws
// AppCertificateApiException; a reply that is no JSON object fails as a FormatException.
class CertificateAPI
{
public:
    CertificateAPI() = delete;

    static QCoro::Task<AppCertificateIssueResponse> issueClientCertificate(AppCertificateIssueRequest request);
    static QCoro::Task<AppCertificateApplyResponse> applyClientCertificate(AppCertificateIssueRequest request);
    // nullopt when the server does not know the certificate (reply code 404) or gives no data.
    static QCoro::Task<std::optional<AppCertificateStatusResponse>> getClientCertificateStatus(QString appSn,
                                                                                               QString fingerprint);
    static QCoro::Task<AppCertificateIssueResponse> getApprovedAppCertificate(std::int64_t requestId,
                                                                              AppCertificateIssueRequest request);

    // The first page of at most 100 pending bootstrap requests of devices: (total, list).
    static QCoro::Task<std::pair<std::int64_t, std::vector<DeviceCertificateRequestModel>>>
    listPendingBootstrapDeviceRequests();
    // The reply as received; checked for a business error only when it is an object.
    static QCoro::Task<nlohmann::ordered_json> approveDeviceCertificateRequest(DeviceCertificateApproveRequest request,
                                                                               std::int64_t requestId);
    static QCoro::Task<nlohmann::ordered_json> rejectDeviceCertificateRequest(std::int64_t requestId);
};

} // namespace qv
