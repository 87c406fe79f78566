/*
 * Turns server date texts, integers, variants and JSON values into DateTime, and renders times,
 * durations and ages as text. Input that is not already a time is reduced to text and read by
 * readIsoText; the formatIso2Time overloads reuse that path and turn exceptions into nullopt. In
 * the other direction fieldsOf splits an instant into wall-clock fields, which the formatters and
 * age functions consume. Calendar arithmetic runs on 64-bit microseconds and day numbers, with Qt
 * supplying local offsets and QDate conversions. The only lasting state is the compiled patterns,
 * and "today" comes from the process clock.
 */
#include "date_util.h"

#include "date_util_json.h"
#include "toolkit/clock.h"
#include "toolkit/exception.h"
#include "toolkit/json.h"
#include "toolkit/utf8.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cstdlib>

namespace qv::dateutil {

namespace {

constexpr std::int64_t microsPerMilli = 1'000;
constexpr std::int64_t microsPerSecond = 1'000'000;
constexpr std::int64_t microsPerMinute = 60 * microsPerSecond;
constexpr std::int64_t microsPerHour = 60 * microsPerMinute;
constexpr std::int64_t microsPerDay = 24 * microsPerHour;
// The range of times: 100,000,000 days either side of 1970.
constexpr std::int64_t maxDays = 100'000'000;
// 8.64e18 microseconds, which still fits a signed 64-bit integer (about 9.22e18). Values must be
// checked against the day or second limit before they are multiplied up to microseconds.
constexpr std::int64_t maxMicros = maxDays * microsPerDay;

// Rounds toward minus infinity, where C++ division truncates toward zero: -1 / 1000 is 0, but
// floorDiv(-1, 1000) is -1. Times before 1970 depend on this to land in the earlier day or
// millisecond.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// For a positive divisor the result lies in 0 to b - 1, also for negative a: floorMod(-1, 12) is
// 11.
std::int64_t floorMod(std::int64_t a, std::int64_t b)
{
    return a - floorDiv(a, b) * b;
}

// Proleptic Gregorian calendar arithmetic on day numbers (day 0 = 1970-01-01), valid far beyond
// what QDate and the C library agree on.
std::int64_t daysFromCivil(std::int64_t year, int month, int day)
{
    // Years are counted from March, so a leap day is the last day of its year and January and
    // February belong to the year before. 1970-01-01 becomes year 1969, era 4, year 369 of the
    // era, day 306 of the year.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(year, 400);
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era is 400 years or 146097 days. Subtracting 719468 puts 1970-01-01 at day 0: 4 * 146097
    // + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate
{
    std::int64_t year = 1970;
    int month = 1;
    int day = 1;
};

// Inverse of daysFromCivil; both must use the same March-based year and the same 719468 shift, or
// dates no longer survive a round trip.
CivilDate civilFromDays(std::int64_t days)
{
    days += 719468;
    const std::int64_t era = floorDiv(days, 146097);
    const std::int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days passed so far in the era before dividing by 365. For day 0, dayOfEra
    // is 135080 and (135080 - 92 + 3 - 0) / 365 gives year 369.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month counted from March: 0 is March, 10 January, 11 February. Day 306 of the year gives (5
    // * 306 + 2) / 153 = 10, so January.
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Day number of a date whose month and day may lie outside their usual range (month 13 is January
// of the next year, day 0 the last day of the previous month), as times are built from fields.
std::int64_t normalizedDays(std::int64_t year, std::int64_t month, std::int64_t day)
{
    // A zero-based month lets floorDiv and floorMod carry whole years: month 13 of 2023 has index
    // 12 and becomes January 2024, month 0 has index -1 and becomes December of the year before.
    // The day is added afterwards as a plain count, so 2024-03-00 is 29 February.
    const std::int64_t monthIndex = month - 1;
    const std::int64_t y = year + floorDiv(monthIndex, 12);
    const int m = static_cast<int>(floorMod(monthIndex, 12)) + 1;
    return daysFromCivil(y, m, 1) + day - 1;
}

// Offset of local time from UTC at the instant, in seconds, from Qt's time-zone support.
std::int64_t localOffsetSecondsAt(std::int64_t utcMicros)
{
    return QDateTime::fromMSecsSinceEpoch(floorDiv(utcMicros, microsPerMilli), Qt::LocalTime).offsetFromUtc();
}

// The instant at which local clocks show the wall-clock time (given as micros as if it were UTC).
// In a gap or an overlap of a zone change one of the candidate offsets is taken.
std::int64_t localWallToUtcMicros(std::int64_t wallMicros)
{
    // The offset depends on the instant, which is not known yet, so the wall time is first taken
    // as if it were UTC. That sample can fall on the wrong side of a clock change; the second
    // lookup, at the corrected guess, settles it. At UTC+8, wall 08:30 gives the guess 00:30 UTC,
    // and the offset there is the one used.
    const std::int64_t firstOffset = localOffsetSecondsAt(wallMicros);
    const std::int64_t guess = wallMicros - firstOffset * microsPerSecond;
    const std::int64_t secondOffset = localOffsetSecondsAt(guess);
    return wallMicros - secondOffset * microsPerSecond;
}

// Broken-down wall-clock time. The part below a second is split in two fields of 0 to 999 each:
// .123456 is millisecond 123 and microsecond 456.
struct Fields
{
    std::int64_t year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int microsecond = 0;
};

// Wall-clock fields of the time in its own zone.
Fields fieldsOf(const DateTime& time)
{
    std::int64_t wall = time.microsSinceEpoch();
    if (!time.isUtc()) {
        wall += localOffsetSecondsAt(wall) * microsPerSecond;
    }
    // Flooring keeps the rest of the day non-negative before 1970: one microsecond before the
    // epoch is day -1 with 23:59:59.999999, not day 0 with negative fields.
    const std::int64_t days = floorDiv(wall, microsPerDay);
    std::int64_t rest = wall - days * microsPerDay;
    const CivilDate date = civilFromDays(days);
    Fields f;
    f.year = date.year;
    f.month = date.month;
    f.day = date.day;
    f.hour = static_cast<int>(rest / microsPerHour);
    rest %= microsPerHour;
    f.minute = static_cast<int>(rest / microsPerMinute);
    rest %= microsPerMinute;
    f.second = static_cast<int>(rest / microsPerSecond);
    rest %= microsPerSecond;
    f.millisecond = static_cast<int>(rest / microsPerMilli);
    f.microsecond = static_cast<int>(rest % microsPerMilli);
    return f;
}

// Builds midnight as a wall time and then looks up the offset for that date, so the result follows
// the zone rules of the day itself. The false marks the time as local.
DateTime localMidnight(std::int64_t year, int month, int day)
{
    const std::int64_t wall = daysFromCivil(year, month, day) * microsPerDay;
    return DateTime::fromMicrosSinceEpoch(localWallToUtcMicros(wall), false);
}

// Pads but does not cut: 5 at width 2 is "05", 123 stays "123". A minus sign would end up behind
// the zeros, so callers pass zero or positive values and write signs themselves.
QString padded(std::int64_t value, int width)
{
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

// Compiled once and shared. The year takes four to six digits greedily and gives some back when
// month and day would be left short: "20240305" first tries year 202403 and settles on 2024, 03,
// 05. The pattern is anchored at both ends, so trailing text makes the whole value unreadable.
const QRegularExpression& isoPattern()
{
    // Groups: 1 year, 2 month, 3 day, 4 hour, 5 minute, 6 second, 7 fraction, 8 zone, 9 zone sign,
    // 10 zone hours, 11 zone minutes. The zone belongs to the time part.
    static const QRegularExpression pattern(
        QStringLiteral("\\A([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2})"
                       "(?:[ T]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
                       "( ?[zZ]| ?([-+])([0-9]{2})(?::?([0-9]{2}))?)?)?\\z"));
    return pattern;
}

// The pattern checks digits and layout but not field ranges; excess values carry over. Month 13
// moves into the next year, and 24:00 is midnight of the following day.
std::optional<DateTime> readIsoText(const QString& text)
{
    const QRegularExpressionMatch match = isoPattern().match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // Groups that did not take part in the match read as 0, so a date alone means 00:00:00.
    const auto number = [&match](int group) -> std::int64_t {
        const QStringView captured = match.capturedView(group);
        return captured.isEmpty() ? 0 : captured.toLongLong();
    };
    const std::int64_t year = number(1);
    const std::int64_t month = number(2);
    const std::int64_t day = number(3);
    const std::int64_t hour = number(4);
    std::int64_t minute = number(5);
    const std::int64_t second = number(6);
    // Fractions keep their first six digits (microseconds); further digits are cut off.
    std::int64_t fraction = 0;
    const QStringView fractionText = match.capturedView(7);
    // Missing digits count as zeros: ".5" becomes 500000 microseconds, ".1234567" becomes 123456.
    for (int i = 0; i < 6; ++i) {
        fraction = fraction * 10 + (i < fractionText.size() ? fractionText.at(i).unicode() - u'0' : 0);
    }
    const bool hasZone = match.capturedLength(8) > 0;
    if (match.capturedLength(9) > 0) {
        const std::int64_t sign = match.capturedView(9) == u"-" ? -1 : 1;
        // Subtracting the offset turns the fields into UTC: 08:30 with +0800 is minute 30 - 480,
        // which together with hour 8 makes 00:30 UTC. The minute may go negative here because the
        // sum below carries it.
        minute -= sign * (number(10) * 60 + number(11));
    }

    const std::int64_t days = normalizedDays(year, month, day);
    // Must precede the multiplication, since a year such as 999999 would overflow 64 bits in
    // microseconds. The one-day margin lets through times that the zone offset brings back into
    // range; the exact limit is checked on the final value.
    if (days > maxDays + 1 || days < -maxDays - 1) {
        return std::nullopt;
    }
    const std::int64_t wall =
        days * microsPerDay + hour * microsPerHour + minute * microsPerMinute + second * microsPerSecond + fraction;
    // A zone in the text has already been applied, so wall is then UTC and the result is marked
    // UTC; the written offset itself is not kept. Without a zone the fields are local clock time
    // and need the conversion.
    const std::int64_t micros = hasZone ? wall : localWallToUtcMicros(wall);
    if (micros > maxMicros || micros < -maxMicros) {
        return std::nullopt;
    }
    return DateTime::fromMicrosSinceEpoch(micros, hasZone);
}

std::optional<DateTime> finish(std::optional<DateTime> time, bool toLocal)
{
    if (time && toLocal) {
        return time->toLocal();
    }
    return time;
}

// Dispatches on the stored type: strings and integers go through their text, times are passed to
// finish, and types not named here fall back to the text QVariant gives for them.
std::optional<DateTime> readVariant(const QVariant& value, bool toLocal)
{
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return parseApiDateTime(value.toString(), toLocal);
    case QMetaType::QDateTime:
        return finish(DateTime::fromQDateTime(value.toDateTime()), toLocal);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return parseApiDateTime(value.toString(), toLocal);
    // Refused by type, before the text fallback at the end could see them.
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return std::nullopt;
    default:
        break;
    }
    // Compared outside the switch because a custom type gets its id at run time and cannot be a
    // case label.
    if (value.metaType() == QMetaType::fromType<DateTime>()) {
        return finish(value.value<DateTime>(), toLocal);
    }
    return parseApiDateTime(value.toString(), toLocal);
}

std::optional<DateTime> readJson(const json::Json* value, bool toLocal)
{
    if (!value) {
        return std::nullopt;
    }
    if (value->is_string()) {
        return parseApiDateTime(fromUtf8(value->get_ref<const std::string&>()), toLocal);
    }
    // nlohmann reports unsigned numbers as integers too, so this test comes first; values above
    // the signed 64-bit maximum then keep their magnitude. JSON null, reals, booleans, arrays and
    // objects drop through to nullopt.
    if (value->is_number_unsigned()) {
        return parseApiDateTime(QString::number(value->get<std::uint64_t>()), toLocal);
    }
    if (value->is_number_integer()) {
        return parseApiDateTime(QString::number(value->get<std::int64_t>()), toLocal);
    }
    return std::nullopt;
}

// Whatever fails while reading becomes "absent".
template <typename Read>
std::optional<DateTime> absentOnFailure(Read read)
{
    // Catches only what derives from std::exception; anything else thrown still reaches the
    // caller.
    try {
        return read();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int ageOn(const Fields& today, std::int64_t year, int month, int day)
{
    // The birthday itself already counts as the new year of age: on 2024-03-05 someone born
    // 2000-03-05 is 24, born 2000-03-06 still 23. Born on 29 February, the age changes on 1 March
    // in common years. A birthday in the future gives a negative age.
    const bool beforeBirthday = today.month < month || (today.month == month && today.day < day);
    return static_cast<int>(today.year - year - (beforeBirthday ? 1 : 0));
}

Fields todayLocal()
{
    return fieldsOf(qv::clock().now().toLocal());
}

// Hours are not wrapped into days and leftover seconds are dropped: 3725 gives "1时2分", 90000 gives
// "25时0分".
QString hoursMinutes(std::int64_t seconds)
{
    return QStringLiteral("%1时%2分").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

} // namespace

// The overload the text-like ones end in. An empty or blank text is not caught here but fails the
// pattern, with the same nullopt.
std::optional<DateTime> parseApiDateTime(const QString& text, bool toLocal)
{
    if (text.isNull()) {
        return std::nullopt;
    }
    return finish(readIsoText(text.trimmed()), toLocal);
}

std::optional<DateTime> parseApiDateTime(const char* text, bool toLocal)
{
    if (!text) {
        return std::nullopt;
    }
    return parseApiDateTime(QString::fromUtf8(text), toLocal);
}

std::optional<DateTime> parseApiDateTime(const std::optional<QString>& text, bool toLocal)
{
    if (!text) {
        return std::nullopt;
    }
    return parseApiDateTime(*text, toLocal);
}

std::optional<DateTime> parseApiDateTime(const DateTime& time, bool toLocal)
{
    return finish(time, toLocal);
}

std::optional<DateTime> parseApiDateTime(std::int64_t number, bool toLocal)
{
    return parseApiDateTime(QString::number(number), toLocal);
}

std::optional<DateTime> parseApiDateTime(const QVariant& value, bool toLocal)
{
    return readVariant(value, toLocal);
}

std::optional<DateTime> parseApiDateTime(const nlohmann::ordered_json* value, bool toLocal)
{
    return readJson(value, toLocal);
}

std::optional<DateTime> formatIso2Time(const QString& text, bool toLocal)
{
    return absentOnFailure([&] { return parseApiDateTime(text, toLocal); });
}

std::optional<DateTime> formatIso2Time(const char* text, bool toLocal)
{
    return absentOnFailure([&] { return parseApiDateTime(text, toLocal); });
}

std::optional<DateTime> formatIso2Time(const std::optional<QString>& text, bool toLocal)
{
    return absentOnFailure([&] { return parseApiDateTime(text, toLocal); });
}

// A ready-made time needs no reading, so this overload forwards without absentOnFailure.
std::optional<DateTime> formatIso2Time(const DateTime& time, bool toLocal)
{
    return parseApiDateTime(time, toLocal);
}

std::optional<DateTime> formatIso2Time(std::int64_t number, bool toLocal)
{
    return absentOnFailure([&] { return parseApiDateTime(number, toLocal); });
}

std::optional<DateTime> formatIso2Time(const QVariant& value, bool toLocal)
{
    return absentOnFailure([&] { return parseApiDateTime(value, toLocal); });
}

std::optional<DateTime> formatIso2Time(const nlohmann::ordered_json* value, bool toLocal)
{
    return absentOnFailure([&] { return parseApiDateTime(value, toLocal); });
}

QString formatPattern(const DateTime& time, const QString& format)
{
    const Fields f = fieldsOf(time);
    QString out;
    out.reserve(format.size() + 8);
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format.at(i);
        // Works on runs of one repeated character, so "yyyyMMdd" splits into fields without
        // separators. There is no quoting: a field letter inside literal text is replaced as well.
        qsizetype run = 1;
        while (i + run < format.size() && format.at(i + run) == c) {
            ++run;
        }
        const int width = static_cast<int>(run);
        // Runs longer than two are not fields and are copied as they stand, so "MMM" stays "MMM".
        // Width 1 pads nothing: March is "3" and December "12".
        const auto twoDigitField = [&](int value) {
            if (width <= 2) {
                out += padded(value, width);
            } else {
                out += format.mid(i, run);
            }
        };
        switch (c.unicode()) {
        case u'y':
            // Years are written without sign, as the common date-pattern formatters do.
            if (width == 2) {
                out += padded(std::llabs(f.year) % 100, 2);
            } else {
                out += padded(std::llabs(f.year), width);
            }
            break;
        case u'M':
            twoDigitField(f.month);
            break;
        case u'd':
            twoDigitField(f.day);
            break;
        case u'H':
            twoDigitField(f.hour);
            break;
        case u'm':
            twoDigitField(f.minute);
            break;
        case u's':
            twoDigitField(f.second);
            break;
        case u'S': {
            // Fractional seconds: the milliseconds' three digits, cut or filled with zeros to width.
            const QString millis = padded(f.millisecond, 3);
            // Digits are cut from the right, not rounded: 7 ms is "007", so S gives "0", SSS "007"
            // and SSSSS "00700".
            out += width <= 3 ? millis.left(width) : millis + QString(width - 3, QLatin1Char('0'));
            break;
        }
        default:
            out += format.mid(i, run);
            break;
        }
        i += run;
    }
    return out;
}

QString formatTime(const DateTime& time, const QString& format)
{
    return formatPattern(time.toLocal(), format);
}

QString formatTimeIso(const QString& text)
{
    // Only a null or empty text gives ""; a text of blanks goes on to the parser and comes back as
    // "Error".
    if (text.isEmpty()) {
        return QString();
    }
    const std::optional<DateTime> time = parseApiDateTime(text, true);
    if (!time) {
        return QStringLiteral("Error");
    }
    return formatTime(*time);
}

QString formatTimeFromMill(std::optional<std::int64_t> seconds, const QString& format)
{
    if (!seconds || *seconds == 0) {
        return QStringLiteral("-");
    }
    // Compared in seconds, because multiplying first could overflow before the range was known.
    constexpr std::int64_t maxSeconds = maxMicros / microsPerSecond;
    if (*seconds > maxSeconds || *seconds < -maxSeconds) {
        throw RangeError(QStringLiteral("Unix time %1 s is outside the range of times").arg(*seconds));
    }
    return formatTime(DateTime::fromMicrosSinceEpoch(*seconds * microsPerSecond, false), format);
}

QString toUtcIsoString(const DateTime& time)
{
    const Fields f = fieldsOf(time.toUtc());
    QString year;
    if (f.year >= 0 && f.year <= 9999) {
        year = padded(f.year, 4);
    } else {
        // The sign is written apart from the padded magnitude: year -5 becomes "-000005", year
        // 10000 "+010000".
        year = (f.year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + padded(std::llabs(f.year), 6);
    }
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                       .arg(year,
                            padded(f.month, 2),
                            padded(f.day, 2),
                            padded(f.hour, 2),
                            padded(f.minute, 2),
                            padded(f.second, 2),
                            padded(f.millisecond, 3));
    if (f.microsecond != 0) {
        // Extends the fraction from three digits to six: 123 ms and 45 µs read ".123045". The
        // padding keeps the 45 from being read as 450.
        text += padded(f.microsecond, 3);
    }
    text += QLatin1Char('Z');
    return text;
}

DateTime localDateOnly(const DateTime& time)
{
    const Fields f = fieldsOf(time.toLocal());
    return localMidnight(f.year, f.month, f.day);
}

QDate localCalendarDate(const DateTime& time)
{
    return localDateOnly(time).toQDateTime().date();
}

QDate localToday()
{
    return qv::clock().now().toLocal().toQDateTime().date();
}

DateTime localMidnightOf(const QDate& date)
{
    // Qt's startOfDay gives the first moment that exists on the date, which is later than 00:00
    // where a clock change skips midnight.
    return DateTime::fromQDateTime(date.startOfDay(Qt::LocalTime));
}

DateTime localDayEndExclusive(const DateTime& time)
{
    // The next calendar day's midnight, not midnight plus 24 h: a day with a clock change has 23 or
    // 25 hours.
    const Fields f = fieldsOf(time);
    // Adding 1 to the day number crosses month and year ends without special cases: 2024-02-29 is
    // followed by 2024-03-01, 31 December by 1 January.
    const CivilDate next = civilFromDays(daysFromCivil(f.year, f.month, f.day) + 1);
    return localMidnight(next.year, next.month, next.day);
}

QString formatDuration2(std::int64_t start, std::int64_t end)
{
    const std::int64_t d = end - start;
    if (d < 0) {
        return QStringLiteral("--:--:--");
    }
    // Both ends are in seconds. 3725 gives "01:02:05"; hours do not wrap, so 360000 gives
    // "100:00:00".
    return QStringLiteral("%1:%2:%3").arg(padded(d / 3600, 2), padded((d % 3600) / 60, 2), padded(d % 60, 2));
}

QString formatDuration(std::optional<std::int64_t> start, std::optional<std::int64_t> end)
{
    if (!start || !end || *end - *start < 0) {
        return QStringLiteral("--");
    }
    const std::int64_t d = *end - *start;
    // Seconds appear only below one minute: 59 gives "59秒", 60 gives "0时1分", and equal ends give
    // "0秒".
    if (d < 60) {
        return QStringLiteral("%1秒").arg(d);
    }
    return hoursMinutes(d);
}

QString formatDurationWithSeconds(std::optional<std::int64_t> start, std::optional<std::int64_t> end)
{
    if (!start || !end || *end - *start < 0) {
        return QStringLiteral("--");
    }
    const std::int64_t d = *end - *start;
    // Zero hours and minutes are kept, so 45 seconds read "0时0分45秒".
    return hoursMinutes(d) + QStringLiteral("%1秒").arg(d % 60);
}

QString calculateAge(const QString& birthday)
{
    if (birthday.isEmpty()) {
        return QStringLiteral("-");
    }
    // "yyyy-MM-dd" read the way a date-pattern parser does: each field takes all its digits,
    // fields out of range roll over into the next month or year, text after the day is ignored.
    static const QRegularExpression pattern(QStringLiteral("\\A([0-9]{1,9})-([0-9]{1,9})-([0-9]{1,9})"));
    const QRegularExpressionMatch match = pattern.match(birthday);
    if (!match.hasMatch()) {
        throw FormatException(QStringLiteral("Trying to read yyyy-MM-dd from %1").arg(birthday));
    }
    const std::int64_t days = normalizedDays(
        match.capturedView(1).toLongLong(), match.capturedView(2).toLongLong(), match.capturedView(3).toLongLong());
    const CivilDate date = civilFromDays(days);
    return QString::number(ageOn(todayLocal(), date.year, date.month, date.day));
}

int birthday2Age(const DateTime& birthday)
{
    // The birthday's fields are taken in its own zone, so a birthday held in UTC does not slip to
    // a neighbouring date, while today is the local date.
    const Fields f = fieldsOf(birthday);
    return ageOn(todayLocal(), f.year, f.month, f.day);
}

QString formatBirthday(const QString& text)
{
    // toLocal stays false so that "2000-01-01T00:00:00Z" keeps 1 January; converted to a zone west
    // of UTC it would become 31 December.
    const std::optional<DateTime> time = parseApiDateTime(text, false);
    if (!time) {
        return QString();
    }
    return formatPattern(*time, QStringLiteral("yyyy-MM-dd"));
}

// Works on characters without checking the calendar: slashes count as dashes, and a time after the
// date is cut off by taking the first eight digits, so "2000/05/06 08:30" gives "20000506".
QString formatBirthYmd8(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return QString();
    }
    const QString dashed = QString(trimmed).replace(QLatin1Char('/'), QLatin1Char('-'));
    QString digits;
    for (const QChar c : dashed) {
        // Tests the ASCII range, so digits of other scripts, such as full-width ones, are dropped.
        if (c >= u'0' && c <= u'9') {
            digits += c;
        }
    }
    if (digits.size() >= 8) {
        return digits.left(8);
    }
    // A year and a month alone name the first of that month.
    static const QRegularExpression yearMonth(QStringLiteral("\\A[0-9]{4}-[0-9]{2}\\z"));
    // Matched on the dashed text because the bare digits no longer show where the year ends:
    // "2000/05" gives "20000501", while "200005" is returned unchanged.
    if (yearMonth.match(dashed).hasMatch()) {
        return digits + QStringLiteral("01");
    }
    return digits;
}

} // namespace qv::dateutil
