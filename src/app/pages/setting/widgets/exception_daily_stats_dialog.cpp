/*
 * Lists exception records for a date range and a handling status, with a detail view and a
 * handling form opened on top. ExceptionDailyStatsState holds the filter, range, records and
 * loading flag: controls call into it, and listeners on its values redraw the bar and the list
 * from what it then holds. Tapping a row opens the detail; tapping a status badge opens the form,
 * whose submission closes it with true and so makes the waiting coroutine reload the list. Widgets
 * can disappear during a request, so callbacks and resumed coroutines check a QPointer before
 * touching them.
 */
#include "exception_daily_stats_dialog.h"

#include "common/style/app_theme.h"
#include "common/widgets/buttons/app_button.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/dialogs/app_dialog_frame.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/close_only_dialog.h"
#include "common/widgets/dialogs/dialog_icons.h"
#include "common/widgets/dialogs/dialog_style.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/table/table_shell.h"
#include "common/widgets/toast_service.h"
#include "pages/setting/widgets/setting_card.h"
#include "setting_icons.h"
#include "toolkit/detach.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

// The other dropdown values are the integers 0, 1 and 2, whose string forms cannot equal this
// text.
const QString noFilter = QStringLiteral("all");

// 1 is handled (green) and 2 is ignored (grey). Everything else, so 0 for unhandled but also an
// unknown value, is shown in orange.
QColor statusColor(std::int64_t status)
{
    switch (status) {
    case 1:
        return QColor(0x16, 0xA3, 0x4A);
    case 2:
        return QColor(0x6B, 0x72, 0x80);
    default:
        return QColor(0xEA, 0x58, 0x0C);
    }
}

// Groups the statuses as statusColor() does; the badge combines both colours, so a new status
// needs a case in each.
QColor rowTint(std::int64_t status)
{
    switch (status) {
    case 1:
        return QColor(0xF0, 0xFD, 0xF4);
    case 2:
        return QColor(0xF9, 0xFA, 0xFB);
    default:
        return QColor(0xFF, 0xFB, 0xEB);
    }
}

// A serial number made only of blanks counts as missing.
QString snOrUnknown(const QString& sn)
{
    const QString trimmed = sn.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("未知") : trimmed;
}

QString headerLine(const ExceptionLogDto& record, const QString& separator)
{
    // The date comes from fmtYmd(), and section() keeps what follows the first space in
    // fmtMdHms(). A text like "03-05 14:07:09" would add just "14:07:09", so the day is not
    // printed twice.
    return QStringLiteral("SN: ") + record.deviceSn + separator + ExceptionDailyStatsState::fmtYmd(record.occurredAt)
           + QLatin1Char(' ') + ExceptionDailyStatsState::fmtMdHms(record.occurredAt).section(QLatin1Char(' '), 1);
}

// A box painted in one colour with rounded corners.
class Tinted : public QWidget
{
public:
    // A default QColor is invalid, which paintEvent() takes to mean no outline.
    Tinted(QColor fill, QColor border = {})
        : m_fill(std::move(fill))
        , m_border(std::move(border))
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(m_border.isValid() ? QPen(m_border, 1) : Qt::NoPen);
        painter.setBrush(m_fill);
        // A 1 px pen is centred on its path, so the half pixel inset keeps the whole stroke inside
        // the widget. At a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to
        // 100.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    QColor m_fill;
    QColor m_border;
};

