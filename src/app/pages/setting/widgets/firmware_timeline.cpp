/*
 * Shows how a firmware update proceeds, as a scrolling list of steps with a hint below, and a
 * device's status as a small pill. The panel has FirmwareOtaLogRoundPolicy turn the logs and tone
 * into items, keeps one line widget per item and hands each its item. A line takes colours and
 * weight from the item's state and sets how much of its text is filled, from a looping clock while
 * the state is active. The text widget then paints the string in the base colour and paints it
 * again in the fill colour, clipped to that share.
 */
#include "firmware_timeline.h"

#include "common/entities/device/firmware_ota_ui_status.h"
#include "common/style/app_theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr double fontSize = 11;
constexpr double lineHeight = 1.35;
constexpr int activeCycleMs = 3600;

const QColor waitingGrey(0x9C, 0xA3, 0xAF);
const QColor doneBlue(0x25, 0x63, 0xEB);
const QColor activeBlue(0x1E, 0x3A, 0x8A);
const QColor lightRed(0xFC, 0xA5, 0xA5);
const QColor failureRed(0xDC, 0x26, 0x26);
const QColor plainGrey(0x4B, 0x55, 0x63);
const QColor panelBlue(0xEF, 0xF6, 0xFF);

} // namespace

std::optional<QRectF> firmwareTextFillClip(const QSizeF& size, double fraction)
{
    // A width of 200 with a fraction of 0.25 gives a clip 50 wide; a fraction of 1.7 is cut to 1
    // and covers all 200.
    const double share = std::clamp(fraction, 0.0, 1.0);
    if (share <= 0 || !std::isfinite(size.width())) {
        return std::nullopt;
    }
    return QRectF(0, 0, size.width() * share, size.height());
}

// The base colour shows only where the fill does not reach. Completed and failed lines are filled
// entirely, so they read in the fill colour, and pending and plain lines use one grey for both.
FirmwareTimelineLook firmwareTimelineLook(FirmwareOtaTimelineItemState state)
{
    switch (state) {
    case FirmwareOtaTimelineItemState::completed:
        return {waitingGrey, doneBlue, QFont::DemiBold};
    case FirmwareOtaTimelineItemState::active:
        return {waitingGrey, activeBlue, QFont::Bold};
    case FirmwareOtaTimelineItemState::pending:
        return {waitingGrey, waitingGrey, QFont::Medium};
    case FirmwareOtaTimelineItemState::failed:
    case FirmwareOtaTimelineItemState::terminalFailure:
        return {lightRed, failureRed, QFont::ExtraBold};
    // Leaves the switch for the plain grey below, which also serves a value outside the enum.
    case FirmwareOtaTimelineItemState::plain:
        break;
    }
    return {plainGrey, plainGrey, QFont::Medium};
}

double firmwareTimelineFill(FirmwareOtaTimelineItemState state, double t)
{
    switch (state) {
    case FirmwareOtaTimelineItemState::active:
        // Runs from 0.18 at t = 0 through 0.56 at 0.5 to 0.94 at 1, so a running step looks
        // neither untouched nor finished.
        return 0.18 + 0.76 * t;
    case FirmwareOtaTimelineItemState::completed:
    case FirmwareOtaTimelineItemState::failed:
    case FirmwareOtaTimelineItemState::terminalFailure:
        return 1;
    case FirmwareOtaTimelineItemState::pending:
    case FirmwareOtaTimelineItemState::plain:
        break;
    }
    return 0;
}

