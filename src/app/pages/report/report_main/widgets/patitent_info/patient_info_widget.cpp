/*
 * Shows the selected patient's summary and, below it, a scrolling list of replay sessions that can
 * be tapped to switch the review to one of them. The patient and the session list are listened to
 * separately, and each rebuilds its own part of one shared column, with the summary kept at the
 * top. When the list changes but holds the same sessions in the same order, the existing cards are
 * updated in place, so their selected look can animate. A tap just asks the controller to switch;
 * the new mark comes back through the session list. Changes of the review's cache are a third
 * input and decide which cards accept taps.
 */
#include "patient_info_widget.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/common_util.h"
#include "common/utils/date_util.h"
#include "common/utils/gender_display.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/elided_label.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/report_glyphs/report_glyph.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <chrono>
#include <exception>

namespace qv {

namespace {

const QColor kTitleText(0x1F, 0x29, 0x37);
const QColor kPatientGreyText(0x6B, 0x72, 0x80);
const QColor kValueText(0x37, 0x41, 0x51);
const QColor kCardBorder(0xE5, 0xE7, 0xEB);
const QColor kSelectedBackground(0xEE, 0xF5, 0xFF);
const QColor kSelectedBorder(0x3B, 0x82, 0xF6);
const QColor kAccentBlue(0x25, 0x63, 0xEB);
const QColor kTileBackground(0xF3, 0xF4, 0xF6);
const QColor kChipText(0x15, 0x80, 0x3D);
const QColor kChipBackground(0xDC, 0xFC, 0xE7);
const QColor kAvatarBackground(0xDB, 0xEA, 0xFE);

constexpr auto kLookDuration = std::chrono::milliseconds(180);
constexpr auto kTapDebounce = std::chrono::milliseconds(600);

// Layout margins and fixed sizes take whole pixels, so the scaled value is rounded to the nearest
// one: 17.6 becomes 18.
int wPx(double units)
{
    return qRound(AppScale::w(units));
}

int hPx(double units)
{
    return qRound(AppScale::h(units));
}

QFont scaledFont(double sp, QFont::Weight weight = QFont::Normal)
{
    return AppTheme::font(AppScale::sp(sp), weight);
}

QLabel* patientTextLabel(const QString& text, const QFont& f, const QColor& color, const QString& name)
{
    auto* label = new QLabel(text);
    // By default QLabel guesses the format and would render text that looks like markup; plain
    // text shows it as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(f);
    QPalette palette = label->palette();
    // QLabel paints its text in the WindowText role, so setting that colour is enough. The label
    // is created without a parent and gets one when the caller adds it to a layout.
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setObjectName(name);
    return label;
}

// A rounded surface with a fill and an optional border; children lie on top.
class RoundedBox : public QWidget
{
public:
    // An invalid colour, such as QColor(), stands for no border; the paint code tests for it.
    RoundedBox(QColor fill, QColor border, double radius)
        : m_fill(std::move(fill))
        , m_border(std::move(border))
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset puts the border, 1 wide, on whole pixels and keeps it from being
        // clipped at the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
        painter.fillPath(shape, m_fill);
        if (m_border.isValid()) {
            painter.setPen(QPen(m_border, 1));
            painter.drawPath(shape);
        }
    }

private:
    QColor m_fill;
    QColor m_border;
    double m_radius;
};

QString patientTimeText(std::optional<std::int64_t> seconds)
{
    // Caught here so that one time that cannot be formatted costs just its own tile; setSession()
    // goes on to fill the others.
    try {
        return dateutil::formatTimeFromMill(seconds, QStringLiteral("yy-MM-dd HH:mm:ss"));
    } catch (const std::exception&) {
        return QStringLiteral("-"); // a time beyond the calendar is as good as none
    }
}

// A small grey tile: the label above a one-line value.
QWidget* infoBlock(const QString& label, ElidedLabel*& value, const QString& name)
{
    auto* tile = new RoundedBox(kTileBackground, QColor(), AppScale::r(10));
    tile->setObjectName(name);
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(wPx(14), hPx(8), wPx(14), hPx(8));
    column->setSpacing(hPx(4));
    column->addWidget(patientTextLabel(label, scaledFont(17), kPatientGreyText, name + QStringLiteral("Label")));
    // The label is handed back through the reference so that setSession() can change its text
    // later. The tile owns it through the layout. With the name "sessionStart" the two labels
    // become "sessionStartLabel" and "sessionStartValue".
    value = new ElidedLabel(QString(), scaledFont(19, QFont::Medium), kValueText);
    value->setObjectName(name + QStringLiteral("Value"));
    column->addWidget(value);
    return tile;
}

} // namespace