// The status with an edit mark; a button only where the record may be handled from here.
QWidget* statusBadge(std::int64_t status, TapAction onTap)
{
    auto* badge = new QToolButton;
    badge->setObjectName(QStringLiteral("exception-status-badge"));
    badge->setText(QStringLiteral("✎ ") + ExceptionDailyStatsState::statusText(status));
    badge->setFont(AppTheme::font(13, QFont::Bold));
    const QColor color = statusColor(status);
    badge->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %1;"
                                        " border-radius: 12px; padding: 2px 10px; }")
                             .arg(color.name(), rowTint(status).name()));
    // Has to be read before the branch below moves onTap away.
    badge->setEnabled(static_cast<bool>(onTap));
    if (onTap) {
        auto* well = new DebouncedInkWell(badge, DebouncedInkWellOptions{.onTap = std::move(onTap), .radius = 12});
        // The surrounding ink well handles the tap. Without this attribute the tool button would
        // take the mouse events before the well could see them.
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        well->setObjectName(QStringLiteral("exception-status-badge-button"));
        return well;
    }
    return badge;
}

QLabel* selectable(const QString& text, const QFont& font)
{
    auto* label = plainLabel(text, font, SettingPalette::title);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QScrollArea* scrollingArea(QWidget* child, int maxHeight, int minHeight)
{
    auto* scroll = new QScrollArea;
    scroll->setWidget(child);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::StyledPanel);
    // A maxHeight of 0 or less means no upper limit.
    if (maxHeight > 0) {
        scroll->setMaximumHeight(maxHeight);
    }
    scroll->setMinimumHeight(minHeight);
    return scroll;
}

// One opinion dialog's submission: the flag keeps a second press from sending again.
struct OpinionSubmission
{
    std::int64_t id = 0;
    // Overwritten with the checked radio's id on submission, and read again after the dialog has
    // closed to pick the toast text.
    int chosen = 1;
    bool submitting = false;
    // The request can outlast the dialog. The struct is held by shared_ptr and stays valid, while
    // these pointers turn null along with their widgets.
    QPointer<AppModalDialog> dialog;
    QPointer<AppDialogActions> actions;
    QPointer<QPlainTextEdit> note;
    QPointer<QButtonGroup> group;

    // Can be const because it changes the widgets pointed to and no field of the struct. Locking
    // the radios keeps the visible choice equal to the one being sent.
    void setBusy(bool busy) const
    {
        if (actions) {
            actions->setConfirmBusy(busy);
            actions->confirmButton()->setLabel(busy ? QStringLiteral("提交中") : QStringLiteral("提交"));
        }
        if (group) {
            for (QAbstractButton* button : group->buttons()) {
                button->setEnabled(!busy);
            }
        }
    }
};

// Takes the shared_ptr by value, so the coroutine frame keeps the submission alive across the
// await even if the dialog and its callbacks are destroyed meanwhile.
QCoro::Task<> submitOpinion(std::shared_ptr<OpinionSubmission> opinion)
{
    if (opinion->submitting || !opinion->note || !opinion->group) {
        co_return;
    }
    // Set before the first suspension; a second press during the request then returns at the check
    // above.
    opinion->submitting = true;
    opinion->chosen = opinion->group->checkedId();
    opinion->setBusy(true);
    const std::optional<QString> failure =
        co_await ExceptionDailyStatsState::submitHandle(opinion->id, opinion->chosen, opinion->note->toPlainText());
    // An empty optional means success. submitting stays true here, so a press that arrives while
    // the dialog is closing sends nothing.
    if (!failure) {
        if (opinion->dialog) {
            // The true becomes the dialog's result, by which showHandleOpinionDialog() tells a
            // submission from a cancel.
            opinion->dialog->close(true);
        }
        co_return;
    }
    // After a failure the form is unlocked for another try, with the choice and note still in
    // place. If the dialog is already gone, no toast appears.
    opinion->submitting = false;
    if (opinion->dialog) {
        ToastService::error(QStringLiteral("提交失败：") + *failure);
        opinion->setBusy(false);
    }
}

} // namespace

