#include "device_alarm_lamp.h"

#include "common/services/alarm_sound_service.h"
#include "common/widgets/lies_in_view.h"
#include "toolkit/service_registry.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace qv {

namespace {

constexpr int kHalfCycleMs = 700;
constexpr double kDimmest = 0.35;

int lampLevelOf(const ActiveDeviceAlarm* alarm)
{
    return alarm ? (alarm->alarmStatus & 3) : 0;
}

} // namespace

// Every card of the ward shows a lamp, and the alarm list changes several times a second while
// alarms last (each heartbeat of an alarming device stamps its entry anew). One listener per
// service takes each list and wakes only the indicators whose device's level changed, instead of
// every card of a thousand-bed ward looking its SN up in every list.
class DeviceAlarmLampRouter : public QObject
{
public:
    static DeviceAlarmLampRouter& of(AlarmSoundService& service)
    {
        // Not findChild: without a meta-object of its own the router would match any child.
        for (QObject* child : service.children()) {
            if (auto* router = dynamic_cast<DeviceAlarmLampRouter*>(child)) {
                return *router;
            }
        }
        return *new DeviceAlarmLampRouter(service);
    }

    void add(DeviceAlarmIndicator* indicator)
    {
        m_indicators.insert(indicator->m_sn, indicator);
    }

    void remove(DeviceAlarmIndicator* indicator)
    {
        m_indicators.remove(indicator->m_sn, indicator);
    }

    // The level of the list last published; the first entry of an SN counts, as a lookup finds it.
    [[nodiscard]] int levelOf(const QString& sn) const
    {
        return m_levels.value(sn, 0);
    }

private:
    explicit DeviceAlarmLampRouter(AlarmSoundService& service)
        : QObject(&service)
    {
        m_levels = levelsOf(service.activeAlarms.get());
        for (const ActiveDeviceAlarm& alarm : service.activeAlarms.get()) {
            m_routed.emplace_back(alarm.sn, lampLevelOf(&alarm));
        }
        m_subscription =
            service.activeAlarms.listen([this](const std::vector<ActiveDeviceAlarm>& alarms) { route(alarms); });
    }

    static QHash<QString, int> levelsOf(const std::vector<ActiveDeviceAlarm>& alarms)
    {
        QHash<QString, int> levels;
        for (const ActiveDeviceAlarm& alarm : alarms) {
            if (!levels.contains(alarm.sn)) {
                levels.insert(alarm.sn, lampLevelOf(&alarm));
            }
        }
        levels.removeIf([](const auto& entry) { return entry.value() == 0; });
        return levels;
    }

    void route(const std::vector<ActiveDeviceAlarm>& alarms)
    {
        // Most lists differ from the last only in their times, which no lamp shows.
        const bool sameLevels =
            std::ranges::equal(alarms, m_routed, [](const ActiveDeviceAlarm& alarm, const auto& routed) {
                return routed.second == lampLevelOf(&alarm) && routed.first == alarm.sn;
            });
        if (sameLevels) {
            return;
        }
        m_routed.clear();
        m_routed.reserve(alarms.size());
        for (const ActiveDeviceAlarm& alarm : alarms) {
            m_routed.emplace_back(alarm.sn, lampLevelOf(&alarm));
        }
        QHash<QString, int> levels = levelsOf(alarms);
        QStringList changed;
        for (auto it = levels.cbegin(); it != levels.cend(); ++it) {
            if (m_levels.value(it.key(), 0) != it.value()) {
                changed.append(it.key());
            }
        }
        for (auto it = m_levels.cbegin(); it != m_levels.cend(); ++it) {
            if (!levels.contains(it.key())) {
                changed.append(it.key());
            }
        }
        m_levels = std::move(levels);
        // Gathered first: a refresh may add or remove indicators (a card rebuilt by its room).
        std::vector<QPointer<DeviceAlarmIndicator>> woken;
        for (const QString& sn : changed) {
            for (auto it = m_indicators.constFind(sn); it != m_indicators.cend() && it.key() == sn; ++it) {
                woken.emplace_back(it.value());
            }
        }
        for (const QPointer<DeviceAlarmIndicator>& indicator : woken) {
            if (indicator) {
                indicator->refresh(levelOf(indicator->m_sn));
            }
        }
    }

    QHash<QString, int> m_levels; // devices with a lamp level above 0
    // Each entry of the list last routed: its SN and its lamp level.
    std::vector<std::pair<QString, int>> m_routed;
    QMultiHash<QString, DeviceAlarmIndicator*> m_indicators;
    Subscription m_subscription;
};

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
    // The fade follows its own clock; the animation only asks for its frames, one a tick.
    m_controller->setDuration(2 * kHalfCycleMs);
    m_controller->setStartValue(0.0);
    m_controller->setEndValue(1.0);
    m_controller->setLoopCount(-1);
    // A lamp scrolled out of sight asks for no frame: Qt draws it afresh, at the fade of that
    // moment, when it comes back into view. Its frames stop meanwhile, as a ward's lamps are
    // mostly out of sight and each would otherwise be woken sixty times a second for nothing;
    // the paint that brings it back lets them run on.
    connect(m_controller, &QVariantAnimation::valueChanged, this, [this] {
        if (liesInView(*this)) {
            update();
        } else if (m_controller->state() == QAbstractAnimation::Running) {
            m_controller->pause();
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

qint64 DeviceAlarmLamp::fadeMs() const
{
    return m_fadeRunning ? m_heldFadeMs + m_fadeClock.elapsed() : m_heldFadeMs;
}

double DeviceAlarmLamp::opacity() const
{
    if (!m_blinking) {
        return 1.0;
    }
    // Forward over 700 ms and back again, without end: a full fade cycle every 1.4 s.
    const qint64 at = fadeMs() % (2 * kHalfCycleMs);
    const double value = static_cast<double>(at <= kHalfCycleMs ? at : 2 * kHalfCycleMs - at) / kHalfCycleMs;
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
    return m_fadeRunning;
}

void DeviceAlarmLamp::runFade(bool running)
{
    if (running == m_fadeRunning) {
        return;
    }
    if (running) {
        m_fadeClock.start();
        m_controller->state() == QAbstractAnimation::Paused ? m_controller->resume() : m_controller->start();
    } else {
        m_heldFadeMs = fadeMs();
        if (m_controller->state() == QAbstractAnimation::Running) {
            m_controller->pause();
        }
    }
    m_fadeRunning = running;
}

void DeviceAlarmLamp::syncBlinking()
{
    m_controller->stop();
    m_fadeRunning = false;
    m_heldFadeMs = 0;
    if (m_blinking && isVisible()) {
        runFade(true);
    }
    update();
}

void DeviceAlarmLamp::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_blinking) {
        runFade(true);
    }
}

void DeviceAlarmLamp::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Nothing of a hidden lamp reaches the screen: its fade holds until it is shown again.
    runFade(false);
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
    if (m_fadeRunning && m_controller->state() == QAbstractAnimation::Paused) {
        m_controller->resume(); // back in view: the frames run on
    }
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
    m_router = &DeviceAlarmLampRouter::of(*service);
    m_router->add(this);
    refresh(lampLevelOf(findActiveAlarm(service->activeAlarms.get(), m_sn)));
}

DeviceAlarmIndicator::~DeviceAlarmIndicator()
{
    if (m_router) {
        m_router->remove(this);
    }
}

void DeviceAlarmIndicator::refresh(int state)
{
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
    const QString message = ActiveDeviceAlarm{.alarmStatus = state}.alarmStatusLabel();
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