// ---- TwoLineElidedLabel ----

TwoLineElidedLabel::TwoLineElidedLabel(QString text, const QFont& f, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_color(color)
{
    // Kept as the widget's own font, because measuring through fontMetrics(), wrapping and
    // painting all read it from there and have to agree.
    setFont(f);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts call heightForWidth() only when the size policy announces it; without this flag a
    // second line would get no room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The one place where text is broken into lines: the height calculation and the painting both use
// it, so the space reserved fits what is drawn. An empty text or a width of zero or less gives no
// lines.
QStringList TwoLineElidedLabel::linesFor(int width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0) {
        return lines;
    }
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width must be set before the line's length is read, since it decides how many
        // characters fit.
        line.setLineWidth(width);
        const QString part = m_text.mid(line.textStart(), line.textLength());
        if (i == 1 && line.textStart() + line.textLength() < m_text.size()) {
            // The text goes on past the second line: the rest is cut with an ellipsis.
            lines << fontMetrics().elidedText(m_text.mid(line.textStart()), Qt::ElideRight, width);
        } else {
            lines << part;
        }
    }
    layout.endLayout();
    for (QString& line : lines) {
        // A line's range can include the newline that ended it, which is cut off so that it is not
        // painted.
        if (line.endsWith(QLatin1Char('\n'))) {
            line.chop(1);
        }
    }
    return lines;
}

QStringList TwoLineElidedLabel::shownLines() const
{
    return linesFor(width());
}

int TwoLineElidedLabel::heightForWidth(int width) const
{
    // An empty text still counts as one line, so the row keeps its height. With a line spacing of
    // 20 the result is 20 or 40.
    const int count = std::max<qsizetype>(1, linesFor(width).size());
    return count * fontMetrics().lineSpacing();
}

QSize TwoLineElidedLabel::sizeHint() const
{
    // The preferred width is that of the whole text on one line, while the height is for the
    // present width. The lower limit of 1 covers the time before the label has been laid out.
    return {fontMetrics().horizontalAdvance(m_text), heightForWidth(std::max(1, width()))};
}

QSize TwoLineElidedLabel::minimumSizeHint() const
{
    // A minimum width of 0 lets the title row squeeze a long name instead of pushing the chip
    // beside it out of the card.
    return {0, fontMetrics().lineSpacing()};
}

void TwoLineElidedLabel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setPen(m_color);
    painter.setFont(font());
    // drawText() takes the baseline, not the top, so the first line starts one ascent down.
    int y = fontMetrics().ascent();
    for (const QString& line : shownLines()) {
        painter.drawText(0, y, line);
        y += fontMetrics().lineSpacing();
    }
}

// ---- ReplaySessionCard ----

ReplaySessionCard::ReplaySessionCard(ReportMainController& controller, StorageSessionModel session, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_session(std::move(session))
    , m_body(new QWidget)
    , m_lookAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("replaySessionCard-") + m_session.sessionId);
    // The share of the selected look, from 0 to 1. It starts at its end value, so a card built as
    // selected appears that way without an animation.
    m_look = m_session.isChecked ? 1.0 : 0.0;
    m_lookAnimation->setDuration(static_cast<int>(kLookDuration.count()));
    m_lookAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_lookAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_look = value.toDouble();
        update();
    });

    m_inkWell =
        new DebouncedInkWell(m_body, DebouncedInkWellOptions{.throttle = kTapDebounce, .radius = AppScale::r(14)});
    m_inkWell->setObjectName(QStringLiteral("replaySessionCardInkWell"));
    auto* outer = new QVBoxLayout(this);
    // Room for the selected card's shadow.
    outer->setContentsMargins(wPx(4), hPx(2), wPx(4), hPx(6));
    outer->addWidget(m_inkWell);
    fill();
    syncTappable();
}

