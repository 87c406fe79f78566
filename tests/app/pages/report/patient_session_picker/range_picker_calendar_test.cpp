/*
 * Drives a calendar that picks a date range with synthetic mouse events, then checks the cell
 * kinds, dots, shown month and reported ranges that follow. The fixture puts a fake clock at 17
 * March 2025 in place before it builds a calendar, so the cell for today does not depend on the
 * machine's date. Tests find a day's place through dayRect, click there, and read the outcome from
 * the calendar's getters or from m_reported, to which the calendar's callback appends. Calendars
 * made within one test share that list, so it has to be cleared before a later phase is checked.
 */
#include "pages/report/patient_session_picker/widgets/range_picker_calendar.h"
#include "save_picture.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace qv {
namespace {

using Kind = RangePickerCalendar::CellKind;
using Range = std::pair<QDate, QDate>;

QDate calendarMarch(int day)
{
    return {2025, 3, day};
}

// A calendar on March 2025 with today the 17th, dots on the 5th, the 20th and 2 April.
class RangeCalendarTest : public ::testing::Test
{
protected:
    RangeCalendarTest()
        : m_clock(DateTime::fromQDateTime(QDateTime(calendarMarch(17), QTime(9, 0), Qt::LocalTime)))
        , m_scoped(m_clock)
    {
        // Built in the body because m_scoped, set in the initialiser list, must already have
        // installed the fake clock.
        m_calendar = makeCalendar(QDate(2020, 1, 1), QDate(2050, 12, 31), calendarMarch(17));
    }

    std::unique_ptr<RangePickerCalendar> makeCalendar(QDate first, QDate last, QDate focused)
    {
        auto calendar = std::make_unique<RangePickerCalendar>(
            first,
            last,
            focused,
            std::vector<QDate>{calendarMarch(5), calendarMarch(20), QDate(2025, 4, 2)},
            [this](QDate s, QDate e) { m_reported.emplace_back(s, e); });
        // The width is fixed and the height is the one the calendar asks for, so the cells have a
        // settled geometry before a test turns a date into a click point.
        calendar->resize(448, calendar->sizeHint().height());
        calendar->show();
        return calendar;
    }

    void tap(const QDate& day)
    {
        tapOn(*m_calendar, day);
    }

    static void tapOn(RangePickerCalendar& calendar, const QDate& day)
    {
        const QRectF cell = calendar.dayRect(day);
        // ASSERT_ macros need a void function, and a failure returns from tapOn only: the calling
        // test carries on without the click.
        ASSERT_FALSE(cell.isEmpty()) << day.toString(Qt::ISODate).toStdString() << " is not shown";
        QTest::mouseClick(&calendar, Qt::LeftButton, {}, cell.center().toPoint());
    }

