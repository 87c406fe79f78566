#pragma once

#include "toolkit/date_time.h"

#include <QDate>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

// Server date-time texts, display formats, durations and birthdays. Stateless free functions.
// Server JSON values are read through the overloads in date_util_json.h.
namespace qv::dateutil {

inline constexpr const char* defaultFormat = "yyyy-MM-dd HH:mm:ss";

// Reads a server time: a time is taken as it is, any other value by its trimmed text form as
// ISO-8601 ("2024-03-05", "2024-03-05 08:30:00", "2024-03-05T08:30:00.123Z", "20240305T083000+0800").
// A text without a zone is local time; a text with a zone names an instant. toLocal converts the
// result to local time; without it the result stays in the zone it was read in. Unreadable input,
// an invalid QVariant and a null QString give nullopt; reading never throws.
[[nodiscard]] std::optional<DateTime> parseApiDateTime(const QString& text, bool toLocal = true);
[[nodiscard]] std::optional<DateTime> parseApiDateTime(const char* text, bool toLocal = true);
[[nodiscard]] std::optional<DateTime> parseApiDateTime(const std::optional<QString>& text, bool toLocal = true);
[[nodiscard]] std::optional<DateTime> parseApiDateTime(const DateTime& time, bool toLocal = true);
// Integers are read through their decimal text (20240305 is 5 March 2024).
[[nodiscard]] std::optional<DateTime> parseApiDateTime(std::int64_t number, bool toLocal = true);
// QDateTime and qv::DateTime are taken as times; strings and integers as above; reals never read
// (their text form always carries a fraction or exponent); anything else by QVariant's text.
[[nodiscard]] std::optional<DateTime> parseApiDateTime(const QVariant& value, bool toLocal = true);
// A real or a truth value is not a server time text; refuse it at compile time instead of
// truncating it to an integer.
std::optional<DateTime> parseApiDateTime(double, bool = true) = delete;
std::optional<DateTime> parseApiDateTime(bool, bool = true) = delete;

// As parseApiDateTime, and nullopt for any other failure of reading.
[[nodiscard]] std::optional<DateTime> formatIso2Time(const QString& text, bool toLocal = true);
[[nodiscard]] std::optional<DateTime> formatIso2Time(const char* text, bool toLocal = true);
[[nodiscard]] std::optional<DateTime> formatIso2Time(const std::optional<QString>& text, bool toLocal = true);
[[nodiscard]] std::optional<DateTime> formatIso2Time(const DateTime& time, bool toLocal = true);
[[nodiscard]] std::optional<DateTime> formatIso2Time(std::int64_t number, bool toLocal = true);
[[nodiscard]] std::optional<DateTime> formatIso2Time(const QVariant& value, bool toLocal = true);
std::optional<DateTime> formatIso2Time(double, bool = true) = delete;
std::optional<DateTime> formatIso2Time(bool, bool = true) = delete;

// Applies a pattern to the time's wall-clock fields in its own zone (no conversion). Understood:
// yyyy (year, at least four digits, without sign), yy, MM, dd, HH, mm, ss (two digits each; a
// single letter gives no leading zero) and SSS (milliseconds); every other character stands for
// itself.
[[nodiscard]] QString formatPattern(const DateTime& time, const QString& format);

// The local time in the pattern.
[[nodiscard]] QString formatTime(const DateTime& time, const QString& format = QString::fromLatin1(defaultFormat));

// "" for an empty text; "yyyy-MM-dd HH:mm:ss" of the local time; "Error" when unreadable.
[[nodiscard]] QString formatTimeIso(const QString& text);

// "-" for nullopt or 0; otherwise the Unix time in seconds as local time in the pattern. Throws
// RangeError beyond 8.64e12 seconds from 1970.
[[nodiscard]] QString formatTimeFromMill(std::optional<std::int64_t> seconds,
                                         const QString& format = QString::fromLatin1(defaultFormat));

// The instant in UTC: 2024-03-05T00:30:00.000Z, with three more digits when the microseconds are
// not 0; years outside 0..9999 as a sign and six digits.
[[nodiscard]] QString toUtcIsoString(const DateTime& time);

// Local midnight of the time's local calendar date.
[[nodiscard]] DateTime localDateOnly(const DateTime& time);

// The calendar date of localDateOnly(time).
[[nodiscard]] QDate localCalendarDate(const DateTime& time);

// Today's local calendar date by the process clock.
[[nodiscard]] QDate localToday();

// Local midnight at the start of the date: a day of 23 or 25 hours still starts at its own midnight.
[[nodiscard]] DateTime localMidnightOf(const QDate& date);

// The local midnight that begins the day after the time's calendar date in its own zone (not converted).
[[nodiscard]] DateTime localDayEndExclusive(const DateTime& time);

// end - start as H:MM:SS with two-digit fields (hours may grow), "--:--:--" when negative.
[[nodiscard]] QString formatDuration2(std::int64_t start, std::int64_t end);

// "45秒" below a minute, else "1时2分"; "--" when either end is missing or the span is negative.
[[nodiscard]] QString formatDuration(std::optional<std::int64_t> start, std::optional<std::int64_t> end);

// "1时2分5秒"; "--" when either end is missing or the span is negative.
[[nodiscard]] QString formatDurationWithSeconds(std::optional<std::int64_t> start, std::optional<std::int64_t> end);

// Age in whole years on today's local date, "-" for an empty text. The text must begin with
// year digits, "-", month digits, "-", day digits (the rest is ignored); otherwise FormatException.
[[nodiscard]] QString calculateAge(const QString& birthday);

// Age in whole years on today's local date of the birthday's year, month and day.
[[nodiscard]] int birthday2Age(const DateTime& birthday);

// "yyyy-MM-dd" of the date as written (no zone conversion), "" when unreadable.
[[nodiscard]] QString formatBirthday(const QString& text);

// The eight birthday digits sent to devices (see the .cpp for the rules); "" for a blank text.
[[nodiscard]] QString formatBirthYmd8(const QString& text);

} // namespace qv::dateutil
