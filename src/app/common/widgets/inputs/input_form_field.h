#pragma once

#include "input_field.h"

#include <functional>
#include <optional>

class QLabel;

namespace qv {

class AsciiInputMode;

struct InputFormFieldOptions
{
    QString label;
    QString hint;
    bool isPassword = false;
    // Absent: hidden exactly when isPassword is set.
    std::optional<bool> obscureText;
    TextInputFormatterList inputFormatters;
    std::function<void(const QString&)> onChanged;
    TextValidator validator;
    // Owned by the field from then on.
    QWidget* suffixIcon = nullptr;
    QSize suffixIconConstraints;
};

// The input of the narrow sign-in form: the label always above, at most 20 characters, validated
// on demand like the other form fields.
class InputFormField : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxLength = 20;

    explicit InputFormField(InputFormFieldOptions options, QWidget* parent = nullptr);

    [[nodiscard]] InputFieldControl* control() const
    {
        return m_control;
    }

    [[nodiscard]] FieldLineEdit* lineEdit() const
    {
        return m_control->lineEdit();
    }

    // The owner's eye button flips this; the field stays secure while it is a password field.
    void setObscureText(bool obscureText);

    [[nodiscard]] AsciiInputMode* asciiInputMode() const
    {
        return m_asciiInputMode;
    }

private:
    InputFieldControl* m_control;
    QLabel* m_label;
    bool m_isPassword;
    AsciiInputMode* m_asciiInputMode = nullptr;
};

} // namespace qv
