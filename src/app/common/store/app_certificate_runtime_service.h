#pragma once

#include "common/entities/cert/certificate_records.h"
#include "common/store/app_sn_service.h"
#include "common/utils/client_certificate_crypto.h"

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

namespace qv {

// Makes sure a usable client certificate, its private key and the CA chain lie in the protected
// certificate folder before an MQTT start, enrolling with the server's certificate service when
// they do not. Keeps no state between calls: every call reads the files afresh.
class AppCertificateRuntimeService
{
public:
    // The server calls, replaceable in tests; by default those of CertificateAPI.
    struct Operations
    {
        std::function<QCoro::Task<AppCertificateIssueResponse>(AppCertificateIssueRequest)> issue;
        std::function<QCoro::Task<std::optional<AppCertificateStatusResponse>>(QString appSn, QString fingerprint)>
            status;
        std::function<QCoro::Task<AppCertificateApplyResponse>(AppCertificateIssueRequest)> apply;
        std::function<QCoro::Task<AppCertificateIssueResponse>(std::int64_t requestId, AppCertificateIssueRequest)>
            fetchApproved;
        // Runs in the one-shot worker; gets only the bit size.
        std::function<clientcert::RsaKeyTexts(int bits)> generateRsaKey;

        [[nodiscard]] static Operations defaults();
    };

    explicit AppCertificateRuntimeService(AppSnService appSn = AppSnService(),
                                          Operations operations = Operations::defaults());

    // Files of a certificate that can be used now. forceReissue skips the reuse of a stored
    // certificate the server still reports active. A new key pair is made when there is no
    // readable key, and for a forced reissue or a revoked certificate, so a replaced certificate
    // never carries the old key. Failures propagate.
    QCoro::Task<AppCertificateRuntimeFiles> ensureClientCertificate(bool forceReissue = false);

    // "ProgramData"/Quorvin/certs when that variable is set and not blank, else "certs" in the
    // application-support folder. Not created.
    [[nodiscard]] static QString defaultCertificateDirectory();

    // The text a certificate failure is shown with: an AppCertificateApiException's message when
    // not blank, else its text form; any other failure's text form.
    [[nodiscard]] static QString errorText(const std::exception& error);

private:
    QCoro::Task<QByteArray> loadOrCreateKey(QString keyPath, bool forceNew);
    QCoro::Task<QByteArray> createKey(QString keyPath);
    QCoro::Task<AppCertificateRuntimeFiles> finishApproval(AppCertificateRuntimeFiles files,
                                                           AppCertificateIssueRequest request);
    QCoro::Task<AppCertificateRuntimeFiles> persist(AppCertificateRuntimeFiles files,
                                                    AppCertificateIssueResponse issued);

    AppSnService m_appSn;
    Operations m_operations;
};

} // namespace qv
