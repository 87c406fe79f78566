#include "text_encoding.h"

#include "toolkit/utf8.h"

#include <QByteArray>

#include <array>
#include <optional>
#include <string_view>

namespace qv {

namespace {

// The characters Windows-1252 places at the bytes 0x80..0x9F; 0 where the code page has none
// (0x81, 0x8D, 0x8F, 0x90, 0x9D).
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80..0x87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000, // 0x88..0x8F
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90..0x97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178, // 0x98..0x9F
};

// The byte 0x80..0x9F of one of the 27 Windows-1252 characters, or -1.
int windows1252Byte(char16_t unit)
{
    if (unit <= 0xFF) {
        return -1;
    }
    for (std::size_t i = 0; i < kWindows1252High.size(); ++i) {
        if (kWindows1252High[i] == unit) {
            return static_cast<int>(0x80 + i);
        }
    }
    return -1;
}

bool isLeadUnit(char16_t unit)
{
    return unit == 0xC2 || unit == 0xC3 || (unit >= 0xE2 && unit <= 0xEF);
}

bool isSegmentUnit(char16_t unit)
{
    return unit <= 0xFF || windows1252Byte(unit) >= 0;
}

// Latin-1 bytes when every unit is at most 0xFF, else the Windows-1252-like bytes. The
// Windows-1252 form of text without larger units equals its Latin-1 form, so trying it after a
// Latin-1 form that decodes without CJK could give nothing new; one pass serves both tries.
std::optional<QByteArray> toBytes(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        if (unit <= 0xFF) {
            bytes.append(static_cast<char>(unit));
            continue;
        }
        const int b = windows1252Byte(unit);
        if (b < 0) {
            return std::nullopt;
        }
        bytes.append(static_cast<char>(b));
    }
    return bytes;
}

bool containsCjk(const QString& text)
{
    for (const QChar ch : text) {
        if (ch.unicode() >= 0x3400 && ch.unicode() <= 0x9FFF) {
            return true;
        }
    }
    return false;
}

// Strict UTF-8 decode that counts only when the result holds a character of U+3400..U+9FFF.
std::optional<QString> decode(QStringView text)
{
    const auto bytes = toBytes(text);
    if (!bytes) {
        return std::nullopt;
    }
    if (!isValidUtf8(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())))) {
        return std::nullopt;
    }
    QString decoded = QString::fromUtf8(*bytes);
    if (!containsCjk(decoded)) {
        return std::nullopt;
    }
    return decoded;
}

// White space trimmed from texts: the Unicode spaces plus U+FEFF (a stray byte-order mark).
bool isWhiteSpace(QChar ch)
{
    return ch.isSpace() || ch.unicode() == 0xFEFF;
}

QString trimmed(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhiteSpace(text.at(begin))) {
        ++begin;
    }
    while (end > begin && isWhiteSpace(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString stripLeadingWhiteSpace(const QString& text)
{
    qsizetype begin = 0;
    while (begin < text.size() && isWhiteSpace(text.at(begin))) {
        ++begin;
    }
    return text.mid(begin);
}

} // namespace

QString TextEncoding::repairUtf8Mojibake(const QString& text)
{
    qsizetype firstLead = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLeadUnit(text.at(i).unicode())) {
            firstLead = i;
            break;
        }
    }
    if (firstLead < 0) {
        return text; // nearly every text: no lead unit, nothing to repair
    }
    if (auto whole = decode(text)) {
        return *whole;
    }

    QString result;
    result.reserve(text.size());
    result.append(QStringView(text).left(firstLead));
    bool changed = false;
    qsizetype i = firstLead;
    while (i < text.size()) {
        if (!isLeadUnit(text.at(i).unicode())) {
            result.append(text.at(i));
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < text.size() && isSegmentUnit(text.at(end).unicode())) {
            ++end;
        }
        const QStringView segment = QStringView(text).mid(i, end - i);
        if (auto decoded = decode(segment)) {
            result.append(*decoded);
            changed = true;
        } else {
            result.append(segment);
        }
        i = end;
    }
    return changed ? result : text;
}

QString TextEncoding::cleanErrorText(const QString& text, const QString& fallback)
{
    static const std::array<QString, 4> prefixes = {
        QStringLiteral("Exception: "),
        QStringLiteral("StateError: "),
        QStringLiteral("Bad state: "),
        QStringLiteral("Unsupported operation: "),
    };

    QString cleaned = trimmed(repairUtf8Mojibake(text));
    bool stripped = true;
    while (stripped) {
        stripped = false;
        for (const QString& prefix : prefixes) {
            // The first trim takes the space of a text that is only a prefix ("Exception: " of an
            // empty message); such a text still counts as the prefix, so it gives the fallback.
            if (cleaned.startsWith(prefix) || cleaned == QStringView(prefix).chopped(1)) {
                cleaned = stripLeadingWhiteSpace(cleaned.mid(prefix.size()));
                stripped = true;
            }
        }
    }
    cleaned = trimmed(cleaned);
    return cleaned.isEmpty() ? fallback : cleaned;
}

QString TextEncoding::cleanErrorText(const std::exception& error, const QString& fallback)
{
    return cleanErrorText(QString::fromUtf8(error.what()), fallback);
}

QString TextEncoding::cleanErrorText(const std::exception_ptr& error, const QString& fallback)
{
    if (!error) {
        return fallback;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return cleanErrorText(e, fallback);
    } catch (...) {
        return fallback;
    }
}

} // namespace qv
