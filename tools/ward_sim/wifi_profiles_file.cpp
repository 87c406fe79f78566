/*
 * Writes a fixed JSON list of three Wi-Fi profiles into the given folder; QSaveFile puts it under
 * its final name only at commit(), so no half-written file appears.
 */
#include "wifi_profiles_file.h"

#include <QDir>
#include <QSaveFile>

QString writeWifiProfilesFile(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("wifi_profiles.json"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return path;
    }
    file.write(R"({
  "profiles": [
    {"name": "Velbrook-Ward-5G", "key": "ward5g_secure", "connected": true},
    {"name": "velbrook-ward-5g", "key": "older-key"},
    {"name": "Velbrook-Guest", "key": null}
  ]
}
)");
    file.commit();
    return path;
}
