/*
 * Shows the ECG of the selected time as scrolling rows, one per visible channel, with scores
 * beside them and a time axis below. Selection changes enter through onSel(), controller changes
 * through onControllerChanged(); both settle the cursor and any load, then call rebuild().
 * rebuild() drops what belonged to an earlier session, lays the column out and passes inputs to
 * the canvas, score column and axis, which repaint only on a difference. m_horizontalDragging
 * changes how both listeners treat the cursor and loads, and m_detailData supplies the samples and
 * score frames.
 */
#include "ecg_selection_detail_view.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/common_util.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/util/ctrl_wheel_selection_region.h"
#include "pages/report/report_main/widgets/util/replay_series_readers.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

// Construction, layout and the two listeners of the selection detail view, and its small widgets.
// Loads are in ecg_selection_detail_view_loads.cpp, gestures in ecg_selection_detail_view_gestures.cpp.

namespace qv {

namespace {

const QColor kDetailMutedText{0x6B, 0x72, 0x80};
const QColor kButtonText{0x37, 0x41, 0x51};
const QColor kScoreBackground{0xFF, 0xFA, 0xFA};
const QColor kScoreBorder{0xE5, 0xE7, 0xEB};
const QColor kNoScore{0x9C, 0xA3, 0xAF};

QString colourName(const QColor& colour)
{
    return colour.name(QColor::HexRgb);
}

// Compares by value, so rebuild() can keep the list object it already handed out; two missing
// lists count as the same. A NaN score does not equal itself, so a list holding one counts as
// changed.
bool sameScores(const EcgTimeList& shown, const std::optional<std::vector<double>>& now)
{
    if (!now) {
        return shown == nullptr;
    }
    return shown != nullptr && *shown == *now;
}

} // namespace

// ---- canvas, time axis, score column, toolbar ----

EcgSelectionDetailCanvas::EcgSelectionDetailCanvas(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ecgSelectionDetailCanvas"));
    // Qt no longer clears the background, so paintEvent() must cover the whole area it is asked
    // for, also when there is no selection; otherwise old pixels would stay.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void EcgSelectionDetailCanvas::setInputs(EcgSelectionDetailInputs inputs)
{
    // Has to come before the move below, which overwrites the old inputs and empties the new ones.
    if (!ecgSelectionDetailShouldRepaint(m_inputs, inputs)) {
        return;
    }
    m_inputs = std::move(inputs);
    update();
}

void EcgSelectionDetailCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (!m_inputs.selection) {
        painter.fillRect(rect(), Qt::white);
        return;
    }
    // The painter lays its own white ground. The rows scroll: only those in the part shown are drawn.
    paintEcgSelectionDetail(painter, size(), m_inputs, QRectF(event->rect()));
}

EcgSelectionTimeAxis::EcgSelectionTimeAxis(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ecgSelectionTimeAxis"));
}

void EcgSelectionTimeAxis::setWindow(double startTs, double endTs)
{
    if (!ecgSelectionTimeAxisShouldRepaint(m_startTs, m_endTs, startTs, endTs)) {
        return;
    }
    m_startTs = startTs;
    m_endTs = endTs;
    update();
}

void EcgSelectionTimeAxis::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintEcgSelectionTimeAxis(painter, size(), m_startTs, m_endTs);
}

EcgSelectionScoreColumn::EcgSelectionScoreColumn(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ecgSelectionScoreColumn"));
}

// The lists are shared pointers, compared by identity and not by content. That works because
// rebuild() hands over the same object while the contents stay; a caller that built a new list for
// each call would cause a repaint each time.
void EcgSelectionScoreColumn::setInputs(double rowHeight,
                                        double headerHeight,
                                        EcgChannelList channels,
                                        EcgTimeList scores)
{
    if (rowHeight == m_rowHeight && headerHeight == m_headerHeight && channels == m_channels && scores == m_scores) {
        return;
    }
    m_rowHeight = rowHeight;
    m_headerHeight = headerHeight;
    m_channels = std::move(channels);
    m_scores = std::move(scores);
    update();
}

// Scores are indexed by channel number, not by row: with channel 0 hidden, row 0 reads score 1. A
// missing, infinite or NaN score gives nothing, which is drawn as a dash, and a negative one
// becomes 0.
std::optional<double> EcgSelectionScoreColumn::scoreOf(const EcgTimeList& scores, int channel)
{
    if (!scores || channel < 0 || static_cast<std::size_t>(channel) >= scores->size()) {
        return std::nullopt;
    }
    const double score = (*scores)[static_cast<std::size_t>(channel)];
    if (!std::isfinite(score)) {
        return std::nullopt;
    }
    return std::max(score, 0.0);
}

