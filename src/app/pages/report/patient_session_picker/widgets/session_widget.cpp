/*
 * Builds the session page of the picker: a fixed-width left column with the patient and a range
 * calendar, and a right panel with the sessions of the picked range. Data goes round in a loop: a
 * pick or a tap calls the controller, its state notifies the listeners set up in the constructor,
 * and the right panel is built again from that state. The panel's widgets are therefore thrown
 * away on a change, not updated in place. The left column stays for the life of the page, and the
 * pill that reports loading dates floats over it outside the layout.
 */
#include "session_widget.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/common_util.h"
#include "common/utils/date_util.h"
#include "common/utils/gender_display.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/table/table_shell.h"
#include "pages/report/patient_session_picker/patient_session_picker_controller.h"
#include "range_picker_calendar.h"
#include "toolkit/detach.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace qv {

namespace {

const QColor kPanelColor{0xF7, 0xF8, 0xFC};
const QColor kSessionSeparator{0xEE, 0xEF, 0xF3};
const QColor kHeaderText{0x4F, 0x51, 0x62};
const QColor kMutedText{0x6B, 0x72, 0x80};
const QDate kFirstDay(2020, 1, 1);
const QDate kLastDay(2050, 12, 31);

// One column list serves both the header and the session rows, which keeps their cells lined up.
// The rows fill their cells by position, so a change of order or number here must be repeated in
// buildSessionRow().
const std::vector<TableColumns>& sessionColumns()
{
    static const std::vector<TableColumns> columns = {
        {QString(), 1, 90},
        {QStringLiteral("Session名称"), 3, 0},
        {QStringLiteral("开始时间"), 1, 190},
        {QStringLiteral("结束时间"), 1, 190},
        {QStringLiteral("时长"), 1, 110},
        {QStringLiteral("文件大小"), 1, 120},
    };
    return columns;
}

QLabel* sessionLabel(const QString& text, const QFont& font, const QColor& colour, const QString& objectName)
{
    auto* label = new QLabel(text);
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // The colour goes in through the palette, so a caller can still add a style sheet, as the
    // selected-count pill does for its background.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setObjectName(objectName);
    return label;
}

// The day a calendar pick stands for, as the local midnight that begins it.
DateTime localDay(const QDate& day)
{
    // Noon is a safe hour to start from: a daylight-saving change can skip or repeat times around
    // midnight, but midday stays on the picked day. localDateOnly() then cuts the time off.
    return dateutil::localDateOnly(DateTime::fromQDateTime(QDateTime(day, QTime(12, 0), Qt::LocalTime)));
}

// A filled panel with rounded corners.
class RoundedPanel : public QWidget
{
public:
    explicit RoundedPanel(QColor colour)
        : m_colour(colour)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        const double radius = AppScale::r(16);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }

private:
    QColor m_colour;
};

// A line under its content.
class UnderlinedRow : public QWidget
{
public:
    explicit UnderlinedRow(QColor colour, double width = 1)
        : m_colour(colour)
        , m_width(width)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(QPen(m_colour, m_width));
        // A pen is centred on its line, so the line sits half its width above the bottom edge.
        // With height 50 and width 2, y is 49 and the stroke covers 48 to 50; drawn at 50, half of
        // it would be clipped.
        const double y = height() - m_width / 2;
        painter.drawLine(QPointF(0, y), QPointF(width(), y));
    }

private:
    QColor m_colour;
    double m_width;
};

// The head-and-shoulders glyph before the patient's name.
class PersonIcon : public QWidget
{
public:
    PersonIcon()
    {
        // The size is fixed once, here. The drawing uses fractions of the width, so a new size
        // needs no change in paintEvent().
        const int side = px(AppScale::icon(28, 18));
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::kAccentColorColor);
        const double s = width();
        // With a side of 100 the head is a circle of radius 20 around (50, 32), so it ends at y
        // 52.
        painter.drawEllipse(QPointF(s / 2, s * 0.32), s * 0.2, s * 0.2);
        QPainterPath body;
        body.moveTo(s * 0.12, s * 0.95);
        // The control points lie at 0.55 of the side, but the curve itself rises only to 0.65 in
        // the middle (0.25 * 0.95 + 0.75 * 0.55). That leaves a gap below the head, which ends at
        // 0.52.
        body.cubicTo(s * 0.12, s * 0.55, s * 0.88, s * 0.55, s * 0.88, s * 0.95);
        body.closeSubpath();
        painter.drawPath(body);
    }
};

