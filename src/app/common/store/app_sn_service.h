#pragma once

#include <QString>

#include <QCoroTask>

#include <functional>

namespace qv {

struct AppSnSnapshot
{
    QString cn; // the App SN: 64 lower-case hex digits
    QString platform;
    QString installId;
};

// The installation identity. Not registered: all state lives in storage, so every user makes its
// own instance.
class AppSnService
{
public:
    using TextProvider = std::function<QCoro::Task<QString>()>;

    // Defaults: the platform name and the platform device identifier.
    explicit AppSnService(TextProvider platformProvider = {}, TextProvider deviceIdProvider = {});

    // The installation id ("app_install_id"), 64 hex digits of secure random bytes made on first use.
    QCoro::Task<QString> ensureInstallId();
    // cn = SHA-256 of platform + "|" + device id + "|" + installation id.
    QCoro::Task<AppSnSnapshot> snapshot();

    // The digest alone, for tests and callers that already hold the three parts.
    [[nodiscard]] static QString computeCn(const QString& platform, const QString& deviceId, const QString& installId);

private:
    TextProvider m_platformProvider;
    TextProvider m_deviceIdProvider;
};

} // namespace qv
