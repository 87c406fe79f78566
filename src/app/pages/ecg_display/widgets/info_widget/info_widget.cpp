/*
 * Builds the preview column of four value cards above a recording indicator and two buttons, and
 * keeps it in step with EcgDisplayState. Listeners on the state and on the alarm limits call small
 * refresh methods, which mostly read the current state again instead of using the value passed in.
 * Button presses go the other way, through the three callbacks given to the constructor. Geometry
 * comes from computeLayout on a resize; the action area is also laid out again when the indicator
 * appears or disappears, as that changes its natural height.
 */
#include "info_widget.h"

#include "bed_status_view.h"
#include "big_action_button.h"
#include "blinking_dot.h"
#include "blinking_text.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/style/app_theme.h"
#include "common/utils/vital_sign_display.h"
#include "common/widgets/scaled_page_host.h"
#include "info_palette.h"
#include "metric_card.h"
#include "pages/ecg_display/controller/ecg_display_state.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace qv {

namespace {

constexpr double cardHeightRatio = MetricCard::heightRatio;
constexpr double columnRadius = 24;
constexpr double valueFontSize = 100;
constexpr double indicatorHeight = 34;
constexpr double indicatorDot = 18;
constexpr double indicatorGap = 10;
constexpr double gapAfterIndicator = 20;
constexpr double gapBetweenButtons = 20;
constexpr double gapAfterButtons = 24;
constexpr double indicatorFontSize = 26;

// Design units inside a card: the caption ends at y = 84 and the value starts at 86. The bed card
// has no caption, so its view starts at 50 and uses that space as well.
const QRectF captionRect(0, 48, MetricCard::designWidth, 36);
const QRectF valueRect(24, 86, MetricCard::designWidth - 48, 122);
const QRectF bedRect(16, 50, MetricCard::designWidth - 32, 160);

BlinkingTextStyle valueStyle(const QColor& color)
{
    return {AppTheme::font(valueFontSize, QFont::Bold), color};
}

// Created without a parent; buildCards hands the result to a card through addValue.
BlinkingText* makeValueText(const QString& name)
{
    auto* text = new BlinkingText(valueStyle(infoPalette::darkGrey), valueStyle(infoPalette::signalRed));
    text->setObjectName(name);
    return text;
}

double actionContentHeight(bool recording)
{
    // The sum is 2 * 136 + 20 + 24 = 316, and 34 + 20 more make 370 while recording. The trailing
    // 24 stays free under the lower button.
    const double buttons = 2 * BigActionButton::naturalHeight + gapBetweenButtons + gapAfterButtons;
    return recording ? indicatorHeight + gapAfterIndicator + buttons : buttons;
}

} // namespace

// Splits the inner area into cards above and actions below, then finds one scale at which the four
// cards fit. An inner height of 1000 gives a gap of 18, an action height of 240 and 742 for the
// cards. The action height stays at 180 up to a height of 750 and at 420 from 1750 on.
InfoWidget::Layout InfoWidget::computeLayout(QSizeF inner)
{
    const double w = inner.width();
    const double h = inner.height();
    Layout layout;
    layout.gap = std::min(18.0, 0.03 * h);
    layout.actionHeight = std::min(420.0, std::max(0.24 * h, 180.0));
    // Clamped because the minimum action height can use up everything: below an inner height of
    // about 186 nothing is left, and the cards shrink to scale 0.
    layout.cardsHeight = std::max(0.0, h - layout.actionHeight - layout.gap);
    const double cardHeight = cardHeightRatio * w;
    layout.naturalCardsHeight = 4 * cardHeight + 3 * cardGap;
    // The test avoids a division by zero when there is no natural height to compare with.
    layout.scale = layout.naturalCardsHeight > 0 ? std::min(1.0, layout.cardsHeight / layout.naturalCardsHeight) : 1.0;
    const double k = layout.scale;
    // Never enlarged; right-aligned and centred in the cards area.
    const double left = w - k * w;
    double top = (layout.cardsHeight - k * layout.naturalCardsHeight) / 2;
    for (auto& card : layout.cards) {
        card = QRectF(left, top, k * w, k * cardHeight);
        top += k * (cardHeight + cardGap);
    }
    // Takes the cards' left edge and width, so both parts line up: a width of 300 at scale 0.8
    // starts at 60 and is 240 wide.
    layout.actionArea = QRectF(left, layout.cardsHeight + layout.gap, k * w, layout.actionHeight);
    return layout;
}