// The expanded (down) or collapsed (right) arrow of a day header.
class DayArrow : public QWidget
{
public:
    explicit DayArrow(bool expanded)
        : m_expanded(expanded)
    {
        // The arrow points below are plain pixels inside this 20 by 20 box, so the size and the
        // points must change together.
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kHeaderText);
        QPolygonF arrow;
        if (m_expanded) {
            arrow << QPointF(5, 7) << QPointF(15, 7) << QPointF(10, 13);
        } else {
            arrow << QPointF(7, 5) << QPointF(13, 10) << QPointF(7, 15);
        }
        painter.drawPolygon(arrow);
    }

private:
    // Set once at construction. A toggled day gets a new arrow when the panel is rebuilt.
    bool m_expanded;
};

} // namespace

// The animation serves as a clock for the arc's angle: it runs from 0 to 360 degrees in one
// second, and each new value asks for a repaint. It is not started here but in showEvent().
DatesLoadingPill::DatesLoadingPill(QWidget* parent)
    : QWidget(parent)
    , m_spinner(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("activeDatesLoadingPill"));
    m_spinner->setStartValue(0.0);
    m_spinner->setEndValue(360.0);
    m_spinner->setDuration(1000);
    // A loop count of -1 repeats without end, so hideEvent() has to stop it.
    m_spinner->setLoopCount(-1);
    connect(m_spinner, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QSize DatesLoadingPill::sizeHint() const
{
    const QFontMetrics metrics(AppTheme::font(12));
    // The 40 pixels are 28 before the text, for the arc and its gaps, and 12 after it. The font
    // must be the one used in paintEvent(), or the measured width does not fit the drawn text.
    return {metrics.horizontalAdvance(QStringLiteral("日期加载中")) + 40, 26};
}

// The spinner runs only between show and hide, so a hidden pill causes no timer work or repaints.
void DatesLoadingPill::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_spinner->start();
}

void DatesLoadingPill::hideEvent(QHideEvent* event)
{
    m_spinner->stop();
    QWidget::hideEvent(event);
}

void DatesLoadingPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xE5, 0xE7, 0xEB), 1));
    painter.setBrush(Qt::white);
    // The half-pixel inset keeps the one-pixel border inside the widget; on the bare rect half of
    // the stroke would be clipped. A radius of half the height turns the short sides into half
    // circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const QRectF arc(10, (height() - 12) / 2.0, 12, 12);
    painter.setPen(QPen(AppTheme::kAccentColorColor, 2));
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign makes the
    // arc turn clockwise: a value of 90 gives a start of -1440.
    const int start = static_cast<int>(-m_spinner->currentValue().toDouble() * 16);
    // Three quarters of a circle, so the gap makes the turning visible.
    painter.drawArc(arc, start, 270 * 16);
    painter.setPen(kHeaderText);
    painter.setFont(AppTheme::font(12));
    painter.drawText(
        QRectF(28, 0, width() - 32, height()), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("日期加载中"));
}

