/*
 * Lays a cover over its parent widget. Showing it takes one still picture of the sibling widgets,
 * blurs it and keeps it in m_backdrop until the cover is hidden. After that a looping animation
 * only asks for repaints, and paintEvent draws the stored picture, a dark veil, the card and the
 * dots at the current phase. An event filter on the parent keeps the cover at the parent's size.
 */
#include "login_wait_overlay.h"

#include "common/style/app_theme.h"

#include <QEvent>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace qv {

namespace {

// A Gaussian blur of the picture, drawn once per showing rather than every frame.
QImage blurred(const QImage& source, double radius)
{
    if (source.isNull()) {
        return source;
    }
    // The scene takes ownership of the item, and the item of the effect, so both are freed when
    // the scene leaves scope.
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(source));
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(radius * 2); // Qt's radius spans about two standard deviations
    blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(blur);
    scene.addItem(item);
    QImage result(source.size(), QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(source.devicePixelRatio());
    // A new QImage has uninitialised pixels, so it is cleared before the scene is blended in.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    scene.render(&painter, QRectF(), QRectF(QPointF(0, 0), QSizeF(source.size())));
    return result;
}

} // namespace

// parent must not be null: it is dereferenced here and again on each showing. The explicit hide()
// keeps the cover from appearing together with the parent.
LoginWaitOverlay::LoginWaitOverlay(QWidget* parent)
    : QWidget(parent)
    , m_pulse(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("loginWaitOverlay"));
    setFocusPolicy(Qt::StrongFocus); // keys go nowhere else while it covers the form
    m_pulse->setStartValue(0.0);
    m_pulse->setEndValue(1.0);
    m_pulse->setDuration(1200);
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    hide();
}

double LoginWaitOverlay::phase() const
{
    return m_pulse->currentValue().toDouble();
}

// Gives 0.72 to 1.10. Each dot runs a fifth of a cycle (240 ms) ahead of the one before it. For
// index 1 and phase 0.05, shifted is 0.25, the sine is 1 and the scale is 1.10.
double LoginWaitOverlay::dotScale(int index, double phase)
{
    const double shifted = std::fmod(phase + 0.2 * index, 1.0);
    return 0.72 + 0.38 * (std::sin(2 * std::numbers::pi * shifted) + 1) / 2;
}

bool LoginWaitOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The base result lets the parent go on to handle its own resize. The picture is not retaken;
    // paintEvent stretches the old one to the new rect().
    return QWidget::eventFilter(watched, event);
}

void LoginWaitOverlay::captureBackdrop()
{
    // What lies behind: every sibling below this overlay, drawn where it stands.
    QWidget* behind = parentWidget();
    QImage picture(behind->size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(devicePixelRatio());
    picture.fill(Qt::transparent);
    {
        // The inner block ends the painter before blurred() reads the image.
        QPainter painter(&picture);
        for (QObject* object : behind->children()) {
            auto* sibling = qobject_cast<QWidget*>(object);
            if (sibling == nullptr || sibling == this || !sibling->isVisible()) {
                continue;
            }
            painter.drawPixmap(sibling->pos(), sibling->grab());
        }
    }
    m_backdrop = blurred(picture, kBlurRadius);
}

void LoginWaitOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setGeometry(parentWidget()->rect());
    // Lifts the cover above siblings that were added or raised after it.
    raise();
    m_backdrop = {};
    captureBackdrop();
    setFocus(Qt::OtherFocusReason);
    m_pulse->start();
}

void LoginWaitOverlay::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Without this the endless loop would go on ticking while nothing is visible.
    m_pulse->stop();
    m_backdrop = {};
}

void LoginWaitOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_backdrop.isNull()) {
        painter.drawImage(rect(), m_backdrop);
    }
    painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(0.18 * 255)));

    const QRectF card(width() / 2.0 - 120, height() / 2.0 - 60, 240, 120);
    QLinearGradient frost(card.topLeft(), card.bottomLeft());
    frost.setColorAt(0, QColor(255, 255, 255, static_cast<int>(0.26 * 255)));
    frost.setColorAt(1, QColor(255, 255, 255, static_cast<int>(0.14 * 255)));
    painter.setBrush(frost);
    painter.setPen(QPen(QColor(255, 255, 255, static_cast<int>(0.35 * 255)), 1));
    painter.drawRoundedRect(card, 16, 16);

    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const double t = phase();
    const double y = card.top() + 44;
    for (int i = 0; i < 3; ++i) {
        // (i - 1) puts the dots at -19, 0 and 19 from the centre. The largest is 9.9 wide, so
        // neighbours never touch.
        const double x = card.center().x() + (i - 1) * 19; // 9 px dots, 10 apart
        const double radius = 4.5 * dotScale(i, t);
        painter.drawEllipse(QPointF(x, y), radius, radius);
    }
    painter.setPen(Qt::white);
    painter.setFont(AppTheme::font(16, QFont::DemiBold));
    painter.drawText(QRectF(card.left(), y + 18, card.width(), 28),
                     Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("正在验证账号信息..."));
}

} // namespace qv