ExceptionDailyStatsDialog::ExceptionDailyStatsDialog(std::optional<int> initialHandleStatusFilter, QWidget* parent)
    : QWidget(parent)
    , m_initialHandleStatusFilter(initialHandleStatusFilter)
    , m_state(std::make_unique<ExceptionDailyStatsState>(initialHandleStatusFilter))
{
    setObjectName(QStringLiteral("exceptionDailyStatsDialog"));
    // A QWidget subclass does not paint a style sheet background without this attribute. The id
    // selector below keeps the white rounded box from spreading to child widgets.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#exceptionDailyStatsDialog { background: white; border-radius: 12px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);

    // Title bar.
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(new AccentMarker(4, 20));
    titleRow->addWidget(plainLabel(QStringLiteral("异常统计"), AppTheme::font(18, QFont::Bold), SettingPalette::title));
    titleRow->addStretch(1);
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("exceptionDialogCloseButton"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("关闭"));
    close->setAutoRaise(true);
    // Captured by the callbacks below, which do nothing once the dialog has been destroyed.
    const QPointer<ExceptionDailyStatsDialog> self(this);
    connect(close, &QToolButton::clicked, this, [self] {
        if (self) {
            AppModalDialog::closeEnclosing(self);
        }
    });
    titleRow->addWidget(close);
    column->addLayout(titleRow);

    // Filter bar.
    auto* bar = new QHBoxLayout;
    bar->setSpacing(12);
    bar->addWidget(plainLabel(QStringLiteral("状态："), AppTheme::font(14), SettingPalette::title));
    m_statusDropdown = new AppDropdown(
        {buildDropdownTextItem(QStringLiteral("全部"), noFilter),
         buildDropdownTextItem(QStringLiteral("未处理"), 0),
         buildDropdownTextItem(QStringLiteral("已处理"), 1),
         buildDropdownTextItem(QStringLiteral("忽略"), 2)},
        QStringLiteral("全部"),
        [self](const QVariant& value) {
            if (!self) {
                return;
            }
            // "all" becomes an empty optional, while 0 becomes an optional holding 0. "Unhandled"
            // therefore stays distinct from "no filter".
            const std::optional<int> status =
                value.toString() == noFilter ? std::nullopt : std::optional(value.toInt());
            // Nothing is awaited here; whatever changes in the state reaches the widgets through
            // the listeners set up below.
            detach(self->m_state->setStatusFilter(status));
        },
        initialHandleStatusFilter ? QVariant(*initialHandleStatusFilter) : QVariant(noFilter),
        DropdownOptions{.contentHorizontalPadding = 12});
    m_statusDropdown->setObjectName(QStringLiteral("exception-status-dropdown"));
    m_statusDropdown->setFixedSize(140, 36);
    bar->addWidget(m_statusDropdown);
    m_count = plainLabel(QString(), AppTheme::font(14), SettingPalette::muted);
    m_count->setObjectName(QStringLiteral("exception-count"));
    bar->addWidget(m_count);
    bar->addStretch(1);
    m_range = plainLabel(QString(), AppTheme::font(14), SettingPalette::muted);
    m_range->setObjectName(QStringLiteral("exception-range"));
    bar->addWidget(m_range);
    const auto textButton = [](const QString& text, const QString& key, TapAction action) {
        AppButtonOptions options;
        options.variant = AppButtonVariant::Text;
        options.text = text;
        options.onPressed = std::move(action);
        auto* button = new AppButton(options);
        button->setObjectName(key);
        return button;
    };
    // A lambda's captures live in the lambda object, not in the coroutine frame, so self is used
    // before the co_await and not after it. The two buttons below keep to the same rule.
    bar->addWidget(textButton(QStringLiteral("近7天"), QStringLiteral("exception-range-7"), [self]() -> QCoro::Task<> {
        if (self) {
            co_await self->m_state->setRangeDays(7);
        }
    }));
    bar->addWidget(
        textButton(QStringLiteral("近30天"), QStringLiteral("exception-range-30"), [self]() -> QCoro::Task<> {
            if (self) {
                co_await self->m_state->setRangeDays(30);
            }
        }));
    bar->addWidget(textButton(QStringLiteral("⟳ 刷新"), QStringLiteral("exception-refresh"), [self]() -> QCoro::Task<> {
        if (self) {
            co_await self->m_state->loadLogsForFilter(self->m_state->statusFilter.get());
        }
    }));
    column->addLayout(bar);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #E5E7EB;"));
    column->addWidget(divider);

    auto* listHost = new QWidget;
    m_list = new QVBoxLayout(listHost);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(8);
    column->addWidget(listHost, 1);

    // The listeners ignore the value passed to them and read the state again. They are added after
    // the dropdown, labels and list layout exist, because both rebuild methods use those without
    // null checks.
    const auto bar_ = [this](const auto&) { rebuildBar(); };
    m_subscriptions.add(m_state->rangeStart.listen(bar_));
    m_subscriptions.add(m_state->statusFilter.listen(bar_));
    // A change of the records affects the count in the bar as well as the rows.
    const auto list = [this](const auto&) {
        rebuildBar();
        rebuildList();
    };
    m_subscriptions.add(m_state->items.listen(list));
    m_subscriptions.add(m_state->loading.listen(list));
    // Draw the starting state once by hand; the listeners take care of later changes.
    rebuildBar();
    rebuildList();
    // Started last, so the listeners are already in place when the load changes the state.
    detach(m_state->loadLogsForFilter(m_state->statusFilter.get()));
}

