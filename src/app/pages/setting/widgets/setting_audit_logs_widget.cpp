/*
 * Shows the audit log in a settings card, with a filter bar, a table of entries, a pager and a
 * detail dialog per entry. The widget keeps no copy of the data: input goes to the controller's
 * audit() object, and listeners on UserSettingState redraw the parts that depend on a changed
 * value. Redrawing means discarding the rows or date fields and building new ones, so their
 * widgets must not be held on to. The user name input is bound both ways to a value in audit().
 * The controller must outlive the widget, as callbacks keep its address.
 */
#include "setting_audit_logs_widget.h"

#include "common/style/app_theme.h"
#include "common/widgets/buttons/app_button.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/dialogs/app_dialog_frame.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/close_only_dialog.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/table/lite_pager.h"
#include "common/widgets/table/table_shell.h"
#include "pages/setting/user_setting_audit.h"
#include "pages/setting/user_setting_controller.h"
#include "pages/setting/widgets/setting_card.h"
#include "toolkit/detach.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace qv {

namespace {

// Stands for "no action filter" inside the dropdown only; the state uses an empty string for it.
// The dropdown's callback and refreshFilters translate between the two.
const QString allActions = QStringLiteral("__all__");

// Shared by the header and the rows so that both line up. rebuildTable builds its cells in this
// order and picks columns by index, so adding or moving a column means changing the cells there as
// well.
std::vector<TableColumns> auditColumns()
{
    return {
        {QStringLiteral("时间"), 1, 240},
        {QStringLiteral("用户"), 1, 140},
        {QStringLiteral("操作"), 1, 0},
        {QStringLiteral("类别"), 1, 120},
        {QStringLiteral("结果"), 1, 120},
        {QStringLiteral("详情"), 1, 180},
    };
}

// Converts to the local time zone before formatting; an entry without a time shows a dash.
QString timeText(const std::optional<DateTime>& time)
{
    return time ? time->toLocal().toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("-");
}

// Falls back from the name to the id and then to a dash: a blank name with id 42 gives "42", and
// id 0 counts as no id.
QString userText(const AuditLogListItemDto& entry)
{
    const QString name = entry.operatorUserName.trimmed();
    if (!name.isEmpty()) {
        return name;
    }
    return entry.operatorUserId != 0 ? QString::number(entry.operatorUserId) : QStringLiteral("-");
}

QWidget* hintBox(const QString& text)
{
    auto* box = new SettingHintBox;
    box->setObjectName(QStringLiteral("audit-load-error"));
    box->setMessage(text);
    return box;
}

// A white box with a light border around the table.
class BorderedBox : public QWidget
{
public:
    explicit BorderedBox(QWidget* child)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0xE5, 0xE7, 0xEB), 1));
        painter.setBrush(Qt::white);
        // The inset of half a pixel puts the 1 pixel border on pixel centres and inside the
        // widget; on the bare rectangle its outer half would be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

