/*
 * Draws the upload page and keeps it in step with the controller's observable state. A tap on the
 * tab bar only calls the controller; the pill and the shown view move when a change of the current
 * page or the tabs comes back through syncContent(). The wait layers follow the state in the same
 * way through syncLayers(). They are children of the page outside its layout, so placeLayers() has
 * to fit and raise them by hand. Subscriptions are made after the widgets their callbacks touch.
 */
#include "upload_main_page.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/tap_guard.h"
#include "common/widgets/progress/app_gradient_progress_bar.h"
#include "pages/report/upload_main/upload_main_controller.h"
#include "storage_data_view.h"
#include "upload_data_view.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv::upload {

namespace {

const QColor kTabBarFill{0xEE, 0xF0, 0xF6};
const QColor kTabCurrent{0x1F, 0x25, 0x33};
const QColor kTabOther{0x8A, 0x90, 0x9C};

// A dark cover over the whole page that takes every pointer event.
class WaitLayer : public QWidget
{
public:
    // Starts hidden explicitly, so showing the page does not bring the layer up with it; only
    // syncLayers() shows it.
    explicit WaitLayer(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_NoMousePropagation);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 102));
    }

    // QWidget's default handler ignores a press, which would hand it on to the parent. Double
    // clicks end here too, as their default handler calls this one.
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
    }

    void wheelEvent(QWheelEvent* event) override
    {
        event->accept();
    }
};

} // namespace

// ---- tab bar ----

UploadTabBar::UploadTabBar(std::function<void(int)> onTap, QWidget* parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_slide(new QVariantAnimation(this))
    , m_labels(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("uploadTabBar"));
    setFixedHeight(px(AppScale::h(66)));
    setCursor(Qt::PointingHandCursor);
    m_slide->setDuration(180);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    m_labels->setDuration(160);
    // Both positions are in tab indexes, not pixels: 0.5 is halfway between the first two tabs.
    // They are kept apart because the labels run 160 ms linearly and the pill 180 ms with easing.
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toDouble();
        update();
    });
    connect(m_labels, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_labelPosition = value.toDouble();
        update();
    });
}

// Takes 40 % of the room less 40, at least 620, but never more than the room less 40 and never
// below zero. With scaling at 1, 2000 gives 760, 1000 gives 620, 500 gives 460 and 30 gives 0.
double UploadTabBar::barWidth(double available)
{
    const double upper = available - AppScale::w(40);
    return std::max(0.0, std::min(std::max(available * 0.4 - AppScale::w(40), AppScale::w(620)), upper));
}

void UploadTabBar::setTabs(const std::vector<MenuModel>& tabs, int current)
{
    m_names.clear();
    for (const MenuModel& tab : tabs) {
        m_names.push_back(tab.name);
    }
    // Guards are added but never removed, so every name has a guard at its index even after the
    // tab list shrinks and grows again.
    while (m_guards.size() < m_names.size()) {
        m_guards.push_back(new TapGuard(TapGuardRule::Throttle, std::chrono::milliseconds(200), this));
    }
    // An unchanged index leaves a running slide alone, so a mere change of the names does not
    // restart it.
    if (current != m_current) {
        m_current = current;
        if (isVisible()) {
            for (QVariantAnimation* animation : {m_slide, m_labels}) {
                animation->stop();
                // Starts from the place reached so far, so a change in the middle of a slide goes
                // on from there without a jump.
                animation->setStartValue(animation == m_slide ? m_position : m_labelPosition);
                animation->setEndValue(static_cast<double>(current));
                animation->start();
            }
        } else {
            // A hidden bar takes the new place at once, so it does not slide when it is next
            // shown.
            m_position = current;
            m_labelPosition = current;
        }
    }
    update();
}

QRectF UploadTabBar::slotRect(int index) const
{
    // Without tabs the whole width counts as one slot, which avoids a division by zero. A bar of
    // 620 with two tabs has slots of 310.
    const double slot = m_names.empty() ? width() : width() / static_cast<double>(m_names.size());
    return {slot * index, 0, slot, static_cast<double>(height())};
}