// Builds the parts that stay for the card's life and must run once, as it installs the body's
// layout. What changes with the session is left to setSession(), called at the end, which needs
// all the labels made here.
void ReplaySessionCard::fill()
{
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(wPx(18), hPx(16), wPx(18), hPx(10));
    column->setSpacing(hPx(10));

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(wPx(10));
    // An empty name (not one of blanks) has nothing to show.
    const QString title = m_session.sessionName.isEmpty() ? QStringLiteral("未命名记录") : m_session.sessionName;
    m_title = new TwoLineElidedLabel(title, scaledFont(22, QFont::Bold), kTitleText);
    m_title->setObjectName(QStringLiteral("sessionTitleLabel"));
    titleRow->addWidget(m_title, 1, Qt::AlignTop);
    // Always built, then shown or hidden by setSession(), so a session that becomes cached later
    // needs no new layout.
    m_cachedChip = new RoundedBox(kChipBackground, QColor(), AppScale::r(20));
    m_cachedChip->setObjectName(QStringLiteral("sessionCachedChip"));
    auto* chip = new QHBoxLayout(m_cachedChip);
    chip->setContentsMargins(wPx(10), hPx(4), wPx(12), hPx(4));
    chip->setSpacing(wPx(4));
    chip->addWidget(new ReportGlyph(ReportGlyphKind::offlineDownload, kChipText, qRound(AppScale::icon(18, 14))));
    chip->addWidget(patientTextLabel(
        QStringLiteral("已下载"), scaledFont(17, QFont::Medium), kChipText, QStringLiteral("chipText")));
    titleRow->addWidget(m_cachedChip, 0, Qt::AlignTop);
    column->addLayout(titleRow);

    auto* times = new QHBoxLayout;
    times->setSpacing(wPx(12));
    times->addWidget(infoBlock(QStringLiteral("开始时间"), m_startValue, QStringLiteral("sessionStart")), 1);
    times->addWidget(infoBlock(QStringLiteral("结束时间"), m_endValue, QStringLiteral("sessionEnd")), 1);
    column->addLayout(times);
    auto* figures = new QHBoxLayout;
    figures->setSpacing(wPx(12));
    figures->addWidget(infoBlock(QStringLiteral("记录时长"), m_durationValue, QStringLiteral("sessionDuration")), 1);
    figures->addWidget(infoBlock(QStringLiteral("数据大小"), m_sizeValue, QStringLiteral("sessionSize")), 1);
    column->addLayout(figures);

    m_hint = new QWidget;
    m_hint->setObjectName(QStringLiteral("sessionHint"));
    // The fixed height keeps the card from changing size when setSession() swaps the row's
    // content.
    m_hint->setFixedHeight(hPx(32));
    new QHBoxLayout(m_hint);
    m_hint->layout()->setContentsMargins(0, 0, 0, 0);
    m_hint->layout()->setSpacing(wPx(6));
    column->addWidget(m_hint);
    setSession(m_session);
}

