/*
 * Builds the system section's settings cards and keeps them in step with observable state. The
 * alarm threshold, auto logout and password cards subscribe to their loading, saving, error and
 * model values and are thrown away and built anew on each change, while the performance log,
 * waveform and cache cards are built once and updated in place. User input goes the other way:
 * fields write to observables owned by the controller, and taps start controller or ConfigStore
 * coroutines whose state changes bring the new look back. Callbacks hold the controller and the
 * widgets through QPointer, because a coroutine or a dialog can outlast the page. A rebuilt card
 * needs its outer column layout in place before the first build, since replaceCard() works on that
 * layout.
 */
#include "setting_system_cards.h"

#include "common/store/config_store.h"
#include "common/style/app_theme.h"
#include "common/utils/common_util.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/dialogs/edit_frame_action_button.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/toast_service.h"
#include "pages/setting/user_setting_controller.h"
#include "pages/setting/widgets/setting_card.h"
#include "system_setting_history_dialog.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <functional>
#include <tuple>
#include <vector>

namespace qv {

namespace {

// Builds a muted, wrapping line of explanation. The text format is fixed to plain text because
// some callers splice in runtime text such as a ward name, which QLabel's automatic detection
// could otherwise render as rich text.
QLabel* note(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setFont(AppTheme::font(13));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, SettingPalette::muted);
    label->setPalette(palette);
    return label;
}

QProgressBar* progressLine(QWidget* parent, int height = 3)
{
    auto* bar = new QProgressBar(parent);
    // A range of 0 to 0 puts QProgressBar into its busy mode, which shows activity without a
    // percentage. No caller sets a value later; the bar is either dropped with its card or shown
    // and hidden.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(height);
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: #E5E7EB; }"
                                      " QProgressBar::chunk { background: #2563EB; }"));
    return bar;
}

// Gives every save-style button of these cards the same look. The caller decides `enabled` once; a
// rebuilt card gets a new button with the new value, while the cache card keeps its button and
// changes it in refresh().
EditFrameActionButton* saveButton(const QString& label, bool enabled, TapAction action, QWidget* parent = nullptr)
{
    EditFrameActionButtonOptions options;
    options.label = label;
    options.action = std::move(action);
    options.accentGradient = true;
    options.textColor = Qt::white;
    options.height = 36;
    options.minHeight = 32;
    options.maxHeight = 40;
    options.fontSize = 14;
    options.minFontSize = 13;
    options.maxFontSize = 15;
    options.radius = 10;
    options.width = 96;
    options.enabled = enabled;
    auto* button = new EditFrameActionButton(options, parent);
    // The name is the same in every rebuilt card, which is what lets replaceCard() find the
    // matching button again. The cache card overrides it with a name of its own.
    button->setObjectName(QStringLiteral("settingSaveButton"));
    return button;
}

// Lays out (label, value) pairs as chips in the given order. The values are plain strings fixed at
// creation, so a changed value needs a new row, which the rebuilding cards get with each rebuild.
QWidget* chipRow(const std::vector<std::pair<QString, QString>>& chips, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (const auto& [label, value] : chips) {
        layout->addWidget(new SettingMetricChip(label, value, row));
    }
    // The trailing stretch takes the spare width, so the chips keep to the left instead of
    // spreading over the card.
    layout->addStretch(1);
    return row;
}

// The loading line, the load error and the chips every server-held card starts with.
void addStatus(QVBoxLayout* column, QWidget* parent, bool loading, const QString& error)
{
    if (loading) {
        column->addWidget(progressLine(parent));
    }
    // Loading and error are checked separately, so both can show at once, for instance when an
    // earlier error is still set during a reload. A message of blanks only counts as no error.
    if (!error.trimmed().isEmpty()) {
        auto* hint = new SettingHintBox(parent);
        hint->setMessage(QStringLiteral("加载失败：") + error);
        column->addWidget(hint);
    }
}

// The typed reason lives in the controller's observable passed in as `text`, not in the field, so
// it does not depend on the life of one card. The observable must therefore outlive the field.
SettingTextField* reasonField(Observable<QString>& text, bool enabled, QWidget* parent)
{
    auto* field = new SettingTextField(
        text, QStringLiteral("修改原因"), QStringLiteral("请输入修改原因"), false, 500, 720, parent);
    field->setObjectName(QStringLiteral("settingReasonField"));
    field->setEnabled(enabled);
    return field;
}

