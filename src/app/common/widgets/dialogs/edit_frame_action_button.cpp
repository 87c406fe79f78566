/*
 * Runs a TapAction from a push button and shows how far it has got. A click goes through the
 * guard, which decides whether the action starts. The state lives in m_options and in the guard; a
 * change of action, loading, enabled or busy ends in refresh(), which derives the enabled flag and
 * the spinner from both and asks for a repaint. Painting then reads the same state, so nothing
 * about it is stored twice.
 */
#include "edit_frame_action_button.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/busy_spinner.h"
#include "common/widgets/buttons/tap_guard.h"
#include "dialog_style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace qv {

// Members are initialised in declaration order, so lockDuration is read from m_options, after
// options has been moved from.
EditFrameActionButton::EditFrameActionButton(EditFrameActionButtonOptions options, QWidget* parent)
    : QAbstractButton(parent)
    , m_options(std::move(options))
    , m_guard(new TapGuard(TapGuardRule::LockAndBusy, m_options.lockDuration, this))
    , m_spinner(new BusySpinner(this))
{
    setObjectName(QStringLiteral("editFrameActionButton"));
    setText(m_options.label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(AppTheme::font(AppScale::balanced(m_options.fontSize, m_options.minFontSize, m_options.maxFontSize),
                           QFont::ExtraBold));
    if (m_options.width) {
        m_width = qRound(*m_options.width);
    }
    // The action is read at the moment of the click, so one set later with setAction() serves the
    // next press.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_options.enabled && !m_options.loading) {
            m_guard->press(m_options.action);
        }
    });
    // The guard turns busy and idle on its own, so its signal has to trigger the refresh that the
    // setters do themselves.
    connect(m_guard, &TapGuard::busyChanged, this, [this] { refresh(); });
    setFixedHeight(qRound(AppScale::balanced(m_options.height, m_options.minHeight, m_options.maxHeight)));
    refresh();
}

void EditFrameActionButton::setAction(TapAction action)
{
    m_options.action = std::move(action);
    refresh();
}

void EditFrameActionButton::setLoading(bool loading)
{
    if (m_options.loading == loading) {
        return;
    }
    m_options.loading = loading;
    refresh();
}

void EditFrameActionButton::setButtonEnabled(bool enabled)
{
    if (m_options.enabled == enabled) {
        return;
    }
    m_options.enabled = enabled;
    refresh();
}

void EditFrameActionButton::setButtonWidth(int width)
{
    // From here on the given width replaces the label's width in sizeHint(), and updateGeometry()
    // makes the parent layout ask for it again.
    m_width = qMax(0, width);
    updateGeometry();
}

void EditFrameActionButton::setLabel(const QString& label)
{
    if (m_options.label == label) {
        return;
    }
    m_options.label = label;
    update();
}

bool EditFrameActionButton::isBusy() const
{
    return m_guard->isBusy();
}

bool EditFrameActionButton::isSpinnerShown() const
{
    return m_options.loading || m_guard->isBusy();
}

bool EditFrameActionButton::isActive() const
{
    // Without an action the button is disabled, even when the enabled option is true.
    return m_options.action && m_options.enabled && !m_options.loading && !m_guard->isBusy();
}

void EditFrameActionButton::setClock(const Clock* clock)
{
    m_guard->setClock(clock);
}

void EditFrameActionButton::refresh()
{
    setEnabled(isActive());
    m_spinner->setSpinning(isSpinnerShown());
    update();
}

QColor EditFrameActionButton::currentBackground() const
{
    if (m_options.accentGradient) {
        return dialog_style::kAccentStart;
    }
    return m_options.backgroundColor.value_or(QColor(Qt::white));
}

QColor EditFrameActionButton::currentTextColor() const
{
    return m_options.textColor;
}

QSize EditFrameActionButton::sizeHint() const
{
    const int height = qRound(AppScale::balanced(m_options.height, m_options.minHeight, m_options.maxHeight));
    if (m_width) {
        return {*m_width, height};
    }
    const QFontMetricsF metrics(font());
    // The padding adds up to one button height, half on each side: a 60 wide label on a 42 high
    // button gives 102.
    return {qCeil(metrics.horizontalAdvance(m_options.label)) + 2 * height / 2, height};
}

void EditFrameActionButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    // Capped at half the height, so the ends are at most semicircles: a radius of 22 on a 42 high
    // button becomes 21.
    const double radius = qMin(AppScale::balanced(m_options.radius, 12), box.height() / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    if (m_options.accentGradient) {
        painter.fillPath(shape, dialog_style::accentGradient(box, dialog_style::GradientDirection::LeftToRight));
    } else {
        painter.fillPath(shape, currentBackground());
    }
    // A faint black layer marks the press. It is the only part that depends on the enabled flag,
    // so a disabled button keeps its colours.
    if (isEnabled() && isDown()) {
        painter.fillPath(shape, QColor(0, 0, 0, 20));
    }

    if (isSpinnerShown()) {
        const double side = AppScale::icon(16, 14);
        const QRectF spinnerBox(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        m_spinner->paint(painter, spinnerBox, m_options.textColor, 2);
        return;
    }
    painter.setPen(m_options.textColor);
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    const QRectF textBox = box.adjusted(radius / 2, 0, -radius / 2, 0);
    // The label is cut to the box inset by half a radius per side; qMax keeps the width from going
    // negative on a very narrow button.
    painter.drawText(
        textBox, Qt::AlignCenter, metrics.elidedText(m_options.label, Qt::ElideRight, qMax(0.0, textBox.width())));
}

} // namespace qv
