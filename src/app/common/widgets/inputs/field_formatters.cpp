#include "field_formatters.h"

#include "input_formatter_validator.h"

#include <QLineEdit>

#include <algorithm>
#include <memory>
#include <utility>

namespace qv {

namespace {

[[nodiscard]] bool isComposing(const TextEditingValue& value)
{
    return value.composingStart != value.composingEnd;
}

} // namespace

CompositionSafeFormatter::CompositionSafeFormatter(TextInputFormatterList formatters)
    : m_formatters(std::move(formatters))
{
}

TextEditingValue CompositionSafeFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                            const TextEditingValue& newValue) const
{
    if (isComposing(newValue)) {
        return newValue;
    }
    return applyInputFormatters(m_formatters, oldValue, newValue);
}

LengthLimitingFormatter::LengthLimitingFormatter(int maxLength, MaxLengthEnforcement enforcement)
    : m_maxLength(maxLength)
    , m_enforcement(enforcement)
{
}

TextEditingValue LengthLimitingFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                           const TextEditingValue& newValue) const
{
    const QString& before = oldValue.text;
    const QString& after = newValue.text;
    if (m_maxLength <= 0 || after.size() <= m_maxLength || after.size() <= before.size()) {
        return newValue;
    }
    if (m_enforcement == MaxLengthEnforcement::TruncateAfterCompositionEnds && isComposing(newValue)) {
        return newValue;
    }
    if (before.size() > m_maxLength) {
        // Already too long before this edit (text committed during a composition, or a loaded
        // value the user now types into): the limit holds from here on, keeping the start.
        qsizetype keep = m_maxLength;
        if (after[keep - 1].isHighSurrogate()) {
            --keep; // never split a character outside the basic plane
        }
        const int caret = static_cast<int>(std::min<qsizetype>(keep, std::max(0, newValue.selectionExtent)));
        return TextEditingValue{after.left(keep), caret, caret, -1, -1};
    }
    // The edit replaced the middle of the old text: what both share at the start and at the end
    // stays, the rest is what the user inserted, and only that is cut.
    const qsizetype shorter = before.size();
    qsizetype prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix]) {
        ++prefix;
    }
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    const qsizetype inserted = after.size() - prefix - suffix;
    qsizetype room = std::min(inserted, m_maxLength - (after.size() - inserted));
    if (room > 0 && after[prefix + room - 1].isHighSurrogate()) {
        --room;
    }
    const QString text = after.left(prefix + room) + after.right(suffix);
    const int caret = static_cast<int>(prefix + room);
    return TextEditingValue{text, caret, caret, -1, -1};
}

InputFormatterValidator* installFieldEditRules(QLineEdit* field, const FieldEditRules& rules)
{
    TextInputFormatterList chain;
    const bool hasFormatters = !rules.formatters.empty();
    if (hasFormatters && rules.compositionSafe) {
        chain.push_back(std::make_shared<const CompositionSafeFormatter>(rules.formatters));
    } else {
        chain = rules.formatters;
    }
    if (rules.maxLength > 0) {
        const auto enforcement = hasFormatters && rules.compositionSafe
                                     ? MaxLengthEnforcement::TruncateAfterCompositionEnds
                                     : MaxLengthEnforcement::Enforced;
        chain.push_back(std::make_shared<const LengthLimitingFormatter>(rules.maxLength, enforcement));
    }
    if (chain.empty()) {
        return nullptr;
    }
    return new InputFormatterValidator(std::move(chain), field);
}

void setTextUnformatted(QLineEdit* field, const QString& text)
{
    // The validator is the field's child; finding it there avoids casting away the const of
    // QLineEdit::validator().
    auto* validator = field->findChild<InputFormatterValidator*>(QString(), Qt::FindDirectChildrenOnly);
    if (validator == nullptr || field->validator() != validator) {
        field->setText(text);
        return;
    }
    validator->setTextUnformatted(text);
}

} // namespace qv