FirmwareProgressiveText::FirmwareProgressiveText(QWidget* parent)
    : QWidget(parent)
{
    // The width is whatever the layout gives, since painting elides the text to fit; the height
    // stays at the size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Used for both measuring and painting, so the size hint matches what is drawn.
QFont FirmwareProgressiveText::textFont() const
{
    return AppTheme::font(fontSize, m_weight);
}

// Leaves the fraction as it was, so a caller that changes the state must set it too, as
// FirmwareTimelineLine::sync does. The tooltip carries the whole text because painting may elide
// it, and updateGeometry is needed as the size hint depends on text and weight.
void FirmwareProgressiveText::setContent(const QString& text,
                                         const QColor& base,
                                         const QColor& fill,
                                         QFont::Weight weight)
{
    m_text = text;
    m_base = base;
    m_fill = fill;
    m_weight = weight;
    setToolTip(text);
    updateGeometry();
    update();
}

void FirmwareProgressiveText::setFraction(double fraction)
{
    const double share = std::clamp(fraction, 0.0, 1.0);
    // Spares a repaint when a clock tick or a repeated call brings no change.
    if (share == m_fraction) {
        return;
    }
    m_fraction = share;
    update();
}

QSize FirmwareProgressiveText::sizeHint() const
{
    const QFontMetrics metrics(textFont());
    // The height is 11 * 1.35 = 14.85, rounded up to 15 so that no part of a pixel row is lost.
    return {metrics.horizontalAdvance(m_text), static_cast<int>(std::ceil(fontSize * lineHeight))};
}

void FirmwareProgressiveText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(textFont());
    // Both passes draw this same elided string in the same box with the same alignment; otherwise
    // the filled glyphs would not lie exactly over the base ones.
    const QString shown = painter.fontMetrics().elidedText(m_text, Qt::ElideRight, width());
    const QRect box = rect();
    painter.setPen(m_base);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    // The share is of the widget's width, not the text's: a text 100 wide in a widget of 200 is
    // fully coloured at 0.5 already.
    if (const auto clip = firmwareTextFillClip(QSizeF(box.size()), m_fraction)) {
        painter.setClipRect(*clip);
        painter.setPen(m_fill);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
}

FirmwareTimelineLine::FirmwareTimelineLine(QWidget* parent)
    : QWidget(parent)
    , m_text(new FirmwareProgressiveText(this))
    , m_clock(new QVariantAnimation(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->addWidget(m_text);
    m_clock->setStartValue(0.0);
    m_clock->setEndValue(1.0);
    m_clock->setDuration(activeCycleMs);
    // Loops without end, so only the stop in sync ends it.
    m_clock->setLoopCount(-1);
    connect(m_clock, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_text->setFraction(firmwareTimelineFill(m_item.state, value.toDouble()));
    });
}

void FirmwareTimelineLine::setItem(const FirmwareOtaTimelineItem& item)
{
    // An equal item returns before sync, so a refresh with unchanged logs does not throw the
    // running sweep back to its start. m_hasItem lets the first item through even if it equals a
    // default one.
    if (m_hasItem && item == m_item) {
        return;
    }
    m_hasItem = true;
    m_item = item;
    sync();
}

bool FirmwareTimelineLine::isAnimating() const
{
    return m_clock->state() == QAbstractAnimation::Running;
}

void FirmwareTimelineLine::sync()
{
    const FirmwareTimelineLook look = firmwareTimelineLook(m_item.state);
    m_text->setContent(m_item.text, look.text, look.fill, look.weight);
    // Starting a running animation does nothing in Qt, so without this stop a changed active item
    // would go on from the middle of the old sweep.
    m_clock->stop();
    if (m_item.state == FirmwareOtaTimelineItemState::active) {
        // Shows the starting share of 0.18 at once instead of the previous state's fill.
        m_text->setFraction(firmwareTimelineFill(m_item.state, 0));
        m_clock->start();
    } else {
        m_text->setFraction(firmwareTimelineFill(m_item.state, 0));
    }
}

FirmwareProgressPanel::FirmwareProgressPanel(QWidget* parent)
    : QWidget(parent)
    , m_scroll(new QScrollArea(this))
    , m_lines(new QWidget)
    , m_lineLayout(new QVBoxLayout(m_lines))
    , m_footer(new QLabel(this))
{
    setObjectName(QStringLiteral("firmwareProgressPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(6);
    m_lineLayout->setContentsMargins(0, 0, 6, 0);
    m_lineLayout->setSpacing(2);
    m_scroll->setObjectName(QStringLiteral("firmwareTimelineScroll"));
    // The scroll area takes ownership of m_lines, which has no parent until here. It also switches
    // on the widget's background fill, so turning that off has to come after this call.
    m_scroll->setWidget(m_lines);
    m_scroll->setWidgetResizable(true);
    // The scroll area paints the widget it takes; the panel's light blue shows through instead.
    m_lines->setAutoFillBackground(false);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the bar present even when nothing overflows, the lines keep their width as the list
    // grows.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; }"
                       "QScrollBar:vertical { width: 4px; background: transparent; margin: 0; }"
                       "QScrollBar::handle:vertical { background: #93C5FD; border-radius: 2px; min-height: 16px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: #DBEAFE; }"));
    column->addWidget(m_scroll);
    m_footer->setObjectName(QStringLiteral("firmwareFooterHint"));
    // Shows any markup in the hint literally.
    m_footer->setTextFormat(Qt::PlainText);
    m_footer->setWordWrap(true);
    m_footer->setFont(AppTheme::font(11));
    QPalette palette = m_footer->palette();
    palette.setColor(QPalette::WindowText, failureRed);
    m_footer->setPalette(palette);
    column->addWidget(m_footer);
}

// Widgets are matched to items by position: surplus ones go from the back, missing ones are
// appended, then each gets its item. Going from five items to three deletes the last two and keeps
// the first three, whose animation runs on if their item is unchanged.
void FirmwareProgressPanel::setContent(const QStringList& logs, const QString& tone, const QString& footerText)
{
    const std::vector<FirmwareOtaTimelineItem> items = FirmwareOtaLogRoundPolicy::buildTimelineItems(logs, tone);
    while (m_lineViews.size() > items.size()) {
        // Deleting a child widget also takes it out of its layout and parent; the pop right after
        // keeps the vector free of the dead pointer.
        delete m_lineViews.back();
        m_lineViews.pop_back();
    }
    while (m_lineViews.size() < items.size()) {
        auto* line = new FirmwareTimelineLine(m_lines);
        line->setObjectName(QStringLiteral("firmwareTimelineLine"));
        m_lineLayout->addWidget(line);
        m_lineViews.push_back(line);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        m_lineViews[i]->setItem(items[i]);
    }
    m_scroll->setVisible(!items.empty());
    m_footer->setText(footerText);
    m_footer->setVisible(!footerText.isEmpty());
    fitHeight();
    // Scrolls only when the number of log lines or the tone changes, so a refresh with the same
    // values leaves the user's scroll position alone. The stored count starts at -1, which makes
    // the first call qualify even with no logs.
    if (logs.size() != m_lastLineCount || tone != m_lastTone) {
        m_lastLineCount = logs.size();
        m_lastTone = tone;
        // After the layout has placed the new lines, so the range already holds them.
        const QPointer<FirmwareProgressPanel> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible()) {
                self->jumpToEnd();
            }
        });
    }
}

