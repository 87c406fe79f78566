#include "device_alarm_lamp.h"

#include "common/services/alarm_sound_service.h"
#include "common/widgets/lies_in_view.h"
#include "toolkit/service_registry.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace qv {

namespace {

constexpr int kHalfCycleMs = 700;
constexpr double kDimmest = 0.35;

} // namespace

void DeviceAlarmLampPainter::paint(QPainter& painter, const QSizeF& size) const
{
    const double w = size.width();
    const double h = size.height();
    const double s = 0.075 * std::min(w, h);
    const auto at = [w, h](double x, double y) { return QPointF(x * w, y * h); };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    QPen pen(m_color, s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);

    QPainterPath dome(at(0.26, 0.78));
    dome.lineTo(at(0.26, 0.55));
    dome.cubicTo(at(0.26, 0.36), at(0.38, 0.24), at(0.50, 0.24));
    dome.cubicTo(at(0.62, 0.24), at(0.74, 0.36), at(0.74, 0.55));
    dome.lineTo(at(0.74, 0.78));
    painter.drawPath(dome);
    painter.drawLine(at(0.18, 0.84), at(0.82, 0.84));

    painter.drawLine(at(0.50, 0.05), at(0.50, 0.15));
    painter.drawLine(at(0.23, 0.20), at(0.31, 0.29));
    painter.drawLine(at(0.77, 0.20), at(0.69, 0.29));
    painter.drawLine(at(0.10, 0.46), at(0.20, 0.46));
    painter.drawLine(at(0.90, 0.46), at(0.80, 0.46));

    pen.setWidthF(0.7 * s);
    painter.setPen(pen);
    QPainterPath highlight(at(0.39, 0.57));
    highlight.cubicTo(at(0.39, 0.43), at(0.48, 0.36), at(0.59, 0.37));
    painter.drawPath(highlight);
    painter.restore();
}

DeviceAlarmLamp::DeviceAlarmLamp(int size, QColor color, QString message, bool blinking, QWidget* parent)
    : QWidget(parent)
    , m_color(std::move(color))
    , m_blinking(blinking)
    , m_controller(new QVariantAnimation(this))
{
    setFixedSize(size, size);
    setToolTip(message);
    setAttribute(Qt::WA_TranslucentBackground);
    // Forward over 700 ms and back again, without end: a full fade cycle every 1.4 s.
    m_controller->setDuration(2 * kHalfCycleMs);
    m_controller->setKeyValueAt(0.0, 0.0);
    m_controller->setKeyValueAt(0.5, 1.0);
    m_controller->setKeyValueAt(1.0, 0.0);
    m_controller->setLoopCount(-1);
    // A lamp scrolled out of sight asks for no frame: Qt draws it afresh, at the fade of that
    // moment, when it comes back into view.
    connect(m_controller, &QVariantAnimation::valueChanged, this, [this] {
        if (liesInView(*this)) {
            update();
        }
    });
    syncBlinking();
}

void DeviceAlarmLamp::setLamp(QColor color, QString message, bool blinking)
{
    // Every alarm list the station publishes reaches every lamp; an unchanged tip is not set again,
    // as setting one notifies the widget even when it stays the same.
    if (toolTip() != message) {
        setToolTip(message);
    }
    const DeviceAlarmLampPainter next(color);
    if (next.shouldRepaint(DeviceAlarmLampPainter(m_color))) {
        m_color = std::move(color);
        update();
    }
    if (blinking != m_blinking) {
        m_blinking = blinking;
        syncBlinking();
    }
}

double DeviceAlarmLamp::opacity() const
{
    if (!m_blinking) {
        return 1.0;
    }
    const double value = m_controller->currentValue().toDouble();
    const double eased = QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(value);
    return kDimmest + (1.0 - kDimmest) * eased;
}

void DeviceAlarmLamp::setBackdrop(QPixmap backdrop)
{
    m_backdrop = std::move(backdrop);
    setAttribute(Qt::WA_OpaquePaintEvent, !m_backdrop.isNull());
    update();
}

bool DeviceAlarmLamp::isFading() const
{
    return m_controller->state() == QAbstractAnimation::Running;
}

void DeviceAlarmLamp::syncBlinking()
{
    m_controller->stop();
    if (m_blinking) {
        m_controller->setCurrentTime(0);
        if (isVisible()) {
            m_controller->start();
        }
    }
    update();
}

