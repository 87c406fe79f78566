/*
 * Draws a pill button with scaled dimensions that is greyed while disabled by option, loading or
 * busy. The setters for action, enabled and loading, and the guard's busyChanged, lead to
 * refresh(), which recomputes Qt's enabled state, the spinner and the picture. A click runs the
 * action through the TapGuard. Loading is set by the owner and is separate from the guard's busy
 * state: loading shows the spinner, while busy alone greys the button without one.
 */
#include "device_button.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/busy_spinner.h"
#include "tap_guard.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace qv {

namespace {

constexpr double buttonCornerRadius = 54;

} // namespace

DeviceButton::DeviceButton(DeviceButtonOptions options, QWidget* parent)
    : QPushButton(parent)
    , m_options(std::move(options))
    , m_guard(new TapGuard(TapGuardRule::LockAndBusy, m_options.lockDuration, this))
    , m_spinner(new BusySpinner(this))
{
    setObjectName(QStringLiteral("deviceButton"));
    setCursor(Qt::PointingHandCursor);
    setText(m_options.text);
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_options.enabled && !m_options.loading) {
            m_guard->press(m_options.onPressed);
        }
    });
    connect(m_guard, &TapGuard::busyChanged, this, [this] { refresh(); });

    QFont label(m_options.fontFamily);
    // setPixelSize() needs a value above 0, so a tiny scaled size is raised to 1.
    label.setPixelSize(qMax(1, qRound(AppScale::font(m_options.fontSize, 10))));
    label.setWeight(static_cast<QFont::Weight>(m_options.fontWeight));
    setFont(label);
    // The size is taken once from the options, not the text; a longer label set later is elided
    // instead of widening the button.
    setFixedSize(sizeHint());
    refresh();
}

void DeviceButton::setOnPressed(TapAction action)
{
    m_options.onPressed = std::move(action);
    refresh();
}

void DeviceButton::setLabel(const QString& text)
{
    m_options.text = text;
    setText(text);
    update();
}

void DeviceButton::setButtonEnabled(bool enabled)
{
    m_options.enabled = enabled;
    refresh();
}

void DeviceButton::setLoading(bool loading)
{
    m_options.loading = loading;
    refresh();
}

bool DeviceButton::isBusy() const
{
    return m_guard->isBusy();
}

bool DeviceButton::isSpinnerShown() const
{
    return m_options.loading;
}

void DeviceButton::setClock(const Clock* clock)
{
    m_guard->setClock(clock);
}

void DeviceButton::refresh()
{
    // All four conditions are read again whichever input changed, so ending the loading state does
    // not enable a button that is still busy.
    setEnabled(m_options.onPressed && m_options.enabled && !m_options.loading && !m_guard->isBusy());
    m_spinner->setSpinning(m_options.loading);
    update();
}

QSize DeviceButton::sizeHint() const
{
    const double width = AppScale::balanced(m_options.width, 50, m_options.width);
    const double height = AppScale::controlHeight(m_options.height, 24);
    return {qRound(width), qRound(height)};
}

QColor DeviceButton::currentBackground() const
{
    // Inactive grey wins over the pressed colour, and both win over a custom background.
    if (!m_options.enabled || m_options.loading || m_guard->isBusy()) {
        return kInactiveGrey;
    }
    if (isDown()) {
        return kPressedBlue;
    }
    return m_options.backgroundColor.value_or(AppTheme::current().colors.secondary);
}

void DeviceButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // Without a border colour the width is 0 and the box fills the whole widget.
    const double borderWidth = m_options.borderColor ? AppScale::w(2) : 0;
    const QRectF box = QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    // The cap makes an ordinary button a pill: a box 48 high gets 24, and the constant decides
    // only above a height of 108.
    const double radius = qMin(buttonCornerRadius, box.height() / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    painter.fillPath(shape, currentBackground());
    if (m_options.borderColor) {
        painter.setPen(QPen(*m_options.borderColor, borderWidth));
        painter.drawPath(shape);
    }

    const QFontMetricsF metrics(font());
    const double textWidth = qMin(metrics.horizontalAdvance(m_options.text), box.width());
    double left = box.center().x() - textWidth / 2;
    if (m_options.loading) {
        const double spinnerSize = AppScale::icon(16, 14);
        const double gap = AppScale::w(8);
        const double stroke = AppScale::balanced(2, 1.5);
        // Spinner, gap and label are centred together: 16 + 8 + 60 = 84 starts 42 left of the
        // centre, and the label 18 left of it.
        left = box.center().x() - (spinnerSize + gap + textWidth) / 2;
        m_spinner->paint(painter,
                         QRectF(left, box.center().y() - spinnerSize / 2, spinnerSize, spinnerSize),
                         m_options.textColor,
                         stroke);
        left += spinnerSize + gap;
    }
    painter.setPen(m_options.textColor);
    // Line height 1: the label box is exactly one line of the font, centred in the button.
    const QRectF textRect(left, box.center().y() - metrics.height() / 2, textWidth, metrics.height());
    painter.drawText(textRect, Qt::AlignCenter, metrics.elidedText(m_options.text, Qt::ElideRight, textWidth));
}

} // namespace qv
