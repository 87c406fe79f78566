/*
 * Builds the bodies of the replay prompts and shows one of them in a modal dialog that answers yes
 * or no. A caller first makes a body with one of the build functions, then hands it to
 * showReplayConfirmDialog and awaits the bool. The body builders return widgets without a parent,
 * so each result has to be placed in a layout or a dialog to get an owner. The showing coroutine
 * wraps the body in a scroll area and a frame, opens the dialog, and only then connects the two
 * buttons to it, since they are built before it exists.
 */
#include "replay_confirm_dialog.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/common_util.h"
#include "common/widgets/dialogs/app_dialog_frame.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/fitted_scroll_area.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace qv {

namespace {

// Dark text for lead lines and questions, grey for sizes, amber for the large-file note, slate for
// file names; the bodies share these so they look alike.
const QColor kLeadText(0x1F, 0x29, 0x37);
const QColor kConfirmGreyText(0x6B, 0x72, 0x80);
const QColor kAmberText(0xB4, 0x53, 0x09);
const QColor kFileText(0x37, 0x41, 0x51);

// The tinted, rounded box of one issue section.
class TintedBox : public QWidget
{
    Q_OBJECT

public:
    // Q_OBJECT on a class declared in a .cpp makes the .moc include at the end of this file
    // necessary; without it the meta-object code would be missing at link time.
    TintedBox(QColor background, QColor border)
        : m_background(std::move(background))
        , m_border(std::move(border))
    {
    }

protected:
    // Fills and outlines the same path, so the border follows the rounded corners of the fill
    // exactly.
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double radius = AppScale::r(12);
        QPainterPath shape;
        // Moving each edge in by half a pixel keeps the 1-pixel border inside the widget: at 100
        // wide the outline runs from 0.5 to 99.5 and its stroke covers 0 to 100. On the bare
        // rectangle half of the stroke would be clipped.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        painter.fillPath(shape, m_background);
        painter.setPen(QPen(m_border, 1));
        painter.drawPath(shape);
    }

private:
    QColor m_background;
    QColor m_border;
};

// Wrapping lets a long text grow downwards; an unwrapped label would ask for the full width of its
// text and push the dialog wider. The object name makes the label findable from outside.
QLabel* wrappedLabel(const QString& text, const QFont& font, const QColor& color, const QString& name)
{
    QLabel* label = plainLabel(text, font, color);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

// One file of an issue section: the glyph in the section's accent colour, then the name with the
// size below it.
QWidget* issueRow(const SessionFileIssue& issue, const QColor& accent)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("replayIssueRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(qRound(AppScale::w(10)));
    auto* icon = new ReportGlyph(ReportGlyphKind::file, accent, qRound(AppScale::icon(22, 16)));
    // Top alignment keeps the glyph beside the first line when the name wraps.
    line->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    // File names come from the server or the disk: plain text only.
    QLabel* name = wrappedLabel(
        issue.fileName, AppTheme::font(AppScale::sp(20), QFont::Medium), kFileText, QStringLiteral("replayIssueName"));
    texts->addWidget(name);
    // The size is optional, so it is tested before it is read. An absent size and a size of 0 both
    // leave the row with the name alone.
    if (issue.size && *issue.size > 0) {
        texts->addWidget(wrappedLabel(QStringLiteral("大小：") + formatBytesToMBGBTB(*issue.size, 1),
                                      AppTheme::font(AppScale::sp(17)),
                                      kConfirmGreyText,
                                      QStringLiteral("replayIssueSize")));
    }
    line->addLayout(texts, 1);
    return row;
}

} // namespace

