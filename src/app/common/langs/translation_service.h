#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

#include <map>

namespace qv {

// The application's translation table, looked up by key through Qt's tr(). It holds only "title"
// and "login": every user-facing text of the station is fixed Chinese and bypasses it.
class TranslationService : public QTranslator
{
    Q_OBJECT

public:
    // Table name ("en_US", "zh_Hans", "zh_HK") → key → text.
    using Table = std::map<QString, std::map<QString, QString>>;

    inline static const QString kFallbackTable = QStringLiteral("en_US");

    explicit TranslationService(QObject* parent = nullptr);

    [[nodiscard]] static const Table& keys();

    // The table serving a locale: traditional Chinese (Hong Kong, Macau, Taiwan or the traditional
    // script) → "zh_HK", other Chinese → "zh_Hans", anything else → the fallback.
    [[nodiscard]] static QString tableFor(const QLocale& locale);

    void setLocale(const QLocale& locale);

    [[nodiscard]] const QString& currentTable() const
    {
        return m_table;
    }

    // The key's text in the current table, else in the fallback table, else empty (Qt then shows
    // the key itself).
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override;

    [[nodiscard]] bool isEmpty() const override
    {
        return false;
    }

private:
    QString m_table = kFallbackTable;
};

} // namespace qv