// A tap field "开始日期: " + the date (or the hint) in one box; its trailing icon opens the picker
// while empty and clears once set.
QWidget* dateField(UserSettingController& controller, bool isStart, const std::optional<QDate>& date)
{
    const QString label = isStart ? QStringLiteral("开始日期") : QStringLiteral("结束日期");
    const QString key = isStart ? QStringLiteral("audit-start-date") : QStringLiteral("audit-end-date");
    auto* field = new QWidget;
    field->setObjectName(key);
    // Lets the plain widget paint the background and border from its style sheet. The sheet
    // selects by object name, so the button and icon inside do not get the same border.
    field->setAttribute(Qt::WA_StyledBackground, true);
    field->setStyleSheet(QStringLiteral("QWidget#%1 { background: #F3F4F6; border: 1px solid #E5E7EB;"
                                        " border-radius: 6px; }")
                             .arg(key));
    field->setFixedHeight(36);
    auto* row = new QHBoxLayout(field);
    row->setContentsMargins(0, 0, 2, 0);
    row->setSpacing(0);
    // Without a date the label doubles as the hint, so the empty start field reads "开始日期: 开始日期";
    // with one it reads like "开始日期: 2024-03-05".
    auto* box =
        new QPushButton(label + QStringLiteral(": ") + (date ? date->toString(QStringLiteral("yyyy-MM-dd")) : label));
    box->setObjectName(key + QStringLiteral("-field"));
    box->setFont(AppTheme::font(14));
    box->setFlat(true);
    box->setCursor(Qt::PointingHandCursor);
    box->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 0 4px 0 10px;"
                                      " color: %1; text-align: left; }")
                           .arg(date ? QStringLiteral("#111827") : QStringLiteral("#6B7280")));
    UserSettingController* owner = &controller;
    // Turns null when the field is deleted, which happens whenever refreshFilters replaces it, so
    // the callback holds no dangling pointer.
    const QPointer<QWidget> guard(field);
    const auto pick = [owner, guard, isStart] { detach(owner->audit().pickAuditDate(guard, isStart)); };
    // The button is also the context object, so the connection ends with it.
    QObject::connect(box, &QPushButton::clicked, box, pick);
    row->addWidget(box, 1);
    auto* trailing = new QToolButton;
    trailing->setAutoRaise(true);
    trailing->setCursor(Qt::PointingHandCursor);
    trailing->setFixedSize(24, 24);
    if (date) {
        trailing->setObjectName(key + QStringLiteral("-clear"));
        trailing->setText(QStringLiteral("✕"));
        // A changed date makes refreshFilters replace the whole field, this button included. It
        // defers the deletion, so the button can still finish its own click.
        QObject::connect(
            trailing, &QToolButton::clicked, trailing, [owner, isStart] { owner->audit().clearAuditDate(isStart); });
    } else {
        trailing->setObjectName(key + QStringLiteral("-calendar"));
        trailing->setText(QStringLiteral("▾"));
        QObject::connect(trailing, &QToolButton::clicked, trailing, pick);
    }
    row->addWidget(trailing, 0, Qt::AlignVCenter);
    return field;
}

// One "label: value" box of the detail dialog. The text format is set to plain before the text, so
// markup in a logged value is shown as written, and the mouse can select the value for copying.
QWidget* chip(const QString& label, const QString& value)
{
    auto* box = new QLabel;
    box->setTextFormat(Qt::PlainText);
    box->setText(label + QStringLiteral(": ") + value);
    box->setFont(AppTheme::font(13));
    box->setObjectName(QStringLiteral("audit-detail-chip"));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setStyleSheet(
        QStringLiteral("QLabel { background: #F3F4F6; border-radius: 6px; padding: 4px 8px; color: #374151; }"));
    return box;
}

QWidget* section(const QString& title, const QString& text)
{
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("audit-detail-section"));
    // Limits the border to the frame by its object name; QLabel is a QFrame too, but the labels
    // inside carry other names and stay without one.
    box->setStyleSheet(
        QStringLiteral("QFrame#audit-detail-section { border: 1px solid #E5E7EB; border-radius: 8px; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);
    column->addWidget(plainLabel(title, AppTheme::font(14, QFont::Bold), SettingPalette::title));
    auto* body = new QLabel;
    body->setObjectName(QStringLiteral("audit-detail-section-text"));
    body->setTextFormat(Qt::PlainText);
    body->setText(text);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A fixed-width font keeps the indentation of the formatted JSON aligned.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    body->setFont(mono);
    column->addWidget(body);
    return box;
}

} // namespace