QWidget* buildReplayIssueSection(const QColor& accent,
                                 const QColor& background,
                                 const QColor& border,
                                 ReportGlyphKind icon,
                                 const std::vector<SessionFileIssue>& issues,
                                 const QString& title,
                                 const QString& objectName)
{
    // An empty list gives null instead of an empty box, so callers must test the result before
    // adding it to a layout.
    if (issues.empty()) {
        return nullptr;
    }
    auto* box = new TintedBox(background, border);
    box->setObjectName(objectName);
    // Caps the whole box, not just the list. With unscaled units, 160 less the two 12-unit margins
    // leaves 136 for the title, the 8-unit gap and the rows; rows beyond that scroll, and the
    // title stays in view.
    box->setMaximumHeight(qRound(AppScale::h(160)));
    auto* column = new QVBoxLayout(box);
    const int pad = qRound(AppScale::w(14));
    column->setContentsMargins(pad, qRound(AppScale::h(12)), pad, qRound(AppScale::h(12)));
    column->setSpacing(qRound(AppScale::h(8)));

    auto* head = new QHBoxLayout;
    head->setSpacing(qRound(AppScale::w(8)));
    head->addWidget(new ReportGlyph(icon, accent, qRound(AppScale::icon(24, 16))));
    QLabel* heading = plainLabel(title, AppTheme::font(AppScale::sp(21), QFont::Bold), accent);
    heading->setObjectName(QStringLiteral("replayIssueSectionTitle"));
    head->addWidget(heading, 1);
    column->addLayout(head);

    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(qRound(AppScale::h(8)));
    for (const SessionFileIssue& issue : issues) {
        rows->addWidget(issueRow(issue, accent));
    }
    // Takes up spare height below the last row, so a short list stays packed at the top instead of
    // spreading out.
    rows->addStretch(1);
    auto* scroller = new FittedScrollArea(list);
    scroller->setObjectName(QStringLiteral("replayIssueList"));
    column->addWidget(scroller, 1);
    return box;
}