ExceptionDailyStatsDialog::~ExceptionDailyStatsDialog() = default;

// Takes a share of a large window and all but 32 px of a small one, each direction on its own.
// 1280x800 gives 1177x704 (1177.6 cut down), and 900x560 gives 868x528.
QSize ExceptionDailyStatsDialog::statsDialogSize(const QSize& window)
{
    const int width = window.width() >= 980 ? static_cast<int>(window.width() * 0.92) : window.width() - 32;
    const int height = window.height() >= 600 ? static_cast<int>(window.height() * 0.88) : window.height() - 32;
    return {width, height};
}

// The inner clamp keeps the share between a preferred minimum and the window less 32; its max()
// ensures the upper bound is not below the lower one, as std::clamp requires. The outer clamp has
// the last word. 1280x800 gives 980x624: 1100.8 is capped at 980, and 624 fits. 700x500 gives
// 668x468, because the shares 602 and 390 are raised to the window less 32.
QSize ExceptionDailyStatsDialog::detailDialogSize(const QSize& window)
{
    const double w = window.width();
    const double h = window.height();
    const double width = std::clamp(
        std::clamp(w * 0.86, std::min(720.0, w - 32), std::max(w - 32, std::min(720.0, w - 32))), 360.0, 980.0);
    const double height = std::clamp(
        std::clamp(h * 0.78, std::min(520.0, h - 32), std::max(h - 32, std::min(520.0, h - 32))), 360.0, 820.0);
    return {static_cast<int>(width), static_cast<int>(height)};
}

// Fixed limits apply whatever the window size: 1280x800 gives 760x560, with 960 capped at 760, and
// 600x500 gives 520x420, both raised to the minimum.
QSize ExceptionDailyStatsDialog::opinionDialogSize(const QSize& window)
{
    return {static_cast<int>(std::clamp(window.width() * 0.75, 520.0, 760.0)),
            static_cast<int>(std::clamp(window.height() * 0.70, 420.0, 620.0))};
}

// The size is worked out on show because window() of a widget without a parent is the widget
// itself; the real top-level window is known only after the dialog has been placed in it. Resizing
// that window later does not run this again.
void ExceptionDailyStatsDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (QWidget* top = window()) {
        setFixedSize(statsDialogSize(top->size()));
    }
}