// Builds the filter bar, the table and the pager first, then subscribes, then draws once. The
// listeners use m_rows, m_pager and the filter inputs, so those must exist before the first
// subscription.
SettingAuditLogsWidget::SettingAuditLogsWidget(UserSettingController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("setting-audit-logs"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* filterScroll = new QScrollArea;
    filterScroll->setObjectName(QStringLiteral("audit-filter-scroll"));
    filterScroll->setFrameShape(QFrame::NoFrame);
    filterScroll->setWidgetResizable(true);
    filterScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    filterScroll->setWidget(buildFilterBar());
    // Vertical scrolling is off, so the height must hold the whole bar. The extra 14 leaves room
    // for the sideways scroll bar, which otherwise takes its height from the content.
    filterScroll->setFixedHeight(filterScroll->widget()->sizeHint().height() + 14);
    column->addWidget(filterScroll);
    column->addSpacing(10);

    auto* table = new QWidget;
    auto* tableColumn = new QVBoxLayout(table);
    tableColumn->setContentsMargins(0, 0, 0, 0);
    tableColumn->setSpacing(10);
    TableHeaderRow::Style headerStyle;
    headerStyle.background = QColor(0xF3, 0xF4, 0xF6);
    headerStyle.radius = 8;
    headerStyle.font = AppTheme::font(14, QFont::Bold);
    headerStyle.textColor = QColor(0x37, 0x41, 0x51);
    // Sits outside the scroll area below, so the column titles stay in place while the rows
    // scroll.
    auto* header = new TableHeaderRow(auditColumns(), headerStyle);
    header->setFixedHeight(44);
    tableColumn->addWidget(header);
    auto* rowsHost = new QWidget;
    m_rows = new QVBoxLayout(rowsHost);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(10);
    auto* rowsScroll = new QScrollArea;
    rowsScroll->setObjectName(QStringLiteral("audit-table-scroll"));
    rowsScroll->setFrameShape(QFrame::NoFrame);
    rowsScroll->setWidgetResizable(true);
    rowsScroll->setWidget(rowsHost);
    tableColumn->addWidget(rowsScroll, 1);
    auto* tableBox = new BorderedBox(table);
    tableBox->setObjectName(QStringLiteral("audit-table"));
    column->addWidget(tableBox, 1);

    m_pagerRow = new QWidget;
    m_pagerRow->setObjectName(QStringLiteral("audit-pager-row"));
    auto* pagerLayout = new QHBoxLayout(m_pagerRow);
    pagerLayout->setContentsMargins(0, 10, 0, 0);
    pagerLayout->addStretch(1);
    UserSettingController* owner = &controller;
    LitePagerOptions pagerOptions;
    // The pager gets a task back for the previous and next page, while a jump hands its task to
    // detach and returns nothing to wait for.
    pagerOptions.onPrevious = [owner]() -> QCoro::Task<> { co_await owner->audit().auditPrevPage(); };
    pagerOptions.onNext = [owner]() -> QCoro::Task<> { co_await owner->audit().auditNextPage(); };
    pagerOptions.onJump = [owner](std::int64_t index) { detach(owner->audit().auditJumpPage(index)); };
    // Starts with an empty model; rebuildPager supplies the real one as soon as there is something
    // to page through.
    m_pager = new LitePager(pagerOptions, PagerModel{});
    m_pager->setObjectName(QStringLiteral("audit-pager"));
    pagerLayout->addWidget(m_pager);
    column->addWidget(m_pagerRow);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingCard(QStringLiteral("审计日志"), body, nullptr, nullptr, true));

    UserSettingState& state = controller.state;
    // Both parts are redrawn together because they share these values: loading replaces the rows
    // and hides the pager, and a new total or page index has to reach the pager along with the new
    // rows.
    const auto table_ = [this](const auto&) {
        rebuildTable();
        rebuildPager();
    };
    m_subscriptions.add(state.auditLoading.listen(table_));
    m_subscriptions.add(state.auditError.listen(table_));
    m_subscriptions.add(state.auditLogs.listen(table_));
    m_subscriptions.add(state.auditTotal.listen(table_));
    m_subscriptions.add(state.auditPageIndex.listen(table_));
    // Names appear in the rows and as the dropdown's labels, so both are redrawn; the pager does
    // not show them.
    m_subscriptions.add(state.auditActionNames.listen([this](const auto&) {
        rebuildTable();
        refreshFilters();
    }));
    const auto filters = [this](const auto&) { refreshFilters(); };
    m_subscriptions.add(state.auditActionKey.listen(filters));
    m_subscriptions.add(state.auditActionKeyOptions.listen(filters));
    m_subscriptions.add(state.auditCategory.listen(filters));
    m_subscriptions.add(state.auditStartDate.listen(filters));
    m_subscriptions.add(state.auditEndDate.listen(filters));
    // The way back from the controller to the input. The comparison ends the round trip: typing
    // "ab" stores "ab", this listener finds the same text and leaves it. Setting it again would
    // move the cursor to the end in the middle of typing.
    m_subscriptions.add(controller.audit().auditUserInputController.listen([this](const QString& text) {
        if (m_userInput->text() != text) {
            m_userInput->setText(text);
        }
    }));
    // Draws the state as it stands now, so that values set before this widget existed appear
    // without waiting for a change.
    refreshFilters();
    rebuildTable();
    rebuildPager();
}