// Updates the card in place. The session is taken by value, so fill() can pass m_session itself
// and have its copy moved back in.
void ReplaySessionCard::setSession(StorageSessionModel session)
{
    // Read before the old session is overwritten; the comparison further down needs it to see
    // whether the mark has changed.
    const bool wasChecked = m_session.isChecked;
    m_session = std::move(session);
    m_cachedChip->setVisible(m_session.isCached);
    m_startValue->setText(patientTimeText(m_session.startTime));
    m_endValue->setText(patientTimeText(m_session.endTime));
    m_durationValue->setText(dateutil::formatDurationWithSeconds(m_session.startTime, m_session.endTime));
    m_sizeValue->setText(formatBytesToMBGBTB(m_session.totalSize, 1));

    // The cast holds because fill() installs a QHBoxLayout on the hint row.
    auto* row = static_cast<QHBoxLayout*>(m_hint->layout());
    while (QLayoutItem* item = row->takeAt(0)) {
        // The trailing stretch is an item without a widget; deleting the null pointer it returns
        // does nothing.
        delete item->widget();
        delete item;
    }
    const bool checked = m_session.isChecked;
    const QColor tint = checked ? kAccentBlue : AppTheme::kPrimaryColor;
    row->addWidget(new ReportGlyph(
        checked ? ReportGlyphKind::checkCircle : ReportGlyphKind::touch, tint, qRound(AppScale::icon(20, 14))));
    row->addWidget(patientTextLabel(checked ? QStringLiteral("已选择") : QStringLiteral("点击选择此条回放数据"),
                                    scaledFont(18, checked ? QFont::Bold : QFont::Normal),
                                    tint,
                                    QStringLiteral("sessionHintLabel")));
    row->addStretch(1);

    if (checked != wasChecked) {
        m_lookAnimation->stop();
        // Starts from the current look, not from 0 or 1, so a change in mid-animation does not
        // jump. A card at 0.4 on its way to selected that loses its mark runs from 0.4 back to 0.
        m_lookAnimation->setStartValue(m_look);
        m_lookAnimation->setEndValue(checked ? 1.0 : 0.0);
        m_lookAnimation->start();
    }
    syncTappable();
}

// Called after a session update and after each change the review reports, since either can alter
// the answer.
void ReplaySessionCard::syncTappable()
{
    // Both conditions are needed to turn taps off. A session that is marked but not loaded can
    // still be tapped, and so can one that is loaded but not marked.
    const bool loadedAndChosen = m_controller && m_controller->isCurrentReplaySession(m_session) && m_session.isChecked;
    const bool tappable = m_controller && !loadedAndChosen;
    // Skips replacing the ink well's action when nothing has changed, as the review's change
    // signal can arrive often.
    if (tappable == m_tappable) {
        return;
    }
    m_tappable = tappable;
    if (tappable) {
        // The action is held by the ink well, so it captures a guarded pointer: if it runs once
        // the card is gone, it finds null and does nothing.
        const QPointer<ReplaySessionCard> card(this);
        m_inkWell->setOnTap([card] {
            if (card) {
                card->tap();
            }
        });
    } else {
        m_inkWell->setOnTap(nullptr); // no action: the basic pointer, and taps go nowhere
    }
}

void ReplaySessionCard::tap()
{
    if (!m_controller || m_controller->state().sessionSwitching.get()) {
        return; // one switch at a time
    }
    // Started without waiting for the result. The card does not mark itself; it changes when the
    // controller's state delivers the session with a new mark.
    detach(m_controller->switchReplaySession(m_session));
}

void ReplaySessionCard::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Follows the ink well rather than the whole widget, which leaves the margins for the shadow.
    // The inset of 0.75 is half the widest border, 1.5, so the stroke stays within the ink well's
    // bounds.
    const QRectF box = QRectF(m_inkWell->geometry()).adjusted(0.75, 0.75, -0.75, -0.75);
    const double radius = AppScale::r(14);
    if (m_look > 0) {
        // A soft blue shadow, a few widening rings of falling strength.
        for (int ring = 4; ring >= 1; --ring) {
            QPainterPath halo;
            halo.addRoundedRect(box.adjusted(-ring, -ring + 2, ring, ring + 2), radius + ring, radius + ring);
            QColor shade = kSelectedBorder;
            shade.setAlphaF(static_cast<float>(0.05 * m_look * (5 - ring) / 4.0));
            painter.fillPath(halo, shade);
        }
    }
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    painter.fillPath(shape, mix(Qt::white, kSelectedBackground, m_look));
    // The border grows with the look from 1 to 1.5 pixels; halfway it is 1.25.
    painter.setPen(QPen(mix(kCardBorder, kSelectedBorder, m_look), 1.0 + 0.5 * m_look));
    painter.drawPath(shape);
}

// ---- PatientInfoWidget ----