void ExceptionDailyStatsDialog::rebuildBar()
{
    const auto status = m_state->statusFilter.get();
    // Lets the dropdown follow the filter held in the state, whichever code changed it.
    m_statusDropdown->setValue(status ? QVariant(*status) : QVariant(noFilter));
    m_count->setText(QStringLiteral("共 ") + QString::number(m_state->items.get().size()) + QStringLiteral(" 条"));
    // The end of the range is exclusive, so the label steps back one day to name the last day
    // included: an end of 8 March at 00:00 reads as 7 March. addDays() moves by calendar day,
    // which stays right when a clock change makes a day longer or shorter than 24 hours.
    m_range->setText(QStringLiteral("统计日期:") + ExceptionDailyStatsState::fmtYmd(m_state->rangeStart.get())
                     + QStringLiteral(" ~ ")
                     + ExceptionDailyStatsState::fmtYmd(
                         DateTime::fromQDateTime(m_state->rangeEnd.get().toLocal().toQDateTime().addDays(-1))));
}

// Throws away the old content and builds one of three views: the loading view, the empty notice,
// or a header with scrolling rows. No widget is reused, so nothing may keep a plain pointer to a
// row across calls.
void ExceptionDailyStatsDialog::rebuildList()
{
    // takeAt() gives up the layout item but not the widget it refers to, so the two are disposed
    // of separately. It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (item->widget()) {
            item->widget()->hide(); // gone from view now, deleted once the event loop runs
            item->widget()->deleteLater();
        }
        delete item;
    }
    // Tested before the records, so a reload shows the loading view even while the state still
    // holds earlier records.
    if (m_state->loading.get()) {
        auto* loading = new TableLoadingView;
        loading->setObjectName(QStringLiteral("exception-loading"));
        m_list->addWidget(loading, 1);
        return;
    }
    const auto& items = m_state->items.get();
    if (items.empty()) {
        auto* empty = plainLabel(QStringLiteral("暂无异常日志"), AppTheme::font(15), SettingPalette::muted);
        empty->setObjectName(QStringLiteral("exception-empty"));
        empty->setAlignment(Qt::AlignCenter);
        m_list->addWidget(empty, 1);
        return;
    }
    // The header and every row go through this one function, which keeps their columns aligned:
    // 300, 420 and 220 px are fixed and the third column takes the rest. Its Ignored policy stops
    // a long value from widening the row through its size hint.
    const auto columns = [](QHBoxLayout* row, QWidget* a, QWidget* b, QWidget* c, QWidget* d) {
        a->setFixedWidth(300);
        b->setFixedWidth(420);
        d->setFixedWidth(220);
        c->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(a);
        row->addWidget(b);
        row->addWidget(c, 1);
        row->addWidget(d, 0, Qt::AlignCenter);
    };
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    // The side margins equal those of the rows, or the headings would be shifted against their
    // columns.
    headerRow->setContentsMargins(12, 0, 12, 0);
    const QFont headerFont = AppTheme::font(13, QFont::Bold);
    auto* statusHeader = plainLabel(QStringLiteral("状态"), headerFont, SettingPalette::muted);
    statusHeader->setAlignment(Qt::AlignCenter);
    statusHeader->setObjectName(QStringLiteral("exception-status-head"));
    columns(headerRow,
            plainLabel(QStringLiteral("发生时间 / 设备SN"), headerFont, SettingPalette::muted),
            plainLabel(QStringLiteral("ExceptionType"), headerFont, SettingPalette::muted),
            plainLabel(QStringLiteral("Value"), headerFont, SettingPalette::muted),
            statusHeader);
    // Added outside the scroll area, so the headings stay in view while the rows scroll.
    m_list->addWidget(header);

    auto* rowsHost = new QWidget;
    auto* rows = new QVBoxLayout(rowsHost);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    const QPointer<ExceptionDailyStatsDialog> self(this);
    for (const ExceptionLogDto& record : items) {
        auto* row = new Tinted(rowTint(record.handleStatus));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 8, 12, 8);
        auto* when = new QWidget;
        auto* whenColumn = new QVBoxLayout(when);
        whenColumn->setContentsMargins(0, 0, 0, 0);
        whenColumn->setSpacing(2);
        whenColumn->addWidget(plainLabel(
            ExceptionDailyStatsState::fmtMdHms(record.occurredAt), AppTheme::font(14), SettingPalette::title));
        auto* tag = new QWidget;
        auto* tagRow = new QHBoxLayout(tag);
        tagRow->setContentsMargins(0, 0, 0, 0);
        tagRow->setSpacing(4);
        auto* chipIcon = new QLabel;
        chipIcon->setPixmap(settingIcon(QStringLiteral("chip"), SettingPalette::muted, 14));
        tagRow->addWidget(chipIcon);
        auto* sn = plainLabel(
            QStringLiteral("设备SN ") + snOrUnknown(record.deviceSn), AppTheme::font(12), SettingPalette::muted);
        sn->setObjectName(QStringLiteral("exception-row-sn"));
        // A long serial number may not stretch the fixed column; the tooltip below gives it in
        // full.
        sn->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        tagRow->addWidget(sn, 1);
        tag->setToolTip(QStringLiteral("设备SN：") + snOrUnknown(record.deviceSn));
        whenColumn->addWidget(tag);
        auto* type = plainLabel(ExceptionDailyStatsState::safeType(record), AppTheme::font(14), SettingPalette::title);
        type->setObjectName(QStringLiteral("exception-row-type"));
        // Cut at the width the column really has, so a long value ends in "…" before the badge.
        auto* value =
            new ElidedLabel(ExceptionDailyStatsState::safeValue(record), AppTheme::font(14), SettingPalette::title);
        value->setObjectName(QStringLiteral("exception-row-value"));
        // The badge sits in the middle of its column, under the centred "状态" head.
        auto* statusCell = new QWidget;
        auto* statusRow = new QHBoxLayout(statusCell);
        statusRow->setContentsMargins(0, 0, 0, 0);
        // The badge can be tapped here for any status, so a handled record can be changed again.
        // The false says there is no detail dialog to close afterwards.
        statusRow->addWidget(statusBadge(record.handleStatus,
                                         [self, record]() -> QCoro::Task<> {
                                             if (self) {
                                                 co_await self->showHandleOpinionDialog(record, false);
                                             }
                                         }),
                             0,
                             Qt::AlignCenter);
        columns(line, when, type, value, statusCell);
        DebouncedInkWellOptions wellOptions;
        // The record is captured as a copy, because the state can replace its records while this
        // handler still exists.
        wellOptions.onTap = [self, record] {
            if (self) {
                self->openDetail(record);
            }
        };
        wellOptions.radius = 8;
        auto* well = new DebouncedInkWell(row, wellOptions);
        well->setObjectName(QStringLiteral("exception-row"));
        rows->addWidget(well);
    }
    // Takes up the spare height, so a few rows stay together at the top instead of spreading out.
    rows->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("exception-list"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the host follow the viewport's width, which is what gives the flexible value column its
    // room.
    scroll->setWidgetResizable(true);
    scroll->setWidget(rowsHost);
    m_list->addWidget(scroll, 1);
}