QRectF UploadTabBar::pillRect(double position) const
{
    const double slot = slotRect(0).width();
    // The inner min keeps the lower bound from passing the upper one in slots narrower than 60,
    // where std::clamp would be undefined. At scale 1 a slot of 310 holds a pill of 298.
    const double pillWidth = std::clamp(slot - AppScale::w(12), std::min(AppScale::w(60), slot), slot);
    return {slot * position + AppScale::w(6), AppScale::h(6), pillWidth, AppScale::h(54)};
}

void UploadTabBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kTabBarFill);
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    const QRectF pill = pillRect(m_position);
    painter.setBrush(QColor(0, 0, 0, 14));
    painter.drawRoundedRect(pill.translated(0, 1.5), pill.height() / 2, pill.height() / 2);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        // 1 for the tab at the label position, falling to 0 one tab away. At 0.25 the first label
        // has 0.75 and is bold, the second 0.25 and is normal; a move from 0 to 2 lights up the
        // middle label on its way.
        const double nearness = std::clamp(1.0 - std::abs(m_labelPosition - static_cast<double>(i)), 0.0, 1.0);
        painter.setFont(AppTheme::font(AppScale::font(22, 13), nearness > 0.5 ? QFont::Bold : QFont::Normal));
        painter.setPen(mixOpaque(kTabOther, kTabCurrent, nearness));
        painter.drawText(slotRect(static_cast<int>(i)), Qt::AlignCenter, m_names[i]);
    }
}

void UploadTabBar::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // Without names the upper bound below would be -1 and there would be no guard to index.
    if (event->button() != Qt::LeftButton || m_names.empty()) {
        return;
    }
    // A release can arrive from outside the bar, since the widget pressed keeps the mouse until
    // then. The clamp gives such a release to the first or last tab.
    const int index = std::clamp(
        static_cast<int>(event->position().x() / slotRect(0).width()), 0, static_cast<int>(m_names.size()) - 1);
    m_guards[static_cast<std::size_t>(index)]->press(TapAction([this, index] {
        if (m_onTap) {
            m_onTap(index);
        }
    }));
}

// ---- page ----