// Replaces the card a widget shows. A control of the old card that held the focus hands it to
// its namesake in the new card, so a keyboard user keeps working where they were.
void replaceCard(QWidget* owner, QWidget*& current, QWidget* card)
{
    // The cast relies on the owner's constructor having installed a vertical column through
    // settingPlainColumn(). Without a layout the calls below would go through a null pointer.
    auto* layout = static_cast<QVBoxLayout*>(owner->layout());
    QString focusedName;
    if (current != nullptr) {
        // The focus has to be read before the old card is hidden, because hiding a widget that
        // holds the focus makes Qt move it elsewhere. Only focus inside the old card counts; focus
        // in another part of the window is left alone.
        QWidget* focused = QApplication::focusWidget();
        if (focused != nullptr && current->isAncestorOf(focused)) {
            focusedName = focused->objectName();
        }
        layout->removeWidget(current);
        // The old card is deleted later, not at once, because a rebuild can start inside a signal
        // handler of one of its own controls. The "使用全局默认阈值" box, for example, changes the flag
        // that triggers the rebuild and is still used afterwards in the same handler. Hiding it
        // keeps the old card from showing beside the new one until the event loop deletes it.
        current->deleteLater();
        current->hide();
    }
    // `current` is a reference to the owner's m_content, so this assignment is what the next call
    // will see as the old card. On the very first build it was null and there was nothing to
    // remove.
    current = card;
    layout->addWidget(card);
    // Focus is moved only if the old focused control had a name to search for and the owner is on
    // screen. Otherwise a background update of a hidden page could pull the focus to itself.
    if (focusedName.isEmpty() || !owner->isVisible()) {
        return;
    }
    if (auto* namesake = card->findChild<QWidget*>(focusedName); namesake != nullptr && namesake->isEnabled()) {
        // A widget added to a parent that is already visible is not shown at once by the layout.
        // Showing the card first lets the focus request take effect immediately.
        card->show();
        namesake->setFocus(Qt::OtherFocusReason);
    }
}

void openHistory(QWidget* context, SystemSettingHistoryDialogOptions options)
{
    detach(SystemSettingHistoryDialog::open(context, std::move(options)));
}

using HistoryLoad = QCoro::Task<AuditLogQueryResultDto> (UserSettingController::*)(std::int64_t, std::int64_t);
using SettingSave = QCoro::Task<> (UserSettingController::*)();

// The card's change history button, only for those who may see it; the history loads through the
// controller while the settings page is open.
QWidget* historyButton(QWidget* owner,
                       UserSettingController& controller,
                       SystemSettingHistoryDialogOptions options,
                       HistoryLoad load)
{
    // Null means that the card gets no history button. The callers pass the result straight to
    // SettingCard, just as the cache card passes a literal null.
    if (!controller.canAccessPrivilegedSettings()) {
        return nullptr;
    }
    const QPointer<UserSettingController> target(&controller);
    // The loader runs whenever the dialog asks for a page, which can be after the controller is
    // gone, so the pointer is checked on each call. As the lambda is a coroutine, the StateError
    // is stored in the returned task and reaches whoever awaits it, rather than being thrown at
    // the call itself.
    options.loader = [target, load](std::int64_t pageIndex,
                                    std::int64_t pageSize) -> QCoro::Task<AuditLogQueryResultDto> {
        if (!target) {
            throw StateError(QStringLiteral("设置页已关闭"));
        }
        co_return co_await (target.data()->*load)(pageIndex, pageSize);
    };
    // The closure owns the options and hands openHistory() a copy on each tap, so the button can
    // open the dialog repeatedly with the same titles, labels and loader.
    return settingHistoryButton([owner, target, options = std::move(options)] {
        if (!target) {
            return;
        }
        openHistory(owner, options);
    });
}

// The card's "保存" button, only where the user may edit; a tap runs the controller's save.
QWidget* cardSaveButton(bool editable, bool loading, bool saving, UserSettingController& controller, SettingSave save)
{
    if (!editable) {
        return nullptr;
    }
    const QPointer<UserSettingController> target(&controller);
    // The button works only when neither flag is set: while loading it reads "保存" but is disabled,
    // while saving it reads "保存中" and is disabled. The tap detaches the save and returns at once,
    // so progress shows through the saving flag and the rebuild it causes, not through the tap
    // action.
    return saveButton(saving ? QStringLiteral("保存中") : QStringLiteral("保存"), !loading && !saving, [target, save] {
        if (target) {
            detach((target.data()->*save)());
        }
    });
}

