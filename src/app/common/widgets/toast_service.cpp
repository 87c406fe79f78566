/*
 * Shows short messages at the bottom centre of a window, stacked above one another, each of which
 * fades in, waits and fades out. The four public calls all go through show(), which chooses the
 * window, finds or creates its single ToastLayout and adds a new Toast to it. A toast runs its own
 * timer and removal; its destroyed signal tells the layout to drop it and close the gap. The
 * default host and the two durations are shared by all toasts.
 */
#include "toast_service.h"

#include "common/utils/text_encoding.h"
#include "dialogs/app_modal_dialog.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

namespace qv {

namespace {

// The pointer becomes null when the host is destroyed, so show() then finds no default host
// instead of using a dangling one.
QPointer<QWidget> s_host;
// Read once, when a toast is created; the animation duration is read at each fade, so changing it
// also affects the later fade-out of a toast already on screen.
std::chrono::milliseconds s_displayDuration{3000};
std::chrono::milliseconds s_animationDuration{300};

constexpr int maxTextLines = 5;
constexpr int cornerRadius = 12;
constexpr int bottomMargin = 48;
constexpr int toastSpacing = 12;

QColor colourOf(ToastKind kind)
{
    switch (kind) {
    case ToastKind::success:
        return QColor::fromRgba(0xFF32BC32);
    case ToastKind::info:
        return QColor::fromRgba(0xFF47AFFF);
    case ToastKind::warning:
        return QColor::fromRgba(0xFFFFB600);
    // Errors leave the switch for the return below it, which also serves as the result for a value
    // outside the enumerators.
    case ToastKind::error:
        break;
    }
    return QColor::fromRgba(0xFFFF3A30);
}

// The name is stored as the toast's "kind" property, through which the kind can be read from
// outside this private class.
QString nameOf(ToastKind kind)
{
    switch (kind) {
    case ToastKind::success:
        return QStringLiteral("success");
    case ToastKind::info:
        return QStringLiteral("info");
    case ToastKind::warning:
        return QStringLiteral("warning");
    case ToastKind::error:
        break;
    }
    return QStringLiteral("error");
}

// The kind's white icon: a check, an "i", a "!" or a cross in a circle.
class ToastIcon : public QWidget
{
    Q_OBJECT

public:
    ToastIcon(ToastKind kind, QWidget* parent)
        : QWidget(parent)
        , m_kind(kind)
    {
        // The offsets in paintEvent are in pixels for this size and do not scale with it.
        setFixedSize(22, 22);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Qt::white, 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Half of the 2-pixel pen lies outside the path, so the inset of 1.5 keeps the ring inside
        // the widget.
        const QRectF circle = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        painter.drawEllipse(circle);
        const QPointF c = circle.center();
        switch (m_kind) {
        case ToastKind::success:
            painter.drawPolyline(QPolygonF({c + QPointF(-5, 0), c + QPointF(-1.5, 3.5), c + QPointF(5, -3.5)}));
            break;
        case ToastKind::info:
            painter.drawLine(c + QPointF(0, -1), c + QPointF(0, 5));
            // The round cap turns the single point into a visible dot.
            painter.drawPoint(c + QPointF(0, -5));
            break;
        case ToastKind::warning:
            painter.drawLine(c + QPointF(0, -5), c + QPointF(0, 1));
            painter.drawPoint(c + QPointF(0, 5));
            break;
        case ToastKind::error:
            painter.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
            painter.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
            break;
        }
    }

private:
    ToastKind m_kind;
};

// One message on screen. It is a child of the window and closes by its button or its timer,
// whichever comes first.
class Toast : public QWidget
{
    Q_OBJECT

public:
    Toast(ToastKind kind, const QString& text, QWidget* host)
        : QWidget(host)
        , m_colour(colourOf(kind))
        , m_opacity(new QGraphicsOpacityEffect(this))
    {
        setObjectName(QStringLiteral("toast"));
        setProperty("kind", nameOf(kind));
        setAttribute(Qt::WA_StyledBackground, false);
        // Starts fully transparent, because fadeTo begins at the current opacity.
        m_opacity->setOpacity(0.0);
        setGraphicsEffect(m_opacity);

        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 12, 10, 12);
        layout->setSpacing(10);
        layout->addWidget(new ToastIcon(kind, this), 0, Qt::AlignTop);

