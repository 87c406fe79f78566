/*
 * Lists the Wi-Fi networks saved on this computer, finds the connected one and fetches a saved
 * key. The platform is reached through three replaceable functions held in the source, and the
 * methods here only sort, trim and normalise what those return. A failed read of the connected
 * network becomes "none", whereas failures of the other two reads go on to the caller.
 */
#include "local_wifi_credentials_service.h"

#include "common/services/windows_native_service.h"

#include <algorithm>

namespace qv {

namespace {

LocalWifiCredentialsService::Source nativeSource()
{
    LocalWifiCredentialsService::Source source;
    source.listProfiles = [] { return WindowsNativeService::listWifiProfiles(); };
    source.currentSsid = [] { return WindowsNativeService::getCurrentWifiSsid(); };
    source.profilePassword = [](QString ssid) { return WindowsNativeService::getWifiProfilePassword(std::move(ssid)); };
    return source;
}

} // namespace

LocalWifiCredentialsService::LocalWifiCredentialsService()
    : m_source(nativeSource())
{
}

LocalWifiCredentialsService::LocalWifiCredentialsService(Source source)
    : m_source(std::move(source))
{
}

QCoro::Task<std::vector<LocalWifiCredential>> LocalWifiCredentialsService::loadSavedWifiCredentials()
{
    QCoro::Task<QStringList> read = m_source.listProfiles();
    const QStringList names = co_await std::move(read);
    std::vector<LocalWifiCredential> credentials;
    credentials.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names) {
        credentials.push_back(LocalWifiCredential{name, false});
    }
    // The order is by UTF-16 code unit, not by language rules, so "Zoo" comes before "abc". Equal
    // names keep the platform's order and are not merged.
    std::stable_sort(credentials.begin(), credentials.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.ssid, b.ssid, Qt::CaseSensitive) < 0;
    });
    co_return credentials;
}

QCoro::Task<std::optional<QString>> LocalWifiCredentialsService::loadCurrentConnectedSsid()
{
    std::optional<QString> ssid;
    try {
        QCoro::Task<std::optional<QString>> read = m_source.currentSsid();
        ssid = co_await std::move(read);
    } catch (const std::exception&) {
        co_return std::nullopt; // unreadable counts as not connected
    }
    co_return normalizeSsid(ssid);
}

QCoro::Task<QString> LocalWifiCredentialsService::loadSavedWifiPassword(QString ssid)
{
    // The profile is looked up by the trimmed name, and a blank one is answered without asking the
    // platform.
    const QString trimmed = ssid.trimmed();
    if (trimmed.isEmpty()) {
        co_return QString();
    }
    QCoro::Task<QString> read = m_source.profilePassword(trimmed);
    co_return co_await std::move(read);
}

std::optional<QString> LocalWifiCredentialsService::normalizeSsid(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    // Trimming comes first so that outer spaces hide neither the placeholders nor the quotes. "0x"
    // is matched only in this exact form, so a longer name that begins with it is kept.
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || trimmed.compare(QStringLiteral("<unknown ssid>"), Qt::CaseInsensitive) == 0
        || trimmed == QStringLiteral("0x")) {
        return std::nullopt;
    }
    // One quote is removed from each end, so "\"Home\"" becomes "Home". The length check keeps a
    // single quote character from being counted as both the opening and the closing one.
    if (trimmed.size() >= 2 && trimmed.startsWith(QLatin1Char('"')) && trimmed.endsWith(QLatin1Char('"'))) {
        return trimmed.mid(1, trimmed.size() - 2);
    }
    return trimmed;
}

} // namespace qv