// A row of number fields edited together: (text, label, placeholder) each.
using NumberInputs = std::vector<std::tuple<Observable<QString>*, QString, QString>>;

// Builds one fixed-width field per entry, in order. Each observable pointer is dereferenced
// without a check, so it must be non-null and must outlive the row; the callers pass members of
// the controller.
QWidget* numberFieldRow(const NumberInputs& inputs, bool enabled, QWidget* parent)
{
    auto* fields = new QWidget(parent);
    auto* row = new QHBoxLayout(fields);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    for (const auto& [text, label, placeholder] : inputs) {
        auto* field = new SettingTextField(*text, label, placeholder, true, 0, 172, fields);
        field->setEnabled(enabled);
        row->addWidget(field);
    }
    row->addStretch(1);
    return fields;
}

// A card that is built anew whenever one of `sources` changes.
template <typename... Sources>
void rebuildOnChange(SubscriptionBag& subscriptions, const std::function<void()>& rebuild, Sources&... sources)
{
    (subscriptions.add(sources.listen([rebuild](const auto&) { rebuild(); })), ...);
    // The first build comes after the subscriptions, so a card exists as soon as the constructor
    // returns. Each source triggers its own rebuild: an operation that changes both the saving
    // flag and the model rebuilds the card twice. The callback therefore has to cope with states
    // in between.
    rebuild();
}

} // namespace

SettingPerformanceLogWidget::SettingPerformanceLogWidget(UserSettingController& controller, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingPerformanceLogWidget"));
    auto* toggle = new SettingSwitch;
    toggle->setObjectName(QStringLiteral("performance-log-switch"));
    toggle->setChecked(controller.state.performanceLogEnabled.get());
    QPointer<UserSettingController> target(&controller);
    // `clicked` is emitted for user action only, not for setChecked(). The listener below can thus
    // mirror the stored value into the switch without starting another save.
    connect(toggle, &QAbstractButton::clicked, this, [target](bool value) {
        if (target) {
            detach(target->setPerformanceLogEnabled(value));
        }
    });
    // The listener holds a raw pointer to the switch. The subscription bag is a member of this
    // widget, so it is destroyed before the QWidget base deletes the child widgets.
    m_subscriptions.add(
        controller.state.performanceLogEnabled.listen([toggle](const bool& value) { toggle->setChecked(value); }));
    auto* tile = new SettingTile({.icon = QStringLiteral("speed"),
                                  .title = QStringLiteral("性能日志"),
                                  .subtitle = QStringLiteral("记录实时数据接收到界面渲染及 PDF 生成耗时，仅保存在本机"),
                                  .toggle = toggle});
    settingPlainColumn(this)->addWidget(new SettingCard(QStringLiteral("性能诊断"), tile));
}

