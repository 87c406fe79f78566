/*
 * Turns mouse input on the rows into changes of the view's own state and of the shared selection.
 * A left press only records where and when it began. The first move beyond the slop fixes the axis
 * of the drag until release, and a release without a drag picks the cursor if it came soon enough.
 * Cursor and hidden-channel changes end in rebuild(), selection changes go through
 * writeSelection(). The shifts of a horizontal drag lie between startHorizontalSelectionDrag() and
 * finishHorizontalSelectionDrag(), which snaps to an R-peak before it asks for samples.
 */
#include "ecg_selection_detail_view.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/util/ecg_axis_mapper.h"
#include "toolkit/clock.h"

#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

// The detail view's gestures: the rows area turns mouse events into clicks, right clicks, horizontal
// drags of the selection and vertical scrolling, and the handlers act on the shared selection.

namespace qv {

namespace {

// How far a press must move before it is a drag, and whichever axis moved more then decides.
constexpr double kDetailDragSlop = 8;

} // namespace

// The scroll view of the rows and the gesture surface over its whole area: its content lets every
// pointer event through, so presses anywhere on the rows land here.
class EcgSelectionDetailView::RowsArea : public QScrollArea
{
public:
    explicit RowsArea(EcgSelectionDetailView* view)
        : m_view(view)
    {
        setObjectName(QStringLiteral("ecgSelectionDetailRows"));
        setFrameShape(QFrame::NoFrame);
        // Shown even when all rows fit, so hiding channels does not change the width left for the
        // chart.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(false);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        viewport()->setAutoFillBackground(true);
        QPalette palette = viewport()->palette();
        palette.setColor(QPalette::Window, Qt::white);
        viewport()->setPalette(palette);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::RightButton) {
            m_view->hideChannelAt(event->position());
            event->accept();
            return;
        }
        if (event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        m_pressed = true;
        m_drag = Drag::None;
        m_pressPos = event->position();
        m_lastPos = m_pressPos;
        m_pressAt = clock().monotonic();
        event->accept();
    }

    // The second press of a double click is a press like any other: two quick clicks are two clicks.
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        // A move whose press did not land here, or that comes after the button went up elsewhere,
        // is passed on.
        if (!m_pressed || !event->buttons().testFlag(Qt::LeftButton)) {
            event->ignore();
            return;
        }
        const QPointF position = event->position();
        if (m_drag == Drag::None) {
            const QPointF moved = position - m_pressPos;
            // The longer axis is measured, not the diagonal: a move by (6, 7) may still be a
            // click, one by (9, 2) starts a horizontal drag. Equal distances count as vertical.
            if (std::max(std::abs(moved.x()), std::abs(moved.y())) <= kDetailDragSlop) {
                event->accept();
                return;
            }
            m_drag = std::abs(moved.x()) > std::abs(moved.y()) ? Drag::Horizontal : Drag::Vertical;
            // The way travelled inside the slop is dropped, so the selection or the rows do not
            // jump when the drag begins.
            m_lastPos = position;
            if (m_drag == Drag::Horizontal) {
                m_view->startHorizontalSelectionDrag();
            }
            event->accept();
            return;
        }
        const QPointF delta = position - m_lastPos;
        m_lastPos = position;
        if (m_drag == Drag::Horizontal) {
            if (delta.x() != 0) {
                m_view->shiftSelectionByDeltaDx(delta.x());
            }
        } else {
            QScrollBar* bar = verticalScrollBar();
            // The bar moves against the pointer, so the rows follow it: dragging down by 12 lowers
            // the value by 12. The bar itself keeps the value in its range.
            bar->setValue(bar->value() - static_cast<int>(std::lround(delta.y())));
        }
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !m_pressed) {
            event->ignore();
            return;
        }
        m_pressed = false;
        // Taken and reset before a handler runs, so the next press starts undecided. A vertical
        // drag needs nothing more at release.
        const Drag drag = m_drag;
        m_drag = Drag::None;
        if (drag == Drag::Horizontal) {
            m_view->finishHorizontalSelectionDrag();
        } else if (drag == Drag::None && clock().monotonic() - m_pressAt < m_view->m_longPress) {
            m_view->pickCursorAt(event->position()); // a press held longer is no click
        }
        event->accept();
    }

private:
    // None stands both for no press and for a press that has not left the slop yet.
    enum class Drag
    {
        None,
        Horizontal,
        Vertical,
    };

    EcgSelectionDetailView* m_view;
    bool m_pressed = false;
    Drag m_drag = Drag::None;
    // The slop is measured from m_pressPos, which stays put during a press; drag steps are
    // measured from m_lastPos, which moves along.
    QPointF m_pressPos;
    QPointF m_lastPos;
    std::chrono::microseconds m_pressAt{0};
};

