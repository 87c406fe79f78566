/*
 * Builds the white card that dialogs put on screen, together with its title bar, accent marker,
 * action row and buttons. Button options are translated once into the look of the underlying
 * button, and the row then places a cancel and a confirm button side by side. The card stacks
 * title, body and actions in one column and reports a height that follows its width up to a
 * maximum. A dialog that lays the card out asks for that height again on each pass, so the limit
 * can follow the window's size.
 */
#include "app_dialog_frame.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/elided_label.h"
#include "dialog_style.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qv {

namespace {

constexpr double cardRadius = 14;
// Share of the window's height used when no maximum is given: a window 600 high allows a card of
// 504.
constexpr double maxHeightShare = 0.84;

} // namespace

// Plain text is forced because QLabel otherwise guesses the format and would render markup found
// in the text. The colour goes through the palette, so no style sheet is involved.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

AccentMarker::AccentMarker(int width, int height, QWidget* parent)
    : QWidget(parent)
{
    // At least one pixel each way, so a scaled size that rounds to 0 still gives a visible marker.
    setFixedSize(qMax(1, width), qMax(1, height));
}

void AccentMarker::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    QPainterPath pill;
    // A radius of half the width makes the two ends semicircles: 3.5 for a marker 7 wide.
    pill.addRoundedRect(box, box.width() / 2, box.width() / 2);
    painter.fillPath(pill, dialog_style::accentGradient(box, dialog_style::GradientDirection::TopToBottom));
}

// Derives the whole look from the state at construction. A button needs an action and must not be
// loading to count as enabled, so a caller that binds the real action later has to pass a
// placeholder first, as showConfirmDialog does.
EditFrameActionButtonOptions AppDialogActionButton::buttonOptions(const Options& options)
{
    const bool enabled = static_cast<bool>(options.action) && !options.loading;
    EditFrameActionButtonOptions button;
    button.label = options.label;
    // An empty action is replaced by one that does nothing, so the button is handed a callable in
    // either case.
    button.action = options.action ? options.action : TapAction([] {});
    // The disabled look is tested before the primary one: a primary button that is loading comes
    // out grey, without the accent gradient.
    if (!enabled) {
        button.backgroundColor = dialog_style::kDisabledBackground;
        button.textColor = dialog_style::kDisabledText;
    } else if (options.primary) {
        button.accentGradient = true;
        button.textColor = dialog_style::kPrimaryText;
    } else {
        button.backgroundColor = dialog_style::kSecondaryBackground;
        button.textColor = dialog_style::kSecondaryText;
    }
    button.lockDuration = std::chrono::milliseconds(600);
    button.height = options.height;
    button.minHeight = 34;
    button.maxHeight = options.height;
    button.radius = 12;
    button.fontSize = 13;
    button.minFontSize = 11;
    button.maxFontSize = 13;
    button.enabled = enabled;
    button.loading = options.loading;
    button.width = AppScale::balanced(options.width, 112, options.width);
    return button;
}

AppDialogActionButton::AppDialogActionButton(Options options, QWidget* parent)
    : EditFrameActionButton(buttonOptions(options), parent)
    , m_primary(options.primary)
{
    setObjectName(QStringLiteral("appDialogActionButton"));
}

// The buttons are created without a parent; adding them to the row's layout makes this widget
// their owner. The equal stretches at both ends keep the pair centred when the row is wider than
// the buttons.
AppDialogActions::AppDialogActions(AppDialogActionsOptions options, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("appDialogActions"));
    m_cancel = new AppDialogActionButton({.label = options.cancelLabel,
                                          .action = options.onCancel,
                                          .primary = false,
                                          .loading = false,
                                          .width = options.buttonWidth,
                                          .height = options.buttonHeight});
    m_confirm = new AppDialogActionButton({.label = options.confirmLabel,
                                           .action = options.onConfirm,
                                           .primary = true,
                                           .loading = options.confirmBusy,
                                           .width = options.buttonWidth,
                                           .height = options.buttonHeight});
    // Replaces the general object name set by the button's constructor, so the two can be told
    // apart when looked up by name.
    m_cancel->setObjectName(options.cancelKey.isEmpty() ? QStringLiteral("cancelButton") : options.cancelKey);
    m_confirm->setObjectName(options.confirmKey.isEmpty() ? QStringLiteral("confirmButton") : options.confirmKey);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(m_cancel);
    row->addSpacing(qRound(options.gap));
    row->addWidget(m_confirm);
    row->addStretch(1);
}

// Acts on the confirm button alone; the cancel button keeps its state while the confirmation runs.
void AppDialogActions::setConfirmBusy(bool busy)
{
    m_confirm->setLoading(busy);
}

