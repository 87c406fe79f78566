#include "common/utils/input_validators.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

struct ValidatorCase
{
    const char* name;
    QString text;
    std::optional<QString> expected; // nullopt: accepted
};

void validatorRunCases(const std::function<std::optional<QString>(const QString&)>& validate,
                       const std::vector<ValidatorCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validate(c.text), c.expected);
    }
}

TEST(InputValidators, PatientNumber)
{
    const QString charset = "病人编号只能输入英文字母、数字和连字符（-）";
    validatorRunCases(qv::patientNumberValidator(),
                      {
                          {"absent", QString(), "请输入病人编号"},
                          {"blanks only", "   ", "请输入病人编号"},
                          {"letters, digits, dash", "P-2024-001", std::nullopt},
                          {"surrounding blanks are not checked", "  ab-1 ", std::nullopt},
                          {"underscore", "P_1", charset},
                          {"inner blank", "P 1", charset},
                          {"Chinese", "病人1", charset},
                          {"full-width digit", "P１", charset},
                      });
}

TEST(InputValidators, RoomNumberRequiredOrNot)
{
    const QString rule = "房间号只能输入1-8位英文字母或数字";
    validatorRunCases(qv::roomNumberValidator(),
                      {
                          {"empty", "", "请输入房间编号"},
                          {"eight", "A1234567", std::nullopt},
                          {"nine", "A12345678", rule},
                          {"dash", "A-1", rule},
                      });
    validatorRunCases(qv::roomNumberValidator(false),
                      {
                          {"optional empty", "", std::nullopt},
                          {"optional blanks", "  ", std::nullopt},
                          {"optional nine", "123456789", rule},
                      });
}

TEST(InputValidators, AccountPasswordIsCheckedAsItWillBeSent)
{
    const QString tooLong = "密码不能超过 20 位";
    const QString rule = "8-20 位，需包含字母、数字和特殊字符";
    validatorRunCases(qv::accountPasswordValidator(),
                      {
                          {"empty", "", "请输入密码"},
                          {"blanks only", "    ", "请输入密码"},
                          {"eight with an at sign", "abc1234@", std::nullopt},
                          {"twenty", "Abcdefgh12345678901!", std::nullopt},
                          {"twenty-one, all classes", "Abcdefgh12345678901!x", tooLong},
                          {"letters and digits only", "abcd1234", rule},
                          {"seven", "abc123@", rule},
                          {"no digit", "abcdefg@", rule},
                          {"no letter", "1234567@", rule},
                          {"Chinese is the other character", "abc1234中", std::nullopt},
                          {"inner blank is the other character", "abc 1234", std::nullopt},
                          // The blanks are part of the password that is sent: they count.
                          {"twenty-two with outer blanks", " Abcdefgh12345678901! ", tooLong},
                          {"leading blank makes eight", " abc1234", std::nullopt},
                          {"trailing blank is the only symbol", "abcd1234 ", std::nullopt},
                          {"non-ASCII digit is no digit", "abcdefg١@", rule},
                      });
    EXPECT_EQ(qv::duValidateAccountPassword("", "请输入新密码"), QString("请输入新密码"));
}

TEST(InputValidators, BirthDayAgainstTheLocalToday)
{
    const QDate today(2024, 3, 15);
    const QString format = "出生日期格式必须为 YYYY-MM-DD";
    const QString invalid = "请输入有效的出生日期";
    const QString range = "出生日期应在 1900-01-01 至今天之间";
    const std::vector<ValidatorCase> cases = {
        {"ordinary", "1989-02-02", std::nullopt},
        {"surrounding blanks", " 1989-02-02 ", std::nullopt},
        {"first allowed day", "1900-01-01", std::nullopt},
        {"today", "2024-03-15", std::nullopt},
        {"leap day", "2000-02-29", std::nullopt},
        {"one-digit month", "1990-2-02", format},
        {"slashes", "1990/02/02", format},
        {"eight digits", "19900202", format},
        {"full-width digits", "１９９０-02-02", format},
        {"February 30", "1990-02-30", invalid},
        {"no leap day in 1900", "1900-02-29", invalid},
        {"month 13", "1990-13-01", invalid},
        {"day 0", "1990-01-00", invalid},
        {"year 0 is a date, but out of range", "0000-01-01", range},
        {"day before 1900", "1899-12-31", range},
        {"tomorrow", "2024-03-16", range},
    };
    validatorRunCases([&](const QString& text) { return qv::duValidateBirthDay(text, std::nullopt, today); }, cases);

    EXPECT_EQ(qv::duValidateBirthDay("", std::nullopt, today), std::nullopt);
    EXPECT_EQ(qv::duValidateBirthDay(" ", QString("请输入出生日期"), today), QString("请输入出生日期"));
}

TEST(InputValidators, BirthDayTodayComesFromTheClock)
{
    qv::FakeClock clock(qv::DateTime::fromQDateTime(QDateTime(QDate(2024, 3, 15), QTime(12, 0))));
    const qv::test::ScopedClock clockScope(clock);
    const auto validate = qv::birthDayValidator(QString("请输入出生日期"));
    EXPECT_EQ(validate("2024-03-15"), std::nullopt);
    EXPECT_EQ(validate("2024-03-16"), QString("出生日期应在 1900-01-01 至今天之间"));
    EXPECT_EQ(validate(""), QString("请输入出生日期"));
}

TEST(InputValidators, DeviceSn)
{
    const QString rule = "设备SN最长20位，仅支持英文字母、数字或英文符号";
    validatorRunCases(qv::deviceSnValidator(),
                      {
                          {"empty", "", "请输入设备编号"},
                          {"twenty with symbols", "QV-ECG_2024#0001!~ab", std::nullopt},
                          {"surrounding blanks", " SN01 ", std::nullopt},
                          {"twenty-one", "QV-ECG_2024#0001!~abc", rule},
                          {"inner blank", "SN 01", rule},
                          {"Chinese", "设备01", rule},
                          {"tab inside", "SN\t01", rule},
                      });
}

} // namespace
