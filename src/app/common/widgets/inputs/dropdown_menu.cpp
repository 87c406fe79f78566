/*
 * Builds and runs the open list of a drop-down: the owner's items become rows, the list is placed
 * over the overlay, and an application-wide event filter watches for reasons to close. Pointer and
 * keyboard share one highlight index held by the menu, and both change it through
 * setHighlightedRow. A choice goes from a row or a key to the menu's choose and on to the owner;
 * closing is likewise asked of the owner, never done here. The rows have to exist before the list
 * is placed or highlighted, since both steps read them.
 */
#include "dropdown_menu.h"

#include "app_dropdown.h"
#include "common/utils/app_scale.h"
#include "input_look.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

const QColor kHighlightedRowColor{0xE3, 0xE6, 0xEB};
constexpr int kMenuVerticalPadding = 8;

[[nodiscard]] bool isInside(const QObject* object, const QWidget* ancestor)
{
    // The walk starts at the object itself, so a widget counts as inside itself. A null object or
    // one that is not a widget fails the first cast and gives false.
    for (auto* widget = qobject_cast<const QWidget*>(object); widget != nullptr; widget = widget->parentWidget()) {
        if (widget == ancestor) {
            return true;
        }
    }
    return false;
}

} // namespace

DropdownMenuRow::DropdownMenuRow(QWidget* view, bool isCurrent, double horizontalPadding, DropdownMenu* menu, int index)
    : QWidget(nullptr)
    , m_menu(menu)
    , m_index(index)
    , m_isCurrent(isCurrent)
{
    setObjectName(QStringLiteral("dropdownMenuRow"));
    setFixedHeight(px(AppDropdown::menuRowHeight()));
    QFont rowFont;
    rowFont.setWeight(isCurrent ? QFont::Bold : QFont::Medium);
    setFont(rowFont);
    inputLook::setTextColor(this, inputLook::kDarkSlate);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(px(AppScale::w(horizontalPadding)), 0, px(AppScale::w(24)), 0);
    // The layout reparents the view to this row, so the view is destroyed together with it.
    layout->addWidget(view);
}

void DropdownMenuRow::setHighlighted(bool highlighted)
{
    if (highlighted != m_highlighted) {
        m_highlighted = highlighted;
        update();
    }
}

void DropdownMenuRow::paintEvent(QPaintEvent* /*event*/)
{
    if (!m_isCurrent && !m_highlighted) {
        return;
    }
    QPainter painter(this);
    // The highlight wins over the current-value band when a row has both.
    painter.fillRect(rect(), m_highlighted ? kHighlightedRowColor : inputLook::kSelectedRowColor);
}

void DropdownMenuRow::mousePressEvent(QMouseEvent* event)
{
    event->accept(); // the release that follows chooses this row
}

void DropdownMenuRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt delivers the release to the widget that took the press, even when the pointer has left
    // it. The rectangle test lets the user drag off the row to cancel.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        m_menu->choose(m_index);
    }
}

void DropdownMenuRow::enterEvent(QEnterEvent* /*event*/)
{
    m_menu->setHighlightedRow(m_index);
}

