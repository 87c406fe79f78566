/*
 * Opens a floating card over a window from a tap on a trigger, and shows widget tooltips as labels
 * inside the window. The card is created as a child of the trigger's top-level window on opening
 * and deleted when the closing animation ends, so a non-null m_card marks the panel as present in
 * every phase but Closed. One animation from 0 to 1 drives the graphics effect that fades, slides
 * and scales the card, and closing plays it backwards. Event filters queue a new layout when the
 * window, panel or trigger changes, and detect presses outside the card. The tooltip class works
 * on its own and shares only the window margin.
 */
#include "popup_panel.h"

#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"

#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv {

namespace {

constexpr std::chrono::milliseconds triggerThrottle{200};
constexpr double panelRadius = 30;
constexpr int cardBorder = 2;
constexpr int shadowOffsetY = 8;
constexpr int shadowBlur = 16;
constexpr double shadowOpacity = 0.35;
constexpr double startScale = 0.9;
constexpr double slideShare = 0.15;

// Three passes of a box blur on the alpha channel approximate the Gaussian of the shadow.
void blurAlpha(QImage& image, int radius)
{
    const int width = image.width();
    const int height = image.height();
    // Copy of the row or column being blurred. The pixels are overwritten in place, while the
    // running sum still needs the old alpha of those leaving the window.
    std::vector<int> line(static_cast<std::size_t>(std::max(width, height)));
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? height : width;
        const int inner = horizontal ? width : height;
        for (int o = 0; o < outer; ++o) {
            auto pixel = [&](int i) -> QRgb& {
                const int x = horizontal ? i : o;
                const int y = horizontal ? o : i;
                return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
            };
            for (int i = 0; i < inner; ++i) {
                line[static_cast<std::size_t>(i)] = qAlpha(pixel(i));
            }
            // Sum of the window around pixel 0, where positions outside the image count as 0. Each
            // later step drops one sample and adds one, so the cost per pixel does not grow with
            // the radius. With radius 8 the window holds 17 samples: going from pixel 10 to 11
            // drops pixel 2 and adds pixel 19.
            int sum = 0;
            for (int i = -radius; i <= radius; ++i) {
                sum += (i >= 0 && i < inner) ? line[static_cast<std::size_t>(i)] : 0;
            }
            for (int i = 0; i < inner; ++i) {
                const int alpha = sum / (2 * radius + 1);
                // The colour is forced to black and only the alpha survives, so this suits black
                // shadows alone.
                pixel(i) = qRgba(0, 0, 0, alpha);
                const int leaving = i - radius;
                const int entering = i + radius + 1;
                sum -= (leaving >= 0) ? line[static_cast<std::size_t>(leaving)] : 0;
                sum += (entering < inner) ? line[static_cast<std::size_t>(entering)] : 0;
            }
        }
    };
    // Each pass spreads the alpha by the radius, so three rounds at radius 8 reach 24 pixels,
    // within the 32 pixel border that shadowFor() leaves around the shape.
    for (int round = 0; round < 3; ++round) {
        pass(true);
        pass(false);
    }
}

// The card's own look: white, rounded, a thin black border.
class PopupCard : public QWidget
{
    Q_OBJECT

public:
    explicit PopupCard(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("popupPanelCard"));
        // Keeps Qt from filling the whole rectangle first, so the corners outside the rounded
        // shape show what lies beneath.
        setAttribute(Qt::WA_NoSystemBackground);
        auto* layout = new QVBoxLayout(this);
        // Holds the content off the border that paintEvent() draws along the edge.
        layout->setContentsMargins(cardBorder, cardBorder, cardBorder, cardBorder);
        layout->setSpacing(0);
    }

    [[nodiscard]] double radius() const
    {
        // Capped at half the shorter side so the corners never overlap. The shadow uses the same
        // value, which keeps both outlines alike.
        return std::min(AppScale::r(panelRadius), std::min(width(), height()) / 2.0);
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen is centred on its path. Moving the path in by half the border, 1 pixel here, keeps
        // the 2 pixel stroke wholly inside the widget.
        const double half = cardBorder / 2.0;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius(), radius());
        painter.fillPath(shape, Qt::white);
        painter.setPen(QPen(Qt::black, cardBorder));
        painter.drawPath(shape);
    }
};

} // namespace

