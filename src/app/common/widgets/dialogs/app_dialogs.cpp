/*
 * Offers ready-made dialogs on top of AppModalDialog: a notice, a yes-or-no question, a white
 * surface for custom content and a bare overlay. The first three are coroutines that build their
 * widgets, open the dialog and wait for its result, while the last returns the dialog at once.
 * Opening hands the widgets over, and when there is no window they are deleted and a neutral
 * answer is given. The notice and the question bind their buttons after opening, because the
 * actions need the dialog they close.
 */
#include "app_dialogs.h"

#include "app_dialog_frame.h"
#include "app_modal_dialog.h"
#include "common/style/app_theme.h"
#include "dialog_style.h"
#include "fitted_scroll_area.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace qv {

namespace {

constexpr double dialogMaxHeightShare = 0.7;
constexpr int messageSideSpacing = 20;
constexpr int surfaceRadius = 12;
// Leaves room for the edit card's own margin, which it keeps from the window's edges.
constexpr int customDialogInset = 12;

// Centred message text in a scroll view whose height follows the text's wrapped height, so the
// card grows with the message up to its maximum and scrolls beyond it.
QWidget* messageView(const QString& text)
{
    QLabel* label = plainLabel(text, AppTheme::font(18, QFont::Bold), dialog_style::kMessageText);
    label->setObjectName(QStringLiteral("dialogMessageLabel"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    // The side margins keep wrapped lines away from the card's edges and are part of the label, so
    // they count in its height for a given width.
    label->setContentsMargins(messageSideSpacing, 0, messageSideSpacing, 0);
    auto* view = new FittedScrollArea(label);
    view->setObjectName(QStringLiteral("dialogMessageView"));
    return view;
}

// The white rounded surface of showMyDialog; the content is clipped to its corners.
class DialogSurface : public QWidget
{
    Q_OBJECT

public:
    explicit DialogSurface(QWidget* content)
    {
        setObjectName(QStringLiteral("dialogSurface"));
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(content);
    }

protected:
    // The mask cuts off child widgets that would otherwise paint square corners over the rounded
    // surface. It is a fixed shape in pixels, so it has to be rebuilt whenever the size changes.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), surfaceRadius, surfaceRadius);
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }

    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), surfaceRadius, surfaceRadius);
        painter.fillPath(shape, Qt::white);
    }
};

// A window 1000 high and a share of 0.7 give 700. Without a context there is no limit from here;
// the dialog still keeps its content within the window it covers. The value is taken once, when
// the dialog is built.
int windowShare(QWidget* context, double share)
{
    QWidget* window = context != nullptr ? context->window() : nullptr;
    return window != nullptr ? qRound(window->height() * share) : QWIDGETSIZE_MAX;
}

} // namespace

QCoro::Task<> showInfoDialog(QWidget* context, QString title, InfoDialogOptions options)
{
    // Given content wins, and subTitle is then ignored.
    QWidget* body = options.content != nullptr ? options.content : messageView(options.subTitle);
    // The empty action is a placeholder that makes the button come out enabled and in accent
    // colours; without an action it would be built grey.
    auto* button = new AppDialogActionButton(
        {.label = options.confirmText, .action = [] {}, .primary = true, .loading = false, .width = 150, .height = 36});
    button->setObjectName(QStringLiteral("infoDialogConfirmButton"));
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(button, 0, Qt::AlignHCenter);

    AppDialogFrameOptions frameOptions;
    frameOptions.title = title;
    frameOptions.width = options.width;
    frameOptions.maxHeight = windowShare(context, dialogMaxHeightShare);
    frameOptions.titleGap = 42;
    frameOptions.actionsGap = 42;
    frameOptions.flexibleBody = true;
    auto* frame = new AppDialogFrame(frameOptions, body, actions);

    AppModalDialog* dialog = AppModalDialog::open(context, frame);
    // The frame and its button are already deleted when open() returns null, so this check must
    // come before the button is touched.
    if (dialog == nullptr) {
        co_return;
    }
    // The dialog deletes itself after closing, and the guard turns a late tap into nothing instead
    // of a call on a dead object.
    const QPointer<AppModalDialog> guard(dialog);
    button->setAction([guard] {
        if (guard) {
            guard->close();
        }
    });
    co_await dialog->result();
}

// Maps the dialog's result to a bool: the confirm button closes with true and the cancel button
// with false. If the dialog goes away unanswered, the result is an invalid QVariant, which counts
// as false.
QCoro::Task<bool> showConfirmDialog(QWidget* context, QString message, QString title, ConfirmDialogOptions options)
{
    // The window is the root overlay: the confirmation lies above every page and open dialog.
    AppDialogFrameOptions frameOptions;
    frameOptions.title = title;
    frameOptions.width = options.width;
    frameOptions.maxHeight = windowShare(context, dialogMaxHeightShare);
    frameOptions.titleGap = 70;
    frameOptions.actionsGap = 70;
    frameOptions.flexibleBody = true;

    AppDialogActionsOptions actionOptions;
    actionOptions.cancelLabel = options.cancelText;
    actionOptions.confirmLabel = options.confirmText;
    actionOptions.buttonWidth = 150;
    actionOptions.buttonHeight = 36;
    actionOptions.gap = 14;
    // Placeholders until the dialog exists; the buttons are rebound below.
    actionOptions.onCancel = [] {};
    actionOptions.onConfirm = [] {};
    auto* actions = new AppDialogActions(actionOptions);
    auto* frame = new AppDialogFrame(frameOptions, messageView(message), actions);

    AppModalDialog* dialog = AppModalDialog::open(context, frame);
    if (dialog == nullptr) {
        co_return false; // nowhere to ask: nothing was confirmed
    }
    dialog->setObjectName(QStringLiteral("confirmDialog"));
    const QPointer<AppModalDialog> guard(dialog);
    actions->cancelButton()->setAction([guard] {
        if (guard) {
            guard->close(false);
        }
    });
    actions->confirmButton()->setAction([guard] {
        if (guard) {
            guard->close(true);
        }
    });
    // The result lives apart from the dialog, so awaiting it stays valid even if the window is
    // destroyed meanwhile.
    const QVariant answer = co_await dialog->result();
    co_return answer.isValid() && answer.toBool();
}

// Ownership of the content passes to the surface straight away. The content is deleted with it,
// also when no window is found, so a caller must not use it after the dialog has ended.
QCoro::Task<QVariant> showMyDialog(QWidget* context, QWidget* content)
{
    AppModalDialog* dialog = AppModalDialog::open(context, new DialogSurface(content));
    if (dialog == nullptr) {
        co_return QVariant();
    }
    QVariant value = co_await dialog->result();
    co_return value;
}

// The returned dialog deletes itself after it closes, so a caller that keeps the pointer has to
// expect it to vanish. The inset reduces the area the content may fill by 12 pixels on each side.
AppModalDialog* showMyCustomDialog(QWidget* context, QWidget* content, CustomDialogOptions options)
{
    AppModalDialogOptions dialogOptions;
    dialogOptions.barrierDismissible = options.barrierDismissible;
    dialogOptions.inset = QMargins(customDialogInset, customDialogInset, customDialogInset, customDialogInset);
    return AppModalDialog::open(context, content, dialogOptions);
}

} // namespace qv

#include "app_dialogs.moc"