InfoWidget::InfoWidget(EcgDisplayState& state,
                       PreviewAction onStartRecording,
                       PreviewAction onStopRecording,
                       PreviewAction onImpedanceTest,
                       QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_onStartRecording(std::move(onStartRecording))
    , m_onStopRecording(std::move(onStopRecording))
    , m_onImpedanceTest(std::move(onImpedanceTest))
{
    setObjectName(QStringLiteral("ecgPreviewInfoWidget"));
    setFixedWidth(static_cast<int>(columnWidth));
    // The column is filled but for its rounded corners: two values blinking in one frame are
    // drawn from the column down.
    ScaledPageHost::setPaintsOpaquely(this, static_cast<int>(columnRadius) + 1);
    // The widgets must exist before the listeners and the first refreshes below, which use their
    // pointers unchecked.
    buildCards();
    buildActionArea();

    auto& thresholds = VitalSignAlarmThresholdService::ensureRegistered();
    const auto vitals = [this] {
        refreshHeartRate();
        refreshRespiration();
    };
    // The bed state decides whether the vitals are masked, so a change of it refreshes them
    // together with the bed card.
    const auto bed = [this, vitals] {
        vitals();
        refreshBed();
    };
    auto& s = m_state;
    m_subscriptions.push_back(s.heartRate.listen([this](int) { refreshHeartRate(); }));
    m_subscriptions.push_back(s.respirationRate.listen([this](int) { refreshRespiration(); }));
    m_subscriptions.push_back(s.hasBedStatus.listen([bed](bool) { bed(); }));
    m_subscriptions.push_back(s.isInBed.listen([bed](bool) { bed(); }));
    m_subscriptions.push_back(s.bedStatusTimeText.listen([this](const QString&) { refreshBed(); }));
    m_subscriptions.push_back(s.outOfBedCount.listen([this](int) { refreshBed(); }));
    m_subscriptions.push_back(s.bodyMovement.listen([this](int) { refreshBodyMovement(); }));
    // The limits may arrive after the values: a change of the cached limits re-checks both alerts.
    m_subscriptions.push_back(thresholds.wardSettings.listen([vitals](const auto&) { vitals(); }));
    m_subscriptions.push_back(thresholds.deviceWardIds.listen([vitals](const auto&) { vitals(); }));
    m_subscriptions.push_back(thresholds.globalSetting.listen([vitals](const auto&) { vitals(); }));
    // The device number and ward id select the alarm limits, so a new device model can change both
    // alerts with the values unchanged.
    m_subscriptions.push_back(s.device.listen([this, vitals](const DeviceModel&) {
        vitals();
        refreshActionArea(); // the recording bit of the device information
    }));
    // Takes a value of whatever type the listened field has and ignores it; refreshActionArea
    // reads everything it needs from the state.
    const auto action = [this](const auto&) { refreshActionArea(); };
    m_subscriptions.push_back(s.recordCommandWaiting.listen(action));
    m_subscriptions.push_back(s.recordDurationText.listen(action));
    m_subscriptions.push_back(s.impedanceTestWaiting.listen(action));
    m_subscriptions.push_back(s.isRecording.listen(action));
    m_subscriptions.push_back(s.recordStartedAtMs.listen(action));

    // Fills the widgets from the state as it stands, without waiting for a first change.
    refreshHeartRate();
    refreshRespiration();
    refreshBed();
    refreshBodyMovement();
    refreshActionArea();
}

InfoWidget::~InfoWidget() = default;

QCoro::Task<> InfoWidget::startRecording()
{
    return m_onStartRecording();
}

QCoro::Task<> InfoWidget::stopRecording()
{
    return m_onStopRecording();
}

QCoro::Task<> InfoWidget::impedanceTest()
{
    return m_onImpedanceTest();
}

void InfoWidget::buildCards()
{
    const auto card = [this](const QString& tag, const QColor& color, const QString& name) {
        auto* made = new MetricCard(tag, color, this);
        made->setObjectName(name);
        return made;
    };
    m_cards[0] = card(QStringLiteral("HR"), infoPalette::violet, QStringLiteral("heartRateCard"));
    m_cards[1] = card(QStringLiteral("RESP"), infoPalette::violet, QStringLiteral("respirationCard"));
    m_cards[2] = card(QStringLiteral("在/离床"), infoPalette::lavender, QStringLiteral("bedCard"));
    m_cards[3] = card(QStringLiteral("体动"), infoPalette::lavender, QStringLiteral("bodyMovementCard"));

    m_heartRate = makeValueText(QStringLiteral("heartRateValueText"));
    m_respiration = makeValueText(QStringLiteral("respirationValueText"));
    m_bodyMovement = makeValueText(QStringLiteral("bodyMovementValueText"));
    m_bed = new BedStatusView();
    m_bed->setObjectName(QStringLiteral("bedStatusView"));

    // Makes the scale callback for a value widget. It is generic because BlinkingText and
    // BedStatusView each have their own setScale and no common base that declares it.
    const auto scaled = [](auto* widget) { return [widget](double scale) { widget->setScale(scale); }; };
    m_cards[0]->addCaption(QStringLiteral("BPM"), captionRect);
    m_cards[0]->addValue(m_heartRate, valueRect, scaled(m_heartRate));
    m_cards[1]->addCaption(QStringLiteral("BrPM"), captionRect);
    m_cards[1]->addValue(m_respiration, valueRect, scaled(m_respiration));
    m_cards[2]->addValue(m_bed, bedRect, scaled(m_bed));
    m_cards[3]->addCaption(QStringLiteral("Event/min"), captionRect);
    m_cards[3]->addValue(m_bodyMovement, valueRect, scaled(m_bodyMovement));
}

void InfoWidget::buildActionArea()
{
    m_indicator = new QWidget(this);
    m_indicator->setObjectName(QStringLiteral("recordingIndicator"));
    m_dot = new BlinkingDot(indicatorDot, infoPalette::signalRed, m_indicator);
    m_dot->setObjectName(QStringLiteral("recordingDot"));
    m_duration = new QLabel(m_indicator);
    m_duration->setObjectName(QStringLiteral("recordingDurationLabel"));
    m_duration->setTextFormat(Qt::PlainText);
    QPalette palette = m_duration->palette();
    palette.setColor(QPalette::WindowText, infoPalette::signalRed);
    m_duration->setPalette(palette);
    // An explicit hide keeps the indicator hidden when the column itself is shown. Its hidden flag
    // also tells layoutActionArea whether to reserve the row.
    m_indicator->hide();

    m_recordButton = new BigActionButton(infoPalette::violet, this);
    m_recordButton->setObjectName(QStringLiteral("ecg-preview-record-button"));
    m_impedanceButton = new BigActionButton(infoPalette::lightBlue, this);
    m_impedanceButton->setObjectName(QStringLiteral("impedanceTestButton"));
    m_impedanceButton->setTitle(QStringLiteral("阻抗测试"));
}

// Gives no value when the patient is known to be out of bed; with an unknown bed status the
// measured value passes through.
std::optional<int> InfoWidget::maskedVital(int value) const
{
    if (m_state.hasBedStatus.get() && !m_state.isInBed.get()) {
        return std::nullopt;
    }
    return value;
}

VitalSignAlarmThresholdSettingModel InfoWidget::thresholds() const
{
    const auto& device = m_state.device.get();
    return VitalSignAlarmThresholdService::ensureRegistered().forDevice(device.deviceNumber, device.wardId);
}

// The masked value goes to both the text and the limit check, so a reading taken from an empty bed
// is neither shown nor compared.
void InfoWidget::refreshHeartRate()
{
    const auto value = maskedVital(m_state.heartRate.get());
    const auto limits = thresholds();
    m_heartRate->setText(formatVitalSignValue(value));
    m_heartRate->setBlinking(limits.isHeartRateOutOfRange(value));
}

void InfoWidget::refreshRespiration()
{
    const auto value = maskedVital(m_state.respirationRate.get());
    const auto limits = thresholds();
    m_respiration->setText(formatVitalSignValue(value));
    m_respiration->setBlinking(limits.isRespirationRateOutOfRange(value));
}

void InfoWidget::refreshBed()
{
    m_bed->setContent({m_state.hasBedStatus.get(),
                       m_state.isInBed.get(),
                       m_state.bedStatusTimeText.get(),
                       m_state.outOfBedCount.get()});
}

void InfoWidget::refreshBodyMovement()
{
    m_bodyMovement->setText(QString::number(m_state.bodyMovement.get()));
}

void InfoWidget::refreshActionArea()
{
    const bool recording = m_state.deviceRecording();
    const int waiting = m_state.recordCommandWaiting.get();
    QString title;
    // The codes 70 and 71 choose a progress title. For other codes the title follows the recording
    // state, yet a non-zero code still blocks the button and shows it as pending.
    if (waiting == 70) {
        title = QStringLiteral("开始记录中...");
    } else if (waiting == 71) {
        title = QStringLiteral("结束记录中...");
    } else {
        title = recording ? QStringLiteral("结束记录") : QStringLiteral("开始记录");
    }
    m_recordButton->setTitle(title);
    // The recording state is read when the button is pressed, not when the action is set, so the
    // press starts or stops according to the state at that moment.
    m_recordButton->setAction([this] { return m_state.deviceRecording() ? stopRecording() : startRecording(); },
                              waiting == 0);
    m_recordButton->setPending(waiting != 0);

    const bool impedanceWaiting = m_state.impedanceTestWaiting.get();
    m_impedanceButton->setAction([this] { return impedanceTest(); }, !impedanceWaiting);
    m_impedanceButton->setPending(impedanceWaiting);

    m_duration->setText(QStringLiteral("记录中 ") + m_state.recordDurationText.get());
    // Equal means the indicator is on the wrong side: hidden while recording, or not hidden while
    // idle. isHidden gives the widget's own flag, whereas isVisible would also be false while the
    // column is not on screen. The duration text is set beforehand because the layout measures it.
    if (m_indicator->isHidden() == recording) {
        m_indicator->setVisible(recording);
        layoutActionArea();
    }
}

void InfoWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutColumn();
}