// Works on the record as it was when the row was built; nothing is fetched and no listener updates
// the open dialog. That is why a submitted opinion closes it instead of refreshing it.
void ExceptionDailyStatsDialog::openDetail(const ExceptionLogDto& record)
{
    const QPointer<ExceptionDailyStatsDialog> self(this);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new Tinted(QColor(0xF9, 0xFA, 0xFB), QColor(0xE5, 0xE7, 0xEB));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 10, 12, 10);
    auto* mark = new Tinted(statusColor(record.handleStatus));
    mark->setFixedSize(6, 36);
    headerRow->addWidget(mark);
    auto* tag = plainLabel(QStringLiteral("Exception Log"), AppTheme::font(12, QFont::Bold), QColor(0x37, 0x41, 0x51));
    headerRow->addWidget(tag);
    auto* line = plainLabel(headerLine(record, QStringLiteral("  ·  ")), AppTheme::font(14), SettingPalette::title);
    line->setObjectName(QStringLiteral("exception-detail-header"));
    headerRow->addWidget(line, 1);
    // Only status 0 can be handled from the detail view. Any other status passes an empty
    // TapAction, for which statusBadge() returns a disabled badge. The true passed on submission
    // closes this dialog too.
    const bool editable = record.handleStatus == 0;
    headerRow->addWidget(statusBadge(record.handleStatus,
                                     editable ? TapAction([self, record]() -> QCoro::Task<> {
                                         if (self) {
                                             co_await self->showHandleOpinionDialog(record, true);
                                         }
                                     })
                                              : TapAction()));
    column->addWidget(header);

    const QFont bold = AppTheme::font(13, QFont::Bold);
    const auto kvRow = [&](const QString& key, QWidget* value) {
        auto* row = new QHBoxLayout;
        auto* label = plainLabel(key, bold, SettingPalette::muted);
        label->setFixedWidth(120);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(label);
        row->addWidget(value, 1);
        column->addLayout(row);
    };
    kvRow(QStringLiteral("ExceptionType"), selectable(ExceptionDailyStatsState::safeType(record), AppTheme::font(14)));
    auto* value = selectable(ExceptionDailyStatsState::safeValue(record), AppTheme::font(14));
    value->setObjectName(QStringLiteral("exception-detail-value"));
    // The value box is at least 78 px and at most 132 px high; longer text scrolls inside it,
    // leaving the remaining height to the content below.
    kvRow(QStringLiteral("ExceptionValue"), scrollingArea(value, 132, 78));
    column->addWidget(plainLabel(QStringLiteral("Content"), bold, SettingPalette::muted));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    auto* content = new QPlainTextEdit(record.content);
    content->setObjectName(QStringLiteral("exception-detail-content"));
    content->setReadOnly(true);
    content->setFont(mono);
    content->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    column->addWidget(content, 1);
    // A note made only of blanks counts as none, and its section is left out.
    const QString note = record.handleNote.trimmed();
    if (!note.isEmpty()) {
        column->addWidget(plainLabel(QStringLiteral("处理备注"), bold, SettingPalette::muted));
        column->addWidget(scrollingArea(selectable(note, AppTheme::font(14)), 112, 70));
    }

    AppDialogFrameOptions frame;
    frame.title = QStringLiteral("异常详情");
    const QSize size = detailDialogSize(window() ? window()->size() : QSize(1280, 800));
    frame.width = size.width();
    frame.maxHeight = size.height();
    frame.flexibleBody = true;
    // Remembered so that showHandleOpinionDialog() can close the detail after a submission.
    m_detail = openCloseOnlyDialog(this,
                                   frame,
                                   body,
                                   QStringLiteral("exception-detail-dialog"),
                                   QStringLiteral("exception-detail-close"),
                                   size.height());
}