// Works on the ConfigStore from the service registry instead of the settings controller. The store
// is looked up again for each user action, and both controls are saved by their own coroutine and
// then brought back to the stored values by refresh().
SettingEcgDisplayModeWidget::SettingEcgDisplayModeWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingEcgDisplayModeWidget"));
    auto* body = new QWidget;
    auto* column = settingPlainColumn(body);
    // The project's drop-down draws its menu inside the window: a separate top-level pop-up of
    // the platform is an empty black box on a display without a compositing manager.
    const QPointer<SettingEcgDisplayModeWidget> self(this);
    std::vector<DropdownItem> modes;
    for (const EcgDisplayMode mode : {EcgDisplayMode::child, EcgDisplayMode::normal}) {
        // Each item carries the enum's integer value. The change callback casts it back and
        // refresh() selects by the same integer, so the three places must agree on this encoding.
        modes.push_back(buildDropdownTextItem(label(mode), static_cast<int>(mode)));
    }
    m_mode = new AppDropdown(
        std::move(modes),
        QStringLiteral("显示模式"),
        [self](const QVariant& value) {
            auto* store = registry().tryFind<ConfigStore>();
            if (!self || store == nullptr || !value.isValid()) {
                return;
            }
            const auto mode = static_cast<EcgDisplayMode>(value.toInt());
            // The coroutine lambda captures nothing and gets its data as parameters. Parameters
            // are copied into the coroutine frame, while captures would live in the temporary
            // lambda object, which is gone once this statement ends and the save is still waiting.
            detach([](QPointer<SettingEcgDisplayModeWidget> view,
                      ConfigStore* config,
                      EcgDisplayMode chosen) -> QCoro::Task<> {
                const bool saved = co_await config->setEcgDisplayMode(chosen);
                // The widget may be destroyed during the save, so it is checked before any use.
                // The refresh runs after success and failure alike: if saving a change from child
                // to normal fails, the drop-down returns to whatever mode the store holds, and the
                // toast explains why.
                if (!view) {
                    co_return;
                }
                view->refresh();
                if (!saved) {
                    ToastService::error(QStringLiteral("显示模式保存失败，请重试"), view);
                }
            }(self, store, mode));
        },
        {},
        DropdownOptions{.contentHorizontalPadding = 12},
        body);
    m_mode->setObjectName(QStringLiteral("ecgDisplayModeDropdown"));
    m_mode->setFixedSize(240, 36);
    column->addWidget(m_mode);
    column->addWidget(
        note(QStringLiteral("儿童模式显示 CH1–CH4，普通模式显示 CH1–CH8。应用于预览和回放，保存在本机。"), body));
    m_autoScale = new SettingSwitch;
    m_autoScale->setObjectName(QStringLiteral("pvdf-auto-scale-switch"));
    column->addWidget(new SettingTile(
        {.icon = QStringLiteral("height"),
         .title = QStringLiteral("PVDF Y 轴自动适应"),
         .subtitle = QStringLiteral(
             "预览按当前数据最小值、最大值缩放，上下各留波动范围的 10%；关闭时固定为 −0.2～3.5 V。选择保存在本机。"),
         .toggle = m_autoScale}));
    settingPlainColumn(this)->addWidget(new SettingCard(QStringLiteral("波形显示"), body));

    // Follows the same path as the mode drop-down: save, check that the widget still exists,
    // refresh from the store, then report a failure. The refresh is needed because a click has
    // already flipped the switch before the result is known.
    connect(m_autoScale, &QAbstractButton::clicked, this, [self](bool value) {
        auto* store = registry().tryFind<ConfigStore>();
        if (!self || store == nullptr) {
            return;
        }
        detach([](QPointer<SettingEcgDisplayModeWidget> view, ConfigStore* config, bool chosen) -> QCoro::Task<> {
            const bool saved = co_await config->setPvdfAutoScale(chosen);
            if (!view) {
                co_return;
            }
            view->refresh();
            if (!saved) {
                ToastService::error(QStringLiteral("PVDF Y 轴设置保存失败，请重试"), view);
            }
        }(self, store, value));
    });
    // The saving flags are watched as well as the values, so each control is locked during its own
    // save and released afterwards. Without a store nothing is subscribed, and the refresh() below
    // disables both controls.
    if (auto* store = registry().tryFind<ConfigStore>()) {
        const auto repaint = [this](const auto&) { refresh(); };
        m_subscriptions.add(store->ecgDisplayMode.listen(repaint));
        m_subscriptions.add(store->pvdfAutoScale.listen(repaint));
        m_subscriptions.add(store->isSavingEcgDisplayMode.listen(repaint));
        m_subscriptions.add(store->isSavingPvdfAutoScale.listen(repaint));
    }
    refresh();
}

// Copies the store's state into the two controls. The flags are independent: saving the display
// mode locks the drop-down but leaves the auto-scale switch usable.
void SettingEcgDisplayModeWidget::refresh()
{
    const auto* store = registry().tryFind<ConfigStore>();
    if (store == nullptr) {
        m_mode->setEnable(false);
        m_autoScale->setEnabled(false);
        return;
    }
    m_mode->setValue(static_cast<int>(store->ecgDisplayMode.get()));
    m_mode->setEnable(!store->isSavingEcgDisplayMode.get());
    m_autoScale->setChecked(store->pvdfAutoScale.get());
    m_autoScale->setEnabled(!store->isSavingPvdfAutoScale.get());
}