// Draws the card with its shadow and the open animation (fade, slide from below, scale about the
// centre) without relaying out the panel's content on every frame.
class PopupCardEffect : public QGraphicsEffect
{
    Q_OBJECT

public:
    explicit PopupCardEffect(PopupCard* card)
        : QGraphicsEffect(card)
        , m_card(card)
    {
    }

    void setProgress(double progress)
    {
        m_progress = progress;
        update();
    }

    [[nodiscard]] QRectF boundingRectFor(const QRectF& rect) const override
    {
        // The shadow image reaches 32 pixels past the card on each side and sits 8 lower, and the
        // slide starts 15% of the height below. For a card 200 high that makes 32 + 8 + 30 = 70
        // pixels at the bottom. Keep this in step with draw(), or parts drawn outside may be cut
        // off.
        const double slide = rect.height() * slideShare;
        return rect.adjusted(-2 * shadowBlur, -2 * shadowBlur, 2 * shadowBlur, 2 * shadowBlur + shadowOffsetY + slide);
    }

protected:
    void draw(QPainter* painter) override
    {
        const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
        const QEasingCurve easeOut(QEasingCurve::OutQuad);
        const QEasingCurve overshoot(QEasingCurve::OutBack);
        // At progress 0 the card is transparent, at 0.9 of its size and 15% of its height too low.
        // At 0.5 easeOut gives 0.75, so opacity is 0.75 and a card 200 high is still 0.25 * 30 =
        // 7.5 pixels low. OutBack passes 1 before it settles, so the scale briefly goes a little
        // over full size.
        const double opacity = easeOut.valueForProgress(m_progress);
        const double scale = startScale + (1 - startScale) * overshoot.valueForProgress(m_progress);
        const double slide = (1 - easeOut.valueForProgress(m_progress)) * slideShare * source.height();

        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setOpacity(painter->opacity() * opacity);
        // Moving the origin to the centre, scaling and moving back makes the card grow about its
        // centre. The slide is added before the scaling, so it is not scaled itself.
        painter->translate(source.center() + QPointF(0, slide));
        painter->scale(scale, scale);
        painter->translate(-source.center());
        painter->drawImage(source.topLeft() + QPointF(-2 * shadowBlur, -2 * shadowBlur + shadowOffsetY),
                           shadowFor(source.size().toSize()));
        // At full progress the scale is 1 and the card paints itself directly; before that a
        // pixmap of it is drawn through the transform.
        if (m_progress >= 1) {
            drawSource(painter);
        } else {
            QPoint offset;
            const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
            painter->drawPixmap(offset, pixmap);
        }
        painter->restore();
    }

private:
    const QImage& shadowFor(const QSize& size)
    {
        // The shadow depends on the size alone here; fade, slide and scale are applied by the
        // painter. One blur therefore serves all frames until the card is resized.
        if (m_shadowSize == size && !m_shadow.isNull()) {
            return m_shadow;
        }
        m_shadowSize = size;
        m_shadow = QImage(size + QSize(4 * shadowBlur, 4 * shadowBlur), QImage::Format_ARGB32);
        m_shadow.fill(Qt::transparent);
        {
            // The inner scope ends this painter before blurAlpha() writes to the image's pixels.
            QPainter painter(&m_shadow);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            shape.addRoundedRect(
                QRectF(QPointF(2 * shadowBlur, 2 * shadowBlur), size), m_card->radius(), m_card->radius());
            painter.fillPath(shape, QColor(0, 0, 0, qRound(255 * shadowOpacity)));
        }
        blurAlpha(m_shadow, shadowBlur / 2);
        return m_shadow;
    }

    PopupCard* m_card;
    double m_progress = 0;
    QSize m_shadowSize;
    QImage m_shadow;
};

PopupPanel::PopupPanel(PopupPanelOptions options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_trigger(nullptr)
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("popupPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    DebouncedInkWellOptions inkWell;
    inkWell.throttle = triggerThrottle;
    inkWell.onTap = [this] { toggle(); };
    // Created without a child; rebuildTrigger() below fills it from the trigger builder.
    m_trigger = new DebouncedInkWell(nullptr, std::move(inkWell), this);
    m_trigger->setObjectName(QStringLiteral("popupPanelTrigger"));
    layout->addWidget(m_trigger);
    rebuildTrigger();

    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(static_cast<int>(kAnimationDuration.count()));
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The effect exists only while there is a card, so a value change without one must be
        // ignored.
        if (m_effect != nullptr) {
            m_effect->setProgress(value.toDouble());
        }
    });
    connect(m_animation, &QAbstractAnimation::finished, this, [this] { onAnimationFinished(); });
    // Moves of the trigger inside the window move the panel with it.
    m_trigger->installEventFilter(this);
    // The panel's own moves and resizes also shift the trigger within the window, even when the
    // trigger keeps its place inside the panel.
    installEventFilter(this);
}