// Opens the handling form, waits for it to close, and reloads the list if something was submitted.
// The record is taken by value, since the caller's copy may be gone when the coroutine resumes.
// submitOpinion() does the sending; here only the dialog's result is looked at.
QCoro::Task<> ExceptionDailyStatsDialog::showHandleOpinionDialog(ExceptionLogDto record, bool closeDetailOnDone)
{
    const QPointer<ExceptionDailyStatsDialog> self(this);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(plainLabel(headerLine(record, QStringLiteral(" · ")), AppTheme::font(14), SettingPalette::title));
    auto* group = new QButtonGroup(body);
    const auto option = [&](const QString& title, const QString& hint, int value, const QString& key) {
        auto* radio = new QRadioButton(title + QStringLiteral("  ") + hint);
        radio->setObjectName(key);
        radio->setFont(AppTheme::font(14));
        // The button id doubles as the status that is sent: submitOpinion() reads it back with
        // checkedId().
        group->addButton(radio, value);
        column->addWidget(radio);
        return radio;
    };
    // One option is checked from the start, and an exclusive group does not return to none, so
    // checkedId() gives 1 or 2 and not -1.
    option(QStringLiteral("标记为已处理"),
           QStringLiteral("从未处理列表中移除"),
           1,
           QStringLiteral("exception-opinion-handled"))
        ->setChecked(true);
    option(QStringLiteral("忽略"),
           QStringLiteral("从未处理列表中移除，但状态标记为忽略"),
           2,
           QStringLiteral("exception-opinion-ignored"));
    column->addWidget(
        plainLabel(QStringLiteral("备注（可选）"), AppTheme::font(13, QFont::Bold), SettingPalette::muted));
    // Starts from the note already stored, so handling a record again edits that text.
    auto* note = new QPlainTextEdit(record.handleNote);
    note->setObjectName(QStringLiteral("exception-opinion-note"));
    note->setPlaceholderText(QStringLiteral("填写处理原因/解决方案/忽略理由…"));
    column->addWidget(note, 1);

    // Shared by the button callbacks, the submission and this coroutine, each of which may be the
    // last to need it.
    auto opinion = std::make_shared<OpinionSubmission>();
    opinion->id = record.id;
    opinion->note = note;
    opinion->group = group;
    AppDialogActionsOptions actions;
    actions.cancelLabel = QStringLiteral("取消");
    actions.confirmLabel = QStringLiteral("提交");
    actions.cancelKey = QStringLiteral("exception-opinion-cancel");
    actions.confirmKey = QStringLiteral("exception-opinion-submit");
    actions.onCancel = [opinion] {
        if (opinion->dialog) {
            opinion->dialog->close(false);
        }
    };
    actions.onConfirm = [opinion] { return submitOpinion(opinion); };
    auto* actionRow = new AppDialogActions(actions);
    // The callbacks had to be handed over before the row existed. They see it, and later the
    // dialog, because they share this object.
    opinion->actions = actionRow;

    AppDialogFrameOptions frame;
    frame.title = QStringLiteral("处理意见");
    const QSize size = opinionDialogSize(window() ? window()->size() : QSize(1280, 800));
    frame.width = size.width();
    frame.maxHeight = size.height();
    frame.flexibleBody = true;
    // The title bar's close button acts like "取消".
    TableActionIconButtonOptions closeOptions;
    closeOptions.tooltip = QStringLiteral("关闭");
    closeOptions.icon = closeIcon();
    closeOptions.color = dialog_style::kCloseIcon;
    closeOptions.onPressed = [opinion] {
        if (opinion->dialog) {
            opinion->dialog->close(false);
        }
    };
    auto* close = new TableActionIconButton(closeOptions);
    close->setObjectName(QStringLiteral("exception-opinion-close"));
    auto* content = new AppDialogFrame(frame, body, actionRow, close);
    content->setObjectName(QStringLiteral("exception-opinion-dialog"));
    // Equal to the maximum set above, so the card has the computed height however little the form
    // contains.
    content->setMinimumHeight(size.height());
    AppModalDialog* dialog = AppModalDialog::open(this, content);
    if (dialog == nullptr) {
        co_return;
    }
    // Until this is set, cancel and close find a null pointer and do nothing.
    opinion->dialog = dialog;
    const QVariant result = co_await dialog->result();
    // A cancel gives false, and a close without a value gives an invalid QVariant, which also
    // converts to false. self comes first because the lines below use members of a dialog that may
    // have been destroyed during the wait.
    if (!self || !result.toBool()) {
        co_return;
    }
    // The detail still shows the old status and an active badge, so it goes before the list
    // reloads.
    if (closeDetailOnDone && m_detail) {
        AppModalDialog::closeEnclosing(m_detail);
    }
    co_await m_state->loadLogsForFilter(m_state->statusFilter.get());
    // The reload is another wait, so the dialog is checked again. The text depends on the choice
    // recorded at submission, since the radios may no longer exist.
    if (self) {
        ToastService::success(opinion->chosen == 1 ? QStringLiteral("已标记为已处理") : QStringLiteral("已忽略"));
    }
}

} // namespace qv