void DeviceAlarmLamp::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_blinking) {
        return;
    }
    if (m_controller->state() == QAbstractAnimation::Paused) {
        m_controller->resume();
    } else if (m_controller->state() == QAbstractAnimation::Stopped) {
        m_controller->start();
    }
}

void DeviceAlarmLamp::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Nothing of a hidden lamp reaches the screen: its fade holds until it is shown again.
    if (m_controller->state() == QAbstractAnimation::Running) {
        m_controller->pause();
    }
}

void DeviceAlarmLamp::paintEvent(QPaintEvent* /*event*/)
{
    // A blinking lamp repaints every frame: its strokes are drawn once per colour and size and
    // then faded as one picture.
    const qreal ratio = devicePixelRatioF();
    if (m_picture.isNull() || m_pictureColor != m_color || m_picture.size() != (QSizeF(size()) * ratio).toSize()
        || m_picture.devicePixelRatio() != ratio) {
        m_pictureColor = m_color;
        m_picture = QPixmap((QSizeF(size()) * ratio).toSize());
        m_picture.setDevicePixelRatio(ratio);
        m_picture.fill(Qt::transparent);
        QPainter picture(&m_picture);
        DeviceAlarmLampPainter(m_color).paint(picture, QSizeF(size()));
    }
    QPainter painter(this);
    if (!m_backdrop.isNull()) {
        painter.drawPixmap(0, 0, m_backdrop);
    }
    painter.setOpacity(opacity());
    painter.drawPixmap(0, 0, m_picture);
}

DeviceAlarmIndicator::DeviceAlarmIndicator(const QString& sn, int size, QWidget* parent)
    : QWidget(parent)
    , m_sn(sn.trimmed())
    , m_size(size)
{
    setObjectName(QStringLiteral("deviceAlarmIndicator"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* service = registry().tryFind<AlarmSoundService>();
    if (m_sn.isEmpty() || service == nullptr) {
        setVisible(false);
        return;
    }
    m_alarmsSubscription =
        service->activeAlarms.listen([this](const std::vector<ActiveDeviceAlarm>& alarms) { refresh(alarms); });
    refresh(service->activeAlarms.get());
}

void DeviceAlarmIndicator::refresh(const std::vector<ActiveDeviceAlarm>& alarms)
{
    // Every card of the ward hears every change of the list, several a second while alarms last:
    // a card without an alarm of its own only looks its SN up.
    const ActiveDeviceAlarm* alarm = findActiveAlarm(alarms, m_sn);
    const int state = alarm ? (alarm->alarmStatus & 3) : 0;
    if (state == 0) {
        delete m_lamp;
        m_lamp = nullptr;
        setVisible(false);
        return;
    }
    const QColor red(0xE3, 0x26, 0x1C);
    const QColor amber(0xE7, 0xA1, 0x00);
    const QColor color = state == 1 ? red : amber;
    const bool blinking = state != 3;
    const QString message = alarm->alarmStatusLabel();
    if (m_lamp == nullptr) {
        m_lamp = new DeviceAlarmLamp(m_size, color, message, blinking, this);
        m_lamp->setObjectName(QStringLiteral("device-alarm-lamp-") + m_sn);
        layout()->addWidget(m_lamp);
        layout()->setAlignment(m_lamp, Qt::AlignCenter);
        refreshBackdrop();
    } else {
        m_lamp->setLamp(color, message, blinking);
    }
    setVisible(true);
}

void DeviceAlarmIndicator::setLampSize(int size)
{
    m_size = size;
    if (m_lamp != nullptr) {
        m_lamp->setFixedSize(size, size);
    }
}

void DeviceAlarmIndicator::setBackdropSource(std::function<QPixmap(const QRect&)> source)
{
    m_backdropSource = std::move(source);
    refreshBackdrop();
}

void DeviceAlarmIndicator::refreshBackdrop()
{
    if (m_lamp == nullptr || !m_backdropSource || parentWidget() == nullptr) {
        return;
    }
    // Where the layout centres the lamp, worked out rather than asked of the layout: the owner calls
    // this while it places its children, and laying out from there would resize them once more.
    const QSize lamp = m_lamp->size();
    const QPoint at(std::max(0, (width() - lamp.width()) / 2), std::max(0, (height() - lamp.height()) / 2));
    m_lamp->setBackdrop(m_backdropSource(QRect(mapTo(parentWidget(), at), lamp)));
}

} // namespace qv