        // Half the window's width within limits: 800 gives 400, 300 gives 200 and 1200 gives 520.
        const int textWidth = std::clamp(host->width() / 2, 200, 520);
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("toastText"));
        // Markup in a message is shown as written, not interpreted.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        QFont font = label->font();
        font.setPixelSize(15);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: white;"));
        label->setFixedWidth(textWidth);
        // The text is cut with the same font and width the label uses, so that the label's own
        // wrapping agrees with the lines counted here.
        label->setText(ToastService::elideToLines(text, font, textWidth, maxTextLines));
        layout->addWidget(label, 1);

        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("toastCloseButton"));
        close->setText(QStringLiteral("×"));
        close->setAutoRaise(true);
        close->setCursor(Qt::PointingHandCursor);
        close->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; font-size: 18px; }"));
        layout->addWidget(close, 0, Qt::AlignTop);
        connect(close, &QToolButton::clicked, this, [this] { dismiss(); });

        // The size has to be settled before the layout places the toast, since the stacking uses
        // its height.
        adjustSize();
        fadeTo(1.0);
        // With the toast as context, the timer's call is dropped if the toast has already been
        // destroyed.
        QTimer::singleShot(s_displayDuration, this, [this] { dismiss(); });
    }

    void dismiss()
    {
        // The button and the timer can both arrive here; the flag lets only the first start the
        // fade-out.
        if (m_closing) {
            return;
        }
        m_closing = true;
        auto* animation = fadeTo(0.0);
        connect(animation, &QPropertyAnimation::finished, this, &QObject::deleteLater);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.fillPath(path, m_colour);
    }

private:
    QPropertyAnimation* fadeTo(double opacity)
    {
        auto* animation = new QPropertyAnimation(m_opacity, "opacity", this);
        animation->setDuration(static_cast<int>(s_animationDuration.count()));
        // Starting from the current opacity avoids a jump when a toast is closed while still
        // fading in.
        animation->setStartValue(m_opacity->opacity());
        animation->setEndValue(opacity);
        // The animation deletes itself once stopped, so the returned pointer is for immediate use
        // only.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        return animation;
    }

    QColor m_colour;
    QGraphicsOpacityEffect* m_opacity;
    bool m_closing = false;
};

// Keeps a host's toasts stacked upward from its bottom centre, newest at the bottom.
class ToastLayout : public QObject
{
    Q_OBJECT

public:
    // As a child of the host, the layout lives as long as the window does.
    explicit ToastLayout(QWidget* host)
        : QObject(host)
        , m_host(host)
    {
        setObjectName(QStringLiteral("toastLayout"));
        host->installEventFilter(this);
    }

    static ToastLayout* of(QWidget* host)
    {
        // The object name set in the constructor is the key for this search. One layout per window
        // is what makes all its toasts share one stack.
        if (auto* existing = host->findChild<ToastLayout*>(QStringLiteral("toastLayout"), Qt::FindDirectChildrenOnly)) {
            return existing;
        }
        return new ToastLayout(host);
    }

    void add(Toast* toast)
    {
        AppModalDialog::keepAboveDialogs(toast);
        // The newest comes first because place() works from the bottom upward.
        m_toasts.prepend(toast);
        // By the time destroyed is emitted the Toast part is gone, so the pointer serves only to
        // find the list entry and is not dereferenced.
        connect(toast, &QObject::destroyed, this, [this, toast] {
            m_toasts.removeAll(toast);
            place();
        });
        // A child added to a window already on screen stays hidden until it is shown.
        toast->show();
        place();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_host && event->type() == QEvent::Resize) {
            place();
        }
        // The event is only observed; returning false lets the host handle its resize as usual.
        return false;
    }

