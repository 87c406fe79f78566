/*
 * Draws the picker's bottom row of buttons and runs their asynchronous actions. A left press and a
 * release inside the button lead to handleTap, which checks the lock, starts it if one is
 * configured, and launches the action without waiting for it. The bar only arranges and
 * configures: it puts an optional leading widget on the left and two buttons on the right, and
 * gives the lock to the confirm button alone.
 */
#include "picker_dialog_action_bar.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/dialogs/dialog_style.h"
#include "toolkit/detach.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>
#include <memory>

namespace qv {

// The timer is a child of the button, so it dies with it and cannot clear m_locked on a deleted
// object. The size is fixed once here, from the scale in force at construction.
ActionButton::ActionButton(ActionButtonOptions options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_lockTimer(new QTimer(this))
{
    m_lockTimer->setSingleShot(true);
    connect(m_lockTimer, &QTimer::timeout, this, [this] { m_locked = false; });
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize ActionButton::sizeHint() const
{
    return {px(AppScale::balanced(m_options.width, 120, 240)), px(AppScale::controlHeight(68, 42, 68))};
}

// The lock is set before the action starts, so a tap arriving while the action is being launched
// is already refused. It follows the clock, not the action: with 600 ms, a tap at 300 ms is
// dropped and one at 700 ms is accepted, even if the first action is still running.
void ActionButton::handleTap()
{
    if (m_locked) {
        return;
    }
    if (m_options.lockDuration) {
        m_locked = true;
        m_lockTimer->start(*m_options.lockDuration);
    }
    if (m_options.action) {
        // The action may close the dialog and with it this button; it runs on its own copy.
        auto action = std::make_shared<TapAction>(m_options.action);
        // The action is passed as a parameter because parameters are stored in the coroutine's
        // frame and live until it ends. A capture would live in the temporary lambda, which is
        // gone after this statement.
        detach([](std::shared_ptr<TapAction> run) -> QCoro::Task<> { co_await (*run)(); }(action));
    }
}

void ActionButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept(); // the release that follows is this button's
        return;
    }
    QWidget::mousePressEvent(event);
}

void ActionButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the button cancels the tap, so the user can still back out after pressing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        handleTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the antialiased edge inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = AppScale::balanced(16, 10);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    if (m_options.gradient) {
        // Works on a copy because the end points depend on the current box; the stored gradient
        // supplies only its colours and stops. When a gradient is set, backgroundColor is not
        // used.
        QLinearGradient gradient = *m_options.gradient;
        gradient.setStart(box.topLeft());
        gradient.setFinalStop(box.topRight());
        painter.fillPath(shape, gradient);
    } else {
        painter.fillPath(shape, m_options.backgroundColor);
    }
    painter.setPen(m_options.textColor);
    painter.setFont(AppTheme::font(AppScale::font(22, 13, 22), QFont::Bold));
    painter.drawText(box, Qt::AlignCenter, m_options.text);
}

// A null leading widget is allowed. Otherwise adding it to the layout makes it a child of this
// bar, which then owns it; m_leading is just a pointer for the accessor.
PickerDialogActionBar::PickerDialogActionBar(const QString& cancelText,
                                             const QString& confirmText,
                                             TapAction onCancel,
                                             TapAction onConfirm,
                                             QWidget* leading,
                                             QWidget* parent)
    : QWidget(parent)
    , m_leading(leading)
{
    setObjectName(QStringLiteral("pickerDialogActionBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(AppScale::gap(24, 12)));
    if (leading != nullptr) {
        layout->addWidget(leading);
    }
    // The stretch pushes the buttons to the right end with or without a leading widget.
    layout->addStretch(1);

    ActionButtonOptions cancel;
    cancel.text = cancelText;
    cancel.action = std::move(onCancel);
    cancel.backgroundColor = dialog_style::kSecondaryBackground;
    cancel.textColor = dialog_style::kSecondaryText;
    auto* cancelButton = new ActionButton(cancel);
    cancelButton->setObjectName(QStringLiteral("pickerCancelButton"));
    layout->addWidget(cancelButton);

    ActionButtonOptions confirm;
    confirm.text = confirmText;
    confirm.action = std::move(onConfirm);
    confirm.backgroundColor = dialog_style::kAccentEnd;
    confirm.textColor = Qt::white;
    // The empty rectangle is enough here, since paintEvent sets the gradient's end points from the
    // button's real box.
    confirm.gradient = dialog_style::accentGradient({}, dialog_style::GradientDirection::LeftToRight);
    confirm.lockDuration = std::chrono::milliseconds(600);
    auto* confirmButton = new ActionButton(confirm);
    confirmButton->setObjectName(QStringLiteral("pickerConfirmButton"));
    layout->addWidget(confirmButton);
}

} // namespace qv
