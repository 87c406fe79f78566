/*
 * Loads Qt's Chinese catalogue and installs it in the running application, which then owns it.
 */
#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace qv {

bool installQtChineseTranslations(const QString& folder)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return false;
    }
    // Finds an earlier installation by the name and parent given below; both are needed for this
    // check to work.
    if (app->findChild<QTranslator*>(QStringLiteral("qtChineseTranslator")) != nullptr) {
        return true;
    }
    const QString directory = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto translator = std::make_unique<QTranslator>();
    // On failure the unique_ptr frees the translator and nothing is installed, so a later call can
    // try again.
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), directory)) {
        return false;
    }
    translator->setObjectName(QStringLiteral("qtChineseTranslator"));
    translator->setParent(app);
    QCoreApplication::installTranslator(translator.release());
    return true;
}

} // namespace qv
