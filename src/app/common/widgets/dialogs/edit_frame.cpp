/*
 * Lays out a white rounded card around a caller's widget, with a title row, a close button and an
 * optional cancel and confirm row. Two free functions do the arithmetic: one fits the card into
 * the window, the other shares the action row between its buttons. sizeHint() uses the first each
 * time it is asked, while each resize runs the second through layoutActions(). Margins, fonts and
 * spacings are scaled once, in the constructor. Close and cancel both end the enclosing modal
 * dialog without a value.
 */
#include "edit_frame.h"

#include "app_dialog_frame.h"
#include "app_modal_dialog.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/elided_label.h"
#include "dialog_icons.h"
#include "dialog_style.h"
#include "edit_frame_action_button.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

// Scaling down does not take a card below these sizes unless it asked for less or the window is
// smaller.
constexpr double minKeptWidth = 640;
constexpr double minKeptHeight = 580;

EditFrameActionButtonOptions editButtonOptions(const QString& label, TapAction action, bool primary)
{
    EditFrameActionButtonOptions options;
    options.label = label;
    options.action = std::move(action);
    if (primary) {
        options.accentGradient = true;
        options.textColor = dialog_style::kPrimaryText;
    } else {
        options.backgroundColor = dialog_style::kSecondaryBackground;
        options.textColor = dialog_style::kSecondaryText;
    }
    return options;
}

} // namespace

// The window has the last word, then the floor, then the scaled size. With a margin of 48, a 900
// wide card in a 1200 wide window has 1152 available; if scaling gave 500, the floor min(900, 640)
// lifts it to 640. In a 600 wide window the same card gets 552.
EditFrameSize editFrameSize(double width, double height, QSizeF screen)
{
    const double margin = AppScale::gap(48, 24);
    const double availableWidth = std::max(0.0, screen.width() - margin);
    const double availableHeight = std::max(0.0, screen.height() - margin);
    return {
        std::min(availableWidth, std::max(AppScale::balanced(width), std::min(width, minKeptWidth))),
        std::min(availableHeight, std::max(AppScale::controlHeight(height, 0), std::min(height, minKeptHeight))),
    };
}

EditFrameActionRow editFrameActionRow(double rowWidth)
{
    double gap = AppScale::gap(22, 10);
    // A row narrower than the gap gives the gap up, so the buttons share what little there is.
    if (rowWidth < gap) {
        gap = 0;
    }
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow,
    // so a negative row width gives buttons of width 0. With a row of 400 and a gap of 22, each
    // button may take (400 - 22) / 2 = 189 at most.
    const double shared = std::clamp(rowWidth - gap, 0.0, std::max(0.0, rowWidth)) / 2;
    return {std::min(AppScale::balanced(260, 120, 260), shared), gap};
}

