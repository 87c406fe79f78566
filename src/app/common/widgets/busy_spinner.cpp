/*
 * Drives a looping angle from 0 to 360 degrees and draws an arc at that angle on a widget. The
 * angle advances while the spinner is wanted and its host is visible; both setSpinning() and the
 * host's show and hide events end in sync(), which starts or stops the animation. Each step just
 * asks the host to repaint, and the host's own paintEvent has to call paint().
 */
#include "busy_spinner.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>

namespace qv {

namespace {

constexpr int turnMs = 1000;

} // namespace

BusySpinner::BusySpinner(QWidget* host)
    : QObject(host)
    , m_host(host)
    , m_turn(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("busySpinner"));
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(turnMs);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, m_host, [this] { m_host->update(); });
    m_host->installEventFilter(this);
}

void BusySpinner::setSpinning(bool spinning)
{
    m_spinning = spinning;
    sync();
}

bool BusySpinner::isTurning() const
{
    return m_turn->state() == QAbstractAnimation::Running;
}

void BusySpinner::sync()
{
    const bool wanted = m_spinning && m_host->isVisible();
    if (wanted && !isTurning()) {
        m_turn->start();
    } else if (!wanted && isTurning()) {
        m_turn->stop();
    }
}

bool BusySpinner::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        sync();
    }
    return QObject::eventFilter(watched, event);
}

void BusySpinner::paint(QPainter& painter, const QRectF& box, const QColor& color, double stroke) const
{
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF arc = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    // drawArc counts sixteenths of a degree, counter-clockwise from three o'clock, so the minus
    // sign makes the arc turn clockwise; at 90 degrees it starts at -1440, which is six o'clock.
    painter.drawArc(arc, static_cast<int>(-m_turn->currentValue().toDouble() * 16), 270 * 16);
}

BusySpinnerView::BusySpinnerView(int side, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_spinner(new BusySpinner(this))
    , m_color(std::move(color))
{
    setObjectName(QStringLiteral("busySpinnerView"));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->setSpinning(true);
}

bool BusySpinnerView::isTurning() const
{
    return m_spinner->isTurning();
}

void BusySpinnerView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One twelfth of the side, but at least 2: a side of 48 gives 4, a side of 20 gives 2.
    const double stroke = std::max(2.0, width() / 12.0);
    m_spinner->paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), m_color, stroke);
}

} // namespace qv
