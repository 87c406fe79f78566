#pragma once

#include <QString>

#include <exception>
#include <string>

namespace qv {

// Repairs UTF-8 text that was read as Latin-1 or Windows-1252 (mojibake) and turns error values
// into readable messages. Pure functions; the repair returns at once for ordinary text.
class TextEncoding
{
public:
    // The repaired text, or the same text when nothing needs or allows repair.
    [[nodiscard]] static QString repairUtf8Mojibake(const QString& text);

    // A readable error message: the text form repaired, trimmed and stripped of the prefixes
    // "Exception: ", "StateError: ", "Bad state: " and "Unsupported operation: "; `fallback` when
    // nothing is left.
    [[nodiscard]] static QString cleanErrorText(const QString& text, const QString& fallback = {});
    // The text form of an error is its what(), read as UTF-8 ("Exception: ..." for qv::Exception).
    [[nodiscard]] static QString cleanErrorText(const std::exception& error, const QString& fallback = {});
    // For catch (...): the caught error's what(); an error that is no std::exception has no text.
    [[nodiscard]] static QString cleanErrorText(const std::exception_ptr& error, const QString& fallback = {});
};

// The text as UTF-8 bytes in a std::string.
[[nodiscard]] inline std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace qv