PatientInfoWidget::PatientInfoWidget(QWidget* parent)
    : QWidget(parent)
    , m_controller(registry().tryFind<ReportMainController>())
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("patientInfoWidget"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // Without a controller the widget stays empty. No listener is added and no rebuild runs, which
    // is why the rebuild methods can use the controller without a check.
    if (!m_controller) {
        return;
    }
    ReportMainState& state = m_controller->state();
    m_subscriptions.push_back(state.selectedPatient.listen([this](const auto&) { rebuildSummary(); }));
    m_subscriptions.push_back(state.selectedSessions.listen([this](const auto&) { rebuildSessions(); }));
    // Which session the review holds decides which card can be tapped.
    connect(&m_controller->reviewController(), &ReplayCacheController::changed, this, [this] { syncTappable(); });
    // The summary goes first; rebuildSessions() looks at m_summary to know how many items at the
    // head of the column to keep.
    rebuildSummary();
    rebuildSessions();
}

PatientInfoWidget::~PatientInfoWidget() = default;

void PatientInfoWidget::rebuildSummary()
{
    if (m_summary != nullptr) {
        // deleteLater() leaves the old card alive until the event loop runs, so it is taken out of
        // the layout now. Otherwise it would still be counted when rebuildSessions() trims the
        // column.
        m_column->removeWidget(m_summary);
        m_summary->deleteLater();
        m_summary = nullptr;
    }
    const std::optional<PatientModel>& patient = m_controller->state().selectedPatient.get();
    // With no patient m_summary stays null, and the session part then starts at the top of the
    // column.
    if (!patient) {
        return;
    }
    auto* card = new RoundedBox(Qt::white, kCardBorder, AppScale::r(14));
    card->setObjectName(QStringLiteral("patientSummaryCard"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(wPx(18), hPx(16), wPx(18), hPx(16));
    row->setSpacing(wPx(16));
    // One scaled length serves for both sides, so the avatar stays square when width and height
    // scale differently. The glyph takes three fifths of it in whole numbers: 96 gives 57.
    const int avatarSide = hPx(96);
    auto* avatar = new RoundedBox(kAvatarBackground, QColor(), AppScale::r(12));
    avatar->setObjectName(QStringLiteral("patientAvatar"));
    avatar->setFixedSize(avatarSide, avatarSide);
    auto* avatarBox = new QVBoxLayout(avatar);
    avatarBox->setContentsMargins(0, 0, 0, 0);
    avatarBox->addWidget(new ReportGlyph(ReportGlyphKind::person, kAccentBlue, avatarSide * 3 / 5), 0, Qt::AlignCenter);
    row->addWidget(avatar, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(hPx(4));
    auto* name = new ElidedLabel(patient->name, scaledFont(26, QFont::Bold), kTitleText);
    name->setObjectName(QStringLiteral("patientNameLabel"));
    texts->addWidget(name);
    auto* number =
        new ElidedLabel(QStringLiteral("病人编号 ") + patient->patientNumber, scaledFont(19), kPatientGreyText);
    number->setObjectName(QStringLiteral("patientNumberLabel"));
    texts->addWidget(number);
    auto* gender = new ElidedLabel(
        QStringLiteral("性别") + QStringLiteral(": ") + genderDisplayText(patient->gender), scaledFont(19), kValueText);
    gender->setObjectName(QStringLiteral("patientGenderLabel"));
    texts->addWidget(gender);
    auto* age =
        new ElidedLabel(QStringLiteral("年龄") + QStringLiteral(": ") + patient->age, scaledFont(19), kValueText);
    age->setObjectName(QStringLiteral("patientAgeLabel"));
    texts->addWidget(age);
    row->addLayout(texts, 1);

    m_summary = card;
    // Inserted at index 0 because the gap and the session area may already be in the column when
    // the patient changes.
    m_column->insertWidget(0, card);
}

void PatientInfoWidget::rebuildSessions()
{
    const std::vector<StorageSessionModel>& sessions = m_controller->state().selectedSessions.get();
    // The same sessions in the same order: the cards take their new marks and animate to them.
    const bool sameCards = !sessions.empty() && sessions.size() == m_cards.size()
                           && std::equal(sessions.begin(),
                                         sessions.end(),
                                         m_cards.begin(),
                                         [](const StorageSessionModel& s, const ReplaySessionCard* card) {
                                             return card->session().sessionId == s.sessionId;
                                         });
    // Sizes are compared before the ids, so the comparison cannot run past the end of m_cards. Ids
    // a, b against cards a, b reuse the cards; b, a rebuilds them. An empty list does not count as
    // the same, or the first call, with no cards yet, would never build the empty box.
    if (sameCards) {
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            m_cards[i]->setSession(sessions[i]);
        }
        return;
    }

    if (m_sessionArea != nullptr) {
        m_column->removeWidget(m_sessionArea);
        m_sessionArea->deleteLater();
        m_sessionArea = nullptr;
    }
    // The cards belong to the old area and are deleted with it later. Dropping the pointers now
    // keeps syncTappable() and the next comparison from reaching them.
    m_cards.clear();
    m_countPill = nullptr;
    m_cardColumn = nullptr;
    // Trims from the end down to the summary, or to nothing without one. With the summary and the
    // old gap in the column, the count of 2 drops to 1. Each item taken out belongs to the caller,
    // hence the delete.
    while (m_column->count() > (m_summary != nullptr ? 1 : 0)) {
        delete m_column->takeAt(m_column->count() - 1); // the gap before the old area
    }
    m_column->addSpacing(hPx(16));

    if (sessions.empty()) {
        auto* empty = new RoundedBox(Qt::white, kCardBorder, AppScale::r(14));
        empty->setObjectName(QStringLiteral("sessionEmptyBox"));
        auto* centre = new QVBoxLayout(empty);
        QLabel* text = patientTextLabel(
            QStringLiteral("暂无回放记录"), scaledFont(20), kPatientGreyText, QStringLiteral("sessionEmptyLabel"));
        centre->addWidget(text, 0, Qt::AlignCenter);
        m_sessionArea = empty;
        m_column->addWidget(empty, 1);
        // m_cards is left empty here, so the next list with sessions takes the full rebuild.
        return;
    }

    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("sessionArea"));
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(hPx(12));
    auto* header = new QHBoxLayout;
    header->addWidget(patientTextLabel(
        QStringLiteral("数据详情"), scaledFont(24, QFont::Bold), kTitleText, QStringLiteral("sessionHeaderTitle")));
    header->addStretch(1);
    m_countPill = patientTextLabel(QString::number(sessions.size()) + QStringLiteral(" 条记录"),
                                   scaledFont(17, QFont::Medium),
                                   kAccentBlue,
                                   QStringLiteral("sessionCountPill"));
    m_countPill->setContentsMargins(wPx(12), hPx(4), wPx(12), hPx(4));
    m_countPill->setStyleSheet(
        QStringLiteral("QLabel { background: #DBEAFE; border-radius: %1px; }").arg(qRound(AppScale::r(14))));
    header->addWidget(m_countPill);
    column->addLayout(header);

    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("sessionList"));
    m_cardColumn = new QVBoxLayout(list);
    m_cardColumn->setContentsMargins(0, 0, wPx(6), 0);
    // At scale 1 this is 4. Together with the 6 below one card and the 2 above the next it gives a
    // visible gap of 12, the same as the column's own spacing.
    m_cardColumn->setSpacing(hPx(12) - hPx(8)); // the cards keep 8 units of their own for the shadow
    for (const StorageSessionModel& session : sessions) {
        auto* card = new ReplaySessionCard(*m_controller, session);
        m_cards.push_back(card);
        m_cardColumn->addWidget(card);
    }
    // Takes up the spare height, so that a few cards stay at the top instead of being spread over
    // the list.
    m_cardColumn->addStretch(1);
    auto* scroller = new QScrollArea;
    scroller->setObjectName(QStringLiteral("sessionScroll"));
    scroller->setWidget(list);
    // Lets the list follow the viewport's width, so the titles wrap to the space there is; with
    // the horizontal bar off, a wider list could not be reached.
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which turns the background fill on for the widget it is
    // given.
    list->setAutoFillBackground(false);
    column->addWidget(scroller, 1);

    m_sessionArea = area;
    m_column->addWidget(area, 1);
}

// Runs on each change of the review's cache. A newly loaded session makes its marked card stop
// taking taps and the one loaded before take them again, without any change in the session list.
void PatientInfoWidget::syncTappable()
{
    for (ReplaySessionCard* card : m_cards) {
        card->syncTappable();
    }
}

} // namespace qv
