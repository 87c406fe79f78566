/*
 * Builds panels of the settings page: version and identification data, the signed-in account, and
 * device exception counts with their logs. The version, about and log widgets create their
 * children, subscribe to observable values of the controller or its update service, and rewrite
 * their texts in refresh() on a change. The account panel reads the stored profile once, while it
 * is built. Taps go the other way, into controller methods. The tap handlers hold QPointers
 * because a widget or the controller may be gone when they run. Children must exist before
 * refresh() runs, as it uses them unchecked.
 */
#include "setting_info_widgets.h"

#include "common/services/app_update_status_service.h"
#include "common/store/user_store.h"
#include "common/style/app_theme.h"
#include "common/utils/role_display.h"
#include "common/widgets/buttons/app_button.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/toast_service.h"
#include "global/global.h"
#include "pages/setting/user_setting_controller.h"
#include "pages/setting/widgets/setting_card.h"
#include "setting_icons.h"
#include "toolkit/detach.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Makes a label owned by the given parent. The colour goes into the label's own palette, so other
// widgets keep theirs.
QLabel* infoText(const QString& value, double size, QFont::Weight weight, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Set before the text so that Qt does not guess the format: a user name such as "<b>x</b>"
    // appears letter for letter instead of as bold text.
    label->setTextFormat(Qt::PlainText);
    label->setText(value);
    label->setFont(AppTheme::font(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Copies the text; the toast only while the view still shows.
void copyWithToast(QPointer<QWidget> view, const QString& value, const QString& toast)
{
    // The clipboard does not depend on the view, so the text is copied even if the widget has been
    // destroyed. The pointer is then tested before isVisible() is called on it.
    QGuiApplication::clipboard()->setText(value);
    if (view && view->isVisible()) {
        ToastService::success(toast, view);
    }
}

} // namespace

// Several flags may be set at once, and the first match wins: installing, then downloading, then
// checking. The offer to update or to check appears only when none of the three is running.
QString appUpdateButtonLabel(bool installing, bool downloading, double progress, bool checking, bool hasUpdate)
{
    if (installing) {
        return QStringLiteral("启动中");
    }
    if (downloading) {
        // Progress is a fraction, clamped after scaling so the label stays within 0% and 100%:
        // 0.456 gives 45.6 and is shown as 46%, while 1.2 is shown as 100%.
        const double percent = std::clamp(progress * 100.0, 0.0, 100.0);
        return QString::number(static_cast<int>(std::lround(percent))) + QLatin1Char('%');
    }
    if (checking) {
        return QStringLiteral("检查中");
    }
    return hasUpdate ? QStringLiteral("更新") : QStringLiteral("检查更新");
}

// Cuts the text at the first plus sign: "1.4.2+37" becomes "1.4.2". Without a plus sign the whole
// text is returned, and an empty one stays empty.
QString shownAppVersion(const QString& currentVersion)
{
    return currentVersion.section(QLatin1Char('+'), 0, 0);
}

// Lays out one row and connects it to the update service. Both version labels start empty and are
// filled by the refresh() at the end, which therefore has to come after the labels and the button
// are made.
SettingAppVersionTile::SettingAppVersionTile(UserSettingController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("setting-about-app-version-tile"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(settingIcon(QStringLiteral("apps"), SettingPalette::muted, 20));
    row->addWidget(icon);
    row->addWidget(infoText(QStringLiteral("App 版本"), 15, QFont::Bold, SettingPalette::title, this));
    row->addStretch(1);
    m_version = infoText({}, 14, QFont::Bold, SettingPalette::muted, this);
    m_version->setObjectName(QStringLiteral("setting-about-app-version-text"));
    row->addWidget(m_version);
    m_newVersion = infoText({}, 14, QFont::Bold, QColor(0xDC, 0x26, 0x26), this);
    m_newVersion->setObjectName(QStringLiteral("setting-about-app-version-new"));
    row->addWidget(m_newVersion);
    // Together with the stretch after the title, this shares the spare width equally, so the
    // version texts float between the title and the button.
    row->addStretch(1);
    const QPointer<SettingAppVersionTile> self(this);
    DeviceButtonOptions options;
    options.width = 150;
    options.height = 40;
    options.fontSize = 15;
    // The tile is checked before it is used, as it may be gone by the time the handler runs.
    // Nothing touches the tile after a co_await, so no second check is needed.
    options.onPressed = [self]() -> QCoro::Task<> {
        if (!self) {
            co_return;
        }
        UserSettingController& c = self->m_controller;
        // Read at the moment of the press, so the same button either downloads a known update or
        // looks for one, in step with the label that refresh() chose.
        if (c.appUpdateStatusService().hasUpdate.get()) {
            co_await c.confirmAndDownloadAppUpdate(self);
        } else {
            co_await c.checkLatestAppVersion(false);
        }
    };
    m_button = new DeviceButton(options, this);
    m_button->setObjectName(QStringLiteral("setting-about-app-update-button"));
    row->addWidget(m_button);
    AppUpdateStatusService& updates = controller.appUpdateStatusService();
    // The generic parameter lets one listener serve values of different types, such as text, flags
    // and the progress number. The new value is ignored because refresh() reads them all again.
    const auto repaint = [this](const auto&) { refresh(); };
    // The listeners capture a bare this, so they must not outlive the tile; m_subscriptions, a
    // member, holds on to them.
    m_subscriptions.add(updates.currentVersion.listen(repaint));
    m_subscriptions.add(updates.latestVersion.listen(repaint));
    m_subscriptions.add(updates.hasUpdate.listen(repaint));
    m_subscriptions.add(updates.checking.listen(repaint));
    m_subscriptions.add(updates.downloading.listen(repaint));
    m_subscriptions.add(updates.installing.listen(repaint));
    m_subscriptions.add(updates.progress.listen(repaint));
    // Shows the values the service already holds, so the row is right even if nothing changes
    // after it is built.
    refresh();
}

// Redraws the whole row from the service's current values instead of applying a single change, so
// it can be called at any time, any number of times, and in any order of notifications.
void SettingAppVersionTile::refresh()
{
    const AppUpdateStatusService& u = m_controller.appUpdateStatusService();
    m_version->setText(shownAppVersion(u.currentVersion.get()));
    const QString latest = u.latestVersion.get().trimmed();
    // The flag alone is not enough: with a blank latest version the label would read as an
    // announcement with no number in it.
    const bool showNew = u.hasUpdate.get() && !latest.isEmpty();
    m_newVersion->setText(showNew ? QStringLiteral(" (有新版本") + latest + QLatin1Char(')') : QString());
    m_newVersion->setVisible(showNew);
    // Any of the three activities puts the button into its loading state, while the label names
    // only the one that ranks highest in appUpdateButtonLabel().
    const bool busy = u.checking.get() || u.downloading.get() || u.installing.get();
    m_button->setLabel(appUpdateButtonLabel(
        u.installing.get(), u.downloading.get(), u.progress.get(), u.checking.get(), u.hasUpdate.get()));
    m_button->setLoading(busy);
}

// Paints the rounded background; Qt draws the child labels and the button on top of it afterwards.
void SettingAppVersionTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xE5, 0xE7, 0xEB), 1));
    painter.setBrush(QColor(0xF8, 0xFA, 0xFC));
    // A 1-unit pen straddles the outline, so the rectangle is moved in by half a unit on each
    // side. For a 300 × 64 tile the outline runs from 0.5 to 299.5 and from 0.5 to 63.5, and the
    // border is not cut off at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// Starts with the client key that is available at once and replaces it when ensureClientKey()
