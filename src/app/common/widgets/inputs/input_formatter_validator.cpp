#include "input_formatter_validator.h"

#include <QInputMethodEvent>
#include <QLineEdit>

#include <algorithm>
#include <utility>

namespace qv {

InputFormatterValidator::InputFormatterValidator(TextInputFormatterList formatters, QLineEdit* field)
    : QValidator(field)
    , m_formatters(std::move(formatters))
    , m_previous(TextEditingValue::collapsedAtEnd(field->text()))
{
    // The filter sees each input method event before the field applies it, and so knows whether
    // a composition goes on when the field asks for validation.
    field->installEventFilter(this);
    field->setValidator(this);
}

QValidator::State InputFormatterValidator::validate(QString& input, int& pos) const
{
    TextEditingValue newValue{input, pos, pos, -1, -1};
    if (m_preeditLength > 0) {
        newValue.composingStart = pos;
        newValue.composingEnd = pos + m_preeditLength;
    }
    const TextEditingValue result = applyInputFormatters(m_formatters, m_previous, newValue);
    const auto length = static_cast<int>(result.text.size());
    input = result.text;
    pos = result.selectionExtent < 0 ? length : std::min(result.selectionExtent, length);
    m_previous = TextEditingValue{result.text, pos, pos, -1, -1};
    return Acceptable;
}

void InputFormatterValidator::setTextUnformatted(const QString& text)
{
    auto* field = qobject_cast<QLineEdit*>(parent());
    field->setValidator(nullptr);
    field->setText(text);
    field->setValidator(this);
    m_previous = TextEditingValue::collapsedAtEnd(text);
}

bool InputFormatterValidator::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::InputMethod:
        m_preeditLength = static_cast<int>(static_cast<QInputMethodEvent*>(event)->preeditString().size());
        break;
    // A key that reaches the field, or losing the focus, means no composition is running any more,
    // even when the input method dropped it without telling the field.
    case QEvent::KeyPress:
    case QEvent::FocusOut:
        m_preeditLength = 0;
        break;
    default:
        break;
    }
    return QValidator::eventFilter(watched, event);
}

} // namespace qv