SettingVitalSignAlarmThresholdWidget::SettingVitalSignAlarmThresholdWidget(UserSettingController& controller,
                                                                           QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("settingVitalSignAlarmThresholdWidget"));
    // Installs the layout that replaceCard() expects. It has to come before rebuildOnChange(),
    // which builds the first card right away.
    settingPlainColumn(this, 0);
    UserSettingState& s = controller.state;
    // The text observables of the input fields are left out of the sources on purpose of
    // behaviour: typing must not rebuild the card, as that would replace the field under the
    // user's cursor.
    rebuildOnChange(
        m_subscriptions,
        [this] { rebuild(); },
        s.vitalSignAlarmThresholdLoading,
        s.vitalSignAlarmThresholdSaving,
        s.vitalSignAlarmThresholdError,
        s.vitalSignUseGlobalThresholds,
        s.vitalSignAlarmThresholdSetting);
}

// Takes one snapshot of state and permissions, builds a complete card from it and swaps it in. The
// ward view and the global view share this code; they differ in texts and in the box for following
// the global thresholds, which exists only for an editable ward view.
void SettingVitalSignAlarmThresholdWidget::rebuild()
{
    UserSettingController& c = m_controller;
    const UserSettingState& s = c.state;
    const bool wardView = c.isWardThresholdSetting();
    const bool editable = c.canEditVitalSignAlarmThresholdSetting();
    const bool loading = s.vitalSignAlarmThresholdLoading.get();
    const bool saving = s.vitalSignAlarmThresholdSaving.get();
    const bool useGlobal = s.vitalSignUseGlobalThresholds.get();
    const VitalSignAlarmThresholdSettingModel model = s.vitalSignAlarmThresholdSetting.get();
    const QPointer<UserSettingController> target(&c);

    auto* body = new QWidget;
    auto* column = settingPlainColumn(body);
    column->addWidget(
        note(wardView ? QStringLiteral("所属科室：") + c.thresholdSettingWardName() + QStringLiteral("；仅影响本科室。")
                      : QStringLiteral("全局默认阈值，仅超级管理员可修改；科室可单独设置。"),
             body));
    addStatus(column, body, loading, s.vitalSignAlarmThresholdError.get());
    // Until the model has come from the server the chips read "未加载", so defaults are not mistaken
    // for real limits. Once loaded, a lower limit of 50 and an upper limit of 120 give "50-120
    // bpm".
    const auto range = [&model](std::int64_t lower, std::int64_t upper, const QString& unit) {
        return model.loadedFromServer ? QString::number(lower) + QLatin1Char('-') + QString::number(upper) + unit
                                      : QStringLiteral("未加载");
    };
    column->addWidget(
        chipRow({{QStringLiteral("心率"), range(model.heartRateLower, model.heartRateUpper, QStringLiteral(" bpm"))},
                 {QStringLiteral("呼吸率"),
                  range(model.respirationRateLower, model.respirationRateUpper, QStringLiteral(" BrPM"))}},
                body));
    if (editable) {
        if (wardView) {
            auto* follow = new QCheckBox(QStringLiteral("使用全局默认阈值"), body);
            follow->setObjectName(QStringLiteral("useGlobalThresholdsCheckBox"));
            follow->setFont(AppTheme::font(14));
            follow->setChecked(useGlobal);
            follow->setEnabled(!saving);
            connect(follow, &QCheckBox::clicked, follow, [target, follow](bool value) {
                if (!target) {
                    return;
                }
                // This call can change the flag and so replace the card while the handler is still
                // running. The box stays valid for the next lines because replaceCard() defers the
                // deletion.
                target->setVitalSignUseGlobalThresholds(value);
                // A change the controller refused leaves the box showing the flag as it stands.
                follow->setChecked(target->state.vitalSignUseGlobalThresholds.get());
            });
            column->addWidget(follow);
            column->addWidget(note(useGlobal ? QStringLiteral("全局修改后自动跟随；取消勾选可单独设置。")
                                             : QStringLiteral("独立设置，不随全局阈值变化。"),
                                   body));
        }
        // The number fields are locked while the ward follows the global values, since its own
        // limits do not apply then. The box and the reason field depend on saving alone, so the
        // user can still switch modes and give a reason. In the global view the `useGlobal` flag
        // has no effect here.
        const bool inputsEnabled = !saving && !loading && !(wardView && useGlobal);
        // The placeholders show the permitted range of each limit. The range for the lower heart
        // rate limit comes from controller methods, those of the other three straight from the
        // model.
        const NumberInputs inputs = {
            {&c.heartRateLowerController,
             QStringLiteral("心率下限（bpm）"),
             settingRangeText(c.minConfigurableHeartRateLower(), c.maxConfigurableHeartRateLower())},
            {&c.heartRateUpperController,
             QStringLiteral("心率上限（bpm）"),
             settingRangeText(model.minHeartRateUpper, model.maxHeartRateUpper)},
            {&c.respirationRateLowerController,
             QStringLiteral("呼吸率下限（BrPM）"),
             settingRangeText(model.minRespirationRateLower, model.maxRespirationRateLower)},
            {&c.respirationRateUpperController,
             QStringLiteral("呼吸率上限（BrPM）"),
             settingRangeText(model.minRespirationRateUpper, model.maxRespirationRateUpper)},
        };
        column->addWidget(numberFieldRow(inputs, inputsEnabled, body));
        column->addWidget(reasonField(c.vitalSignThresholdReasonController, !saving, body));
    }

    // The field labels map the property names used in the audit records to the captions shown in
    // the dialog. A property added to this setting needs an entry here to get a caption.
    QWidget* history = historyButton(
        this,
        c,
        {.title = wardView ? QStringLiteral("本科室报警阈值修改历史") : QStringLiteral("全局报警阈值修改历史"),
         .subtitle = QStringLiteral("查看历次阈值变更及修改原因"),
         .emptyHint = QStringLiteral("保存新的报警阈值后，修改原因和前后值会显示在这里"),
         .fieldLabels = {{QStringLiteral("HeartRateAlarmLowerLimit"), QStringLiteral("心率下限")},
                         {QStringLiteral("HeartRateAlarmUpperLimit"), QStringLiteral("心率上限")},
                         {QStringLiteral("RespirationRateAlarmLowerLimit"), QStringLiteral("呼吸率下限")},
                         {QStringLiteral("RespirationRateAlarmUpperLimit"), QStringLiteral("呼吸率上限")},
                         {QStringLiteral("UseGlobalThresholds"), QStringLiteral("使用全局默认阈值")}}},
        &UserSettingController::loadVitalSignAlarmThresholdHistory);
    QWidget* save =
        cardSaveButton(editable, loading, saving, c, &UserSettingController::saveVitalSignAlarmThresholdSetting);
    auto* card = new SettingCard(
        wardView ? QStringLiteral("本科室生命体征报警阈值") : QStringLiteral("生命体征报警阈值"), body, history, save);
    replaceCard(this, m_content, card);
}