void FirmwareProgressPanel::fitHeight()
{
    int contentHeight = 0;
    for (const FirmwareTimelineLine* line : m_lineViews) {
        // A line needs 15 for its text and 2 for its margins, and the spacing adds 2. Nine lines
        // take 9 * 19 = 171 and fit; ten would take 190 and are held at 180, where scrolling
        // begins. No lines give 0.
        contentHeight += line->sizeHint().height() + m_lineLayout->spacing();
    }
    m_scroll->setFixedHeight(std::min(contentHeight, maxTimelineHeight));
}

void FirmwareProgressPanel::jumpToEnd()
{
    // Brings the content to its full height first, so that the bar's maximum reaches the last
    // line.
    m_lines->adjustSize();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
}

std::vector<FirmwareOtaTimelineItem> FirmwareProgressPanel::items() const
{
    std::vector<FirmwareOtaTimelineItem> shown;
    for (const FirmwareTimelineLine* line : m_lineViews) {
        shown.push_back(line->item());
    }
    return shown;
}

QString FirmwareProgressPanel::footerText() const
{
    // Asks whether the hint is hidden within the panel, so its text is returned even while the
    // panel itself is not on screen.
    return m_footer->isVisibleTo(this) ? m_footer->text() : QString();
}

void FirmwareProgressPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(panelBlue);
    // Square on top where it joins its tile, round below.
    const QRectF box = QRectF(rect());
    QPainterPath path;
    const double r = 10;
    path.moveTo(box.topLeft());
    path.lineTo(box.topRight());
    path.lineTo(box.right(), box.bottom() - r);
    // Uses the corner itself as the control point, which rounds the edge between two points 10
    // away from it.
    path.quadTo(box.bottomRight(), QPointF(box.right() - r, box.bottom()));
    path.lineTo(box.left() + r, box.bottom());
    path.quadTo(box.bottomLeft(), QPointF(box.left(), box.bottom() - r));
    path.closeSubpath();
    painter.drawPath(path);
}

FirmwareStatusPill::FirmwareStatusPill(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("firmwareStatusPill"));
    setFixedSize(58, 20);
    // Gives the pill a text and colours before its first real status, so it reads as offline until
    // told otherwise.
    setStatus(false, QString());
}

// The first match wins: offline hides any tone, and an online device with an empty or unrecognised
// tone is simply online. Tones are trimmed but compared with case.
void FirmwareStatusPill::setStatus(bool online, const QString& tone)
{
    const QString trimmed = tone.trimmed();
    if (!online) {
        m_text = QStringLiteral("离线");
        m_textColor = QColor(0x8B, 0x8F, 0x99);
        m_background = QColor(0xF3, 0xF4, 0xF6);
    } else if (trimmed == QLatin1String("success")) {
        m_text = QStringLiteral("成功");
        m_textColor = QColor(0x15, 0x80, 0x3D);
        m_background = QColor(0xDC, 0xFC, 0xE7);
    } else if (trimmed == QLatin1String("failure") || trimmed == QLatin1String("timeout")) {
        m_text = QStringLiteral("异常");
        m_textColor = QColor(0xB9, 0x1C, 0x1C);
        m_background = QColor(0xFE, 0xE2, 0xE2);
    } else if (FirmwareOtaUiStatus::isUpdatingTone(trimmed)) {
        m_text = QStringLiteral("升级中");
        m_textColor = QColor(0x6D, 0x28, 0xD9);
        m_background = QColor(0xED, 0xE9, 0xFE);
    } else {
        m_text = QStringLiteral("在线");
        m_textColor = QColor(0x0F, 0x9E, 0x8A);
        m_background = QColor(0xDF, 0xF7, 0xF2);
    }
    update();
}

void FirmwareStatusPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_background);
    // The radius of 10 is half the fixed height of 20, so the ends are full half circles.
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    painter.setPen(m_textColor);
    painter.setFont(AppTheme::font(11, QFont::DemiBold));
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

} // namespace qv
