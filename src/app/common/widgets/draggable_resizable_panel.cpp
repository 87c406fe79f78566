/*
 * Turns mouse, touch and pinch input into calls on one geometry object and mirrors its offset and
 * size onto the widget. Title bar, content and two window buttons are watched through a shared
 * event filter, while the edge handles report through callbacks; both paths end in
 * applyGeometry(), which moves the panel and lays out its children by hand. setHostState() stores
 * the area size and maximised flag that later gestures pass to the geometry. The panel does not
 * flip that flag itself: it calls onToggleMaximize and relies on the host to answer with
 * setHostState().
 */
#include "draggable_resizable_panel.h"

#include "buttons/debounced_ink_well.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "elided_label.h"

#include <QApplication>
#include <QGestureEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPinchGesture>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace qv {

namespace {

const QColor kTitleBarColor(0x1B, 0x26, 0x45);       // dark navy
const QColor kCloseHoverColor(0xE5, 0x39, 0x35, 89); // the accent red at 35 %

enum class WinBtnIconKind
{
    minimize,
    maximize,
    restore,
    close,
};

// The white 16-pixel icon of one window button.
class WinBtnIcon : public QWidget
{
public:
    explicit WinBtnIcon(WinBtnIconKind kind, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_kind(kind)
    {
        // Only the padding scales; the drawn icon stays 16 pixels. With scaled paddings of 8 and 6
        // the widget is 32 by 28.
        const int padX = static_cast<int>(std::lround(AppScale::w(8)));
        const int padY = static_cast<int>(std::lround(AppScale::h(6)));
        setFixedSize(16 + 2 * padX, 16 + 2 * padY);
        // Presses must reach the ink well around the icon, which does the hover and tap handling.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setKind(WinBtnIconKind kind)
    {
        // setHostState() calls this at every host build, so an unchanged kind skips the repaint.
        if (m_kind != kind) {
            m_kind = kind;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const QRectF icon(QPointF((width() - 16) / 2.0, (height() - 16) / 2.0), QSizeF(16, 16));
        // The 16-pixel square less 3 on each side leaves a 10 by 10 box that all four shapes
        // share.
        const QRectF box = icon.adjusted(3, 3, -3, -3);
        switch (m_kind) {
        case WinBtnIconKind::minimize:
            p.drawLine(QPointF(box.left(), icon.center().y()), QPointF(box.right(), icon.center().y()));
            break;
        case WinBtnIconKind::maximize:
            p.drawRoundedRect(box, 1.5, 1.5);
            break;
        case WinBtnIconKind::restore:
            // The back square goes first, 7 by 7 at the upper right. The front one, 7 by 7 at the
            // lower left, is filled with the bar colour so that it hides the back lines it
            // overlaps.
            p.drawRoundedRect(box.adjusted(3, 0, 0, -3), 1.5, 1.5);
            p.setBrush(kTitleBarColor);
            p.drawRoundedRect(box.adjusted(0, 3, -3, 0), 1.5, 1.5);
            break;
        case WinBtnIconKind::close:
            p.drawLine(box.topLeft(), box.bottomRight());
            p.drawLine(box.topRight(), box.bottomLeft());
            break;
        }
    }

private:
    WinBtnIconKind m_kind;
};

// A window button: the icon on a rounded hover area; a second tap within 200 ms of an accepted one
// is dropped so that a double click does not maximise and restore at once.
DebouncedInkWell* makeWinBtn(WinBtnIconKind kind, QColor hover, std::function<void()> onTap, const QString& name)
{
    DebouncedInkWellOptions options;
    options.onTap = std::move(onTap);
    options.throttle = std::chrono::milliseconds(200);
    options.radius = 6;
    options.hoverColor = hover;
    options.splashColor = QColor(255, 255, 255, 31);
    // Built without a parent; adding it to the title row's layout gives it to the title bar. The
    // icon has to remain the button's child(), because setHostState() casts that back to
    // WinBtnIcon.
    auto* button = new DebouncedInkWell(new WinBtnIcon(kind), options);
    button->setObjectName(name);
    return button;
}

QString handleName(ResizeDirection direction)
{
    // Indexed by the numeric value of the direction, so the order must follow the enum. The
    // rectangles in layoutChildren() use the same order: value 4 is the top left corner in both.
    static const std::array<const char*, 8> names = {
        "left", "right", "top", "bottom", "topLeft", "topRight", "bottomLeft", "bottomRight"};
    return QStringLiteral("panelResizeHandle-") + QString::fromLatin1(names[static_cast<std::size_t>(direction)]);
}

Qt::CursorShape handleCursor(ResizeDirection direction)
{
    switch (direction) {
    case ResizeDirection::left:
    case ResizeDirection::right:
        return Qt::SizeHorCursor;
    case ResizeDirection::top:
    case ResizeDirection::bottom:
        return Qt::SizeVerCursor;
    // Opposite corners lie on the same diagonal and so share a cursor.
    case ResizeDirection::topLeft:
    case ResizeDirection::bottomRight:
        return Qt::SizeFDiagCursor;
    case ResizeDirection::topRight:
    case ResizeDirection::bottomLeft:
        return Qt::SizeBDiagCursor;
    }
    return Qt::ArrowCursor;
}

// An invisible edge or corner strip that resizes the panel.
class ResizeHandle : public QWidget
{
public:
    using Callback = std::function<void(QEvent::Type, QPointF)>;

    ResizeHandle(ResizeDirection direction, Callback callback, QWidget* parent)
        : QWidget(parent)
        , m_direction(direction)
        , m_callback(std::move(callback))
    {
        setObjectName(handleName(direction));
        setCursor(handleCursor(direction));
    }

    [[nodiscard]] ResizeDirection direction() const
    {
        return m_direction;
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Positions are global because the handle itself moves while the panel is resized; local
        // ones would shift under a still pointer.
        m_callback(QEvent::MouseButtonPress, event->globalPosition());
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        m_callback(QEvent::MouseMove, event->globalPosition());
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        m_callback(QEvent::MouseButtonRelease, event->globalPosition());
    }

private:
    ResizeDirection m_direction;
    Callback m_callback;
};

} // namespace

int DraggableResizablePanel::titleBarHeight()
{
    return static_cast<int>(std::lround(AppScale::h(60)));
}

int DraggableResizablePanel::handleThickness()
{
    // A scaled width of 6 becomes 8 and one of 20 becomes 14, so the strip stays within reach of a
    // pointer at extreme scales.
    return static_cast<int>(std::lround(std::clamp(AppScale::w(10), 8.0, 14.0)));
}

int DraggableResizablePanel::handleCornerSize()
{
    // The lower limit of 14 equals the upper limit of handleThickness(), so a corner square is at
    // least as wide as the edge strips that meet it.
    return static_cast<int>(std::lround(std::clamp(AppScale::w(18), 14.0, 22.0)));
}

// The geometry is initialised from m_options, not from the moved-from parameter, which needs
// m_options to be declared first. The title bar, content, label and close button must all exist
// before setHostState() at the end, since the layout it triggers uses them without null checks.
DraggableResizablePanel::DraggableResizablePanel(QWidget* child, DraggableResizablePanelOptions options, QWidget* area)
    : QWidget(area)
    , m_options(std::move(options))
    , m_geometry(m_options.initialSize, m_options.minSize, m_options.margin, m_options.initialAlignment)
{
    setObjectName(QStringLiteral("draggableResizablePanel"));
    // Leaves the margin around the white surface see-through, so the area shows behind the shadow
    // and the rounded corners.
    setAttribute(Qt::WA_TranslucentBackground);

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("panelContent"));
    // Without this attribute Qt sends the widget no touch events, and handleContentEvent() could
    // not count fingers. The pinch is grabbed separately and arrives as a gesture event.
    m_content->setAttribute(Qt::WA_AcceptTouchEvents);
    m_content->grabGesture(Qt::PinchGesture);
    m_content->installEventFilter(this);
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        contentLayout->addWidget(child);
    }

    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName(QStringLiteral("panelTitleBar"));
    m_titleBar->installEventFilter(this);
    auto* row = new QHBoxLayout(m_titleBar);
    const int padX = static_cast<int>(std::lround(AppScale::w(12)));
    row->setContentsMargins(padX, 0, padX, 0);
    row->setSpacing(0);

