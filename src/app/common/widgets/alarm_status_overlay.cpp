#include "alarm_status_overlay.h"

#include "alarm_mute_confirmation.h"
#include "buttons/app_button.h"
#include "clip_split_blit.h"
#include "common/services/alarm_sound_service.h"
#include "common/store/user_store.h"
#include "common/style/app_theme.h"
#include "dialogs/app_modal_dialog.h"
#include "toolkit/service_registry.h"

#include <QAbstractAnimation>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QShowEvent>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace qv {

namespace {

constexpr int kMaxStackedCards = 3;
constexpr int kListStride = AlarmStatusOverlay::kCardHeight + AlarmStatusOverlay::kCardGap;
constexpr double kScrollPixelsPerSecond = 16.0;
constexpr int kCornerRadius = 12;
const QColor kStackBackground(0xEE, 0xF1, 0xF5);

std::chrono::milliseconds s_stackAnimationDuration{200};

QColor severityColorOf(int alarmStatus)
{
    switch (alarmStatus & 3) {
    case 1:
        return {0xE3, 0x26, 0x1C};
    case 2:
        return {0xE0, 0x7A, 0x2F};
    default:
        return {0xE7, 0xA1, 0x00};
    }
}

// The same devices alarming at the same levels, in the same order; their times may differ.
bool sameAlarmSignature(const std::vector<ActiveDeviceAlarm>& a, const std::vector<ActiveDeviceAlarm>& b)
{
    return std::ranges::equal(a, b, [](const ActiveDeviceAlarm& x, const ActiveDeviceAlarm& y) {
        return x.alarmStatus == y.alarmStatus && x.sn == y.sn;
    });
}

void paintWarningIcon(QPainter& painter, const QRectF& box, const QColor& color)
{
    QPainterPath triangle;
    triangle.moveTo(box.center().x(), box.top() + box.height() * 0.08);
    triangle.lineTo(box.right() - box.width() * 0.04, box.bottom() - box.height() * 0.1);
    triangle.lineTo(box.left() + box.width() * 0.04, box.bottom() - box.height() * 0.1);
    triangle.closeSubpath();
    painter.fillPath(triangle, color);
    painter.setPen(QPen(Qt::white, box.width() * 0.11, Qt::SolidLine, Qt::RoundCap));
    const double x = box.center().x();
    painter.drawLine(QPointF(x, box.top() + box.height() * 0.38), QPointF(x, box.top() + box.height() * 0.62));
    painter.drawPoint(QPointF(x, box.top() + box.height() * 0.76));
}

void paintClockIcon(QPainter& painter, const QRectF& box, const QColor& color)
{
    painter.setPen(QPen(color, box.width() * 0.1, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    const QRectF face = box.adjusted(1, 1, -1, -1);
    painter.drawEllipse(face);
    const QPointF c = face.center();
    painter.drawLine(c, QPointF(c.x(), face.top() + face.height() * 0.22));
    painter.drawLine(c, QPointF(face.left() + face.width() * 0.74, c.y()));
}

QIcon volumeOffIcon(const QColor& color)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath speaker;
    speaker.moveTo(6, 18);
    speaker.lineTo(15, 18);
    speaker.lineTo(26, 8);
    speaker.lineTo(26, 40);
    speaker.lineTo(15, 30);
    speaker.lineTo(6, 30);
    speaker.closeSubpath();
    painter.fillPath(speaker, color);
    painter.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(32, 17), QPointF(44, 31));
    painter.drawLine(QPointF(44, 17), QPointF(32, 31));
    return QIcon(pixmap);
}

// The level badge: the label in bold in the severity colour on a pill of that colour at 12 %.
struct AlarmLevelBadge
{
    QString label;
    QColor color;

    [[nodiscard]] QSizeF size(const QFontMetricsF& metrics) const
    {
        return {metrics.horizontalAdvance(label) + 2 * 9, metrics.height() + 2 * 4};
    }

    void paint(QPainter& painter, const QRectF& box) const
    {
        QColor fill = color;
        fill.setAlphaF(0.12f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setPen(color);
        painter.drawText(box, Qt::AlignCenter, label);
    }
};

} // namespace

// One alarm's card: severity border, title and badge, room and patient, reasons, alarm time. It
// shows neither the device's name nor its SN. The list draws it once and then only copies it.
class AlarmCardFace
{
public:
    explicit AlarmCardFace(ActiveDeviceAlarm alarm)
        : m_alarm(std::move(alarm))
    {
    }