private:
    void place()
    {
        // In a host 800 high with toasts 50 high, the bottom edge starts at 752, so the newest
        // sits at 702; after the spacing the next one ends at 690 and sits at 640.
        int bottom = m_host->height() - bottomMargin;
        for (QWidget* toast : m_toasts) {
            bottom -= toast->height();
            toast->move((m_host->width() - toast->width()) / 2, bottom);
            toast->raise();
            bottom -= toastSpacing;
        }
    }

    QWidget* m_host;
    QList<QWidget*> m_toasts;
};

} // namespace

void ToastService::success(const QString& text, QWidget* context)
{
    show(ToastKind::success, text, context);
}

void ToastService::info(const QString& text, QWidget* context)
{
    show(ToastKind::info, text, context);
}

void ToastService::warning(const QString& text, QWidget* context)
{
    show(ToastKind::warning, text, context);
}

void ToastService::error(const QString& text, QWidget* context)
{
    show(ToastKind::error, text, context);
}

// The host is not owned, and it can be any widget in the window, because show() goes up to its
// window.
void ToastService::setHost(QWidget* host)
{
    s_host = host;
}

QWidget* ToastService::host()
{
    return s_host;
}

void ToastService::setDisplayDuration(std::chrono::milliseconds duration)
{
    s_displayDuration = duration;
}

void ToastService::setAnimationDuration(std::chrono::milliseconds duration)
{
    s_animationDuration = duration;
}

// Breaks the text into lines of the given width and joins them with '\n', ending the last one with
// an ellipsis if text was left over. maxLines must be at least 1, because the ellipsis is put on
// the last line kept.
QString ToastService::elideToLines(const QString& text, const QFont& font, int width, int maxLines)
{
    // QTextLayout breaks only at Unicode line separators, not at '\n'.
    QString laidOut = text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    layout.beginLayout();
    QStringList lines;
    bool cut = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text the line takes, so it has to be set before textLength is
        // read.
        line.setLineWidth(width);
        // One line beyond the limit is enough to know that text is left: with a limit of 5, the
        // sixth line sets the flag.
        if (lines.size() == maxLines) {
            cut = true;
            break;
        }
        QString lineText = laidOut.mid(line.textStart(), line.textLength());
        // A separator left at the end would add a second break when the lines are joined. An empty
        // paragraph remains as an empty line.
        while (!lineText.isEmpty() && (lineText.back() == QChar::LineSeparator || lineText.back().isSpace())) {
            lineText.chop(1);
        }
        lines.append(lineText);
    }
    layout.endLayout();
    if (cut) {
        const QFontMetrics metrics(font);
        const QString ellipsis(QChar(0x2026));
        QString last = lines.takeLast();
        // Shortens the last line until it fits together with the ellipsis; if nothing fits, the
        // ellipsis stands alone.
        while (!last.isEmpty() && metrics.horizontalAdvance(last + ellipsis) > width) {
            last.chop(1);
        }
        lines.append(last + ellipsis);
    }
    return lines.join(QLatin1Char('\n'));
}

void ToastService::show(ToastKind kind, const QString& text, QWidget* context)
{
    // Toasts live on the window itself, beside its dialogs, so that they can stand above them.
    QWidget* host = context ? context->window() : (s_host ? s_host->window() : nullptr);
    // Without a context or a living default host there is no window to show the message on, and it
    // is dropped.
    if (!host) {
        return;
    }
    // The text is repaired before the toast is built, because the toast measures and cuts it in
    // its constructor.
    ToastLayout::of(host)->add(new Toast(kind, TextEncoding::repairUtf8Mojibake(text), host));
}

} // namespace qv

#include "toast_service.moc"