// Creates the inputs but leaves the dates and the action list empty, so refreshFilters has to run
// afterwards.
QWidget* SettingAuditLogsWidget::buildFilterBar()
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("audit-filter-bar"));
    // Sized to fit the section at 1440 × 900 in one row: the free inputs give up width first,
    // and the row scrolls sideways only in a narrower window.
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // Only a host with a fixed place in the row; refreshFilters puts a new date field into it each
    // time, and the end date works the same way.
    m_startDate = new QWidget;
    m_startDate->setLayout(new QHBoxLayout);
    m_startDate->layout()->setContentsMargins(0, 0, 0, 0);
    m_endDate = new QWidget;
    m_endDate->setLayout(new QHBoxLayout);
    m_endDate->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_startDate);
    row->addWidget(m_endDate);

    UserSettingController* owner = &m_controller;
    row->addWidget(plainLabel(QStringLiteral("操作:"), AppTheme::font(14), SettingPalette::title));
    m_actionDropdown = new AppDropdown(
        {},
        QStringLiteral("全部操作"),
        [owner](const QVariant& value) {
            const QString key = value.toString();
            owner->audit().setAuditActionKey(key == allActions ? QString() : key);
        },
        {},
        DropdownOptions{.contentHorizontalPadding = 12});
    m_actionDropdown->setObjectName(QStringLiteral("audit-action-dropdown"));
    m_actionDropdown->setFixedHeight(36);
    m_actionDropdown->setMinimumWidth(130);
    m_actionDropdown->setMaximumWidth(200);
    m_actionDropdown->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The stretch of 10 here and on the user input, against 1 for the gap before the buttons,
    // gives spare width mainly to the two inputs until they reach their maximum.
    row->addWidget(m_actionDropdown, 10);

    row->addWidget(plainLabel(QStringLiteral("用户:"), AppTheme::font(14), SettingPalette::title));
    m_userInput = new QLineEdit;
    m_userInput->setObjectName(QStringLiteral("audit-user-input"));
    m_userInput->setPlaceholderText(QStringLiteral("用户名"));
    m_userInput->setMaxLength(64);
    m_userInput->setClearButtonEnabled(true);
    m_userInput->setFont(AppTheme::font(14));
    m_userInput->setFixedHeight(36);
    m_userInput->setMinimumWidth(100);
    m_userInput->setMaximumWidth(160);
    m_userInput->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_userInput->setStyleSheet(QStringLiteral(
        "QLineEdit { background: #F3F4F6; border: 1px solid #E5E7EB; border-radius: 6px; padding: 0 8px; }"));
    // Set before the connection below, so the initial text is not written straight back to the
    // controller.
    m_userInput->setText(m_controller.audit().auditUserInputController.get());
    connect(m_userInput, &QLineEdit::textChanged, this, [owner](const QString& text) {
        owner->audit().auditUserInputController.set(text);
    });
    // Enter runs the same search as the button.
    connect(m_userInput, &QLineEdit::returnPressed, this, [owner] { owner->audit().onAuditSearch(); });
    row->addWidget(m_userInput, 10);

    row->addWidget(plainLabel(QStringLiteral("操作类型:"), AppTheme::font(14), SettingPalette::title));
    // The values "all", "api" and "entity" are filter keys. They differ from the category names in
    // the entries, which categoryZh translates.
    m_categoryDropdown = new AppDropdown(
        {buildDropdownTextItem(QStringLiteral("全部"), QStringLiteral("all")),
         buildDropdownTextItem(QStringLiteral("接口调用"), QStringLiteral("api")),
         buildDropdownTextItem(QStringLiteral("实体变更"), QStringLiteral("entity"))},
        QStringLiteral("操作类型"),
        [owner](const QVariant& value) { owner->audit().setAuditCategory(value.toString()); },
        QStringLiteral("all"),
        DropdownOptions{.contentHorizontalPadding = 12});
    m_categoryDropdown->setObjectName(QStringLiteral("audit-category-dropdown"));
    m_categoryDropdown->setFixedSize(112, 36);
    row->addWidget(m_categoryDropdown);
    row->addStretch(1);

    AppButtonOptions search;
    search.text = QStringLiteral("查询");
    search.style.minimumSize = QSize(68, 36);
    search.style.padding = QMargins(18, 0, 18, 0);
    search.onPressed = [owner] {
        // Takes the focus off the input being edited before the search starts; no widget may have
        // the focus, hence the check.
        if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }
        owner->audit().onAuditSearch();
    };
    auto* searchButton = new AppButton(search);
    searchButton->setObjectName(QStringLiteral("audit-search-button"));
    row->addWidget(searchButton);
    AppButtonOptions reset;
    reset.variant = AppButtonVariant::Outlined;
    reset.text = QStringLiteral("重置");
    reset.style.minimumSize = QSize(68, 36);
    reset.style.padding = QMargins(18, 0, 18, 0);
    // Does not touch the inputs itself: they follow through the listeners once the filter values
    // change.
    reset.onPressed = [owner] {
        if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }
        owner->audit().resetAuditFilters();
    };
    auto* resetButton = new AppButton(reset);
    resetButton->setObjectName(QStringLiteral("audit-reset-button"));
    row->addWidget(resetButton);
    return bar;
}

