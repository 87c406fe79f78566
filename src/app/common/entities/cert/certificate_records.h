#pragma once

#include "toolkit/date_time.h"
#include "toolkit/exception.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

// A business error of the certificate service: a reply whose "code" is set and not 0.
class AppCertificateApiException : public Exception
{
public:
    AppCertificateApiException(std::int64_t code, const QString& message);

    [[nodiscard]] std::int64_t code() const noexcept
    {
        return m_code;
    }

    // The server asks for an approval request instead of an immediate issue.
    [[nodiscard]] bool requiresApproval() const;

    // "AppCertificateApiException(" + code + ", " + message + ")".
    [[nodiscard]] const char* what() const noexcept override
    {
        return m_text.c_str();
    }

private:
    std::int64_t m_code;
    std::string m_text;
};

// Body of the issue, apply and fetch-approved calls.
struct AppCertificateIssueRequest
{
    QString appSn;
    QString platform;
    QString installId;
    QString csrPem;

    [[nodiscard]] nlohmann::ordered_json toJson() const;
};

// An issued certificate.
struct AppCertificateIssueResponse
{
    QString clientCertificate;
    QStringList caChain;
    QString serial;
    QString fingerprint;
    std::optional<DateTime> notBefore;
    std::optional<DateTime> notAfter;
    std::int64_t clientCertificateId = 0;
    std::optional<std::int64_t> requestId;

    [[nodiscard]] static AppCertificateIssueResponse fromMap(const nlohmann::ordered_json& map);
};

// An approval request filed with the server.
struct AppCertificateApplyResponse
{
    std::int64_t id = 0;
    QString status;
    std::optional<std::int64_t> clientCertificateId;

    [[nodiscard]] static AppCertificateApplyResponse fromMap(const nlohmann::ordered_json& map);
};

// The server's view of a certificate.
struct AppCertificateStatusResponse
{
    std::int64_t id = 0;
    QString appSn;
    QString fingerprint;
    QString status;
    std::optional<DateTime> notBefore;
    std::optional<DateTime> notAfter;

    [[nodiscard]] bool isActive() const
    {
        return status == QLatin1String("active");
    }

    [[nodiscard]] bool isRevoked() const
    {
        return status == QLatin1String("revoked");
    }

    [[nodiscard]] static AppCertificateStatusResponse fromMap(const nlohmann::ordered_json& map);
};

// A certificate request filed by a device through bootstrap registration.
struct DeviceCertificateRequestModel
{
    std::int64_t id = 0;
    QString clientType;
    QString deviceSn;
    QString deviceName;
    std::optional<QString> bootstrapFingerprint;
    std::optional<QString> csrFingerprint;
    std::optional<QString> registerSource;
    QString status;
    std::optional<std::int64_t> clientCertificateId;
    QString createTime;
    std::optional<QString> reviewedAt;
    std::optional<QString> reviewReason;

    [[nodiscard]] QString displayName() const;
    [[nodiscard]] bool isPendingApproval() const;
    [[nodiscard]] bool isWarningPendingApproval() const;

    [[nodiscard]] static DeviceCertificateRequestModel fromMap(const nlohmann::ordered_json& map);
};

// Body of a device request's approval.
struct DeviceCertificateApproveRequest
{
    std::int64_t wardId = 0;
    QString displayName;
    std::optional<QString> reason;

    [[nodiscard]] nlohmann::ordered_json toMap() const;
};

// The certificate files of this installation.
struct AppCertificateRuntimeFiles
{
    QString appSn;
    QString platform;
    QString installId;
    QString keyPath;
    QString certPath;
    QString caChainPath;
    QString fingerprint; // empty when none is known
    std::optional<DateTime> notAfter;

    // "cert_meta.json" in the folder of the key file.
    [[nodiscard]] QString metadataPath() const;
    // Key, certificate and CA chain all exist as files.
    [[nodiscard]] bool hasCertificateFiles() const;
};

namespace certificates {

// The PEM certificate blocks of a chain given as one text, each trimmed; the whole trimmed text as
// one element when it holds none; empty for a blank text.
[[nodiscard]] QStringList splitPemCertificates(const QString& text);

// Throws AppCertificateApiException unless the reply's "code" is absent, null or 0. A code that is
// present but not a number fails too (as code -1): a reply that does not say "success" in the
// service's terms is not one.
void checkBusinessError(const nlohmann::ordered_json& reply);

} // namespace certificates

} // namespace qv
