#pragma once

#include "common/utils/input_formatters.h"

class QLineEdit;

namespace qv {

class InputFormatterValidator;

enum class MaxLengthEnforcement
{
    // Every edit is held to the limit, also while an input method composes.
    Enforced,
    // Committed text may pass the limit while a composition runs; the limit applies once it ends.
    TruncateAfterCompositionEnds,
};

// Lets the value pass unchanged while the input method composes (the composing range is not
// empty); otherwise runs the formatters in order, each given the value from before the edit.
class CompositionSafeFormatter : public TextInputFormatter
{
public:
    explicit CompositionSafeFormatter(TextInputFormatterList formatters);

    [[nodiscard]] TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                                    const TextEditingValue& newValue) const override;

private:
    TextInputFormatterList m_formatters;
};

// Holds a field to a number of UTF-16 units. An edit that would pass the limit keeps only as much
// of the inserted text as fits, never cutting what was already there. An edit that shortens the
// text always passes, so a longer value set from outside (a record loaded from the server) can be
// corrected; once such a value grows again, or once a composition has committed past the limit,
// the text is cut to the limit at its end.
class LengthLimitingFormatter : public TextInputFormatter
{
public:
    LengthLimitingFormatter(int maxLength, MaxLengthEnforcement enforcement);

    [[nodiscard]] TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                                    const TextEditingValue& newValue) const override;

private:
    int m_maxLength;
    MaxLengthEnforcement m_enforcement;
};

// How a field edits: its formatters, whether they are wrapped into a CompositionSafeFormatter, and
// the length limit (0: none).
struct FieldEditRules
{
    TextInputFormatterList formatters;
    bool compositionSafe = true;
    int maxLength = 0;
};

// Installs the rules on a field: formatters first, then the length limit, which waits for the end
// of a composition when the formatters are composition-safe and not empty, and holds on every edit
// otherwise. QLineEdit's own maxLength is left off on purpose: it cuts text set by setText, and a
// loaded value must reach the user whole. Returns the installed validator, or nullptr when there
// is nothing to enforce.
InputFormatterValidator* installFieldEditRules(QLineEdit* field, const FieldEditRules& rules);

// Shows a value that did not come from the user's typing (a loaded record) exactly as given: no
// formatter and no length limit touch it; the next edit of the user is formatted as usual.
void setTextUnformatted(QLineEdit* field, const QString& text);

} // namespace qv
