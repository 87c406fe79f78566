/*
 * Shows the server connection state as one row of icon, text and retry button, and takes no room
 * while there is nothing to report. Each change of the observed status goes through show(), which
 * updates the icon, spinner, button and text together and then announces the new line to assistive
 * tools. Painting is split: StatusIcon draws the sign, and the panel draws the red background
 * behind the row when offline.
 */
#include "sign_in_server_status_panel.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/busy_spinner.h"
#include "common/widgets/buttons/app_button.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace qv {

namespace {

const QColor kErrorContainer(0xFF, 0xDA, 0xD6);
const QColor kOnErrorContainer(0x41, 0x00, 0x02);
const QColor kChecking(0x5B, 0x67, 0x7A);

// The 20 × 20 slot before the text: the spinner while checking, the cloud-off sign while offline.
class StatusIcon : public QWidget
{
public:
    explicit StatusIcon(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(20, 20);
    }

    // Set by the panel right after construction. It must be in place before a paint with status
    // checking, which dereferences it.
    BusySpinner* spinner = nullptr;
    SignInServerStatus status = SignInServerStatus::idle;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Every other status falls through to the cloud. For idle this is never seen, because the
        // whole panel is hidden.
        if (status == SignInServerStatus::checking) {
            spinner->paint(painter, QRectF(2, 2, 16, 16), kChecking, 2);
            return;
        }
        // A cloud with a stroke through it.
        QPainterPath cloud;
        cloud.addEllipse(QRectF(3, 8, 8, 7));
        cloud.addEllipse(QRectF(7, 5, 9, 9));
        cloud.addRoundedRect(QRectF(3, 11, 15, 5), 2.5, 2.5);
        painter.setPen(QPen(kOnErrorContainer, 1.4));
        painter.setBrush(Qt::NoBrush);
        // Merges the three overlapping shapes into one outline; otherwise the pen would also trace
        // the arcs inside the cloud.
        painter.drawPath(cloud.simplified());
        painter.drawLine(QPointF(3, 3), QPointF(18, 18));
    }
};

} // namespace

SignInServerStatusPanel::SignInServerStatusPanel(const Observable<SignInServerStatus>& status,
                                                 std::function<void()> retry,
                                                 QWidget* parent)
    : QWidget(parent)
    , m_iconSlot(new StatusIcon(this))
    , m_spinner(new BusySpinner(m_iconSlot))
    , m_text(new QLabel(this))
    , m_retryButton(
          new AppButton({.onPressed = std::move(retry),
                         .variant = AppButtonVariant::Text,
                         .text = QStringLiteral("重试"),
                         .style = {.foregroundColor = kOnErrorContainer, .font = AppTheme::font(14, QFont::DemiBold)}},
                        this))
{
    setObjectName(QStringLiteral("signInServerStatusPanel"));
    // StatusIcon exists only in this source file, so the member has a more general type and needs
    // the cast.
    static_cast<StatusIcon*>(m_iconSlot)->spinner = m_spinner;
    m_text->setObjectName(QStringLiteral("signInServerStatusText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFont(AppTheme::font(14));
    m_retryButton->setObjectName(QStringLiteral("sign-in-server-retry-button"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(8);
    row->addWidget(m_iconSlot);
    row->addWidget(m_text, 1);
    row->addWidget(m_retryButton);
    m_subscription = status.listen([this](const SignInServerStatus& value) { show(value); });
    // Applies the present status directly, so the panel does not have to wait for the first
    // change.
    show(status.get());
}

// The spinner and the retry button are set before the switch, so the early return for idle still
// leaves the spinner stopped and the button hidden.
void SignInServerStatusPanel::show(SignInServerStatus status)
{
    m_shown = status;
    static_cast<StatusIcon*>(m_iconSlot)->status = status;
    m_spinner->setSpinning(status == SignInServerStatus::checking);
    m_retryButton->setVisible(status == SignInServerStatus::offline);
    switch (status) {
    case SignInServerStatus::idle:
        m_text->clear();
        setVisible(false);
        return;
    case SignInServerStatus::checking:
        m_iconSlot->setAccessibleName(QStringLiteral("正在检查服务器连接"));
        m_text->setText(QStringLiteral("正在检查服务器连接…"));
        m_text->setStyleSheet(QStringLiteral("color: #5B677A;"));
        break;
    case SignInServerStatus::offline:
        // Clears the name given while checking, which would otherwise still be read out for the
        // offline sign.
        m_iconSlot->setAccessibleName({});
        m_text->setText(QStringLiteral("无法连接服务器，请检查网络后重试"));
        m_text->setStyleSheet(QStringLiteral("color: #410002;"));
        break;
    }
    setVisible(true);
    // Announced like a live region: screen readers hear the new line.
    QAccessibleEvent event(m_text, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    // Going from checking to offline leaves the panel visible, and storing m_shown triggers no
    // repaint, so the background has to be requested here.
    update();
}

void SignInServerStatusPanel::paintEvent(QPaintEvent*)
{
    // While checking, the row stands on the page's own background.
    if (m_shown != SignInServerStatus::offline) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kErrorContainer);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

} // namespace qv
