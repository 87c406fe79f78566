/*
 * Shows content above a window as a child widget that covers it with a scrim, and delivers one
 * result to whoever awaits it. Opening attaches the dialog to the window, places the content,
 * raises the dialog and moves the focus inside. Closing or destroying it records the result in a
 * shared outcome and opens a gate, which wakes the waiting coroutines. Until then the dialog
 * follows the window's size, re-centres the content when its size hint changes, and keeps keys and
 * Tab from reaching the page beneath.
 */
#include "app_modal_dialog.h"

#include "dialog_style.h"
#include "toolkit/gate.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace qv {

namespace {

// Dynamic property that marks a window's child to be raised again whenever a dialog opens.
constexpr char aboveDialogsProperty[] = "qvAboveDialogs";

} // namespace

// Held jointly by the dialog and the coroutines from result(), so the answer can still be read
// after the dialog has been deleted.
struct AppModalDialog::Outcome
{
    Gate done;
    QVariant value;
};

// Takes ownership of the content even on failure: without a window the content is deleted and null
// returned. A null context falls back to the active window. Since the parent is the top-level
// window, a dialog opened from inside another one becomes its sibling and lies above it.
AppModalDialog* AppModalDialog::open(QWidget* context, QWidget* content, AppModalDialogOptions options)
{
    QWidget* window = context != nullptr ? context->window() : QApplication::activeWindow();
    if (window == nullptr) {
        delete content;
        return nullptr;
    }
    return new AppModalDialog(window, content, std::move(options));
}

// The focused widget is remembered in the initializer list, before the dialog takes the focus, so
// that close() can give it back.
AppModalDialog::AppModalDialog(QWidget* window, QWidget* content, AppModalDialogOptions options)
    : QWidget(window)
    , m_options(std::move(options))
    , m_content(content)
    , m_previousFocus(QApplication::focusWidget())
    , m_outcome(std::make_shared<Outcome>())
{
    setObjectName(QStringLiteral("appModalDialog"));
    if (!m_options.barrierColor.isValid()) {
        m_options.barrierColor = dialog_style::kBarrier;
    }
    // The dialog's lifetime ends through deleteLater() in close(), not through Qt's own handling
    // of closed widgets.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    m_content->setParent(this);
    m_content->installEventFilter(this);
    window->installEventFilter(this);
    setGeometry(window->rect());
    // Places the content before show(), so it doesn't first appear at a wrong position.
    relayout();
    show();
    raise();
    // Must follow raise(), which has just put the dialog above the marked widgets too.
    raiseAboveDialogs(window);
    // Keys go to the dialog, never to the page or dialog beneath it. The first field of the
    // content takes the focus; without a field the dialog keeps it, so no typed key (Space,
    // Enter) presses a button the user never chose.
    focusFirstField();
}

void AppModalDialog::focusFirstField()
{
    // A field that took the focus as it was shown (an editor's chosen first field) keeps it.
    if (const QWidget* asked = focusWidget(); asked != nullptr && asked != this && isTextField(asked)) {
        return;
    }
    // The dialog takes the focus first, so it already holds it if the search below finds no field.
    setFocus(Qt::PopupFocusReason);
    QWidget* candidate = this;
    // The focus chain runs through the whole window, hence the isAncestorOf() test below. The
    // counter bounds the walk should the chain not lead back to the dialog.
    for (int guard = 0; guard < 1000; ++guard) {
        candidate = candidate->nextInFocusChain();
        if (candidate == nullptr || candidate == this) {
            return;
        }
        if (isAncestorOf(candidate) && isTextField(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled()
            && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

// Read-only editors don't count, since typing into them has no effect. Spin boxes, and date
// editors derived from the same base, count without that test.
bool AppModalDialog::isTextField(const QWidget* widget)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
        return !line->isReadOnly();
    }
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) {
        return !plain->isReadOnly();
    }
    if (const auto* rich = qobject_cast<const QTextEdit*>(widget)) {
        return !rich->isReadOnly();
    }
    return qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

// After close() the gate is already open and this call changes nothing. Otherwise the waiting
// callers receive an invalid QVariant.
AppModalDialog::~AppModalDialog()
{
    // The window (or whoever owns the dialog) is going away: the caller still gets its answer.
    complete({});
}

// The first call wins; later ones return at once, so a second tap can't change the answer.
// Deletion is deferred because the call often comes from a button inside the dialog, whose handler
// is still running.
void AppModalDialog::close(const QVariant& result)
{
    if (isClosed()) {
        return;
    }
    complete(result);
    hide();
    if (m_previousFocus != nullptr && m_previousFocus->isVisible()) {
        m_previousFocus->setFocus(Qt::PopupFocusReason);
    }
    deleteLater();
}

// Stays true between closing and the deferred deletion.
bool AppModalDialog::isClosed() const
{
    return m_outcome->done.isOpen();
}

void AppModalDialog::complete(const QVariant& result)
{
    if (m_outcome->done.isOpen()) {
        return;
    }
    // The value must be in place before the gate opens, because a coroutine woken by the gate
    // reads it.
    m_outcome->value = result;
    m_outcome->done.open();
    emit closed(result);
}

QCoro::Task<QVariant> AppModalDialog::result() const
{
    // The lambda captures nothing and takes the outcome as a parameter, which is copied into the
    // coroutine's frame. Captures would be lost with the lambda object when result() returns,
    // while the coroutine is still suspended.
    auto wait = [](std::shared_ptr<Outcome> outcome) -> QCoro::Task<QVariant> {
        co_await outcome->done.wait();
        QVariant value = outcome->value;
        co_return value;
    };
    return wait(m_outcome);
}

// Walks up the parents, starting with the widget itself, and stops at the nearest dialog; a null
// widget gives null.
AppModalDialog* AppModalDialog::enclosing(const QWidget* inside)
{
    for (QObject* node = const_cast<QWidget*>(inside); node != nullptr; node = node->parent()) {
        if (auto* dialog = qobject_cast<AppModalDialog*>(node)) {
            return dialog;
        }
    }
    return nullptr;
}

// The return value tells whether an enclosing dialog was found. It is also true if that dialog had
// already closed, in which case the new result is dropped.
bool AppModalDialog::closeEnclosing(const QWidget* inside, const QVariant& result)
{
    AppModalDialog* dialog = enclosing(inside);
    if (dialog == nullptr) {
        return false;
    }
    dialog->close(result);
    return true;
}

QList<AppModalDialog*> AppModalDialog::openDialogs(const QWidget* window)
{
    QList<AppModalDialog*> dialogs;
    if (window == nullptr) {
        return dialogs;
    }
    // Children are kept in stacking order, bottom first.
    for (QObject* child : window->children()) {
        // A closed dialog remains a child until its deferred deletion, so it has to be filtered
        // out here. The last entry of the list is the topmost dialog.
        auto* dialog = qobject_cast<AppModalDialog*>(child);
        if (dialog != nullptr && !dialog->isClosed()) {
            dialogs.push_back(dialog);
        }
    }
    return dialogs;
}

// Raises the widget now and marks it for the dialogs opened later. The mark is looked up on direct
// children of the window, so it has no effect on a widget nested deeper.
void AppModalDialog::keepAboveDialogs(QWidget* widget)
{
    if (widget == nullptr) {
        return;
    }
    widget->setProperty(aboveDialogsProperty, true);
    widget->raise();
}

void AppModalDialog::raiseAboveDialogs(QWidget* window)
{
    if (window == nullptr) {
        return;
    }
    // A copy: raising reorders the list being walked.
    const QObjectList children = window->children();
    for (QObject* child : children) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr && !widget->isWindow() && widget->property(aboveDialogsProperty).toBool()) {
            // Going bottom first keeps the marked widgets' own order: with A below B, A is raised,
            // then B, and B ends up on top again.
            widget->raise();
        }
    }
}