// Brings the date fields and both dropdowns in line with the state. The user input is left out
// because it has its own listener, which takes care not to disturb typing.
void SettingAuditLogsWidget::refreshFilters()
{
    const UserSettingState& state = m_controller.state;
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
    // The widget may be the sender of the click that led here, so it must outlive this call.
    const auto replace = [](QWidget* host, QWidget* field) {
        while (QLayoutItem* item = host->layout()->takeAt(0)) {
            if (item->widget()) {
                item->widget()->hide(); // gone from view now, deleted once the event loop runs
                item->widget()->deleteLater();
            }
            delete item;
        }
        host->layout()->addWidget(field);
    };
    replace(m_startDate, dateField(m_controller, true, state.auditStartDate.get()));
    replace(m_endDate, dateField(m_controller, false, state.auditEndDate.get()));

    std::vector<DropdownItem> items;
    items.push_back(buildDropdownTextItem(QStringLiteral("全部操作"), allActions));
    const QStringList& options = state.auditActionKeyOptions.get();
    for (const QString& key : options) {
        items.push_back(buildDropdownTextItem(m_controller.audit().auditActionDisplayName(key), key));
    }
    // The list goes in before the value, so that the selection refers to the new entries.
    m_actionDropdown->setItems(std::move(items));
    const QString key = state.auditActionKey.get();
    // A key that is not among the options is shown as all actions, while the state keeps it. If
    // "user.login" is set before the options arrive, the marker is shown first; the change of the
    // options then runs this method again and selects the key.
    m_actionDropdown->setValue(key.isEmpty() || !options.contains(key) ? allActions : key);
    m_categoryDropdown->setValue(state.auditCategory.get());
}

