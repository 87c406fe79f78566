/*
 * Shows the change history of a setting page by page in a stack of four views, loading, failed,
 * empty and the card list, with a pager below. The constructor builds the views and requests the
 * first page; later pages come through loadPage(), which moves the paging state on and starts a
 * new request. Each reply is parsed into m_entries, and showEntries() turns these into cards.
 * Requests may overlap, so a generation counter lets only the latest one change the view. The
 * static open() wraps the widget in a modal dialog and waits for it to close.
 */
#include "system_setting_history_dialog.h"

#include "common/style/app_theme.h"
#include "common/widgets/busy_spinner.h"
#include "common/widgets/dialogs/app_dialog_frame.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/table/lite_pager.h"
#include "pages/setting/widgets/setting_card.h"
#include "setting_icons.h"
#include "toolkit/detach.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace qv {

namespace {

QLabel* plainText(const QString& text, double size, QFont::Weight weight, const QColor& color, QWidget* parent)
{
    return plainLabel(text, AppTheme::font(size, weight), color, parent);
}

// Chips laid out left to right, wrapping onto further lines.
class ChipFlow : public QWidget
{
public:
    explicit ChipFlow(QWidget* parent)
        : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    void addChip(const QString& text)
    {
        auto* chip = plainText(text, 12, QFont::Normal, QColor(0x37, 0x41, 0x51), this);
        chip->setObjectName(QStringLiteral("historyChangeChip"));
        chip->setContentsMargins(8, 4, 8, 4);
        chip->setStyleSheet(QStringLiteral("QLabel { border: 1px solid #D1D5DB; border-radius: 6px; }"));
        m_chips.push_back(chip);
        // The height depends on the chips, so the parent layout has to ask for it again.
        updateGeometry();
    }

    [[nodiscard]] bool hasHeightForWidth() const override
    {
        // Makes the card's layout call heightForWidth() with the real width. Otherwise it would
        // use the height of sizeHint(), which is measured at 400 pixels and is wrong once the
        // chips wrap differently.
        return true;
    }

    [[nodiscard]] int heightForWidth(int width) const override
    {
        return arrange(width, false);
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        // 400 is only a nominal width to measure at; the real height comes from heightForWidth().
        return {400, arrange(400, false)};
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // The chips are in no layout, so this is the one place that gives them a position.
        arrange(width(), true);
    }

private:
    // Measures and places with the same loop, so the height reported to the layout matches the
    // lines drawn. For width 200 and chips 90, 90 and 60 wide and 24 high, the second starts at x
    // 96 and ends at 186. The third would end at 192 + 60 = 252, so it wraps to y = 24 + 6 = 30,
    // and the result is 30 + 24 = 54.
    int arrange(int width, bool place) const
    {
        constexpr int gap = 6;
        int x = 0;
        int y = 0;
        int line = 0;
        for (QLabel* chip : m_chips) {
            const QSize size = chip->sizeHint();
            // A chip wider than the whole line stays at x 0 instead of wrapping, which would only
            // leave an empty line above it.
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += line + gap;
                line = 0;
            }
            if (place) {
                chip->setGeometry(QRect(QPoint(x, y), size));
            }
            x += size.width() + gap;
            // The tallest chip sets the height of its line, and so where the next line begins.
            line = std::max(line, size.height());
        }
        // The last line is not yet part of y, so it is added here, without a gap after it.
        return m_chips.empty() ? 0 : y + line;
    }

    std::vector<QLabel*> m_chips;
};