SettingAutoLogoutWidget::SettingAutoLogoutWidget(UserSettingController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("settingAutoLogoutWidget"));
    settingPlainColumn(this, 0);
    UserSettingState& s = controller.state;
    // The minutes and reason texts are not sources, so editing them leaves the card standing. Only
    // loading, saving, error and the model replace it.
    rebuildOnChange(
        m_subscriptions,
        [this] { rebuild(); },
        s.autoLogoutLoading,
        s.autoLogoutSaving,
        s.autoLogoutError,
        s.autoLogoutSetting);
}

// The chips are shown to everyone, the fields and the save button only to users who may edit. With
// a timeout of 30 the first chip reads "30 分钟"; the status chip is a fixed text and does not
// follow the state.
void SettingAutoLogoutWidget::rebuild()
{
    UserSettingController& c = m_controller;
    const UserSettingState& s = c.state;
    const AutoLogoutSettingModel model = s.autoLogoutSetting.get();
    const bool loading = s.autoLogoutLoading.get();
    const bool saving = s.autoLogoutSaving.get();
    const bool editable = c.canEditAutoLogoutSetting();
    // The same range text serves as the chip and as the field's placeholder, so the two cannot
    // disagree.
    const QString range = settingRangeText(model.minMinutes, model.maxMinutes);

    auto* body = new QWidget;
    auto* column = settingPlainColumn(body);
    addStatus(column, body, loading, s.autoLogoutError.get());
    column->addWidget(
        chipRow({{QStringLiteral("当前时间"), QString::number(model.timeoutMinutes) + QStringLiteral(" 分钟")},
                 {QStringLiteral("允许范围"), range + QStringLiteral(" 分钟")},
                 {QStringLiteral("状态"), QStringLiteral("默认启用")}},
                body));
    if (editable) {
        auto* minutes = new SettingTextField(
            c.autoLogoutMinutesController, QStringLiteral("自动注销时间（分钟）"), range, true, 0, 172, body);
        minutes->setObjectName(QStringLiteral("autoLogoutMinutesField"));
        // Only saving locks the fields. During loading they stay open, while cardSaveButton()
        // keeps the save button disabled until the load ends.
        minutes->setEnabled(!saving);
        column->addWidget(minutes);
        column->addWidget(reasonField(c.autoLogoutReasonController, !saving, body));
    }
    QWidget* history =
        historyButton(this,
                      c,
                      {.title = QStringLiteral("自动注销修改历史"),
                       .subtitle = QStringLiteral("查看历次自动注销时间变更及修改原因"),
                       .emptyHint = QStringLiteral("保存新的自动注销时间后，修改原因和前后值会显示在这里"),
                       .fieldLabels = {{QStringLiteral("AutoLogoutTimeoutMinutes"), QStringLiteral("自动注销时间")}}},
                      &UserSettingController::loadAutoLogoutHistory);
    QWidget* save = cardSaveButton(editable, loading, saving, c, &UserSettingController::saveAutoLogoutSetting);
    replaceCard(this, m_content, new SettingCard(QStringLiteral("自动注销"), body, history, save));
}

