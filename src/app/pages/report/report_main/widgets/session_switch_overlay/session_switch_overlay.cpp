/*
 * Shows a modal progress card over a whole window while a longer switch runs. The handle object
 * keeps the text, progress and cancel action, and on its first update creates a layer as a child
 * of its context's window; later updates hand new values to that same layer. The layer follows the
 * window's size through an event filter, dims what lies beneath and swallows mouse, wheel and key
 * input. Hiding drops the layer but lets a later update build a new one, while disposing ends that
 * for good.
 */
#include "session_switch_overlay.h"

#include "common/style/app_theme.h"
#include "common/utils/unit_share.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/progress/app_gradient_progress_bar.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr int kCardWidth = 320;
constexpr double kOverlayCardRadius = 16;

// The white rounded card; the shadow comes from its effect.
class SwitchCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()), kOverlayCardRadius, kOverlayCardRadius);
    }
};

} // namespace

// The card comes first in the member order because the labels, bar and button take it as their
// parent while this list runs. Qt's parent tree owns them all, so deleting the layer frees them
// too.
SessionSwitchOverlayLayer::SessionSwitchOverlayLayer(QWidget* window)
    : QWidget(window)
    , m_card(new SwitchCard(this))
    , m_title(new QLabel(m_card))
    , m_message(new QLabel(m_card))
    , m_bar(new AppGradientProgressBar(
          AppGradientProgressBarOptions{
              .value = 0.0, .height = 12, .backgroundColor = QColor(0xEE, 0xF0, 0xF4), .minVisibleShare = 0.02},
          m_card))
    , m_percent(new QLabel(m_card))
    , m_cancel(
          new DeviceButton(DeviceButtonOptions{.width = 120, .height = 50, .text = QStringLiteral("取消")}, m_card))
{
    setObjectName(QStringLiteral("sessionSwitchOverlay"));
    m_card->setObjectName(QStringLiteral("sessionSwitchCard"));
    m_title->setObjectName(QStringLiteral("sessionSwitchTitleLabel"));
    m_message->setObjectName(QStringLiteral("sessionSwitchStageLabel"));
    m_bar->setObjectName(QStringLiteral("sessionSwitchProgressBar"));
    m_percent->setObjectName(QStringLiteral("sessionSwitchPercentLabel"));
    m_cancel->setObjectName(QStringLiteral("sessionSwitchCancelButton"));

    // Plain text keeps markup characters in a caller's message visible as typed instead of being
    // rendered.
    for (QLabel* label : {m_title, m_message, m_percent}) {
        label->setTextFormat(Qt::PlainText);
    }
    m_title->setFont(AppTheme::font(18, QFont::Bold));
    m_title->setStyleSheet(QStringLiteral("color: #1F2937;"));
    m_message->setFont(AppTheme::font(14));
    m_message->setStyleSheet(QStringLiteral("color: #6B7280;"));
    m_message->setWordWrap(true);
    m_percent->setFont(AppTheme::font(13));
    m_percent->setStyleSheet(QStringLiteral("color: #4B5563;"));
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_bar->setFixedHeight(12);
    m_cancel->setOnPressed([this] {
        if (m_onCancel) {
            // The action may hide this layer: run a copy.
            const std::function<void()> action = m_onCancel;
            action();
        }
    });

    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 60));
    m_card->setGraphicsEffect(shadow);
    m_card->setFixedWidth(kCardWidth);

    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(10);
    column->addWidget(m_title);
    column->addWidget(m_message);
    column->addSpacing(4);
    column->addWidget(m_bar);
    column->addWidget(m_percent);
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 4, 0, 0);
    actions->addStretch(1);
    actions->addWidget(m_cancel);
    column->addLayout(actions);

    // Focus by click as well as by Tab: a click on the dimmed area gives the layer the focus, so
    // later keys land here.
    setFocusPolicy(Qt::StrongFocus);
    window->installEventFilter(this);
    // The filter reports only later resizes, so the first geometry is set by hand.
    setGeometry(window->rect());
}

void SessionSwitchOverlayLayer::present(const QString& title,
                                        const QString& message,
                                        double progress,
                                        std::function<void()> onCancel)
{
    m_title->setText(title);
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    m_bar->setValue(progress);
    m_percent->setText(SessionSwitchOverlay::percentText(progress));
    m_onCancel = std::move(onCancel);
    m_cancel->setVisible(static_cast<bool>(m_onCancel));
    placeCard();
    update();
}

