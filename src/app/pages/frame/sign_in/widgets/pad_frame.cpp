/*
 * Builds the wide sign-in page by hand-placing a card and a footer over a painted backdrop. The
 * constructor creates the controls and passes them to SignInFormWiring, which ties them to the
 * controller; this class itself then deals only with geometry and painting. Positions are worked
 * out in design units by cardTop and turned into pixels by placeCard, which both resizeEvent and
 * setKeyboardInset call. A resize moves the card at once, while a change of keyboard inset slides
 * it and fades the footer. The backdrop is cached as a pixmap and rebuilt by the next paint after
 * a resize.
 */
#include "pad_frame.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/input_formatters.h"
#include "common/widgets/buttons/app_button.h"
#include "common/widgets/inputs/app_input_field.h"
#include "common/widgets/inputs/ascii_input_mode.h"
#include "common/widgets/inputs/input_box.h"
#include "common/widgets/inputs/password_visibility_button.h"
#include "entry_icons.h"
#include "pages/frame/sign_in/sign_in_controller.h"
#include "sign_in_footer.h"
#include "sign_in_form.h"
#include "sign_in_server_status_panel.h"
#include "toolkit/detach.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv::sign_in {

namespace {

const QColor kTitleLilac(0x9B, 0x92, 0xF3);
const QColor kDotFrom(0xE9, 0xE7, 0xFF);
const QColor kDotTo(0x87, 0xB5, 0xF6);
const QColor kFieldFill(0xF4, 0xF6, 0xFB);
const QColor kIconGrey(0x8A, 0x94, 0xA6);

// The wide layout's backdrop: a diagonal light blue-grey gradient, a soft white glow at the top,
// a broad light band curving across the middle and 18 rows of small dots that rise and swell
// like a wave. Static, so it is painted once per size.
class LoginBackdropPainter
{
public:
    // Paints from back to front. The opaque base gradient must come first, as it covers the
    // uninitialised pixels of the new pixmap and the later layers are translucent.
    static QPixmap paint(const QSize& size)
    {
        QPixmap pixmap(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area(QPointF(0, 0), QSizeF(size));
        QLinearGradient base(area.topLeft(), area.bottomRight());
        base.setColorAt(0, QColor(0xEE, 0xF2, 0xF8));
        base.setColorAt(1, QColor(0xDC, 0xE4, 0xF0));
        painter.fillRect(area, base);

        // The centre lies above the top edge, so only the lower part of the glow shows. At 1920 ×
        // 1080 it is at (960, -108) with a radius of 1056. Past the radius the last colour stop
        // goes on, and as its alpha is 0 the fill can cover the whole area.
        QRadialGradient glow(QPointF(area.width() / 2, -area.height() * 0.1), area.width() * 0.55);
        glow.setColorAt(0, QColor(255, 255, 255, 210));
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        painter.fillRect(area, glow);

        QPainterPath band;
        const double w = area.width();
        const double h = area.height();
        // The outline runs along the upper edge from left to right, then back along the lower
        // edge, so that it closes into one strip. At a height of 1000 it spans 580 to 760 on the
        // left side and 500 to 680 on the right.
        band.moveTo(0, h * 0.58);
        band.cubicTo(w * 0.3, h * 0.38, w * 0.62, h * 0.78, w, h * 0.5);
        band.lineTo(w, h * 0.68);
        band.cubicTo(w * 0.62, h * 0.96, w * 0.3, h * 0.56, 0, h * 0.76);
        band.closeSubpath();
        painter.fillPath(band, QColor(255, 255, 255, 90));

        constexpr int rows = 18;
        // A width of 1920 gives a step of 20 and so 96 dots in a row. Below a width of 960 the
        // floor of 10 holds, which keeps the dots from crowding together.
        const double spacing = std::max(10.0, w / 96);
        painter.setPen(Qt::NoPen);
        for (int row = 0; row < rows; ++row) {
            // Runs from 0 for the top row to 1 for the bottom one, and drives the tint, height,
            // swing, size and opacity below. The cast avoids integer division, which would give 0
            // for all rows but the last.
            const double rowShare = row / double(rows - 1);
            const QColor tint = mixOpaque(kDotFrom, kDotTo, rowShare);
            for (double x = spacing / 2; x < w; x += spacing) {
                const double e = x / w;
                // The page width holds 1.2 periods. Adding up to 1.4 radians by row shifts the
                // crests sideways from row to row, so they do not line up in columns.
                const double wave = std::sin(e * 2 * M_PI * 1.2 + rowShare * 1.4);
                // Rest heights go from 0.62 h to 0.98 h, and the swing grows from 0.02 h to 0.07
                // h. The wave is subtracted because y grows downwards, so a crest lifts the dot.
                const double y = h * (0.62 + rowShare * 0.36) - wave * h * 0.05 * (0.4 + rowShare);
                // The top row stays at 0.6 throughout. In the bottom row the radius goes from 1.4
                // in a trough to 2.2 on a crest.
                const double radius = 0.6 + 1.6 * rowShare * (0.5 + 0.5 * (wave + 1) / 2);
                QColor dot = tint;
                dot.setAlphaF(0.35 + 0.5 * rowShare);
                painter.setBrush(dot);
                painter.drawEllipse(QPointF(x, y), radius, radius);
            }
        }
        return pixmap;
    }
};

// Sets no press handler; SignInFormWiring adds it later. key becomes the object name.
AppButton* textButton(const QString& text, const QString& key, QWidget* parent)
{
    auto* button = new AppButton(
        {.variant = AppButtonVariant::Text,
         .text = text,
         .style = {.foregroundColor = QColor(0x5B, 0x67, 0x7A), .font = AppTheme::font(AppScale::sp(26))}},
        parent);
    button->setObjectName(key);
    return button;
}

} // namespace

// The controller is used by reference only during construction. Callbacks that run later hold a
// QPointer to it, as it may be destroyed before this page.
PadFrameWidget::PadFrameWidget(SignInController& controller, QWidget* parent)
    : QWidget(parent)
    , m_card(new QWidget(this))
    , m_footer(buildSignInFooter(this))
    , m_cardMove(new QPropertyAnimation(m_card, "pos", this))
{
    setObjectName(QStringLiteral("signInPadFrame"));
    m_card->setObjectName(QStringLiteral("signInCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the rule to the card itself; a bare declaration would also apply to
    // the child widgets.
    m_card->setStyleSheet(QStringLiteral("#signInCard { background: rgba(255, 255, 255, 245); border-radius: %1px; }")
                              .arg(px(AppScale::r(36))));
    m_cardMove->setDuration(240);
    m_cardMove->setEasingCurve(QEasingCurve::OutCubic);
    // setKeyboardInset animates the opacity of this effect and relies on it being installed.
    m_footer->setGraphicsEffect(new QGraphicsOpacityEffect(m_footer));

    auto* title = new QLabel(QStringLiteral("登录"), m_card);
    title->setObjectName(QStringLiteral("signInTitle"));
    title->setFont(AppTheme::font(AppScale::sp(56), QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(kTitleLilac.name()));
    title->setAlignment(Qt::AlignCenter);

    constexpr double fieldHeight = 96; // design units; the field scales them itself
    AppInputField* userName = new AppInputField({.hintText = QStringLiteral("输入用户名"),
                                                 .hintFontSize = AppScale::sp(26),
                                                 .prefixIcon = personIcon(kIconGrey),
                                                 .height = fieldHeight,
                                                 .inputFormatters = {std::make_shared<AccountInputFormatter>()},
                                                 .textInputAction = TextInputAction::Next,
                                                 .iconColor = kIconGrey,
                                                 .backgroundColor = kFieldFill,
                                                 .borderRadius = 18},
                                                m_card);
    userName->setObjectName(QStringLiteral("sign-in-username-field"));
    userName->setFixedHeight(px(AppScale::h(fieldHeight)));
    // Keys of a user name are plain ASCII: the input method is switched off while it has focus.
    new AsciiInputMode(userName->lineEdit(), true);

    auto* eye = new PasswordVisibilityButton(true, AppScale::icon(28));
    const QPointer<SignInController> guard(&controller);
    AppInputField* password = new AppInputField({.hintText = QStringLiteral("输入密码"),
                                                 .hintFontSize = AppScale::sp(26),
                                                 .prefixIcon = lockIcon(kIconGrey),
                                                 .obscureText = true,
                                                 .isPassword = true,
                                                 .onTap =
                                                     [guard] {
                                                         if (guard) {
                                                             guard->focusPasswordInput();
                                                         }
                                                     },
                                                 .onSubmitted =
                                                     [guard](const QString&) {
                                                         // Enter in the password field calls handleSignIn
                                                         // directly, not by way of the submit button. The
                                                         // submitted text is ignored here, since the wiring
                                                         // already copies each edit to the controller.
                                                         if (guard) {
                                                             detach(guard->handleSignIn());
                                                         }
                                                     },
                                                 .height = fieldHeight,
                                                 .maxLength = 20,
                                                 .iconColor = kIconGrey,
                                                 .suffixIcon = eye,
                                                 .backgroundColor = kFieldFill,
                                                 .borderRadius = 18},
                                                m_card);
    password->setObjectName(QStringLiteral("sign-in-password-field"));
    password->setFixedHeight(px(AppScale::h(fieldHeight)));
    // Enter in the user name moves on to the password. QLineEdit selects its whole text on a tab
    // focus reason, so typing then replaces an old password.
    connect(userName->lineEdit(), &QLineEdit::returnPressed, password, [password] {
        password->lineEdit()->setFocus(Qt::TabFocusReason);
    });

    AppButton* emergency =
        textButton(QStringLiteral("紧急登录"), QStringLiteral("sign-in-emergency-login-button"), m_card);
    AppButton* forgot = textButton(QStringLiteral("忘记密码?"), QStringLiteral("signInForgotPasswordButton"), m_card);
    auto* links = new QHBoxLayout;
    links->addStretch();
    links->addWidget(emergency);
    links->addSpacing(px(AppScale::w(12)));
    links->addWidget(forgot);

    auto* statusPanel = new SignInServerStatusPanel(
        controller.state.serverStatus,
        [guard] {
            if (guard) {
                detach(guard->checkServerConnection());
            }
        },
        m_card);

    // Has no press handler yet: the wiring sets or removes it as the server status changes.
    auto* submit = new AppButton({.variant = AppButtonVariant::Filled,
                                  .text = QStringLiteral("确认"),
                                  .style = {.backgroundColor = kTitleLilac,
                                            .foregroundColor = Qt::white,
                                            .minimumSize = QSize(px(AppScale::w(420)), px(AppScale::h(72))),
                                            .font = AppTheme::font(AppScale::sp(30), QFont::DemiBold)}},
                                 m_card);
    submit->setObjectName(QStringLiteral("sign-in-submit-button"));
    submit->setFixedSize(px(AppScale::w(420)), px(AppScale::h(72)));

    auto* column = new QVBoxLayout(m_card);
    // Side margins of 150 leave 1180 - 2 × 150 = 880 design units for the fields.
    const int side = px(AppScale::w(150));
    column->setContentsMargins(side, px(AppScale::h(56)), side, px(AppScale::h(56)));
    column->setSpacing(px(AppScale::h(26)));
    column->addWidget(title);
    column->addSpacing(px(AppScale::h(16)));
    column->addWidget(userName);
    column->addWidget(password);
    column->addLayout(links);
    column->addWidget(statusPanel);
    // Takes up the spare height, so the submit button stays at the bottom of the card when the
    // status panel above appears or hides.
    column->addStretch();
    column->addWidget(submit, 0, Qt::AlignHCenter);

    // Comes last because it needs the finished controls and applies the controller's current state
    // to them at once. Passing m_card as the form locks the whole card during a sign-in. This page
    // is the parent, so the wiring lives as long as the page does.
    new SignInFormWiring(controller,
                         {.userName = userName->lineEdit(),
                          .password = password->lineEdit(),
                          .eye = eye,
                          .submit = submit,
                          .emergency = emergency,
                          .forgot = forgot,
                          .form = m_card,
                          .setObscured = [password](bool obscured) { password->setObscureText(obscured); }},
                         this);
}

// Without a keyboard the card sits 15 units above the exact centre: for a height of 1080, (1080 -
// 760 - 30) / 2 = 145. With a keyboard it is centred in what remains: an inset of 200 gives 60. An
// inset of 400 would give -40, so the minimum of 24 applies and the card's lower part may be
// covered.
double PadFrameWidget::cardTop(double availableHeight, double keyboardHeight)
{
    if (keyboardHeight > 0) {
        return std::max(24.0, (availableHeight - keyboardHeight - kCardHeight) / 2);
    }
    return std::max(24.0, (availableHeight - kCardHeight - 30) / 2);
}

void PadFrameWidget::setKeyboardInset(double inset)
{
    // An unchanged inset must not start the fade and the slide again.
    if (inset == m_keyboardInset) {
        return;
    }
    m_keyboardInset = inset;
    auto* fade = new QPropertyAnimation(m_footer->graphicsEffect(), "opacity", this);
    fade->setDuration(180);
    // No start value is set, so the fade begins at the current opacity and does not jump when it
    // interrupts an earlier one.
    fade->setEndValue(inset > 0 ? 0.0 : 1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    // Reads m_keyboardInset, so the new value has to be stored before this call.
    placeCard(true);
}

void PadFrameWidget::placeCard(bool animated)
{
    const double heightScale = AppScale::heightScale();
    // Pixels are divided by the scale to get design units. With a scale of 0.5, a page 540 pixels
    // high counts as 1080, the top comes out as 145 and is scaled back to 72.5 before px().
    const double topDesign = cardTop(height() / heightScale, m_keyboardInset / heightScale);
    const QSize cardSize(px(AppScale::w(kCardWidth)), px(AppScale::h(kCardHeight)));
    m_card->resize(cardSize);
    const QPoint target((width() - cardSize.width()) / 2, px(topDesign * heightScale));
    if (animated && m_card->pos() != target) {
        m_cardMove->stop();
        // Starting from where the card is now lets a new target take over in mid-slide without a
        // jump.
        m_cardMove->setStartValue(m_card->pos());
        m_cardMove->setEndValue(target);
        m_cardMove->start();
    } else {
        // A slide still running would otherwise pull the card back towards its old target.
        m_cardMove->stop();
        m_card->move(target);
    }
}

void PadFrameWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_backdrop = {};
    placeCard(false);
    const int footerHeight = px(AppScale::h(48));
    // No layout manages the footer, so it is placed here, 12 design units above the bottom edge.
    m_footer->setGeometry(0, height() - footerHeight - px(AppScale::h(12)), width(), footerHeight);
}

void PadFrameWidget::paintEvent(QPaintEvent*)
{
    // An empty pixmap has size 0 × 0, so this also covers the first paint. Later repaints at the
    // same size reuse the pixmap.
    if (m_backdrop.size() != size()) {
        m_backdrop = LoginBackdropPainter::paint(size());
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_backdrop);
}

} // namespace qv::sign_in