// delivers. The three tiles are created with empty values, since refresh() is the one place that
// decides between a value and a placeholder.
SettingAboutWidget::SettingAboutWidget(UserSettingController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_clientKeyText(Global::clientKey())
{
    setObjectName(QStringLiteral("settingAboutWidget"));
    auto* body = new QWidget;
    auto* column = settingPlainColumn(body);
    column->addWidget(new SettingAppVersionTile(controller, body));
    const QPointer<SettingAboutWidget> self(this);
    m_clientKey = new SettingTile(
        {.icon = QStringLiteral("key"),
         .title = QStringLiteral("客户端标志码"),
         .value = QString(),
         .onTap =
             [self] {
                 // The key is read when tapped, not when the tile is made, so a key that arrived
                 // later is the one copied. A blank key copies nothing.
                 if (self && !self->m_clientKeyText.trimmed().isEmpty()) {
                     copyWithToast(self.data(), self->m_clientKeyText.trimmed(), QStringLiteral("客户端标志码已复制"));
                 }
             },
         .trailingIcon = QStringLiteral("copy")},
        body);
    m_clientKey->setObjectName(QStringLiteral("setting-about-client-key-tile"));
    column->addWidget(m_clientKey);
    m_appSn = new SettingTile({.icon = QStringLiteral("verified"),
                               .title = QStringLiteral("App SN"),
                               .value = QString(),
                               .onTap =
                                   [self] {
                                       // If the widget is gone, the serial text falls back to an
                                       // empty string, and the check below then ends the handler
                                       // without a copy.
                                       const QString sn =
                                           self ? self->m_controller.state.aboutAppSn.get().trimmed() : QString();
                                       if (!sn.isEmpty()) {
                                           copyWithToast(self.data(), sn, QStringLiteral("App SN 已复制"));
                                       }
                                   },
                               .trailingIcon = QStringLiteral("copy")},
                              body);
    m_appSn->setObjectName(QStringLiteral("setting-about-app-sn-tile"));
    column->addWidget(m_appSn);
    m_serverIp =
        new SettingTile({.icon = QStringLiteral("server"),
                         .title = QStringLiteral("服务端 IP"),
                         .value = QString(),
                         .onTap =
                             [self] {
                                 // Takes only the address out of the server info, trimmed just as
                                 // refresh() trims it, so the copied text equals the one shown.
                                 const QString ip =
                                     self ? self->m_controller.state.aboutServerInfo.get().ip.trimmed() : QString();
                                 if (!ip.isEmpty()) {
                                     copyWithToast(self.data(), ip, QStringLiteral("服务端 IP 已复制"));
                                 }
                             },
                         .trailingIcon = QStringLiteral("copy")},
                        body);
    m_serverIp->setObjectName(QStringLiteral("setting-about-server-ip-tile"));
    column->addWidget(m_serverIp);
    settingPlainColumn(this)->addWidget(new SettingCard(QStringLiteral("关于"), body));

    const auto repaint = [this](const auto&) { refresh(); };
    UserSettingState& s = controller.state;
    m_subscriptions.add(s.aboutAppSn.listen(repaint));
    m_subscriptions.add(s.aboutAppSnLoading.listen(repaint));
    m_subscriptions.add(s.aboutServerInfo.listen(repaint));
    m_subscriptions.add(s.aboutServerInfoLoading.listen(repaint));
    // The pointer is passed as a parameter because parameters are copied into the coroutine's
    // frame, while captures would live in the temporary lambda and be gone after the first
    // suspension. The view is tested after the wait: if it was destroyed meanwhile, the key is
    // dropped. This must stay below the creation of the tiles, since refresh() uses all three.
    detach([](QPointer<SettingAboutWidget> view) -> QCoro::Task<> {
        const QString key = co_await Global::ensureClientKey();
        if (view) {
            view->m_clientKeyText = key;
            view->refresh();
        }
    }(self));
    // Fills the tiles without waiting for the key; until it arrives, a blank key is shown as "--".
    refresh();
}

// Loads the serial number and the server address when the panel is first shown, not when it is
// built, so a panel that is never opened causes no such requests.
void SettingAboutWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget reappears; the flag limits the loading to the
    // first one.
    if (m_firstShown) {
        return;
    }
    m_firstShown = true;
    const QPointer<UserSettingController> target(&m_controller);
    // The zero delay lets the current show event finish before the requests start. With this as
    // context, Qt drops the call if the widget is destroyed first; the QPointer covers the
    // controller in the same way.
    QTimer::singleShot(0, this, [target] {
        if (target) {
            // Both requests are started without awaiting either, so a slow one does not hold back
            // the other. Their results come back through the state values that refresh() listens
            // to.
            detach(target->refreshAboutAppSn());
            detach(ignoreFailure(target->refreshAboutServerInfo()));
        }
    });
}

