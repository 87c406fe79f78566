/*
 * Cleans up what a user types by taking the proposed editing value and returning the one the field
 * keeps. The account, patient and room formatters hand the text to a shared character filter,
 * which also moves the caret, selection and composing range, and then add their own step such as
 * upper case or a length limit. They let an unfinished input-method composition through first,
 * because changing its text would disturb it. The birthday formatter instead rebuilds its text
 * from the digits alone.
 */
#include "input_formatters.h"

#include <algorithm>
#include <utility>

namespace qv {

namespace {

// Account names and patient numbers share one character set.
const FilteringTextInputFormatter& accountFilter()
{
    // Built once on first use, so the pattern is not compiled again at every keystroke. It names
    // the characters to remove, hence Deny.
    static const FilteringTextInputFormatter filter(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]")),
                                                    FilteringTextInputFormatter::Mode::Deny);
    return filter;
}

const FilteringTextInputFormatter& roomFilter()
{
    static const FilteringTextInputFormatter filter(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")),
                                                    FilteringTextInputFormatter::Mode::Deny);
    return filter;
}

bool hasComposition(const TextEditingValue& value)
{
    // An empty range such as 2/2 counts as no composition, just as -1/-1 does, so filtering goes
    // ahead.
    return value.composingStart >= 0 && value.composingEnd >= 0 && value.composingStart != value.composingEnd;
}

bool isAsciiDigit(QChar c)
{
    // QChar::isDigit would also accept the digits of other scripts, which the date text must not
    // contain.
    return c >= u'0' && c <= u'9';
}

} // namespace

TextEditingValue TextEditingValue::collapsedAtEnd(const QString& text)
{
    const auto end = static_cast<int>(text.size());
    return TextEditingValue{text, end, end, -1, -1};
}

FilteringTextInputFormatter::FilteringTextInputFormatter(QRegularExpression pattern, Mode mode)
    : m_pattern(std::move(pattern))
    , m_mode(mode)
{
}

FilteringTextInputFormatter FilteringTextInputFormatter::digitsOnly()
{
    return FilteringTextInputFormatter(QRegularExpression(QStringLiteral("[0-9]")), Mode::Allow);
}

TextEditingValue FilteringTextInputFormatter::formatEditUpdate(const TextEditingValue& /*oldValue*/,
                                                               const TextEditingValue& newValue) const
{
    const QString& text = newValue.text;
    const auto length = static_cast<int>(text.size());
    // One flag per UTF-16 unit, the same unit in which QString and the caret positions count.
    std::vector<bool> matched(static_cast<std::size_t>(length), false);
    auto matches = m_pattern.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        for (auto i = match.capturedStart(); i < match.capturedEnd(); ++i) {
            matched[static_cast<std::size_t>(i)] = true;
        }
    }

    // keptBefore[i]: how many characters before position i survive, so a position keeps pointing
    // between the same remaining characters.
    std::vector<int> keptBefore(static_cast<std::size_t>(length) + 1, 0);
    QString filtered;
    filtered.reserve(length);
    for (int i = 0; i < length; ++i) {
        // Allow keeps the matched characters and Deny the unmatched ones; comparing the flag with
        // the mode covers both.
        const bool keep = matched[static_cast<std::size_t>(i)] == (m_mode == Mode::Allow);
        if (keep) {
            filtered.append(text.at(i));
        }
        // For "a b1" with blanks denied the table is 0, 1, 1, 2, 3: a caret at 4, after the "1",
        // moves to 3, and one at 2 moves to 1.
        keptBefore[static_cast<std::size_t>(i) + 1] = static_cast<int>(filtered.size());
    }
    // Filtering only removes characters, so an equal size means nothing changed and the value can
    // go back with its positions as they came.
    if (filtered.size() == text.size()) {
        return newValue;
    }

    const auto map = [&](int position) {
        // Negative positions mean "none" and must stay so; positions past the end are clamped to
        // the table's last entry.
        if (position < 0) {
            return position;
        }
        return keptBefore[static_cast<std::size_t>(std::min(position, length))];
    };
    return TextEditingValue{filtered,
                            map(newValue.selectionBase),
                            map(newValue.selectionExtent),
                            map(newValue.composingStart),
                            map(newValue.composingEnd)};
}

TextEditingValue AccountInputFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                         const TextEditingValue& newValue) const
{
    if (newValue.composingStart != newValue.composingEnd) {
        return newValue;
    }
    return accountFilter().formatEditUpdate(oldValue, newValue);
}

TextEditingValue PatientNumberInputFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                               const TextEditingValue& newValue) const
{
    // Upper-casing waits as well: the text is cleaned at the first edit that arrives without an
    // open composition.
    if (hasComposition(newValue)) {
        return newValue;
    }
    auto result = accountFilter().formatEditUpdate(oldValue, newValue);
    if (m_uppercase) {
        // Only ASCII is left, so upper-casing keeps every position where it was.
        result.text = result.text.toUpper();
    }
    return result;
}

TextEditingValue RoomNumberInputFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                            const TextEditingValue& newValue) const
{
    if (hasComposition(newValue)) {
        return newValue;
    }
    auto result = roomFilter().formatEditUpdate(oldValue, newValue);
    // The limit counts what survives the filter: "12-345678" becomes "12345678" and fits, while
    // "123456789" is cut to "12345678" with the caret at the end, since the old position may lie
    // beyond the cut.
    if (result.text.size() > kMaxLength) {
        return TextEditingValue::collapsedAtEnd(result.text.left(kMaxLength));
    }
    return result;
}

TextEditingValue YearMonthDayInputFormatter::formatEditUpdate(const TextEditingValue& /*oldValue*/,
                                                              const TextEditingValue& newValue) const
{
    QString digits;
    for (const QChar c : newValue.text) {
        // Everything but digits is dropped, typed dashes included, and digits past the eighth are
        // ignored.
        if (isAsciiDigit(c) && digits.size() < kMaxDigits) {
            digits.append(c);
        }
    }
    // Rebuilding from the digits alone also puts back a dash the user deleted.
    QString text;
    for (int i = 0; i < digits.size(); ++i) {
        text.append(digits.at(i));
        const bool moreFollow = i + 1 < digits.size();
        // A dash follows the fourth and sixth digit only when another digit comes after it: "2024"
        // stays as it is and "20240" becomes "2024-0". A trailing dash would reappear each time
        // the user deleted it, and Backspace could never get past it.
        if ((i == 3 || i == 5) && moreFollow) {
            text.append(u'-');
        }
    }
    return TextEditingValue::collapsedAtEnd(text);
}

TextInputFormatterList patientNumberInputFormatters(bool uppercase)
{
    return {std::make_shared<const PatientNumberInputFormatter>(uppercase)};
}

TextInputFormatterList roomNumberInputFormatters()
{
    // Shared by all fields because this formatter holds no state; the patient number one carries
    // its upper-case flag and is made per call.
    static const auto instance = std::make_shared<const RoomNumberInputFormatter>();
    return {instance};
}

TextEditingValue applyInputFormatters(const TextInputFormatterList& formatters,
                                      const TextEditingValue& oldValue,
                                      const TextEditingValue& newValue)
{
    TextEditingValue value = newValue;
    for (const auto& formatter : formatters) {
        value = formatter->formatEditUpdate(oldValue, value);
    }
    return value;
}

} // namespace qv
