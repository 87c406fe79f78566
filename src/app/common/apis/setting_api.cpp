/*
 * Reads and updates system settings, turning JSON replies into typed setting models. Each setting
 * is read with GET and written with PUT on the same path, and the model classes build the update
 * bodies and judge the replies, so the rules for a refused reply live there and not here. No
 * operation catches anything: an exception from the HTTP client or from a model reaches the
 * awaiting caller. The MQTT and live-media configuration is the exception to the typed models and
 * is passed on as raw JSON.
 */
#include "setting_api.h"

#include "common/apis/api_fetch.h"

namespace qv {

using apireply::Json;

namespace {

// Shared by the read and the update of each setting, so the two cannot drift apart.
const QString autoLogoutPath = QStringLiteral("/Setting/system/auto-logout");
const QString passwordLifecyclePath = QStringLiteral("/Setting/system/password-lifecycle");
const QString thresholdsPath = QStringLiteral("/Setting/system/vital-sign-alarm-thresholds");

// Starts from the default options and changes the error toast alone; other request options keep
// their defaults.
HttpRequestOptions silentIf(bool silent)
{
    HttpRequestOptions options;
    options.silentErrorToast = silent;
    return options;
}

// The global limits are asked for without any query.
HttpQuery wardQuery(std::int64_t wardId)
{
    HttpQuery query;
    // Ward 0 stands for the global limits and must not appear as a ward id: 0 gives an empty
    // query, 7 gives wardId=7.
    if (wardId != 0) {
        apireply::addQuery(query, QStringLiteral("wardId"), wardId);
    }
    return query;
}

} // namespace

QCoro::Task<AutoLogoutSettingModel> SettingAPI::getAutoLogoutSetting()
{
    const Json reply = co_await HttpUtil::instance().get(autoLogoutPath, {}, silentIf(true));
    co_return AutoLogoutSettingModel::fromReply(reply);
}

QCoro::Task<AutoLogoutSettingModel> SettingAPI::updateAutoLogoutSetting(std::int64_t timeoutMinutes, QString reason)
{
    // Built before the request, so if updateBody throws, nothing has been sent.
    const Json body = AutoLogoutSettingModel::updateBody(timeoutMinutes, reason);
    // No silent option is passed, unlike in the read: this request keeps the client's default
    // error reporting.
    const Json reply = co_await HttpUtil::instance().put(autoLogoutPath, body);
    co_return AutoLogoutSettingModel::fromUpdateReply(reply);
}

QCoro::Task<PasswordLifecycleSettingModel> SettingAPI::getPasswordLifecycleSetting()
{
    const Json reply = co_await HttpUtil::instance().get(passwordLifecyclePath, {}, silentIf(true));
    co_return PasswordLifecycleSettingModel::fromReply(reply);
}

QCoro::Task<PasswordLifecycleSettingModel>
SettingAPI::updatePasswordLifecycleSetting(std::int64_t passwordExpireDays,
                                           std::int64_t passwordExpireWarningDays,
                                           std::int64_t inactiveDisableDays,
                                           std::int64_t passwordHistoryCount,
                                           QString reason)
{
    // The five values are passed by position and four share one type, so a swapped pair would
    // compile; keep the order in step with updateBody.
    const Json body = PasswordLifecycleSettingModel::updateBody(
        passwordExpireDays, passwordExpireWarningDays, inactiveDisableDays, passwordHistoryCount, reason);
    const Json reply = co_await HttpUtil::instance().put(passwordLifecyclePath, body);
    co_return PasswordLifecycleSettingModel::fromUpdateReply(reply);
}

QCoro::Task<VitalSignAlarmThresholdSettingModel> SettingAPI::getVitalSignAlarmThresholdSetting(std::int64_t wardId,
                                                                                               bool silentErrorToast)
{
    // The caller chooses whether a failure shows a toast, unlike the other setting reads, which
    // are silent.
    const Json reply = co_await HttpUtil::instance().get(thresholdsPath, wardQuery(wardId), silentIf(silentErrorToast));
    // The requested ward goes along with the reply so that the model can compare it with the ward
    // the reply names.
    co_return VitalSignAlarmThresholdSettingModel::fromWardReply(reply, wardId);
}

QCoro::Task<VitalSignAlarmThresholdSettingModel> SettingAPI::getDeviceVitalSignAlarmThresholdSetting(QString sn)
{
    // The device is named by the path, which the model builds from the serial number, so there is
    // no query and no ward id to check the reply against.
    const Json reply =
        co_await HttpUtil::instance().get(VitalSignAlarmThresholdSettingModel::devicePath(sn), {}, silentIf(true));
    co_return VitalSignAlarmThresholdSettingModel::fromDeviceReply(reply);
}

QCoro::Task<VitalSignAlarmThresholdSettingModel>
SettingAPI::updateVitalSignAlarmThresholdSetting(std::int64_t wardId,
                                                 bool useGlobalThresholds,
                                                 std::int64_t heartRateLower,
                                                 std::int64_t heartRateUpper,
                                                 std::int64_t respirationRateLower,
                                                 std::int64_t respirationRateUpper,
                                                 QString reason)
{
    const Json body = VitalSignAlarmThresholdSettingModel::updateBody(wardId,
                                                                      useGlobalThresholds,
                                                                      heartRateLower,
                                                                      heartRateUpper,
                                                                      respirationRateLower,
                                                                      respirationRateUpper,
                                                                      reason);
    // The ward is given to the body and to the query; for ward 0 the query is empty and the body
    // alone carries it.
    const Json reply = co_await HttpUtil::instance().put(thresholdsPath, body, wardQuery(wardId));
    co_return VitalSignAlarmThresholdSettingModel::fromUpdateReply(reply, wardId);
}

QCoro::Task<Json> SettingAPI::getLivekitMqtt(bool silentErrorToast)
{
    co_return co_await HttpUtil::instance().get(
        QStringLiteral("/app/Setting/getLivekitMqtt"), {}, silentIf(silentErrorToast));
}

} // namespace qv
