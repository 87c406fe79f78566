/*
 * Builds the panel's child widgets and keeps their geometry, visibility and inputs in step with
 * the split. Controller changes, resizes, channel choices, toggles and handle drags change some
 * state and then call rebuild(), which computes m_layout from m_split and the current height and
 * hands it to placeChildren(). The drag and toggle handlers take their upper bound from the
 * m_layout of the previous rebuild. The header, the top panel and the detail view are given the
 * same selection object, which must outlive them.
 */
#include "ecg_review_panel_widget.h"

#include "common/utils/app_scale.h"
#include "ecg_frame_issue_warning.h"
#include "ecg_review_fold_hints.h"
#include "ecg_review_split_handle.h"
#include "ecg_review_top_panel.h"
#include "pages/report/report_main/widgets/ecg_view_bottom/ecg_selection_detail_view.h"
#include "pages/report/report_main/widgets/ecg_view_header/ecg_view_header.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"

#include <QResizeEvent>

#include <algorithm>

namespace qv {

namespace {

QRect rowRect(int width, double y, double height)
{
    // Both edges are rounded, not the height, so neighbouring rows meet exactly: a row at 10.4
    // with height 10.4 covers 10 to 21, and the next one, at 20.8, starts at 21.
    const int top = qRound(y);
    return {0, top, width, std::max(0, qRound(y + height) - top)};
}

} // namespace

EcgReviewPanel::EcgReviewPanel(ReplayCacheController& controller, int channelCount, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_channelCount(channelCount)
    , m_selection(std::make_unique<EcgTimeSelectionNotifier>())
{
    setObjectName(QStringLiteral("ecgReviewPanel"));
    m_header = new EcgReviewHeaderBar(controller, *m_selection, AppScale::h(120), 10, this);
    m_banner = new FrameIssueWarningBanner(controller, this);
    // The views write into the shared selection and listen to it: the callbacks do nothing.
    m_topPanel = new EcgReviewTopPanel(controller,
                                       m_selectedChannel,
                                       m_channelCount,
                                       true,
                                       *m_selection,
                                       {.onChannelChanged = [this](int channel) { onChannelChanged(channel); },
                                        .onToggleBottom = [this] { toggleBottomQuick(); },
                                        .onSelectionChanged = [](const EcgTimeSelectionPtr&) {}},
                                       this);
    m_topHint = new CollapsedPanelHint(CollapsedKind::top, this);
    m_handle = new AlwaysHandleBar({.onActiveChanged = [this](bool active) { onHandleActiveChanged(active); },
                                    .onDragUpdate = [this](double dy) { onHandleDragUpdate(dy); },
                                    .onDragEnd = [this](double vy) { onHandleDragEnd(vy); }},
                                   EcgReviewPanelLayout::kHandleHeight,
                                   this);
    m_bottomPane = new QWidget(this);
    m_bottomPane->setObjectName(QStringLiteral("ecgReviewBottomPane"));
    m_detail = new EcgSelectionDetailView(
        controller, *m_selection, [](const EcgTimeSelectionPtr&) {}, m_channelCount, m_bottomPane);
    m_bottomHint = new CollapsedPanelHint(CollapsedKind::bottom, this);
    m_topFloating = new FloatingFoldHint(CollapsedKind::top, this);
    m_bottomFloating = new FloatingFoldHint(CollapsedKind::bottom, this);
    m_topFloating->hide();
    m_bottomFloating->hide();

    // Connected once the children exist, since onCtl() uses them at once. The connection is kept
    // so that the destructor can cut it first.
    m_controllerConnection = connect(&controller, &ReplayCacheController::changed, this, [this] { onCtl(); });
    rebuild();
}

EcgReviewPanel::~EcgReviewPanel()
{
    // A notification arriving while the children are being deleted would otherwise reach onCtl()
    // and its dangling pointers.
    disconnect(m_controllerConnection);
    // The views listen to the selection this panel owns: they go first.
    const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Left to QWidget's destructor, the children would die after m_selection, because members are
    // destroyed before the base class. The list holds direct children only: m_detail goes with
    // m_bottomPane and must not be deleted twice.
    qDeleteAll(children);
}

void EcgReviewPanel::setChannelCount(int channelCount)
{
    if (channelCount == m_channelCount) {
        return;
    }
    m_channelCount = channelCount;
    if (m_selectedChannel >= channelCount) {
        m_selectedChannel = 0;
    }
    // The top panel gets the count through placeChildren(), but the detail view has to be told
    // here. Fewer channels also lower naturalBottom, so the rebuild may clamp the split.
    m_detail->setChannelCount(channelCount);
    rebuild();
}

void EcgReviewPanel::onCtl()
{
    // Seeding goes first, as it may replace the selection and the channel that the next two calls
    // show.
    syncDefaultSelectionForSession();
    m_header->refresh();
    rebuild();
}

void EcgReviewPanel::rebuild()
{
    // The QPointer is null once the controller is destroyed; the panel then keeps its last layout.
    if (!m_controller) {
        return;
    }
    ++m_rebuilds;
    const EcgReviewPanelLayoutInputs inputs{.offeredHeight = static_cast<double>(height()),
                                            .channelCount = m_channelCount,
                                            .hasFrameIssues = m_controller->hasFrameIssues()};
    if (m_split.initialized || (isVisible() && height() > 0)) {
        m_layout = layoutEcgReviewPanel(inputs, m_split);
    } else {
        // Not shown or not laid out yet: the height is a placeholder, so the first split waits for
        // the real one.
        EcgReviewPanelSplit probe = m_split;
        // The probe takes the initialisation and is dropped, so m_split remains uninitialised and
        // the first real height still decides the half-and-half split.
        m_layout = layoutEcgReviewPanel(inputs, probe);
    }
    placeChildren();
}

void EcgReviewPanel::placeChildren()
{
    const EcgReviewPanelLayout& l = m_layout;
    const ReplayCacheController& c = *m_controller;
    const int w = width();

    m_header->setGeometry(rowRect(w, 0, l.headerHeight));

    const bool bannerShown = l.bannerHeight > 0;
    if (bannerShown) {
        m_banner->refresh();
        m_banner->setGeometry(rowRect(w, l.headerHeight, l.bannerHeight));
    }
    m_banner->setVisible(bannerShown);

    const QRect topBox = rowRect(w, l.topY(), l.topHeight);
    const bool topPanelShown = !l.topHidden && !l.topCompact;
    // A hidden upper pane is compact too, hence both tests: from 140 up the panel shows, below
    // that the hint, and at 0.5 or less neither.
    const bool topHintShown = !l.topHidden && l.topCompact;
    if (topPanelShown) {
        m_topPanel->setGeometry(topBox);
        m_topPanel->setInputs(m_selectedChannel, m_channelCount, !l.bottomHidden);
    } else {
        // The toolbar keeps its inputs for when the pane comes back.
        m_topPanel->setInputs(m_selectedChannel, m_channelCount, !l.bottomHidden);
    }
    m_topPanel->setVisible(topPanelShown);
    if (topHintShown) {
        m_topHint->setGeometry(topBox);
        m_topHint->setBuilding(c.building());
    }
    m_topHint->setVisible(topHintShown);

    m_handle->setGeometry(rowRect(w, l.handleY(), EcgReviewPanelLayout::kHandleHeight));
    // The upper side counts as collapsed as soon as its hint takes over, the lower side not until
    // it is hidden.
    m_handle->setCollapsed(l.topCompact, l.bottomHidden);

    const QRect bottomBox = rowRect(w, l.bottomY(), l.bottomHeight);
    const bool bottomHintShown = l.bottomShowsHint();
    // At 50 the detail pane shows, at 25 the hint replaces it, at 10 the pane is back as a thin
    // strip, and at 0.5 or less both are gone.
    const bool detailShown = !l.bottomHidden && !bottomHintShown;
    if (detailShown) {
        m_bottomPane->setGeometry(bottomBox);
        const int padX = qRound(AppScale::w(8));
        m_detail->setGeometry(m_bottomPane->rect().adjusted(padX, padX, -padX, -padX));
    }
    m_bottomPane->setVisible(detailShown);
    if (bottomHintShown) {
        m_bottomHint->setGeometry(bottomBox);
    }
    m_bottomHint->setVisible(bottomHintShown);

    const auto placeFloating = [w](FloatingFoldHint* hint, bool shown, double top) {
        if (shown) {
            const QSize size = hint->sizeHint();
            hint->setGeometry((w - size.width()) / 2, qRound(top), size.width(), size.height());
            // The note overlaps its sibling panes, so it has to be on top of them.
            hint->raise();
        }
        hint->setVisible(shown);
    };
    placeFloating(m_bottomFloating, m_handleDragging && l.bottomHidden, l.bottomFloatingHintTop());
    placeFloating(m_topFloating, m_handleDragging && l.topHidden, l.topFloatingHintTop());
}

void EcgReviewPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rebuild();
}

void EcgReviewPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Resizes that came before the panel was visible used a probe, so the first show has to fix
    // the split itself.
    if (!m_split.initialized) {
        rebuild();
    }
}

void EcgReviewPanel::toggleBottomQuick()
{
    toggleEcgReviewBottom(m_split, m_layout.maxBottom);
    rebuild();
}

void EcgReviewPanel::onHandleActiveChanged(bool active)
{
    m_handleDragging = active;
    rebuild();
}

// dy is the step since the last move, not the distance from the press. Steps past a bound are
// lost: at height 0, a step of 30 down and then 10 up gives 10, although the pointer is still
// below where it started.
void EcgReviewPanel::onHandleDragUpdate(double dy)
{
    // Dragging the handle down shrinks the lower pane.
    m_split.bottomHeight = std::clamp(m_split.bottomHeight - dy, 0.0, std::max(0.0, m_layout.maxBottom));
    rebuild();
}

void EcgReviewPanel::onHandleDragEnd(double vy)
{
    // The handle reports the end of the drag before this call, so the floating notes are already
    // hidden when the pane snaps.
    m_split.bottomHeight = snapEcgReviewBottom(m_split.bottomHeight, m_layout.maxBottom, vy);
    rebuild();
}

void EcgReviewPanel::onChannelChanged(int channel)
{
    if (channel == m_selectedChannel) {
        return;
    }
    m_selectedChannel = channel;
    rebuild();
}

} // namespace qv