// Both lists have the same type, so swapping them compiles silently: damaged comes first in the
// parameters, although the missing files are shown first. The size line and the note are optional
// and leave no gap when absent.
QWidget* buildReplayFileIssueDialogBody(const ReplayFileIssueDialogCopy& copy,
                                        const std::vector<SessionFileIssue>& damaged,
                                        const std::vector<SessionFileIssue>& missing)
{
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("replayFileIssueBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(qRound(AppScale::w(8)), 0, qRound(AppScale::w(8)), 0);
    column->setSpacing(qRound(AppScale::h(14)));
    column->addWidget(wrappedLabel(copy.leadLine,
                                   AppTheme::font(AppScale::sp(22), QFont::Bold),
                                   kLeadText,
                                   QStringLiteral("replayIssueLeadLine")));
    if (copy.sizeLine) {
        column->addWidget(wrappedLabel(
            *copy.sizeLine, AppTheme::font(AppScale::sp(19)), kConfirmGreyText, QStringLiteral("replayIssueSizeLine")));
    }
    // Blue marks missing files and orange marks damaged ones. The test in the condition skips a
    // section whose list was empty.
    if (QWidget* section = buildReplayIssueSection(QColor(0x1E, 0x88, 0xE5),
                                                   QColor(0xE3, 0xF2, 0xFD),
                                                   QColor(0x90, 0xCA, 0xF9),
                                                   ReportGlyphKind::errorOutline,
                                                   missing,
                                                   QStringLiteral("缺失文件"),
                                                   QStringLiteral("replayMissingSection"))) {
        column->addWidget(section);
    }
    if (QWidget* section = buildReplayIssueSection(QColor(0xEF, 0x6C, 0x00),
                                                   QColor(0xFF, 0xF3, 0xE0),
                                                   QColor(0xFF, 0xCC, 0x80),
                                                   ReportGlyphKind::warning,
                                                   damaged,
                                                   QStringLiteral("损坏文件"),
                                                   QStringLiteral("replayDamagedSection"))) {
        column->addWidget(section);
    }
    column->addWidget(wrappedLabel(copy.question,
                                   AppTheme::font(AppScale::sp(21), QFont::Bold),
                                   kLeadText,
                                   QStringLiteral("replayIssueQuestion")));
    if (copy.largeFileNote) {
        column->addWidget(wrappedLabel(
            *copy.largeFileNote, AppTheme::font(AppScale::sp(19)), kAmberText, QStringLiteral("replayLargeFileNote")));
    }
    return body;
}

// The size line and the large-file note are decided separately from the same number; the question
// is shown in either case.
QWidget* buildReplayDownloadDialogBody(std::int64_t totalSize)
{
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("replayDownloadBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(qRound(AppScale::w(8)), 0, qRound(AppScale::w(8)), 0);
    column->setSpacing(qRound(AppScale::h(14)));
    // Alignment is set on the label rather than on its layout item, so the label keeps the full
    // column width to wrap in while its text is centred.
    const auto centred = [column](QLabel* label) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        column->addWidget(label);
    };
    centred(wrappedLabel(QStringLiteral("当前数据详情尚未下载到本地，是否现在下载？"),
                         AppTheme::font(AppScale::sp(24), QFont::Bold),
                         kLeadText,
                         QStringLiteral("replayDownloadQuestion")));
    // A size of 0 or less is left out rather than shown as zero.
    if (totalSize > 0) {
        centred(wrappedLabel(QStringLiteral("文件大小：") + formatBytesToMBGBTB(totalSize, 1),
                             AppTheme::font(AppScale::sp(20)),
                             kConfirmGreyText,
                             QStringLiteral("replayDownloadSizeLine")));
    }
    // The limit is inclusive: a download of exactly kReplayLargeDownloadBytes already gets the
    // note.
    if (totalSize >= kReplayLargeDownloadBytes) {
        centred(wrappedLabel(QStringLiteral("文件比较大，请耐心等待下载完成。"),
                             AppTheme::font(AppScale::sp(20)),
                             kAmberText,
                             QStringLiteral("replayLargeFileNote")));
    }
    return body;
}

// The caller supplies the finished text; only the look is decided here.
QWidget* buildReplayDiskSpaceDialogBody(const QString& text)
{
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("replayDiskSpaceBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(qRound(AppScale::w(8)), 0, qRound(AppScale::w(8)), 0);
    QLabel* label = wrappedLabel(
        text, AppTheme::font(AppScale::sp(22), QFont::Bold), kLeadText, QStringLiteral("replayDiskSpaceText"));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    column->addWidget(label);
    return body;
}

// A QCoro task starts running when called, so the dialog is opened before the caller awaits
// anything. The coroutine then suspends until the dialog's result arrives.
QCoro::Task<bool> showReplayConfirmDialog(QWidget* context, QWidget* body, ReplayConfirmDialogOptions options)
{
    QWidget* window = context != nullptr ? context->window() : nullptr;
    AppDialogFrameOptions frameOptions;
    frameOptions.title = options.title;
    frameOptions.width = qRound(AppScale::w(options.width));
    // The height limit follows the window as it is at opening: 1000 pixels high with a factor of
    // 0.56 gives at most 560. Without a window the frame keeps its default limit.
    if (window != nullptr) {
        frameOptions.maxHeight = qRound(window->height() * options.heightFactor);
    }
    frameOptions.flexibleBody = true;

    AppDialogActionsOptions actionOptions;
    actionOptions.cancelLabel = QStringLiteral("取消");
    actionOptions.confirmLabel = options.confirmLabel;
    actionOptions.buttonWidth = 150;
    actionOptions.buttonHeight = 42;
    actionOptions.gap = AppScale::w(18);
    // Placeholders until the dialog exists; the buttons are rebound below.
    actionOptions.onCancel = [] {};
    actionOptions.onConfirm = [] {};
    // This pointer is kept because the buttons are reached through it again once the dialog is
    // open.
    auto* actions = new AppDialogActions(actionOptions);
    auto* scroller = new FittedScrollArea(body);
    scroller->setObjectName(QStringLiteral("replayConfirmBody"));
    auto* frame = new AppDialogFrame(frameOptions, scroller, actions);

    AppModalDialog* dialog = AppModalDialog::open(context, frame);
    if (dialog == nullptr) {
        co_return false; // nowhere to ask: nothing was agreed to
    }
    dialog->setObjectName(QStringLiteral("replayConfirmDialog"));
    // The button actions hold a QPointer, which turns null when the dialog is destroyed, so a late
    // tap does nothing instead of calling into a deleted object.
    const QPointer<AppModalDialog> guard(dialog);
    actions->cancelButton()->setAction([guard] {
        if (guard) {
            guard->close(false);
        }
    });
    actions->confirmButton()->setAction([guard] {
        if (guard) {
            guard->close(true);
        }
    });
    // After the wait only the answer is read, never the dialog, which may be gone by then.
    QCoro::Task<QVariant> closing = dialog->result();
    const QVariant answer = co_await std::move(closing);
    // Closing without a value yields an invalid QVariant, which counts as a refusal just like the
    // false from the cancel button.
    co_return answer.isValid() && answer.toBool();
}

} // namespace qv

#include "replay_confirm_dialog.moc"
