/*
 * Checks the date helpers that parse incoming date texts, format times and durations, find local
 * day limits and work out ages. Expected times come from two small builders, one for UTC fields
 * and one for UTC+8 fields, which go through a plain microsecond count and so do not depend on the
 * helpers under test. Many tests walk a table of named rows, and the row name is attached to a
 * failure. The fixture demands a process zone of UTC+8 before a test body runs; the clock-change
 * test stays outside it and sets its own zone. The age tests pin the current time before calling a
 * helper.
 */
#include "common/utils/date_util.h"
#include "common/utils/date_util_json.h"
#include "scoped_clock.h"
#include "scoped_time_zone.h"
#include "toolkit/clock.h"
#include "toolkit/exception.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QVariant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

using qv::DateTime;
namespace du = qv::dateutil;

namespace {

// QTime carries whole seconds here, so the microseconds are added after scaling milliseconds by
// 1000. They always move the time forward, also before 1970.
std::int64_t utcMicros(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int micro = 0)
{
    const QDateTime t(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    return t.toMSecsSinceEpoch() * 1000 + micro;
}

DateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int micro = 0)
{
    // The second argument sets the zone flag: true marks the value as UTC, which the tests read
    // back through isUtc().
    return DateTime::fromMicrosSinceEpoch(utcMicros(year, month, day, hour, minute, second, micro), true);
}

// Wall-clock time at UTC+8, the zone the tests run in.
DateTime shanghai(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    // The fields are first read as if they were UTC, then moved back eight hours: 08:30 on 5 March
    // becomes 00:30 UTC. The offset is fixed, so this builder does not fit dates on which China
    // kept daylight saving time.
    return DateTime::fromMicrosSinceEpoch(utcMicros(year, month, day, hour, minute, second) - 8LL * 3600 * 1000000,
                                          false);
}

class DateUtil : public ::testing::Test
{
protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so a wrong zone gives one
    // clear message instead of many shifted results.
    void SetUp() override
    {
        // The division turns microseconds into the milliseconds Qt expects. One probe date is
        // enough to tell the zone's present offset, 28800 seconds, but not its older rules.
        const QDateTime probe = QDateTime::fromMSecsSinceEpoch(utcMicros(2024, 3, 5) / 1000, Qt::LocalTime);
        ASSERT_EQ(probe.offsetFromUtc(), 8 * 3600) << "run the tests with TZ=Asia/Shanghai";
    }
};

TEST_F(DateUtil, ParseApiDateTimeReadsIsoTextsWithAndWithoutZone)
{
    struct Case
    {
        const char* name;
        QString text;
        bool toLocal;
        // No value means the text must be rejected.
        std::optional<DateTime> expected;
    };

    // A zone in the text fixes the instant, and toLocal then decides just the form of the result.
    // For example 03:00 at -05:30 is 08:30 UTC. February 2024 has 29 days, so day 30 lands on 1
    // March instead of being refused, while slashes, a short year or trailing letters are refused.
    const std::vector<Case> cases = {
        {"zoned text converted to local", "2024-03-05T00:30:00Z", true, shanghai(2024, 3, 5, 8, 30)},
        {"zoned text kept in UTC", "2024-03-05T00:30:00Z", false, utc(2024, 3, 5, 0, 30)},
        {"text without zone is local", "2024-03-05 08:30:00", true, shanghai(2024, 3, 5, 8, 30)},
        {"text without zone stays local", "2024-03-05 08:30:00", false, shanghai(2024, 3, 5, 8, 30)},
        {"compact form with offset", "20240305T083000+0800", false, utc(2024, 3, 5, 0, 30)},
        {"offset with colon after a space", "2024-03-05 03:00 -05:30", false, utc(2024, 3, 5, 8, 30)},
        {"hours only", "2024-03-05T08", true, shanghai(2024, 3, 5, 8)},
        {"lower-case zone and comma fraction", "2024-03-05T00:30:00,5z", false, utc(2024, 3, 5, 0, 30, 0, 500000)},
        {"fraction cut after microseconds", "2024-03-05T00:30:00.1234567Z", false, utc(2024, 3, 5, 0, 30, 0, 123456)},
        {"date alone with blanks around", "  2024-03-05 \n", true, shanghai(2024, 3, 5)},
        {"day past the month's end rolls over", "2024-02-30", true, shanghai(2024, 3, 1)},
        {"slashes", "2024/03/05", true, std::nullopt},
        {"empty", "", true, std::nullopt},
        {"blank", "   ", true, std::nullopt},
        {"zone without a time", "2024-03-05Z", true, std::nullopt},
        {"three-digit year", "024-03-05", true, std::nullopt},
        {"trailing text", "2024-03-05T08:30:00Zabc", true, std::nullopt},
        {"beyond the range of times", "999999-01-01T00:00:00Z", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DateTime> result = du::parseApiDateTime(c.text, c.toLocal);
        // This must stay an ASSERT: it guarantees that c.expected holds a value whenever result
        // does, so the dereferences below are valid.
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (result) {
            // Instant and zone flag are compared separately, so a failure shows which of the two
            // is off.
            EXPECT_EQ(result->microsSinceEpoch(), c.expected->microsSinceEpoch());
            EXPECT_EQ(result->isUtc(), c.expected->isUtc());
        }
    }
}

// Years beyond four digits are written with a sign and six digits, and the text must survive a
// round trip through parsing and formatting.
TEST_F(DateUtil, ParseApiDateTimeReadsYearsOutsideFourDigits)
{
    const auto far = du::parseApiDateTime("+010000-01-01T00:00:00Z", false);
    ASSERT_TRUE(far);
    EXPECT_EQ(du::toUtcIsoString(*far), "+010000-01-01T00:00:00.000Z");

    const auto early = du::parseApiDateTime("-000001-12-31T23:59:59.999Z", false);
    ASSERT_TRUE(early);
    EXPECT_EQ(du::toUtcIsoString(*early), "-000001-12-31T23:59:59.999Z");
    // 1000 microseconds are the one millisecond left in year -1. The next instant opens year 0000,
    // so this numbering has a year zero between -1 and 1.
    EXPECT_EQ(early->addMicros(1000), *du::parseApiDateTime("0000-01-01T00:00:00Z", false));
}

TEST_F(DateUtil, LocalTextsFollowTheZoneRulesOfTheirDate)
{
    // China kept daylight saving time (UTC+9) in the summers of 1986 to 1991.
    const auto summer1990 = du::parseApiDateTime("1990-07-01 00:00:00");
    ASSERT_TRUE(summer1990);
    // Midnight at UTC+9 is 15:00 UTC on the day before. Applying today's offset of eight hours
    // would give 16:00, which is why the shanghai() builder is not used for this date.
    EXPECT_EQ(du::toUtcIsoString(*summer1990), "1990-06-30T15:00:00.000Z");
    EXPECT_EQ(du::formatTime(*summer1990), "1990-07-01 00:00:00");
    // The value is already a local midnight, so cutting it to its date must change nothing, even
    // under the summer offset.
    EXPECT_EQ(du::localDateOnly(*summer1990), *summer1990);

    // Far from today the wall-clock fields still come back as written (years without sign).
    const std::vector<std::pair<const char*, QString>> farTimes = {
        {"+200000-06-15 12:34", "200000-06-15 12:34"},
        {"-005000-02-28 23:59", "5000-02-28 23:59"},
        {"0001-01-01 00:00", "0001-01-01 00:00"},
    };
    for (const auto& [text, expected] : farTimes) {
        SCOPED_TRACE(text);
        const auto time = du::parseApiDateTime(text);
        ASSERT_TRUE(time);
        // formatPattern does not convert, so the fields seen are those the parser stored as local
        // time. The sign is dropped: -005000 comes back as 5000.
        EXPECT_EQ(du::formatPattern(*time, "yyyy-MM-dd HH:mm"), expected);
    }
}

// Numbers and variants are read through their text form, so an integer such as 20240305 is a
// compact date and not a count of seconds.
TEST_F(DateUtil, ParseApiDateTimeTakesOtherValuesByTheirText)
{
    const DateTime expected = shanghai(2024, 3, 5);
    EXPECT_EQ(du::parseApiDateTime(std::int64_t{20240305}), expected);
    EXPECT_EQ(du::parseApiDateTime(QVariant(20240305)), expected);
    EXPECT_EQ(du::parseApiDateTime(QVariant(QStringLiteral("2024-03-05"))), expected);
    EXPECT_EQ(du::parseApiDateTime(std::optional<QString>("2024-03-05")), expected);
    EXPECT_EQ(du::parseApiDateTime(std::optional<QString>()), std::nullopt);
    EXPECT_EQ(du::parseApiDateTime(QVariant()), std::nullopt);
    EXPECT_EQ(du::parseApiDateTime(QString()), std::nullopt);
    // A real's text always carries a fraction or an exponent, so it never reads as a date.
    EXPECT_EQ(du::parseApiDateTime(QVariant(20240305.0)), std::nullopt);
    EXPECT_EQ(du::parseApiDateTime(QVariant(true)), std::nullopt);

    // A time is taken as it is; toLocal only changes its zone flag.
    const DateTime instant = utc(2024, 3, 5, 0, 30);
    // The instant stays the same in these four calls. With false the UTC form is kept; without the
    // second argument the result is expected in local form.
    EXPECT_EQ(du::parseApiDateTime(instant, false), instant);
    EXPECT_EQ(du::parseApiDateTime(instant), instant.toLocal());
    EXPECT_EQ(du::parseApiDateTime(QVariant::fromValue(instant), false), instant);
    EXPECT_EQ(du::parseApiDateTime(QVariant(instant.toQDateTime())), instant.toLocal());
}

// JSON values follow the same text rule: strings and integers can be dates, while a real, a flag,
// null and a list give no value.
TEST_F(DateUtil, ParseApiDateTimeReadsJsonValues)
{
    // The keys looked up below must all exist here, because operator[] on a non-const object
    // inserts a null for an unknown key and would hide a typing mistake.
    const auto json = nlohmann::ordered_json::parse(
        R"({"text":"2024-03-05T00:30:00Z","number":20240305,"real":20240305.0,"flag":true,"none":null,"list":[]})");
    EXPECT_EQ(du::parseApiDateTime(&json["text"], false), utc(2024, 3, 5, 0, 30));
    EXPECT_EQ(du::parseApiDateTime(&json["number"]), shanghai(2024, 3, 5));
    EXPECT_EQ(du::parseApiDateTime(&json["real"]), std::nullopt);
    EXPECT_EQ(du::parseApiDateTime(&json["flag"]), std::nullopt);
    EXPECT_EQ(du::parseApiDateTime(&json["none"]), std::nullopt);
    EXPECT_EQ(du::parseApiDateTime(&json["list"]), std::nullopt);
    // The cast gives the null pointer the JSON type, so that the JSON overload is the one chosen.
    EXPECT_EQ(du::formatIso2Time(static_cast<const nlohmann::ordered_json*>(nullptr)), std::nullopt);
    EXPECT_EQ(du::formatIso2Time(&json["text"]), shanghai(2024, 3, 5, 8, 30));
}

TEST_F(DateUtil, FormatTimeWritesLocalFieldsInThePattern)
{
    // The 45678 microseconds are 45 milliseconds and 678 microseconds. SSS prints 045, and the
    // rest is cut, not rounded.
    const DateTime instant = utc(2024, 3, 5, 0, 30, 7, 45678);
    EXPECT_EQ(du::formatTime(instant), "2024-03-05 08:30:07");
    EXPECT_EQ(du::formatTime(instant, "yyyy-MM-dd HH:mm"), "2024-03-05 08:30");
    EXPECT_EQ(du::formatTime(instant, "yyyyMMdd-HH"), "20240305-08");
    EXPECT_EQ(du::formatTime(instant, "yyyy-MM-dd HH:mm:ss:SSS "), "2024-03-05 08:30:07:045 ");
    EXPECT_EQ(du::formatTime(shanghai(2024, 12, 31, 23, 59, 59), "yyyy-MM-dd"), "2024-12-31");
    // Without conversion the fields are those of the time's own zone.
    EXPECT_EQ(du::formatPattern(instant, "HH:mm [T] d/M yy"), "00:30 [T] 5/3 24");
}

TEST_F(DateUtil, FormatTimeIsoAndFromUnixSeconds)
{
    // Empty and blank input differ: an empty text stays empty, while blanks count as unreadable
    // and give the error word.
    EXPECT_EQ(du::formatTimeIso(""), "");
    EXPECT_EQ(du::formatTimeIso("abc"), "Error");
    EXPECT_EQ(du::formatTimeIso("  "), "Error");
    EXPECT_EQ(du::formatTimeIso("2024-03-05T00:30:00Z"), "2024-03-05 08:30:00");

    EXPECT_EQ(du::formatTimeFromMill(std::nullopt), "-");
    // Zero is treated like an absent value, so the instant 1970-01-01T00:00:00Z itself cannot be
    // shown by this helper. Its neighbour -1 is formatted normally.
    EXPECT_EQ(du::formatTimeFromMill(0), "-");
    // The argument counts seconds: 86400 is one day, thus midnight UTC on 2 January and 08:00 at
    // UTC+8.
    EXPECT_EQ(du::formatTimeFromMill(86400), "1970-01-02 08:00:00");
    EXPECT_EQ(du::formatTimeFromMill(-1, "yyyy-MM-dd HH:mm"), "1970-01-01 07:59");
    EXPECT_EQ(du::formatTimeFromMill(1709598600, "yyyy-MM-dd HH:mm"), "2024-03-05 08:30");

    // The limit is 100 million days of 86400 seconds. It is still accepted on both sides of 1970,
    // and one second further must throw.
    constexpr std::int64_t limit = 8'640'000'000'000;
    EXPECT_NO_THROW((void)du::formatTimeFromMill(limit));
    EXPECT_NO_THROW((void)du::formatTimeFromMill(-limit));
    EXPECT_THROW((void)du::formatTimeFromMill(limit + 1), qv::RangeError);
    EXPECT_THROW((void)du::formatTimeFromMill(-limit - 1), qv::RangeError);
}

TEST_F(DateUtil, ToUtcIsoStringWritesMillisecondsAndMicrosecondsOnlyWhenSet)
{
    struct Case
    {
        const char* name;
        DateTime time;
        QString expected;
    };

    // Three fraction digits are always written, and six as soon as anything below a millisecond is
    // set. One microsecond before 1970 must borrow from the day before. QDate has no year 0, so
    // that row starts at 1 January of year 1 and steps back one day.
    const std::vector<Case> cases = {
        {"local time", shanghai(2024, 3, 5, 8, 30), "2024-03-05T00:30:00.000Z"},
        {"milliseconds", utc(2024, 3, 5, 0, 30, 0, 123000), "2024-03-05T00:30:00.123Z"},
        {"microseconds", utc(2024, 3, 5, 0, 30, 0, 123456), "2024-03-05T00:30:00.123456Z"},
        {"microseconds without milliseconds", utc(2024, 3, 5, 0, 30, 0, 7), "2024-03-05T00:30:00.000007Z"},
        {"just before 1970", DateTime::fromMicrosSinceEpoch(-1, true), "1969-12-31T23:59:59.999999Z"},
        {"year 9999", utc(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59.000Z"},
        {"year 10000", utc(9999, 12, 31, 23, 59, 59).addSecs(1), "+010000-01-01T00:00:00.000Z"},
        {"year 0", utc(1, 1, 1).addSecs(-86400), "0000-12-31T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(du::toUtcIsoString(c.time), c.expected);
    }
}

TEST_F(DateUtil, LocalDayBoundaries)
{
    // 20:00 UTC on 4 March is 04:00 on 5 March here.
    const DateTime lateUtc = utc(2024, 3, 4, 20);
    EXPECT_EQ(du::localDateOnly(lateUtc), shanghai(2024, 3, 5));
    // The flag is checked on its own: a UTC input must still give a result marked as local.
    EXPECT_FALSE(du::localDateOnly(lateUtc).isUtc());
    EXPECT_EQ(du::localDateOnly(shanghai(2024, 3, 5, 15)), shanghai(2024, 3, 5));

    EXPECT_EQ(du::localDayEndExclusive(shanghai(2024, 3, 5, 15)), shanghai(2024, 3, 6));
    // The calendar date is taken in the time's own zone, without conversion.
    EXPECT_EQ(du::localDayEndExclusive(lateUtc), shanghai(2024, 3, 5));
    // The end is midnight opening 6 March at UTC+8, which is 16:00 UTC on 5 March.
    EXPECT_EQ(du::toUtcIsoString(du::localDayEndExclusive(shanghai(2024, 3, 5, 15))), "2024-03-05T16:00:00.000Z");
}

// A plain TEST, because the fixture would insist on UTC+8 while these rows switch the process
// zone.
TEST(DateUtilDayEnd, EndsAtTheNextLocalMidnightAlsoOnClockChangeDays)
{
    struct Case
    {
        const char* name;
        const char* zone;
        // Kept as a bare date, since a local time built before the zone switch would belong to the
        // wrong zone.
        QDate day;
        const char* expected; // the next day's local midnight as UTC text
    };

    // On 31 March Berlin ends the day at UTC+2, so the next midnight is 22:00 UTC; on 27 October
    // it ends at UTC+1, giving 23:00 UTC.
    const std::vector<Case> cases = {
        // 23 hours: clocks go forward at 02:00.
        {"Berlin, spring change", "Europe/Berlin", QDate(2024, 3, 31), "2024-03-31T22:00:00.000Z"},
        // 25 hours: clocks go back at 03:00; midnight plus 24 h would end at 23:00.
        {"Berlin, autumn change", "Europe/Berlin", QDate(2024, 10, 27), "2024-10-27T23:00:00.000Z"},
        {"Berlin, plain day", "Europe/Berlin", QDate(2024, 3, 5), "2024-03-05T23:00:00.000Z"},
        {"Shanghai", "Asia/Shanghai", QDate(2024, 3, 31), "2024-03-31T16:00:00.000Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The zone must be set before the local QDateTime below is built, and it lasts for one
        // row.
        const qv::test::ScopedTimeZone zone(c.zone);
        // Any time of the day, noon and the last minute alike.
        for (const QTime at : {QTime(12, 0), QTime(23, 59)}) {
            const DateTime time = DateTime::fromQDateTime(QDateTime(c.day, at, Qt::LocalTime));
            EXPECT_EQ(du::toUtcIsoString(du::localDayEndExclusive(time)), QString::fromLatin1(c.expected));
        }
    }
}

TEST_F(DateUtil, Durations)
{
    struct Case
    {
        const char* name;
        std::optional<std::int64_t> start;
        std::optional<std::int64_t> end;
        QString clock;  // formatDuration2, only with both ends
        QString short_; // formatDuration
        QString full;   // formatDurationWithSeconds
    };

    // Hours are not folded into days, so 360000 seconds are 100 hours. From one minute on, the
    // short form drops the seconds: 4725 - 1000 = 3725 seconds is 1 h 2 min 5 s and shows as 1 h 2
    // min. An end before the start gives dashes, unlike a zero duration.
    const std::vector<Case> cases = {
        {"negative", 100, 99, "--:--:--", "--", "--"},
        {"zero", 0, 0, "00:00:00", "0秒", "0时0分0秒"},
        {"under a minute", 0, 59, "00:00:59", "59秒", "0时0分59秒"},
        {"one minute", 0, 60, "00:01:00", "0时1分", "0时1分0秒"},
        {"one hour one minute one second", 0, 3661, "01:01:01", "1时1分", "1时1分1秒"},
        {"seconds dropped", 1000, 4725, "01:02:05", "1时2分", "1时2分5秒"},
        {"hundred hours", 0, 360000, "100:00:00", "100时0分", "100时0分0秒"},
        {"no start", std::nullopt, 60, "", "--", "--"},
        {"no end", 0, std::nullopt, "", "--", "--"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.start && c.end) {
            // formatDuration2 takes plain numbers, so rows with an open end are skipped here and
            // their clock text is unused.
            EXPECT_EQ(du::formatDuration2(*c.start, *c.end), c.clock);
        }
        EXPECT_EQ(du::formatDuration(c.start, c.end), c.short_);
        EXPECT_EQ(du::formatDurationWithSeconds(c.start, c.end), c.full);
    }
}

TEST_F(DateUtil, CalculateAgeCountsFromTodaysLocalDate)
{
    // 00:30 on 5 March here is still 4 March in UTC: the local date must decide.
    const qv::FakeClock clock(shanghai(2024, 3, 5, 0, 30));
    // Declared after the clock it refers to, so it is destroyed first.
    const qv::test::ScopedClock clockScope(clock);

    struct Case
    {
        const char* name;
        QString birthday;
        QString age;
    };

    // A year is counted once month and day have been reached, the birthday itself included.
    // February 1990 has 28 days, so 02-34 becomes 6 March, one day after the pinned date, and
    // gives 33.
    const std::vector<Case> cases = {
        {"empty", "", "-"},
        {"birthday tomorrow", "1990-03-06", "33"},
        {"birthday today", "1990-03-05", "34"},
        {"birthday yesterday", "1990-03-04", "34"},
        {"later month", "1990-04-01", "33"},
        {"earlier month, later day", "1990-02-28", "34"},
        {"text after the day ignored", "1990-03-06T00:00:00Z", "33"},
        {"single-digit fields", "1990-3-5", "34"},
        {"day rolls into next month", "1990-02-34", "33"},
        {"born this year", "2024-01-01", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(du::calculateAge(c.birthday), c.age);
    }
    // Unreadable text throws, whereas an empty text gives a dash.
    EXPECT_THROW((void)du::calculateAge("1990/03/05"), qv::FormatException);
    EXPECT_THROW((void)du::calculateAge("abc"), qv::FormatException);
}

// No conversion to local time may happen before the comparison, because it could shift the
// birthday by a day and the age by a year.
TEST_F(DateUtil, Birthday2AgeUsesTheBirthdaysOwnDate)
{
    const qv::FakeClock clock(shanghai(2024, 3, 5, 12));
    const qv::test::ScopedClock clockScope(clock);
    EXPECT_EQ(du::birthday2Age(shanghai(1990, 3, 5)), 34);
    EXPECT_EQ(du::birthday2Age(shanghai(1990, 3, 6)), 33);
    // 20:00 UTC on 5 March is 6 March here, but the birthday is read as written.
    EXPECT_EQ(du::birthday2Age(utc(1990, 3, 5, 20)), 34);
}

TEST_F(DateUtil, FormatBirthdayKeepsTheDateAsWritten)
{
    EXPECT_EQ(du::formatBirthday("1990-01-01T00:00:00Z"), "1990-01-01");
    // At UTC+8 this instant is already 6 March; the written day must win.
    EXPECT_EQ(du::formatBirthday("1990-03-05T20:00:00Z"), "1990-03-05");
    EXPECT_EQ(du::formatBirthday("1990-03-05"), "1990-03-05");
    EXPECT_EQ(du::formatBirthday("abc"), "");
    EXPECT_EQ(du::formatBirthday(""), "");
}

TEST_F(DateUtil, FormatBirthYmd8)
{
    struct Case
    {
        const char* name;
        QString text;
        QString expected;
    };

    // The digits are collected without padding, so 1990/3/5 gives six digits, not eight. A
    // two-digit month without a day gets day 01, and digits after the eighth are dropped, as with
    // a time of day.
    const std::vector<Case> cases = {
        {"null", QString(), ""},
        {"spaces", "   ", ""},
        {"dashed date", "1990-03-05", "19900305"},
        {"slashed date", " 1990/03/05 ", "19900305"},
        {"short slashed date", "1990/3/5", "199035"},
        {"year and month", "1990-03", "19900301"},
        {"year and month with slash", "1990/03", "19900301"},
        {"year and one-digit month", "1990-3", "19903"},
        {"letters after the date", "1990-03-05abc", "19900305"},
        {"date and time", "1990-03-05 12:34", "19900305"},
        {"no digits", "abc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(du::formatBirthYmd8(c.text), c.expected);
    }
}

} // namespace