// Order matters here: the header, calendar, pill and stacked panel are made first, since the
// listeners registered below use them, and the first rebuildPanel() comes last. The controller is
// kept by reference and has to outlive the page; callbacks handed to child widgets hold a QPointer
// to it instead.
SessionWidget::SessionWidget(PatientSessionPickerController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("sessionWidget"));
    PatientSessionPickerState& state = controller.state();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(AppScale::gap(24, 12)));

    auto* left = new RoundedPanel(kPanelColor);
    m_leftColumn = left;
    left->setObjectName(QStringLiteral("sessionLeftColumn"));
    left->setFixedWidth(px(AppScale::balanced(600, 320)));
    auto* leftLayout = new QVBoxLayout(left);
    const int padding = px(AppScale::gap(20, 10));
    leftLayout->setContentsMargins(padding, padding, padding, padding);
    leftLayout->setSpacing(px(AppScale::gap(16, 8)));
    leftLayout->addWidget(buildPatientHeader());
    const QPointer<PatientSessionPickerController> self(&controller);
    // The calendar gets the active dates known at this moment; later changes reach it through the
    // activeDates listener below.
    m_calendar = new RangePickerCalendar(kFirstDay,
                                         kLastDay,
                                         state.focusedDay.get().toLocal().toQDateTime().date(),
                                         state.activeDates.get(),
                                         [self](const QDate& start, const QDate& end) {
                                             if (self) {
                                                 // Both ends of the range are turned into local
                                                 // midnights before they go to the controller. For a
                                                 // single day, start and end are the same value.
                                                 detach(self->getPatientSessions(localDay(start), localDay(end)));
                                             }
                                         });
    leftLayout->addWidget(m_calendar);
    leftLayout->addStretch(1);
    // The pill is a child of the left column but not in its layout, so that it can overlap the
    // calendar. Its size and position come from placePill() alone.
    m_pill = new DatesLoadingPill(left);
    m_pill->setVisible(state.activeDatesLoading.get());
    layout->addWidget(left);

    m_panel = new QStackedWidget;
    m_panel->setObjectName(QStringLiteral("sessionPanel"));
    m_loadingView = new TableLoadingView;
    m_loadingView->setObjectName(QStringLiteral("sessionPanelLoading"));
    // The loading view is added once and stays in the stack, while the content page beside it is
    // replaced at each rebuild.
    m_panel->addWidget(m_loadingView);
    layout->addWidget(m_panel, 1);

    m_subscriptions.push_back(
        state.activeDates.listen([this](const std::vector<QDate>& dates) { m_calendar->setActiveDates(dates); }));
    m_subscriptions.push_back(state.activeDatesLoading.listen([this](bool loading) {
        m_pill->setVisible(loading);
        // No layout looks after the pill, so it is placed again when its visibility changes.
        placePill();
    }));
    // The header label is created empty, and this listener is the one place that gives it text.
    m_subscriptions.push_back(state.selectedPatient.listen([this](const PatientModel&) {
        const PatientModel& patient = m_controller.state().selectedPatient.get();
        m_patientLabel->setText(patient.name + QStringLiteral(" （病人编号：") + patient.patientNumber
                                + QStringLiteral("） ") + genderDisplayText(patient.gender));
    }));
    // This has to come after the listener is registered, so that the patient selected before the
    // page was built also reaches the label.
    state.selectedPatient.refresh();
    // One handler for the six values that the right panel is drawn from. The new value is ignored,
    // because rebuildPanel() reads the state afresh.
    const auto rebuild = [this](const auto&) { rebuildPanel(); };
    m_subscriptions.push_back(state.sessionGroups.listen(rebuild));
    m_subscriptions.push_back(state.selectedSessionIds.listen(rebuild));
    m_subscriptions.push_back(state.expandedGroupKeys.listen(rebuild));
    m_subscriptions.push_back(state.rangeStart.listen(rebuild));
    m_subscriptions.push_back(state.rangeEnd.listen(rebuild));
    m_subscriptions.push_back(state.sessionLoading.listen(rebuild));
    rebuildPanel();
}

SessionWidget::~SessionWidget() = default;

QString SessionWidget::formatDate(const QDate& day)
{
    // The numbers are not padded, so March is 3 and not 03.
    return QStringLiteral("%1年%2月%3日").arg(day.year()).arg(day.month()).arg(day.day());
}

// Besides returning the header, this sets m_patientLabel, so the constructor must call it before
// the patient listener can run.
QWidget* SessionWidget::buildPatientHeader()
{
    auto* header = new UnderlinedRow(AppTheme::kAccentColorColor, 2);
    header->setObjectName(QStringLiteral("sessionPatientHeader"));
    auto* layout = new QHBoxLayout(header);
    // The bottom margin keeps the label clear of the accent line that UnderlinedRow paints along
    // the lower edge.
    layout->setContentsMargins(0, 0, 0, px(AppScale::gap(12, 6)));
    layout->setSpacing(px(AppScale::gap(10, 6)));
    layout->addWidget(new PersonIcon);
    m_patientLabel = new ElidedLabel(QString(), AppTheme::font(AppScale::font(22, 14, 22), QFont::Bold), Qt::black);
    m_patientLabel->setObjectName(QStringLiteral("sessionPatientLabel"));
    layout->addWidget(m_patientLabel, 1);
    return header;
}

