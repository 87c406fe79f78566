/*
 * Draws a month as a fixed grid of six Monday-first weeks and turns mouse input into a picked day
 * or span of days. The shown month comes from m_focusedDay, and firstShownDay derives the grid's
 * first date from it, which both painting and hit testing build on. A press is remembered, a long
 * sideways move turns the month, and a release without such a move acts on an arrow or a day. Day
 * taps go through onDayTap, which updates the range, asks for a repaint and reports to the
 * callback. cellKind alone decides how a date looks, from the limits, the range, today and the
 * shown month.
 */
#include "range_picker_calendar.h"

#include "common/style/app_theme.h"
#include "common/utils/date_util.h"
#include "toolkit/clock.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Six rows fit the worst case: a 31-day month starting on a Sunday needs 6 + 31 = 37 cells, more
// than five rows hold. A constant count also keeps the height the same for all months.
constexpr int kRows = 6;
constexpr int kCalendarHeaderHeight = 52;
// A sideways drag this long turns the month instead of tapping a day.
constexpr int kSwipeDistance = 40;

const QColor kLightTint{0xE6, 0xE4, 0xF8};
const QColor kDotColor{0x21, 0x96, 0xF3};
const QColor kDisabledText{0xBD, 0xBD, 0xBD};
const QColor kOutsideText{0x9E, 0x9E, 0x9E};

QColor blackAt(double opacity)
{
    QColor c(Qt::black);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QColor accent()
{
    return AppTheme::kAccentColorColor;
}

QDate firstOfMonth(const QDate& day)
{
    return QDate(day.year(), day.month(), 1);
}

} // namespace

