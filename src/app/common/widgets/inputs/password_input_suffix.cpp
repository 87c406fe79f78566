#include "password_input_suffix.h"

#include "caps_lock_monitor.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace qv {

CapsLockIcon::CapsLockIcon(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("password-caps-lock-icon"));
    setToolTip(QStringLiteral("大写锁定已开启"));
    setFocusPolicy(Qt::NoFocus);
}

void CapsLockIcon::paintEvent(QPaintEvent* /*event*/)
{
    constexpr double grid = 18;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(width() / grid, height() / grid);
    QPen pen(QColor(0x8F, 0x8F, 0x8F), 1.7);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    QPainterPath arrow;
    arrow.moveTo(9, 1.5);
    arrow.lineTo(16, 7.5);
    arrow.lineTo(12, 7.5);
    arrow.lineTo(12, 12);
    arrow.lineTo(6, 12);
    arrow.lineTo(6, 7.5);
    arrow.lineTo(2, 7.5);
    arrow.closeSubpath();
    painter.drawPath(arrow);
    painter.drawRect(QRectF(QPointF(6, 15), QPointF(12, 16.5)));
}

PasswordInputSuffix::PasswordInputSuffix(QWidget* suffixIcon, QWidget* parent)
    : QWidget(parent)
    , m_suffixIcon(suffixIcon)
{
    setObjectName(QStringLiteral("passwordInputSuffix"));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_capsLockSlot = new QWidget(this);
    m_capsLockSlot->setObjectName(QStringLiteral("passwordCapsLockSlot"));
    m_capsLockSlot->setFixedSize(kSlotWidth, kSlotHeight);
    m_capsLockSlot->setFocusPolicy(Qt::NoFocus);
    m_capsLockIcon = new CapsLockIcon(m_capsLockSlot);
    m_capsLockIcon->setGeometry(0, 0, kSlotWidth, kSlotHeight);
    m_capsLockIcon->hide();
    layout->addWidget(m_capsLockSlot, 0, Qt::AlignVCenter);

    if (m_suffixIcon) {
        layout->addWidget(m_suffixIcon, 0, Qt::AlignVCenter);
    }

    auto& monitor = CapsLockMonitor::instance();
    m_monitor = &monitor;
    monitor.acquire();
    m_capsLockSubscription = monitor.value().listen([this](bool on) { showCapsLockHint(on); });
    showCapsLockHint(monitor.isOn());
}

PasswordInputSuffix::~PasswordInputSuffix()
{
    m_capsLockSubscription.cancel();
    if (m_monitor) {
        m_monitor->release();
    }
}

bool PasswordInputSuffix::isCapsLockHintShown() const
{
    return !m_capsLockIcon->isHidden();
}

void PasswordInputSuffix::showCapsLockHint(bool on)
{
    m_capsLockIcon->setVisible(on);
}

} // namespace qv