    QFont titleFont = AppTheme::font(AppScale::sp(16), QFont::Bold);
    m_titleLabel = new ElidedLabel(m_options.title, titleFont, Qt::white);
    m_titleLabel->setObjectName(QStringLiteral("panelTitleLabel"));
    // Lets a press on the title text fall through to the title bar, whose filter starts the drag.
    m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_titleLabel, 1);
    row->addSpacing(static_cast<int>(std::lround(AppScale::w(12))));

    // The tap callbacks hold a guarded pointer, so a tap delivered after the panel is gone does
    // nothing.
    const QPointer<DraggableResizablePanel> self(this);
    if (m_options.showMinimize) {
        m_minimizeButton = makeWinBtn(
            WinBtnIconKind::minimize,
            QColor(255, 255, 255, 31),
            [self] {
                if (self) {
                    self->handleMinimize();
                }
            },
            QStringLiteral("panelMinimizeButton"));
        // The filter lets a press that travels far enough move the panel instead of tapping the
        // button.
        m_minimizeButton->installEventFilter(this);
        row->addWidget(m_minimizeButton);
    }
    if (m_options.showMinimize && m_options.showMaximize) {
        row->addSpacing(static_cast<int>(std::lround(AppScale::w(10))));
    }
    if (m_options.showMaximize) {
        m_maximizeButton = makeWinBtn(
            WinBtnIconKind::maximize,
            QColor(255, 255, 255, 31),
            [self] {
                if (self && self->m_options.onToggleMaximize) {
                    self->m_options.onToggleMaximize();
                }
            },
            QStringLiteral("panelMaximizeButton"));
        m_maximizeButton->installEventFilter(this);
        row->addWidget(m_maximizeButton);
    }
    // updateTitleText() subtracts this same gap and the row's side padding, so the values must
    // change together.
    row->addSpacing(static_cast<int>(std::lround(AppScale::w(10))));
    // Unlike the other two buttons this one gets no event filter, so handleWindowButtonEvent()
    // does not turn a press on it into a drag.
    m_closeButton = makeWinBtn(
        WinBtnIconKind::close,
        kCloseHoverColor,
        [self] {
            if (self && self->m_options.onClose) {
                self->m_options.onClose();
            }
        },
        QStringLiteral("panelCloseButton"));
    m_closeButton->setMinimumSize(static_cast<int>(std::lround(AppScale::w(40))),
                                  static_cast<int>(std::lround(AppScale::h(36))));
    row->addWidget(m_closeButton);