// One text per entry of m_channels, in the same order; paintEvent() relies on this when it uses
// the row number as an index into both.
QStringList EcgSelectionScoreColumn::cellTexts() const
{
    QStringList texts;
    if (!m_channels) {
        return texts;
    }
    for (const int channel : *m_channels) {
        const std::optional<double> score = scoreOf(m_scores, channel);
        texts << (score ? QString::number(*score, 'f', 1) : QStringLiteral("-"));
    }
    return texts;
}

void EcgSelectionScoreColumn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kScoreBackground);
    painter.setPen(QPen(kScoreBorder, 1));
    painter.drawLine(QPointF(0.5, 0), QPointF(0.5, height()));

    const QFont headerFont = AppTheme::font(AppScale::sp(10), QFont::Bold);
    painter.setFont(headerFont);
    painter.setPen(kDetailMutedText);
    painter.drawText(QRectF(0, 0, width(), m_headerHeight), Qt::AlignCenter, QStringLiteral("评分"));
    if (!m_channels || m_rowHeight <= 0) {
        return;
    }
    const QStringList texts = cellTexts();
    const double inset = AppScale::w(6);
    const double fullSize = AppScale::sp(42);
    for (int r = 0; r < texts.size(); ++r) {
        const double top = m_headerHeight + r * m_rowHeight;
        painter.setPen(QPen(kScoreBorder, 1));
        painter.drawLine(QPointF(0, top + 0.5), QPointF(width(), top + 0.5));
        const QRectF cell(inset, top, std::max(0.0, width() - 2 * inset), m_rowHeight);
        // One line, shrunk to fit the cell, never enlarged.
        QFont font = AppTheme::font(fullSize, QFont::Bold);
        const QFontMetricsF metrics(font);
        const double textWidth = metrics.horizontalAdvance(texts[r]);
        const double textHeight = metrics.height();
        // The tighter of width and height decides. Text 100 wide in a cell 80 wide gives 0.8, and
        // a fullSize of 42 then becomes floor(33.6) = 33 pixels. The guards avoid dividing by
        // zero.
        const double fit = std::min(
            {1.0, textWidth > 0 ? cell.width() / textWidth : 1.0, textHeight > 0 ? cell.height() / textHeight : 1.0});
        if (fit < 1.0) {
            font.setPixelSize(std::max(1, static_cast<int>(std::floor(fullSize * fit))));
        }
        const std::optional<double> score = scoreOf(m_scores, (*m_channels)[static_cast<std::size_t>(r)]);
        painter.setFont(font);
        painter.setPen(score ? getScoreColor(*score) : kNoScore);
        painter.drawText(cell, Qt::AlignCenter, texts[r]);
    }
}

EcgSelectionFilterToolbar::EcgSelectionFilterToolbar(std::function<void()> onClear, QWidget* parent)
    : QWidget(parent)
    , m_countLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("ecgSelectionFilterToolbar"));
    m_countLabel->setObjectName(QStringLiteral("ecgSelectionHiddenCountLabel"));
    m_countLabel->setTextFormat(Qt::PlainText);
    m_countLabel->setFont(AppTheme::font(AppScale::sp(12), QFont::Bold));
    m_countLabel->setStyleSheet(QStringLiteral("color: %1;").arg(colourName(kDetailMutedText)));

    auto* text = new QLabel(QStringLiteral("取消筛选"));
    text->setAlignment(Qt::AlignCenter);
    text->setFont(AppTheme::font(AppScale::sp(12), QFont::Bold));
    text->setStyleSheet(QStringLiteral("QLabel { color: %1; background: #F6F7FB; border: 1px solid #E0E0E0;"
                                       " border-radius: %2px; padding: 0px %3px; }")
                            .arg(colourName(kButtonText))
                            .arg(AppScale::r(8))
                            .arg(AppScale::w(10)));
    DebouncedInkWellOptions options;
    options.throttle = std::chrono::milliseconds(200);
    options.radius = AppScale::r(8);
    // The callback is moved into the tap handler, which outlives this constructor; it may be
    // empty, so it is tested on each tap.
    options.onTap = [clear = std::move(onClear)] {
        if (clear) {
            clear();
        }
    };
    auto* button = new DebouncedInkWell(text, std::move(options), this);
    button->setObjectName(QStringLiteral("ecgSelectionClearFilterButton"));
    m_clearButton = button;
}