// Each tile shows its value if there is one, otherwise a placeholder. Values are trimmed first, so
// one made only of spaces counts as missing.
void SettingAboutWidget::refresh()
{
    const UserSettingState& s = m_controller.state;
    const QString key = m_clientKeyText.trimmed();
    // A placeholder ("--", "生成中", "未解析") is nothing to copy: the tile offers the copy only
    // for a value.
    m_clientKey->setValue(key.isEmpty() ? QStringLiteral("--") : key);
    m_clientKey->setTapEnabled(!key.isEmpty());
    const QString sn = s.aboutAppSn.get().trimmed();
    // The loading text needs both conditions: a serial number already known stays visible during a
    // reload. Empty and loading gives "生成中", empty and idle gives "--", and any value is shown as
    // it is.
    m_appSn->setValue(s.aboutAppSnLoading.get() && sn.isEmpty() ? QStringLiteral("生成中")
                                                                : (sn.isEmpty() ? QStringLiteral("--") : sn));
    m_appSn->setTapEnabled(!sn.isEmpty());
    const QString ip = s.aboutServerInfo.get().ip.trimmed();
    // Follows the same rule as the serial number, with its own words: "解析中" while loading and
    // "未解析" when idle without an address.
    m_serverIp->setValue(s.aboutServerInfoLoading.get() && ip.isEmpty()
                             ? QStringLiteral("解析中")
                             : (ip.isEmpty() ? QStringLiteral("未解析") : ip));
    m_serverIp->setTapEnabled(!ip.isEmpty());
}

