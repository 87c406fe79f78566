/*
 * Derives a repeatable identity for this installation from the platform name, a device identifier
 * and a random id kept in storage. snapshot awaits both providers, obtains the id through
 * ensureInstallId and hashes the three parts with computeCn. Equal parts give an equal cn, so a
 * changed device name or a lost id produces a different one.
 */
#include "app_sn_service.h"

#include "common/services/storage_service.h"
#include "common/utils/common_util.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace qv {

namespace {

const QString installIdKey = QStringLiteral("app_install_id");

} // namespace

AppSnService::AppSnService(TextProvider platformProvider, TextProvider deviceIdProvider)
    : m_platformProvider(std::move(platformProvider))
    , m_deviceIdProvider(std::move(deviceIdProvider))
{
    if (!m_platformProvider) {
        m_platformProvider = []() -> QCoro::Task<QString> { co_return getPlatformName(); };
    }
    if (!m_deviceIdProvider) {
        m_deviceIdProvider = [] { return getDeviceName(); };
    }
}

QCoro::Task<QString> AppSnService::ensureInstallId()
{
    StorageService& storage = StorageService::to();
    const QString stored = storage.getString(installIdKey).trimmed();
    if (!stored.isEmpty()) {
        co_return stored;
    }
    QByteArray random(32, Qt::Uninitialized);
    // Eight 32-bit words overwrite all 32 uninitialised bytes, which toHex turns into 64 digits.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), 8);
    const QString id = QString::fromLatin1(random.toHex());
    co_await storage.setString(installIdKey, id);
    co_return id;
}

QString AppSnService::computeCn(const QString& platform, const QString& deviceId, const QString& installId)
{
    const QByteArray input = (platform + QLatin1Char('|') + deviceId + QLatin1Char('|') + installId).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex());
}

QCoro::Task<AppSnSnapshot> AppSnService::snapshot()
{
    const QString platform = (co_await m_platformProvider()).trimmed().toLower();
    const QString deviceId = (co_await m_deviceIdProvider()).trimmed();
    const QString installId = co_await ensureInstallId();
    AppSnSnapshot result;
    result.cn = computeCn(platform, deviceId, installId);
    // The fallback applies to the reported field only; the digest above was computed with the
    // empty platform text.
    result.platform = platform.isEmpty() ? QStringLiteral("unknown") : platform;
    result.installId = installId;
    co_return result;
}

} // namespace qv
