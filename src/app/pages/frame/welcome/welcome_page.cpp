/*
 * Builds the start-up screen once, then keeps it in step with the controller's observable state.
 * The constructor looks the controller up in the registry, so one must be available there before
 * the page is made. A change in a listened state field leads to refresh(), which works out the
 * texts, colours, spinner and manual-check button anew from the whole state instead of patching
 * single widgets. The splash flag bypasses refresh() and goes straight to the wave strip. In the
 * other direction, a button press starts a coroutine that calls the controller.
 */
#include "welcome_page.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/busy_spinner.h"
#include "common/widgets/buttons/app_button.h"
#include "global/global.h"
#include "pages/frame/entry_logo.h"
#include "toolkit/service_registry.h"
#include "welcome_controller.h"
#include "welcome_wave_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

const QColor kStatusGrey(0xB9, 0xC0, 0xCC);
const QColor kErrorRed(0xFF, 0x8A, 0x8A);

// The colour's own alpha is ignored and the given opacity takes its place: kErrorRed at 0.72 gives
// "rgba(255, 138, 138, 0.72)" for a style sheet.
QString rgba(const QColor& color, double opacity)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(opacity);
}

// The small white spinner before the status text.
class StatusSpinner : public QWidget
{
public:
    explicit StatusSpinner(QWidget* parent)
        : QWidget(parent)
        , m_spinner(new BusySpinner(this))
    {
        setObjectName(QStringLiteral("welcomeStatusSpinner"));
        setFixedSize(18, 18);
    }

    // A hidden widget gives up its place in the row, so the status text moves back towards the
    // centre when the spinner stops; the fixed 8-pixel gap stays.
    void setSpinning(bool spinning)
    {
        m_spinner->setSpinning(spinning);
        setVisible(spinning);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        m_spinner->paint(painter, QRectF(1, 1, 16, 16), Qt::white, 2);
    }

private:
    BusySpinner* m_spinner;
};

// The key becomes the object name, by which the button can be found with findChild(). Fill and
// border are translucent white (alpha 20 and 90 of 255), so the dark page shows through.
AppButton* actionButton(const QString& text, const QString& key, QWidget* parent)
{
    auto* button = new AppButton({.variant = AppButtonVariant::Outlined,
                                  .text = text,
                                  .style = {.backgroundColor = QColor(255, 255, 255, 20),
                                            .foregroundColor = Qt::white,
                                            .borderColor = QColor(255, 255, 255, 90),
                                            .minimumSize = QSize(150, 42),
                                            .font = AppTheme::font(15, QFont::DemiBold)}},
                                 parent);
    button->setObjectName(key);
    return button;
}

// The buttons' actions: the controller travels by value, so nothing dangles while they run.
QCoro::Task<> openEmergencyLogin(QPointer<WelcomeController> controller)
{
    // The QPointer turns null when the controller is destroyed; a press after that does nothing.
    if (controller) {
        co_await controller->openEmergencyLogin();
    }
}

QCoro::Task<> runManualCheck(QPointer<WelcomeController> controller)
{
    if (controller) {
        co_await controller->onManualCheck();
    }
}

} // namespace