// Puts the pill in the calendar's top right corner. Both are children of the left column, so the
// calendar's geometry can be used as it is, without mapping coordinates.
void SessionWidget::placePill()
{
    // Does nothing until both widgets exist, as the resize and paint handlers call this without a
    // check of their own.
    if (m_pill == nullptr || m_calendar == nullptr) {
        return;
    }
    m_pill->resize(m_pill->sizeHint());
    const QRect calendar = m_calendar->geometry();
    // QRect::right() is left + width - 1. A calendar at x 20 with width 560 gives 579, so a pill
    // 100 wide lands at x 475.
    m_pill->move(calendar.right() - m_pill->width() - 4, calendar.top() + 2);
    m_pill->raise();
}

void SessionWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placePill();
}

void SessionWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The layout can move or resize the calendar inside the left column without a resize of this
    // page, so the position is checked again on paint. Once it is right, moving and resizing to
    // the same geometry has no effect and does not start a repaint loop.
    placePill();
}

bool SessionWidget::isSingleDayRange() const
{
    const auto& start = m_controller.state().rangeStart.get();
    const auto& end = m_controller.state().rangeEnd.get();
    // A missing start or end counts as no single day. The two optionals are tested before they are
    // read.
    return start && end && *start == *end;
}

QString SessionWidget::formatRangeTitle() const
{
    const auto& start = m_controller.state().rangeStart.get();
    const auto& end = m_controller.state().rangeEnd.get();
    // While the range is incomplete the title is a prompt to pick a date.
    if (!start || !end) {
        return QStringLiteral("请选择日期的数据");
    }
    if (*start == *end) {
        return formatDate(*start);
    }
    // For example, 7 to 9 March 2025 gives "2025年3月7日-2025年3月9日的数据"; the single day above is shown
    // without the suffix.
    return formatDate(*start) + QStringLiteral("-") + formatDate(*end) + QStringLiteral("的数据");
}

QString SessionWidget::formatSummaryText() const
{
    const int count = m_controller.visibleSessionCount();
    if (isSingleDayRange()) {
        return QStringLiteral("当天共%1条Session数据，可选择并用于数据回放").arg(count);
    }
    // Days that have sessions, not the days of the range.
    const auto days = m_controller.state().sessionGroups.get().size();
    // With a range of 7 to 9 March, groups for the 7th and the 9th and a count of 5, the text says
    // 2 days and 5 sessions.
    return QStringLiteral("共%1天，%2条Session，可选择并用于数据回放").arg(days).arg(count);
}

// Replaces the content page of the stack with one built from the current state, or shows the
// loading view. Each of the six listeners lands here, so it has to work in any state and however
// often it is called.
void SessionWidget::rebuildPanel()
{
    if (m_content != nullptr) {
        // Taps on the old rows may still be on the stack: let them finish first.
        m_panel->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
        // Cleared because the loading branch below returns without new content, and the next call
        // must not remove the old page again.
        m_content = nullptr;
    }
    if (m_controller.state().sessionLoading.get()) {
        m_panel->setCurrentWidget(m_loadingView);
        return;
    }
    m_content = buildPanelContent();
    m_panel->addWidget(m_content);
    m_panel->setCurrentWidget(m_content);
}