// firstDay must not be later than lastDay, as std::clamp is undefined otherwise. A focused day
// outside the limits is moved to the nearer one, so the calendar opens on a month that has
// selectable days.
RangePickerCalendar::RangePickerCalendar(QDate firstDay,
                                         QDate lastDay,
                                         QDate focusedDay,
                                         std::vector<QDate> activeDates,
                                         RangeSelected onRangeSelected,
                                         QWidget* parent)
    : QWidget(parent)
    , m_firstDay(firstDay)
    , m_lastDay(lastDay)
    , m_activeDates(std::move(activeDates))
    , m_onRangeSelected(std::move(onRangeSelected))
    , m_focusedDay(std::clamp(focusedDay, firstDay, lastDay))
{
    setObjectName(QStringLiteral("rangePickerCalendar"));
    // Without tracking, move events arrive only while a button is held, which is what the drag
    // logic expects.
    setMouseTracking(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Replaces the dots only; the callback is not called, because the range has not changed.
void RangePickerCalendar::setActiveDates(std::vector<QDate> activeDates)
{
    m_activeDates = std::move(activeDates);
    update();
}

QDate RangePickerCalendar::shownMonth() const
{
    return firstOfMonth(m_focusedDay);
}

QString RangePickerCalendar::headerTitle() const
{
    return QStringLiteral("%1年%2月").arg(m_focusedDay.year()).arg(m_focusedDay.month());
}

// The height is 52 + 30 + 6 * 44 = 346, and the vertical size policy is fixed to it. The width of
// 448 is a preference that may grow or shrink to the minimum of 280.
QSize RangePickerCalendar::sizeHint() const
{
    return {7 * 64, kCalendarHeaderHeight + kWeekdayRowHeight + kRows * kDayRowHeight};
}

QSize RangePickerCalendar::minimumSizeHint() const
{
    return {7 * 40, sizeHint().height()};
}

double RangePickerCalendar::headerHeight() const
{
    return kCalendarHeaderHeight;
}

// dayOfWeek() runs from 1 for Monday to 7 for Sunday. A month starting on a Thursday goes back 3
// days; one starting on a Monday begins in the first cell.
QDate RangePickerCalendar::firstShownDay() const
{
    const QDate first = shownMonth();
    return first.addDays(-(first.dayOfWeek() - 1)); // back to Monday
}

// The inverse of dayAt, so both must use the same origin and cell size. At a width of 448, the day
// with index 10 is in column 3 and row 1, which puts its corner at x = 192 and y = 82 + 44 = 126.
QRectF RangePickerCalendar::dayRect(const QDate& day) const
{
    const qint64 index = firstShownDay().daysTo(day);
    if (index < 0 || index >= 7 * kRows) {
        return {};
    }
    const double cellWidth = width() / 7.0;
    const double top = headerHeight() + kWeekdayRowHeight;
    return {cellWidth * static_cast<double>(index % 7),
            top + kDayRowHeight * static_cast<double>(index / 7),
            cellWidth,
            kDayRowHeight};
}

QRectF RangePickerCalendar::previousArrowRect() const
{
    return {8, 0, 44, headerHeight()};
}

// 52 is the arrow's width of 44 plus the same margin of 8 that the left arrow has.
QRectF RangePickerCalendar::nextArrowRect() const
{
    return {width() - 52.0, 0, 44, headerHeight()};
}

// Can return a day of a neighbouring month or one outside the limits; the caller has to test
// isSelectable. At a width of 448, the point (200, 130) gives row 48 / 44 = 1 and column 200 / 64
// = 3, so index 10.
std::optional<QDate> RangePickerCalendar::dayAt(const QPointF& point) const
{
    const double top = headerHeight() + kWeekdayRowHeight;
    if (point.y() < top || point.x() < 0 || point.x() >= width()) {
        return std::nullopt;
    }
    const int row = static_cast<int>((point.y() - top) / kDayRowHeight);
    // The clamp guards against rounding at the right edge giving column 7, which would be the next
    // week's Monday.
    const int column = std::clamp(static_cast<int>(point.x() / (width() / 7.0)), 0, 6);
    if (row >= kRows) {
        return std::nullopt;
    }
    return firstShownDay().addDays(row * 7 + column);
}

// Refuses only if the whole previous month lies before m_firstDay. With a first day of 15 March,
// April can turn back to March, since 31 March is still allowed, but March cannot turn back to
// February.
void RangePickerCalendar::showPreviousMonth()
{
    const QDate previous = shownMonth().addMonths(-1);
    if (previous.addMonths(1).addDays(-1) < m_firstDay) {
        return;
    }
    m_focusedDay = std::max(previous, firstOfMonth(m_firstDay));
    update();
}

// Moves on as long as the next month's first day is not past m_lastDay. The focused day becomes
// the first of a month and may thus lie before m_firstDay; that does no harm, as only its month
// and year are used.
void RangePickerCalendar::showNextMonth()
{
    const QDate next = shownMonth().addMonths(1);
    if (next > m_lastDay) {
        return;
    }
    m_focusedDay = next;
    update();
}

bool RangePickerCalendar::isSelectable(const QDate& day) const
{
    return day >= m_firstDay && day <= m_lastDay;
}

// A linear search, so the active dates need no order and may contain duplicates.
bool RangePickerCalendar::hasMarker(const QDate& day) const
{
    return std::find(m_activeDates.begin(), m_activeDates.end(), day) != m_activeDates.end();
}

// Comparing an empty optional with a day gives false, so no separate test for a missing start is
// needed.
bool RangePickerCalendar::isStartOnly(const QDate& day) const
{
    return m_rangeStart == day && !m_rangeEnd;
}

bool RangePickerCalendar::isSingleDayRange() const
{
    return m_rangeStart && m_rangeEnd && *m_rangeStart == *m_rangeEnd;
}

bool RangePickerCalendar::isStrictlyWithinRange(const QDate& day) const
{
    return m_rangeStart && m_rangeEnd && day > *m_rangeStart && day < *m_rangeEnd;
}

// The first match wins, so the order matters. Today is tested before the range to keep its ring
// inside the band, and the range before the neighbouring month so that the band runs on across the
// month's end. With March shown and 28 March to 3 April picked, 1 and 2 April are drawn as range
// and 3 April as the end, not as outside.
RangePickerCalendar::CellKind RangePickerCalendar::cellKind(const QDate& day) const
{
    if (!isSelectable(day)) {
        return CellKind::disabled;
    }
    if (m_rangeStart == day) {
        return isStartOnly(day) || isSingleDayRange() ? CellKind::singleDay : CellKind::endpointStart;
    }
    if (m_rangeEnd == day) {
        return isSingleDayRange() ? CellKind::singleDay : CellKind::endpointEnd;
    }
    if (day == dateutil::localToday()) {
        return isStrictlyWithinRange(day) ? CellKind::rangeToday : CellKind::today;
    }
    if (isStrictlyWithinRange(day)) {
        return CellKind::range;
    }
    if (day.month() != m_focusedDay.month() || day.year() != m_focusedDay.year()) {
        return CellKind::outside;
    }
    return CellKind::plain;
}

// Repeats the rule of paintCell, which returns before the dot for disabled and outside days. The
// two must be changed together.
bool RangePickerCalendar::hasDot(const QDate& day) const
{
    const CellKind kind = cellKind(day);
    return kind != CellKind::disabled && kind != CellKind::outside && hasMarker(day);
}

// Alternates between starting and completing a range. Tapping the 10th reports (10, 10) and leaves
// the end open; tapping the 5th next reports (5, 10); a third tap on the 8th drops that range and
// reports (8, 8). Tapping the start again completes a one-day range. The new state is stored
// before the callback runs, so the callback can read it from the accessors.
void RangePickerCalendar::onDayTap(const QDate& selectedDay)
{
    // A tap on a neighbouring month's day does not turn the page.
    if (!m_rangeStart || m_rangeEnd) {
        m_rangeStart = selectedDay;
        m_rangeEnd.reset();
        update();
        if (m_onRangeSelected) {
            m_onRangeSelected(selectedDay, selectedDay);
        }
        return;
    }
    if (selectedDay < *m_rangeStart) {
        // The old start has to be saved as the end before it is overwritten.
        m_rangeEnd = m_rangeStart;
        m_rangeStart = selectedDay;
    } else {
        m_rangeEnd = selectedDay;
    }
    update();
    if (m_onRangeSelected) {
        m_onRangeSelected(*m_rangeStart, *m_rangeEnd);
    }
}

void RangePickerCalendar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressAt = event->position().toPoint();
    m_dragged = false;
}

// A move of (-45, 10) shows the next month, while (45, 50) does nothing because it is mainly
// vertical.
void RangePickerCalendar::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressAt || m_dragged) {
        return;
    }
    const QPoint moved = event->position().toPoint() - *m_pressAt;
    if (std::abs(moved.x()) >= kSwipeDistance && std::abs(moved.x()) > std::abs(moved.y())) {
        // Set even if the month cannot turn at a limit, so the release never picks a day after a
        // swipe. It also limits one press to one month, however far the drag goes.
        m_dragged = true;
        // Dragging to the left brings the next month in from the right.
        if (moved.x() < 0) {
            showNextMonth();
        } else {
            showPreviousMonth();
        }
    }
}