PopupPanel::~PopupPanel()
{
    // The flag and the disconnect come first, so that nothing reopens the panel or reacts to the
    // animation during teardown. The card belongs to the window, not to this widget, and would
    // outlive it if it were not removed here.
    m_disposed = true;
    disconnect(m_animation, nullptr, this, nullptr);
    removeOverlay(false);
}

double PopupPanel::positiveFinite(double value)
{
    // NaN, infinite, zero and negative values all become 0.
    return std::isfinite(value) && value > 0 ? value : 0;
}

PopupPanelGeometry PopupPanel::resolvePanelGeometry(
    QSizeF overlaySize, QPointF triggerTopLeft, QPointF offset, double width, double height)
{
    const double overlayWidth = positiveFinite(overlaySize.width());
    const double overlayHeight = positiveFinite(overlaySize.height());
    // A window no larger than both margins together, 24 pixels, gets no margin on that axis, which
    // leaves some room for the panel.
    const double marginX = overlayWidth > 2 * kWindowMargin ? kWindowMargin : 0;
    const double marginY = overlayHeight > 2 * kWindowMargin ? kWindowMargin : 0;
    const QSizeF size(std::min(positiveFinite(width), std::max(0.0, overlayWidth - 2 * marginX)),
                      std::min(positiveFinite(height), std::max(0.0, overlayHeight - 2 * marginY)));
    // The upper bound is raised to the lower one when the panel does not fit beside the margin.
    const auto hold = [](double v, double lower, double upper) {
        return upper <= lower ? lower : std::clamp(v, lower, upper);
    };
    // In an 800 x 600 window, a 300 x 200 panel for a trigger at (700, 20) with offset (0, 40)
    // wants (700, 60). The x range ends at 800 - 300 - 12 = 488, so it is kept at (488, 60).
    const QPointF wanted = triggerTopLeft + offset;
    const QPointF kept(hold(wanted.x(), marginX, overlayWidth - size.width() - marginX),
                       hold(wanted.y(), marginY, overlayHeight - size.height() - marginY));
    // Given relative to the trigger, (-212, 40) in that example; layoutOverlay() adds the
    // trigger's position back.
    return {size, kept - triggerTopLeft};
}

void PopupPanel::setAnimationDuration(std::chrono::milliseconds duration)
{
    m_animation->setDuration(static_cast<int>(duration.count()));
}

void PopupPanel::setOffset(QPointF offset)
{
    m_options.offset = offset;
    scheduleOverlayRebuild();
}

void PopupPanel::setPanelSize(double width, double height)
{
    m_options.width = width;
    m_options.height = height;
    scheduleOverlayRebuild();
}

void PopupPanel::toggle()
{
    // A closing panel still has its card, so a tap then goes to close(), which ignores it, and
    // does not reopen the panel.
    if (m_card == nullptr) {
        showOverlay();
    } else {
        close();
    }
}

void PopupPanel::close()
{
    if (m_card == nullptr || m_phase == Phase::Closing) {
        return;
    }
    setPhase(Phase::Closing);
    m_animation->setDirection(QAbstractAnimation::Backward);
    // If the opening is still running, the change of direction alone turns it back from its
    // current progress. Only a finished animation has to be started, and it then runs from the
    // end.
    if (m_animation->state() != QAbstractAnimation::Running) {
        m_animation->start();
    }
}