SettingPasswordLifecycleWidget::SettingPasswordLifecycleWidget(UserSettingController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("settingPasswordLifecycleWidget"));
    settingPlainColumn(this, 0);
    UserSettingState& s = controller.state;
    rebuildOnChange(
        m_subscriptions,
        [this] { rebuild(); },
        s.passwordLifecycleLoading,
        s.passwordLifecycleSaving,
        s.passwordLifecycleError,
        s.passwordLifecycleSetting);
}

// Shows the four password limits as chips and, for editors, as fields with their ranges. An expiry
// of 90, a warning of 7 and a history of 5 read "90 天", "提前 7 天" and "最近 5 次". As in the auto
// logout card, loading blocks saving but not typing.
void SettingPasswordLifecycleWidget::rebuild()
{
    UserSettingController& c = m_controller;
    const UserSettingState& s = c.state;
    const PasswordLifecycleSettingModel m = s.passwordLifecycleSetting.get();
    const bool loading = s.passwordLifecycleLoading.get();
    const bool saving = s.passwordLifecycleSaving.get();
    const bool editable = c.canEditPasswordLifecycleSetting();
    const QString days = QStringLiteral(" 天");

    auto* body = new QWidget;
    auto* column = settingPlainColumn(body);
    addStatus(column, body, loading, s.passwordLifecycleError.get());
    column->addWidget(chipRow(
        {{QStringLiteral("密码有效期"), QString::number(m.passwordExpireDays) + days},
         {QStringLiteral("到期提醒"), QStringLiteral("提前 ") + QString::number(m.passwordExpireWarningDays) + days},
         {QStringLiteral("未登录禁用"), QString::number(m.inactiveDisableDays) + days},
         {QStringLiteral("历史密码"),
          QStringLiteral("最近 ") + QString::number(m.passwordHistoryCount) + QStringLiteral(" 次")}},
        body));
    if (editable) {
        const NumberInputs inputs = {
            {&c.passwordExpireDaysController,
             QStringLiteral("密码有效期（天）"),
             settingRangeText(m.minPasswordExpireDays, m.maxPasswordExpireDays)},
            {&c.passwordExpireWarningDaysController,
             QStringLiteral("到期提醒提前（天）"),
             settingRangeText(m.minPasswordExpireWarningDays, m.maxPasswordExpireWarningDays)},
            {&c.inactiveDisableDaysController,
             QStringLiteral("未登录禁用（天）"),
             settingRangeText(m.minInactiveDisableDays, m.maxInactiveDisableDays)},
            {&c.passwordHistoryCountController,
             QStringLiteral("历史密码次数"),
             settingRangeText(m.minPasswordHistoryCount, m.maxPasswordHistoryCount)},
        };
        column->addWidget(numberFieldRow(inputs, !saving, body));
        column->addWidget(reasonField(c.passwordLifecycleReasonController, !saving, body));
    }
    QWidget* history = historyButton(
        this,
        c,
        {.title = QStringLiteral("密码生命周期修改历史"),
         .subtitle = QStringLiteral("查看历次密码策略变更及修改原因"),
         .emptyHint = QStringLiteral("保存新的密码生命周期策略后，修改原因和前后值会显示在这里"),
         .fieldLabels = {{QStringLiteral("PasswordExpireDays"), QStringLiteral("密码有效期")},
                         {QStringLiteral("PasswordExpireWarningDays"), QStringLiteral("到期提醒提前天数")},
                         {QStringLiteral("InactiveDisableDays"), QStringLiteral("未登录禁用天数")},
                         {QStringLiteral("PasswordHistoryCount"), QStringLiteral("历史密码次数")}}},
        &UserSettingController::loadPasswordLifecycleHistory);
    QWidget* save = cardSaveButton(editable, loading, saving, c, &UserSettingController::savePasswordLifecycleSetting);
    replaceCard(this, m_content, new SettingCard(QStringLiteral("密码生命周期"), body, history, save));
}