// The layouts take the given widgets over as children of the card. The actions and the trailing
// button may be null and are then left out together with the gap before them.
AppDialogFrame::AppDialogFrame(
    AppDialogFrameOptions options, QWidget* content, QWidget* actions, TableActionIconButton* trailing, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_content(content)
    , m_actions(actions)
{
    setObjectName(QStringLiteral("appDialogFrame"));
    setAttribute(Qt::WA_StyledBackground, false);

    // A widget holds a single graphics effect, so setting another one on the card would delete
    // this shadow.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 36));
    shadow->setOffset(0, 14);
    shadow->setBlurRadius(28);
    setGraphicsEffect(shadow);

    auto* titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(0, 0, 0, 0);
    titleBar->setSpacing(0);
    titleBar->addWidget(new AccentMarker(qRound(AppScale::balanced(7, 5)), qRound(AppScale::controlHeight(28, 20))),
                        0,
                        Qt::AlignVCenter);
    titleBar->addSpacing(qRound(AppScale::gap(12, 8)));
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    // Reads m_options, not options: the parameter was moved from in the initializer list and its
    // strings can no longer be relied on.
    auto* title = new ElidedLabel(m_options.title, AppTheme::font(18, QFont::ExtraBold), dialog_style::kTitleText);
    title->setObjectName(QStringLiteral("dialogTitleLabel"));
    texts->addWidget(title);
    // A subtitle made of spaces counts as empty and takes up neither a line nor a gap.
    const QString subtitle = m_options.subtitle.trimmed();
    if (!subtitle.isEmpty()) {
        texts->addSpacing(qRound(AppScale::gap(3, 2)));
        auto* sub = new ElidedLabel(
            subtitle, AppTheme::font(AppScale::font(13, 10), QFont::DemiBold), dialog_style::kSubtitleText);
        sub->setObjectName(QStringLiteral("dialogSubtitleLabel"));
        texts->addWidget(sub);
    }
    titleBar->addLayout(texts, 1);
    if (trailing != nullptr) {
        titleBar->addSpacing(qRound(AppScale::gap(8)));
        titleBar->addWidget(trailing, 0, Qt::AlignVCenter);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 14);
    column->setSpacing(0);
    column->addLayout(titleBar);
    column->addSpacing(m_options.titleGap);
    // With stretch 1 the body takes the height left over by the title and the actions; with 0 it
    // has no such priority.
    column->addWidget(m_content, m_options.flexibleBody ? 1 : 0);
    if (m_actions != nullptr) {
        column->addSpacing(m_options.actionsGap);
        column->addWidget(m_actions);
    }
    if (m_options.width) {
        setFixedWidth(*m_options.width);
    }
}

// Tries the explicit maximum, then the share of the enclosing window, then the share of the
// screen, and last no limit.
int AppDialogFrame::maximumCardHeight() const
{
    if (m_options.maxHeight) {
        return *m_options.maxHeight;
    }
    const QWidget* top = window();
    // Without a parent, window() returns the card itself. Its own height must not limit it, or the
    // result would depend on the size being computed.
    if (top != this) {
        return qRound(top->height() * maxHeightShare);
    }
    if (const auto screen = AppScale::screenSize()) {
        return qRound(screen->height() * maxHeightShare);
    }
    return QWIDGETSIZE_MAX;
}

QSize AppDialogFrame::sizeHint() const
{
    const QSize hint = layout()->sizeHint();
    // An automatic width stops at the maximum: a content hint of 520 gives 460, while a hint of
    // 300 stays 300.
    const int width = m_options.width ? *m_options.width : qMin(hint.width(), kMaxAutoWidth);
    return {width, heightForWidth(width)};
}

// Makes AppModalDialog::contentGeometry() ask heightForWidth(), where wrapped text and the maximum
// are taken into account.
bool AppDialogFrame::hasHeightForWidth() const
{
    return true;
}

// The layout's height includes its margins. If it wants 700 in a window 800 high with no explicit
// maximum, the card gets 672, which is 84 % of 800.
int AppDialogFrame::heightForWidth(int width) const
{
    const int wanted =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->sizeHint().height();
    return qMin(wanted, maximumCardHeight());
}

void AppDialogFrame::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards on each side, so the one-pixel border, centred on its path, stays
    // inside the widget and is not cut off at the edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath card;
    card.addRoundedRect(box, cardRadius, cardRadius);
    painter.fillPath(card, Qt::white);
    painter.setPen(QPen(dialog_style::kCardBorder, 1));
    painter.drawPath(card);
}

} // namespace qv
