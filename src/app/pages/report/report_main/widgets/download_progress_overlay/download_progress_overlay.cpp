/*
 * Shows the state of a running download on a floating card in the corner of a window.
 * DownloadProgressOverlay keeps the latest content, creates the card on the first showOrUpdate()
 * and hands later updates to the same card through present(). The card is a child of the window
 * and watches it with an event filter, which keeps it in the corner and on top. hide() drops the
 * card and a later showOrUpdate() builds a new one, until dispose() ends that for good.
 */
#include "download_progress_overlay.h"

#include "common/style/app_theme.h"
#include "common/utils/unit_share.h"
#include "common/widgets/buttons/app_button.h"
#include "common/widgets/progress/app_gradient_progress_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr double kRadius = 12;
constexpr int kPadding = 14;
constexpr int kErrorLines = 3;

QLabel* overlayLabel(QWidget* parent, const QString& objectName, const QFont& font, const char* color)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    // Plain text, so that angle brackets in a file line or an error message are shown as they are
    // and not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(color)));
    return label;
}

// The text broken into lines of the width, at most maxLines of them, the last one cut with "…" when
// more would follow. The breaks are explicit, so the label shows exactly these lines.
QString linesUpTo(const QString& text, const QFont& font, int width, int maxLines)
{
    QTextLayout layout(text, font);
    QStringList lines;
    qsizetype lastStart = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the next createLine(), because it decides where the
        // following line starts.
        line.setLineWidth(width);
        // Remembers where the last permitted line starts: with maxLines 3, this is the moment when
        // two lines are already collected.
        if (lines.size() == maxLines - 1) {
            lastStart = line.textStart();
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (lines.size() <= maxLines) {
        return lines.join(QLatin1Char('\n'));
    }
    // Too many lines: of five with maxLines 3, the first two stay and all the text from the third
    // on becomes one elided line. simplified() turns line breaks and runs of spaces into single
    // spaces, so the remainder is measured as one line.
    lines = lines.mid(0, maxLines - 1);
    lines << QFontMetrics(font).elidedText(text.mid(lastStart).simplified(), Qt::ElideRight, width);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

DownloadProgressCard::DownloadProgressCard(QWidget* window)
    : QWidget(window)
    , m_title(
          overlayLabel(this, QStringLiteral("downloadProgressTitleLabel"), AppTheme::font(15, QFont::Bold), "#FFFFFF"))
    , m_currentFileLine(overlayLabel(this, QStringLiteral("downloadProgressFileLabel"), AppTheme::font(13), "#E5E7EB"))
    , m_bar(new AppGradientProgressBar(
          AppGradientProgressBarOptions{.value = 0.0, .height = 8, .backgroundColor = QColor(255, 255, 255, 46)}, this))
    , m_overallText(overlayLabel(this, QStringLiteral("downloadProgressOverallLabel"), AppTheme::font(12), "#D1D5DB"))
    , m_currentFileText(
          overlayLabel(this, QStringLiteral("downloadProgressCurrentLabel"), AppTheme::font(12), "#D1D5DB"))
    , m_error(overlayLabel(this, QStringLiteral("downloadProgressErrorLabel"), AppTheme::font(12), "#FCA5A5"))
    , m_cancel(new AppButton(AppButtonOptions{.variant = AppButtonVariant::Text,
                                              .text = QStringLiteral("取消"),
                                              .style = AppButtonStyle{.foregroundColor = QColor(0x93, 0xC5, 0xFD)},
                                              .lockDuration = std::chrono::milliseconds(600)},
                             this))
{
    setObjectName(QStringLiteral("downloadProgressOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_bar->setObjectName(QStringLiteral("downloadProgressBar"));
    m_bar->setFixedHeight(8);
    m_cancel->setObjectName(QStringLiteral("downloadProgressCancelButton"));
    m_cancel->setOnPressed([this] {
        if (m_onCancel) {
            // The action may hide this card: run a copy.
            const std::function<void()> action = m_onCancel;
            action();
        }
    });
    m_currentFileText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Wrapping stays off because present() hands over text that is already broken to the width.
    m_error->setWordWrap(false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding - 4);
    column->setSpacing(8);
    column->addWidget(m_title);
    column->addWidget(m_currentFileLine);
    column->addWidget(m_bar);
    auto* figures = new QHBoxLayout;
    figures->setSpacing(8);
    figures->addWidget(m_overallText);
    figures->addStretch(1);
    figures->addWidget(m_currentFileText);
    column->addLayout(figures);
    column->addWidget(m_error);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(m_cancel);
    column->addLayout(actions);

    setFixedWidth(kWidth);
    // Resize and ChildAdded events go to the window and not to the card, so the card has to watch
    // the window. Qt drops the filter by itself when the card is destroyed.
    window->installEventFilter(this);
}

// Replaces everything the card shows; nothing is kept from the previous content. An absent error
// and an empty one both hide the error row, and an empty onCancel hides the button. An overall of
// 0.425 with the count text "3/7" reads "42.5%  3/7". place() follows the changes because hidden
// rows and the number of error lines alter the card's height.
void DownloadProgressCard::present(Content content)
{
    // 300 - 2 * 14 = 272 px, the inner width that texts are cut to.
    const int textWidth = kWidth - 2 * kPadding;
    m_title->setText(content.title);
    // Cut in the middle, so both the start and the end of the line stay readable.
    m_currentFileLine->setText(
        m_currentFileLine->fontMetrics().elidedText(content.currentFileLine, Qt::ElideMiddle, textWidth));
    const double overall = clamp01(content.overall);
    m_bar->setValue(overall);
    m_overallText->setText(QString::number(overall * 100, 'f', 1) + QStringLiteral("%  ") + content.countText);
    m_currentFileText->setText(content.currentFileText);
    const QString error = content.error.value_or(QString());
    m_error->setVisible(!error.isEmpty());
    m_error->setText(error.isEmpty() ? QString() : linesUpTo(error, m_error->font(), textWidth, kErrorLines));
    m_onCancel = std::move(content.onCancel);
    m_cancel->setVisible(static_cast<bool>(m_onCancel));
    place();
    update();
}

// Anchors the card by its bottom-right corner, so a taller card grows upwards. In a window of 1000
// by 700 px, a card 120 px high sits at x = 1000 - 16 - 300 = 684 and y = 700 - 16 - 120 = 564.
void DownloadProgressCard::place()
{
    QWidget* window = parentWidget();
    if (window == nullptr) {
        return;
    }
    // Brings the layout up to date first; otherwise sizeHint() could still give the height from
    // before the latest texts.
    layout()->activate();
    const int height = sizeHint().height();
    setGeometry(window->width() - kMargin - kWidth, window->height() - kMargin - height, kWidth, height);
    raise();
}

// Only observes: the base class filter returns false, so the window still handles its own events.
bool DownloadProgressCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    // Pages added later stack above the card; keep it on top of them.
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded) {
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

void DownloadProgressCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(17, 24, 39, 220));
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

// Uses plain new because std::make_unique cannot reach the private constructor. No card exists yet
// after this call.
std::unique_ptr<DownloadProgressOverlay> DownloadProgressOverlay::attach(QWidget* context)
{
    return std::unique_ptr<DownloadProgressOverlay>(new DownloadProgressOverlay(context));
}

// Keeps only the context; its window is looked up when a card is needed, so attaching may come
// before the context is placed in its final window.
DownloadProgressOverlay::DownloadProgressOverlay(QWidget* context)
    : m_context(context)
{
    m_content.title = kTitle;
}

DownloadProgressOverlay::~DownloadProgressOverlay()
{
    dispose();
}

// Stores the content before looking for a window, so content() has the latest figures even when no
// card can be shown. After dispose() the call changes nothing.
void DownloadProgressOverlay::showOrUpdate(const std::optional<QString>& error,
                                           const QString& countText,
                                           std::function<void()> onCancel,
                                           const QString& currentFileText,
                                           const QString& currentFileLine,
                                           double overall)
{
    if (m_disposed) {
        return;
    }
    m_content.title = kTitle;
    m_content.currentFileLine = currentFileLine;
    m_content.overall = clamp01(overall);
    m_content.countText = countText;
    m_content.currentFileText = currentFileText;
    m_content.error = error;
    m_content.onCancel = std::move(onCancel);
    // m_entry is a QPointer: when the window was destroyed and took the card with it, this reads
    // null and a new card is built.
    if (!m_entry) {
        QWidget* window = m_context ? m_context->window() : nullptr;
        if (window == nullptr) {
            return;
        }
        m_entry = new DownloadProgressCard(window);
        // Filled and placed before show(), so the card does not first appear empty or in the wrong
        // spot.
        m_entry->present(m_content);
        m_entry->show();
        return;
    }
    m_entry->present(m_content);
}

void DownloadProgressOverlay::hide()
{
    if (!m_entry) {
        return;
    }
    DownloadProgressCard* entry = m_entry;
    // Cleared before the card is deleted, so isShowing() turns false at once and a show that
    // follows builds a new card while the old one awaits deletion.
    m_entry = nullptr;
    entry->hide();
    // Later: a cancel that hides the card is still running inside its button.
    entry->deleteLater();
}

// May be called repeatedly, which the destructor relies on after an explicit dispose(). The flag
// is set before hide(), so no show can slip in from there on.
void DownloadProgressOverlay::dispose()
{
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    hide();
}

} // namespace qv