// Shows exactly one of four views, tested in this order: loading, load error, empty, rows. Each
// ends with a stretch that keeps the content at the top of the scroll area.
void SettingAuditLogsWidget::rebuildTable()
{
    // Removes everything from the previous run. The stretch at the end is an item without a
    // widget, which is why the widget is checked.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (item->widget()) {
            item->widget()->hide(); // gone from view now, deleted once the event loop runs
            item->widget()->deleteLater();
        }
        delete item;
    }
    const UserSettingState& state = m_controller.state;
    const auto& logs = state.auditLogs.get();
    // Tested first, so a reload replaces the old rows even though the state may still hold them.
    if (state.auditLoading.get()) {
        auto* loading = new TableLoadingView;
        loading->setObjectName(QStringLiteral("audit-loading"));
        m_rows->addWidget(loading);
        m_rows->addStretch(1);
        return;
    }
    // An error takes over the table only if there are no entries; with entries present the rows
    // stay visible.
    if (!state.auditError.get().isEmpty() && logs.empty()) {
        m_rows->addWidget(hintBox(QStringLiteral("加载失败: ") + state.auditError.get()));
        m_rows->addStretch(1);
        return;
    }
    if (logs.empty()) {
        auto* empty = buildTableEmptyWidget(QStringLiteral("暂无审计日志"));
        empty->setObjectName(QStringLiteral("audit-empty"));
        m_rows->addWidget(empty);
        m_rows->addStretch(1);
        return;
    }
    const std::vector<TableColumns> columns = auditColumns();
    const UserSettingController* owner = &m_controller;
    for (const AuditLogListItemDto& entry : logs) {
        const QPointer<QWidget> host(this);
        // Copies the entry instead of referring into the state's list, so a row opens its own
        // details even if the list has since been replaced. The guarded host makes a late tap do
        // nothing once this widget is gone.
        const auto open = [host, owner, entry] {
            if (host) {
                showAuditDetail(host, *owner, entry);
            }
        };
        TableDataOptions cellStyle;
        cellStyle.fontSize = 14;
        cellStyle.fontColor = SettingPalette::title;
        std::vector<QWidget*> cells;
        cells.push_back(buildTableData(timeText(entry.occurredAt), columns[0], cellStyle));
        cells.push_back(buildTableData(userText(entry), columns[1], cellStyle));
        // The action cell is built by hand, unlike its neighbours, because it may wrap onto a
        // second line.
        auto* action = new QLabel;
        action->setTextFormat(Qt::PlainText);
        action->setWordWrap(true);
        action->setFont(AppTheme::font(14));
        const QFontMetrics metrics(action->font());
        const QString actionText = notEmpty(
            m_controller.audit().auditActionDisplayName(entry.actionKey, entry.actionName), QStringLiteral("-"));
        // Eliding measures the text as one line, so it is given the width of two lines of 260, 520
        // pixels in all. A text 700 wide is cut with an ellipsis to fit 520, and word wrap then
        // splits the rest.
        action->setText(metrics.elidedText(actionText, Qt::ElideRight, 2 * 260));
        // Caps the label at two lines plus 2 pixels; with a line spacing of 19 that is 40, which
        // fits the row height of 60.
        action->setMaximumHeight(metrics.lineSpacing() * 2 + 2);
        action->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        action->setObjectName(QStringLiteral("audit-row-action"));
        // At most two lines high, in the middle of the row like the other cells.
        auto* actionCell = new QWidget;
        auto* actionColumn = new QVBoxLayout(actionCell);
        actionColumn->setContentsMargins(0, 0, 0, 0);
        actionColumn->addWidget(action, 0, Qt::AlignVCenter);
        cells.push_back(actionCell);
        cells.push_back(
            buildTableData(notEmpty(categoryZh(entry.category), QStringLiteral("-")), columns[3], cellStyle));
        // A copy, so that green or red colours this cell only and the shared style keeps its title
        // colour.
        TableDataOptions result = cellStyle;
        result.fontColor = entry.success ? QColor(0x16, 0xA3, 0x4A) : QColor(0xDC, 0x26, 0x26);
        cells.push_back(
            buildTableData(entry.success ? QStringLiteral("成功") : QStringLiteral("失败"), columns[4], result));
        AppButtonOptions details;
        details.variant = AppButtonVariant::Outlined;
        details.text = QStringLiteral("查看详情");
        details.style.minimumSize = QSize(88, 34);
        details.onPressed = open;
        auto* button = new AppButton(details);
        button->setObjectName(QStringLiteral("audit-detail-button"));
        button->setFixedWidth(120);
        cells.push_back(buildTableWidget(button, columns[5]));
        // The cells must be in the order of the columns, one for each of the six.
        auto* row = new TableRow(columns, cells);
        row->setMinimumHeight(42);
        row->setFixedHeight(60);
        DebouncedInkWellOptions wellOptions;
        // A tap on the row does the same as its button, so either way leads to the dialog.
        wellOptions.onTap = open;
        wellOptions.radius = 8;
        wellOptions.hoverColor = QColor(0xF9, 0xFA, 0xFB);
        auto* well = new DebouncedInkWell(row, wellOptions);
        well->setObjectName(QStringLiteral("audit-row"));
        m_rows->addWidget(well);
    }
    m_rows->addStretch(1);
}

