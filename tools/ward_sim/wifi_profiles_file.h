#pragma once

#include <QString>

// The saved Wi-Fi profiles the Linux runner offers (QV_WIFI_PROFILES_FILE): two names that differ
// only in letter case (the list shows the first), the connected ward network and an open guest
// network. Returns the file's path.
QString writeWifiProfilesFile(const QString& folder);