// Takes a snapshot of the profile and builds two cards from it. No subscription is made here, so a
// later change of the profile does not alter these labels; a new widget is needed to show it.
SettingAccountSecurityWidget::SettingAccountSecurityWidget(UserSettingController& controller, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingAccountSecurityWidget"));
    // Without a registered store the profile stays default-constructed, and the fallback texts
    // below stand in for fields that are blank.
    UserLoginResponseEntity profile;
    if (const auto* store = registry().tryFind<UserStore>()) {
        profile = store->profile.get();
    }
    const QString nickName = profile.nickName.trimmed();
    const QString name = nickName.isEmpty() ? QStringLiteral("未命名用户") : nickName;
    const QString roleNames = getDisplayRoleNames(profile.roles).trimmed();
    const QString roles = roleNames.isEmpty() ? QStringLiteral("未配置角色") : roleNames;
    QString ward = profile.wardName.trimmed();
    if (ward.isEmpty()) {
        // A blank ward is expected for a SuperAdmin and shown as "-"; for other roles it is
        // reported as not configured. The role must be in the list under exactly this spelling.
        ward =
            profile.roles.contains(QStringLiteral("SuperAdmin")) ? QStringLiteral("-") : QStringLiteral("未配置科室");
    }

    auto* info = new QWidget;
    auto* infoColumn = settingPlainColumn(info);
    auto* header = new QHBoxLayout;
    auto* avatar = new QLabel(info);
    avatar->setPixmap(settingIcon(QStringLiteral("account"), QColor(0x25, 0x63, 0xEB), 40));
    header->addWidget(avatar);
    auto* names = new QVBoxLayout;
    auto* nameLabel = infoText(name, 18, QFont::Bold, SettingPalette::title, info);
    nameLabel->setObjectName(QStringLiteral("accountName"));
    names->addWidget(nameLabel);
    // Role names and ward are already replaced by their fallbacks here, so neither side of the dot
    // is blank: with nothing set it reads "未配置角色 · 未配置科室".
    auto* summary = infoText(roles + QStringLiteral(" · ") + ward, 13, QFont::Normal, SettingPalette::muted, info);
    summary->setObjectName(QStringLiteral("accountSummary"));
    names->addWidget(summary);
    header->addLayout(names, 1);
    infoColumn->addLayout(header);
    // Each entry holds the icon name, the caption, the value and the object name of the value
    // label, in the order the loop below unpacks them.
    const std::vector<std::tuple<QString, QString, QString, QString>> rows = {
        {QStringLiteral("account"), QStringLiteral("当前用户"), name, QStringLiteral("accountUserValue")},
        {QStringLiteral("policy"), QStringLiteral("角色"), roles, QStringLiteral("accountRolesValue")},
        {QStringLiteral("ward"), QStringLiteral("所属科室"), ward, QStringLiteral("accountWardValue")},
    };
    for (const auto& [icon, label, value, key] : rows) {
        auto* row = new QHBoxLayout;
        auto* picture = new QLabel(info);
        picture->setPixmap(settingIcon(icon, SettingPalette::muted, 18));
        row->addWidget(picture);
        row->addWidget(infoText(label, 14, QFont::Normal, SettingPalette::muted, info));
        row->addStretch(1);
        auto* shown = infoText(value, 14, QFont::Bold, SettingPalette::title, info);
        shown->setObjectName(key);
        row->addWidget(shown);
        infoColumn->addLayout(row);
    }

    auto* security = new QWidget;
    auto* securityColumn = settingPlainColumn(security);
    auto* noteRow = new QHBoxLayout;
    auto* shield = new QLabel(security);
    shield->setPixmap(settingIcon(QStringLiteral("policy"), QColor(0x25, 0x63, 0xEB), 28));
    noteRow->addWidget(shield);
    auto* noteTexts = new QVBoxLayout;
    noteTexts->addWidget(infoText(QStringLiteral("安全操作"), 15, QFont::Bold, SettingPalette::title, security));
    noteTexts->addWidget(infoText(QStringLiteral("你可以在这里修改当前账户密码，或退出当前登录状态。"),
                                  13,
                                  QFont::Normal,
                                  SettingPalette::muted,
                                  security));
    noteRow->addLayout(noteTexts, 1);
    securityColumn->addLayout(noteRow);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // The handlers below run long after this constructor returns, so they hold guarded pointers to
    // the controller and this widget, and do nothing once either is gone.
    const QPointer<UserSettingController> target(&controller);
    const QPointer<SettingAccountSecurityWidget> self(this);
    AppButtonStyle style;
    style.cornerRadius = 10;
    style.minimumSize = QSize(0, 44);
    style.font = AppTheme::font(15, QFont::Bold);
    auto* change = new AppButton({.onPressed =
                                      [target, self] {
                                          if (target && self) {
                                              target->changePassword(self);
                                          }
                                      },
                                  .variant = AppButtonVariant::FilledIcon,
                                  .icon = QIcon(settingIcon(QStringLiteral("lock"), Qt::white, 18)),
                                  .label = QStringLiteral("修改密码"),
                                  .style = style},
                                 security);
    change->setObjectName(QStringLiteral("changePasswordButton"));
    // A copy made after the shared fields are set, so both buttons have the same corners, height
    // and font and differ only in the background. Later changes to style would not reach it.
    AppButtonStyle red = style;
    red.backgroundColor = QColor(0xDC, 0x26, 0x26);
    auto* logout = new AppButton({.onPressed = [target, self]() -> QCoro::Task<> {
                                      if (target && self) {
                                          co_await target->logout(self);
                                      }
                                  },
                                  .variant = AppButtonVariant::FilledIcon,
                                  .icon = QIcon(settingIcon(QStringLiteral("logout"), Qt::white, 18)),
                                  .label = QStringLiteral("退出登录"),
                                  .style = red},
                                 security);
    logout->setObjectName(QStringLiteral("logoutButton"));
    // Equal stretch factors divide the row evenly, whatever the lengths of the two labels.
    buttons->addWidget(change, 1);
    buttons->addWidget(logout, 1);
    securityColumn->addLayout(buttons);

    auto* column = settingPlainColumn(this, 16);
    column->addWidget(new SettingCard(QStringLiteral("账号信息"), info));
    column->addWidget(new SettingCard(QStringLiteral("安全"), security));
}