// Shows the pager only when loading is over and there is at least one entry in total. While hidden
// it keeps its old model, which is replaced before it is seen again, since a change of loading or
// total comes back here.
void SettingAuditLogsWidget::rebuildPager()
{
    const UserSettingState& state = m_controller.state;
    const bool shown = !state.auditLoading.get() && state.auditTotal.get() > 0;
    m_pagerRow->setVisible(shown);
    if (!shown) {
        return;
    }
    // The number of pages comes from the controller, so it is not worked out a second time here.
    m_pager->setModel(PagerModel{state.auditPageIndex.get(),
                                 m_controller.audit().auditTotalPages(),
                                 state.auditTotal.get(),
                                 state.auditPageSize.get()});
}

// Compares without regard to case or outer spaces: " ApiAction " becomes "接口调用". An unknown
// category is returned trimmed in its own spelling and a blank one stays empty, which callers turn
// into a dash with notEmpty.
QString SettingAuditLogsWidget::categoryZh(const QString& category)
{
    const QString trimmed = category.trimmed();
    const QString lower = trimmed.toLower();
    if (lower == QStringLiteral("apiaction")) {
        return QStringLiteral("接口调用");
    }
    if (lower == QStringLiteral("entitychange")) {
        return QStringLiteral("实体变更");
    }
    return trimmed;
}