// Builds the card once and keeps pointers to the parts that change. All of them must be set before
// the closing refresh(), which uses each one without a check.
SettingCacheWidget::SettingCacheWidget(UserSettingController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("settingCacheWidget"));
    auto* body = new QWidget;
    auto* column = settingPlainColumn(body);
    m_loadingLine = progressLine(body);
    column->addWidget(m_loadingLine);
    m_error = new SettingHintBox(body);
    m_error->setObjectName(QStringLiteral("cacheErrorHint"));
    column->addWidget(m_error);
    m_size = new SettingMetricChip(QStringLiteral("缓存占用"), {}, body);
    m_size->setObjectName(QStringLiteral("cacheSizeChip"));
    column->addWidget(m_size, 0, Qt::AlignLeft);
    m_clearingBar = progressLine(body, 6);
    column->addWidget(m_clearingBar);
    const QPointer<UserSettingController> target(&controller);
    const QPointer<SettingCacheWidget> self(this);
    // The action returns the task instead of detaching it, so the button receives something it can
    // await. The card itself is passed along only after both pointers are checked, since either
    // object may be gone by the time of a tap.
    m_clear = saveButton(QStringLiteral("清理缓存"), true, [target, self]() -> QCoro::Task<> {
        if (target && self) {
            co_await target->clearCache(self);
        }
    });
    m_clear->setObjectName(QStringLiteral("clearCacheButton"));
    m_clear->setButtonWidth(110);
    settingPlainColumn(this)->addWidget(new SettingCard(QStringLiteral("缓存管理"), body, nullptr, m_clear));
    const auto repaint = [this](const auto&) { refresh(); };
    m_subscriptions.add(controller.state.cacheLoading.listen(repaint));
    m_subscriptions.add(controller.state.cacheClearing.listen(repaint));
    m_subscriptions.add(controller.state.cacheError.listen(repaint));
    m_subscriptions.add(controller.state.cacheSizeBytes.listen(repaint));
    refresh();
}

// Maps the cache state onto the existing widgets, whichever of the four observables changed. It is
// safe to repeat because it sets every property from current state and does not depend on the
// previous look.
void SettingCacheWidget::refresh()
{
    const UserSettingState& s = m_controller.state;
    const bool loading = s.cacheLoading.get();
    const bool clearing = s.cacheClearing.get();
    m_loadingLine->setVisible(loading);
    // Visibility is decided by the trimmed error, as in addStatus(). The message below is set even
    // for an empty error, which does not show because the box is then hidden.
    m_error->setVisible(!s.cacheError.get().trimmed().isEmpty());
    m_error->setMessage(QStringLiteral("加载失败：") + s.cacheError.get());
    // During loading the chip shows "读取中..." in place of the last known size, so an outdated
    // figure is not taken for the current one.
    m_size->setValue(loading ? QStringLiteral("读取中...") : formatBytesToMBGBTB(s.cacheSizeBytes.get(), 1));
    m_clearingBar->setVisible(clearing);
    m_clear->setLoading(false);
    // Clearing is blocked while the size is being read and while another clear is running. The
    // label changes only for the second case, so during loading the button is disabled but still
    // reads "清理缓存".
    m_clear->setButtonEnabled(!loading && !clearing);
    m_clear->setLabel(clearing ? QStringLiteral("清理中") : QStringLiteral("清理缓存"));
}

} // namespace qv