// Centres the content at its wanted size, limited to the area inside the inset. In a 1000 by 800
// window with an inset of 12 the area is 976 by 776, so content wanting 456 by 900 gets 456 by
// 776. The zero bounds cover a window smaller than its insets.
QRect AppModalDialog::contentGeometry() const
{
    const QRect area = rect().marginsRemoved(m_options.inset);
    const int width = qBound(0, qMax(m_content->sizeHint().width(), m_content->minimumWidth()), qMax(0, area.width()));
    const int wanted =
        m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : m_content->sizeHint().height();
    const int height = qBound(0, qMax(wanted, m_content->minimumHeight()), qMax(0, area.height()));
    const QSize size(qMin(width, qMax(0, area.width())), height);
    return {area.center() - QPoint(size.width() / 2, size.height() / 2), size};
}

void AppModalDialog::relayout()
{
    m_content->setGeometry(contentGeometry());
}

// A window resize changes the dialog's geometry, and the resize event this causes runs relayout()
// in event(). The event is passed on, so the watched widget still receives it.
bool AppModalDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    } else if (watched == m_content && event->type() == QEvent::LayoutRequest) {
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

bool AppModalDialog::event(QEvent* event)
{
    // The content asks here for a new geometry when its size hint changes (a field's warning
    // appears): the dialog has no layout that would give it one.
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
        relayout();
    }
    return QWidget::event(event);
}

void AppModalDialog::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_options.barrierColor);
}

void AppModalDialog::mousePressEvent(QMouseEvent* event)
{
    // Only presses that reach the dialog itself land on the scrim; the content takes its own.
    m_pressedOnScrim = true;
    event->accept();
}

void AppModalDialog::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // A tap needs the press on the dialog and the release on the scrim; dragging from the scrim
    // onto the card closes nothing. The exchange resets the flag whatever the outcome, so a later
    // release can't reuse it.
    const bool tapped = std::exchange(m_pressedOnScrim, false) && rect().contains(event->position().toPoint())
                        && !m_content->geometry().contains(event->position().toPoint());
    if (tapped && m_options.barrierDismissible) {
        close();
    }
}

void AppModalDialog::keyPressEvent(QKeyEvent* event)
{
    // Accepting every key that arrives stops Qt from offering it to the parent window, even when
    // Escape is not allowed to close the dialog.
    event->accept();
    if (event->key() == Qt::Key_Escape && m_options.barrierDismissible) {
        close();
    }
}

// QWidget hands a child's Tab up to its parent, so presses inside the content arrive here as well.
bool AppModalDialog::focusNextPrevChild(bool next)
{
    // Tab cycles inside the dialog instead of leaving for the page beneath.
    QWidget* current = QApplication::focusWidget();
    // With the focus elsewhere, or nowhere, the search starts from the dialog itself.
    if (current != this && !isAncestorOf(current)) {
        current = this;
    }
    QWidget* candidate = current;
    for (int guard = 0; guard < 1000 && candidate != nullptr; ++guard) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate == current) {
            break;
        }
        if (isAncestorOf(candidate) && candidate->isVisible() && candidate->isEnabled()
            && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // True even when no other widget qualifies: the focus stays where it is and Qt doesn't look
    // for a target outside the dialog.
    return true;
}

} // namespace qv