// Lays out the title and summary, the selected count, the table header and the list of days. The
// table header stays outside the scroll area, so it remains in view while the days scroll.
QWidget* SessionWidget::buildPanelContent()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("sessionPanelContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(AppScale::gap(14, 8)));

    auto* top = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(px(AppScale::gap(6, 3)));
    texts->addWidget(sessionLabel(formatRangeTitle(),
                                  AppTheme::font(AppScale::font(24, 15, 24), QFont::Bold),
                                  Qt::black,
                                  QStringLiteral("sessionRangeTitle")));
    texts->addWidget(sessionLabel(
        formatSummaryText(), AppTheme::font(AppScale::font(18, 12, 18)), kMutedText, QStringLiteral("sessionSummary")));
    top->addLayout(texts, 1);
    // The count is fixed text; a change of selection shows up because selectedSessionIds triggers
    // a rebuild.
    auto* pill = sessionLabel(QStringLiteral("已选%1条").arg(m_controller.selectedVisibleSessionCount()),
                              AppTheme::font(AppScale::font(18, 12, 18), QFont::Bold),
                              Qt::white,
                              QStringLiteral("sessionSelectedPill"));
    pill->setAlignment(Qt::AlignCenter);
    pill->setStyleSheet(QStringLiteral("QLabel { background: #9D97E3; border-radius: 14px; padding: 4px 16px; }"));
    top->addWidget(pill, 0, Qt::AlignVCenter);
    layout->addLayout(top);
    layout->addWidget(buildTableHeader());

    const std::vector<StorageSessionGroup>& groups = m_controller.state().sessionGroups.get();
    // With no groups the title and table header are still shown, and the message takes the room of
    // the list.
    if (groups.empty()) {
        auto* empty = sessionLabel(QStringLiteral("暂无记录"),
                                   AppTheme::font(AppScale::font(20, 13, 20)),
                                   kMutedText,
                                   QStringLiteral("sessionEmptyLabel"));
        empty->setAlignment(Qt::AlignCenter);
        layout->addWidget(empty, 1);
        return content;
    }
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("sessionDayList"));
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    // One day's sessions in a one-day range need no day header.
    const bool alone = isSingleDayRange() && groups.size() <= 1;
    for (const StorageSessionGroup& group : groups) {
        listLayout->addWidget(buildGroupBlock(group, alone));
    }
    // The stretch takes up spare height, so a few rows stay at the top and are not spread out.
    listLayout->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("sessionScroll"));
    scroll->setWidget(list);
    // The list follows the width of the viewport, which is why the horizontal scroll bar can be
    // switched off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    layout->addWidget(scroll, 1);
    return content;
}

QWidget* SessionWidget::buildTableHeader()
{
    const std::vector<TableColumns>& columns = sessionColumns();
    const QPointer<PatientSessionPickerController> self(&m_controller);
    AppCheckboxOptions options;
    // Read once at build time. A tap goes to the controller, and the rebuild after a selection
    // change makes a new checkbox with the new value.
    options.value = m_controller.areAllVisibleSessionsSelected();
    options.onChanged = [self](bool checked) {
        if (!self) {
            return;
        }
        if (checked) {
            self->selectAllSessions();
        } else {
            self->clearSelectedSessions();
        }
    };
    auto* selectAll = new AppCheckbox(options);
    selectAll->setObjectName(QStringLiteral("sessionSelectAll"));
    std::vector<QWidget*> cells = {buildTableWidget(selectAll, columns[0])};
    const QFont font = AppTheme::font(AppScale::font(20, 13, 20), QFont::Bold);
    // Starts at 1 because column 0 holds the select-all checkbox in place of a title.
    for (std::size_t i = 1; i < columns.size(); ++i) {
        cells.push_back(new ElidedLabel(columns[i].title, font, kHeaderText, Qt::AlignCenter));
    }
    auto* row = new TableRow(columns, std::move(cells));
    auto* header = new RoundedPanel(QColor(0xEE, 0xEC, 0xFB));
    header->setObjectName(QStringLiteral("sessionTableHeader"));
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row);
    header->setFixedHeight(px(AppScale::balanced(56, 40, 56)));
    return header;
}

QWidget* SessionWidget::buildGroupBlock(const StorageSessionGroup& group, bool alone)
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("sessionDayBlock"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A day shown alone is open whatever the controller says, since it has no header to open it
    // with.
    const bool expanded = alone || m_controller.isSessionGroupExpanded(group.date);
    if (!alone) {
        layout->addWidget(buildGroupHeader(group));
    }
    if (expanded) {
        for (const StorageSessionModel& session : group.sessions) {
            layout->addWidget(buildSessionRow(session));
        }
    }
    return block;
}