QScrollArea* EcgSelectionDetailView::makeRowsArea()
{
    return new RowsArea(this);
}

void EcgSelectionDetailView::writeSelection(const EcgTimeSelectionPtr& selection)
{
    // The notifier comes first, so the callback already finds the new selection in it.
    m_selection.setValue(selection);
    if (m_onSelectionChanged) {
        m_onSelectionChanged(selection);
    }
}

void EcgSelectionDetailView::pickCursorAt(QPointF position)
{
    const EcgTimeSelectionPtr selection = m_selection.value();
    if (!selection) {
        return;
    }
    const double x = position.x();
    // The position is relative to the viewport; contentY() makes it a height within the scrolled
    // content. x needs no such step, as the rows do not scroll sideways.
    const double y = position.y() + contentY();
    const double width = chartWidth();
    if (x > width || y > contentHeight() || width <= 2) {
        return; // the score column, below the last row, or no chart to speak of
    }
    const double s = selection->startTs();
    const double e = selection->endTs();
    // The lower bound keeps the span positive for an empty or reversed selection.
    const double span = std::clamp(e - s, 0.01, 1e18);
    const double t = ecgMapPixelToTime(x, 0, width, s, span);
    const std::optional<double> peak = ecg_detail::findNearestRPeakInWindow(rPeakList(), *selection, t);
    // Without a peak the cursor stays at the clicked time, held within the selection, and the
    // selection is written with no peak.
    m_cursorTs = peak ? *peak : ecg_detail::safeClamp(t, s, e);
    rebuild();
    writeSelection(selection->copyWith(peak));
}

void EcgSelectionDetailView::hideChannelAt(QPointF position)
{
    const double y = position.y() + contentY();
    const double header = headerHeight();
    const double row = rowHeight();
    if (y < header || row <= 0) {
        return;
    }
    // With a header of 20 and rows of 50, y = 130 gives floor(110 / 50) = 2, the third visible
    // row. That is an index into visibleChannels(), since row and channel numbers differ once a
    // channel is hidden. x is not looked at.
    const auto k = static_cast<std::int64_t>(std::floor((y - header) / row));
    const std::vector<int> channels = visibleChannels();
    if (k >= 0 && k < static_cast<std::int64_t>(channels.size())) {
        hideChannel(channels[static_cast<std::size_t>(k)]);
    }
}

void EcgSelectionDetailView::hideChannel(int channel)
{
    // With 4 channels offered at most 3 can be hidden. A channel out of range or hidden already
    // changes nothing.
    const int shown = displayedChannelCount();
    if (channel < 0 || channel >= shown || m_hiddenChannels.contains(channel)
        || static_cast<int>(m_hiddenChannels.size()) >= shown - 1) {
        return; // the last visible channel always stays
    }
    m_hiddenChannels.insert(channel);
    rebuild();
}

void EcgSelectionDetailView::clearHiddenChannels()
{
    if (m_hiddenChannels.empty()) {
        return;
    }
    m_hiddenChannels.clear();
    rebuild();
}

void EcgSelectionDetailView::startHorizontalSelectionDrag()
{
    m_horizontalDragging = true;
    // Drops a throttled load still waiting; the end of the drag asks again for the final
    // selection.
    m_detailLoadTimer->stop();
}

void EcgSelectionDetailView::shiftSelectionByDeltaDx(double dx)
{
    const EcgTimeSelectionPtr selection = m_selection.value();
    if (!selection) {
        return;
    }
    // dx is the step since the last move, applied to the current selection, so the steps add up.
    // No result means nothing is written.
    EcgTimeSelectionPtr next =
        ecg_detail::shiftSelectionByDeltaDx(*selection, dx, chartWidth(), timelineStart(), timelineEnd());
    if (next) {
        writeSelection(next);
    }
}

void EcgSelectionDetailView::finishHorizontalSelectionDrag()
{
    if (!m_horizontalDragging) {
        return;
    }
    // Cleared before the selection is written, so whoever reacts to that write finds the drag
    // over.
    m_horizontalDragging = false;
    if (const EcgTimeSelectionPtr selection = m_selection.value()) {
        const std::optional<double> peak =
            ecg_detail::findNearestRPeakInWindow(rPeakList(), *selection, selection->centerTs());
        writeSelection(selection->copyWith(peak));
    }
    // Read again, because the write above replaced the selection.
    const EcgTimeSelectionPtr pinned = m_selection.value();
    // A reload put off during the drag forgets the loaded key and reads even a window already
    // held; the ordinary path may find the held data sufficient and read nothing.
    if (m_reloadAfterDrag) {
        m_reloadAfterDrag = false;
        reloadCurrentSelectionDetail(pinned);
    } else {
        scheduleDetailLoad(pinned, true);
    }
}

} // namespace qv
