#pragma once

#include "common/utils/input_formatters.h"

#include <QValidator>

class QLineEdit;

namespace qv {

// Runs text input formatters on every change of a QLineEdit's text: typing, paste, drop and
// setText all pass through them. Made with the field as parent and installed as its validator.
//
// A QLineEdit keeps the input method's composition text apart from its text, so a composition is
// never cut; while one is in progress the formatters are told so through the composing range and
// may let the committed part pass until the composition ends.
class InputFormatterValidator : public QValidator
{
    Q_OBJECT

public:
    InputFormatterValidator(TextInputFormatterList formatters, QLineEdit* field);

    [[nodiscard]] const TextInputFormatterList& formatters() const
    {
        return m_formatters;
    }

    [[nodiscard]] bool isComposing() const
    {
        return m_preeditLength > 0;
    }

    State validate(QString& input, int& pos) const override;

    // Puts a text into the field that did not come from typing (a loaded record), without running
    // the formatters; it becomes the "before" of the next edit.
    void setTextUnformatted(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TextInputFormatterList m_formatters;
    int m_preeditLength = 0;
    // The value the field kept after the last edit: the "before" of the next one.
    mutable TextEditingValue m_previous;
};

} // namespace qv