DropdownMenu::DropdownMenu(AppDropdown* owner, QWidget* overlay)
    : QWidget(overlay)
    , m_owner(owner)
    , m_scroll(new QScrollArea(this))
{
    setObjectName(QStringLiteral("dropdownMenu"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground, false);

    auto* column = new QWidget();
    column->setObjectName(QStringLiteral("dropdownMenuRows"));
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const int current = owner->currentIndex();
    const auto& items = owner->items();
    for (int index = 0; index < static_cast<int>(items.size()); ++index) {
        // An item without a builder still gets an empty row, so row indexes stay equal to the
        // owner's item indexes, which choose relies on.
        QWidget* view = items[index].buildView ? items[index].buildView() : new QWidget();
        auto* row = new DropdownMenuRow(view, index == current, owner->options().contentHorizontalPadding, this, index);
        rows->addWidget(row);
        m_rows.push_back(row);
    }

    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The menu itself must keep the focus: its keyPressEvent moves the highlight, while a focused
    // scroll area would use the arrow keys for scrolling.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setWidget(column);
    column->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    // The one-pixel side margins keep the rows off the painted border; place adds the same 2
    // pixels to the natural width.
    layout->setContentsMargins(1, kMenuVerticalPadding, 1, kMenuVerticalPadding);
    layout->addWidget(m_scroll);

    place();
    // With no current item the index is negative and the first row is highlighted instead. In an
    // empty menu the call changes nothing and the highlight stays at -1.
    setHighlightedRow(std::max(current, 0));
    // Presses outside the menu go to other widgets, so only a filter on the application object
    // sees them.
    qApp->installEventFilter(this);
}

int DropdownMenu::rowCount() const
{
    return static_cast<int>(m_rows.size());
}

QWidget* DropdownMenu::row(int index) const
{
    return index >= 0 && index < rowCount() ? m_rows[index] : nullptr;
}

void DropdownMenu::setHighlightedRow(int index)
{
    // An index outside the list is ignored, not wrapped: Up on row 0 asks for -1 and the highlight
    // stays where it is.
    if (index < 0 || index >= rowCount() || index == m_highlighted) {
        return;
    }
    if (m_highlighted >= 0) {
        m_rows[m_highlighted]->setHighlighted(false);
    }
    m_highlighted = index;
    m_rows[index]->setHighlighted(true);
    m_scroll->ensureWidgetVisible(m_rows[index], 0, 0);
}

void DropdownMenu::place()
{
    QWidget* overlay = parentWidget();
    // mapTo requires the overlay to be an ancestor of the owner.
    const QPoint anchor = m_owner->mapTo(overlay, QPoint(0, 0));
    const double viewWidth = m_owner->width();
    int natural = 0;
    int rowsHeight = 2 * kMenuVerticalPadding;
    for (const auto* row : m_rows) {
        natural = std::max(natural, row->sizeHint().width() + 2);
        rowsHeight += row->height();
    }
    const double maxWidth = AppDropdown::menuMaxWidth(viewWidth, overlay->width());
    // At least as wide as the closed view, at most maxWidth: with a view of 200 and a maximum of
    // 400, a natural width of 150 gives 200 and one of 500 gives 400, before px. The clamp needs
    // maxWidth to be no smaller than viewWidth.
    const int width = px(std::clamp<double>(natural, viewWidth, maxWidth));
    // The smallest of the three limits wins; when that is less than the rows need, the scroll area
    // scrolls them.
    const int height = std::min({rowsHeight, px(m_owner->menuMaxHeight()), overlay->height()});
    // Shifts the menu left when it would pass the overlay's right edge: overlay 800, menu 300 and
    // anchor 600 give x 500. The inner maximum keeps the clamp range valid when the menu is wider
    // than the overlay.
    const int x = std::clamp(anchor.x(), 0, std::max(0, overlay->width() - width));
    const int y = std::clamp(anchor.y(), 0, std::max(0, overlay->height() - height));
    setGeometry(x, y, width, height);

    // Capped at half the height so that the corners of a low menu do not overlap. paintEvent uses
    // the same formula; change both together, or the border and the mask no longer match.
    const double radius = std::min(AppScale::r(20), height / 2.0);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), radius, radius);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void DropdownMenu::mousePressEvent(QMouseEvent* event)
{
    // A press on the menu's border or padding must not travel on to the page below.
    event->accept();
}

void DropdownMenu::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = std::min(AppScale::r(20), height() / 2.0);
    painter.setPen(QPen(inputLook::kBorderColor, 1));
    painter.setBrush(Qt::white);
    // The half-pixel inset centres the 1-pixel pen on the outermost pixels, so the whole border
    // lies inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void DropdownMenu::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        setHighlightedRow(m_highlighted - 1);
        break;
    case Qt::Key_Down:
        setHighlightedRow(m_highlighted + 1);
        break;
    case Qt::Key_Home:
        setHighlightedRow(0);
        break;
    case Qt::Key_End:
        setHighlightedRow(rowCount() - 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        choose(m_highlighted);
        break;
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (m_owner) {
            m_owner->closeMenu();
        }
        break;
    default:
        // Other keys go to the base class, and the early return skips accept below so that the
        // parent can still receive them.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool DropdownMenu::eventFilter(QObject* watched, QEvent* event)
{
    // The pointer turns null when the owner is destroyed; from then on events pass untouched.
    if (!m_owner) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The platform hands a press to the window first and the window passes it to the widget
        // under the pointer: only the widget's own delivery says where the press landed.
        if (!watched->isWidgetType()) {
            break;
        }
        if (!isInside(watched, this)) {
            // A press on the drop-down itself only closes its menu, it must not reopen it.
            const bool onOwner = isInside(watched, m_owner);
            m_owner->closeMenu();
            // True swallows a press on the owner. A press elsewhere closes the menu and still
            // reaches its target.
            return onOwner;
        }
        break;
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Hide:
        // The geometry is computed once, in the constructor, so the menu closes when the overlay
        // or the owner moves or resizes instead of following it.
        if (watched == parentWidget() || watched == m_owner) {
            m_owner->closeMenu();
        }
        break;
    default:
        break;
    }
    return false;
}

void DropdownMenu::choose(int index)
{
    if (m_owner) {
        m_owner->choose(index);
    }
}

} // namespace qv