// The label's width follows its text and its place is measured from the button, so a new count
// needs a new layout.
void EcgSelectionFilterToolbar::setHiddenCount(int count)
{
    m_countLabel->setText(QStringLiteral("已隐藏 ") + QString::number(count) + QStringLiteral(" 个通道"));
    layoutContent();
}

void EcgSelectionFilterToolbar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutContent();
}

// Places from the right edge inwards. At a scale of 1 and 400 wide, a button of 80 starts at 320
// and a label of 100 at 320 - 8 - 100 = 212. The bar height of 34 must match the one
// layoutColumn() gives the toolbar, or the contents sit off centre.
void EcgSelectionFilterToolbar::layoutContent()
{
    const int barHeight = static_cast<int>(std::lround(AppScale::h(34)));
    const int buttonHeight = static_cast<int>(std::lround(AppScale::h(28)));
    const int buttonWidth = m_clearButton->sizeHint().width();
    const int buttonLeft = width() - buttonWidth;
    m_clearButton->setGeometry(buttonLeft, (barHeight - buttonHeight) / 2, buttonWidth, buttonHeight);
    const int labelWidth = m_countLabel->sizeHint().width();
    const int gap = static_cast<int>(std::lround(AppScale::w(8)));
    m_countLabel->setGeometry(buttonLeft - gap - labelWidth, 0, labelWidth, barHeight);
}

// ---- the view ----