// Returns the trimmed value, or the fallback exactly as given if nothing but spaces is left.
QString SettingAuditLogsWidget::notEmpty(const QString& value, const QString& fallback)
{
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

// Indents JSON for reading. Blank input gives an empty string, which makes the detail dialog leave
// the section out.
QString SettingAuditLogsWidget::prettyJson(const QString& json)
{
    const QString trimmed = json.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const QByteArray utf8 = trimmed.toUtf8();
    // The ordered variant keeps the keys as they were logged instead of sorting them. The last
    // argument switches exceptions off, so bad input comes back as a discarded value.
    const auto parsed = nlohmann::ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (parsed.is_discarded()) {
        // Text that is not valid JSON is shown unchanged rather than lost.
        return json;
    }
    return QString::fromStdString(parsed.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Builds the dialog's content from one entry: short values as chips on top, long texts in
// scrolling sections below. The labels hold their own copies of the texts, so the content does not
// refer to the entry afterwards.
void SettingAuditLogsWidget::showAuditDetail(QWidget* context,
                                             const UserSettingController& controller,
                                             const AuditLogListItemDto& entry)
{
    // Falls back to the raw action key when there is no display name; if that is blank too, the
    // title below goes without its suffix.
    const QString name = notEmpty(controller.audit().auditActionDisplayName(entry.actionKey, entry.actionName),
                                  entry.actionKey.trimmed());
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Collected in a list first and placed afterwards, so that a skipped optional value leaves no
    // hole in the grid.
    std::vector<QWidget*> chips;
    chips.push_back(chip(QStringLiteral("时间"), timeText(entry.occurredAt)));
    const QString userName = entry.operatorUserName.trimmed();
    chips.push_back(
        chip(QStringLiteral("用户"), userName.isEmpty() ? QString::number(entry.operatorUserId) : userName));
    // For values an entry may lack: a blank one gets no chip, while time, user, category and
    // result are shown in any case.
    const auto optional = [&chips](const QString& label, const QString& value) {
        if (!value.trimmed().isEmpty()) {
            chips.push_back(chip(label, value.trimmed()));
        }
    };
    optional(QStringLiteral("角色"), entry.operatorRoles);
    optional(QStringLiteral("来源IP"), entry.clientIp);
    optional(QStringLiteral("TraceId"), entry.traceId);
    chips.push_back(chip(QStringLiteral("类别"), notEmpty(categoryZh(entry.category), QStringLiteral("-"))));
    chips.push_back(chip(QStringLiteral("结果"), entry.success ? QStringLiteral("成功") : QStringLiteral("失败")));
    optional(QStringLiteral("实体"), entry.entityType);
    optional(QStringLiteral("主键"), entry.entityKey);
    auto* chipBox = new QWidget;
    chipBox->setObjectName(QStringLiteral("audit-detail-chips"));
    auto* chipGrid = new QGridLayout(chipBox);
    chipGrid->setContentsMargins(0, 0, 0, 0);
    chipGrid->setHorizontalSpacing(8);
    chipGrid->setVerticalSpacing(8);
    constexpr int chipsPerRow = 3;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        // Fills the grid row by row: the fifth chip has i = 4 and lands in row 4 / 3 = 1, column 4
        // % 3 = 1. With every optional value present there are nine chips, three full rows.
        chipGrid->addWidget(chips[i], static_cast<int>(i) / chipsPerRow, static_cast<int>(i) % chipsPerRow);
    }
    column->addWidget(chipBox);

    auto* sections = new QWidget;
    auto* sectionColumn = new QVBoxLayout(sections);
    sectionColumn->setContentsMargins(0, 0, 0, 0);
    sectionColumn->setSpacing(10);
    // Adds a section only if there is text for it, so an entry without an error shows no empty
    // error box.
    const auto add = [sectionColumn](const QString& title, const QString& text) {
        if (!text.trimmed().isEmpty()) {
            sectionColumn->addWidget(section(title, text));
        }
    };
    add(QStringLiteral("请求路径"), entry.requestPath);
    add(QStringLiteral("客户端标识"), entry.userAgent);
    add(QStringLiteral("错误信息"), entry.errorMessage);
    // Formatted before the blank check in add; text that cannot be parsed still gets its section,
    // in raw form.
    add(QStringLiteral("实体变更内容"), prettyJson(entry.changeSetJson));
    add(QStringLiteral("详情(JSON)"), prettyJson(entry.detailsJson));
    // Takes up the height left over, so that a few short sections stay at the top instead of being
    // spread out.
    sectionColumn->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("audit-detail-sections"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(sections);
    // Keeps a usable height for the sections however many rows the chips above take.
    scroll->setMinimumHeight(260);
    column->addWidget(scroll, 1);

    AppDialogFrameOptions frame;
    frame.title = name.isEmpty() ? QStringLiteral("审计明细") : QStringLiteral("审计明细 - ") + name;
    frame.width = 760;
    // Goes with the stretch of 1 on the scroll area, which takes the height the chips leave free.
    frame.flexibleBody = true;
    openCloseOnlyDialog(
        context, frame, body, QStringLiteral("audit-detail-dialog"), QStringLiteral("audit-detail-close"));
}

} // namespace qv