// The release position decides what is hit, so a drag too short for a swipe picks the day under
// its end.
void RangePickerCalendar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressAt) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPointF at = event->position();
    // The flag is copied and the press state cleared first, so that each exit below leaves the
    // calendar ready for the next press.
    const bool dragged = m_dragged;
    m_pressAt.reset();
    m_dragged = false;
    if (dragged) {
        return;
    }
    if (previousArrowRect().contains(at)) {
        showPreviousMonth();
        return;
    }
    if (nextArrowRect().contains(at)) {
        showNextMonth();
        return;
    }
    const std::optional<QDate> day = dayAt(at);
    if (day && isSelectable(*day)) {
        onDayTap(*day);
    }
}

void RangePickerCalendar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // Header: the arrows and the centred "yyyy年M月".
    const QRectF header(0, 0, width(), headerHeight());
    painter.setPen(Qt::black);
    painter.setFont(AppTheme::font(18, QFont::Bold));
    painter.drawText(header, Qt::AlignCenter, headerTitle());
    QPen arrowPen(accent(), 2.2);
    arrowPen.setCapStyle(Qt::RoundCap);
    arrowPen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(arrowPen);
    const auto chevron = [&painter](const QRectF& box, bool left) {
        const QPointF c = box.center();
        const double s = 6;
        // The sign mirrors the shape: for the left arrow the tip is 3 to the left of the centre
        // and the two ends are 3 to the right.
        const double dx = left ? s / 2 : -s / 2;
        QPainterPath path;
        path.moveTo(c.x() + dx, c.y() - s);
        path.lineTo(c.x() - dx, c.y());
        path.lineTo(c.x() + dx, c.y() + s);
        painter.drawPath(path);
    };
    chevron(previousArrowRect(), true);
    chevron(nextArrowRect(), false);

    // Weekday names, Monday first.
    static const QStringList weekdays = {QStringLiteral("一"),
                                         QStringLiteral("二"),
                                         QStringLiteral("三"),
                                         QStringLiteral("四"),
                                         QStringLiteral("五"),
                                         QStringLiteral("六"),
                                         QStringLiteral("日")};
    painter.setFont(AppTheme::font(15, QFont::Bold));
    painter.setPen(blackAt(0.54));
    // A fractional width lets seven columns fill the widget exactly, and it must match the one in
    // dayRect for the names to stand above their days.
    const double cellWidth = width() / 7.0;
    for (int i = 0; i < 7; ++i) {
        painter.drawText(
            QRectF(cellWidth * i, headerHeight(), cellWidth, kWeekdayRowHeight), Qt::AlignCenter, weekdays.at(i));
    }

    const QDate first = firstShownDay();
    for (int i = 0; i < 7 * kRows; ++i) {
        const QDate day = first.addDays(i);
        paintCell(painter, dayRect(day), day);
    }
}