void InfoWidget::layoutColumn()
{
    const QSizeF inner(width() - 2 * innerMargin, height() - 2 * innerMargin);
    m_layout = computeLayout(inner);
    const QPointF origin(innerMargin, innerMargin);
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        // toAlignedRect rounds outwards to whole pixels, so a card with a fractional size does not
        // lose its edge.
        m_cards[i]->setGeometry(m_layout.cards[i].translated(origin).toAlignedRect());
    }
    layoutActionArea();
}

void InfoWidget::layoutActionArea()
{
    const bool recording = !m_indicator->isHidden();
    const QRectF area = m_layout.actionArea.translated(innerMargin, innerMargin);
    const double natural = actionContentHeight(recording);
    // Scaled down, never up, to fit the area's height; the content sits at the bottom.
    const double s = std::min(1.0, area.height() / natural);
    // The width shrinks by the same factor, and the content is then centred across the area.
    const double contentWidth = area.width() * s;
    const double left = area.left() + (area.width() - contentWidth) / 2;
    // Unused height stays above the content: an area of 420 with 316 of content begins 104 down.
    double top = area.bottom() - natural * s;
    if (recording) {
        QFont font = AppTheme::font(indicatorFontSize * s, QFont::Bold);
        m_duration->setFont(font);
        // The 4 extra pixels are slack, so rounding does not cut off the end of the label.
        const double textWidth = QFontMetricsF(font).horizontalAdvance(m_duration->text()) + 4;
        const double rowWidth = indicatorDot * s + indicatorGap * s + textWidth;
        const double rowLeft = (contentWidth - rowWidth) / 2;
        m_indicator->setGeometry(QRectF(left, top, contentWidth, indicatorHeight * s).toAlignedRect());
        // Dot and label are children of the indicator, so their positions count from its corner,
        // not from the column's. At scale 1 the dot sits (34 - 18) / 2 = 8 down.
        m_dot->setGeometry(QRectF(rowLeft, (indicatorHeight - indicatorDot) * s / 2, indicatorDot * s, indicatorDot * s)
                               .toAlignedRect());
        m_duration->setGeometry(
            QRectF(rowLeft + (indicatorDot + indicatorGap) * s, 0, textWidth, indicatorHeight * s).toAlignedRect());
        // Moves the buttons below the indicator row and its gap, 54 at scale 1; without recording
        // they start at the top of the content.
        top += (indicatorHeight + gapAfterIndicator) * s;
    }
    const double buttonHeight = BigActionButton::naturalHeight * s;
    m_recordButton->setScale(s);
    m_recordButton->setGeometry(QRectF(left, top, contentWidth, buttonHeight).toAlignedRect());
    top += buttonHeight + gapBetweenButtons * s;
    m_impedanceButton->setScale(s);
    m_impedanceButton->setGeometry(QRectF(left, top, contentWidth, buttonHeight).toAlignedRect());
}

void InfoWidget::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    // Drawn again under every blink of a value: the rounded column is copied, not filled anew.
    m_column.paint(painter, QSizeF(size()), {}, [this](QPainter& column) {
        column.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), columnRadius, columnRadius);
        // Leaves just the corners outside the radius unfilled. The inset given to
        // setPaintsOpaquely in the constructor derives from the same columnRadius, so the two have
        // to change together.
        column.fillPath(shape, infoPalette::columnBackground);
    });
}

} // namespace qv