void PopupPanel::showOverlay()
{
    if (m_disposed || m_card != nullptr) {
        return;
    }
    // Looked up at each opening, since the panel may have been moved to another window in the
    // meantime.
    m_host = window();
    auto* card = new PopupCard(m_host);
    m_card = card;
    if (m_options.panelBuilder) {
        // The builder may return null, which leaves the card empty. Otherwise the layout makes the
        // content a child of the card, and it is deleted with it.
        if (QWidget* content = m_options.panelBuilder()) {
            card->layout()->addWidget(content);
        }
    }
    m_effect = new PopupCardEffect(card);
    m_effect->setProgress(0);
    // The card takes ownership of the effect; m_effect only refers to it.
    card->setGraphicsEffect(m_effect);
    // Runs once the content is in and before the card is shown, so that it appears in its place.
    layoutOverlay();
    card->show();
    card->raise();
    m_host->installEventFilter(this);
    // Every press in the application passes here first, so a tap outside the card closes the
    // panel and still reaches the widget under it.
    qApp->installEventFilter(this);
    setPhase(Phase::Opening);
    // Must follow the assignment of m_card, from which the builder is told that the panel is open.
    rebuildTrigger();
    m_animation->stop();
    m_animation->setDirection(QAbstractAnimation::Forward);
    m_animation->start();
}

void PopupPanel::removeOverlay(bool redrawTrigger)
{
    if (m_card == nullptr) {
        return;
    }
    // The filters go before the card does, since isOutsideCard() uses the card and the application
    // filter sees every press.
    qApp->removeEventFilter(this);
    if (m_host != nullptr) {
        m_host->removeEventFilter(this);
    }
    // Cleared first because deleting the card deletes the effect too, and the animation's handler
    // tests this pointer.
    m_effect = nullptr;
    delete m_card.data();
    m_card = nullptr;
    m_animation->stop();
    // Set directly and not through setPhase(), so that the trigger already shows its closed view
    // when the signal goes out, and the destructor's call emits nothing.
    m_phase = Phase::Closed;
    if (redrawTrigger && !m_disposed) {
        rebuildTrigger();
        emit phaseChanged(m_phase);
    }
}

void PopupPanel::onAnimationFinished()
{
    // The direction tells which end was reached: backward means the card has faded out and can go,
    // forward means it is fully open.
    if (m_animation->direction() == QAbstractAnimation::Backward) {
        removeOverlay(true);
    } else if (m_card != nullptr) {
        setPhase(Phase::Open);
    }
}

void PopupPanel::setPhase(Phase phase)
{
    if (m_phase == phase) {
        return;
    }
    m_phase = phase;
    emit phaseChanged(phase);
}

void PopupPanel::rebuildTrigger()
{
    if (m_options.triggerBuilder) {
        m_trigger->setChild(m_options.triggerBuilder(m_card != nullptr));
    }
}

void PopupPanel::scheduleOverlayRebuild()
{
    // Several changes in one event, such as a window resize that also moves the trigger, end in a
    // single layout.
    if (m_card == nullptr || m_disposed || m_rebuildPending) {
        return;
    }
    m_rebuildPending = true;
    // After the current event, so the window's layouts have placed the trigger first.
    QTimer::singleShot(0, this, [this] {
        // Reset before the layout runs, so that changes it causes can queue another one.
        m_rebuildPending = false;
        if (!m_disposed) {
            layoutOverlay();
        }
    });
}

void PopupPanel::layoutOverlay()
{
    if (m_card == nullptr || m_host == nullptr) {
        return;
    }
    const QPointF triggerTopLeft = m_trigger->mapTo(m_host, QPoint(0, 0));
    const auto geometry =
        resolvePanelGeometry(m_host->size(), triggerTopLeft, m_options.offset, m_options.width, m_options.height);
    m_card->setGeometry(QRectF(triggerTopLeft + geometry.offset, geometry.size).toRect());
    // Hides the card while the trigger is hidden within the window, for example on a page that is
    // not current. The panel stays open, and a later layout shows the card again.
    m_card->setVisible(m_trigger->isVisibleTo(m_host));
    m_card->raise();
}

bool PopupPanel::isOutsideCard(QObject* watched, const QEvent* event) const
{
    auto* target = qobject_cast<QWidget*>(watched);
    // Presses in other windows, such as a dialog opened from the panel, do not count as outside.
    // Receivers that are not widgets are skipped too.
    if (target == nullptr || target->window() != m_host) {
        return false;
    }
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    // The event's local position is relative to the widget that was pressed, so the global one is
    // mapped into the card.
    const QPoint local = m_card->mapFromGlobal(mouse->globalPosition().toPoint());
    return !m_card->rect().contains(local);
}

