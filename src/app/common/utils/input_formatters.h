#pragma once

#include <QRegularExpression>
#include <QString>

#include <memory>
#include <vector>

namespace qv {

// A field's editing value: its text, the selection (base and extent; equal when it is only a caret)
// and the range of the input method's composition, -1/-1 when nothing is being composed.
struct TextEditingValue
{
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;
    int composingStart = -1;
    int composingEnd = -1;

    // A value whose caret sits after the last character, with nothing composed.
    [[nodiscard]] static TextEditingValue collapsedAtEnd(const QString& text);

    friend bool operator==(const TextEditingValue&, const TextEditingValue&) = default;
};

// One edit step of a text field: takes the value before and after the user's edit and returns the
// value the field keeps.
class TextInputFormatter
{
public:
    virtual ~TextInputFormatter() = default;

    [[nodiscard]] virtual TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                                            const TextEditingValue& newValue) const = 0;
};

using TextInputFormatterList = std::vector<std::shared_ptr<const TextInputFormatter>>;

// Deletes every character matched by the pattern (deny) or every character not matched by it
// (allow). The caret, selection and composing range stay on the same remaining characters.
class FilteringTextInputFormatter : public TextInputFormatter
{
public:
    enum class Mode
    {
        Deny,
        Allow,
    };

    // The pattern is tried on one character at a time, so it should match a single character.
    FilteringTextInputFormatter(QRegularExpression pattern, Mode mode);

    [[nodiscard]] static FilteringTextInputFormatter digitsOnly();

    [[nodiscard]] TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                                    const TextEditingValue& newValue) const override;

private:
    QRegularExpression m_pattern;
    Mode m_mode;
};

// User names: ASCII letters, digits and "-" survive; input-method compositions pass untouched.
class AccountInputFormatter : public TextInputFormatter
{
public:
    [[nodiscard]] TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                                    const TextEditingValue& newValue) const override;
};

// Patient numbers: as account names, optionally turned into upper case.
class PatientNumberInputFormatter : public TextInputFormatter
{
public:
    explicit PatientNumberInputFormatter(bool uppercase = false)
        : m_uppercase(uppercase)
    {
    }

    [[nodiscard]] bool isUppercase() const
    {
        return m_uppercase;
    }

    [[nodiscard]] TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                                    const TextEditingValue& newValue) const override;

private:
    bool m_uppercase;
};

// Room numbers: ASCII letters and digits, at most eight of them.
class RoomNumberInputFormatter : public TextInputFormatter
{
public:
    static constexpr int kMaxLength = 8;

    [[nodiscard]] TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                                    const TextEditingValue& newValue) const override;
};

// Birthdays: up to eight digits shown as YYYY-MM-DD, the dashes written by the formatter itself.
class YearMonthDayInputFormatter : public TextInputFormatter
{
public:
    static constexpr int kMaxDigits = 8;

    [[nodiscard]] TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                                    const TextEditingValue& newValue) const override;
};

[[nodiscard]] TextInputFormatterList patientNumberInputFormatters(bool uppercase = false);
[[nodiscard]] TextInputFormatterList roomNumberInputFormatters();

// Runs the formatters in order, each on the result of the one before and each given the same
// value from before the edit.
[[nodiscard]] TextEditingValue applyInputFormatters(const TextInputFormatterList& formatters,
                                                    const TextEditingValue& oldValue,
                                                    const TextEditingValue& newValue);

} // namespace qv