EcgSelectionDetailView::EcgSelectionDetailView(ReplayCacheController& controller,
                                               EcgTimeSelectionNotifier& selection,
                                               std::function<void(const EcgTimeSelectionPtr&)> onSelectionChanged,
                                               int channelCount,
                                               QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_selection(selection)
    , m_onSelectionChanged(std::move(onSelectionChanged))
    , m_channelCount(channelCount)
    , m_region(new CtrlWheelSelectionRegion(selection, this))
    , m_column(new QWidget)
    , m_emptyHint(new QLabel(QStringLiteral("点击上方概览或主图选择时间点"), m_column))
    , m_toolbar(new EcgSelectionFilterToolbar([this] { clearHiddenChannels(); }, m_column))
    , m_rows(nullptr)
    , m_content(new QWidget)
    , m_canvas(new EcgSelectionDetailCanvas(m_content))
    , m_scoreColumn(new EcgSelectionScoreColumn(m_content))
    , m_axis(new EcgSelectionTimeAxis(m_column))
    , m_detailLoadTimer(new QTimer(this))
    , m_currentSelection(selection.value())
    , m_scoreFramesReader(readReplayScoreFramesFromSessionDir)
{
    setObjectName(QStringLiteral("ecgSelectionDetailView"));
    m_region->setObjectName(QStringLiteral("ecgSelectionDetailRegion"));
    m_region->setBorderRadius(AppScale::r(6));
    m_region->setActiveBorderColor(QColor(0x25, 0x63, 0xEB));
    m_region->setActiveBorderWidth(1.5);
    m_region->setShiftEnabled(true);
    m_region->setOnSelectionChanged([this](const EcgTimeSelectionPtr& s) {
        if (m_onSelectionChanged) {
            m_onSelectionChanged(s);
        }
    });
    m_column->setObjectName(QStringLiteral("ecgSelectionDetailColumn"));
    m_region->setChild(m_column);

    m_emptyHint->setObjectName(QStringLiteral("ecgSelectionEmptyHint"));
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setFont(AppTheme::font(AppScale::sp(26)));
    m_emptyHint->setStyleSheet(QStringLiteral("color: %1;").arg(colourName(kDetailMutedText)));
    m_toolbar->hide();

    m_rows = makeRowsArea();
    m_rows->setParent(m_column);
    m_content->setObjectName(QStringLiteral("ecgSelectionDetailContent"));
    // Every pointer event of the rows goes to the gesture surface underneath.
    m_content->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The scroll area takes ownership of m_content, which was created without a parent; the canvas
    // and score column are its children and go with it.
    m_rows->setWidget(m_content);

    m_detailLoadTimer->setSingleShot(true);
    m_detailLoadTimer->setInterval(std::chrono::milliseconds(90));
    connect(m_detailLoadTimer, &QTimer::timeout, this, &EcgSelectionDetailView::onLoadTimer);

    m_selectionSubscription = m_selection.listen([this](const EcgTimeSelectionPtr&) { onSel(); });
    // Read before connecting, so that onControllerChanged() reacts only to caches that become
    // ready later. More than 7 means all eight channels.
    m_allChannelCachesReady = controller.readyChannelCacheCount() > 7;
    m_controllerConnection =
        connect(&controller, &ReplayCacheController::changed, this, &EcgSelectionDetailView::onControllerChanged);
    // The selection may have been made before this view existed, so its load is asked for here and
    // not left to the next change.
    scheduleDetailLoad(m_currentSelection, true);
    rebuild();
}

EcgSelectionDetailView::~EcgSelectionDetailView()
{
    m_detailLoadTimer->stop();
    ++m_detailLoadGeneration; // loads in flight drop their results
    // Done by hand because QObject drops its connections only in its own destructor, after this
    // class's members are gone; a change arriving in between would run on destroyed members.
    disconnect(m_controllerConnection);
}

// Hidden channels are stored by index, which belongs to the old count, so the set is emptied and
// every displayed channel shows again.
void EcgSelectionDetailView::setChannelCount(int channelCount)
{
    if (channelCount == m_channelCount) {
        return;
    }
    m_channelCount = channelCount;
    m_hiddenChannels.clear();
    rebuild();
}

// Keeps the rows within the eight channels a load delivers: a count of 12 shows eight rows, and 0
// still shows one.
int EcgSelectionDetailView::displayedChannelCount() const
{
    return std::clamp(m_channelCount, 1, 8);
}

// Ascending channel numbers, whose position is the row. With four channels and 1 hidden this gives
// 0, 2, 3, so row 1 holds channel 2.
std::vector<int> EcgSelectionDetailView::visibleChannels() const
{
    std::vector<int> channels;
    for (int c = 0; c < displayedChannelCount(); ++c) {
        if (!m_hiddenChannels.contains(c)) {
            channels.push_back(c);
        }
    }
    return channels;
}

std::optional<double> EcgSelectionDetailView::timelineStart() const
{
    return m_controller ? m_controller->effectiveTimelineStart() : std::nullopt;
}

std::optional<double> EcgSelectionDetailView::timelineEnd() const
{
    return m_controller ? m_controller->effectiveTimelineEnd() : std::nullopt;
}

// The pointer is borrowed: use it at once and do not store it. rebuild() makes its own copy for
// the painter. Null stands for a missing controller as well as for missing R-peaks.
const std::vector<double>* EcgSelectionDetailView::rPeakList() const
{
    if (!m_controller || !m_controller->rPeaks()) {
        return nullptr;
    }
    return &*m_controller->rPeaks();
}

// Returns nothing only without a selection. Before score frames arrive the scores are computed
// from an empty list, and before a cursor is set they are taken at the selection's centre.
std::optional<std::vector<double>> EcgSelectionDetailView::currentScores() const
{
    if (!m_currentSelection) {
        return std::nullopt;
    }
    static const std::vector<ReplayScoreFrame> noFrames;
    // noFrames is a const lvalue like the loaded list, so the conditional binds a reference and
    // copies no frames.
    const std::vector<ReplayScoreFrame>& frames =
        m_detailData && m_detailData->scoreFrames ? *m_detailData->scoreFrames : noFrames;
    return computeReplayCursorScores(frames, m_cursorTs.value_or(m_currentSelection->centerTs()));
}

double EcgSelectionDetailView::availableWidth() const
{
    // The rows span the column, beside their scroll bar, which is always there.
    const double width = m_column->width() - m_rows->verticalScrollBar()->sizeHint().width();
    return std::isfinite(width) ? std::max(0.0, width) : 600.0;
}

// At a scale of 1 an available width of 480 gives 88 for the scores and leaves 392 for the chart;
// at 479 the scores get a fixed 64 and the chart 415.
double EcgSelectionDetailView::scoreColumnWidthBeside(double available)
{
    return available >= 480 ? std::round(AppScale::w(88)) : 64.0;
}

double EcgSelectionDetailView::chartWidth() const
{
    return chartWidthBeside(availableWidth());
}

double EcgSelectionDetailView::chartWidthBeside(double available)
{
    // At least 1, so a view too narrow for the score column still has a positive chart width.
    return std::max(1.0, std::floor(available) - scoreColumnWidthBeside(available));
}

double EcgSelectionDetailView::rowHeight() const
{
    return AppScale::h(80);
}

double EcgSelectionDetailView::headerHeight() const
{
    return AppScale::h(26);
}

// The header counts as content and scrolls with the rows. At a scale of 1, three visible channels
// need 3 × 80 + 26 + 12 = 278.
double EcgSelectionDetailView::contentHeight() const
{
    return static_cast<double>(visibleChannels().size()) * rowHeight() + headerHeight() + AppScale::h(12);
}

QScrollArea* EcgSelectionDetailView::rowsArea() const
{
    return m_rows;
}

double EcgSelectionDetailView::contentY() const
{
    return m_rows->verticalScrollBar()->value();
}

void EcgSelectionDetailView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_region->setGeometry(rect());
    // The region sizes its child only when it gets its own resize event, which a widget not shown
    // yet gets later than this one: the column is sized here, so this layout already sees it.
    m_column->setGeometry(rect());
    rebuild();
}