UploadMainPage::UploadMainPage(UploadMainController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_tabBar(new UploadTabBar([&controller](int index) { controller.changePage(index); }))
    , m_tabRow(new QWidget)
    , m_content(new QStackedWidget)
{
    setObjectName(QStringLiteral("uploadMainPage"));
    auto* layout = new QVBoxLayout(this);
    const int inset = px(AppScale::w(20));
    layout->setContentsMargins(inset, 0, inset, 0);
    layout->setSpacing(0);
    layout->addSpacing(px(AppScale::h(30)));
    auto* tabLayout = new QHBoxLayout(m_tabRow);
    tabLayout->setContentsMargins(px(AppScale::w(30)), 0, 0, 0);
    tabLayout->addWidget(m_tabBar);
    tabLayout->addStretch(1);
    layout->addWidget(m_tabRow);
    layout->addSpacing(px(AppScale::h(20)));
    layout->addWidget(m_content, 1);

    // The order of these three is the index syncContent() selects by: 0, 1, and 2 for any other
    // page.
    m_content->addWidget(new UploadDataView(controller));
    m_content->addWidget(new StorageDataView(controller));
    auto* unknown = new QLabel(QStringLiteral("未知页面"));
    unknown->setAlignment(Qt::AlignCenter);
    m_content->addWidget(unknown);

    m_ackLayer = new WaitLayer(this);
    m_ackLayer->setObjectName(QStringLiteral("uploadAckLayer"));
    auto* ackLayout = new QVBoxLayout(m_ackLayer);
    auto* ackBox = new QLabel(QStringLiteral("等待上传回执..."));
    ackBox->setObjectName(QStringLiteral("uploadAckText"));
    ackBox->setAlignment(Qt::AlignCenter);
    ackBox->setFont(AppTheme::font(AppScale::font(22, 14), QFont::Bold));
    ackBox->setStyleSheet(QStringLiteral("#uploadAckText { color: white; background: rgba(24, 28, 38, 230); "
                                         "border-radius: 14px; padding: 24px 40px; }"));
    ackLayout->addWidget(ackBox, 0, Qt::AlignCenter);

    m_directoryLayer = new WaitLayer(this);
    m_directoryLayer->setObjectName(QStringLiteral("uploadDirectoryLayer"));
    auto* directoryLayout = new QVBoxLayout(m_directoryLayer);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("uploadDirectoryBox"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(QStringLiteral("#uploadDirectoryBox { background: white; border-radius: 14px; }"));
    box->setFixedWidth(px(AppScale::w(560)));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(28, 26, 28, 28);
    boxLayout->setSpacing(18);
    m_directoryText = new QLabel;
    m_directoryText->setObjectName(QStringLiteral("uploadDirectoryText"));
    // Shows the state's text literally, even if it contains something that looks like markup.
    m_directoryText->setTextFormat(Qt::PlainText);
    m_directoryText->setAlignment(Qt::AlignCenter);
    m_directoryText->setWordWrap(true);
    m_directoryText->setFont(AppTheme::font(AppScale::font(20, 13), QFont::Bold));
    boxLayout->addWidget(m_directoryText);
    AppGradientProgressBarOptions barOptions;
    barOptions.height = 6;
    barOptions.backgroundColor = QColor(0xEE, 0xF0, 0xF5);
    auto* bar = new AppGradientProgressBar(barOptions);
    bar->setObjectName(QStringLiteral("uploadDirectoryProgress"));
    boxLayout->addWidget(bar);
    directoryLayout->addWidget(box, 0, Qt::AlignCenter);

    UploadMainState& state = controller.state();
    m_subscriptions.push_back(state.isWaitingUploadAck.listen([this](const auto&) { syncLayers(); }));
    m_subscriptions.push_back(state.isWaitingDirectory.listen([this](const auto&) { syncLayers(); }));
    m_subscriptions.push_back(state.directoryWaitingText.listen([this](const auto&) { syncLayers(); }));
    m_subscriptions.push_back(state.tabs.listen([this](const auto&) { syncContent(); }));
    m_subscriptions.push_back(controller.currentPage.listen([this](const auto&) { syncContent(); }));
    // Takes over the values already present, so the first display does not depend on a later
    // change.
    syncContent();
    syncLayers();
}

UploadMainPage::~UploadMainPage() = default;

void UploadMainPage::syncContent()
{
    const int page = m_controller.currentPage.get();
    m_tabBar->setTabs(m_controller.state().tabs.get(), page);
    // Any page but 0 and 1, negative ones included, shows the unknown-page label; the tab bar
    // still gets the page number as it is.
    m_content->setCurrentIndex(page == 0 || page == 1 ? page : 2);
}

void UploadMainPage::syncLayers()
{
    const UploadMainState& state = m_controller.state();
    // The two layers are switched independently, so both can be visible at once.
    m_directoryText->setText(state.directoryWaitingText.get());
    m_ackLayer->setVisible(state.isWaitingUploadAck.get());
    m_directoryLayer->setVisible(state.isWaitingDirectory.get());
    placeLayers();
}

void UploadMainPage::placeLayers()
{
    m_ackLayer->setGeometry(rect());
    m_directoryLayer->setGeometry(rect());
    // The directory layer lies above the acknowledgement layer.
    m_ackLayer->raise();
    m_directoryLayer->raise();
}

void UploadMainPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Uses the width inside the page's side margins. The 40 that barWidth() holds back leaves room
    // for the tab row's left margin of 30.
    m_tabBar->setFixedWidth(px(UploadTabBar::barWidth(width() - 2 * AppScale::w(20))));
    placeLayers();
}

void UploadMainPage::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double inset = AppScale::w(20);
    const QRectF card = QRectF(rect()).adjusted(inset, 0, -inset, 0);
    const double radius = AppScale::r(20);
    // Builds a soft shadow from four translucent shapes, the largest first: i = 4 reaches 3 px out
    // at the sides with alpha 20, i = 1 stays at the card's sides with alpha 5. Overlaps add up,
    // so it darkens towards the card.
    for (int i = 4; i >= 1; --i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1F, 0x2A, 0x44, 5 * i));
        painter.drawRoundedRect(card.adjusted(-i + 1, -i + 2, i - 1, i), radius, radius);
    }
    // Painted last to cover the shadow's inside, leaving just its rim.
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(card, radius, radius);
}

} // namespace qv::upload
