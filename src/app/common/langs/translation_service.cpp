/*
 * Serves the application's few translated texts to Qt from a static table. setLocale turns a
 * locale into a table name through tableFor, and translate searches that table first and the
 * fallback second.
 */
#include "translation_service.h"

namespace qv {

TranslationService::TranslationService(QObject* parent)
    : QTranslator(parent)
{
}

const TranslationService::Table& TranslationService::keys()
{
    static const Table table = {
        {QStringLiteral("en_US"),
         {{QStringLiteral("title"), QStringLiteral("Central Monitoring Station")},
          {QStringLiteral("login"), QStringLiteral("Sign in")}}},
        {QStringLiteral("zh_Hans"),
         {{QStringLiteral("title"), QStringLiteral("中央监护站")}, {QStringLiteral("login"), QStringLiteral("登录")}}},
        {QStringLiteral("zh_HK"),
         {{QStringLiteral("title"), QStringLiteral("中央監護站")}, {QStringLiteral("login"), QStringLiteral("登入")}}},
    };
    return table;
}

QString TranslationService::tableFor(const QLocale& locale)
{
    if (locale.language() != QLocale::Chinese) {
        return kFallbackTable;
    }
    // Script or territory is enough on its own: traditional script used in mainland China gives
    // "zh_HK", while Chinese in Singapore with simplified script gives "zh_Hans".
    const bool traditional = locale.script() == QLocale::TraditionalChineseScript
                             || locale.territory() == QLocale::HongKong || locale.territory() == QLocale::Macao
                             || locale.territory() == QLocale::Taiwan;
    return traditional ? QStringLiteral("zh_HK") : QStringLiteral("zh_Hans");
}

void TranslationService::setLocale(const QLocale& locale)
{
    // Only the name changes, so texts fetched earlier stay as they are until they are asked for
    // again.
    m_table = tableFor(locale);
}

QString
TranslationService::translate(const char* context, const char* sourceText, const char* disambiguation, int n) const
{
    Q_UNUSED(context);
    Q_UNUSED(disambiguation);
    Q_UNUSED(n);
    if (!sourceText) {
        return {};
    }
    const QString key = QString::fromUtf8(sourceText);
    for (const QString& name : {m_table, kFallbackTable}) {
        // at() throws for an unknown name, so each name that tableFor can return must have a table
        // in keys().
        const auto& texts = keys().at(name);
        if (const auto it = texts.find(key); it != texts.end()) {
            return it->second;
        }
    }
    return {};
}

} // namespace qv
