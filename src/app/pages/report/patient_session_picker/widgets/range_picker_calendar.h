#pragma once

#include <QDate>
#include <QPoint>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace qv {

// A month calendar on which one day or a span of days is picked with taps. Days with recorded
// sessions get a dot. Weeks start on Monday; months turn with the header's arrows or a sideways
// drag. The picked range and the shown month survive every change of the inputs.
class RangePickerCalendar : public QWidget
{
    Q_OBJECT

public:
    // How a day is drawn, in the order the kinds are decided.
    enum class CellKind
    {
        disabled,      // outside the first and last day: grey, not tappable
        singleDay,     // the start alone, or a one-day range
        endpointStart, // the start of a longer range
        endpointEnd,   // the end of a longer range
        rangeToday,    // today strictly inside the range: the band with a ring
        today,         // today outside the range
        range,         // strictly inside the range
        outside,       // a day of a neighbouring month
        plain,
    };

    static constexpr int kDayRowHeight = 44;
    static constexpr int kWeekdayRowHeight = 30;

    using RangeSelected = std::function<void(const QDate& start, const QDate& end)>;

    RangePickerCalendar(QDate firstDay,
                        QDate lastDay,
                        QDate focusedDay,
                        std::vector<QDate> activeDates,
                        RangeSelected onRangeSelected,
                        QWidget* parent = nullptr);

    // The days with a dot; the range and the shown month stay.
    void setActiveDates(std::vector<QDate> activeDates);

    // The first of the shown month.
    [[nodiscard]] QDate shownMonth() const;
    [[nodiscard]] QString headerTitle() const;

    [[nodiscard]] std::optional<QDate> rangeStart() const
    {
        return m_rangeStart;
    }

    [[nodiscard]] std::optional<QDate> rangeEnd() const
    {
        return m_rangeEnd;
    }

    [[nodiscard]] CellKind cellKind(const QDate& day) const;
    [[nodiscard]] bool hasDot(const QDate& day) const;
    // The cell of a day of the shown grid, in widget coordinates; empty when not shown.
    [[nodiscard]] QRectF dayRect(const QDate& day) const;
    [[nodiscard]] QRectF previousArrowRect() const;
    [[nodiscard]] QRectF nextArrowRect() const;

    void showPreviousMonth();
    void showNextMonth();

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void onDayTap(const QDate& selectedDay);
    [[nodiscard]] bool hasMarker(const QDate& day) const;
    [[nodiscard]] bool isStartOnly(const QDate& day) const;
    [[nodiscard]] bool isSingleDayRange() const;
    [[nodiscard]] bool isStrictlyWithinRange(const QDate& day) const;
    [[nodiscard]] bool isSelectable(const QDate& day) const;
    [[nodiscard]] QDate firstShownDay() const;
    [[nodiscard]] double headerHeight() const;
    [[nodiscard]] std::optional<QDate> dayAt(const QPointF& point) const;
    void paintCell(QPainter& painter, const QRectF& cell, const QDate& day) const;

    QDate m_firstDay;
    QDate m_lastDay;
    std::vector<QDate> m_activeDates;
    RangeSelected m_onRangeSelected;
    QDate m_focusedDay;
    std::optional<QDate> m_rangeStart;
    std::optional<QDate> m_rangeEnd;
    std::optional<QPoint> m_pressAt;
    bool m_dragged = false;
};

} // namespace qv