    applyTitleHints();

    for (int i = 0; i < 8; ++i) {
        const auto direction = static_cast<ResizeDirection>(i);
        // The handles are children of the panel and do not outlive it, which is why their
        // callbacks can capture a plain this.
        m_handles.push_back(new ResizeHandle(
            direction,
            [this, direction](QEvent::Type type, QPointF global) {
                if (type == QEvent::MouseButtonPress) {
                    m_geometry.onResizeStart(direction, global, m_isMaximized);
                } else if (type == QEvent::MouseMove) {
                    m_geometry.onResizeUpdate(global, m_parentSize, m_isMaximized);
                    applyGeometry();
                } else {
                    m_geometry.onResizeEnd();
                }
            },
            this));
    }
    // Without an area the panel has no position or child layout until the host calls
    // setHostState().
    if (area) {
        setHostState(false, area->size());
    }
}

void DraggableResizablePanel::setTitles(const QString& title,
                                        const std::optional<QString>& compactTitle,
                                        const std::optional<QString>& semanticLabel)
{
    if (title == m_options.title && compactTitle == m_options.compactTitle
        && semanticLabel == m_options.semanticLabel) {
        return;
    }
    m_options.title = title;
    m_options.compactTitle = compactTitle;
    m_options.semanticLabel = semanticLabel;
    // Both calls read m_options, so the new texts have to be stored first.
    applyTitleHints();
    updateTitleText();
}