EditFrame::EditFrame(QWidget* child, const QString& title, double height, double width, EditFrameOptions options)
    : m_width(width)
    , m_height(height)
    , m_options(std::move(options))
    , m_child(child)
{
    setObjectName(QStringLiteral("editFrame"));

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 31));
    shadow->setBlurRadius(AppScale::balanced(26, 14));
    shadow->setOffset(0, AppScale::gap(10, 4));
    setGraphicsEffect(shadow);

    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(0);
    titleRow->addWidget(new AccentMarker(qRound(AppScale::balanced(10, 6)), qRound(AppScale::controlHeight(42, 28))),
                        0,
                        Qt::AlignVCenter);
    titleRow->addSpacing(qRound(AppScale::gap(20, 12)));
    auto* titleLabel =
        new ElidedLabel(title, AppTheme::font(AppScale::font(30, 18), QFont::ExtraBold), dialog_style::kTitleText);
    titleLabel->setObjectName(QStringLiteral("editFrameTitleLabel"));
    titleRow->addWidget(titleLabel, 1, Qt::AlignVCenter);
    titleRow->addSpacing(qRound(AppScale::gap(12, 8)));

    TableActionIconButtonOptions closeOptions;
    closeOptions.tooltip = QStringLiteral("关闭");
    closeOptions.icon = closeIcon();
    closeOptions.color = dialog_style::kCloseIcon;
    closeOptions.iconSize = AppScale::balanced(24, 18, 24);
    closeOptions.padding = {};
    closeOptions.onPressed = [this] { closeDialog(); };
    m_close = new TableActionIconButton(closeOptions);
    m_close->setObjectName(QStringLiteral("editFrameCloseButton"));
    const int closeSide = qRound(AppScale::balanced(42, 32, 42));
    m_close->setFixedSize(closeSide, closeSide);
    titleRow->addWidget(m_close, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(qRound(AppScale::gap(28, 18)),
                               qRound(AppScale::gap(30, 18)),
                               qRound(AppScale::gap(28, 18)),
                               qRound(AppScale::gap(26, 16)));
    column->setSpacing(0);
    column->addLayout(titleRow);
    column->addSpacing(qRound(AppScale::gap(26, 16)));
    auto* bodyBox = new QHBoxLayout;
    const int side = qRound(AppScale::gap(12));
    bodyBox->setContentsMargins(side, 0, side, 0);
    bodyBox->addWidget(m_child);
    // The body takes the spare height, except in shrink mode, where the stretch below takes it and
    // the body keeps to its hint.
    column->addLayout(bodyBox, m_options.shrinkToContent ? 0 : 1);
    // Height the body cannot take stays below it, never above the title bar.
    column->addStretch(m_options.shrinkToContent ? 0 : 1);

    if (m_options.showActions) {
        column->addSpacing(qRound(AppScale::gap(22, 12)));
        m_cancel = new EditFrameActionButton(editButtonOptions(
            QStringLiteral("取消"), [this] { closeDialog(); }, false));
        m_cancel->setObjectName(QStringLiteral("editFrameCancelButton"));
        // Confirm runs only the caller's action and does not close the dialog, so a caller that
        // wants it closed must do that itself. An empty action stands in when none is given.
        TapAction confirm = m_options.onConfirm ? m_options.onConfirm : TapAction([] {});
        m_confirm = new EditFrameActionButton(editButtonOptions(QStringLiteral("确认"), std::move(confirm), true));
        m_confirm->setObjectName(QStringLiteral("editFrameConfirmButton"));
        m_actionRow = new QWidget;
        m_actionRow->setObjectName(QStringLiteral("editFrameActionRow"));
        auto* row = new QHBoxLayout(m_actionRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addStretch(1);
        row->addWidget(m_cancel);
        // Starts at zero width; layoutActions() sets the real gap once the row width is known.
        m_actionGap = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        row->addSpacerItem(m_actionGap);
        row->addWidget(m_confirm);
        row->addStretch(1);
        m_actionRow->setFixedHeight(m_cancel->sizeHint().height());
        column->addWidget(m_actionRow);
    }
    layoutActions();
}

EditFrameSize EditFrame::frameSize() const
{
    QSizeF screen;
    // Inside another window, that window's size is the limit. A card that is its own window uses
    // the scale's screen size, then its parent's; with neither, the size stays invalid and
    // editFrameSize() brings it to zero.
    if (window() != this) {
        screen = window()->size();
    } else if (const auto scaled = AppScale::screenSize()) {
        screen = *scaled;
    } else if (parentWidget() != nullptr) {
        screen = parentWidget()->size();
    }
    return editFrameSize(m_width, m_height, screen);
}

QSize EditFrame::sizeHint() const
{
    const EditFrameSize size = frameSize();
    int height = qRound(size.height);
    if (m_options.shrinkToContent) {
        // Content can only make the card lower, not higher: with a frame height of 580, content of
        // 300 gives 300 and content of 900 gives 580.
        height = qMin(height, layout()->sizeHint().height());
    }
    return {qRound(size.width), height};
}

void EditFrame::closeDialog()
{
    AppModalDialog::closeEnclosing(this);
}

void EditFrame::layoutActions()
{
    if (m_actionRow == nullptr) {
        return;
    }
    const QMargins margins = layout()->contentsMargins();
    // The row width is derived from the card, not read from m_actionRow, whose own geometry may
    // not be updated yet. A 640 wide card with side margins of 28 leaves 584.
    const double rowWidth = std::max(0, width() - margins.left() - margins.right());
    const EditFrameActionRow row = editFrameActionRow(rowWidth);
    m_cancel->setButtonWidth(qRound(row.buttonWidth));
    m_confirm->setButtonWidth(qRound(row.buttonWidth));
    // The gap sits between the two buttons only.
    m_actionGap->changeSize(qRound(row.gap), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    // changeSize() does not tell the layout that the spacer changed; without this the old gap
    // could stay in place.
    m_actionRow->layout()->invalidate();
}

void EditFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutActions();
}

void EditFrame::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = AppScale::balanced(36, 18);
    // Only the rounded shape is filled, so the corners outside it stay unpainted.
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(card, Qt::white);
}

EditFrame* editFrame(QWidget* child, const QString& title, double height, double width, EditFrameOptions options)
{
    return new EditFrame(child, title, height, width, std::move(options));
}

EditFrameFormBody::EditFrameFormBody(QWidget* form, int maxWidth, QWidget* parent)
    : QWidget(parent)
    , m_form(form)
{
    setObjectName(QStringLiteral("editFrameFormBody"));
    m_form->setMaximumWidth(maxWidth);
    auto* box = new QVBoxLayout(this);
    const int spacing = qRound(AppScale::w(16));
    box->setContentsMargins(spacing, spacing, spacing, spacing);
    // The form takes the card's width up to maxWidth, centred: at its own narrow size hint its
    // fields cut their hints and squeeze their warnings.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    // The weight of 1000 against 1 on each side gives the form nearly the whole row until it
    // reaches its maximum width; the rest is then split evenly. With 1000 available and a maximum
    // of 600, each side gets 200.
    row->addWidget(m_form, 1000);
    row->addStretch(1);
    box->addLayout(row);
    box->addStretch(0);
    // The Maximum policy keeps the body from growing past its hint, so spare height in an
    // EditFrame goes below it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

} // namespace qv