    // The part of a card of the given size to draw again for the alarm; empty when it shows the
    // same.
    QRect setAlarm(const ActiveDeviceAlarm& alarm, QSize size)
    {
        if (alarm == m_alarm) {
            return {};
        }
        ActiveDeviceAlarm sameTime = alarm;
        sameTime.receivedAt = m_alarm.receivedAt;
        const bool onlyTheTime = sameTime == m_alarm;
        m_alarm = alarm;
        if (onlyTheTime && !m_face.isNull()) {
            // Each heartbeat of an alarming device moves the alarm time on: only that line of
            // the kept card is drawn again, and only once the card is painted, as most cards of a
            // long list are scrolled out of sight.
            m_timeRowStale = true;
            return timeTextRect(size);
        }
        m_face = QPixmap();
        return QRect(QPoint(0, 0), size);
    }

    void paint(QPainter& painter, QPoint topLeft, QSize size, qreal ratio)
    {
        if (m_face.isNull() || m_face.size() != (QSizeF(size) * ratio).toSize() || m_face.devicePixelRatio() != ratio) {
            m_face = QPixmap((QSizeF(size) * ratio).toSize());
            m_face.setDevicePixelRatio(ratio);
            // An opaque surface gives an opaque face, which each scroll step copies instead of
            // blending.
            const QColor surface = AppTheme::current().colors.surface;
            m_face.fill(surface.alpha() == 255 ? surface : QColor(Qt::transparent));
            QPainter face(&m_face);
            paintFace(face, size);
            m_timeRowStale = false;
        } else if (m_timeRowStale) {
            QPainter face(&m_face);
            face.fillRect(timeTextRect(size), AppTheme::current().colors.surface);
            paintTimeText(face, size);
            m_timeRowStale = false;
        }
        drawPixmapSplitByClip(painter, QPointF(topLeft), m_face);
    }

private:
    void paintFace(QPainter& painter, QSize size) const
    {
        const AppThemeData& theme = AppTheme::current();
        const QColor severity = severityColorOf(m_alarm.alarmStatus);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.fillRect(QRect(QPoint(0, 0), size), theme.colors.surface);
        painter.fillRect(QRect(0, 0, 6, size.height()), severity);

        const double left = 6 + 14;
        const double right = size.width() - 14;
        const double textWidth = right - left;
        double y = 12;

        // First row: icon, title, badge.
        const QFont titleFont = AppTheme::font(15, QFont::Bold);
        const QFont badgeFont = AppTheme::font(12, QFont::Bold);
        const AlarmLevelBadge badge{m_alarm.alarmLevelLabel(), severity};
        const QSizeF badgeSize = badge.size(QFontMetricsF(badgeFont));
        const double rowHeight = std::max(24.0, badgeSize.height());
        paintWarningIcon(painter, QRectF(left, y + (rowHeight - 20) / 2, 20, 20), severity);
        painter.setFont(titleFont);
        painter.setPen(theme.colors.onSurface);
        painter.drawText(QRectF(left + 28, y, textWidth - 28 - badgeSize.width(), rowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("设备告警"));
        painter.setFont(badgeFont);
        badge.paint(painter,
                    QRectF(right - badgeSize.width(),
                           y + (rowHeight - badgeSize.height()) / 2,
                           badgeSize.width(),
                           badgeSize.height()));
        y += rowHeight + 10;

        const QFont placeFont = AppTheme::font(15, QFont::Bold);
        const QFontMetricsF placeMetrics(placeFont);
        painter.setFont(placeFont);
        painter.setPen(theme.colors.onSurface);
        painter.drawText(QRectF(left, y, textWidth, placeMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         placeMetrics.elidedText(m_alarm.roomPatientLabel(), Qt::ElideRight, textWidth));
        y += placeMetrics.height();

        const QStringList reasons = m_alarm.meaningfulReasonLabels();
        const QFont smallFont = AppTheme::font(13);
        const QFontMetricsF smallMetrics(smallFont);
        painter.setFont(smallFont);
        if (!reasons.isEmpty()) {
            y += 6;
            QColor secondary = theme.colors.onSurface;
            secondary.setAlphaF(0.62f);
            painter.setPen(secondary);
            painter.drawText(QRectF(left, y, textWidth, smallMetrics.height()),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             smallMetrics.elidedText(reasons.join(QStringLiteral(" · ")), Qt::ElideRight, textWidth));
        }

        paintTimeRow(painter, size);
    }

    // The bottom line: a clock and the alarm time. Both stand on one baseline box, the clock at
    // its left; only the time after it changes.
    [[nodiscard]] static QRectF timeRowBox(QSize size)
    {
        const QFontMetricsF smallMetrics(AppTheme::font(13));
        const double left = 6 + 14;
        const double bottomRow = size.height() - 13 - smallMetrics.height();
        return {left, bottomRow, size.width() - 14 - left, smallMetrics.height()};
    }

    // The time, after the clock: what a new heartbeat redraws. The clock is left as it was drawn:
    // Qt hands the spans of a stroked circle to its fill threads, and every alarming device would
    // wake them once a second for a picture that does not change.
    [[nodiscard]] static QRectF timeTextBox(QSize size)
    {
        return timeRowBox(size).adjusted(kClockAdvance, 0, 0, 0);
    }

    [[nodiscard]] static QRect timeTextRect(QSize size)
    {
        return timeTextBox(size).toAlignedRect().adjusted(-1, -1, 1, 1);
    }

    void paintTimeRow(QPainter& painter, QSize size) const
    {
        const QRectF box = timeRowBox(size);
        painter.setRenderHint(QPainter::Antialiasing);
        paintClockIcon(painter, QRectF(box.left(), box.top() + (box.height() - 15) / 2, 15, 15), mutedInk());
        paintTimeText(painter, size);
    }

    void paintTimeText(QPainter& painter, QSize size) const
    {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(mutedInk());
        painter.setFont(AppTheme::font(13));
        const QString time = m_alarm.receivedAt.toLocal().toQDateTime().toString(QStringLiteral("HH:mm:ss"));
        painter.drawText(timeTextBox(size), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("告警时间  ") + time);
    }

    [[nodiscard]] static QColor mutedInk()
    {
        QColor muted = AppTheme::current().colors.onSurface;
        muted.setAlphaF(0.7f);
        return muted;
    }

    // The clock's width and the gap after it.
    static constexpr double kClockAdvance = 21;

    ActiveDeviceAlarm m_alarm;
    QPixmap m_face;
    bool m_timeRowStale = false;
};

// The column of cards, drawn at the stack's scroll offset. The list itself stays where it is: Qt
// moves a moving widget's pixels with it, also those at the stack's rounded corners, which belong
// to the home beneath and would have to be drawn again at every step. The list paints the gaps
// itself and so counts as opaque: a scroll step redraws the list alone.
class AlarmStackList : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int scrollOffset READ scrollOffset)

public:
    explicit AlarmStackList(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("alarmStackList"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // Called after each paint: the stack waits for the frame that shows new alarms.
    std::function<void()> painted;

    [[nodiscard]] int scrollOffset() const
    {
        return m_offset;
    }

    void setOffset(int offset)
    {
        if (offset == m_offset) {
            return;
        }
        const int by = m_offset - offset;
        m_offset = offset;
        // A step moves the pixels already drawn and draws only the rows it reveals. The rows of
        // the rounded corners are left out of the move: beside the corners they hold the home
        // beneath the stack's mask, so they are drawn again instead.
        const QRect band = rect().adjusted(0, kCornerRadius, 0, -kCornerRadius);
        if (std::abs(by) * 2 >= band.height()) {
            update();
            return;
        }
        scroll(0, by, band);
        update(QRect(0, 0, width(), kCornerRadius));
        update(QRect(0, band.bottom() + 1, width(), kCornerRadius));
    }

    void setCards(const std::vector<ActiveDeviceAlarm>& alarms)
    {
        m_cards.clear();
        for (const ActiveDeviceAlarm& alarm : alarms) {
            m_cards.emplace_back(alarm);
        }
        update();
    }

    // The same number of cards with newer alarms: each draws again only what it changed.
    void refreshCards(const std::vector<ActiveDeviceAlarm>& alarms)
    {
        for (std::size_t i = 0; i < m_cards.size() && i < alarms.size(); ++i) {
            const QRect changed = m_cards[i].setAlarm(alarms[i], cardSize());
            if (!changed.isEmpty()) {
                update(changed.translated(cardRect(i).topLeft()));
            }
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        // Opaque faces cover their cards: only the gaps between them are filled, as every scroll
        // step paints the whole list.
        const bool opaqueFaces = AppTheme::current().colors.surface.alpha() == 255;
        QRegion gaps = event->region();
        if (opaqueFaces) {
            for (std::size_t i = 0; i < m_cards.size(); ++i) {
                if (event->rect().intersects(cardRect(i))) {
                    gaps -= cardRect(i);
                }
            }
        }
        for (const QRect& rect : gaps) {
            painter.fillRect(rect, kStackBackground);
        }
        const qreal ratio = devicePixelRatioF();
        for (std::size_t i = 0; i < m_cards.size(); ++i) {
            const QRect card = cardRect(i);
            if (event->region().intersects(card)) {
                m_cards[i].paint(painter, card.topLeft(), card.size(), ratio);
            }
        }
        if (painted) {
            painted();
        }
    }

private:
    [[nodiscard]] QSize cardSize() const
    {
        return {width(), AlarmStatusOverlay::kCardHeight};
    }

    [[nodiscard]] QRect cardRect(std::size_t index) const
    {
        return {QPoint(0, static_cast<int>(index) * kListStride - m_offset), cardSize()};
    }

    std::vector<AlarmCardFace> m_cards;
    int m_offset = 0;
};

// Runs a step on every tick of the application's animation clock, the one that also drives the
// lamps' fades: a scroll step lands in the same frame as the blink steps of that moment, so both go
// to the screen in one flush instead of two.
class FrameTicks : public QAbstractAnimation
{
public:
    FrameTicks(std::function<void()> step, QObject* parent)
        : QAbstractAnimation(parent)
        , m_step(std::move(step))
    {
    }

    [[nodiscard]] int duration() const override
    {
        return -1;
    }

protected:
    void updateCurrentTime(int /*currentTime*/) override
    {
        m_step();
    }

private:
    std::function<void()> m_step;
};

// The stack of cards: a column of up to three, or a list the user cannot scroll that moves by
// itself at 16 px/s and starts again from the top whenever the shown alarms change.
class AlarmStack : public QWidget
{
    Q_OBJECT

public:
    explicit AlarmStack(QWidget* parent)
        : QWidget(parent)
        , m_list(new AlarmStackList(this))
        , m_startTimer(new QTimer(this))
        , m_scrollTicks(new FrameTicks([this] { scrollStep(); }, this))
    {
        setObjectName(QStringLiteral("alarm-status-viewport"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_list->painted = [this] { afterPaint(); };
        m_startTimer->setSingleShot(true);
    }

    void setAlarms(const std::vector<ActiveDeviceAlarm>& alarms)
    {
        const bool sameCount = alarms.size() == m_alarms.size();
        const bool changedCards = alarms != m_alarms;
        const bool changedSignature = changedCards && !sameAlarmSignature(alarms, m_alarms);
        if (changedCards) {
            m_alarms = alarms;
        }
        if (changedCards && sameCount) {
            // Heartbeats of alarming devices arrive every second: refresh the cards in place.
            m_list->refreshCards(m_alarms);
        } else if (changedCards) {
            m_list->setCards(m_alarms);
        }
        if (!m_shown) {
            m_shown = true;
            scheduleStart(false);
        } else if (changedSignature) {
            ++m_generation;
            scheduleStart(true);
        }
    }

    // The panel hid the stack: the auto-scroll ends until it is shown again.
    void close()
    {
        m_shown = false;
        ++m_generation;
        m_startTimer->stop();
        m_scrollTicks->stop();
        m_afterFrame = std::nullopt;
        m_list->setOffset(0);
    }

    [[nodiscard]] int scrollOffset() const
    {
        return m_list->scrollOffset();
    }

    [[nodiscard]] bool isAutoScrolling() const
    {
        return m_scrollTicks->state() == QAbstractAnimation::Running;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        m_list->setGeometry(rect());
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }

    void paintEvent(QPaintEvent* /*event*/) override
    {
        // The list covers the stack: this shows only before the first layout.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        painter.fillPath(shape, kStackBackground);
        afterPaint();
    }

private:
    void afterPaint()
    {
        if (m_afterFrame) {
            // The start waits for the frame that shows the new alarms.
            const auto pending = *std::exchange(m_afterFrame, std::nullopt);
            QTimer::singleShot(0, this, [this, pending] { afterFrame(pending.first, pending.second); });
        }
    }

    void scheduleStart(bool reset)
    {
        m_startTimer->stop();
        m_scrollTicks->stop();
        const std::uint64_t generation = ++m_generation;
        m_afterFrame = std::make_pair(generation, reset);
        m_list->update();
    }

    void afterFrame(std::uint64_t generation, bool reset)
    {
        if (!m_shown || generation != m_generation) {
            return;
        }
        if (reset) {
            m_list->setOffset(0);
        }
        if (m_alarms.size() <= kMaxStackedCards) {
            return;
        }
        m_startTimer->disconnect();
        connect(m_startTimer, &QTimer::timeout, this, [this, generation] { startLoop(generation); });
        m_startTimer->start(1000);
    }

    void startLoop(std::uint64_t generation)
    {
        if (!m_shown || generation != m_generation || m_alarms.size() <= kMaxStackedCards) {
            return;
        }
        m_list->setOffset(0);
        m_loopClock.start();
        m_scrollTicks->start();
    }

    void scrollStep()
    {
        const int n = static_cast<int>(m_alarms.size());
        if (!m_shown || n <= kMaxStackedCards) {
            m_scrollTicks->stop();
            return;
        }
        // Towards n × 142 at 16 px/s; the end of the list comes first, then it starts again from the top.
        const int maxOffset = std::max(0, n * kListStride - height());
        const int target = std::min(n * kListStride, maxOffset);
        const int offset = static_cast<int>(std::floor(m_loopClock.elapsed() * kScrollPixelsPerSecond / 1000.0));
        if (offset >= target) {
            m_list->setOffset(0);
            m_loopClock.start();
            return;
        }
        m_list->setOffset(offset);
    }

    std::vector<ActiveDeviceAlarm> m_alarms;
    AlarmStackList* m_list;
    QTimer* m_startTimer;
    FrameTicks* m_scrollTicks;
    QElapsedTimer m_loopClock;
    std::uint64_t m_generation = 0;
    std::optional<std::pair<std::uint64_t, bool>> m_afterFrame;
    bool m_shown = false;
};

// The floating panel: the stack, a 12 gap and the mute button. The whole panel is the drag handle.
class AlarmStatusPanel : public QWidget
{
    Q_OBJECT

public:
    explicit AlarmStatusPanel(AlarmStatusOverlay* overlay)
        : QWidget(overlay)
        , m_overlay(overlay)
        , m_stack(new AlarmStack(this))
    {
        setObjectName(QStringLiteral("alarm-status-panel"));
        const AppThemeData& theme = AppTheme::current();
        AppButtonOptions options;
        options.variant = AppButtonVariant::FilledIcon;
        options.icon = volumeOffIcon(theme.colors.onPrimary);
        options.label = QStringLiteral("静音 60 秒");
        options.style.backgroundColor = theme.colors.primary;
        options.style.foregroundColor = theme.colors.onPrimary;
        options.style.font = AppTheme::font(16, QFont::Bold);
        options.style.cornerRadius = 12;
        options.style.iconSize = QSize(22, 22);
        options.lockDuration = std::chrono::milliseconds(600);
        options.onPressed = [this]() -> QCoro::Task<> { co_await confirmAlarmMute(this); };
        m_muteButton = new AppButton(options, this);
        m_muteButton->setObjectName(QStringLiteral("alarmMuteButton"));
    }

    void showAlarms(const std::vector<ActiveDeviceAlarm>& alarms)
    {
        m_count = static_cast<int>(alarms.size());
        m_stack->setAlarms(alarms);
    }

    void hideAlarms()
    {
        m_stack->close();
    }

    [[nodiscard]] int alarmCount() const
    {
        return m_count;
    }

    [[nodiscard]] AlarmStack* stack() const
    {
        return m_stack;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        const int stackHeight = height() - AlarmStatusOverlay::kButtonGap - AlarmStatusOverlay::kButtonHeight;
        m_stack->setGeometry(0, 0, width(), std::max(0, stackHeight));
        m_muteButton->setGeometry(
            0, height() - AlarmStatusOverlay::kButtonHeight, width(), AlarmStatusOverlay::kButtonHeight);
    }

    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        drawPixmapSplitByClip(painter, QPointF(0, 0), shadowPixmap());
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            return;
        }
        m_lastPointer = event->globalPosition();
        m_dragging = true;
        m_overlay->beginDrag();
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_dragging) {
            return;
        }
        const QPointF pointer = event->globalPosition();
        m_overlay->dragBy(pointer - m_lastPointer);
        m_lastPointer = pointer;
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        m_dragging = false;
        event->accept();
    }

private:
    // The stack's shadow: black at 18 %, softened over a few pixels, into the gap below it. Six
    // large translucent shapes cost more than all else the panel draws, and every scroll step of
    // the list redraws what lies under it: they are drawn once per stack size.
    const QPixmap& shadowPixmap()
    {
        const QRect stack = m_stack->geometry();
        const qreal ratio = devicePixelRatioF();
        if (m_shadow.isNull() || m_shadowStack != stack || m_shadow.size() != (QSizeF(size()) * ratio).toSize()
            || m_shadow.devicePixelRatio() != ratio) {
            m_shadowStack = stack;
            m_shadow = QPixmap((QSizeF(size()) * ratio).toSize());
            m_shadow.setDevicePixelRatio(ratio);
            m_shadow.fill(Qt::transparent);
            QPainter painter(&m_shadow);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF stackRect(stack);
            for (int i = 1; i <= 6; ++i) {
                QColor shade(0, 0, 0);
                shade.setAlphaF(0.18f / 6);
                painter.setPen(Qt::NoPen);
                painter.setBrush(shade);
                painter.drawRoundedRect(stackRect.adjusted(i * 0.5, i, -i * 0.5, i), kCornerRadius, kCornerRadius);
            }
        }
        return m_shadow;
    }

    AlarmStatusOverlay* m_overlay;
    AlarmStack* m_stack;
    QPixmap m_shadow;
    QRect m_shadowStack;
    AppButton* m_muteButton = nullptr;
    QPointF m_lastPointer;
    bool m_dragging = false;
    int m_count = 0;
};

AlarmStatusOverlay::AlarmStatusOverlay(QWidget* child, QWidget* parent)
    : WrapperLayer(QStringLiteral("alarmStatusOverlay"), child, parent)
    , m_panel(new AlarmStatusPanel(this))
    , m_heightAnimation(new QVariantAnimation(this))
{
    m_panel->hide();
    m_heightAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_heightAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (m_heightAnimation->state() == QAbstractAnimation::Running) {
            m_animatedHeight = value.toInt();
            placePanel();
        }
    });
    connect(m_heightAnimation, &QVariantAnimation::finished, this, [this] {
        m_animatedHeight.reset();
        placePanel();
    });
    auto* users = registry().tryFind<UserStore>();
    auto* alarms = registry().tryFind<AlarmSoundService>();
    if (users == nullptr || alarms == nullptr) {
        return; // the page alone
    }
    m_loginSubscription = users->isLogin.listen([this](bool) { reevaluate(); });
    // The panel goes as the logout begins, before the session's alarms are cleared.
    m_logoutSubscription = users->logoutInProgress.listen([this](bool) { reevaluate(); });
    m_alarmsSubscription = alarms->activeAlarms.listen([this](const auto&) { reevaluate(); });
    m_dialogSubscription = alarms->muteDialogOpen.listen([this](bool) { reevaluate(); });
    reevaluate();
}

AlarmStatusOverlay::~AlarmStatusOverlay()
{
    if (m_panel && m_panel->parent() != this) {
        delete m_panel.data();
    }
}

AlarmStatusPanel* AlarmStatusOverlay::panel() const
{
    return m_panel.data();
}

int AlarmStatusOverlay::panelWidthFor(double windowWidth)
{
    const double width = (!std::isnan(windowWidth) && windowWidth < 420) ? windowWidth - 32 : 360;
    return width > 0 ? static_cast<int>(width) : 320;
}

void AlarmStatusOverlay::setStackAnimationDuration(std::chrono::milliseconds duration)
{
    s_stackAnimationDuration = duration;
}

std::chrono::milliseconds AlarmStatusOverlay::stackAnimationDuration()
{
    return s_stackAnimationDuration;
}

int AlarmStatusOverlay::panelHeightFor(int alarmCount)
{
    const int k = std::clamp(alarmCount, 0, kMaxStackedCards);
    const int stackHeight = k == 0 ? 0 : kCardHeight * k + kCardGap * (k - 1);
    return stackHeight + kButtonGap + kButtonHeight;
}

void AlarmStatusOverlay::reevaluate()
{
    auto* users = registry().tryFind<UserStore>();
    auto* alarms = registry().tryFind<AlarmSoundService>();
    const bool visible = isVisible() && users != nullptr && alarms != nullptr && users->isLogin.get()
                         && !users->isLoggingOut() && !alarms->activeAlarms.get().empty()
                         && !alarms->muteDialogOpen.get();
    m_isPanelShown = visible;
    if (!visible) {
        if (m_panel->isVisible() || m_panel->alarmCount() > 0) {
            m_panel->hideAlarms();
        }
        m_heightAnimation->stop();
        m_animatedHeight.reset();
        m_panel->hide();
        return;
    }
    const bool wasShown = m_panel->isVisible();
    const int shownHeight = m_panel->height();
    m_panel->showAlarms(alarms->activeAlarms.get());
    if (wasShown && shownHeight != panelHeightFor(m_panel->alarmCount())) {
        animateHeightFrom(shownHeight);
    }
    placePanel();
    m_panel->show();
    AppModalDialog::keepAboveDialogs(m_panel);
}

void AlarmStatusOverlay::adoptPanel()
{
    QWidget* top = window();
    if (m_panel->parentWidget() == top) {
        return;
    }
    m_panel->setParent(top); // hides it
    AppModalDialog::keepAboveDialogs(m_panel);
    m_panel->setVisible(m_isPanelShown);
}

void AlarmStatusOverlay::moveEvent(QMoveEvent* event)
{
    WrapperLayer::moveEvent(event);
    placePanel();
}

void AlarmStatusOverlay::showEvent(QShowEvent* event)
{
    WrapperLayer::showEvent(event);
    if (!event->spontaneous()) {
        reevaluate();
    }
}

void AlarmStatusOverlay::hideEvent(QHideEvent* event)
{
    WrapperLayer::hideEvent(event);
    if (!event->spontaneous()) {
        reevaluate();
    }
}

void AlarmStatusOverlay::animateHeightFrom(int shownHeight)
{
    const int target = panelHeightFor(m_panel->alarmCount());
    m_heightAnimation->stop();
    if (s_stackAnimationDuration.count() <= 0) {
        m_animatedHeight.reset();
        return;
    }
    m_animatedHeight = shownHeight;
    m_heightAnimation->setDuration(static_cast<int>(s_stackAnimationDuration.count()));
    m_heightAnimation->setStartValue(shownHeight);
    m_heightAnimation->setEndValue(target);
    m_heightAnimation->start();
}

void AlarmStatusOverlay::resizeEvent(QResizeEvent* event)
{
    WrapperLayer::resizeEvent(event);
    placePanel();
}

void AlarmStatusOverlay::placePanel()
{
    const int w = panelWidthFor(width());
    const int h = m_animatedHeight.value_or(panelHeightFor(m_panel->alarmCount()));
    QPointF position = m_position.value_or(QPointF(std::max(0, width() - kEdgeMargin - w), kTopOffset));
    if (m_position) {
        // A window made smaller keeps the dragged panel inside it.
        position.setX(std::clamp<double>(position.x(), 0, std::max(0, width() - w)));
        position.setY(std::clamp<double>(position.y(), 0, std::max(0, height() - h)));
    }
    adoptPanel();
    const QWidget* top = m_panel->parentWidget();
    const QPoint origin = top == this ? QPoint() : mapTo(top, QPoint());
    m_panel->setGeometry(QRect(position.toPoint() + origin, QSize(w, h)));
}

void AlarmStatusOverlay::beginDrag()
{
    if (!m_position) {
        const int w = panelWidthFor(width());
        m_position = QPointF(std::max(0, width() - kEdgeMargin - w), kTopOffset);
    }
}

void AlarmStatusOverlay::dragBy(QPointF delta)
{
    beginDrag();
    const int w = panelWidthFor(width());
    const int h = panelHeightFor(m_panel->alarmCount());
    QPointF next = *m_position + delta;
    next.setX(std::clamp<double>(next.x(), 0, std::max(0, width() - w)));
    next.setY(std::clamp<double>(next.y(), 0, std::max(0, height() - h)));
    m_position = next;
    placePanel();
    update();
}

} // namespace qv

#include "alarm_status_overlay.moc"