void DraggableResizablePanel::applyTitleHints()
{
    // The tooltip carries the full title only when a compact title or semantic label exists, as
    // the bar may then show or announce something else. Otherwise the empty string removes the
    // tooltip.
    m_titleLabel->setToolTip(m_options.compactTitle || m_options.semanticLabel ? m_options.title : QString());
    m_titleLabel->setAccessibleName(m_options.semanticLabel.value_or(m_options.title));
}

void DraggableResizablePanel::setHostState(bool isMaximized, QSizeF parentSize)
{
    // The geometry needs both the old and the new state, so this runs before the members are
    // overwritten. The first call has no old state to compare with and skips it.
    if (m_hasBuilt) {
        m_geometry.applyHostChange(m_isMaximized, isMaximized, m_parentSize, parentSize);
    }
    m_isMaximized = isMaximized;
    m_parentSize = parentSize;
    m_hasBuilt = true;
    // Follows the host change, so that a position exists for the new area before applyGeometry()
    // reads it.
    m_geometry.ensureOffset(parentSize, isMaximized);
    if (m_maximizeButton) {
        static_cast<WinBtnIcon*>(m_maximizeButton->child())
            ->setKind(isMaximized ? WinBtnIconKind::restore : WinBtnIconKind::maximize);
    }
    applyGeometry();
}

void DraggableResizablePanel::applyGeometry()
{
    const QPointF offset = m_geometry.offset().value_or(QPointF(0, 0));
    // Rounds outwards to whole pixels: a left edge of 10.4 with a width of 100.2 ends at 110.6 and
    // becomes 10 to 111, a width of 101.
    setGeometry(QRectF(offset, m_geometry.size()).toAlignedRect());
    // resizeEvent() comes only with a change of size and is put off while the widget is hidden, so
    // the children are placed here as well.
    layoutChildren();
    update();
}

QRect DraggableResizablePanel::surfaceRect() const
{
    // Two insets of 5: room for the shadow around the white surface.
    const int inset = static_cast<int>(std::lround(AppScale::w(5))) * 2;
    // The inset is rounded before it is doubled: a scaled 6.4 gives 12, not 13. With an inset of
    // 10, a 400 by 300 panel has a 380 by 280 surface.
    return rect().adjusted(inset, inset, -inset, -inset);
}

void DraggableResizablePanel::layoutChildren()
{
    const QRect surface = surfaceRect();
    const int barHeight = titleBarHeight();
    // The bar sits 5 pixels inside the white surface on each side, so a bar height of 60 draws 50.
    // The content still starts the full 60 below the surface's top.
    m_titleBar->setGeometry(surface.left() + 5, surface.top() + 5, std::max(surface.width() - 10, 0), barHeight - 10);
    m_content->setGeometry(
        surface.left(), surface.top() + barHeight, surface.width(), std::max(surface.height() - barHeight, 0));
    // Must follow the bar's setGeometry(), because the choice of title depends on the bar's width.
    updateTitleText();

    const int t = handleThickness();
    const int c = handleCornerSize();
    const int w = width();
    const int h = height();
    // Edge strips stop where the corner squares begin. For a 400 by 300 panel with strips of 10
    // and corners of 18, the left strip is 10 by 264 starting at y 18, and the top right corner
    // starts at x 382.
    const std::array<QRect, 8> rects = {QRect(0, c, t, std::max(h - 2 * c, 0)),
                                        QRect(w - t, c, t, std::max(h - 2 * c, 0)),
                                        QRect(c, 0, std::max(w - 2 * c, 0), t),
                                        QRect(c, h - t, std::max(w - 2 * c, 0), t),
                                        QRect(0, 0, c, c),
                                        QRect(w - c, 0, c, c),
                                        QRect(0, h - c, c, c),
                                        QRect(w - c, h - c, c, c)};
    // The handles take presses in the shadow around the surface and over the title bar, never
    // over the content: a see-through widget above the content makes Qt draw everything beneath
    // the panel again at each change of the content, which a live preview makes every frame. Each
    // handle starts at the panel's edge, outside the surface.
    const QRegion content(m_content->geometry());
    for (std::size_t i = 0; i < m_handles.size(); ++i) {
        // Continuing that example with an inset of 10, the content ends at 390 by 290 while the
        // bottom right handle starts at 382 by 282, so an 8 by 8 square is cut away and an L shape
        // remains.
        const QRegion outside = QRegion(rects[i]) - content;
        m_handles[i]->setGeometry(rects[i]);
        if (outside == QRegion(rects[i])) {
            m_handles[i]->clearMask();
        } else {
            // A mask is in the handle's own coordinates, hence the shift by its top left corner.
            m_handles[i]->setMask(outside.translated(-rects[i].topLeft()));
        }
        // Keeps the handles above the title bar where they overlap, so a press there resizes
        // rather than drags.
        m_handles[i]->raise();
    }
}

