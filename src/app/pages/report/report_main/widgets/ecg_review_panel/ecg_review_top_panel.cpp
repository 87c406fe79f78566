#include "ecg_review_top_panel.h"

#include "common/widgets/rounded_card.h"
#include "ecg_channel_toolbar.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_channel_view.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

constexpr int kBadgeInset = 12;
constexpr int kCardRadius = 10;

} // namespace

EcgReviewTopPanel::EcgReviewTopPanel(ReplayCacheController& controller,
                                     int selectedChannel,
                                     int channelCount,
                                     bool bottomVisible,
                                     EcgTimeSelectionNotifier& selection,
                                     Callbacks callbacks,
                                     QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_dropdown(new EcgChannelDropdown(selectedChannel,
                                        std::move(callbacks.onChannelChanged),
                                        controller.readyChannelCacheCount() > 7,
                                        channelCount))
    , m_toggle(new ToolbarToggleButton(std::move(callbacks.onToggleBottom)))
    , m_view(new EcgTiledChannelView(controller, selectedChannel, 10, selection, callbacks.onSelectionChanged))
    , m_badge(new ChannelCacheProgressBadge(controller, this))
{
    setObjectName(QStringLiteral("ecgReviewTopPanel"));
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 8, 12, 8);
    toolbar->setSpacing(0);
    toolbar->addWidget(m_dropdown);
    toolbar->addSpacing(10);
    toolbar->addStretch(1);
    toolbar->addWidget(m_toggle);

    auto* divider = new QWidget;
    divider->setObjectName(QStringLiteral("ecgReviewTopDivider"));
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: #E5E7EB;"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    column->addLayout(toolbar);
    column->addWidget(divider);
    column->addWidget(m_view, 1);

    m_badge->installEventFilter(this);
    // The rows' scrollbar sits in a box of its own that the list moves and sizes.
    m_view->rowList()->verticalScrollBar()->parentWidget()->installEventFilter(this);
    // The layout took the rows in after the badge: a badge shown from the start would stay under them.
    m_badge->raise();
    setInputs(selectedChannel, channelCount, bottomVisible);
}

void EcgReviewTopPanel::setInputs(int selectedChannel, int channelCount, bool bottomVisible)
{
    if (!m_controller) {
        return;
    }
    const ReplayCacheController& c = *m_controller;
    m_dropdown->setInputs(selectedChannel, c.readyChannelCacheCount() > 7, channelCount);
    if (m_view->channel() != selectedChannel) {
        m_view->setChannel(selectedChannel);
    }
    m_toggle->setBottomVisible(bottomVisible);
    const bool badgeShown = !c.building() && !c.allChannelCachesReady();
    if (badgeShown) {
        m_badge->refresh();
    }
    if (badgeShown != m_badge->isVisibleTo(this)) {
        m_badge->setVisible(badgeShown);
        m_badge->raise();
    }
}

void EcgReviewTopPanel::placeBadge()
{
    // The corner is the rows' one, left of their scrollbar: over it the badge would hide part of
    // the bar, and each of its repaints would paint the bar under it again.
    int right = width();
    const QWidget* bar = m_view->rowList()->verticalScrollBar();
    if (bar->isVisibleTo(this)) {
        right = std::min(right, bar->mapTo(this, QPoint(0, 0)).x());
    }
    m_badge->move(right - kBadgeInset - m_badge->width(), height() - kBadgeInset - m_badge->height());
}

void EcgReviewTopPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeBadge();
}

bool EcgReviewTopPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The badge grows and shrinks with its text; its right edge stays put.
    if (watched == m_badge && event->type() == QEvent::Resize) {
        placeBadge();
    }
    const QEvent::Type type = event->type();
    if (watched != m_badge
        && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide)) {
        placeBadge();
    }
    return QWidget::eventFilter(watched, event);
}

void EcgReviewTopPanel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // What floats over the rows (the cache badge, repainted with each new figure of a channel build)
    // repaints the card under it: inside the border and clear of the rounded corners the card is
    // plain white, which the whole rounded outline would only give again at many times the cost.
    const QRect inside = rect().adjusted(2, kCardRadius + 2, -2, -(kCardRadius + 2));
    if (inside.contains(event->region().boundingRect())) {
        for (const QRect& part : event->region()) {
            painter.fillRect(part, Qt::white);
        }
        return;
    }
    paintRoundedCard(painter, rect(), kCardRadius, QColor(0xE5, 0xE7, 0xEB), Qt::white);
}

} // namespace qv