void EcgSelectionDetailView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    finishHorizontalSelectionDrag(); // a drag cut short by hiding ends as a drag cancel would
}

// Must run before anything else in rebuild(), since it empties the hidden channels and the loaded
// data that the layout and the inputs read.
void EcgSelectionDetailView::syncSessionScopedState()
{
    const std::optional<QString> path = m_controller ? m_controller->sessionDirPath() : std::nullopt;
    if (path == m_sessionScopePath) {
        return;
    }
    m_sessionScopePath = path;
    m_hiddenChannels.clear();
    clearDetailDataCache();
    if (m_currentSelection) {
        // Deferred to the event loop, so the rebuild() in progress finishes first. By then the
        // selection may have changed or gone, hence the fresh read of m_selection; with this as
        // context the call is dropped if the view is destroyed.
        QTimer::singleShot(0, this, [this] {
            if (m_selection.value()) {
                scheduleDetailLoad(m_selection.value(), true);
            }
        });
    }
}

void EcgSelectionDetailView::layoutColumn()
{
    const int width = m_column->width();
    const int height = m_column->height();
    if (!m_currentSelection) {
        m_emptyHint->setGeometry(0, 0, width, height);
        m_emptyHint->show();
        m_toolbar->hide();
        m_rows->hide();
        m_axis->hide();
        return;
    }
    m_emptyHint->hide();
    int top = 0;
    if (!m_hiddenChannels.empty()) {
        const int barHeight = static_cast<int>(std::lround(AppScale::h(34)));
        m_toolbar->setGeometry(0, 0, width, barHeight);
        m_toolbar->setHiddenCount(static_cast<int>(m_hiddenChannels.size()));
        m_toolbar->show();
        top = barHeight + static_cast<int>(std::lround(AppScale::h(6)));
    } else {
        m_toolbar->hide();
    }
    const int axisHeight = static_cast<int>(std::lround(AppScale::h(30)));
    // At a scale of 1 and 400 high with the toolbar shown, top is 40 and the axis takes 30, which
    // leaves 330. A column too short for both gets rows of height 0, not a negative one.
    m_rows->setGeometry(0, top, width, std::max(0, height - top - axisHeight));
    m_rows->show();

    // The scroll bar's width is asked of the style, which costs more than the rest of the layout:
    // asked once per layout, on every notification of a build.
    const double available = availableWidth();
    const int chart = static_cast<int>(chartWidthBeside(available));
    const int scores = static_cast<int>(scoreColumnWidthBeside(available));
    const int content = static_cast<int>(std::ceil(contentHeight()));
    m_content->setFixedSize(chart + scores, content);
    m_canvas->setGeometry(0, 0, chart, content);
    m_scoreColumn->setGeometry(chart, 0, scores, content);
    // As wide as the chart, not the column, so times line up with the traces above. The max()
    // keeps the axis off the toolbar when the column is short.
    m_axis->setGeometry(0, std::max(top, height - axisHeight), chart, axisHeight);
    m_axis->show();
}