bool PopupPanel::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // The second press of a double click arrives as this type and not as a press.
    case QEvent::MouseButtonDblClick:
        if (m_card != nullptr && isOutsideCard(watched, event)) {
            close();
        }
        break;
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
        // The application filter delivers these events for every widget, but only these three
        // affect the card's place. One event may come through two filters; the pending flag merges
        // them.
        if (watched == m_host || watched == m_trigger || watched == this) {
            scheduleOverlayRebuild();
        }
        break;
    default:
        break;
    }
    // Nothing is consumed, so the press that closes the panel also acts on the widget it hit.
    return false;
}

WindowToolTips::WindowToolTips(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("windowToolTips"));
}

void WindowToolTips::install()
{
    auto* app = QCoreApplication::instance();
    // A filter already among the application's children makes a repeated call do nothing. The
    // application owns the filter.
    if (app == nullptr || app->findChild<WindowToolTips*>(QString(), Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    app->installEventFilter(new WindowToolTips(app));
}

QLabel* WindowToolTips::shownTip(const QWidget* window)
{
    if (window == nullptr) {
        return nullptr;
    }
    for (QLabel* tip : window->findChildren<QLabel*>(QStringLiteral("windowToolTip"), Qt::FindDirectChildrenOnly)) {
        if (tip->isVisible()) {
            return tip;
        }
    }
    return nullptr;
}

bool WindowToolTips::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Passed on unhandled, so that Qt can offer the event to the parent widget, which may have
        // a tooltip text.
        if (widget == nullptr || widget->toolTip().isEmpty()) {
            return QObject::eventFilter(watched, event);
        }
        show(widget, static_cast<QHelpEvent*>(event)->globalPos());
        return true; // the platform's own tooltip window is not opened
    }
    case QEvent::Leave:
    case QEvent::Hide:
        // Other widgets send these events all the time; only the one whose tip is shown may take
        // it down.
        if (watched == m_owner.data()) {
            hide();
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        hide();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void WindowToolTips::show(QWidget* owner, const QPoint& globalPos)
{
    QWidget* window = owner->window();
    // One label is reused as long as the window stays the same. For another window it is deleted
    // and made anew as that window's child. If its window was destroyed, the QPointer is already
    // null.
    if (m_tip == nullptr || m_tip->parentWidget() != window) {
        delete m_tip.data();
        m_tip = new QLabel(window);
        m_tip->setObjectName(QStringLiteral("windowToolTip"));
        m_tip->setTextFormat(Qt::PlainText);
        m_tip->setWordWrap(true);
        // Otherwise a label under the pointer would take the mouse from the owner, whose Leave
        // event would hide the tip at once.
        m_tip->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_tip->setAutoFillBackground(true);
        m_tip->setMargin(8);
        m_tip->setStyleSheet(QStringLiteral(
            "QLabel { background: #FFFFFF; color: #1F2937; border: 1px solid #D1D5DB; border-radius: 6px; }"));
    }
    m_owner = owner;
    m_tip->setText(owner->toolTip());
    m_tip->setMaximumWidth(360);
    m_tip->adjustSize();
    const QSize size = m_tip->sizeHint().boundedTo(QSize(360, window->height()));
    m_tip->resize(size);
    // Below and to the right of the pointer, as a platform tooltip sits, held inside the window.
    QPoint at = window->mapFromGlobal(globalPos) + QPoint(12, 18);
    const int margin = static_cast<int>(PopupPanel::kWindowMargin);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. In a window 400 wide, a tip 200 wide wanted at 312 is moved to 400 - 200 - 12 =
    // 188.
    at.setX(std::clamp(at.x(), margin, std::max(margin, window->width() - size.width() - margin)));
    // With no room below, the tip goes above the pointer. In a window 300 high with the pointer at
    // 270, a tip 40 high would end at 328, past 288, so it moves to 270 - 40 - 8 = 222.
    if (at.y() + size.height() > window->height() - margin) {
        at.setY(window->mapFromGlobal(globalPos).y() - size.height() - 8);
    }
    // Applied last, so the top edge wins when the tip fits neither below nor above.
    at.setY(std::max(margin, at.y()));
    m_tip->move(at);
    m_tip->show();
    m_tip->raise();
}

void WindowToolTips::hide()
{
    // Forgotten even if the label is gone, so that a later Leave of the old owner is ignored.
    m_owner = nullptr;
    if (m_tip != nullptr) {
        m_tip->hide();
    }
}

} // namespace qv

#include "popup_panel.moc"