void DraggableResizablePanel::updateTitleText()
{
    // The title area is the bar's row up to the close button: the text with the window buttons.
    const int padX = static_cast<int>(std::lround(AppScale::w(12)));
    const int closeWidth = std::max(m_closeButton->minimumWidth(), m_closeButton->sizeHint().width());
    // With a bar of 500, padding of 12, a gap of 10 and a close button of 40, the area is 426.
    // Against an unscaled limit of 620 that is narrow, so the compact title is shown if there is
    // one; otherwise the label shortens the full title.
    const double titleArea = m_titleBar->width() - 2 * padX - AppScale::w(10) - closeWidth;
    const bool narrow = titleArea < AppScale::w(620);
    m_titleLabel->setText(narrow && m_options.compactTitle ? *m_options.compactTitle : m_options.title);
}

void DraggableResizablePanel::handleMinimize()
{
    // In normal mode minimising means going back to the initial size and place; the panel is not
    // hidden.
    if (!m_isMaximized) {
        m_geometry.resetToInitial(m_parentSize, m_isMaximized);
        applyGeometry();
        return;
    }
    if (m_options.onToggleMaximize) {
        m_options.onToggleMaximize();
    }
    // After the host has rebuilt the panel in normal mode.
    const QPointer<DraggableResizablePanel> self(this);
    // Runs once control is back in the event loop. The flag and area size are read then, not
    // captured now, so the reset uses what setHostState() stored in between. The host may also
    // have hidden or deleted the panel by that time, which the check covers.
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible()) {
            self->m_geometry.resetToInitial(self->m_parentSize, self->m_isMaximized);
            self->applyGeometry();
        }
    });
}

void DraggableResizablePanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Covers a size set from outside applyGeometry(), which would otherwise leave the children at
    // their old places.
    layoutChildren();
}

bool DraggableResizablePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_titleBar) {
        return handleTitleBarEvent(event);
    }
    if (watched == m_content) {
        return handleContentEvent(event);
    }
    // The button pointers stay null when the options leave the button out.
    if (m_minimizeButton != nullptr && watched == m_minimizeButton) {
        return handleWindowButtonEvent(m_minimizeButton, event);
    }
    if (m_maximizeButton != nullptr && watched == m_maximizeButton) {
        return handleWindowButtonEvent(m_maximizeButton, event);
    }
    return QWidget::eventFilter(watched, event);
}

bool DraggableResizablePanel::handleTitleBarEvent(QEvent* event)
{
    switch (event->type()) {
    // The bar is a plain widget, so its background is painted from the filter. Returning true ends
    // the event here; the label and buttons still paint themselves on top.
    case QEvent::Paint: {
        QPainter p(m_titleBar);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kTitleBarColor);
        const double radius = AppScale::r(20);
        p.drawRoundedRect(QRectF(m_titleBar->rect()), radius, radius);
        return true;
    }
    case QEvent::MouseButtonPress:
        m_dragLast = static_cast<QMouseEvent*>(event)->globalPosition();
        return true;
    case QEvent::MouseMove: {
        // Without a press on the bar there is no starting point to measure from.
        if (!m_dragLast) {
            return false;
        }
        const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
        // Each move passes only the step since the last event: a press at (100, 100) followed by
        // moves to (110, 105) and (112, 105) gives (10, 5) and then (2, 0). Global positions are
        // needed because the bar travels with the panel.
        m_geometry.onDrag(global - *m_dragLast, m_parentSize, m_isMaximized);
        m_dragLast = global;
        applyGeometry();
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_dragLast.reset();
        return true;
    default:
        return false;
    }
}