// The widgets start without a parent and get one when they enter the scroll area, the column or
// its layout. m_manualCheck stays null until its button is built, and refresh() dereferences it,
// so the listeners and the first refresh() come last.
WelcomePage::WelcomePage(QWidget* parent)
    : QWidget(parent)
    , m_controller(&registry().find<WelcomeController>())
    , m_column(new QWidget)
    , m_wave(new WelcomeWavePanel)
    , m_spinner(new StatusSpinner(nullptr))
    , m_status(new QLabel)
    , m_secondary(new QLabel)
    , m_manualCheck(nullptr)
{
    setObjectName(QStringLiteral("welcomePage"));
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("welcomeScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The column grows to the viewport when there is room, which lets its stretches centre the
    // content; in a smaller window it scrolls.
    scroll->setWidgetResizable(true);
    // Both the scroll area and the column inside it must be transparent, or they would cover the
    // vignette that paintEvent() draws beneath them.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->setWidget(m_column);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* logo = new QLabel(m_column);
    logo->setObjectName(QStringLiteral("welcomeLogo"));
    const int logoSide = static_cast<int>(std::lround(AppScale::balanced(160, 72)));
    logo->setPixmap(entryLogo().scaled(logoSide, logoSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("欢迎使用") + Global::appDisplayName(), m_column);
    title->setObjectName(QStringLiteral("welcomeTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(AppTheme::font(AppScale::font(48, 22), QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: white;"));

    // These belong to the column before refresh() can show them: a parentless widget made visible
    // opens as a window of its own.
    m_spinner->setParent(m_column);
    m_status->setParent(m_column);
    m_secondary->setParent(m_column);
    m_status->setObjectName(QStringLiteral("welcomeStatusText"));
    m_secondary->setObjectName(QStringLiteral("welcomeSecondaryText"));
    for (QLabel* label : {m_status, m_secondary}) {
        // The status lines can carry messages from the state; plain text stops QLabel from
        // detecting and rendering markup in them.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
    }
    m_status->setFont(AppTheme::font(AppScale::font(26, 15)));
    m_secondary->setFont(AppTheme::font(AppScale::font(22, 13)));
    auto* statusRow = new QHBoxLayout;
    statusRow->addStretch();
    statusRow->addWidget(m_spinner);
    statusRow->addSpacing(8);
    statusRow->addWidget(m_status);
    statusRow->addStretch();

    AppButton* emergency =
        actionButton(QStringLiteral("紧急登录"), QStringLiteral("welcome-emergency-login-button"), m_column);
    // The press handlers capture this guard and not the page, so they need neither the page nor a
    // raw controller pointer.
    const QPointer<WelcomeController> guard(m_controller);
    emergency->setOnPressed([guard] { return openEmergencyLogin(guard); });
    m_manualCheck =
        actionButton(QStringLiteral("手动测试服务器"), QStringLiteral("welcome-manual-server-check-button"), m_column);
    m_manualCheck->setOnPressed([guard] { return runManualCheck(guard); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(emergency);
    buttons->addSpacing(16);
    buttons->addWidget(m_manualCheck);
    buttons->addStretch();

    auto* column = new QVBoxLayout(m_column);
    column->addStretch();
    column->addWidget(logo);
    column->addSpacing(12);
    column->addWidget(title);
    column->addSpacing(static_cast<int>(AppScale::h(40)));
    // The strip has a fixed size, so it is centred, not stretched; adding it to the layout also
    // makes the column its parent.
    column->addWidget(m_wave, 0, Qt::AlignHCenter);
    column->addSpacing(static_cast<int>(AppScale::h(36)));
    column->addLayout(statusRow);
    column->addWidget(m_secondary);
    column->addSpacing(static_cast<int>(AppScale::h(40)));
    column->addLayout(buttons);
    column->addStretch();

    const WelcomeState& state = m_controller->state;
    // Generic, because the observables carry different value types; the new value is ignored and
    // refresh() reads the state again.
    const auto again = [this](const auto&) { refresh(); };
    m_subscriptions.push_back(state.authStatus.listen(again));
    m_subscriptions.push_back(state.isCheckingServer.listen(again));
    m_subscriptions.push_back(state.isServerReachable.listen(again));
    m_subscriptions.push_back(state.startupElapsedMs.listen(again));
    m_subscriptions.push_back(state.retryCountdown.listen(again));
    m_subscriptions.push_back(state.errorMessage.listen(again));
    m_subscriptions.push_back(state.offlineReason.listen(again));
    m_subscriptions.push_back(
        m_controller->splashRevealed.listen([this](bool revealed) { m_wave->setRunning(revealed); }));
    // The splash may have been uncovered before the page existed, so the present value is applied
    // once by hand.
    m_wave->setRunning(m_controller->splashRevealed.get());
    refresh();
}

// The first match wins: an error message, then an unreachable server, then the authentication
// step. While the server is unreachable, authStatus has no effect on the text.
QString WelcomePage::statusText(const WelcomeController& controller)
{
    const WelcomeState& state = controller.state;
    if (!state.errorMessage.get().isEmpty()) {
        return state.errorMessage.get();
    }
    if (!state.isServerReachable.get()) {
        return state.isCheckingServer.get() ? QStringLiteral("正在测试连接...") : QStringLiteral("正在等待恢复...");
    }
    // Without a default label, compilers that warn about unhandled enumerators point here when
    // AuthStatus grows.
    switch (state.authStatus.get()) {
    case AuthStatus::checking:
        return QStringLiteral("正在验证身份，请稍候...");
    case AuthStatus::success:
        return QStringLiteral("验证成功，正在跳转首页...");
    case AuthStatus::failed:
        return QStringLiteral("Token 无效，正在跳转登录页...");
    case AuthStatus::needLogin:
        return QStringLiteral("未检测到登录信息，正在跳转登录页...");
    }
    return {};
}

// Follows the same precedence as statusText(), so the two lines fit together. An empty result
// makes refresh() hide the label.
QString WelcomePage::secondaryText(const WelcomeController& controller)
{
    const WelcomeState& state = controller.state;
    if (!state.errorMessage.get().isEmpty()) {
        return QStringLiteral("系统将继续自动重试");
    }
    if (state.isServerReachable.get()) {
        const qint64 elapsed = state.startupElapsedMs.get();
        // The field starts at 0, which shows no line; 850 gives "初始化总耗时：850ms".
        return elapsed >= 1 ? QStringLiteral("初始化总耗时：%1ms").arg(elapsed) : QString();
    }
    if (state.isCheckingServer.get()) {
        return QStringLiteral("重试中");
    }
    const QString countdown = QStringLiteral("%1 s 后自动重试").arg(state.retryCountdown.get());
    const QString reason = state.offlineReason.get();
    return reason.isEmpty() ? countdown : reason + QStringLiteral("，") + countdown;
}

void WelcomePage::refresh()
{
    const WelcomeState& state = m_controller->state;
    const bool failed = !state.errorMessage.get().isEmpty();
    // m_spinner is declared as a plain QWidget because StatusSpinner is local to this file; the
    // constructor creates it as a StatusSpinner, so the cast holds.
    static_cast<StatusSpinner*>(m_spinner)->setSpinning(state.isServerReachable.get()
                                                        && state.authStatus.get() == AuthStatus::checking);
    m_status->setText(statusText(*m_controller));
    const QString secondary = secondaryText(*m_controller);
    m_secondary->setText(secondary);
    m_secondary->setVisible(!secondary.isEmpty());
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(failed ? kErrorRed : kStatusGrey, 1)));
    m_secondary->setStyleSheet(
        QStringLiteral("color: %1;").arg(failed ? rgba(kErrorRed, 0.72) : rgba(Qt::white, 0.52)));
    m_manualCheck->setVisible(!state.isServerReachable.get() || failed);
    m_manualCheck->setContent(state.isCheckingServer.get() ? QStringLiteral("测试中...")
                                                           : QStringLiteral("手动测试服务器"));
    // Disabled during a check, automatic or manual, so that a press cannot ask for another one
    // meanwhile.
    m_manualCheck->setEnabled(!state.isCheckingServer.get());
}

void WelcomePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The margins follow the page's size, not the column's: 1280 × 720 gives 102 at the sides and
    // 43 above and below. Under 300 pixels of width the 24-pixel minimum takes over.
    const int side = std::max(24, static_cast<int>(width() * 0.08));
    const int top = std::max(24, static_cast<int>(height() * 0.06));
    m_column->layout()->setContentsMargins(side, top, side, top);
}

void WelcomePage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // Half the diagonal is the distance from the centre to a corner, so the gradient reaches black
    // exactly there: 500 for a page of 800 × 600.
    QRadialGradient vignette(QRectF(rect()).center(), std::hypot(width(), height()) / 2);
    vignette.setColorAt(0, QColor(0x12, 0x1A, 0x2E));
    vignette.setColorAt(0.6, QColor(0x06, 0x09, 0x12));
    vignette.setColorAt(1, Qt::black);
    painter.fillRect(rect(), vignette);
}

} // namespace qv
