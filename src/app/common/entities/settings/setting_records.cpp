/*
 * Reads the server's replies about automatic logout, password lifetime and vital-sign alarm
 * limits, and builds the bodies that save them. A reply passes the success test, its data object
 * goes to the type's fromMap, and each number is brought into the range sent with it.
 * Contradictory limits make fromMap return nullopt. What happens then depends on the caller: the
 * logout and password reads hand out built-in defaults with a message, while saves and all
 * alarm-limit operations throw. Apart from constants there is no shared state.
 */
#include "setting_records.h"

#include "common/entities/record_json.h"
#include "common/utils/vital_sign_display.h"
#include "toolkit/exception.h"

#include <QUrl>

#include <algorithm>
#include <limits>

namespace qv {

namespace {

using records::Json;

// The fallback text of all three fromUpdateReply methods.
const QString saveFailed = QStringLiteral("保存失败");

// An absent key and a value that does not read as a number are treated alike: both give the
// fallback.
std::int64_t readInt(const Json& map, std::string_view key, std::int64_t fallback)
{
    return json::wholeNumber(json::member(map, key)).value_or(fallback);
}

// Out of range: the fallback brought into [min, max], not the bound nearest to the value.
std::int64_t clampRule(std::int64_t value, std::int64_t min, std::int64_t max, std::int64_t fallback)
{
    // With a range of 5 to 90 and a fallback of 30, the value 200 gives 30, not 90; a fallback of
    // 3 would give 5. Callers must make sure that min is not above max first, because std::clamp
    // is undefined otherwise.
    if (min <= value && value <= max) {
        return value;
    }
    return std::clamp(fallback, min, max);
}

// One number with its range and default. It is both the result of readLimit and the form of the
// built-in figures passed to it; there the order of the members matters, since the callers fill
// them by position.
struct Limit
{
    // Not used when the struct is passed as built-in figures: an absent value takes the default,
    // not this member.
    std::int64_t value;
    std::int64_t min;
    std::int64_t max;
    std::int64_t fallbackDefault;
};

// min and max from their keys, the default brought into range, then the value with that default.
// nullopt when min > max: no value could be both at least min and at most max.
std::optional<Limit> readLimit(const Json& data,
                               std::string_view valueKey,
                               std::string_view minKey,
                               std::string_view maxKey,
                               std::string_view defaultKey,
                               const Limit& builtIn)
{
    // The order is fixed: the range must be known and checked before the default can be brought
    // into it, and the default must be ready before the value can fall back to it.
    Limit limit{};
    limit.min = readInt(data, minKey, builtIn.min);
    limit.max = readInt(data, maxKey, builtIn.max);
    if (limit.min > limit.max) {
        return std::nullopt;
    }
    // Example with min 10, max 50, a sent default of 80 and a built-in default of 90: 80 is out of
    // range, so 90 is taken and clamped to 50. An absent value, or one of 5, then also becomes 50.
    limit.fallbackDefault =
        clampRule(readInt(data, defaultKey, builtIn.fallbackDefault), limit.min, limit.max, builtIn.fallbackDefault);
    limit.value =
        clampRule(readInt(data, valueKey, limit.fallbackDefault), limit.min, limit.max, limit.fallbackDefault);
    return limit;
}

// The result refers either into reply or to the static empty object, so it must not be used after
// reply is gone. With no data object, fromMap sees each key as absent and takes its fallbacks.
const Json& dataOf(const Json& reply)
{
    static const Json empty = Json::object();
    const Json* data = json::member(reply, "data");
    return data && data->is_object() ? *data : empty;
}

// The default of a refused reply carries the reply's message, so a page can say why it shows no
// server setting.
template <typename Record>
Record readOrDefault(const Json& reply)
{
    // Two cases end in the default below: a reply that is not a success, and a success whose
    // limits fromMap refuses. In both, loadedFromServer stays false, which is how a caller tells
    // the default from a server setting.
    if (settingreply::isSuccess(reply)) {
        if (auto record = Record::fromMap(dataOf(reply))) {
            return *record;
        }
    }
    Record fallback;
    fallback.refusalMessage = settingreply::message(reply, QStringLiteral("服务端未返回设置"));
    return fallback;
}

// The strict counterpart of readOrDefault: the caller gets a record read from the reply or an
// exception, never a built-in default.
template <typename Record>
Record readOrThrow(const Json& reply, const QString& fallbackMessage)
{
    if (!settingreply::isSuccess(reply)) {
        throw Exception(settingreply::message(reply, fallbackMessage));
    }
    if (auto record = Record::fromMap(dataOf(reply))) {
        return *record;
    }
    // The reply reported success here, so its own message would not explain the failure; the
    // caller's text is used instead.
    throw Exception(fallbackMessage);
}

// The display helper works on int, so the reading is clamped before it is narrowed. A plain cast
// could turn 4294967370 into 74, a normal heart rate; clamped, it becomes 2147483647 and stays far
// too high. An absent reading is passed on as absent.
bool outside(std::optional<std::int64_t> value, std::int64_t lower, std::int64_t upper)
{
    const std::optional<int> reading = value ? std::optional<int>(static_cast<int>(std::clamp<std::int64_t>(
                                           *value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())))
                                             : std::nullopt;
    return isVitalSignOutOfRange(reading, static_cast<int>(lower), static_cast<int>(upper));
}

// Shared by the ward read and the save, which differ only in their messages. A failed reply or
// refused limits throw Exception inside readOrThrow; a well-formed record for the wrong product or
// ward throws StateError here.
VitalSignAlarmThresholdSettingModel checkedThresholds(const Json& reply,
                                                      std::int64_t wardId,
                                                      const QString& failureMessage,
                                                      const QString& wardMismatchMessage)
{
    auto record = readOrThrow<VitalSignAlarmThresholdSettingModel>(reply, failureMessage);
    // Tested before the ward, so limits of the other product are reported as such even when the
    // ward does not match either.
    if (record.korlithChild) {
        throw StateError(QStringLiteral("服务端未返回匹配的产品阈值，请升级服务端"));
    }
    // A reply without wardId reads as 0 and so matches only a request for the global limits; asked
    // for ward 7, it is refused. A negative request is refused whatever the reply says.
    if (wardId < 0 || record.wardId != wardId) {
        throw StateError(wardMismatchMessage);
    }
    return record;
}

} // namespace

std::optional<AutoLogoutSettingModel> AutoLogoutSettingModel::fromMap(const Json& data)
{
    AutoLogoutSettingModel s;
    s.minMinutes = readInt(data, "minMinutes", 5);
    s.maxMinutes = readInt(data, "maxMinutes", 90);
    // Must come before minutesRule is used, since clampRule needs an ordered range.
    if (s.minMinutes > s.maxMinutes) {
        return std::nullopt;
    }
    // 30 is the station's own default; the server's "defaultMinutes" only seeds the reading.
    const auto minutesRule = [&](std::int64_t value) { return clampRule(value, s.minMinutes, s.maxMinutes, 30); };
    // With limits 5 to 90 and a server default of 15, an absent timeout gives 15, but a timeout of
    // 200 gives 30. readLimit would give 15 in both cases, so it cannot simply replace these two
    // lines.
    const std::int64_t fallback = minutesRule(readInt(data, "defaultMinutes", 30));
    s.timeoutMinutes = minutesRule(readInt(data, "timeoutMinutes", fallback));
    s.canEdit = records::isTrue(data, "canEdit");
    s.loadedFromServer = true;
    return s;
}

AutoLogoutSettingModel AutoLogoutSettingModel::fromReply(const Json& reply)
{
    return readOrDefault<AutoLogoutSettingModel>(reply);
}

AutoLogoutSettingModel AutoLogoutSettingModel::fromUpdateReply(const Json& reply)
{
    return readOrThrow<AutoLogoutSettingModel>(reply, saveFailed);
}

Json AutoLogoutSettingModel::updateBody(std::int64_t timeoutMinutes, const QString& reason)
{
    Json body = Json::object();
    body["timeoutMinutes"] = timeoutMinutes;
    body["reason"] = records::textJson(reason);
    return body;
}

// The four groups are first read independently, each against its own range. Only then is the
// warning compared with the expiry, because both must already have their final values.
std::optional<PasswordLifecycleSettingModel> PasswordLifecycleSettingModel::fromMap(const Json& data)
{
    // The built-in figures are in the order value, min, max, default; the same holds for the three
    // groups below.
    const auto expire = readLimit(data,
                                  "passwordExpireDays",
                                  "minPasswordExpireDays",
                                  "maxPasswordExpireDays",
                                  "defaultPasswordExpireDays",
                                  {90, 1, 3650, 90});
    const auto warning = readLimit(data,
                                   "passwordExpireWarningDays",
                                   "minPasswordExpireWarningDays",
                                   "maxPasswordExpireWarningDays",
                                   "defaultPasswordExpireWarningDays",
                                   {14, 0, 365, 14});
    const auto inactive = readLimit(data,
                                    "inactiveDisableDays",
                                    "minInactiveDisableDays",
                                    "maxInactiveDisableDays",
                                    "defaultInactiveDisableDays",
                                    {60, 1, 3650, 60});
    const auto history = readLimit(data,
                                   "passwordHistoryCount",
                                   "minPasswordHistoryCount",
                                   "maxPasswordHistoryCount",
                                   "defaultPasswordHistoryCount",
                                   {3, 0, 24, 3});
    // One contradictory group refuses the whole record, so valid groups are not mixed with
    // built-in ones.
    if (!expire || !warning || !inactive || !history) {
        return std::nullopt;
    }
    PasswordLifecycleSettingModel s;
    s.passwordExpireDays = expire->value;
    s.minPasswordExpireDays = expire->min;
    s.maxPasswordExpireDays = expire->max;
    s.passwordExpireWarningDays = warning->value;
    s.minPasswordExpireWarningDays = warning->min;
    s.maxPasswordExpireWarningDays = warning->max;
    s.inactiveDisableDays = inactive->value;
    s.minInactiveDisableDays = inactive->min;
    s.maxInactiveDisableDays = inactive->max;
    s.passwordHistoryCount = history->value;
    s.minPasswordHistoryCount = history->min;
    s.maxPasswordHistoryCount = history->max;
    // The warning must come before the expiry.
    if (s.passwordExpireWarningDays >= s.passwordExpireDays) {
        // Example: expiry 10 and warning 14 leave 9 as the latest warning. A default of 14 is then
        // cut to 9, while a default of 7 is taken as it is.
        const std::int64_t latest = s.passwordExpireDays - 1;
        // With an expiry of 1 and a minimum warning of 1, the latest warning would be 0 and
        // nothing fits. This also keeps the bounds of the clamp below in order.
        if (s.minPasswordExpireWarningDays > latest) {
            return std::nullopt;
        }
        // The maximum needs no test here: the old warning was within it, and latest is smaller
        // than the old warning.
        s.passwordExpireWarningDays = std::clamp(warning->fallbackDefault, s.minPasswordExpireWarningDays, latest);
    }
    s.canEdit = records::isTrue(data, "canEdit");
    s.loadedFromServer = true;
    return s;
}

PasswordLifecycleSettingModel PasswordLifecycleSettingModel::fromReply(const Json& reply)
{
    return readOrDefault<PasswordLifecycleSettingModel>(reply);
}

PasswordLifecycleSettingModel PasswordLifecycleSettingModel::fromUpdateReply(const Json& reply)
{
    return readOrThrow<PasswordLifecycleSettingModel>(reply, saveFailed);
}

// The names are those fromMap reads for the values; ranges and defaults are not sent back. Nothing
// is checked here, not even that the warning is below the expiry.
Json PasswordLifecycleSettingModel::updateBody(std::int64_t passwordExpireDays,
                                               std::int64_t passwordExpireWarningDays,
                                               std::int64_t inactiveDisableDays,
                                               std::int64_t passwordHistoryCount,
                                               const QString& reason)
{
    Json body = Json::object();
    body["passwordExpireDays"] = passwordExpireDays;
    body["passwordExpireWarningDays"] = passwordExpireWarningDays;
    body["inactiveDisableDays"] = inactiveDisableDays;
    body["passwordHistoryCount"] = passwordHistoryCount;
    body["reason"] = records::textJson(reason);
    return body;
}

std::optional<VitalSignAlarmThresholdSettingModel> VitalSignAlarmThresholdSettingModel::fromMap(const Json& data)
{
    // A default-constructed record supplies the built-in ranges and defaults, so changing them in
    // the struct changes the fallbacks used here too.
    const VitalSignAlarmThresholdSettingModel builtIn;
    // The leading 0 in this and the next three groups is only a filler, as readLimit does not read
    // the built-in value.
    const auto hrLower =
        readLimit(data,
                  "heartRateLower",
                  "minHeartRateLower",
                  "maxHeartRateLower",
                  "defaultHeartRateLower",
                  {0, builtIn.minHeartRateLower, builtIn.maxHeartRateLower, builtIn.defaultHeartRateLower});
    const auto hrUpper =
        readLimit(data,
                  "heartRateUpper",
                  "minHeartRateUpper",
                  "maxHeartRateUpper",
                  "defaultHeartRateUpper",
                  {0, builtIn.minHeartRateUpper, builtIn.maxHeartRateUpper, builtIn.defaultHeartRateUpper});
    const auto rrLower = readLimit(
        data,
        "respirationRateLower",
        "minRespirationRateLower",
        "maxRespirationRateLower",
        "defaultRespirationRateLower",
        {0, builtIn.minRespirationRateLower, builtIn.maxRespirationRateLower, builtIn.defaultRespirationRateLower});
    const auto rrUpper = readLimit(
        data,
        "respirationRateUpper",
        "minRespirationRateUpper",
        "maxRespirationRateUpper",
        "defaultRespirationRateUpper",
        {0, builtIn.minRespirationRateUpper, builtIn.maxRespirationRateUpper, builtIn.defaultRespirationRateUpper});
    if (!hrLower || !hrUpper || !rrLower || !rrUpper) {
        return std::nullopt;
    }
    // A lower limit above the upper one would flag every reading.
    if (hrLower->value > hrUpper->value || rrLower->value > rrUpper->value) {
        return std::nullopt;
    }
    VitalSignAlarmThresholdSettingModel s;
    // Only recorded here; checkedThresholds and fromDeviceReply are what turn such a record away.
    s.korlithChild = records::isTrue(data, "korlithChild");
    // Value, min, max and default are all std::int64_t, so the compiler would not notice swapped
    // arguments in the calls below; keep them in this order.
    const auto assign = [](const Limit& limit,
                           std::int64_t& value,
                           std::int64_t& min,
                           std::int64_t& max,
                           std::int64_t& fallbackDefault) {
        value = limit.value;
        min = limit.min;
        max = limit.max;
        fallbackDefault = limit.fallbackDefault;
    };
    assign(*hrLower, s.heartRateLower, s.minHeartRateLower, s.maxHeartRateLower, s.defaultHeartRateLower);
    assign(*hrUpper, s.heartRateUpper, s.minHeartRateUpper, s.maxHeartRateUpper, s.defaultHeartRateUpper);
    assign(*rrLower,
           s.respirationRateLower,
           s.minRespirationRateLower,
           s.maxRespirationRateLower,
           s.defaultRespirationRateLower);
    assign(*rrUpper,
           s.respirationRateUpper,
           s.minRespirationRateUpper,
           s.maxRespirationRateUpper,
           s.defaultRespirationRateUpper);
    s.wardId = readInt(data, "wardId", 0);
    s.useGlobalThresholds = records::isTrue(data, "useGlobalThresholds");
    s.canEdit = records::isTrue(data, "canEdit");
    // This flag also switches on the two out-of-range tests, which answer false for a
    // default-constructed record.
    s.loadedFromServer = true;
    return s;
}

bool VitalSignAlarmThresholdSettingModel::isHeartRateOutOfRange(std::optional<std::int64_t> value) const
{
    return loadedFromServer && outside(value, heartRateLower, heartRateUpper);
}

bool VitalSignAlarmThresholdSettingModel::isRespirationRateOutOfRange(std::optional<std::int64_t> value) const
{
    return loadedFromServer && outside(value, respirationRateLower, respirationRateUpper);
}

// Pass 0 as wardId to read the global limits; the record must then carry ward 0 as well.
VitalSignAlarmThresholdSettingModel VitalSignAlarmThresholdSettingModel::fromWardReply(const Json& reply,
                                                                                       std::int64_t wardId)
{
    return checkedThresholds(reply,
                             wardId,
                             QStringLiteral("加载科室报警阈值失败"),
                             QStringLiteral("服务端未返回匹配的科室阈值，请升级服务端"));
}

VitalSignAlarmThresholdSettingModel VitalSignAlarmThresholdSettingModel::fromUpdateReply(const Json& reply,
                                                                                         std::int64_t wardId)
{
    return checkedThresholds(reply, wardId, saveFailed, QStringLiteral("服务端返回的科室不匹配"));
}

// Does not go through readOrThrow: a failed reply and refused limits both give StateError with one
// fixed text, and the reply's own message is not shown.
VitalSignAlarmThresholdSettingModel VitalSignAlarmThresholdSettingModel::fromDeviceReply(const Json& reply)
{
    const QString unknown = QStringLiteral("无法确认设备所属科室阈值");
    if (!settingreply::isSuccess(reply)) {
        throw StateError(unknown);
    }
    const auto record = fromMap(dataOf(reply));
    if (!record) {
        throw StateError(unknown);
    }
    if (record->korlithChild) {
        throw StateError(QStringLiteral("服务端未返回匹配的产品阈值，请升级服务端"));
    }
    // The caller asks by device and has no ward to compare with, so the record only has to name a
    // real one. An absent wardId reads as 0 and is refused here, although 0 is valid for
    // fromWardReply.
    if (record->wardId <= 0) {
        throw StateError(QStringLiteral("设备没有有效的科室阈值"));
    }
    return *record;
}

Json VitalSignAlarmThresholdSettingModel::updateBody(std::int64_t wardId,
                                                     bool useGlobalThresholds,
                                                     std::int64_t heartRateLower,
                                                     std::int64_t heartRateUpper,
                                                     std::int64_t respirationRateLower,
                                                     std::int64_t respirationRateUpper,
                                                     const QString& reason)
{
    Json body = Json::object();
    // For the global limits the useGlobalThresholds argument is ignored; the four limits are sent
    // in either case, even when a ward is to use the global ones.
    if (wardId > 0) {
        body["useGlobalThresholds"] = useGlobalThresholds;
    }
    body["heartRateLower"] = heartRateLower;
    body["heartRateUpper"] = heartRateUpper;
    body["respirationRateLower"] = respirationRateLower;
    body["respirationRateUpper"] = respirationRateUpper;
    body["reason"] = records::textJson(reason);
    return body;
}

// A slash in the SN is encoded too, so the SN stays one path segment: "A/1 b" ends the path as
// "A%2F1%20b". The result is plain ASCII, which is why fromLatin1 loses nothing.
QString VitalSignAlarmThresholdSettingModel::devicePath(const QString& sn)
{
    // encodeURIComponent keeps the unreserved characters and !'()*.
    const QByteArray encoded = QUrl::toPercentEncoding(sn, QByteArrayLiteral("!'()*"));
    return QStringLiteral("/Setting/system/vital-sign-alarm-thresholds/device/") + QString::fromLatin1(encoded);
}

namespace settingreply {

// A missing code counts as failure. Numbers are compared as double, so 0 and 0.0 both pass; text
// must be exactly "0", so "00" and "0.0" fail, as do null and false.
bool isSuccess(const Json& reply)
{
    const Json* code = json::member(reply, "code");
    if (!code) {
        return false;
    }
    if (code->is_number()) {
        return code->get<double>() == 0.0;
    }
    return code->is_string() && code->get_ref<const std::string&>() == "0";
}

QString message(const Json& reply, const QString& fallback)
{
    // The first key that is not null decides, and later ones are not tried: a blank "message"
    // beside a filled "msg" gives the fallback, not the text of "msg".
    for (const char* key : {"message", "Message", "msg"}) {
        const Json* value = json::member(reply, key);
        if (value && !value->is_null()) {
            const QString text = json::textForm(value).trimmed();
            return text.isEmpty() ? fallback : text;
        }
    }
    return fallback;
}

} // namespace settingreply

} // namespace qv