bool DraggableResizablePanel::handleWindowButtonEvent(DebouncedInkWell* button, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only remembers where the press began; whether it is a tap or a drag is decided by the
        // moves that follow.
        if (mouse->button() == Qt::LeftButton) {
            m_buttonPressAt = mouse->globalPosition();
            m_buttonDragging = false;
        }
        return false; // the button shows its press
    }
    case QEvent::MouseMove: {
        if (!m_buttonPressAt) {
            return false;
        }
        const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
        if (!m_buttonDragging) {
            // With a drag distance of 10, a press at (50, 20) moved to (56, 22) has travelled 8
            // and still counts as a tap; at (57, 24) it has travelled 11 and becomes a drag.
            if ((global - *m_buttonPressAt).manhattanLength() < QApplication::startDragDistance()) {
                return false;
            }
            m_buttonDragging = true;
            button->cancelPress();
            // Starting from the press point makes the first step cover the whole distance
            // travelled, (7, 4) in that example, so the panel does not lag behind the pointer.
            m_dragLast = *m_buttonPressAt;
        }
        m_geometry.onDrag(global - *m_dragLast, m_parentSize, m_isMaximized);
        m_dragLast = global;
        applyGeometry();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        // Copied before the reset, since the result decides whether the button gets to see the
        // release.
        const bool dragged = m_buttonDragging;
        m_buttonPressAt.reset();
        m_buttonDragging = false;
        if (dragged) {
            m_dragLast.reset();
        }
        return dragged; // a drag is not a click
    }
    default:
        return false;
    }
}

bool DraggableResizablePanel::handleContentEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        // Counts fingers by their own state; points that merely moved or rested leave the count
        // alone.
        for (const QEventPoint& point : static_cast<QTouchEvent*>(event)->points()) {
            if (point.state() == QEventPoint::Pressed) {
                m_geometry.pointerDown();
            } else if (point.state() == QEventPoint::Released) {
                m_geometry.pointerUp();
            }
        }
        return false; // the content's own gestures keep working
    case QEvent::TouchCancel:
        // A cancelled touch brings no release for each finger, so the count is drained here. The
        // loop depends on pointerUp() lowering pointerCount().
        while (m_geometry.pointerCount() > 0) {
            m_geometry.pointerUp();
        }
        return false;
    case QEvent::Gesture: {
        auto* gestures = static_cast<QGestureEvent*>(event);
        // The result is null when the event carries some other gesture.
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            if (pinch->state() == Qt::GestureStarted) {
                m_geometry.onScaleStart(m_isMaximized);
            } else if (pinch->state() == Qt::GestureUpdated) {
                // The total factor is measured from the start of the pinch, not from the last
                // update.
                m_geometry.onScaleUpdate(pinch->totalScaleFactor(), m_parentSize, m_isMaximized);
                applyGeometry();
            } else {
                // Reached by a finished and by a cancelled pinch alike, so both end the scaling.
                m_geometry.onScaleEnd();
            }
            gestures->accept(pinch);
        }
        return false;
    }
    default:
        return false;
    }
}

void DraggableResizablePanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF surface = surfaceRect();
    const double radius = AppScale::r(20);
    // A soft shadow 10 pixels down: rings of falling opacity stand in for the blur.
    const double blur = AppScale::r(26);
    const double spread = AppScale::r(2);
    const int rings = 8;
    // Drawn from the outermost ring inwards. With a blur of 26 and a spread of 2, the first ring
    // grows by 15 at alpha 4 and the last by 3.625 at alpha 38; as they overlap, the shade deepens
    // towards the surface.
    for (int i = rings; i >= 1; --i) {
        const double grow = spread + blur * i / rings / 2;
        QColor shade(0, 0, 0, static_cast<int>(0.30 * 255 / rings * (rings - i + 1) / 2));
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawRoundedRect(surface.adjusted(-grow, -grow, grow, grow).translated(0, 10), radius + grow, radius + grow);
    }
    // Painted last to cover the inner part of the rings; the pen is still off from the loop.
    p.setBrush(Qt::white);
    p.drawRoundedRect(surface, radius, radius);
}

} // namespace qv
