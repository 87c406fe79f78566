#pragma once

#include <QDate>
#include <QString>

#include <functional>
#include <optional>

// Form checks of the identifiers staff type. Each returns the message to show, or nothing when
// the text is acceptable. A null QString counts as empty.
//
// Identifiers (patient, room, device and birthday texts) are checked trimmed, so the caller sends
// text.trimmed(). Passwords are checked exactly as given, because they are sent exactly as typed.
namespace qv {

// A field's check: the text alone in, message or nothing out.
using TextValidator = std::function<std::optional<QString>(const QString&)>;

inline constexpr int kAccountPasswordMaxLength = 20;

[[nodiscard]] std::optional<QString> duValidatePatientNumber(const QString& text);

[[nodiscard]] std::optional<QString> duValidateRoomNumber(const QString& text, bool required = true);

// A password made only of blanks counts as empty; otherwise every character counts, blanks
// included, against the length limit and the character classes.
[[nodiscard]] std::optional<QString>
duValidateAccountPassword(const QString& text, const QString& emptyMessage = QStringLiteral("请输入密码"));

// today: the local calendar date the birthday may not lie after; an invalid date means the date of
// the process clock.
[[nodiscard]] std::optional<QString>
duValidateBirthDay(const QString& text, const std::optional<QString>& emptyMessage = std::nullopt, QDate today = {});

[[nodiscard]] std::optional<QString> duValidateDeviceSn(const QString& text);

// The checks above with their defaults, for fields that hold a check as a value.
[[nodiscard]] TextValidator patientNumberValidator();
[[nodiscard]] TextValidator roomNumberValidator(bool required = true);
[[nodiscard]] TextValidator accountPasswordValidator(const QString& emptyMessage = QStringLiteral("请输入密码"));
[[nodiscard]] TextValidator birthDayValidator(const std::optional<QString>& emptyMessage = std::nullopt);
[[nodiscard]] TextValidator deviceSnValidator();

} // namespace qv