QWidget* SessionWidget::buildGroupHeader(const StorageSessionGroup& group)
{
    auto* content = new QWidget;
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(px(AppScale::gap(12, 6)), 0, px(AppScale::gap(12, 6)), 0);
    layout->setSpacing(px(AppScale::gap(8, 4)));
    layout->addWidget(new DayArrow(m_controller.isSessionGroupExpanded(group.date)));
    const QFont font = AppTheme::font(AppScale::font(20, 13, 20), QFont::Bold);
    layout->addWidget(sessionLabel(
        formatDate(dateutil::localCalendarDate(group.date)), font, Qt::black, QStringLiteral("sessionDayTitle")));
    layout->addWidget(sessionLabel(QStringLiteral("%1条").arg(group.sessions.size()),
                                   AppTheme::font(AppScale::font(18, 12, 18)),
                                   kMutedText,
                                   QStringLiteral("sessionDayCount")));
    layout->addStretch(1);
    const QPointer<PatientSessionPickerController> self(&m_controller);
    DebouncedInkWellOptions options;
    options.throttle = std::chrono::milliseconds(200);
    // The date is copied into the callback because the group belongs to the controller's state,
    // which may have been replaced by the time of the tap. The same value that
    // isSessionGroupExpanded() was asked with goes back to the controller.
    options.onTap = [self, date = group.date] {
        if (self) {
            self->toggleSessionGroupExpanded(date);
        }
    };
    auto* well = new DebouncedInkWell(content, options);
    well->setObjectName(QStringLiteral("sessionDayHeader"));
    well->setFixedHeight(px(AppScale::balanced(52, 38, 52)));
    return well;
}

// Builds one row as three layers: the table cells, the separator line around them, and the ink
// well that takes the tap for the whole row.
QWidget* SessionWidget::buildSessionRow(const StorageSessionModel& session)
{
    const std::vector<TableColumns>& columns = sessionColumns();
    const QString pattern = QStringLiteral("yyyy-MM-dd HH:mm");
    AppCheckboxOptions checkOptions;
    checkOptions.value = m_controller.state().selectedSessionIds.get().contains(session.sessionId);
    checkOptions.onChanged = [](bool) {};
    auto* check = new AppCheckbox(checkOptions);
    check->setObjectName(QStringLiteral("sessionCheckbox"));
    // It shows the state only; the tap belongs to the row.
    check->setAttribute(Qt::WA_TransparentForMouseEvents);
    std::vector<QWidget*> cells = {
        buildTableWidget(check, columns[0]),
        buildTableData(session.sessionName.isEmpty() ? QStringLiteral("未命名Session") : session.sessionName,
                       columns[1]),
        buildTableData(dateutil::formatTimeFromMill(session.startTime, pattern), columns[2]),
        buildTableData(dateutil::formatTimeFromMill(session.endTime, pattern), columns[3]),
        buildTableData(dateutil::formatDuration(session.startTime, session.endTime), columns[4]),
        buildTableData(formatBytesToMBGBTB(session.totalSize, 1), columns[5]),
    };
    auto* cellsRow = new TableRow(columns, std::move(cells));
    auto* line = new UnderlinedRow(kSessionSeparator);
    auto* lineLayout = new QVBoxLayout(line);
    // One free pixel at the bottom, the width of the separator, so that the cells do not cover the
    // line.
    lineLayout->setContentsMargins(0, 0, 0, 1);
    lineLayout->addWidget(cellsRow);
    const QPointer<PatientSessionPickerController> self(&m_controller);
    DebouncedInkWellOptions options;
    options.throttle = std::chrono::milliseconds(200);
    // The whole session is copied, as the state it came from may change before the tap.
    options.onTap = [self, session] {
        if (self) {
            self->toggleSession(session);
        }
    };
    auto* well = new DebouncedInkWell(line, options);
    well->setObjectName(QStringLiteral("sessionRow"));
    well->setFixedHeight(px(AppScale::balanced(56, 40, 56)));
    return well;
}

} // namespace qv
