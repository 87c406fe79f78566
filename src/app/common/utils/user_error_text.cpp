/*
 * Chooses the text a user sees for a failure in a fixed order: a full disk gets its own text, a
 * message that passes as the system's Chinese is shown trimmed, and everything else becomes the
 * fallback. The first and last ways log the original, since the user does not see it; the middle
 * way logs nothing.
 */
#include "common/utils/user_error_text.h"

#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"

namespace qv {

namespace {

// Looks at single UTF-16 units, so Han characters stored as surrogate pairs do not count.
bool containsHan(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF)) {
            return true;
        }
    }
    return false;
}

// Three Latin words or more make a library's sentence ("Cannot open file for writing"); a Chinese
// text of this system names at most a code or two ("SN", "PDF", "Wi-Fi").
bool containsEnglishSentence(const QString& text)
{
    int words = 0;
    int letters = 0;
    // The added space ends a word that stands at the very end of the text; without it that word
    // would not be counted.
    for (const QChar c : text + QChar(u' ')) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            ++letters;
            continue;
        }
        // A run of letters counts from two on: "Wi-Fi" makes two words, "can't" only one.
        if (letters >= 2) {
            ++words;
        }
        letters = 0;
    }
    return words >= 3;
}

} // namespace

QString diskFullText()
{
    return QStringLiteral("磁盘空间不足");
}

bool isDiskFullText(const QString& original)
{
    static const QString needles[] = {
        QStringLiteral("No space left on device"),
        QStringLiteral("Disk quota exceeded"),
        QStringLiteral("not enough space"),
        QStringLiteral("ENOSPC"),
        QStringLiteral("EDQUOT"),
        QStringLiteral("磁盘空间不足"),
    };
    for (const QString& needle : needles) {
        if (original.contains(needle, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

bool isSystemUserText(const QString& text)
{
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty() && containsHan(trimmed) && !containsEnglishSentence(trimmed);
}

void writeUserErrorLog(const QString& where, const QString& original)
{
    LoggerFile::writeFile(LogRedaction::sanitizeText(QStringLiteral("[%1] %2").arg(where, original)),
                          QStringLiteral("error_"),
                          QStringLiteral("error"));
}

QString userErrorText(const QString& original, const QString& fallback, const QString& where)
{
    // This must come first: an English errno text would fail the Chinese test below and end as the
    // general fallback.
    if (isDiskFullText(original)) {
        writeUserErrorLog(where, original);
        return diskFullText();
    }
    if (isSystemUserText(original)) {
        return original.trimmed();
    }
    // An empty message still leaves a log line, so the place of the failure is not lost.
    writeUserErrorLog(where, original.isEmpty() ? QStringLiteral("(no message)") : original);
    return fallback;
}

QString userErrorText(const std::exception& error, const QString& fallback, const QString& where)
{
    return userErrorText(QString::fromUtf8(error.what()), fallback, where);
}

} // namespace qv
