#pragma once

#include <QString>

namespace qv {

// Installs Qt's own Simplified Chinese texts (Debian's qt6-translations-l10n), so that the dialogs,
// buttons and context menus Qt draws (the save dialog, a text field's menu) speak the station's
// language whatever the system locale. The folder defaults to Qt's translations folder. Returns
// whether the catalogue was found; once installed, a second call does nothing.
bool installQtChineseTranslations(const QString& folder = {});

} // namespace qv