    static void drag(QWidget& widget, QPoint from, QPoint to)
    {
        // The move event names no button as its cause but lists the left one as held, which is how
        // Qt describes dragging. sendEvent delivers at once, so the widget has handled all three
        // events when drag returns.
        QMouseEvent press(QEvent::MouseButtonPress, from, widget.mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(&widget, &press);
        QMouseEvent move(QEvent::MouseMove, to, widget.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(&widget, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, widget.mapToGlobal(to), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(&widget, &release);
    }

    // Both ends are included, so kindsFrom(10, 14) gives five kinds.
    std::vector<Kind> kindsFrom(int firstDay, int lastDay) const
    {
        std::vector<Kind> kinds;
        for (int d = firstDay; d <= lastDay; ++d) {
            kinds.push_back(m_calendar->cellKind(calendarMarch(d)));
        }
        return kinds;
    }

    // The order of these members matters. m_scoped takes m_clock and so comes after it, and
    // m_calendar, whose callback writes to m_reported, comes last so that it is destroyed first.
    FakeClock m_clock;
    test::ScopedClock m_scoped;
    std::vector<Range> m_reported;
    std::unique_ptr<RangePickerCalendar> m_calendar;
};

TEST_F(RangeCalendarTest, TapsAlternateBetweenBeginningAndCompletingARange)
{
    EXPECT_EQ(m_calendar->headerTitle(), QStringLiteral("2025年3月"));
    tap(calendarMarch(10));
    EXPECT_EQ(m_calendar->cellKind(calendarMarch(10)), Kind::singleDay);
    tap(calendarMarch(14));
    EXPECT_EQ(kindsFrom(10, 14),
              (std::vector<Kind>{Kind::endpointStart, Kind::range, Kind::range, Kind::range, Kind::endpointEnd}));
    tap(calendarMarch(20));
    // The first tap already reports a range, from the day to itself; the second reports the
    // completed one. The third starts over at the 20th, which turns the 10th back into a plain
    // day.
    EXPECT_EQ(m_reported,
              (std::vector<Range>{{calendarMarch(10), calendarMarch(10)},
                                  {calendarMarch(10), calendarMarch(14)},
                                  {calendarMarch(20), calendarMarch(20)}}));
    EXPECT_EQ(m_calendar->cellKind(calendarMarch(20)), Kind::singleDay);
    EXPECT_EQ(m_calendar->cellKind(calendarMarch(10)), Kind::plain);

    // An earlier second tap becomes the start.
    tap(calendarMarch(22));
    // The tap on the 22nd completed the range begun on the 20th, so the 24th opens a new one and
    // the 21st closes it.
    m_reported.clear();
    tap(calendarMarch(24));
    tap(calendarMarch(21));
    EXPECT_EQ(m_reported.back(), Range(calendarMarch(21), calendarMarch(24)));
    EXPECT_EQ(m_calendar->rangeStart(), calendarMarch(21));
    EXPECT_EQ(m_calendar->rangeEnd(), calendarMarch(24));

    // The same day twice: a one-day range, reported twice.
    m_reported.clear();
    tap(calendarMarch(12));
    tap(calendarMarch(12));
    EXPECT_EQ(m_reported,
              (std::vector<Range>{{calendarMarch(12), calendarMarch(12)}, {calendarMarch(12), calendarMarch(12)}}));
    EXPECT_EQ(m_calendar->cellKind(calendarMarch(12)), Kind::singleDay);
}

TEST_F(RangeCalendarTest, ANeighbouringMonthsDayEndsARangeWithoutTurningThePage)
{
    const QDate april3(2025, 4, 3);
    EXPECT_EQ(m_calendar->cellKind(april3), Kind::outside);
    // The fixture marks 2 April, so the dot is held back because the cell lies outside the shown
    // month, not because the date is unmarked.
    EXPECT_FALSE(m_calendar->hasDot(QDate(2025, 4, 2))) << "a marked day of the next month shows no dot";
    tap(calendarMarch(28));
    tap(april3);
    EXPECT_EQ(m_reported.back(), Range(calendarMarch(28), april3));
    EXPECT_EQ(m_calendar->shownMonth(), calendarMarch(1));
    EXPECT_EQ(m_calendar->cellKind(april3), Kind::endpointEnd);
    EXPECT_EQ(m_calendar->cellKind(QDate(2025, 4, 1)), Kind::range);
    EXPECT_TRUE(m_calendar->hasDot(QDate(2025, 4, 2))) << "inside the range it is a range day with its dot";
}

TEST_F(RangeCalendarTest, TodayIsRingedInsideOutsideAndAsAnEndpoint)
{
    struct Case
    {
        const char* name;
        std::vector<int> taps;
        Kind today;
    };

    // Being an end of the range outranks being today: with taps on 17 and 20 the 17th is
    // endpointStart, while with 10 and 20 it is rangeToday.
    const std::vector<Case> cases = {
        {"no range", {}, Kind::today},
        {"inside", {10, 20}, Kind::rangeToday},
        {"outside", {18, 20}, Kind::today},
        {"start", {17, 20}, Kind::endpointStart},
        {"end", {10, 17}, Kind::endpointEnd},
        {"picked alone", {17}, Kind::singleDay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new calendar for each case, because a range left open by the case before would make
        // the next first tap complete it.
        m_calendar = makeCalendar(QDate(2020, 1, 1), QDate(2050, 12, 31), calendarMarch(17));
        for (const int day : c.taps) {
            tap(calendarMarch(day));
        }
        EXPECT_EQ(m_calendar->cellKind(calendarMarch(17)), c.today);
    }

    tap(calendarMarch(10));
    tap(calendarMarch(20));
    EXPECT_TRUE(m_calendar->hasDot(calendarMarch(5)));
    EXPECT_TRUE(m_calendar->hasDot(calendarMarch(20)));
    EXPECT_FALSE(m_calendar->hasDot(calendarMarch(6)));
    ASSERT_TRUE(test::savePicture(*m_calendar, QStringLiteral("picker_range_calendar.png")));
}

TEST_F(RangeCalendarTest, MonthsTurnByArrowsAndDragsWithinTheLimits)
{
    // A point in widget coordinates, so it still serves for the second drag, when March is no
    // longer shown.
    const QPoint middle = m_calendar->dayRect(calendarMarch(19)).center().toPoint();
    // Dragging left opens the next month and dragging right, further down, the previous one.
    drag(*m_calendar, middle, middle - QPoint(120, 0));
    EXPECT_EQ(m_calendar->shownMonth(), QDate(2025, 4, 1));
    EXPECT_TRUE(m_reported.empty()) << "a drag picks no day";
    // The first click goes from April back to March, the second to February.
    QTest::mouseClick(m_calendar.get(), Qt::LeftButton, {}, m_calendar->previousArrowRect().center().toPoint());
    QTest::mouseClick(m_calendar.get(), Qt::LeftButton, {}, m_calendar->previousArrowRect().center().toPoint());
    EXPECT_EQ(m_calendar->headerTitle(), QStringLiteral("2025年2月"));
    drag(*m_calendar, middle, middle + QPoint(120, 0));
    EXPECT_EQ(m_calendar->shownMonth(), QDate(2025, 1, 1));

    // The range and the month stay when the dots change.
    tap(QDate(2025, 1, 8));
    // 8 January is not among the fixture's dots, so the dot checked below can only come from this
    // new list.
    m_calendar->setActiveDates({QDate(2025, 1, 8)});
    EXPECT_EQ(m_calendar->shownMonth(), QDate(2025, 1, 1));
    EXPECT_EQ(m_calendar->rangeStart(), QDate(2025, 1, 8));
    EXPECT_TRUE(m_calendar->hasDot(QDate(2025, 1, 8)));

    // The first month shows the last days of 2019 greyed out; they cannot be picked, and no month
    // before it opens.
    auto first = makeCalendar(QDate(2020, 1, 1), QDate(2050, 12, 31), QDate(2020, 1, 15));
    // The tap on 8 January was reported into the same list, so it is emptied before the checks
    // that nothing is reported.
    m_reported.clear();
    EXPECT_EQ(first->cellKind(QDate(2019, 12, 31)), Kind::disabled);
    tapOn(*first, QDate(2019, 12, 31));
    EXPECT_TRUE(m_reported.empty());
    first->showPreviousMonth();
    EXPECT_EQ(first->shownMonth(), QDate(2020, 1, 1));
    // The same rules at the upper limit: December 2050 runs over into January 2051, whose days are
    // disabled, and the month stays put.
    auto last = makeCalendar(QDate(2020, 1, 1), QDate(2050, 12, 31), QDate(2050, 12, 15));
    EXPECT_EQ(last->cellKind(QDate(2051, 1, 1)), Kind::disabled);
    tapOn(*last, QDate(2051, 1, 1));
    EXPECT_TRUE(m_reported.empty());
    last->showNextMonth();
    EXPECT_EQ(last->shownMonth(), QDate(2050, 12, 1));
}

} // namespace
} // namespace qv