void EcgSelectionDetailView::rebuild()
{
    syncSessionScopedState();
    layoutColumn();
    if (!m_currentSelection) {
        return;
    }
    // Lists go to the painter as the same objects while their contents stay, so a notification
    // that changed nothing shown repaints nothing.
    const std::vector<double>* peaks = rPeakList();
    if (peaks == nullptr) {
        m_rPeaksShown.reset();
    } else if (!m_rPeaksShown || *m_rPeaksShown != *peaks) {
        // Copied, because peaks points to a list this view does not own, while the painter goes on
        // holding this one between rebuilds.
        m_rPeaksShown = std::make_shared<const std::vector<double>>(*peaks);
    }
    const std::vector<int> channels = visibleChannels();
    if (!m_channelsShown || *m_channelsShown != channels) {
        m_channelsShown = std::make_shared<const std::vector<int>>(channels);
    }
    const std::optional<std::vector<double>> scores = currentScores();
    if (!sameScores(m_scoresShown, scores)) {
        m_scoresShown = scores ? std::make_shared<const std::vector<double>>(*scores) : nullptr;
    }

    EcgSelectionDetailInputs inputs;
    inputs.selection = m_currentSelection;
    inputs.cursor = m_cursorTs;
    // Without loaded data the inputs keep their default samples and range; the selection, R-peaks
    // and scores still go to the canvas.
    if (m_detailData) {
        inputs.samples8ch = m_detailData->samples8ch;
        inputs.dataStartTs = m_detailData->dataStartTs;
        inputs.dataEndTs = m_detailData->dataEndTs;
    }
    inputs.sampleRate = 500;
    inputs.rowHeight = rowHeight();
    inputs.headerHeight = headerHeight();
    inputs.rPeaks = m_rPeaksShown;
    inputs.channels = m_channelsShown;
    inputs.scores = m_scoresShown;
    m_canvas->setInputs(std::move(inputs));
    m_scoreColumn->setInputs(rowHeight(), headerHeight(), m_channelsShown, m_scoresShown);
    // The axis spans the selection, not the loaded window, which is usually wider.
    m_axis->setWindow(m_currentSelection->startTs(), m_currentSelection->endTs());
    m_region->setTimeline(timelineStart(), timelineEnd());
}

void EcgSelectionDetailView::onSel()
{
    const EcgTimeSelectionPtr selection = m_selection.value();
    m_currentSelection = selection;
    if (!selection) {
        m_cursorTs.reset();
        clearDetailDataCache();
    } else if (m_horizontalDragging) {
        // During a drag the cursor follows the centre itself; snapping would make it jump from one
        // R-peak to the next.
        m_cursorTs = ecg_detail::safeClamp(selection->centerTs(), selection->startTs(), selection->endTs());
    } else {
        m_cursorTs = ecg_detail::inferCursorFromSelectionCenter(rPeakList(), *selection);
    }
    scheduleDetailLoad(selection, !m_horizontalDragging);
    rebuild();
}

void EcgSelectionDetailView::onControllerChanged()
{
    if (!m_controller) {
        return;
    }
    const bool ready = m_controller->readyChannelCacheCount() > 7;
    if (!m_allChannelCachesReady && ready && m_currentSelection) {
        // Channels read while their files were still being built are read again, once.
        if (m_horizontalDragging) {
            m_reloadAfterDrag = true;
        } else {
            reloadCurrentSelectionDetail(m_currentSelection);
        }
    }
    // Stored on each notification, also without a selection, so the reload answers the change from
    // not ready to ready and not the notifications after it. If the count falls below eight, the
    // next rise triggers it again.
    m_allChannelCachesReady = ready;

    const std::vector<double>* peaks = rPeakList();
    if (!m_horizontalDragging && m_currentSelection && peaks != nullptr && !peaks->empty()) {
        const double s = m_currentSelection->startTs();
        const double e = m_currentSelection->endTs();
        // With a window of 10 to 14 centred at 12, a cursor at 12.4 stays. One at 12, outside the
        // window or not set at all is placed anew; if it lands on an R-peak at 12.1, it counts as
        // placed from then on and later notifications leave it there.
        const bool placedByUser = m_cursorTs && *m_cursorTs >= s && *m_cursorTs <= e
                                  && std::abs(*m_cursorTs - m_currentSelection->centerTs()) >= 0.000001;
        if (!placedByUser) {
            // A cursor still on the centre moves onto the nearest R-peak once the R-peaks are there.
            m_cursorTs = ecg_detail::inferCursorFromSelectionCenter(peaks, *m_currentSelection);
        }
    }
    rebuild();
}

} // namespace qv