// Builds the three count tiles, the entry to the abnormal logs and the HTTP log switch. The value
// labels are kept as members because refresh() writes the counts into them later.
SettingDeviceLogsWidget::SettingDeviceLogsWidget(UserSettingController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("settingDeviceLogsWidget"));
    auto* body = new QWidget;
    auto* column = settingPlainColumn(body, 0);
    auto* counts = new QHBoxLayout;
    counts->setSpacing(12);
    const QPointer<UserSettingController> target(&controller);
    const QPointer<SettingDeviceLogsWidget> self(this);
    // Builds one tile, adds it to the row and returns its value label. It captures by reference,
    // which is fine only because it is called inside this constructor; the tap handler within it
    // lives longer and therefore captures by value.
    const auto countTile = [&](const QString& title, const QString& key, std::optional<int> filter) {
        auto* face = new QWidget;
        // The leading dot limits the rule to objects whose class is exactly QWidget. Without it
        // the labels inside, being subclasses, would get the border and background too.
        face->setStyleSheet(QStringLiteral(".QWidget { background: #F8FAFC; border: 1px solid #E5E7EB;"
                                           " border-radius: 10px; }"));
        auto* faceColumn = new QVBoxLayout(face);
        faceColumn->setContentsMargins(14, 12, 14, 12);
        faceColumn->addWidget(infoText(title, 13, QFont::Normal, SettingPalette::muted, face));
        QLabel* value = infoText(QStringLiteral("-"), 28, QFont::Bold, SettingPalette::title, face);
        // The label and the tappable area need different object names: for "todayExceptionCount"
        // the label becomes "todayExceptionCountValue" and the area keeps the plain key.
        value->setObjectName(key + QStringLiteral("Value"));
        faceColumn->addWidget(value);
        DebouncedInkWellOptions options;
        options.onTap = [target, self, filter]() -> QCoro::Task<> {
            if (target && self) {
                co_await target->showExceptionDailyDialog(self, filter);
            }
        };
        options.radius = 10;
        auto* well = new DebouncedInkWell(face, options, body);
        well->setObjectName(key);
        counts->addWidget(well, 1);
        return value;
    };
    m_today = countTile(QStringLiteral("今日异常"), QStringLiteral("todayExceptionCount"), std::nullopt);
    // This tile hands the dialog a filter of 0, while the other two pass no filter at all. The
    // optional keeps those two cases apart.
    m_unhandled = countTile(QStringLiteral("未处理"), QStringLiteral("unhandledExceptionCount"), 0);
    m_affected = countTile(QStringLiteral("影响设备"), QStringLiteral("todayAffectedDeviceCount"), std::nullopt);
    column->addLayout(counts);
    column->addSpacing(12);
    auto* logs = new SettingTile({.icon = QStringLiteral("warning"),
                                  .title = QStringLiteral("设备异常日志"),
                                  .subtitle = QStringLiteral("查看通信/协议/上传/绘图等异常记录"),
                                  .onTap = [target, self]() -> QCoro::Task<> {
                                      if (target && self) {
                                          co_await target->openDeviceAbnormalLogs(self);
                                      }
                                  }},
                                 body);
    logs->setObjectName(QStringLiteral("deviceAbnormalLogsTile"));
    column->addWidget(logs);
    column->addSpacing(10);
    auto* toggle = new SettingSwitch;
    toggle->setObjectName(QStringLiteral("http-log-switch"));
    // Set before the connection is made, so the switch starts in step with the stored setting.
    toggle->setChecked(controller.state.httpLogEnabled.get());
    // clicked reports a user's click but not a call to setChecked(). With toggled instead, the
    // listener below would send each change of state back to the controller.
    connect(toggle, &QAbstractButton::clicked, this, [target](bool value) {
        if (target) {
            detach(target->setHttpLogEnabled(value));
        }
    });
    // Keeps the switch in line with the state when the setting changes elsewhere. The listener
    // holds a bare pointer to the switch, so it must not be called after the switch is destroyed.
    m_subscriptions.add(
        controller.state.httpLogEnabled.listen([toggle](const bool& value) { toggle->setChecked(value); }));
    column->addWidget(new SettingTile({.icon = QStringLiteral("http"),
                                       .title = QStringLiteral("HTTP请求日志"),
                                       .subtitle = QStringLiteral("记录接口、参数、结果到独立日志文件"),
                                       .toggle = toggle},
                                      body));
    settingPlainColumn(this)->addWidget(new SettingCard(QStringLiteral("异常日志"), body));
    const auto repaint = [this](const auto&) { refresh(); };
    m_subscriptions.add(controller.state.todayExceptionCount.listen(repaint));
    m_subscriptions.add(controller.state.unhandledExceptionCount.listen(repaint));
    m_subscriptions.add(controller.state.todayAffectedDeviceCount.listen(repaint));
    // Shows counts that were loaded before this widget existed; the listeners above take care of
    // later changes.
    refresh();
}

void SettingDeviceLogsWidget::refresh()
{
    const UserSettingState& s = m_controller.state;
    // A missing count is shown as "-", which keeps it distinct from a real zero, shown as "0". The
    // unit is added only to a number: 3 gives "3 台", while a missing count stays a bare "-".
    const auto shown = [](const std::optional<std::int64_t>& count, const QString& unit = {}) {
        return count ? QString::number(*count) + unit : QStringLiteral("-");
    };
    m_today->setText(shown(s.todayExceptionCount.get()));
    m_unhandled->setText(shown(s.unhandledExceptionCount.get()));
    m_affected->setText(shown(s.todayAffectedDeviceCount.get(), QStringLiteral(" 台")));
}

} // namespace qv