// One entry: time and operator, the reason, the changes.
class HistoryCard : public QWidget
{
public:
    HistoryCard(const SystemSettingHistoryEntry& entry, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("historyCard"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 12, 14, 12);
        column->setSpacing(8);
        auto* head = new QHBoxLayout;
        auto* icon = new QLabel(this);
        icon->setPixmap(settingIcon(QStringLiteral("history"), SettingPalette::muted, 18));
        head->addWidget(icon);
        auto* time = plainText(
            SystemSettingHistoryEntry::timeText(entry.occurredAt), 13, QFont::Bold, SettingPalette::title, this);
        time->setObjectName(QStringLiteral("historyTime"));
        head->addWidget(time);
        // The stretch takes up the spare width and pushes the operator to the right edge.
        head->addStretch(1);
        auto* who = plainText(entry.operatorName, 13, QFont::Normal, SettingPalette::muted, this);
        who->setObjectName(QStringLiteral("historyOperator"));
        head->addWidget(who);
        column->addLayout(head);
        auto* reason = plainText(entry.reason, 15, QFont::Bold, SettingPalette::title, this);
        reason->setObjectName(QStringLiteral("historyReason"));
        // A long reason makes the card taller rather than forcing the list wider than the dialog.
        reason->setWordWrap(true);
        column->addWidget(reason);
        // Without changes no flow is added, as even an empty one would cost the column another 8
        // pixels of spacing.
        if (!entry.changes.empty()) {
            auto* chips = new ChipFlow(this);
            for (const SystemSettingHistoryChange& change : entry.changes) {
                chips->addChip(SystemSettingHistoryEntry::changeText(change));
            }
            column->addWidget(chips);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(SettingPalette::border, 1));
        painter.setBrush(QColor(0xF9, 0xFA, 0xFB));
        // A 1 pixel pen is centred on its path. Moving the path in by half a pixel puts the stroke
        // on the outermost pixels, where otherwise half of it would be cut off at the widget's
        // edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

// A centred notice: a large grey icon, the title in bold and the message below.
QWidget* historyMessage(const QString& icon, const QString& title, const QString& message, const QString& name)
{
    // Created without a parent; the stack takes ownership when the constructor adds the view.
    auto* view = new QWidget;
    view->setObjectName(name);
    auto* column = new QVBoxLayout(view);
    // This stretch and the one at the end share the spare height equally, which centres the notice
    // vertically.
    column->addStretch(1);
    auto* picture = new QLabel(view);
    picture->setPixmap(settingIcon(icon, QColor(0x9C, 0xA3, 0xAF), 44));
    picture->setAlignment(Qt::AlignCenter);
    column->addWidget(picture);
    auto* heading = plainText(title, 16, QFont::Bold, SettingPalette::title, view);
    heading->setObjectName(QStringLiteral("historyMessageTitle"));
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto* text = plainText(message, 13, QFont::Normal, SettingPalette::muted, view);
    text->setObjectName(QStringLiteral("historyMessageText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addStretch(1);
    return view;
}

} // namespace

SystemSettingHistoryDialog::SystemSettingHistoryDialog(SystemSettingHistoryDialogOptions options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_stack(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("systemSettingHistoryDialog"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_loadingView = new QWidget;
    m_loadingView->setObjectName(QStringLiteral("historyLoading"));
    m_loadingView->setMinimumHeight(120);
    auto* loadingColumn = new QVBoxLayout(m_loadingView);
    loadingColumn->addWidget(new BusySpinnerView(36, SettingPalette::accent, m_loadingView), 0, Qt::AlignCenter);
    m_failedView = historyMessage(
        QStringLiteral("warning"), QStringLiteral("历史记录加载失败"), QStringLiteral("请稍后重试"), "historyFailed");
    m_emptyView =
        historyMessage(QStringLiteral("history"), QStringLiteral("暂无修改记录"), m_options.emptyHint, "historyEmpty");
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("historyList"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(10);
    m_listScroll = new QScrollArea;
    // The list follows the width of the viewport, so the cards wrap their text and chips to it.
    m_listScroll->setWidgetResizable(true);
    m_listScroll->setFrameShape(QFrame::NoFrame);
    m_listScroll->setWidget(m_list);
    // The braced list needs a single element type, hence the cast of the scroll area. The loading
    // view goes in first and is therefore the stack's initial page.
    for (QWidget* view : {m_loadingView, m_failedView, m_emptyView, static_cast<QWidget*>(m_listScroll)}) {
        m_stack->addWidget(view);
    }
    column->addWidget(m_stack, 1);

    LitePagerOptions pagerOptions;
    // The numbers are the action codes of handlePageChange(). A jump carries a page index instead
    // and goes straight to loadPage().
    pagerOptions.onPrevious = [this] { handlePageChange(1); };
    pagerOptions.onNext = [this] { handlePageChange(2); };
    pagerOptions.onJump = [this](std::int64_t index) { loadPage(index); };
    m_pager = new LitePager(pagerOptions, m_paging.pager(), this);
    m_pager->setObjectName(QStringLiteral("historyPager"));
    // The pager has a scroll area of its own, so a narrow dialog scrolls it sideways instead of
    // being widened by it.
    auto* pagerScroll = new QScrollArea(this);
    pagerScroll->setFrameShape(QFrame::NoFrame);
    pagerScroll->setWidgetResizable(true);
    pagerScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    pagerScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pagerScroll->setWidget(m_pager);
    // With the vertical scroll bar off, the area must be tall enough for the whole pager.
    pagerScroll->setFixedHeight(m_pager->sizeHint().height() + 4);
    column->addWidget(pagerScroll);

    // Has to come last: the coroutine runs at once up to its first suspension and already uses the
    // stack and its views.
    detach(requestCurrentPage());
}

QCoro::Task<> SystemSettingHistoryDialog::open(QWidget* context, SystemSettingHistoryDialogOptions options)
{
    // Copied before the options are moved into the body, since the frame needs both texts
    // afterwards.
    const QString title = options.title;
    const QString subtitle = options.subtitle;
    auto* body = new SystemSettingHistoryDialog(std::move(options));
    body->setMinimumHeight(380);
    // The button has to exist before the frame and the dialog that contain it, so it starts with
    // an empty action and gets the real one once the dialog is known.
    auto* close = new AppDialogActionButton({.label = QStringLiteral("关闭"), .action = [] {}, .primary = true});
    close->setObjectName(QStringLiteral("historyCloseButton"));
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(close, 0, Qt::AlignHCenter);
    AppDialogFrameOptions frame;
    frame.title = title;
    frame.subtitle = subtitle;
    frame.width = 760;
    frame.maxHeight = 620;
    frame.flexibleBody = true;
    AppModalDialog* dialog = AppModalDialog::open(context, new AppDialogFrame(frame, body, actions));
    // Without a dialog there is nothing to wait for, so the task completes at once.
    if (dialog == nullptr) {
        co_return;
    }
    dialog->setObjectName(QStringLiteral("systemSettingHistoryModal"));
    // The button's action keeps a guarded pointer: it does not own the dialog, and it does nothing
    // if called after the dialog is gone.
    const QPointer<AppModalDialog> guard(dialog);
    close->setAction([guard] {
        if (guard) {
            guard->close();
        }
    });
    co_await dialog->result();
}

void SystemSettingHistoryDialog::loadPage(std::int64_t index)
{
    const std::optional<std::int64_t> page = m_paging.pageToLoad(index);
    if (!page) {
        return;
    }
    m_paging.setPageIndex(*page);
    // The pager moves to the new page at once, before the reply arrives.
    m_pager->setModel(m_paging.pager());
    detach(requestCurrentPage());
}

void SystemSettingHistoryDialog::handlePageChange(int action)
{
    if (const std::optional<std::int64_t> page = m_paging.pageForAction(action)) {
        loadPage(*page);
    }
}

QCoro::Task<> SystemSettingHistoryDialog::requestCurrentPage()
{
    // Each request takes its own number. If page 2 was asked for as number 5 and page 3 then as
    // number 6, a late reply for page 2 finds 5 != 6 and is dropped, whether it succeeded or
    // failed.
    const std::uint64_t generation = ++m_requestGeneration;
    const QPointer<SystemSettingHistoryDialog> self(this);
    showBody(Body::loading);
    std::optional<AuditLogQueryResultDto> reply;
    // Without a loader the reply stays empty and the failed view is shown, as after an exception.
    if (m_options.loader) {
        try {
            QCoro::Task<AuditLogQueryResultDto> request = m_options.loader(m_paging.pager().pageIndex, 10);
            reply = co_await std::move(request);
        } catch (const std::exception&) {
            reply.reset();
        }
    }
    // The dialog may be gone, or a newer page asked for meanwhile.
    if (!self || generation != m_requestGeneration) {
        co_return;
    }
    // A failure leaves m_entries and the total as they were, so entries() still returns the
    // previous page; body() tells the two cases apart.
    if (!reply) {
        showBody(Body::failed);
        co_return;
    }
    // The total goes into the paging state first, so that the model handed to the pager already
    // contains it.
    m_paging.applyTotal(reply->total);
    m_pager->setModel(m_paging.pager());
    m_entries.clear();
    for (const AuditLogListItemDto& record : reply->items) {
        // Records that do not parse are skipped. Ten records of which three parse give three
        // cards; if none parses, the empty view appears even when the total is above zero.
        if (auto entry = SystemSettingHistoryEntry::tryParse(record, m_options.fieldLabels)) {
            m_entries.push_back(std::move(*entry));
        }
    }
    if (m_entries.empty()) {
        showBody(Body::empty);
        co_return;
    }
    showEntries();
}

void SystemSettingHistoryDialog::showEntries()
{
    // The layout does not own its widgets' memory, so card and item are deleted separately. The
    // stretch at the end is an item too; its widget() is null, and deleting null does nothing.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const SystemSettingHistoryEntry& entry : m_entries) {
        m_listLayout->addWidget(new HistoryCard(entry, m_list));
    }
    // Keeps a few cards at the top instead of spreading them over the whole height.
    m_listLayout->addStretch(1);
    showBody(Body::entries);
}

void SystemSettingHistoryDialog::showBody(Body body)
{
    // The state and the visible view are changed together here, so body() matches what the stack
    // shows.
    m_body = body;
    switch (body) {
    case Body::loading:
        m_stack->setCurrentWidget(m_loadingView);
        break;
    case Body::failed:
        m_stack->setCurrentWidget(m_failedView);
        break;
    case Body::empty:
        m_stack->setCurrentWidget(m_emptyView);
        break;
    case Body::entries:
        m_stack->setCurrentWidget(m_listScroll);
        break;
    }
}

} // namespace qv
