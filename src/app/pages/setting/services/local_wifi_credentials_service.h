#pragma once

#include "pages/setting/models/local_wifi_credential.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace qv {

// The Wi-Fi networks saved on this computer and the one it is connected to, read through the
// runner's native channel. Keeps no state.
class LocalWifiCredentialsService
{
public:
    // The three reads of the platform; the runner's native channel by default, fakes in tests.
    struct Source
    {
        std::function<QCoro::Task<QStringList>()> listProfiles;
        std::function<QCoro::Task<std::optional<QString>>()> currentSsid;
        std::function<QCoro::Task<QString>(QString ssid)> profilePassword;
    };

    LocalWifiCredentialsService();
    explicit LocalWifiCredentialsService(Source source);

    // One entry per saved profile name, sorted by SSID (code units), as the platform names them.
    // Fails when the platform read fails.
    QCoro::Task<std::vector<LocalWifiCredential>> loadSavedWifiCredentials();
    // The connected network, normalised; none when not connected or unreadable. Never fails.
    QCoro::Task<std::optional<QString>> loadCurrentConnectedSsid();
    // The saved key of the profile with the trimmed SSID; "" for a blank SSID or a profile without
    // one. Fails when the platform read fails.
    QCoro::Task<QString> loadSavedWifiPassword(QString ssid);

    // Blank, "<unknown ssid>" (any case) and "0x" mean not connected; surrounding double quotes
    // are dropped.
    [[nodiscard]] static std::optional<QString> normalizeSsid(const std::optional<QString>& text);

private:
    Source m_source;
};

} // namespace qv
