/*
 * Checks form fields and returns the message to show, or none when the input is accepted. Each
 * check looks for missing input first, then for wrong form, so the user sees the most basic
 * problem. All but the password check work on trimmed text, so blanks around a value are tolerated
 * here but are still in the caller's string. The functions at the end wrap the checks as callables
 * for form fields.
 */
#include "input_validators.h"

#include "common/utils/date_util.h"
#include "toolkit/clock.h"

#include <QRegularExpression>

namespace qv {

namespace {

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Needs a month from 1 to 12, as it indexes the table directly. February has 29 days in 2000
    // but 28 in 1900, which 100 divides and 400 does not.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

} // namespace

std::optional<QString> duValidatePatientNumber(const QString& text)
{
    const QString value = text.trimmed();
    if (value.isEmpty()) {
        return QStringLiteral("请输入病人编号");
    }
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9-]+$"));
    if (!pattern.match(value).hasMatch()) {
        return QStringLiteral("病人编号只能输入英文字母、数字和连字符（-）");
    }
    return std::nullopt;
}

std::optional<QString> duValidateRoomNumber(const QString& text, bool required)
{
    const QString value = text.trimmed();
    if (value.isEmpty()) {
        if (required) {
            return QStringLiteral("请输入房间编号");
        }
        return std::nullopt;
    }
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]{1,8}$"));
    if (!pattern.match(value).hasMatch()) {
        return QStringLiteral("房间号只能输入1-8位英文字母或数字");
    }
    return std::nullopt;
}

std::optional<QString> duValidateAccountPassword(const QString& text, const QString& emptyMessage)
{
    // Not trimmed: the password is sent as typed, so the check must see what will be sent. A
    // password of blanks alone is still reported as missing.
    if (text.trimmed().isEmpty()) {
        return emptyMessage;
    }
    // Tested apart from the pattern, which sets only the lower bound of eight, so that an overlong
    // password gets its own message.
    if (text.size() > kAccountPasswordMaxLength) {
        return QStringLiteral("密码不能超过 20 位");
    }
    // Each lookahead scans from the start for one kind of character, so their order in the
    // password does not matter. Anything but an ASCII letter or digit counts as special:
    // "abc1234!" passes, "abc12345" does not.
    static const QRegularExpression pattern(QStringLiteral(R"(^(?=.*[A-Za-z])(?=.*\d)(?=.*[^A-Za-z\d]).{8,}$)"));
    if (!pattern.match(text).hasMatch()) {
        return QStringLiteral("8-20 位，需包含字母、数字和特殊字符");
    }
    return std::nullopt;
}

std::optional<QString> duValidateBirthDay(const QString& text, const std::optional<QString>& emptyMessage, QDate today)
{
    const QString value = text.trimmed();
    if (value.isEmpty()) {
        // A caller that passes no message makes the field optional, because none also means
        // accepted.
        return emptyMessage;
    }
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    const auto match = pattern.match(value);
    if (!match.hasMatch()) {
        return QStringLiteral("出生日期格式必须为 YYYY-MM-DD");
    }
    // The pattern admits only ASCII digits in fixed widths, so these conversions cannot fail.
    const int year = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    // Checked by hand rather than with QDate, which has no year 0 and would call 0000-01-01 not a
    // date instead of out of range.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
        return QStringLiteral("请输入有效的出生日期");
    }
    const QDate date(year, month, day);
    const QDate latest = today.isValid() ? today : dateutil::localToday();
    // Both ends are accepted, 1900-01-01 and the latest day itself. The year is tested first, so
    // year 0, for which QDate is invalid, is settled before the dates are compared.
    if (year < 1900 || date > latest) {
        return QStringLiteral("出生日期应在 1900-01-01 至今天之间");
    }
    return std::nullopt;
}

std::optional<QString> duValidateDeviceSn(const QString& text)
{
    const QString value = text.trimmed();
    if (value.isEmpty()) {
        return QStringLiteral("请输入设备编号");
    }
    // The range from "!" to "~" is printable ASCII without the space, so a blank inside the number
    // is refused.
    static const QRegularExpression pattern(QStringLiteral("^[!-~]{1,20}$"));
    if (!pattern.match(value).hasMatch()) {
        return QStringLiteral("设备SN最长20位，仅支持英文字母、数字或英文符号");
    }
    return std::nullopt;
}

TextValidator patientNumberValidator()
{
    return [](const QString& text) { return duValidatePatientNumber(text); };
}

TextValidator roomNumberValidator(bool required)
{
    return [required](const QString& text) { return duValidateRoomNumber(text, required); };
}

TextValidator accountPasswordValidator(const QString& emptyMessage)
{
    // The message is captured by value, since the validator may outlive the caller's string.
    return [emptyMessage](const QString& text) { return duValidateAccountPassword(text, emptyMessage); };
}

TextValidator birthDayValidator(const std::optional<QString>& emptyMessage)
{
    return [emptyMessage](const QString& text) { return duValidateBirthDay(text, emptyMessage); };
}

TextValidator deviceSnValidator()
{
    return [](const QString& text) { return duValidateDeviceSn(text); };
}

} // namespace qv
