// The server-held settings of the system section: alarm thresholds, auto logout and password
// lifecycle, their loads, saves and change history.

#include "common/apis/audit_api.h"
#include "common/apis/http_types.h"
#include "common/apis/setting_api.h"
#include "common/services/session_idle_timeout_service.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/store/user_store.h"
#include "common/utils/role_display.h"
#include "common/utils/user_error_text.h"
#include "common/widgets/toast_service.h"
#include "global/global.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"
#include "user_setting_controller.h"

#include <chrono>

namespace qv {

namespace {

// A whole number typed into a digits-only field ("05" is 5); nothing for anything else.
std::optional<std::int64_t> serverWholeNumber(const QString& text)
{
    bool ok = false;
    // The conversion fails on an empty text, on "12a" and on a number beyond 64 bits, and each of
    // these gives nothing. A sign is accepted, so "-5" passes here and is left to the range check.
    const qlonglong value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

bool outsideRange(std::int64_t value, std::int64_t min, std::int64_t max)
{
    // Both ends belong to the range: with 5 to 60, the values 5 and 60 pass while 4 and 61 are
    // outside.
    return value < min || value > max;
}

// The result of one threshold load with its exception turned into text: `setting` is filled on
// success, `failure` when the load threw.
struct ThresholdOutcome
{
    std::optional<VitalSignAlarmThresholdSettingModel> setting;
    QString failure;
};

// Never fails, so two loads can run together and both be awaited.
QCoro::Task<ThresholdOutcome> loadWardOutcome(VitalSignAlarmThresholdService* service, std::int64_t wardId)
{
    ThresholdOutcome outcome;
    try {
        outcome.setting = co_await service->loadWard(wardId);
    } catch (const Exception& e) {
        outcome.failure = e.message();
    }
    co_return outcome;
}

// A failure of the HTTP client was shown by the client; any other failure is shown in its text
// form ("Exception: ...", "Bad state: ...").
void showSaveFailure(const std::exception_ptr& failure)
{
    // The stored exception is thrown again just to sort it by type. The first matching handler
    // wins, so HttpFailure has to stay ahead of the broader types, or its message would appear a
    // second time.
    try {
        std::rethrow_exception(failure);
    } catch (const HttpFailure&) {
    } catch (const Exception& e) {
        ToastService::error(userErrorText(e.text(), QStringLiteral("保存失败"), QStringLiteral("setting save")));
    } catch (const std::exception& e) {
        ToastService::error(userErrorText(e, QStringLiteral("保存失败"), QStringLiteral("setting save")));
    }
}

// Runs after a load and after a save, so the inputs end up with the numbers the server returned
// and not with what was typed.
void setPasswordLifecycleFields(UserSettingController& controller, const PasswordLifecycleSettingModel& setting)
{
    controller.passwordExpireDaysController.set(QString::number(setting.passwordExpireDays));
    controller.passwordExpireWarningDaysController.set(QString::number(setting.passwordExpireWarningDays));
    controller.inactiveDisableDaysController.set(QString::number(setting.inactiveDisableDays));
    controller.passwordHistoryCountController.set(QString::number(setting.passwordHistoryCount));
}

// The load flow of a card's server-held setting: a load that starts while one runs does nothing;
// the busy flag stands and the error is empty while it runs. A received setting is shown and handed
// to `apply`; a failure, or the built-in default standing in for the server's rule (neither shown as
// the server's nor applied), becomes the card's error. Nothing is touched once `owner` is gone.
template <typename Model, typename Fetch, typename Apply>
QCoro::Task<> loadServerSetting(QPointer<QObject> owner,
                                Observable<bool>& loading,
                                Observable<QString>& error,
                                Observable<Model>& setting,
                                Fetch fetch,
                                Apply apply)
{
    // Nothing suspends between this test and raising the flag, so two callers cannot both get
    // through.
    if (loading.get()) {
        co_return;
    }
    loading.set(true);
    error.set(QString());
    QString failure;
    std::optional<Model> loaded;
    try {
        loaded = co_await fetch();
    } catch (const Exception& e) {
        failure = e.message();
    }
    // In both callers the observables passed by reference are part of the owner's state. They
    // dangle once it is gone, so this test has to come before the first use after the await.
    if (!owner) {
        co_return;
    }
    // Dropping the value sends the default down the error branch with its refusal text, so neither
    // the shown setting nor `apply` sees it.
    if (loaded && !loaded->loadedFromServer) {
        failure = loaded->refusalMessage;
        loaded.reset();
    }
    if (loaded) {
        setting.set(*loaded);
        setting.refresh();
        apply(*loaded);
    } else {
        error.set(failure);
    }
    loading.set(false);
}

// The save flow of a card's server-held setting once its inputs passed: the busy flag stands while
// `request` runs; the saved setting is shown and handed to `apply`, then `saved` shows and the audit
// list refreshes. A failure is shown as showSaveFailure does. Nothing is touched once `owner` is gone.
template <typename Model, typename Request, typename Apply, typename AfterSave>
QCoro::Task<> saveServerSetting(QPointer<QObject> owner,
                                Observable<bool>& saving,
                                Observable<Model>& setting,
                                Request request,
                                Apply apply,
                                QString savedText,
                                AfterSave afterSave)
{
    // There is no busy test here, because both callers have refused a second save already. QCoro
    // tasks start at once, so the flag goes up before anything can suspend after their test.
    saving.set(true);
    std::exception_ptr failure;
    try {
        const Model saved = co_await request();
        if (!owner) {
            co_return;
        }
        setting.set(saved);
        setting.refresh();
        apply(saved);
        ToastService::success(savedText);
        // The busy flag stays up through this refresh, so another save is refused until the change
        // history has been asked for again.
        co_await afterSave();
    } catch (...) {
        // Keeping the exception instead of letting it out makes sure the flag is lowered below
        // after a failure too.
        failure = std::current_exception();
    }
    // Tested once more because the owner may also have gone during the refresh, or while a request
    // that failed was running.
    if (!owner) {
        co_return;
    }
    if (failure) {
        showSaveFailure(failure);
    }
    saving.set(false);
}

} // namespace

bool UserSettingController::isWardThresholdSetting() const
{
    const QStringList held = roles();
    // An administrator who is also a super administrator gets the global view; the ward view is
    // for the plain administrator.
    return userStore() != nullptr && held.contains(adminRole) && !held.contains(superAdminRole);
}

std::int64_t UserSettingController::thresholdSettingWardId() const
{
    // Ward 0 stands for the global setting. In the ward view the number comes from the profile as
    // it is, so an account without a ward can yield a value below 1, which callers have to test.
    return isWardThresholdSetting() ? userStore()->profile.get().wardId : 0;
}

QString UserSettingController::thresholdSettingWardName() const
{
    return isWardThresholdSetting() ? userStore()->profile.get().wardName : QString();
}

// Editing needs the right role and also a model that belongs to it: a ward administrator of ward 7
// may edit when the model shown is that of ward 7, a super administrator when it is that of ward
// 0. This keeps a save from writing one scope's numbers into another.
bool UserSettingController::canEditVitalSignAlarmThresholdSetting() const
{
    if (userStore() == nullptr) {
        return false;
    }
    const VitalSignAlarmThresholdSettingModel& model = state.vitalSignAlarmThresholdSetting.get();
    if (isWardThresholdSetting()) {
        const std::int64_t wardId = thresholdSettingWardId();
        // The test for a ward below 1 is needed beside the comparison: an account with ward 0
        // would otherwise match the global model and be allowed to edit it.
        if (wardId < 1 || wardId != model.wardId) {
            return false;
        }
    } else if (!roles().contains(superAdminRole) || model.wardId != 0) {
        return false;
    }
    // Limits that did not come from the server are not a base for editing, and neither are those a
    // running load is about to replace.
    return model.loadedFromServer && model.canEdit && !state.vitalSignAlarmThresholdLoading.get();
}

std::int64_t UserSettingController::minConfigurableHeartRateLower() const
{
    // The simple edition has fixed limits for the lower heart rate, 40 to 100, whatever the server
    // sends; otherwise the loaded model sets them. Saving uses this pair for its range check and
    // for the message, so the two agree.
    return Global::isSimpleEdition() ? 40 : state.vitalSignAlarmThresholdSetting.get().minHeartRateLower;
}

std::int64_t UserSettingController::maxConfigurableHeartRateLower() const
{
    return Global::isSimpleEdition() ? 100 : state.vitalSignAlarmThresholdSetting.get().maxHeartRateLower;
}

bool UserSettingController::canEditAutoLogoutSetting() const
{
    // The role and the server's own permission must both allow it.
    return canAccessPrivilegedSettings() && state.autoLogoutSetting.get().canEdit;
}

bool UserSettingController::canEditPasswordLifecycleSetting() const
{
    return canAccessPrivilegedSettings() && state.passwordLifecycleSetting.get().canEdit;
}

bool UserSettingController::isThresholdLoadCurrent(std::uint64_t generation, quint64 sessionCounter) const
{
    // Tells a coroutine whether its result still counts: the controller is open, no newer load has
    // started and the session is the same. It reads members, so after an await callers test their
    // QPointer first, and the service must not be null.
    return !isClosed() && generation == thresholdLoadGeneration
           && m_thresholdService->sessionCounter.get() == sessionCounter;
}

QCoro::Task<> UserSettingController::loadVitalSignAlarmThresholdSetting()
{
    // A load during a save would raise the generation and make the save's answer count as stale,
    // so it is refused.
    if (state.vitalSignAlarmThresholdSaving.get() || m_thresholdService == nullptr) {
        co_return;
    }
    const QPointer<UserSettingController> self(this);
    // The generation, the session and the ward are fixed before the first await, as the later
    // checks and requests must refer to the moment the load began.
    const std::uint64_t generation = ++thresholdLoadGeneration;
    const quint64 sessionCounter = m_thresholdService->sessionCounter.get();
    const std::int64_t wardId = thresholdSettingWardId();
    const bool wardView = isWardThresholdSetting();

    // The limits of the previous ward or session are taken down before the request, so they cannot
    // pass for the new ones while it runs or after it fails.
    state.vitalSignAlarmThresholdSetting.set(VitalSignAlarmThresholdService::builtInDefault());
    globalThresholdSetting.reset();
    state.vitalSignUseGlobalThresholds.set(false);
    vitalSignThresholdReasonController.set(QString());
    state.vitalSignAlarmThresholdLoading.set(true);
    state.vitalSignAlarmThresholdError.set(QString());
    // Nothing has been awaited since the generation was taken, so only code run by the assignments
    // above can have made this load stale. It then stops before sending a request.
    if (!isThresholdLoadCurrent(generation, sessionCounter)) {
        co_return;
    }

    QString failure;
    // Without this test a ward account with ward 0 would ask for the global setting and show it as
    // its own.
    if (wardView && wardId < 1) {
        failure = QStringLiteral("账号未绑定有效科室，无法设置科室阈值");
    } else {
        VitalSignAlarmThresholdService* service = m_thresholdService;
        // Both requests leave before either answer is awaited.
        QCoro::Task<ThresholdOutcome> wardLoad = loadWardOutcome(service, wardId);
        std::optional<QCoro::Task<ThresholdOutcome>> globalLoad;
        // The ward view needs the global limits as well, for the switch that follows them. Ward 7
        // loads 7 and 0; the global view loads 0 once, and that answer serves as both.
        if (wardId > 0) {
            globalLoad.emplace(loadWardOutcome(service, 0));
        }
        const ThresholdOutcome ward = co_await std::move(wardLoad);
        ThresholdOutcome global = ward;
        if (globalLoad) {
            global = co_await std::move(*globalLoad);
        }
        // A stale load leaves the loading flag alone, since it now belongs to the newer one.
        if (!self || !isThresholdLoadCurrent(generation, sessionCounter)) {
            co_return;
        }
        // The ward's failure is named first when both loads failed. Nothing is shown unless both
        // settings arrived, because the switch cannot work without the global limits.
        failure = !ward.failure.isEmpty() ? ward.failure : global.failure;
        if (failure.isEmpty() && ward.setting && global.setting) {
            globalThresholdSetting = global.setting;
            syncVitalSignAlarmThresholdControllers(*ward.setting);
        }
    }
    if (!failure.isEmpty()) {
        state.vitalSignAlarmThresholdError.set(failure);
    }
    state.vitalSignAlarmThresholdLoading.set(false);
}

void UserSettingController::syncVitalSignAlarmThresholdControllers(const VitalSignAlarmThresholdSettingModel& setting)
{
    // This model is also the base for saving: its ranges check the input and its values decide
    // whether anything has changed. The model, the switch and the inputs are therefore replaced
    // together.
    state.vitalSignAlarmThresholdSetting.set(setting);
    state.vitalSignAlarmThresholdSetting.refresh();
    state.vitalSignUseGlobalThresholds.set(setting.useGlobalThresholds);
    setVitalSignAlarmThresholdFields(setting);
}

void UserSettingController::setVitalSignAlarmThresholdFields(const VitalSignAlarmThresholdSettingModel& setting)
{
    // Fills the inputs alone and leaves the stored model as it is, which lets the switch show the
    // global numbers while the ward's own remain to return to.
    heartRateLowerController.set(QString::number(setting.heartRateLower));
    heartRateUpperController.set(QString::number(setting.heartRateUpper));
    respirationRateLowerController.set(QString::number(setting.respirationRateLower));
    respirationRateUpperController.set(QString::number(setting.respirationRateUpper));
}

void UserSettingController::setVitalSignUseGlobalThresholds(std::optional<bool> value)
{
    // A switch without a value, the global view, a setting that cannot be edited and a running
    // save all leave things unchanged.
    if (!value || !isWardThresholdSetting() || !canEditVitalSignAlarmThresholdSetting()
        || state.vitalSignAlarmThresholdSaving.get()) {
        return;
    }
    // On takes the global numbers, off the ward's own as last received. With a ward at 50 to 120
    // and global limits of 60 to 100, on fills in 60 and 100 and off brings back 50 and 120.
    // Numbers typed in between are lost, and nothing is sent until the save.
    const std::optional<VitalSignAlarmThresholdSettingModel> source =
        *value ? globalThresholdSetting : std::optional(state.vitalSignAlarmThresholdSetting.get());
    // Without loaded global limits the switch stays where it was, since there are no numbers to
    // show for it.
    if (!source || !source->loadedFromServer) {
        return;
    }
    state.vitalSignUseGlobalThresholds.set(*value);
    setVitalSignAlarmThresholdFields(*source);
}

QCoro::Task<> UserSettingController::loadAutoLogoutSetting()
{
    // The lambda that receives the loaded setting captures `this` unguarded. That holds because
    // loadServerSetting calls it only after finding the owner alive.
    QCoro::Task<> step = loadServerSetting(
        QPointer<QObject>(this),
        state.autoLogoutLoading,
        state.autoLogoutError,
        state.autoLogoutSetting,
        [] { return SettingAPI::getAutoLogoutSetting(); },
        [this](const AutoLogoutSettingModel& loaded) {
            autoLogoutMinutesController.set(QString::number(loaded.timeoutMinutes));
            // The idle timer takes over the server's minutes as soon as they are loaded, without
            // waiting for a save.
            SessionIdleTimeoutService::ensureRegistered().updateIdleTimeout(
                std::chrono::minutes(loaded.timeoutMinutes));
        });
    co_await std::move(step);
}

QCoro::Task<> UserSettingController::loadPasswordLifecycleSetting()
{
    QCoro::Task<> step = loadServerSetting(
        QPointer<QObject>(this),
        state.passwordLifecycleLoading,
        state.passwordLifecycleError,
        state.passwordLifecycleSetting,
        [] { return SettingAPI::getPasswordLifecycleSetting(); },
        [this](const PasswordLifecycleSettingModel& loaded) { setPasswordLifecycleFields(*this, loaded); });
    co_await std::move(step);
}

// The checks run from permission through input to reason; the first that fails gives one warning
// and nothing is sent. The range and the test for a change use the setting last received, not
// fixed limits.
QCoro::Task<> UserSettingController::saveAutoLogoutSetting()
{
    if (state.autoLogoutSaving.get()) {
        co_return;
    }
    if (!canAccessPrivilegedSettings()) {
        ToastService::warning(QStringLiteral("仅管理员或超级管理员可修改自动注销时间"));
        co_return;
    }
    const AutoLogoutSettingModel current = state.autoLogoutSetting.get();
    const auto minutes = serverWholeNumber(autoLogoutMinutesController.get());
    if (!minutes) {
        ToastService::warning(QStringLiteral("请输入自动注销时间"));
        co_return;
    }
    if (outsideRange(*minutes, current.minMinutes, current.maxMinutes)) {
        ToastService::warning(QStringLiteral("自动注销时间范围为 ")
                              + settingRangeText(current.minMinutes, current.maxMinutes) + QStringLiteral(" 分钟"));
        co_return;
    }
    // The numbers are compared, not the texts, so "030" against a stored 30 counts as unchanged.
    if (*minutes == current.timeoutMinutes) {
        ToastService::warning(QStringLiteral("自动注销时间未变化，无需保存"));
        co_return;
    }
    // A reason made of spaces alone counts as missing.
    const QString reason = autoLogoutReasonController.get().trimmed();
    if (reason.isEmpty()) {
        ToastService::warning(QStringLiteral("请填写修改原因"));
        co_return;
    }
    // The minutes and the reason are copied into the request, so typing in the fields while it
    // runs cannot alter what is sent.
    QCoro::Task<> step = saveServerSetting(
        QPointer<QObject>(this),
        state.autoLogoutSaving,
        state.autoLogoutSetting,
        [minutes = *minutes, reason] { return SettingAPI::updateAutoLogoutSetting(minutes, reason); },
        [this](const AutoLogoutSettingModel& saved) {
            autoLogoutMinutesController.set(QString::number(saved.timeoutMinutes));
            // The reason belongs to the change just saved; emptying the field makes the next
            // change ask for its own.
            autoLogoutReasonController.set(QString());
            SessionIdleTimeoutService::ensureRegistered().updateIdleTimeout(std::chrono::minutes(saved.timeoutMinutes),
                                                                            true);
        },
        QStringLiteral("自动注销时间已保存"),
        [this] { return refreshAuditAfterSave(); });
    co_await std::move(step);
}

// Follows the same order as the auto logout save, with four numbers that are sent together. Each
// is checked against its own range, and the warning days also against the expiry.
QCoro::Task<> UserSettingController::savePasswordLifecycleSetting()
{
    if (state.passwordLifecycleSaving.get()) {
        co_return;
    }
    if (!canAccessPrivilegedSettings()) {
        ToastService::warning(QStringLiteral("仅管理员或超级管理员可修改密码生命周期策略"));
        co_return;
    }
    const PasswordLifecycleSettingModel current = state.passwordLifecycleSetting.get();
    const auto expire = serverWholeNumber(passwordExpireDaysController.get());
    const auto warning = serverWholeNumber(passwordExpireWarningDaysController.get());
    const auto inactive = serverWholeNumber(inactiveDisableDaysController.get());
    const auto history = serverWholeNumber(passwordHistoryCountController.get());
    // All four numbers go out in one request, so a single unreadable field stops the save.
    if (!expire || !warning || !inactive || !history) {
        ToastService::warning(QStringLiteral("请输入完整的密码生命周期参数"));
        co_return;
    }
    const auto refuse = [](const QString& what, std::int64_t min, std::int64_t max, const QString& unit) {
        ToastService::warning(what + QStringLiteral("范围为 ") + settingRangeText(min, max) + unit);
    };
    const QString days = QStringLiteral(" 天");
    if (outsideRange(*expire, current.minPasswordExpireDays, current.maxPasswordExpireDays)) {
        refuse(QStringLiteral("密码有效期"), current.minPasswordExpireDays, current.maxPasswordExpireDays, days);
        co_return;
    }
    if (outsideRange(*warning, current.minPasswordExpireWarningDays, current.maxPasswordExpireWarningDays)) {
        refuse(QStringLiteral("到期提醒"),
               current.minPasswordExpireWarningDays,
               current.maxPasswordExpireWarningDays,
               days);
        co_return;
    }
    // Each value can be within its range and the pair still make no sense: with an expiry of 90
    // days, a warning 90 days ahead would show from the first day, so 89 is the most that passes.
    if (*warning >= *expire) {
        ToastService::warning(QStringLiteral("到期提醒提前天数必须小于密码有效期"));
        co_return;
    }
    if (outsideRange(*inactive, current.minInactiveDisableDays, current.maxInactiveDisableDays)) {
        refuse(QStringLiteral("长期未登录禁用"), current.minInactiveDisableDays, current.maxInactiveDisableDays, days);
        co_return;
    }
    if (outsideRange(*history, current.minPasswordHistoryCount, current.maxPasswordHistoryCount)) {
        refuse(QStringLiteral("历史密码复用限制"),
               current.minPasswordHistoryCount,
               current.maxPasswordHistoryCount,
               QStringLiteral(" 次"));
        co_return;
    }
    // One changed number is enough to go on; the save is refused when all four equal the stored
    // ones.
    if (*expire == current.passwordExpireDays && *warning == current.passwordExpireWarningDays
        && *inactive == current.inactiveDisableDays && *history == current.passwordHistoryCount) {
        ToastService::warning(QStringLiteral("密码生命周期参数未变化，无需保存"));
        co_return;
    }
    const QString reason = passwordLifecycleReasonController.get().trimmed();
    if (reason.isEmpty()) {
        ToastService::warning(QStringLiteral("请填写修改原因"));
        co_return;
    }
    QCoro::Task<> step = saveServerSetting(
        QPointer<QObject>(this),
        state.passwordLifecycleSaving,
        state.passwordLifecycleSetting,
        [expire = *expire, warning = *warning, inactive = *inactive, history = *history, reason] {
            return SettingAPI::updatePasswordLifecycleSetting(expire, warning, inactive, history, reason);
        },
        [this](const PasswordLifecycleSettingModel& saved) {
            setPasswordLifecycleFields(*this, saved);
            // Cleared after a successful save only, so after a failure the reason need not be
            // typed again.
            passwordLifecycleReasonController.set(QString());
        },
        QStringLiteral("密码生命周期策略已保存"),
        [this] { return refreshAuditAfterSave(); });
    co_await std::move(step);
}

// Keeps its own flow instead of using saveServerSetting, because its answer must also be dropped
// when the session has changed or a newer load has begun, and not just when the controller is
// gone.
QCoro::Task<> UserSettingController::saveVitalSignAlarmThresholdSetting()
{
    // The service is used without a further test below, so a missing one has to end the save here.
    if (state.vitalSignAlarmThresholdSaving.get() || m_thresholdService == nullptr) {
        co_return;
    }
    const bool wardView = isWardThresholdSetting();
    // The model's ward is checked here against the user's, which is what makes it right to send
    // `current.wardId` as the target later on.
    if (!canEditVitalSignAlarmThresholdSetting()) {
        ToastService::warning(wardView ? QStringLiteral("仅可修改本人所属科室的报警阈值")
                                       : QStringLiteral("仅超级管理员可修改全局报警阈值"));
        co_return;
    }
    const quint64 sessionCounter = m_thresholdService->sessionCounter.get();
    // A save reads the generation without raising it. If a load raises it from 4 to 5 in the
    // meantime, the comparison after the await finds the save stale.
    const std::uint64_t generation = thresholdLoadGeneration;
    // The switch has a meaning in the ward view alone; a global save sends false whatever it
    // holds.
    const bool useGlobal = wardView && state.vitalSignUseGlobalThresholds.get();
    const VitalSignAlarmThresholdSettingModel current = state.vitalSignAlarmThresholdSetting.get();
    const auto hrLower = serverWholeNumber(heartRateLowerController.get());
    const auto hrUpper = serverWholeNumber(heartRateUpperController.get());
    const auto rrLower = serverWholeNumber(respirationRateLowerController.get());
    const auto rrUpper = serverWholeNumber(respirationRateUpperController.get());
    // The inputs must be complete even when the ward follows the global limits, because the four
    // numbers are sent along with the switch.
    if (!hrLower || !hrUpper || !rrLower || !rrUpper) {
        ToastService::warning(QStringLiteral("请输入完整的生命体征报警阈值"));
        co_return;
    }
    const QString bpm = QStringLiteral(" bpm");
    const QString brpm = QStringLiteral(" BrPM");
    const auto refuse = [](const QString& what, std::int64_t min, std::int64_t max, const QString& unit) {
        ToastService::warning(what + QStringLiteral("范围为 ") + settingRangeText(min, max) + unit);
    };
    // Following the global limits, the ward's own lower limit is not what is saved as typed.
    if (!useGlobal && outsideRange(*hrLower, minConfigurableHeartRateLower(), maxConfigurableHeartRateLower())) {
        refuse(QStringLiteral("心率下限"), minConfigurableHeartRateLower(), maxConfigurableHeartRateLower(), bpm);
        co_return;
    }
    if (outsideRange(*hrUpper, current.minHeartRateUpper, current.maxHeartRateUpper)) {
        refuse(QStringLiteral("心率上限"), current.minHeartRateUpper, current.maxHeartRateUpper, bpm);
        co_return;
    }
    // Equal limits are accepted: 60 and 60 pass, an upper limit of 59 with a lower one of 60 does
    // not. This also holds while the global limits are followed.
    if (*hrUpper < *hrLower) {
        ToastService::warning(QStringLiteral("心率下限不能大于上限"));
        co_return;
    }
    if (outsideRange(*rrLower, current.minRespirationRateLower, current.maxRespirationRateLower)) {
        refuse(QStringLiteral("呼吸率下限"), current.minRespirationRateLower, current.maxRespirationRateLower, brpm);
        co_return;
    }
    if (outsideRange(*rrUpper, current.minRespirationRateUpper, current.maxRespirationRateUpper)) {
        refuse(QStringLiteral("呼吸率上限"), current.minRespirationRateUpper, current.maxRespirationRateUpper, brpm);
        co_return;
    }
    if (*rrUpper < *rrLower) {
        ToastService::warning(QStringLiteral("呼吸率下限不能大于上限"));
        co_return;
    }
    // Turning the switch counts as a change by itself, even when the four numbers stay the same.
    if (useGlobal == current.useGlobalThresholds && *hrLower == current.heartRateLower
        && *hrUpper == current.heartRateUpper && *rrLower == current.respirationRateLower
        && *rrUpper == current.respirationRateUpper) {
        ToastService::warning(QStringLiteral("报警阈值未变化，无需保存"));
        co_return;
    }
    const QString reason = vitalSignThresholdReasonController.get().trimmed();
    if (reason.isEmpty()) {
        ToastService::warning(QStringLiteral("请填写修改原因"));
        co_return;
    }
    const QPointer<UserSettingController> self(this);
    state.vitalSignAlarmThresholdSaving.set(true);
    std::optional<VitalSignAlarmThresholdSettingModel> saved;
    std::exception_ptr failure;
    try {
        // The target is ward 0 for the global limits, otherwise the user's own ward. The numbers
        // come from the checks above, not from the fields again.
        saved = co_await m_thresholdService->save(
            current.wardId, useGlobal, *hrLower, *hrUpper, *rrLower, *rrUpper, reason);
    } catch (...) {
        failure = std::current_exception();
    }
    // A session change or a newer load made this save stale: its reset already cleared the flag.
    if (!self || !isThresholdLoadCurrent(generation, sessionCounter)) {
        co_return;
    }
    if (saved) {
        // The server's answer replaces the model and the inputs, so the next save is compared with
        // what was really stored.
        syncVitalSignAlarmThresholdControllers(*saved);
        vitalSignThresholdReasonController.set(QString());
        ToastService::success(QStringLiteral("生命体征报警阈值已保存"));
        co_await refreshAuditAfterSave();
        // The audit refresh is another await, so the session or the generation may have moved on
        // again. The saving flag then no longer belongs to this save.
        if (!self || !isThresholdLoadCurrent(generation, sessionCounter)) {
            co_return;
        }
    } else if (failure) {
        showSaveFailure(failure);
    }
    state.vitalSignAlarmThresholdSaving.set(false);
}

QCoro::Task<AuditLogQueryResultDto> UserSettingController::loadAutoLogoutHistory(std::int64_t pageIndex,
                                                                                 std::int64_t pageSize)
{
    // The action and the resource together pick out this card's entries from the system setting
    // records.
    return loadSystemSettingHistory(
        QStringLiteral("Setting.UpdateAutoLogout"), pageIndex, pageSize, QStringLiteral("AutoLogoutTimeoutMinutes"));
}

QCoro::Task<AuditLogQueryResultDto> UserSettingController::loadPasswordLifecycleHistory(std::int64_t pageIndex,
                                                                                        std::int64_t pageSize)
{
    return loadSystemSettingHistory(
        QStringLiteral("Setting.UpdatePasswordLifecycle"), pageIndex, pageSize, QStringLiteral("PasswordLifecycle"));
}

QCoro::Task<AuditLogQueryResultDto> UserSettingController::loadVitalSignAlarmThresholdHistory(std::int64_t pageIndex,
                                                                                              std::int64_t pageSize)
{
    // Each ward has a history of its own: ward 7 searches for "VitalSignAlarmThresholds:Ward:7",
    // the global view for the name without a suffix.
    QString resourceId = QStringLiteral("VitalSignAlarmThresholds");
    if (isWardThresholdSetting()) {
        resourceId += QStringLiteral(":Ward:") + QString::number(thresholdSettingWardId());
    }
    return loadSystemSettingHistory(
        QStringLiteral("Setting.UpdateVitalSignAlarmThresholds"), pageIndex, pageSize, resourceId);
}

// The texts are taken by value, so they live in the coroutine's frame and do not depend on the
// callers, which return the task without awaiting it.
QCoro::Task<AuditLogQueryResultDto> UserSettingController::loadSystemSettingHistory(QString actionKey,
                                                                                    std::int64_t pageIndex,
                                                                                    std::int64_t pageSize,
                                                                                    QString resourceId)
{
    // Without the privilege the history is an empty result and no search is sent.
    if (!canAccessPrivilegedSettings()) {
        co_return AuditLogQueryResultDto{};
    }
    AuditLogQuery query;
    query.actionKey = std::move(actionKey);
    query.category = QStringLiteral("api");
    // Pages count from 0: with 20 entries a page, page 0 skips none and page 2 skips 40.
    query.skip = pageIndex * pageSize;
    query.take = pageSize;
    query.resourceType = QStringLiteral("SystemSetting");
    query.resourceId = std::move(resourceId);
    // Failed attempts to change the setting are left out, so the history lists changes that took
    // effect.
    query.success = true;
    co_return co_await AuditLogAPI::search(std::move(query));
}

} // namespace qv