// Paints in layers from back to front: band or disc, then the number, then the dot. Each helper
// sets the pen and brush or font it needs, so no cell depends on what the previous one left in the
// painter.
void RangePickerCalendar::paintCell(QPainter& painter, const QRectF& cell, const QDate& day) const
{
    const CellKind kind = cellKind(day);
    const QString number = QString::number(day.day());
    const QPointF centre = cell.center();
    const auto disc = [&painter, &centre](double diameter, const QColor& colour) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(centre, diameter / 2, diameter / 2);
    };
    const auto ring = [&painter, &centre](const QColor& colour) {
        painter.setPen(QPen(colour, 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, 15, 15);
    };
    const auto text = [&painter, &cell, &number](const QColor& colour, double size, bool bold) {
        painter.setPen(colour);
        painter.setFont(AppTheme::font(size, bold ? QFont::Bold : QFont::Normal));
        painter.drawText(cell, Qt::AlignCenter, number);
    };
    // The band of the range: 6 above and below, rounded on an outer end only.
    const auto band = [&painter, &cell](bool roundLeft, bool roundRight) {
        // The box keeps the cell's full width, so the bands of adjacent days meet without a gap.
        const QRectF box = cell.adjusted(0, 6, 0, -6);
        const double radius = box.height() / 2;
        QPainterPath path;
        // The squared half overlaps the rounded shape; with the default odd-even rule that overlap
        // would be left as a hole. An inner day gets both halves squared, which makes a plain
        // rectangle.
        path.setFillRule(Qt::WindingFill);
        path.addRoundedRect(box, radius, radius);
        if (!roundLeft) {
            path.addRect(box.adjusted(0, 0, -box.width() / 2, 0));
        }
        if (!roundRight) {
            path.addRect(box.adjusted(box.width() / 2, 0, 0, 0));
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(kLightTint);
        painter.drawPath(path.simplified());
    };

    // Disabled and outside days return at once and so never reach the dot below the switch.
    switch (kind) {
    case CellKind::disabled:
        text(kDisabledText, 15, false);
        return;
    case CellKind::outside:
        text(kOutsideText, 15, false);
        return;
    case CellKind::singleDay:
        disc(36, kLightTint);
        disc(28, accent());
        text(Qt::white, 13, true);
        break;
    case CellKind::endpointStart:
    case CellKind::endpointEnd: {
        const bool isStart = kind == CellKind::endpointStart;
        band(isStart, !isStart);
        disc(28, accent());
        text(Qt::white, 13, true);
        break;
    }
    case CellKind::rangeToday:
        band(false, false);
        ring(blackAt(0.54));
        text(blackAt(0.54), 15, false);
        break;
    case CellKind::range:
        band(false, false);
        text(blackAt(0.54), 15, false);
        break;
    case CellKind::today:
        ring(accent());
        text(accent(), 15, false);
        break;
    case CellKind::plain:
        text(blackAt(0.87), 15, false);
        break;
    }
    // The dot comes last because it overlaps the shapes behind it: in a cell 44 high it spans 34
    // to 40 from the top, while the accent disc reaches 36 and the band 38.
    if (hasMarker(day)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kDotColor);
        painter.drawEllipse(QPointF(centre.x(), cell.bottom() - 4 - 3), 3, 3);
    }
}

} // namespace qv