void SessionSwitchOverlayLayer::placeCard()
{
    m_card->adjustSize();
    // Centres the card by its top-left corner. In a 1000 x 600 window the centre is (499, 299), so
    // a card 200 high goes to (339, 199).
    const QSize size(kCardWidth, m_card->sizeHint().height());
    m_card->setGeometry(QRect(rect().center() - QPoint(size.width() / 2, size.height() / 2), size));
}

bool SessionSwitchOverlayLayer::eventFilter(QObject* watched, QEvent* event)
{
    // The window's own resize handling must still run, so the event is passed on and not consumed.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        placeCard();
    }
    return QWidget::eventFilter(watched, event);
}

void SessionSwitchOverlayLayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * 0.24)));
}

// The switch holds the page until it ends or is cancelled: nothing beneath gets any input.
void SessionSwitchOverlayLayer::mousePressEvent(QMouseEvent* event)
{
    // An event that a widget ignores goes on to its parent, here the window; accepting it ends
    // that route, also for clicks the card and its labels let through.
    event->accept();
}

void SessionSwitchOverlayLayer::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void SessionSwitchOverlayLayer::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void SessionSwitchOverlayLayer::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void SessionSwitchOverlayLayer::keyPressEvent(QKeyEvent* event)
{
    event->accept();
}

void SessionSwitchOverlayLayer::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
}

bool SessionSwitchOverlayLayer::focusNextPrevChild(bool)
{
    // Tab stays on the layer or its cancel button instead of reaching the page beneath.
    QWidget* focused = QApplication::focusWidget();
    // There are two stops at most, so the direction does not matter: from the button the focus
    // goes to the layer, from anywhere else to the button if it can be used.
    if (m_cancel->isVisible() && m_cancel->isEnabled() && focused != m_cancel) {
        m_cancel->setFocus(Qt::TabFocusReason);
    } else {
        setFocus(Qt::TabFocusReason);
    }
    return true;
}

std::unique_ptr<SessionSwitchOverlay> SessionSwitchOverlay::attach(QWidget* context)
{
    return std::unique_ptr<SessionSwitchOverlay>(new SessionSwitchOverlay(context));
}

SessionSwitchOverlay::SessionSwitchOverlay(QWidget* context)
    : m_context(context)
{
}

SessionSwitchOverlay::~SessionSwitchOverlay()
{
    dispose();
}

void SessionSwitchOverlay::showOrUpdate(std::function<void()> onCancel, const QString& message, double progress)
{
    if (m_disposed) {
        return;
    }
    m_title = kTitle;
    m_message = message;
    m_progress = clamp01(progress);
    m_onCancel = std::move(onCancel);
    // The values above are stored even when there is no window to show them in; the next call then
    // tries again.
    if (!m_entry) {
        QWidget* window = m_context ? m_context->window() : nullptr;
        if (window == nullptr) {
            return;
        }
        m_entry = new SessionSwitchOverlayLayer(window);
        // Filled before it is shown, so its first paint already has the right text and card size.
        // Focus is taken only on this first show: an update must not pull it away from the cancel
        // button.
        m_entry->present(m_title, m_message, m_progress, m_onCancel);
        m_entry->show();
        m_entry->raise();
        m_entry->setFocus(Qt::PopupFocusReason);
        return;
    }
    m_entry->present(m_title, m_message, m_progress, m_onCancel);
    m_entry->raise();
}

void SessionSwitchOverlay::hide()
{
    if (!m_entry) {
        return;
    }
    SessionSwitchOverlayLayer* entry = m_entry;
    // Cleared first, so isShowing() is false at once and a following showOrUpdate() makes a new
    // layer while the old one waits for its deletion.
    m_entry = nullptr;
    entry->hide();
    // Later: a cancel that hides the layer is still running inside its button.
    entry->deleteLater();
}

void SessionSwitchOverlay::dispose()
{
    if (m_disposed) {
        return;
    }
    // From here on showOrUpdate() returns at once, and the destructor's own call finds nothing
    // left to do.
    m_disposed = true;
    hide();
}

QString SessionSwitchOverlay::percentText(double progress)
{
    // 0.374 gives "37%", 0.375 gives "38%" as halves round up, and 1.4 is first limited to 1 and
    // gives "100%".
    return QString::number(static_cast<long long>(std::round(clamp01(progress) * 100))) + QLatin1Char('%');
}

} // namespace qv
